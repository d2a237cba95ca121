#include "panel/PastePanelController.h"

#include "model/ClipStore.h"
#include "model/ThreadAffinity.h"
#include "panel/PastePanelView.h"
#include "platform/PointerWatch.h"
#include "platform/RunningApplication.h"
#include "platform/ScreenPlacement.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

bool onWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The panel's window: a frameless popup that hands every key to the controller first. Unhandled keys
// go on to QWidget, which ignores them (a popup would close itself on Escape: the controller decides).
// On Wayland a popup needs a parent surface of ours in front, which there is not: the panel is a
// toplevel of its own there, closed when it loses the keyboard, with a fixed size, which tiling
// compositors take for a dialog and float centred on the output (sway, among others).
class PanelWindow final : public QWidget {
  public:
    PanelWindow(PastePanelController& controller)
        : QWidget(nullptr, (onWayland() ? Qt::Window : Qt::Popup) | Qt::FramelessWindowHint |
                               Qt::NoDropShadowWindowHint),
          m_controller(controller) {
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowTitle(QStringLiteral("Vellumo"));
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (m_controller.handleKey(*event)) {
            event->accept();
            return;
        }
        event->ignore();
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        m_controller.handleKeyRelease(*event);
        event->ignore();
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        // What a popup does by itself elsewhere: the user went to another window.
        if (event->type() == QEvent::ActivationChange && onWayland() && isVisible() && !isActiveWindow())
            QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        // However it closed (our hide, or a click outside, which closes a popup by itself).
        Q_EMIT m_controller.hidden();
    }

  private:
    PastePanelController& m_controller;
};

bool isControlCharacter(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
}

} // namespace

PastePanelController::PastePanelController(ClipStore& store, PreferencesStore& preferences,
                                           Workspace& workspace, Compositor& compositor,
                                           PointerWatch* pointerWatch, FaviconLoader* favicons,
                                           QObject* parent)
    : QObject(parent), m_store(store), m_preferences(preferences), m_workspace(workspace),
      m_compositor(compositor), m_pointerWatch(pointerWatch), m_viewModel(store), m_favicons(favicons) {
    m_deferredShow.setSingleShot(true);
    m_deferredShow.setInterval(deferredShowMs);
    connect(&m_deferredShow, &QTimer::timeout, this, &PastePanelController::showPanel);
    m_prepareTimer.setSingleShot(true);
    m_prepareTimer.setInterval(0);
    connect(&m_prepareTimer, &QTimer::timeout, this, &PastePanelController::prepareStep);
    if (m_pointerWatch) {
        connect(m_pointerWatch, &PointerWatch::pressed, this, &PastePanelController::pointerPressed);
        // However the panel closed.
        connect(this, &PastePanelController::hidden, this, [this] { m_pointerWatch->setWatching(false); });
    }
    // The application state is a GUI application's; headless owners (tests of the application state)
    // never show the panel.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive && m_deferredShow.isActive())
                showPanel();
        });
    }
}

PastePanelController::~PastePanelController() = default;

QWidget* PastePanelController::panel() const {
    return m_panel.get();
}

PastePanelView* PastePanelController::view() const {
    return m_view;
}

bool PastePanelController::isVisible() const {
    return m_panel && m_panel->isVisible();
}

void PastePanelController::show() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    // While the other application is still in front: that is where the paste goes.
    m_target = m_workspace.frontmostApplication();
    m_viewModel.reset();
    // Deletions can be undone while the panel that made them is open, not at a later opening.
    m_deletions.clear();
    m_heldKey = 0;
    if (!m_panel)
        makePanel();
    // Right after a paste Qt still takes the hidden panel for its focus window: Qt on X11 decides that
    // the focus has left the application only once no window of ours has taken it for 0.4 s, and then
    // closes every popup, a panel opened again meanwhile included (it flashed and vanished when the
    // user asked for it again quickly). So it opens once Qt has caught up, or after that time anyway.
    // A panel never shown has no window yet, or one made ahead and never mapped: no focus window
    // (another window of ours just closed) is not the panel's, and its first opening must not wait.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive && !m_panel->isVisible() &&
        m_panel->windowHandle() && QGuiApplication::focusWindow() == m_panel->windowHandle()) {
        if (!m_deferredShow.isActive())
            m_deferredShow.start();
        return;
    }
    showPanel();
}

