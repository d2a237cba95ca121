#pragma once

#include "platform/Pasteboard.h"

#include <memory>
#include <vector>

class WaylandClipboardConnection;
struct WaylandSourceForm;

// The clipboard through the data-control protocol (zwlr_data_control_manager_v1 version 2, which has
// the primary selection, or its successor ext_data_control_manager_v1, the same messages): a Wayland
// connection of its own, dispatched by a thread of its own, which sees every change of the clipboard without
// having the focus, sets it from sources of ours and answers other programs' requests for our own contents.
//
// The change count counts the device's `selection` events: one for every new offer, and one (a null
// offer) when the source's program quits or gives the clipboard up. The state at connection time is
// taken as the start, not a change. `primary_selection` events are not counted. Our own writes count
// once, at once; the compositor's report of them is recognised (see WaylandClipboardConnection) and not
// counted again.
//
// Writes (and relinquish()) return once the compositor has handled them, after a round trip of a few
// milliseconds bounded at a quarter of a second: the keystroke of a paste, sent right after through
// another connection, must find the clipboard already set.
//
// Read sessions take the offer's types when they first read, after a round trip to the compositor, so
// that they see every change the compositor made before they began. Every transfer goes through a
// pipe read on the session's thread; the dispatch thread only asks for it, and answers our own source.
//
// A broken connection (the compositor gone) is quiet: only our own writes still move the count (as
// promised), they reach no one, and reads are absent.
class WaylandPasteboard final : public Pasteboard {
    Q_OBJECT

  public:
    // Null when there is no compositor to connect to (WAYLAND_DISPLAY), or it offers no seat, or
    // neither zwlr_data_control_manager_v1 of version 2 or later nor ext_data_control_manager_v1. Lives on
    // the thread that creates it.
    static std::unique_ptr<WaylandPasteboard> create(QObject* parent = nullptr);
    ~WaylandPasteboard() override;

    qint64 changeCount() const override { return m_changeCount; }
    // The compositor sends a `selection` event for every change: nothing needs a look in between.
    bool reportsEveryChange() const override { return true; }
    bool hasOwner() override;
    std::unique_ptr<PasteboardReading> beginReading(std::chrono::milliseconds deadline) override;
    void writeText(const QString& text) override;
    void writeColor(const SrgbColor& color, const QString& text) override;
    void writeImage(const QByteArray& png, std::function<QByteArray()> makeTiff,
                    const std::optional<QUrl>& pngFileURL) override;
    void writeFileURLs(const QList<QUrl>& urls) override;
    void writePrimaryText(const QString& text) override;
    void relinquish() override;
    // Wayland has no clipboard manager's role: false. When a copy's program quits, the clipboard
    // becomes empty (hasOwner() false) and the capture puts the last clip back itself.
    bool becomeClipboardManager() override { return false; }
    void answerKeepRequest(quint64, bool) override {}

  private:
    WaylandPasteboard(std::shared_ptr<WaylandClipboardConnection> connection, QObject* parent);
    void selectionChanged();
    void write(std::vector<WaylandSourceForm> forms);
    bool post(std::function<void()> task);

    std::shared_ptr<WaylandClipboardConnection> m_connection;
    qint64 m_changeCount = 0;
};
