#pragma once

#include <QTimer>
#include <QWidget>

class PanelSymbols;
class PastePanelViewModel;
struct PanelStyle;

// The panel's search row: magnifier, the typed query or the placeholder with the blinking cursor, and the
// number of clips in the whole stack. Painted; it reads everything from the view model.
//
// The cursor blinks as a text field's does on the desktop: shown and hidden for half the flash period
// each, one repaint of its own rectangle at each change and nothing in between, and still (shown) once
// it has blinked for `blinkTimeoutMs` without a key. Any key starts it blinking again, shown first.
class PanelSearchRow : public QWidget {
    Q_OBJECT

  public:
    PanelSearchRow(PastePanelViewModel& viewModel, const PanelStyle& style, PanelSymbols& symbols,
                   QWidget* parent = nullptr);

    // GTK's gtk-cursor-blink-timeout, 10 s by default. With the panel open and nobody typing, the
    // blinking cursor is all that runs: each change costs about three wake-ups (our timer, and Qt's
    // X11 backing store waiting on the server before it paints over its last flush).
    static constexpr int blinkTimeoutMs = 10'000;

    // The whole period of a blink, shown and hidden, in milliseconds (the desktop's cursor flash time);
    // 0 or less: the cursor stays shown.
    void setFlashTime(int milliseconds);
    // Whether the cursor is blinking now: a flash time, the row shown and the timeout not yet reached.
    bool isBlinking() const { return m_blink.isActive(); }
    bool isCursorShown() const { return m_cursorShown; }
    // Shows the cursor and blinks it afresh for another timeout: after a key, the cursor is in sight.
    void restartBlink();
    QRect cursorRect() const;
    QString countText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct Layout {
        QRect magnifier, query, cursor, placeholder, count;
        QString shownQuery;
    };
    Layout layout() const;
    void blink();
    void setCursorShown(bool shown);

    PastePanelViewModel& m_viewModel;
    const PanelStyle& m_style;
    PanelSymbols& m_symbols;
    QTimer m_blink{this}; // a child, named, so that tests can drive it by its own events
    int m_flashTime = 0;
    int m_blinksLeft = 0; // changes of the cursor before it stays shown
    bool m_cursorShown = true;
};
