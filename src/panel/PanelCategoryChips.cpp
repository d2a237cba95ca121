/*
 * Lays out one capsule per available category anew on each call and keeps no list of them:
 * painting, hit testing and measuring all go through chips(), so a click lands on what was drawn.
 * The only state held here is the scroll offset, which the wheel handler changes and chips()
 * subtracts. A click is passed to the view model, and the widget repaints when the view model
 * signals a change of category or content.
 */
#include "panel/PanelCategoryChips.h"

#include "panel/PanelStyle.h"
#include "panel/PastePanelViewModel.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

namespace {

constexpr int insetX = 14;
constexpr int insetBelow = 10;
constexpr int spacing = 6;
constexpr int chipPadX = 10;
constexpr int chipPadY = 4;

QFont chipFont(const PanelStyle& style, bool active) {
    QFont font = style.caption;
    font.setWeight(active ? QFont::DemiBold : QFont::Normal);
    return font;
}

} // namespace

PanelCategoryChips::PanelCategoryChips(PastePanelViewModel& viewModel, const PanelStyle& style,
                                       QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_style(style) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&viewModel, &PastePanelViewModel::categoryChanged, this, qOverload<>(&QWidget::update));
    connect(&viewModel, &PastePanelViewModel::contentChanged, this, qOverload<>(&QWidget::update));
}

QSize PanelCategoryChips::sizeHint() const {
    // Measured in the heavier weight, as in chips(), so the height does not depend on which chip
    // is active. The chips sit at y 0; insetBelow is empty space under them.
    return QSize(560, QFontMetrics(chipFont(m_style, true)).height() + 2 * chipPadY + insetBelow);
}

QList<PanelCategoryChips::Chip> PanelCategoryChips::chips() const {
    QList<Chip> result;
    const int height = QFontMetrics(chipFont(m_style, true)).height() + 2 * chipPadY;
    // Scrolling is applied here once, so callers use the rectangles as they are: with an offset of
    // 30 the first chip starts at 14 - 30 = -16.
    int x = insetX - m_offset;
    for (ClipCategory category : m_viewModel.availableCategories()) {
        const bool active = category == m_viewModel.category();
        // Each chip is measured in the weight it is drawn in, so a change of selection can move
        // the chips after it.
        const int width =
            QFontMetrics(chipFont(m_style, active)).horizontalAdvance(clipcategory::title(category)) +
            2 * chipPadX;
        result.append({category, QRect(x, 0, width, height)});
        x += width + spacing;
    }
    return result;
}

int PanelCategoryChips::contentWidth() const {
    const QList<Chip> all = chips();
    // Adding the offset back makes the result the same at every scroll position. QRect::right() is
    // the last pixel inside, hence the + 1: one chip 60 wide gives 73 + 1 + 0 + 14 = 88
    // unscrolled, and 43 + 1 + 30 + 14 = 88 at offset 30.
    return all.isEmpty() ? 0 : all.last().rect.right() + 1 + m_offset + insetX;
}

void PanelCategoryChips::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (const Chip& chip : chips()) {
        const bool active = chip.category == m_viewModel.category();
        QPainterPath capsule;
        const qreal radius = chip.rect.height() / 2.0;
        capsule.addRoundedRect(QRectF(chip.rect), radius, radius);
        if (active) {
            p.fillPath(capsule, m_style.selection);
        } else {
            QColor idle = m_style.quaternary;
            idle.setAlphaF(idle.alphaF() * 0.5f);
            p.fillPath(capsule, idle);
        }
        p.setFont(chipFont(m_style, active));
        p.setPen(m_style.primary);
        p.drawText(chip.rect, Qt::AlignCenter, clipcategory::title(chip.category));
    }
}

void PanelCategoryChips::mousePressEvent(QMouseEvent* event) {
    for (const Chip& chip : chips()) {
        if (chip.rect.contains(event->position().toPoint())) {
            m_viewModel.selectCategory(chip.category);
            event->accept();
            return;
        }
    }
    // A press in a gap or below the chips goes to the base class, which leaves it for the parent.
    QWidget::mousePressEvent(event);
}

void PanelCategoryChips::wheelEvent(QWheelEvent* event) {
    const int overflow = std::max(0, contentWidth() - width());
    // When every chip fits there is nothing to scroll, and the ignored event goes on to the
    // parent.
    if (overflow == 0) {
        event->ignore();
        return;
    }
    // Pixel deltas are used as they come. Otherwise the angle is scaled: a usual wheel notch of
    // 120 moves the row 30 pixels.
    const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
    // A plain vertical wheel scrolls the row too; a sideways movement wins when there is one.
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    m_offset = std::clamp(m_offset - step, 0, overflow);
    update();
    event->accept();
}
