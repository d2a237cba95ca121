/*
 * Keeps the clipboard as an in-memory list of typed bytes and gives each read session its own
 * copy, so later changes never reach a session already begun. Writes and simulated copies build
 * such a list, make the owner answer again and, except for a copy noticed later, pass through
 * replaceContents(), which raises the count and emits changed(). Sessions may read on other
 * threads; they share with the fake only the read gate and the request log, each guarded by its
 * own mutex.
 */
#include "platform/fake/FakePasteboard.h"

#include "platform/ClipboardFormats.h"

#include <condition_variable>
#include <mutex>

// The gate that held sessions wait at. Shared with the sessions, which run on other threads.
struct FakePasteboard::ReadHold {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int waiting = 0;
};

// The requests of every session, which run on other threads.
struct FakePasteboard::RequestLog {
    mutable std::mutex mutex;
    QStringList requests;

    void add(const QString& request) {
        std::lock_guard lock(mutex);
        requests.append(request);
    }
};

namespace {

// A session reads a snapshot of the contents taken when it began, the way a real read sees the
// contents of the change it was started for (a later copy is another change with its own session).
class FakePasteboardReading final : public PasteboardReading {
  public:
    FakePasteboardReading(FakePasteboard::Contents contents, FakePasteboard::OwnerBehaviour behaviour,
                          std::shared_ptr<FakePasteboard::ReadHold> hold,
                          std::chrono::steady_clock::time_point deadline,
                          std::shared_ptr<FakePasteboard::RequestLog> log)
        : m_contents(std::move(contents)), m_behaviour(behaviour), m_hold(std::move(hold)),
          m_deadline(deadline), m_log(std::move(log)) {}

    // The request is logged before the wait, so a test sees it in requests() while the read is
    // still held. An empty clipboard gives an empty list, while a refusal or a timeout gives
    // nullopt.
    std::optional<QStringList> types() override {
        m_log->add(QStringLiteral("TARGETS"));
        if (!passHold())
            return std::nullopt;
        if (m_behaviour != FakePasteboard::OwnerBehaviour::answers)
            return std::nullopt;
        QStringList list;
        for (const auto& [type, bytes] : m_contents)
            list.append(type);
        return list;
    }

    DataRead data(const QString& type, qint64 maxBytes) override {
        m_log->add(type);
        if (!passHold())
            return {ReadStatus::timedOut, {}};
        // An owner that refuses the type list gets past this check: only types() fails for it, and
        // data reads are still answered.
        if (m_behaviour == FakePasteboard::OwnerBehaviour::neverAnswers)
            return {ReadStatus::timedOut, {}};
        for (const auto& [offered, bytes] : m_contents) {
            if (offered != type)
                continue;
            // The limit is inclusive: 10 bytes with maxBytes 10 are returned, with maxBytes 9 the
            // answer is tooLarge and carries no bytes.
            if (bytes.size() > maxBytes)
                return {ReadStatus::tooLarge, {}};
            return {ReadStatus::ok, bytes};
        }
        return {ReadStatus::absent, {}};
    }

  private:
    // The first read waits while the session is held, as a real read waits for a slow owner; like a
    // real one it gives up at the session's deadline. False when the deadline passed first.
    bool passHold() {
        if (!m_hold)
            return !m_timedOut;
        std::unique_lock lock(m_hold->mutex);
        ++m_hold->waiting;
        // Returns at once when the gate is already open; otherwise the predicate is checked again
        // after each wake-up, so a spurious one does not end the wait. False means the gate was
        // still closed at the deadline.
        m_timedOut = !m_hold->opened.wait_until(lock, m_deadline, [&] { return m_hold->open; });
        --m_hold->waiting;
        // Unlock before dropping the reference: after releaseReads() this session may be the
        // gate's last holder, and the reset would then destroy a mutex still locked.
        lock.unlock();
        m_hold.reset();
        return !m_timedOut;
    }

    FakePasteboard::Contents m_contents;
    FakePasteboard::OwnerBehaviour m_behaviour;
    std::shared_ptr<FakePasteboard::ReadHold> m_hold;
    std::chrono::steady_clock::time_point m_deadline;
    std::shared_ptr<FakePasteboard::RequestLog> m_log;
    // Stays set once the held read ran out of time, so the session's later reads fail at once
    // instead of answering from the snapshot.
    bool m_timedOut = false;
};

FakePasteboard::Contents textContents(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return {{clipboardformat::plainTextUtf8, utf8},
            {clipboardformat::utf8String, utf8},
            {clipboardformat::plainText, utf8}};
}

} // namespace

FakePasteboard::FakePasteboard(QObject* parent)
    : Pasteboard(parent), m_requests(std::make_shared<RequestLog>()) {}
FakePasteboard::~FakePasteboard() = default;

// The deadline is fixed here, not at the first read: with 200 ms, a session that first reads after
// 150 ms waits at the gate for at most 50 ms. Behaviour and gate are taken now too, so changing
// them later affects only new sessions.
std::unique_ptr<PasteboardReading> FakePasteboard::beginReading(std::chrono::milliseconds deadline) {
    ++m_sessionsStarted;
    return std::make_unique<FakePasteboardReading>(m_contents, m_behaviour, m_hold,
                                                   std::chrono::steady_clock::now() + deadline, m_requests);
}

QStringList FakePasteboard::requests() const {
    std::lock_guard lock(m_requests->mutex);
    return m_requests->requests;
}

// A second call keeps the existing gate, so one releaseReads() frees the sessions of both.
void FakePasteboard::holdReads() {
    if (!m_hold)
        m_hold = std::make_shared<ReadHold>();
}

