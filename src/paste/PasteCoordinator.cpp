#include "paste/PasteCoordinator.h"

#include "paste/PasteImageFiles.h"

#include "capture/ClipboardMonitor.h"
#include "model/ContentClassification.h"
#include "model/ThreadAffinity.h"
#include "platform/ApplicationCatalogue.h"
#include "platform/KeystrokePoster.h"
#include "platform/Pasteboard.h"
#include "platform/RunningApplication.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QTimer>

namespace {

// The largest image offered as TIFF. Programs ask for the TIFF form on the main thread's time (the
// clipboard answers from there) and making it means decoding the PNG and encoding every pixel again:
// about 35 ms a megapixel here, so a full-size photo would freeze Vellumo for over a second. Linux
// programs take PNG; TIFF is a courtesy for the few that want it, offered where it is cheap.
constexpr qint64 maximumTiffPixels = 1'000'000;

// Makes the TIFF form of a PNG clip, or nothing when the image is too large to make it cheaply (or
// is not a PNG that can be read).
std::function<QByteArray()> tiffMaker(const QByteArray& png) {
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    const QSize size = QImageReader(&buffer, "png").size();
    if (!size.isValid() || qint64(size.width()) * size.height() > maximumTiffPixels)
        return nullptr;
    return [png]() -> QByteArray {
        QImage image;
        if (!image.loadFromData(png, "PNG"))
            return {};
        QByteArray tiff;
        QBuffer out(&tiff);
        out.open(QIODevice::WriteOnly);
        if (!image.save(&out, "TIFF"))
            return {};
        return tiff;
    };
}

// What a terminal pastes from the primary selection: the clip's text; for files, their paths as a
// shell takes them (quoted where a character would mean something to it), like a file dropped on a
// terminal; for an image, nothing (a terminal cannot take it, and the selection must not still hold
// whatever it held before).
QString primaryText(const Clip& clip) {
    if (clip.kind == ClipKind::image && clip.imageData)
        return {};
    if (!clip.fileURLs || clip.fileURLs->isEmpty())
        return clip.content;
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+,:@%=-]+$"));
    QStringList words;
    for (const QUrl& url : *clip.fileURLs) {
        const QString word = url.isLocalFile() ? url.toLocalFile() : url.toString();
        if (plain.match(word).hasMatch())
            words.append(word);
        else
            words.append(u'\'' + QString(word).replace(u'\'', QStringLiteral("'\\''")) + u'\'');
    }
    return words.join(u' ');
}

} // namespace

PasteCoordinator::PasteCoordinator(ClipboardMonitor& monitor, Pasteboard& pasteboard,
                                   KeystrokePoster& keystrokes, ApplicationCatalogue* applications,
                                   PasteImageFiles* imageFiles, QObject* parent)
    : QObject(parent), m_monitor(monitor), m_pasteboard(pasteboard), m_keystrokes(keystrokes),
      m_applications(applications), m_imageFiles(imageFiles) {}

PasteCoordinator::~PasteCoordinator() = default;

void PasteCoordinator::setTargetApplication(std::shared_ptr<RunningApplication> target) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    m_targetApplication = std::move(target);
}

void PasteCoordinator::writeClip(const Clip& clip) {
    if (clip.fileURLs && !clip.fileURLs->isEmpty()) {
        // Only the list is written: opening the files here (to wake a sleeping disk, say) would wait on
        // a hung network share, change access times, and release a writer blocked on a FIFO.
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
        m_pasteboard.writeImage(png, tiffMaker(png), m_imageFiles ? m_imageFiles->write(png) : std::nullopt);
        return;
    }
    m_pasteboard.writeText(clip.content);
}

