#include "capture/ClipboardMonitor.h"

#include "model/ClipStore.h"
#include "model/PreferencesStore.h"
#include "model/ThreadAffinity.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"

ClipboardMonitor::ClipboardMonitor(ClipStore& store, PreferencesStore& preferences, Pasteboard& pasteboard,
                                   Workspace& workspace, const FileTypeLookup& fileTypes, QObject* parent)
    : QObject(parent), m_store(store), m_preferences(preferences), m_pasteboard(pasteboard),
      m_workspace(workspace), m_reader(fileTypes),
      // Whatever is on the clipboard when we start is not captured.
      m_lastChangeCount(pasteboard.changeCount()), m_newestChangeCount(m_lastChangeCount) {}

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
    if (m_pollTimer)
        return;

    m_pollTimer = new QTimer(this);
    m_pollTimer->setTimerType(Qt::PreciseTimer);
    m_pollTimer->setInterval(pollInterval);
    connect(m_pollTimer, &QTimer::timeout, this, &ClipboardMonitor::checkPasteboard);
    m_pollTimer->start();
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
    // Recorded before any check, so a change that is not captured now is never captured later.
    m_lastChangeCount = count;
    m_newestChangeCount.store(count);

    if (m_changeCountToIgnore == count) {
        m_changeCountToIgnore.reset();
        return;
    }
    if (m_isPaused)
        return;

    // The application in front stands for the one that made the copy.
    std::optional<SourceApplication> source;
    if (std::shared_ptr<RunningApplication> frontmost = m_workspace.frontmostApplication()) {
        // An application goes by several names (its entry's ID, the ID its window declares, its window
        // class): the exclusion holds whichever of them the list was given.
        if (frontmost->isNamedByAnyOf(m_preferences.excludedBundleIdentifiers()))
            return;
        source = SourceApplication{frontmost->bundleIdentifier(), frontmost->localizedName()};
    }

    // Types, marker check and contents are read on the worker.
    ReadRequest request{count, m_pasteboard.beginReading(readDeadline), std::move(source)};
    ++m_pending;
    if (!m_worker.joinable())
        m_worker = std::thread([this] { workerLoop(); });
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(request));
    }
    m_wake.notify_one();
}

void ClipboardMonitor::workerLoop() {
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
        if (request.changeCount == m_newestChangeCount.load()) {
            const std::optional<QStringList> types = request.session->types();
            if (types && m_policy.allowsCapture(*types))
                clip = m_reader.read(*request.session, request.source);
        }
        request.session.reset();

        // Back to the main thread; nothing is delivered once the monitor is gone.
        QMetaObject::invokeMethod(
            this, [this, clip = std::move(clip)]() mutable { deliver(std::move(clip)); },
            Qt::QueuedConnection);
    }
}

void ClipboardMonitor::deliver(std::optional<Clip> clip) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    // One worker reads in order and queued calls run in order, so clips arrive in the order of changes.
    --m_pending;
    if (clip)
        m_store.add(*clip);
}

int ClipboardMonitor::pendingReads() const {
    return m_pending;
}