void FakePasteboard::releaseReads() {
    if (!m_hold)
        return;
    {
        // The flag changes under the mutex so that a reader between its check and its sleep cannot
        // miss the notification.
        std::lock_guard lock(m_hold->mutex);
        m_hold->open = true;
    }
    m_hold->opened.notify_all();
    // Sessions keep their own reference to the opened gate, so one that has not read yet passes
    // without waiting. The next holdReads() makes a new, closed gate.
    m_hold.reset();
}

int FakePasteboard::heldReads() const {
    if (!m_hold)
        return 0;
    std::lock_guard lock(m_hold->mutex);
    return m_hold->waiting;
}

// All state is updated before changed() is emitted, so a directly connected slot already reads the
// new contents and count.
void FakePasteboard::replaceContents(Contents contents) {
    m_contents = std::move(contents);
    m_hasOwner = true;
    m_ownWrite = true; // copy() says otherwise
    ++m_changeCount;
    Q_EMIT changed();
}

void FakePasteboard::copy(Contents contents) {
    m_behaviour = OwnerBehaviour::answers;
    replaceContents(std::move(contents));
    m_ownWrite = false;
}

// Another program's copy is left alone, with no new count or signal; the primary text is cleared
// in both cases.
void FakePasteboard::relinquish() {
    if (m_ownWrite)
        ownerLeaves();
    m_ownWrite = false;
    m_primaryText.clear();
}

void FakePasteboard::ownerLeaves() {
    replaceContents({});
    m_hasOwner = false;
    m_ownWrite = false;
}

bool FakePasteboard::becomeClipboardManager() {
    // A role once gained is kept, even if the test later says another program holds it.
    m_isManager = m_isManager || !m_managerHeldElsewhere;
    return m_isManager;
}

quint64 FakePasteboard::requestKeep() {
    // Numbers start at 1, and the counter is raised before the signal, so a slot may answer the
    // request from within it.
    const quint64 request = ++m_lastKeepRequest;
    Q_EMIT keepRequested(request);
    return request;
}

void FakePasteboard::answerKeepRequest(quint64 request, bool kept) {
    // Only the first answer to an issued request counts. After two requests, answers to 0 and 3
    // are ignored.
    if (request == 0 || request > m_lastKeepRequest || m_keepAnswers.contains(request))
        return;
    m_keepAnswers.insert(request, kept);
}

// Nullopt means not answered yet, as distinct from an answer of false.
std::optional<bool> FakePasteboard::keepAnswer(quint64 request) const {
    if (const auto it = m_keepAnswers.constFind(request); it != m_keepAnswers.constEnd())
        return *it;
    return std::nullopt;
}

void FakePasteboard::copyText(const QString& text) {
    copy({{clipboardformat::plainTextUtf8, text.toUtf8()}, {clipboardformat::utf8String, text.toUtf8()}});
}

// Leaves the count alone and emits nothing: at count 3, sessions already read the new text, and
// noticeArrives() then makes it 4.
void FakePasteboard::copyTextNoticedLater(const QString& text) {
    m_behaviour = OwnerBehaviour::answers;
    m_contents = {{clipboardformat::plainTextUtf8, text.toUtf8()},
                  {clipboardformat::utf8String, text.toUtf8()}};
    m_hasOwner = true;
    m_ownWrite = false;
}

void FakePasteboard::noticeArrives() {
    ++m_changeCount;
    Q_EMIT changed();
}

void FakePasteboard::writeText(const QString& text) {
    m_behaviour = OwnerBehaviour::answers;
    replaceContents(textContents(text));
}

void FakePasteboard::writeColor(const SrgbColor& color, const QString& text) {
    m_behaviour = OwnerBehaviour::answers;
    // The colour is offered first, then the three text forms.
    Contents contents{{clipboardformat::color, clipboardformat::xColorFromColor(color)}};
    contents.append(textContents(text));
    replaceContents(std::move(contents));
}

void FakePasteboard::writeImage(const QByteArray& png, std::function<QByteArray()> makeTiff,
                                const std::optional<QUrl>& pngFileURL) {
    m_behaviour = OwnerBehaviour::answers;
    Contents contents{{clipboardformat::png, png}};
    // Made at once: the fake's contents are plain bytes that read sessions share across threads.
    if (makeTiff)
        contents.append({clipboardformat::tiff, makeTiff()});
    if (pngFileURL) {
        contents.append({clipboardformat::uriList, clipboardformat::uriListFromURLs({*pngFileURL})});
        contents.append(
            {clipboardformat::gnomeCopiedFiles, clipboardformat::gnomeCopiedFilesFromURLs({*pngFileURL})});
    }
    replaceContents(std::move(contents));
}

void FakePasteboard::writeFileURLs(const QList<QUrl>& urls) {
    m_behaviour = OwnerBehaviour::answers;
    replaceContents({{clipboardformat::uriList, clipboardformat::uriListFromURLs(urls)},
                     {clipboardformat::gnomeCopiedFiles, clipboardformat::gnomeCopiedFilesFromURLs(urls)}});
}

QStringList FakePasteboard::types() const {
    QStringList list;
    for (const auto& [type, bytes] : m_contents)
        list.append(type);
    return list;
}

// Empty both for a type not offered and for one offered with no bytes; types() tells them apart.
QByteArray FakePasteboard::bytes(const QString& type) const {
    for (const auto& [offered, bytes] : m_contents) {
        if (offered == type)
            return bytes;
    }
    return {};
}
