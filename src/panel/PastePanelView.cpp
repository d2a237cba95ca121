#include "panel/PastePanelView.h"

#include "model/ClipStore.h"
#include "panel/ClipListView.h"
#include "panel/FaviconLoader.h"
#include "panel/PanelCategoryChips.h"
#include "panel/PanelFooter.h"
#include "panel/PanelSearchRow.h"
#include "panel/PastePanelViewModel.h"
#include "platform/Compositor.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyleHints>
#include <QVBoxLayout>

namespace {

constexpr qreal cornerRadius = 16;
// Qt's own cursor flash time where no platform theme sets one: shown 0.5 s, hidden 0.5 s.
constexpr int defaultFlashTimeMs = 1000;
// The card's opacity over a compositor. Without a blur behind it, a lighter material makes the rows
// hard to read over a busy window.
constexpr double translucentAlpha = 0.9;

} // namespace

PastePanelView::PastePanelView(PastePanelViewModel& viewModel, PreferencesStore& preferences,
                               Compositor& compositor, QWidget* parent, FaviconLoader* favicons)
    : QWidget(parent), m_viewModel(viewModel), m_compositor(compositor),
      m_style(PanelStyle::fromPalette(palette(), font())) {
    setFixedWidth(cardWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_searchRow = new PanelSearchRow(viewModel, m_style, m_symbols, this);
    m_chips = new PanelCategoryChips(viewModel, m_style, this);
    // The dividers only reserve a one-pixel row in the layout; paintEvent() fills the place they
    // end up in.
    m_topDivider = new QWidget(this);
    m_topDivider->setFixedHeight(1);
    m_listArea = new QStackedWidget(this);
    // The fixed height belongs to the stack, not to a page, so the card does not change height
    // when the list gives way to the empty state.
    m_listArea->setFixedHeight(listHeight);
    m_list = new ClipListView(viewModel, preferences, m_style, m_symbols,
                              favicons ? favicons : &FaviconLoader::shared(), m_listArea);
    connect(m_list, &ClipListView::clipClicked, this, &PastePanelView::clipClicked);
    m_empty = new QLabel(m_listArea);
    m_empty->setAlignment(Qt::AlignCenter);
    m_listArea->addWidget(m_list);
    m_listArea->addWidget(m_empty);
    m_bottomDivider = new QWidget(this);
    m_bottomDivider->setFixedHeight(1);
    m_footer = new PanelFooter(m_style, m_symbols, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_searchRow);
    layout->addWidget(m_chips);
    layout->addWidget(m_topDivider);
    layout->addWidget(m_listArea);
    layout->addWidget(m_bottomDivider);
    layout->addWidget(m_footer);
    // Holds the view at the layout's size hint, so the card follows when a part asks for another
    // height.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(&viewModel, &PastePanelViewModel::queryChanged, this, &PastePanelView::refreshEmptyState);
    connect(&viewModel, &PastePanelViewModel::categoryChanged, this, &PastePanelView::refreshEmptyState);
    connect(&viewModel, &PastePanelViewModel::contentChanged, this, &PastePanelView::refreshEmptyState);
    // QWidget::update has several overloads; the empty qOverload picks the one without arguments.
    connect(&compositor, &Compositor::isRunningChanged, this, qOverload<>(&QWidget::update));
    connect(QGuiApplication::styleHints(), &QStyleHints::cursorFlashTimeChanged, this,
            &PastePanelView::applyMotion);
    // The signals connected above report only later changes, so the first state is set by hand.
    // These calls use the label, the stack and the search row, which must exist by now.
    styleEmptyState();
    refreshEmptyState();
    applyMotion();
}

void PastePanelView::styleEmptyState() {
    QPalette emptyPalette = m_empty->palette();
    emptyPalette.setColor(QPalette::WindowText, m_style.secondary);
    m_empty->setPalette(emptyPalette);
    m_empty->setFont(m_style.body);
}

PastePanelView::~PastePanelView() = default;

bool PastePanelView::desktopReducesMotion() {
    // Qt 6.4 has no reduce-motion setting. The desktop setting that means "do not blink the text
    // cursor" is the cursor flash time, which the GNOME and KDE platform themes fill from their own
    // cursor-blink settings (0: no blinking). Qt's UI effect flags cannot stand in for it: they are off
    // on every desktop whose platform theme does not set them, animations wanted or not.
    return QGuiApplication::styleHints()->cursorFlashTime() <= 0;
}

// Passing nullopt drops the override and hands the decision back to the desktop.
void PastePanelView::setReduceMotion(std::optional<bool> reduce) {
    m_reduceMotion = reduce;
    applyMotion();
}

void PastePanelView::applyMotion() {
    if (m_reduceMotion.value_or(desktopReducesMotion())) {
        m_searchRow->setFlashTime(0);
        return;
    }
    // The desktop's rate. Blinking forced where the desktop's cursor stands still takes Qt's default.
    const int desktop = QGuiApplication::styleHints()->cursorFlashTime();
    m_searchRow->setFlashTime(desktop > 0 ? desktop : defaultFlashTimeMs);
}

void PastePanelView::restartCursorBlink() {
    m_searchRow->restartBlink();
}

std::optional<QString> PastePanelView::emptyStateText() const {
    // Asks which page is current rather than which is visible, so the answer also holds while the
    // panel is hidden.
    if (m_listArea->currentWidget() != m_empty)
        return std::nullopt;
    return m_empty->text();
}

QWidget& PastePanelView::listArea() const {
    return *m_listArea;
}

bool PastePanelView::isTranslucent() const {
    return m_compositor.isRunning();
}

void PastePanelView::refreshEmptyState() {
    // No sections can mean an empty store or a query and category that match nothing; the store's
    // own clips tell the two apart.
    if (m_viewModel.sections().isEmpty()) {
        m_empty->setText(m_viewModel.store().clips().isEmpty() ? tr("Nothing copied yet") : tr("No results"));
        m_listArea->setCurrentWidget(m_empty);
    } else {
        m_listArea->setCurrentWidget(m_list);
    }
}

void PastePanelView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::ApplicationPaletteChange) {
        // The style must be rebuilt before the calls below, which read it. Setting the label's
        // palette and font sends change events to the label, not to this view, so this does not
        // run again because of them.
        m_style = PanelStyle::fromPalette(palette(), font());
        styleEmptyState();
        m_list->restyle();
        updateGeometry();
        update();
        // The search is recursive, so widgets nested inside the parts are repainted too.
        const auto children = findChildren<QWidget*>();
        for (QWidget* child : children)
            child->update();
    }
}

void PastePanelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = rect();
    if (m_compositor.isRunning()) {
        QColor fill = m_style.card;
        fill.setAlphaF(static_cast<float>(translucentAlpha));
        QPainterPath shape;
        shape.addRoundedRect(card, cornerRadius, cornerRadius);
        // Source mode replaces the pixels, alpha included, so the card ends up at exactly the
        // chosen opacity instead of blending with what the surface held. The edge needs normal
        // blending again: its colour is mostly transparent and would otherwise cut a see-through
        // line into the card.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillPath(shape, fill);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Stroked inside the edge: half the line width in from the shape.
        QPainterPath edge;
        // A line one pixel wide is centred on its path, so an inset of 0.5 makes it cover the
        // outermost pixel, from 0 to 1. The radius shrinks by the same 0.5, to 15.5, to keep the
        // curves parallel.
        edge.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
        p.strokePath(edge, QPen(m_style.separator, 1));
    } else {
        // Without a compositor, window transparency shows black: the card fills its whole rectangle.
        p.fillRect(rect(), m_style.card);
        p.setPen(QPen(m_style.separator, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(card.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    // The dividers are direct children, so their geometry is already in this widget's coordinates.
    for (const QWidget* divider : {m_topDivider, m_bottomDivider})
        p.fillRect(divider->geometry(), m_style.separator);
}
