#pragma once

#include "model/Clip.h"
#include "panel/PastePanelViewModel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class ClipStore;
class Compositor;
class FaviconLoader;
class PointerWatch;
class PastePanelView;
class PreferencesStore;
class QKeyEvent;
class QWidget;
class RunningApplication;
class Workspace;

// Owns the floating paste panel: makes its window once, puts it on the screen under the pointer each
// time it opens, remembers which application was in front so that the paste goes back there, and turns
// the keys typed into the panel into actions on the view model. Choosing a clip (Return, Ctrl+digit, a
// click) closes the panel and emits `clipChosen` with the application that was in front when it
// opened; pasting is the application's business. Main thread.
//
// The window is a frameless popup: it takes the keyboard while the application behind it stays the
// active window (so the paste target does not change). It closes when the user clicks elsewhere, and
// that click still reaches the window clicked: with a pointer watch, the popup gives up Qt's pointer
// grab (which would swallow the click) and closes on a press the watch sees outside it. Without one it
// keeps the grab: the click then only closes the panel.
//
// A process's first panel costs several times what later ones do (the style's polish, the native
// window, fonts and their glyphs, the symbols drawn from the icon theme): `prepareWhenIdle` does that
// work ahead, in small steps while the event loop has nothing else to do, and does it again after
// the palette, the font, the style or the desktop's theme changed, so that every opening is as quick.
class PastePanelController : public QObject {
    Q_OBJECT

  public:
    // The panel's top edge lies this share of the usable screen height below the top.
    static constexpr double topShare = 0.22;
    // The longest a panel asked for right after a paste waits for Qt to notice the focus has gone
    // (Qt on X11 waits 0.4 s for that).
    static constexpr int deferredShowMs = 500;

    // `favicons`: where website icons come from (the application's loader when not given).
    PastePanelController(ClipStore& store, PreferencesStore& preferences, Workspace& workspace,
                         Compositor& compositor, PointerWatch* pointerWatch = nullptr,
                         FaviconLoader* favicons = nullptr, QObject* parent = nullptr);
    ~PastePanelController() override;

    PastePanelViewModel& viewModel() { return m_viewModel; }

    // Records the paste target, resets the view model and brings the panel up, keyboard included.
    void show();
    void hide();
    bool isVisible() const;
    // Makes the panel's window (not shown) and draws it once off screen when the event loop is idle,
    // in steps, unless a show came first. Nothing without a widget application.
    void prepareWhenIdle();
    bool isPrepared() const { return m_prepared; }

    // The panel's window, once it has been made, by preparation or the first show (nullptr before).
    QWidget* panel() const;
    PastePanelView* view() const;

    // One key typed into the open panel. True when the panel acted on it; other keys (Ctrl+V, Ctrl+A,
    // function keys) are passed on.
    bool handleKey(const QKeyEvent& event);
    // A key let go in the open panel: the next press of it is a fresh one.
    void handleKeyRelease(const QKeyEvent& event);

    // Where the panel goes for a content of `size` on a usable screen area `area`.
    static QPoint placement(const QRect& area, const QSize& size);

  Q_SIGNALS:
    void shown();
    void hidden();
    // The hidden panel has been drawn off screen: the next show finds everything made.
    void prepared();
    // A clip was chosen, and the panel has closed. `target` is the application that was in front when
    // the panel opened (none when the workspace could not tell): where the paste goes.
    void clipChosen(const Clip& clip, const std::shared_ptr<RunningApplication>& target);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showPanel();
    void makePanel();
    QSize sizePanel();
    void positionPanel();
    void prepareStep();
    void themeChanged();
    void choose(const Clip& clip);
    void pointerPressed();
    void deleteSelectedClip();
    void undoDeletion();

    ClipStore& m_store;
    PreferencesStore& m_preferences;
    Workspace& m_workspace;
    Compositor& m_compositor;
    PointerWatch* m_pointerWatch;
    // The application in front when the panel last opened.
    std::shared_ptr<RunningApplication> m_target;
    PastePanelViewModel m_viewModel;
    FaviconLoader* m_favicons = nullptr;
    std::unique_ptr<QWidget> m_panel;
    PastePanelView* m_view = nullptr;
    QTimer m_deferredShow;
    // Preparation: one step each time the timer fires (a zero timer: once the events waiting have
    // been handled), the next step to run, and whether the hidden panel is drawn as it looks now.
    QTimer m_prepareTimer;
    int m_prepareStep = 0;
    bool m_prepared = false;
    // The clips deleted since the panel opened, the last one last, each with where it stood: the row,
    // and the clip that followed it (rows shift when a copy arrives meanwhile).
    struct Deletion {
        Clip clip;
        qsizetype row = 0;
        std::optional<QUuid> followedBy;
    };
    QList<Deletion> m_deletions;
    int m_heldKey = 0; // the last key pressed in the panel and not let go since
    struct {
        int key = 0;
        quint64 timestamp = 0;
    } m_lastRelease;
};
