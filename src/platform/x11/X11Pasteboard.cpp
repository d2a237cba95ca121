#include "platform/x11/X11Pasteboard.h"

#include "platform/ClipboardFormats.h"
#include "platform/x11/X11PasteboardReading.h"

#include <QColor>
#include <QMimeData>

X11Pasteboard::X11Pasteboard(QClipboard* clipboard, QByteArray displayName, QObject* parent)
    : Pasteboard(parent), m_clipboard(clipboard), m_displayName(std::move(displayName)),
      m_readingChannels(makeX11ReadingChannels()) {
    connect(m_clipboard, &QClipboard::changed, this, &X11Pasteboard::clipboardChanged);
}

void X11Pasteboard::clipboardChanged(QClipboard::Mode mode) {
    if (mode != QClipboard::Clipboard)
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
    m_writing = true;
    m_countedThisWrite = false;
    m_clipboard->setMimeData(data, QClipboard::Clipboard); // takes ownership of data
    m_writing = false;
    // And should it ever not emit at all, the write still counts, now.
    if (!m_countedThisWrite) {
        ++m_changeCount;
        Q_EMIT changed();
    }
}

std::unique_ptr<PasteboardReading> X11Pasteboard::beginReading(std::chrono::milliseconds deadline) {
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

// Offers image/tiff without having made it: Qt asks the data for a type only when a program requests
// that type, so the TIFF form is made the first time one does, and kept for later requests.
class LazyTiffMimeData final : public QMimeData {
  public:
    explicit LazyTiffMimeData(std::function<QByteArray()> makeTiff) : m_makeTiff(std::move(makeTiff)) {}

    bool hasFormat(const QString& mimeType) const override {
        return mimeType == clipboardformat::tiff || QMimeData::hasFormat(mimeType);
    }
    QStringList formats() const override {
        QStringList list = QMimeData::formats();
        list.insert(std::min<qsizetype>(1, list.size()), clipboardformat::tiff);
        return list;
    }

  protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (mimeType != clipboardformat::tiff)
            return QMimeData::retrieveData(mimeType, type);
        if (m_makeTiff) {
            m_tiff = m_makeTiff();
            m_makeTiff = nullptr;
        }
        return m_tiff;
    }

  private:
    mutable std::function<QByteArray()> m_makeTiff;
    mutable QByteArray m_tiff;
};

} // namespace

void X11Pasteboard::writeImage(const QByteArray& png, std::function<QByteArray()> makeTiff,
                               const std::optional<QUrl>& pngFileURL) {
    QMimeData* data = makeTiff ? new LazyTiffMimeData(std::move(makeTiff)) : new QMimeData;
    // Raw bytes under their own types only: setImageData() would offer about twenty image formats,
    // each encoded on request.
    data->setData(clipboardformat::png, png);
    if (pngFileURL)
        data->setData(clipboardformat::uriList, clipboardformat::uriListFromURLs({*pngFileURL}));
    write(data);
}

void X11Pasteboard::writeFileURLs(const QList<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setData(clipboardformat::uriList, clipboardformat::uriListFromURLs(urls));
    data->setData(clipboardformat::gnomeCopiedFiles, clipboardformat::gnomeCopiedFilesFromURLs(urls));
    write(data);
}
