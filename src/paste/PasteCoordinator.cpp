#include "paste/PasteCoordinator.h"

#include "capture/ClipboardMonitor.h"
#include "model/ContentClassification.h"
#include "model/ThreadAffinity.h"
#include "platform/ApplicationCatalogue.h"
#include "platform/KeystrokePoster.h"
#include "platform/Pasteboard.h"
#include "platform/RunningApplication.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTimer>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// 40 megapixels, as capture allows: an image larger than that is pasted without its TIFF form.
constexpr qint64 maximumTiffPixels = 40'000'000;

QByteArray tiffFromPng(const QByteArray& png) {
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > maximumTiffPixels)
        return {};
    QImage image;
    if (!reader.read(&image))
        return {};
    QByteArray tiff;
    QBuffer out(&tiff);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "TIFF"))
        return {};
    return tiff;
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// The PNG as a file that programs which paste only files can take. The file holds clipboard history in
// a folder every user can write to: it is created new (never through a name someone else made or
// linked), readable by the user alone.
std::optional<QUrl> writeImageFile(const QString& folder, const QByteArray& png) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
        const QString path = QDir(folder).filePath(QStringLiteral("Vellumo Image %1.png").arg(id));
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        const bool written = writeAll(fd, png);
        const bool closed = ::close(fd) == 0;
        if (written && closed)
            return QUrl::fromLocalFile(path);
        ::unlink(native.constData());
        return std::nullopt;
    }
    return std::nullopt;
}

// Opens each file and reads a byte: a file on a sleeping disk or a network share is woken before the
// target asks for it. Nothing here stops the paste.
void touchFiles(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const int fd = ::open(QFile::encodeName(url.toLocalFile()).constData(),
                              O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // Only regular files: reading a FIFO or a device named in a clip could block or have effects.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            char byte;
            (void)!::read(fd, &byte, 1);
        }
        ::close(fd);
    }
}

} // namespace

PasteCoordinator::PasteCoordinator(ClipboardMonitor& monitor, Pasteboard& pasteboard,
                                   KeystrokePoster& keystrokes, ApplicationCatalogue* applications,
                                   std::function<void(const QString&)> showFallback, QObject* parent)
    : QObject(parent), m_monitor(monitor), m_pasteboard(pasteboard), m_keystrokes(keystrokes),
      m_applications(applications), m_showFallback(std::move(showFallback)),
      m_temporaryFolder(QDir::tempPath()) {}

PasteCoordinator::~PasteCoordinator() = default;

void PasteCoordinator::setTargetApplication(std::shared_ptr<RunningApplication> target) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    m_targetApplication = std::move(target);
}

void PasteCoordinator::writeClip(const Clip& clip) {
    if (clip.fileURLs && !clip.fileURLs->isEmpty()) {
        touchFiles(*clip.fileURLs);
        m_pasteboard.writeFileURLs(*clip.fileURLs);
        return;
    }
    if (clip.kind == ClipKind::color) {
        if (const std::optional<SrgbColor> color = colorFromHex(clip.content)) {
            m_pasteboard.writeColor(*color, clip.content);
            return;
        }
    }
    if (clip.kind == ClipKind::image && clip.imageData) {
        const QByteArray png = *clip.imageData;
        m_pasteboard.writeImage(
            png, [png] { return tiffFromPng(png); }, writeImageFile(m_temporaryFolder, png));
        return;
    }
    m_pasteboard.writeText(clip.content);
}

void PasteCoordinator::paste(const Clip& clip) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    writeClip(clip);
    // Before anything else runs on this thread: the monitor's next look must skip exactly this change.
    m_monitor.ignoreChange(m_pasteboard.changeCount());

    if ((m_targetApplication && m_targetApplication->isTerminated()) || !m_keystrokes.canPostKeystrokes()) {
        if (m_showFallback)
            m_showFallback(fallbackMessage());
        Q_EMIT fellBack();
        return;
    }
    if (m_targetApplication)
        m_targetApplication->activate();
    startKeystrokeTask(m_targetApplication);
}

bool PasteCoordinator::isTerminal(const RunningApplication& application) const {
    if (!m_applications)
        return false;
    const std::optional<QString> id = application.bundleIdentifier();
    if (!id)
        return false;
    const std::optional<InstalledApplication> entry = m_applications->application(*id);
    return entry && entry->categories.contains(QStringLiteral("TerminalEmulator"));
}

namespace {

// One paste's wait for its target and the paste key, on timers of the main thread. Each paste has its
// own task: a second paste during the wait neither cancels nor delays the first. A child of the
// coordinator, so it ends with it.
class KeystrokeTask final : public QObject {
  public:
    KeystrokeTask(QObject* parent, std::shared_ptr<RunningApplication> target,
                  std::function<Qt::KeyboardModifiers()> heldModifiers, std::function<void()> post)
        : QObject(parent), m_target(std::move(target)), m_heldModifiers(std::move(heldModifiers)),
          m_post(std::move(post)), m_activationDeadline(PasteCoordinator::activationWaitMs) {}

    void start() { waitForActivation(); }

  private:
    // The activation request is on its way; the key must not be typed before the target is in front,
    // or it goes to whichever window still is. After the deadline it is typed anyway.
    void waitForActivation() {
        if (!m_target || m_target->isActive() || m_activationDeadline.hasExpired()) {
            QTimer::singleShot(PasteCoordinator::settleMs, this, [this] {
                m_modifierDeadline = QDeadlineTimer(PasteCoordinator::modifierWaitMs);
                waitForModifiers();
            });
            return;
        }
        QTimer::singleShot(PasteCoordinator::activationPollMs, this, [this] { waitForActivation(); });
    }

    // Right after the hot key the user usually still holds Super and Shift: give them a moment to let
    // go, so that nothing has to be released behind the user's back.
    void waitForModifiers() {
        if (m_heldModifiers() != Qt::NoModifier && !m_modifierDeadline.hasExpired()) {
            QTimer::singleShot(PasteCoordinator::modifierPollMs, this, [this] { waitForModifiers(); });
            return;
        }
        m_post();
        deleteLater();
    }

    std::shared_ptr<RunningApplication> m_target;
    std::function<Qt::KeyboardModifiers()> m_heldModifiers;
    std::function<void()> m_post;
    QDeadlineTimer m_activationDeadline;
    QDeadlineTimer m_modifierDeadline;
};

} // namespace

void PasteCoordinator::startKeystrokeTask(std::shared_ptr<RunningApplication> target) {
    const std::shared_ptr<RunningApplication> kept = target;
    auto post = [this, kept] {
        const bool terminal = kept && isTerminal(*kept);
        const KeyChord chord{terminal ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier,
                             Qt::Key_V};
        // Modifiers still held past the wait (the user keeps Super down) are released for the display,
        // so the target sees exactly the paste key; none is pressed again afterwards.
        const bool posted = m_keystrokes.postKeyChord(chord, KeystrokePoster::HeldModifiers::release);
        Q_EMIT keystrokePosted(posted);
    };
    auto* task = new KeystrokeTask(
        this, std::move(target), [this] { return m_keystrokes.heldModifiers(); }, std::move(post));
    task->start();
}
