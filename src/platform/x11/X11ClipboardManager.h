#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

// The selection mechanics behind X11Pasteboard's life beyond the clipboard's owner, on xcb connections
// of our own (Qt's clipboard knows neither who owns CLIPBOARD now nor the manager's selection):
//
// - Who owns CLIPBOARD: a GetSelectionOwner on a connection that only ever asks that, so the answer
//   never leaves events behind for anyone to read. That connection also says whether the server has
//   XFixes, which Qt's clipboard needs to hear of other programs' copies.
// - The freedesktop clipboard manager: owning the manager selection CLIPBOARD_MANAGER (ICCCM 2.8),
//   and answering the SAVE_TARGETS conversions that programs make of it as they quit. A request is
//   handed to `keepRequested` with a number, and answered later with answer(): the requestor waits
//   for our SelectionNotify, while the decision (which may need a read of the clipboard) is made
//   elsewhere. Requests arrive through an x11::EventPump on the main thread.
//
// Main thread. Destroying it gives the manager selection back before the connection closes, so that a
// program asking right after (Qt's own clipboard, at the end of our run) finds no manager to wait for.
class X11ClipboardManager {
  public:
    using KeepRequested = std::function<void(quint64 request)>;

    // Null when the display cannot be opened. An empty name means $DISPLAY.
    static std::unique_ptr<X11ClipboardManager> create(const QByteArray& displayName,
                                                       KeepRequested keepRequested);
    ~X11ClipboardManager();

    bool clipboardHasOwner();
    // The window that owns CLIPBOARD now (0 for none), asked of the server alone.
    quint32 clipboardOwner();
    // Whether the server reports each new owner of a selection (the XFixes extension). Without it,
    // another program's copy reaches nobody: only a look at the owner finds it.
    bool reportsOwnerChanges() const;

    // Takes CLIPBOARD_MANAGER unless another client owns it; true while we own it.
    bool acquire();

    // Replies to a SAVE_TARGETS request: with its property on success, None on refusal.
    void answer(quint64 request, bool kept);

  private:
    struct Private;
    explicit X11ClipboardManager(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
