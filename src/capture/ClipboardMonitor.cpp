#include "capture/ClipboardMonitor.h"

#include "model/ClipStore.h"
#include "model/PreferencesStore.h"
#include "model/ThreadAffinity.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"

#include <QMetaMethod>

#include <utility>

ClipboardMonitor::ClipboardMonitor(ClipStore& store, PreferencesStore& preferences, Pasteboard& pasteboard,
                                   Workspace& workspace, const FileTypeLookup& fileTypes, QObject* parent)
    : QObject(parent), m_store(store), m_preferences(preferences), m_pasteboard(pasteboard),
      m_workspace(workspace), m_reader(fileTypes),
      // Whatever is on the clipboard when we start is not captured.
      m_lastChangeCount(pasteboard.changeCount()), m_newestChangeCount(m_lastChangeCount) {
    // Requests to keep the contents are answered from the start: the pasteboard takes the manager's
    // role only when asked to, after capture has started.
    connect(&m_pasteboard, &Pasteboard::keepRequested, this, &ClipboardMonitor::keepRequested);
}

ClipboardMonitor::~ClipboardMonitor() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    // A read in progress ends by its deadline.
    if (m_worker.joinable())
        m_worker.join();
}

void ClipboardMonitor::start() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (m_started)
        return;

    m_started = true;
    // Where every change is reported, the reports alone drive capture: idle costs no wake-ups.
    if (!m_pasteboard.reportsEveryChange()) {
        m_pollTimer = new QTimer(this);
        m_pollTimer->setTimerType(Qt::PreciseTimer);
        m_pollTimer->setInterval(pollInterval);
        connect(m_pollTimer, &QTimer::timeout, this, &ClipboardMonitor::checkPasteboard);
        m_pollTimer->start();
    }
    // The display server's notice gives a look at once instead of up to 250 ms later, so quick
    // successive copies are each seen. Queued: our own write emits the notice from inside the paste,
    // before the paste has recorded the count to ignore.
    connect(&m_pasteboard, &Pasteboard::changed, this, &ClipboardMonitor::checkPasteboard,
            Qt::QueuedConnection);
    checkPasteboard();
}

void ClipboardMonitor::setPaused(bool paused) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (paused == m_isPaused)
        return;
    m_isPaused = paused;
    Q_EMIT isPausedChanged();
}

void ClipboardMonitor::checkPasteboard() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    const qint64 count = m_pasteboard.changeCount();
    if (count == m_lastChangeCount)
        return;
    const bool nothingMissed = count == m_lastChangeCount + 1;
    // Recorded before any check, so a change that is not captured now is never captured later.
    m_lastChangeCount = count;
    m_newestChangeCount.store(count);

    if (m_changeCountToIgnore == count) {
        m_changeCountToIgnore.reset();
        holdsNow(Held::ours);
        return;
    }
    // Types, marker check and contents are read on the worker. The read starts here, before the round
    // trips that follow (whether the clipboard has an owner, the application in front): the worker
    // asks for the types meanwhile, and for data only once it is ruled that nothing excludes the copy.
    // Exclusions that cannot be checked must not be silently ignored: while the desktop does not say
    // which application is in front and the user has excluded some, nothing is captured.
    const QStringList excluded = m_preferences.excludedBundleIdentifiers();
    const bool blind = !m_workspace.tellsFrontmostApplication() && !excluded.isEmpty();
    std::shared_ptr<Verdict> verdict;
    if (!m_isPaused && !blind) {
        verdict = std::make_shared<Verdict>();
        if (excluded.isEmpty())
            verdict->allow(); // nothing to rule out: the data is read at once too
        queueRead(ReadRequest{count, m_pasteboard.beginReading(readDeadline), verdict});
    }
    if (!m_pasteboard.hasOwner()) {
        // Its read finds nothing to read; it delivers nothing, as this change awaits no read.
        if (verdict)
            verdict->refuse();
        ownerLeft(nothingMissed);
        return;
    }
    // Until this change's read says otherwise, the clipboard holds something not captured.
    holdsNow(Held::other);
    if (m_isPaused)
        return;
    if (blind != m_exclusionsUncheckable) {
        m_exclusionsUncheckable = blind;
        Q_EMIT exclusionsUncheckableChanged(blind);
    }
    if (blind)
        return;

    // The application in front stands for the one that made the copy.
    std::optional<SourceApplication> source;
    if (std::shared_ptr<RunningApplication> frontmost = m_workspace.frontmostApplication()) {
        // An application goes by several names (its entry's ID, the ID its window declares, its window
        // class): the exclusion holds whichever of them the list was given.
        if (frontmost->isNamedByAnyOf(excluded)) {
            Q_ASSERT_X(!verdict->allowed(), Q_FUNC_INFO,
                       "the data of an excluded application's copy was allowed");
            verdict->refuse(); // its read delivers nothing, and this change awaits none
            return;
        }
        source = SourceApplication{frontmost->bundleIdentifier(), frontmost->localizedName()};
    }
    m_awaitedChange = count;
    verdict->allow();
    verdict->setSource(std::move(source));
}