void PastePanelController::showPanel() {
    m_deferredShow.stop();
    // What preparation had left to do is done by this show.
    m_prepareTimer.stop();
    positionPanel();
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    m_view->setFocus();
    if (m_pointerWatch) {
        // Qt grabbed the pointer for the popup, which would swallow the click that closes it: the
        // watch tells us of that click instead, and the window clicked gets it. The keyboard grab stays.
        m_panel->windowHandle()->setMouseGrabEnabled(false);
        m_pointerWatch->setWatching(true);
    }
    Q_EMIT shown();
}

void PastePanelController::pointerPressed() {
    // Presses on the panel are its own (a row, a chip).
    if (isVisible() && !m_panel->frameGeometry().contains(QCursor::pos()))
        hide();
}

void PastePanelController::hide() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    m_deferredShow.stop();
    if (m_panel && m_panel->isVisible())
        m_panel->hide();
}

void PastePanelController::makePanel() {
    m_panel = std::make_unique<PanelWindow>(*this);
    auto* layout = new QVBoxLayout(m_panel.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new PastePanelView(m_viewModel, m_preferences, m_compositor, m_panel.get(), m_favicons);
    m_view->setFocusPolicy(Qt::StrongFocus);
    connect(m_view, &PastePanelView::clipClicked, this, &PastePanelController::choose);
    layout->addWidget(m_view);
    m_panel->installEventFilter(this);
}

void PastePanelController::prepareWhenIdle() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    // Headless owners (tests of the application state) have no widgets to make.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    m_prepared = false;
    m_prepareStep = 0;
    m_prepareTimer.start();
}

