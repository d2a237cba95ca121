#pragma once

#include "panel/ClipCategory.h"

#include <QList>
#include <QRect>
#include <QWidget>

class PastePanelViewModel;
struct PanelStyle;

// The row of category chips: one per available category of the stack, the active one on the selection
// colour. A click on a chip selects its category. Painted; it scrolls sideways with the wheel when the
// chips are wider than the card.
class PanelCategoryChips : public QWidget {
    Q_OBJECT

  public:
    PanelCategoryChips(PastePanelViewModel& viewModel, const PanelStyle& style, QWidget* parent = nullptr);

    struct Chip {
        ClipCategory category;
        QRect rect; // in this widget's coordinates, scrolling applied
    };
    QList<Chip> chips() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    int contentWidth() const;

    PastePanelViewModel& m_viewModel;
    const PanelStyle& m_style;
    int m_offset = 0;
};