void ClipboardMonitor::Verdict::allow() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_allowed)
            m_allowed = true;
    }
    m_ruled.notify_all();
}

void ClipboardMonitor::Verdict::refuse() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_allowed)
            m_allowed = false;
        m_sourceKnown = true;
    }
    m_ruled.notify_all();
}

bool ClipboardMonitor::Verdict::allowed() {
    std::lock_guard lock(m_mutex);
    return m_allowed.value_or(false);
}

void ClipboardMonitor::Verdict::setSource(std::optional<SourceApplication> source) {
    {
        std::lock_guard lock(m_mutex);
        m_source = std::move(source);
        m_sourceKnown = true;
    }
    m_ruled.notify_all();
}

bool ClipboardMonitor::Verdict::awaitAllowed() {
    std::unique_lock lock(m_mutex);
    // The main thread rules within the look that queued the read, so this wait is short and ends.
    m_ruled.wait(lock, [this] { return m_allowed.has_value(); });
    return *m_allowed;
}

std::optional<SourceApplication> ClipboardMonitor::Verdict::awaitSource() {
    std::unique_lock lock(m_mutex);
    m_ruled.wait(lock, [this] { return m_sourceKnown; });
    return m_source;
}

void ClipboardMonitor::queueRead(ReadRequest request) {
    ++m_pending;
    if (!m_worker.joinable())
        m_worker = std::thread([this] { workerLoop(); });
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(request));
    }
    m_wake.notify_one();
}

void ClipboardMonitor::holdsNow(Held held) {
    m_held = held;
    m_awaitedChange.reset();
    m_takeBackWhenRead = false;
}

void ClipboardMonitor::ownerLeft(bool nothingMissed) {
    // Requests to keep the contents came from the owner that has just gone: nothing waits for them.
    answerKeepRequests(false);
    if (!nothingMissed) {
        // A change came and went between two looks: what the clipboard held last was never captured.
        holdsNow(Held::other);
        return;
    }
    if (m_awaitedChange) {
        // The read of the last contents has not come back yet (it rarely succeeds once the owner is
        // gone, but it may have finished just before): its outcome decides.
        m_takeBackWhenRead = true;
        return;
    }
    takeBack();
}

std::optional<Clip> ClipboardMonitor::clipToKeep() const {
    if (m_isPaused || m_held != Held::captured || !m_heldClip || m_store.clips().isEmpty())
        return std::nullopt;
    // Deleted from the stack since (or "Clear All"): the user no longer wants it kept.
    const Clip& newest = m_store.clips().first();
    if (!newest.hasSameContent(*m_heldClip))
        return std::nullopt;
    return newest;
}

void ClipboardMonitor::takeBack() {
    const std::optional<Clip> clip = clipToKeep();
    m_held = Held::other;
    static const QMetaMethod takeBackSignal = QMetaMethod::fromSignal(&ClipboardMonitor::takeBackRequested);
    if (!clip || !isSignalConnected(takeBackSignal))
        return;
    Q_EMIT takeBackRequested(*clip);
    // Our own write: not captured again, like a paste's. It is ours from now on, so the clipboard is
    // not written back again until another program has copied something.
    ignoreChange(m_pasteboard.changeCount());
    m_held = Held::ours;
}