void PastePanelController::prepareStep() {
    // An open panel is drawn by its own paints; one shown meanwhile was made by that show.
    if (isVisible())
        return;
    // Each step is a few milliseconds of the main thread's time (measured in a fresh process with the
    // benchmarks' worst-case stack: about 6 ms to make the widgets, the style included, 5 to polish
    // them and make the window, 6 to draw); between them, whatever else is waiting runs first.
    switch (m_prepareStep++) {
    case 0:
        if (!m_panel)
            makePanel();
        break;
    case 1:
        // The style's polish and the layouts (what the first sizeHint() would do), then the native
        // window, made but not mapped (on X11: the window, with the visual a translucent one needs).
        m_panel->ensurePolished();
        sizePanel();
        m_panel->winId();
        break;
    default: {
        // Drawn once where nobody sees it: the fonts load their glyphs, the symbols are drawn from the
        // icon theme into their cache. Not the rows: a hidden list holds none, and listing them here
        // would start decoding the images' thumbnails (a full-size decode each, tens of megabytes for
        // a moment with screenshots) in a process that may never open the panel; the first opening
        // was measured no slower without them.
        const qreal dpr = m_panel->devicePixelRatioF();
        QImage offScreen(m_panel->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        offScreen.setDevicePixelRatio(dpr);
        offScreen.fill(Qt::transparent);
        m_panel->render(&offScreen);
        m_prepared = true;
        Q_EMIT prepared();
        return;
    }
    }
    m_prepareTimer.start();
}

bool PastePanelController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_panel.get()) {
        switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::ThemeChange:
            themeChanged();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void PastePanelController::themeChanged() {
    // Symbols are cached by colour and icon theme, glyphs by font, and the style polishes afresh: a
    // hidden panel is drawn again, once, after the burst of events a theme change brings. An open one
    // repaints itself.
    if (isVisible())
        return;
    m_prepared = false;
    // From the polish on (or from the start, if the widgets are still to be made); restarting the
    // timer makes one preparation of a burst.
    m_prepareStep = std::min(m_prepareStep, 1);
    m_prepareTimer.start();
}

QPoint PastePanelController::placement(const QRect& area, const QSize& size) {
    return {area.x() + (area.width() - size.width()) / 2, area.y() + int(topShare * area.height())};
}

QSize PastePanelController::sizePanel() {
    const QSize size = m_panel->sizeHint();
    if (onWayland())
        m_panel->setFixedSize(size);
    else
        m_panel->resize(size);
    return size;
}

void PastePanelController::positionPanel() {
    const QSize size = sizePanel();
    if (const QScreen* screen = screenUnderPointer())
        m_panel->move(placement(screen->availableGeometry(), size));
}

void PastePanelController::choose(const Clip& clip) {
    // The panel is gone before the target is brought back and the key is typed.
    hide();
    Q_EMIT clipChosen(clip, m_target);
}

void PastePanelController::deleteSelectedClip() {
    if (const std::optional<Clip> selected = m_viewModel.selectedClip()) {
        const QList<Clip>& clips = m_store.clips();
        const auto it =
            std::find_if(clips.cbegin(), clips.cend(), [&](const Clip& c) { return c.id == selected->id; });
        if (it != clips.cend()) {
            const qsizetype row = it - clips.cbegin();
            m_deletions.append(
                {*it, row, row + 1 < clips.size() ? std::optional(clips[row + 1].id) : std::nullopt});
        }
        m_store.remove(selected->id);
        m_viewModel.clampSelection();
    }
    if (m_store.clips().isEmpty())
        hide();
}

void PastePanelController::undoDeletion() {
    if (m_deletions.isEmpty())
        return;
    const Deletion deletion = m_deletions.takeLast();
    qsizetype row = deletion.row;
    if (deletion.followedBy) {
        const QList<Clip>& clips = m_store.clips();
        const auto next = std::find_if(clips.cbegin(), clips.cend(),
                                       [&](const Clip& c) { return c.id == *deletion.followedBy; });
        if (next != clips.cend())
            row = next - clips.cbegin();
    }
    m_store.restore(deletion.clip, row);
    // The restored clip is selected, so that the user sees what came back.
    const QList<Clip> visible = m_viewModel.visibleClips();
    for (qsizetype i = 0; i < visible.size(); ++i) {
        if (visible[i].id == deletion.clip.id) {
            m_viewModel.setSelectedIndex(i);
            break;
        }
    }
}

void PastePanelController::handleKeyRelease(const QKeyEvent& event) {
    m_lastRelease = {event.key(), event.timestamp()};
    if (event.key() == m_heldKey)
        m_heldKey = 0;
}

bool PastePanelController::handleKey(const QKeyEvent& event) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    // Every key, as in a text field: a blinking cursor that stopped after its timeout starts again.
    if (m_view)
        m_view->restartCursorBlink();
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // A key the server repeats while it is held. The X server repeats a key as a release and a press
    // with the same time stamp; Qt marks such presses only when both have arrived by the time it looks
    // (seen missing on every other repeat). Where the server sends only presses (XKB's detectable
    // auto-repeat), a second press without a release between is a repeat too.
    const bool repeated = event.isAutoRepeat() || event.key() == m_heldKey ||
                          (event.timestamp() != 0 && event.key() == m_lastRelease.key &&
                           event.timestamp() == m_lastRelease.timestamp);
    m_heldKey = event.key();
    switch (event.key()) {
    case Qt::Key_Tab:
        m_viewModel.moveSelection(modifiers & Qt::ShiftModifier ? -1 : +1);
        return true;
    case Qt::Key_Backtab:
        m_viewModel.moveSelection(-1);
        return true;
    case Qt::Key_Backspace:
        if (!m_viewModel.query().isEmpty())
            m_viewModel.deleteBackward();
        else if (!repeated)
            deleteSelectedClip();
        // A held BackSpace clears the query and goes no further: only a fresh press deletes a clip.
        return true;
    case Qt::Key_Delete:
        // The forward Delete key removes the selected clip, as Linux users expect of a list; while
        // something is typed it is left alone (the query has no cursor to delete forward from). Held
        // down, it deletes one clip, not one per repeat.
        if (!m_viewModel.query().isEmpty())
            return false;
        if (!repeated)
            deleteSelectedClip();
        return true;
    case Qt::Key_Escape:
        if (!m_viewModel.query().isEmpty()) {
            m_viewModel.setQuery(QString());
            m_viewModel.setSelectedIndex(0);
        } else {
            hide();
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (const std::optional<Clip> clip = m_viewModel.selectedClip())
            choose(*clip);
        else
            hide();
        return true;
    case Qt::Key_Left:
        m_viewModel.cycleCategory(-1);
        return true;
    case Qt::Key_Right:
        m_viewModel.cycleCategory(+1);
        return true;
    case Qt::Key_Down:
        m_viewModel.moveSelection(+1);
        return true;
    case Qt::Key_Up:
        m_viewModel.moveSelection(-1);
        return true;
    default:
        break;
    }

    if (modifiers & Qt::ControlModifier) {
        if (event.key() == Qt::Key_Z) {
            undoDeletion();
            return true;
        }
        if (event.key() == Qt::Key_P) {
            m_viewModel.togglePinOfSelection();
            return true;
        }
        if (event.key() >= Qt::Key_1 && event.key() <= Qt::Key_9) {
            if (const std::optional<Clip> clip = m_viewModel.clipForShortcut(event.key() - Qt::Key_0)) {
                choose(*clip);
                return true;
            }
        }
    }
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier))
        return false;

    const QString text = event.text();
    if (text.isEmpty())
        return false;
    for (char32_t c : text.toUcs4())
        if (isControlCharacter(c))
            return false;
    m_viewModel.appendToQuery(text);
    return true;
}
