#include "platform/x11/X11Pasteboard.h"

#include "model/ThreadAffinity.h"
#include "platform/ClipboardFormats.h"
#include "platform/x11/X11ClipboardManager.h"
#include "platform/x11/X11PasteboardReading.h"
#include "platform/x11/Xcb.h"

#include <QColor>
#include <QMimeData>

namespace {

// The resource IDs of Qt's connection (base, mask): the windows it makes, the one that owns the
// clipboard after our writes among them, have IDs in that range. (0, 0) when Qt is not on xcb.
std::pair<quint32, quint32> qtResourceIDs() {
    xcb_connection_t* c = x11::qtConnection();
    if (!c)
        return {0, 0};
    const xcb_setup_t* setup = xcb_get_setup(c);
    return {setup->resource_id_base, setup->resource_id_mask};
}

std::shared_ptr<X11ReadingChannels> readingChannels(const QByteArray& displayName) {
    const auto [base, mask] = qtResourceIDs();
    return makeX11ReadingChannels(displayName, base, mask);
}

} // namespace

X11Pasteboard::X11Pasteboard(QClipboard* clipboard, QByteArray displayName, QObject* parent)
    : Pasteboard(parent), m_clipboard(clipboard), m_displayName(std::move(displayName)),
      m_readingChannels(readingChannels(m_displayName)),
      m_manager(X11ClipboardManager::create(m_displayName,
                                            [this](quint64 request) { Q_EMIT keepRequested(request); })) {
    connect(m_clipboard, &QClipboard::changed, this, &X11Pasteboard::clipboardChanged);
    if (m_manager && !m_manager->reportsOwnerChanges()) {
        m_reportsEveryChange = false;
        m_lastOwner = m_manager->clipboardOwner(); // what is there at the start is no change
    }
}

X11Pasteboard::~X11Pasteboard() = default;

qint64 X11Pasteboard::changeCount() const {
    if (!m_reportsEveryChange)
        countNewOwner();
    return m_changeCount;
}

void X11Pasteboard::countNewOwner() const {
    const quint32 owner = m_manager->clipboardOwner();
    if (owner == m_lastOwner)
        return;
    m_lastOwner = owner;
    ++m_changeCount;
}

void X11Pasteboard::clipboardChanged(QClipboard::Mode mode) {
    if (mode != QClipboard::Clipboard)
        return;
    // Without XFixes, only our own writes are counted from Qt's signal: losing the selection, or
    // giving it up, is a new owner (or none) that the next look finds, and counting Qt's signal too
    // would count it twice.
    if (!m_reportsEveryChange && !m_writing)
        return;
    // Guards "exactly once per write" should a Qt version ever emit twice inside setMimeData().
    if (m_writing) {
        if (m_countedThisWrite)
            return;
        m_countedThisWrite = true;
    }
    ++m_changeCount;
    Q_EMIT changed();
}

void X11Pasteboard::write(QMimeData* data) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    m_writing = true;
    m_countedThisWrite = false;
    m_clipboard->setMimeData(data, QClipboard::Clipboard); // takes ownership of data
    m_writing = false;
    // And should it ever not emit at all, the write still counts, now.
    if (!m_countedThisWrite) {
        ++m_changeCount;
        Q_EMIT changed();
    }
    // Already counted: the next look must not count our window as a new owner. (A copy by another
    // program between the write and this question goes uncounted, as would one a moment before a look.)
    if (!m_reportsEveryChange)
        m_lastOwner = m_manager->clipboardOwner();
}

std::unique_ptr<PasteboardReading> X11Pasteboard::beginReading(std::chrono::milliseconds deadline) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    return makeX11PasteboardReading(m_displayName, std::chrono::steady_clock::now() + deadline,
                                    m_readingChannels);
}

void X11Pasteboard::writeText(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    write(data);
}

void X11Pasteboard::writeColor(const SrgbColor& color, const QString& text) {
    auto* data = new QMimeData;
    // Qt writes application/x-color itself from the colour (four 16-bit values): the raw bytes set
    // with setData() would not reach the wire.
    data->setColorData(
        QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), float(color.alpha)));
    data->setText(text);
    write(data);
}

