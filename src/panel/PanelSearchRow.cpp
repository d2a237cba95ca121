/*
 * Computes the whole row's geometry in layout() from the current size, fonts, query and clip
 * count, and paints from that. The magnifier and the count take the two ends, and the query or
 * placeholder shares what is left with the cursor. A looping pair of fades drives the cursor's
 * opacity; it runs only while blinking is switched on and the widget is visible, which
 * updateAnimation() decides after each change of either.
 */
#include "panel/PanelSearchRow.h"

#include "model/ClipStore.h"
#include "panel/PanelStyle.h"
#include "panel/PanelSymbols.h"
#include "panel/PastePanelViewModel.h"

#include <QEasingCurve>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

namespace {

constexpr int insetLeft = 14;
constexpr int insetRight = 14;
constexpr int insetTop = 12;
constexpr int insetBottom = 8;
constexpr int spacing = 8;
constexpr int cursorWidth = 2;
constexpr int cursorHeight = 20;
constexpr int blinkMilliseconds = 550;

// The row's symbols are the height of its text style.
int magnifierSide(const QFontMetrics& title) {
    return title.ascent();
}

} // namespace

PanelSearchRow::PanelSearchRow(PastePanelViewModel& viewModel, const PanelStyle& style, PanelSymbols& symbols,
                               QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_style(style), m_symbols(symbols) {
    // The row paints only its own pieces, so Qt must not assume that it covers every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // Fade out over 0.55 s, in again over 0.55 s, for ever: one blink every 1.1 s.
    m_blink = new QSequentialAnimationGroup(this);
    // The fade out comes first, so a started blink begins with the cursor fully visible and each
    // loop ends where the next begins.
    for (const auto& [from, to] : {std::pair{1.0, 0.0}, std::pair{0.0, 1.0}}) {
        auto* fade = new QVariantAnimation(m_blink);
        fade->setStartValue(from);
        fade->setEndValue(to);
        fade->setDuration(blinkMilliseconds);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_cursorOpacity = value.toReal();
            // Only the cursor's rectangle is repainted on a tick, not the whole row.
            update(cursorRect());
        });
        m_blink->addAnimation(fade);
    }
    m_blink->setLoopCount(-1);

    // A new query moves the cursor and a new count changes the room for the query, so both repaint
    // the whole row.
    connect(&viewModel, &PastePanelViewModel::queryChanged, this, qOverload<>(&QWidget::update));
    connect(&viewModel, &PastePanelViewModel::contentChanged, this, qOverload<>(&QWidget::update));
}

QSize PanelSearchRow::sizeHint() const {
    const QFontMetrics title(m_style.title);
    return QSize(560, insetTop + std::max(title.height(), cursorHeight) + insetBottom);
}

QString PanelSearchRow::countText() const {
    const qsizetype n = m_viewModel.store().clips().size();
    // QLocale writes the number with the user's digit grouping, so 1234 reads "1,234" in US
    // English.
    return n == 1 ? tr("1 clip") : tr("%1 clips").arg(QLocale().toString(n));
}

PanelSearchRow::Layout PanelSearchRow::layout() const {
    Layout l;
    const QRect inner = rect().adjusted(insetLeft, insetTop, -insetRight, -insetBottom);
    const QFontMetrics title(m_style.title);
    const QFontMetrics caption(m_style.caption);
    const int side = magnifierSide(title);
    l.magnifier = QRect(inner.x(), inner.y() + (inner.height() - side) / 2, side, side);

    const QString count = countText();
    const int countWidth = caption.horizontalAdvance(count);
    // The + 1 makes the last pixel of the count fall on inner.right(): with that at 545 and a
    // width of 60, it starts at 486.
    l.count = QRect(inner.right() - countWidth + 1, inner.y(), countWidth, inner.height());

    int x = l.magnifier.right() + 1 + spacing;
    // The room between the magnifier and the count, less a gap on each side. It can go negative in
    // a very narrow row, so its uses below clamp at 0.
    const int available = l.count.left() - spacing - x;
    const QString& query = m_viewModel.query();
    if (!query.isEmpty()) {
        // A query longer than the row keeps its end in sight, where the cursor is.
        l.shownQuery = title.elidedText(query, Qt::ElideLeft, std::max(0, available - 1 - cursorWidth));
        // The width of the text as shown, perhaps elided, so that the cursor follows what is on
        // screen. The pixel added after it is the one taken off the elision width above.
        const int width = title.horizontalAdvance(l.shownQuery);
        l.query = QRect(x, inner.y(), width, inner.height());
        x += width + 1;
    }
    l.cursor = QRect(x, inner.y() + (inner.height() - cursorHeight) / 2, cursorWidth, cursorHeight);
    // With no query the cursor stands at the start and the placeholder follows it. The text starts
    // 2 + 1 + 3 = 6 pixels after x and is 6 narrower than the room available, so it ends before
    // the gap to the count.
    if (query.isEmpty())
        l.placeholder = QRect(x + cursorWidth + 1 + 3, inner.y(), std::max(0, available - cursorWidth - 4),
                              inner.height());
    return l;
}

QRect PanelSearchRow::cursorRect() const {
    // Worked out afresh on each call, so it follows resizing and typing.
    return layout().cursor;
}

void PanelSearchRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Layout l = layout();
    const qreal dpr = devicePixelRatioF();

    p.drawPixmap(l.magnifier.topLeft(), m_symbols.pixmap(PanelSymbols::Symbol::magnifier, l.magnifier.width(),
                                                         m_style.secondary, dpr));

    p.setFont(m_style.title);
    if (!l.shownQuery.isEmpty()) {
        p.setPen(m_style.primary);
        p.drawText(l.query, Qt::AlignLeft | Qt::AlignVCenter, l.shownQuery);
    } else {
        p.setPen(m_style.tertiary);
        p.drawText(l.placeholder, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(m_style.title)
                       .elidedText(tr("Type to search…"), Qt::ElideRight, l.placeholder.width()));
    }

    if (m_cursorOpacity > 0) {
        QPainterPath cursor;
        cursor.addRoundedRect(QRectF(l.cursor), 1, 1);
        p.setOpacity(m_cursorOpacity);
        p.fillPath(cursor, m_style.accent);
        // Opacity applies to everything drawn afterwards; without this reset the count would fade
        // with the cursor.
        p.setOpacity(1);
    }

    p.setFont(m_style.caption);
    p.setPen(m_style.secondary);
    p.drawText(l.count, Qt::AlignRight | Qt::AlignVCenter, countText());
}

void PanelSearchRow::setBlinking(bool blinking) {
    // Setting the same value again leaves a running blink undisturbed in mid-fade.
    if (m_blinking == blinking)
        return;
    m_blinking = blinking;
    updateAnimation();
}

void PanelSearchRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt has already marked the widget visible when this event arrives, so isVisible() reads true
    // in updateAnimation().
    updateAnimation();
}

void PanelSearchRow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateAnimation();
}

void PanelSearchRow::updateAnimation() {
    // A hidden panel runs no timers; every showing starts from a fully visible cursor.
    const bool run = m_blinking && isVisible();
    if (run && m_blink->state() != QAbstractAnimation::Running) {
        m_blink->start();
    } else if (!run) {
        // Stopping can leave the opacity anywhere between 0 and 1. It is set back after the stop,
        // so no later tick can overwrite it.
        m_blink->stop();
        m_cursorOpacity = 1.0;
        update();
    }
}
