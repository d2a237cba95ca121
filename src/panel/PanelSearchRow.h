#pragma once

#include <QWidget>

class PanelSymbols;
class PastePanelViewModel;
class QSequentialAnimationGroup;
struct PanelStyle;

// The panel's search row: magnifier, the typed query or the placeholder with the blinking cursor, and the
// number of clips in the whole stack. Painted; it reads everything from the view model.
class PanelSearchRow : public QWidget {
    Q_OBJECT

  public:
    PanelSearchRow(PastePanelViewModel& viewModel, const PanelStyle& style, PanelSymbols& symbols,
                   QWidget* parent = nullptr);

    // Whether the cursor fades in and out while the row is shown; off, it stays fully visible.
    void setBlinking(bool blinking);
    bool isBlinking() const { return m_blinking; }
    qreal cursorOpacity() const { return m_cursorOpacity; }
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
    void updateAnimation();

    PastePanelViewModel& m_viewModel;
    const PanelStyle& m_style;
    PanelSymbols& m_symbols;
    QSequentialAnimationGroup* m_blink = nullptr;
    bool m_blinking = false;
    qreal m_cursorOpacity = 1.0;
};