void ClipboardMonitor::keepRequested(quint64 request) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (m_isPaused) {
        m_pasteboard.answerKeepRequest(request, false);
        return;
    }
    m_keepRequests.push_back(request);
    // A change already noticed but not yet looked at is looked at first. Its read, if one is under
    // way, answers; otherwise a read of the contents as they are now does.
    checkPasteboard();
    if (m_keepRequests.size() != 1 || m_awaitedChange)
        return; // answered already (the owner has gone), or a read under way answers
    // Contents we did not capture (an excluded application's copy, one that came and went unseen)
    // are never kept, whatever a read would find: nothing of them is read, as at their copy.
    if (m_held != Held::ours && !clipToKeep()) {
        answerKeepRequests(false);
        return;
    }

    queueRead(ReadRequest{m_lastChangeCount, m_pasteboard.beginReading(readDeadline), nullptr, true});
}

void ClipboardMonitor::answerKeepRequests(bool kept) {
    for (const quint64 request : std::exchange(m_keepRequests, {}))
        m_pasteboard.answerKeepRequest(request, kept);
}

void ClipboardMonitor::workerLoop() {
    // Its reads wait for the main thread's verdicts: on the main thread they would wait for ever.
    Q_ASSERT_X(thread() != QThread::currentThread(), Q_FUNC_INFO, "reads run on the monitor's own thread");
    for (;;) {
        ReadRequest request;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            request = std::move(m_queue.front());
            m_queue.pop_front();
        }

        std::optional<Clip> clip;
        if (request.forKeepRequests || request.changeCount == m_newestChangeCount.load()) {
            // The marker check needs only the types, and so does the wait for the verdict: no data is
            // asked for before both have allowed it.
            const std::optional<QStringList> types = request.session->types();
            const bool marked = !types || !m_policy.allowsCapture(*types);
            if (!marked && (!request.verdict || request.verdict->awaitAllowed())) {
                clip = m_reader.read(*request.session, std::nullopt);
                if (clip && request.verdict) {
                    if (const std::optional<SourceApplication> source = request.verdict->awaitSource()) {
                        clip->sourceBundleIdentifier = source->bundleIdentifier;
                        clip->sourceApplicationName = source->localizedName;
                    }
                }
            }
        }
        // Ends the session: a refused change's read is given up here, with nothing but its types asked.
        request.session.reset();

        // Back to the main thread; nothing is delivered once the monitor is gone.
        QMetaObject::invokeMethod(
            this,
            [this, count = request.changeCount, keep = request.forKeepRequests,
             clip = std::move(clip)]() mutable { deliver(count, keep, std::move(clip)); },
            Qt::QueuedConnection);
    }
}

void ClipboardMonitor::deliver(qint64 changeCount, bool forKeepRequests, std::optional<Clip> clip) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    // One worker reads in order and queued calls run in order, so clips arrive in the order of changes.
    --m_pending;
    if (forKeepRequests) {
        if (m_keepRequests.empty())
            return;
        // A change noticed meanwhile is looked at first; its read answers instead.
        checkPasteboard();
        if (m_awaitedChange)
            return;
        // Kept when the contents read now are those we hold: a copy the notices have not brought yet
        // differs, and is refused rather than answered for with an older clip.
        const std::optional<Clip> held = clipToKeep();
        answerKeepRequests(!m_isPaused &&
                           (m_held == Held::ours || (held && clip && clip->hasSameContent(*held))));
        return;
    }
    if (clip)
        m_store.add(*clip);
    if (m_awaitedChange != changeCount)
        return;
    m_awaitedChange.reset();
    m_held = clip ? Held::captured : Held::other;
    m_heldClip = std::move(clip);
    if (std::exchange(m_takeBackWhenRead, false)) {
        takeBack();
        return;
    }
    answerKeepRequests(clipToKeep().has_value());
}

int ClipboardMonitor::pendingReads() const {
    return m_pending;
}
