#pragma once

#include "platform/Pasteboard.h"

#include <QByteArray>
#include <QClipboard>

#include <memory>

class QMimeData;
class X11ClipboardManager;
class X11ReadingChannels;

// The CLIPBOARD selection through Qt's clipboard for the change notices and our own writes, and
// through read sessions of our own for reading (Qt's reads wait on the main thread, for seconds, when
// the owner does not answer).
//
// The change count counts QClipboard::changed(Clipboard), which Qt's XFixes handling emits once for
// every new owner of CLIPBOARD (and when an owner goes away); PRIMARY and the find buffer are
// ignored. Our own setMimeData() emits it once, synchronously, and Qt does not emit again when the
// server later reports that ownership: so a write raises the count by exactly one before it returns.
// QClipboard::clear() emits twice, once now and once later: it is used only to give the clipboard up,
// never as part of a write.
//
// Who owns CLIPBOARD now, and the clipboard manager's role, are X11ClipboardManager's (connections of
// our own); without them (a display that cannot be opened twice) the clipboard counts as always owned
// and the role is never taken.
//
// A server without XFixes reports no new owner to anyone, so Qt emits nothing for other programs'
// copies. There the count moves when it is read: each look compares the owner of CLIPBOARD with the
// one seen last (a GetSelectionOwner, answered by the server alone), and reportsEveryChange() is
// false, so capture looks on a timer. Our own writes count as they are made, and the owner they leave
// becomes the one seen last, so a later look does not count them again. A program that copies again
// from the window that already owns CLIPBOARD (GTK and Qt programs keep one such window) is not seen:
// only asking the owner itself for its TIMESTAMP, at every look, would tell.
class X11Pasteboard final : public Pasteboard {
    Q_OBJECT

  public:
    // The display name is where read sessions connect; it must be the display Qt uses.
    X11Pasteboard(QClipboard* clipboard, QByteArray displayName, QObject* parent = nullptr);
    ~X11Pasteboard() override;

    // Where the server reports new owners, the count moves only with changed(), so a look between two
    // notices finds nothing new. Elsewhere, reading it looks at the owner (and changed() does not come
    // for other programs' copies).
    qint64 changeCount() const override;
    // Where the server has XFixes: capture needs no timer.
    bool reportsEveryChange() const override { return m_reportsEveryChange; }
    std::unique_ptr<PasteboardReading> beginReading(std::chrono::milliseconds deadline) override;
    void writeText(const QString& text) override;
    void writeColor(const SrgbColor& color, const QString& text) override;
    void writeImage(const QByteArray& png, std::function<QByteArray()> makeTiff,
                    const std::optional<QUrl>& pngFileURL) override;
    void writeFileURLs(const QList<QUrl>& urls) override;
    void writePrimaryText(const QString& text) override;
    void relinquish() override;
    bool hasOwner() override;
    bool becomeClipboardManager() override;
    void answerKeepRequest(quint64 request, bool kept) override;

  private:
    void clipboardChanged(QClipboard::Mode mode);
    void write(QMimeData* data);
    void countNewOwner() const;

    QClipboard* m_clipboard;
    QByteArray m_displayName;
    std::shared_ptr<X11ReadingChannels> m_readingChannels;
    std::unique_ptr<X11ClipboardManager> m_manager;
    bool m_reportsEveryChange = true;
    // Without XFixes: the owner of CLIPBOARD at the last look (or our last write), and the count that
    // looks move. Looks happen in changeCount(), hence mutable.
    mutable quint32 m_lastOwner = 0;
    mutable qint64 m_changeCount = 0;
    bool m_writing = false;
    bool m_countedThisWrite = false;
};
