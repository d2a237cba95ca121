#pragma once

#include "capture/ClipboardReader.h"
#include "capture/SensitiveClipboardPolicy.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class ClipStore;
class FileTypeLookup;
class Pasteboard;
class PreferencesStore;
class Workspace;

// Notices when the clipboard changes and turns each change into a capture. It looks at once when the
// display server reports a change, and four times a second where changes may go unreported. The cheap checks
// run on the main thread in a fixed order (own write, pause, excluded application); the clipboard itself is
// read on a worker thread with a deadline, because reading means asking the owning program, which may answer
// slowly or never; the clip reaches the store back on the main thread, in the order of the changes.
//
// The read starts before the application in front is known: looking it up takes several round trips
// to the display server, which the worker spends on the types and the marker check. The worker asks
// for no data until the main thread has ruled the application out of the exclusions (a password
// manager's copy is never read), and the clip records it as its source once known.
class ClipboardMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPaused READ isPaused WRITE setPaused NOTIFY isPausedChanged)

  public:
    static constexpr std::chrono::milliseconds pollInterval{250};
    // How long one change may take to read before it is given up.
    static constexpr std::chrono::milliseconds readDeadline{1000};

    ClipboardMonitor(ClipStore& store, PreferencesStore& preferences, Pasteboard& pasteboard,
                     Workspace& workspace, const FileTypeLookup& fileTypes, QObject* parent = nullptr);
    ~ClipboardMonitor() override;

    // Starts polling; the first look happens at once. A second call does nothing.
    void start();

    bool isPaused() const { return m_isPaused; }
    void setPaused(bool paused);

    // Our own write to the clipboard (a paste) made this change count: that change is not captured.
    // Only the latest call counts; it is forgotten once a look sees exactly that count. Call it right
    // after the write, in the same main-thread action, before any look can see the change.
    void ignoreChange(qint64 changeCount) { m_changeCountToIgnore = changeCount; }

    // One look at the clipboard. Public for tests; the loop and the change notice call it.
    void checkPasteboard();

    // Reads not yet delivered to the store (for tests and for waiting at quit).
    int pendingReads() const;

    // Whether the last change was left uncaptured because applications are excluded and the desktop
    // does not tell which one is in front (capture resumes once no application is excluded).
    bool exclusionsUncheckable() const { return m_exclusionsUncheckable; }

  Q_SIGNALS:
    void isPausedChanged();
    void exclusionsUncheckableChanged(bool uncheckable);
    // The program that owned the clip the clipboard held has quit: write `clip` back onto the
    // clipboard the way a paste does, before returning (a direct connection). The change it makes is
    // ignored like a paste's. With nothing connected the clipboard is never taken back.
    void takeBackRequested(const Clip& clip);

  private:
    // The main thread's ruling on the application in front of one change, awaited by its read on the
    // worker: first whether the data may be read at all, then the source the clip records.
    class Verdict {
      public:
        // Captured unless the application in front turns out excluded; the source follows.
        void allow();
        // No effect on data already allowed (a copy whose owner has gone: there is none to read).
        void refuse();
        bool allowed();
        void setSource(std::optional<SourceApplication> source);
        // On the worker: whether the data may be read. Waits for the ruling.
        bool awaitAllowed();
        // On the worker: the source, once allowed. Waits for it.
        std::optional<SourceApplication> awaitSource();

      private:
        std::mutex m_mutex;
        std::condition_variable m_ruled;
        std::optional<bool> m_allowed;
        bool m_sourceKnown = false;
        std::optional<SourceApplication> m_source;
    };

    struct ReadRequest {
        qint64 changeCount;
        std::unique_ptr<PasteboardReading> session;
        // Null for reads that answer requests to keep the contents: they record no source.
        std::shared_ptr<Verdict> verdict;
        // A read that answers requests to keep the contents; its clip is compared, never stored.
        bool forKeepRequests = false;
    };

    // What the clipboard holds, as far as the looks so far tell.
    enum class Held {
        other,    // something not captured, or nothing
        captured, // the contents that became m_heldClip
        ours,     // our own write
    };

    void queueRead(ReadRequest request);
    void workerLoop();
    void deliver(qint64 changeCount, bool forKeepRequests, std::optional<Clip> clip);
    // What the clipboard holds is known now, without a read to wait for.
    void holdsNow(Held held);
    // The owner has gone. `nothingMissed`: its leaving is the only change since the last look, so
    // what the clipboard held before is known.
    void ownerLeft(bool nothingMissed);
    // The store's newest clip when the clipboard held it last, capture is running and it may be kept.
    std::optional<Clip> clipToKeep() const;
    void takeBack();
    void keepRequested(quint64 request);
    void answerKeepRequests(bool kept);

    ClipStore& m_store;
    PreferencesStore& m_preferences;
    Pasteboard& m_pasteboard;
    Workspace& m_workspace;
    SensitiveClipboardPolicy m_policy;
    ClipboardReader m_reader;

    qint64 m_lastChangeCount;
    std::optional<qint64> m_changeCountToIgnore;
    bool m_isPaused = false;
    bool m_started = false;
    QTimer* m_pollTimer = nullptr; // only where changes may go unreported
    bool m_exclusionsUncheckable = false;

    Held m_held = Held::other; // whatever was there at start was not captured
    std::optional<Clip> m_heldClip;
    // The change whose read, still under way, tells what the clipboard holds.
    std::optional<qint64> m_awaitedChange;
    // The owner went away while that read was under way: its outcome decides the take-back.
    bool m_takeBackWhenRead = false;
    // Requests to keep the contents, answered once a read tells what the clipboard holds.
    std::vector<quint64> m_keepRequests;

    // One worker reads changes one at a time, in order. Only the queue is shared with it.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<ReadRequest> m_queue;
    bool m_stopping = false;
    // The newest change a look has seen. A queued read for an older change is skipped: the clipboard
    // holds only the newest contents, which that change's own read takes.
    std::atomic<qint64> m_newestChangeCount;
    int m_pending = 0; // main thread only
    std::thread m_worker;
};