void PasteCoordinator::paste(const Clip& clip) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    writeClip(clip);
    // Before anything else runs on this thread: the monitor's next look must skip exactly this change.
    m_monitor.ignoreChange(m_pasteboard.changeCount());

    // Decided before anything is typed, so that the bubble names the same key should the paste be left
    // to the user.
    const KeyChord key = pasteKeyFor(m_targetApplication.get());
    if (key.key == Qt::Key_Insert)
        m_pasteboard.writePrimaryText(primaryText(clip));

    // The keys go to the window the panel was opened over or nowhere: with no such window, or one
    // that has gone, there is nobody to type into.
    if (!m_targetApplication || m_targetApplication->isTerminated() || !m_keystrokes.canPostKeystrokes()) {
        fallBack(key);
        return;
    }
    startKeystrokeTask(m_targetApplication, key);
}

QString PasteCoordinator::fallbackMessage(const KeyChord& pasteKey) {
    return QStringLiteral("Copied — press %1 to paste").arg(keyChordText(pasteKey));
}

void PasteCoordinator::fallBack(const KeyChord& pasteKey) {
    Q_EMIT fallbackNeeded(fallbackMessage(pasteKey));
}

KeyChord PasteCoordinator::pasteKeyFor(const RunningApplication* target) const {
    if (target && isTerminal(*target))
        return {Qt::ShiftModifier, Qt::Key_Insert};
    return {Qt::ControlModifier, Qt::Key_V};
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
                  std::function<Qt::KeyboardModifiers()> heldModifiers, std::function<void()> post,
                  std::function<void()> giveUp)
        : QObject(parent), m_target(std::move(target)), m_heldModifiers(std::move(heldModifiers)),
          m_post(std::move(post)), m_giveUp(std::move(giveUp)),
          m_activationDeadline(PasteCoordinator::activationWaitMs) {}

    // From the event loop, not from inside paste(): the caller (the panel closing) finishes first.
    void start() {
        QTimer::singleShot(0, this, [this] { waitForActivation(); });
    }

  private:
    // The key must not be typed before the target is in front. One in front already is left alone:
    // asking the window manager to activate it again would only start a focus change of its own
    // while the keys are on their way. Any other is asked to come back, and a target that does not
    // come to the front in time (hidden, or refused by the window manager) gets nothing: the keys
    // would go to whichever window is in front instead. No pause follows the activation: the display
    // tells a window it has the keyboard (X's FocusIn, Wayland's keyboard enter) before it delivers
    // keys that come after, and a window brought back took the paste at once every time we tried
    // (xterm, GTK and Qt editors on X11, a Qt line edit under sway). The poster checks the focus as
    // it types.
    void waitForActivation() {
        if (m_target->isActive()) {
            m_modifierDeadline = QDeadlineTimer(PasteCoordinator::modifierWaitMs);
            waitForModifiers();
            return;
        }
        if (!m_activationRequested) {
            m_activationRequested = true;
            m_target->activate();
        }
        if (m_activationDeadline.hasExpired() || m_target->isTerminated()) {
            finish(m_giveUp);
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
        finish(m_post);
    }

    void finish(const std::function<void()>& last) {
        last();
        deleteLater();
    }

    std::shared_ptr<RunningApplication> m_target;
    std::function<Qt::KeyboardModifiers()> m_heldModifiers;
    std::function<void()> m_post;
    std::function<void()> m_giveUp;
    QDeadlineTimer m_activationDeadline;
    bool m_activationRequested = false;
    QDeadlineTimer m_modifierDeadline;
};

} // namespace

void PasteCoordinator::startKeystrokeTask(std::shared_ptr<RunningApplication> target, KeyChord chord) {
    auto report = [this, chord](bool posted) {
        Q_EMIT keystrokePosted(posted);
        if (!posted)
            fallBack(chord);
    };
    auto post = [this, target, chord, report] {
        // Modifiers still held past the wait (the user keeps Super down) are released for the display,
        // so the target sees exactly the paste key; none is pressed again afterwards. The focus is
        // checked as the keys are posted: it may have moved since the target was last seen in front.
        report(m_keystrokes.postKeyChordTo(*target, chord, KeystrokePoster::HeldModifiers::release) ==
               KeystrokePoster::Outcome::posted);
    };
    auto* task = new KeystrokeTask(
        this, target, [this] { return m_keystrokes.heldModifiers(); }, std::move(post),
        [report] { report(false); });
    task->start();
}