namespace {

// An image in its image forms, and as a file for programs that paste only files (file managers).
// Qt's own QMimeData would add text: it offers text/uri-list under text/plain as well and answers a
// request for text with the file's URL, so that pasting an image into a text field would insert its
// path. Here every text form is answered with nothing.
//
// image/tiff is offered without having been made: Qt asks the data for a type only when a program
// requests that type, so the TIFF form is made the first time one does, and kept for later requests.
class ImageMimeData final : public QMimeData {
  public:
    ImageMimeData(QByteArray png, std::function<QByteArray()> makeTiff, const std::optional<QUrl>& file)
        : m_png(std::move(png)), m_makeTiff(std::move(makeTiff)) {
        if (file) {
            m_uriList = clipboardformat::uriListFromURLs({*file});
            m_gnomeCopiedFiles = clipboardformat::gnomeCopiedFilesFromURLs({*file});
        }
    }

    bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }
    QStringList formats() const override {
        QStringList list{clipboardformat::png};
        if (m_makeTiff || !m_tiff.isNull())
            list.append(clipboardformat::tiff);
        if (!m_uriList.isEmpty())
            list << clipboardformat::uriList << clipboardformat::gnomeCopiedFiles;
        return list;
    }

  protected:
    QVariant retrieveData(const QString& mimeType, QMetaType) const override {
        if (mimeType == clipboardformat::png)
            return m_png;
        if (mimeType == clipboardformat::tiff) {
            if (m_makeTiff) {
                m_tiff = m_makeTiff();
                m_makeTiff = nullptr;
            }
            return m_tiff;
        }
        if (mimeType == clipboardformat::uriList && !m_uriList.isEmpty())
            return m_uriList;
        if (mimeType == clipboardformat::gnomeCopiedFiles && !m_gnomeCopiedFiles.isEmpty())
            return m_gnomeCopiedFiles;
        // Empty, not absent: for text/plain, an absent answer makes Qt fall back to the URL list.
        return QByteArray("");
    }

  private:
    QByteArray m_png;
    mutable std::function<QByteArray()> m_makeTiff;
    mutable QByteArray m_tiff;
    QByteArray m_uriList;
    QByteArray m_gnomeCopiedFiles;
};

} // namespace

void X11Pasteboard::writeImage(const QByteArray& png, std::function<QByteArray()> makeTiff,
                               const std::optional<QUrl>& pngFileURL) {
    write(new ImageMimeData(png, std::move(makeTiff), pngFileURL));
}

void X11Pasteboard::writeFileURLs(const QList<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setData(clipboardformat::uriList, clipboardformat::uriListFromURLs(urls));
    data->setData(clipboardformat::gnomeCopiedFiles, clipboardformat::gnomeCopiedFilesFromURLs(urls));
    write(data);
}

void X11Pasteboard::writePrimaryText(const QString& text) {
    // Changes of PRIMARY are not counted (clipboardChanged() looks at CLIPBOARD only), so the count a
    // paste just read stays the one the monitor skips.
    auto* data = new QMimeData;
    data->setText(text);
    m_clipboard->setMimeData(data, QClipboard::Selection);
}

void X11Pasteboard::relinquish() {
    // clear() gives up the selection: the server then has no owner for CLIPBOARD. Qt reports it twice
    // (at once, and again when the server's notice arrives), so the count rises twice; nothing
    // compares it across this.
    if (m_clipboard->ownsClipboard())
        m_clipboard->clear(QClipboard::Clipboard);
    if (m_clipboard->ownsSelection())
        m_clipboard->clear(QClipboard::Selection);
}

bool X11Pasteboard::hasOwner() {
    return !m_manager || m_manager->clipboardHasOwner();
}

bool X11Pasteboard::becomeClipboardManager() {
    return m_manager && m_manager->acquire();
}

void X11Pasteboard::answerKeepRequest(quint64 request, bool kept) {
    if (m_manager)
        m_manager->answer(request, kept);
}
