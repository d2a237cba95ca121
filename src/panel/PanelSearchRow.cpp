/*
 * Paints the search row and runs its cursor's blink. Painting and the cursor's own repaints take
 * their geometry from `layout()`, worked out afresh at each call from the widget's size, the fonts
 * and the view model, so no stored rectangle can go stale. View model signals ask for repaints; a
 * changed query also goes through `restartBlink()`, which shows the cursor and sets how many ticks
 * `blink()` counts down. Showing the row starts that cycle, hiding it stops it.
 */
#include "panel/PanelSearchRow.h"

#include "model/ClipStore.h"
#include "panel/PanelStyle.h"
#include "panel/PanelSymbols.h"
#include "panel/PastePanelViewModel.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int insetLeft = 14;
constexpr int insetRight = 14;
constexpr int insetTop = 12;
constexpr int insetBottom = 8;
constexpr int spacing = 8;
constexpr int cursorWidth = 2;
constexpr int cursorHeight = 20;

// The row's symbols are the height of its text style.
int magnifierSide(const QFontMetrics& title) {
    return title.ascent();
}

} // namespace

PanelSearchRow::PanelSearchRow(PastePanelViewModel& viewModel, const PanelStyle& style, PanelSymbols& symbols,
                               QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_style(style), m_symbols(symbols) {
    // The row fills no background, so Qt must paint what lies behind it first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_blink.setObjectName(QStringLiteral("cursorBlink"));
    connect(&m_blink, &QTimer::timeout, this, &PanelSearchRow::blink);
    // The whole row, because the cursor's own update covers only its new place and would leave the
    // old one on screen.
    connect(&viewModel, &PastePanelViewModel::queryChanged, this, qOverload<>(&QWidget::update));
    // The cursor moves with the query: it is shown where it lands.
    connect(&viewModel, &PastePanelViewModel::queryChanged, this, &PanelSearchRow::restartBlink);
    connect(&viewModel, &PastePanelViewModel::contentChanged, this, qOverload<>(&QWidget::update));
}

QSize PanelSearchRow::sizeHint() const {
    const QFontMetrics title(m_style.title);
    return QSize(560, insetTop + std::max(title.height(), cursorHeight) + insetBottom);
}

QString PanelSearchRow::countText() const {
    const qsizetype n = m_viewModel.store().clips().size();
    // The number is formatted first, since a plain `arg(n)` would leave out the locale's digit
    // grouping.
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
    // QRect::right() is the last pixel inside, hence the + 1: with `inner` ending at 545 and a 50
    // pixel count, the count covers 496 to 545.
    l.count = QRect(inner.right() - countWidth + 1, inner.y(), countWidth, inner.height());

    int x = l.magnifier.right() + 1 + spacing;
    // Negative when the row is too narrow for its count, so the widths taken from it are clamped
    // to 0. With a 14 pixel magnifier and the count at 496, x is 36 and 452 pixels are left; the
    // query gets at most 449, which keeps a pixel's gap and the cursor clear of the spacing.
    const int available = l.count.left() - spacing - x;
    const QString& query = m_viewModel.query();
    if (!query.isEmpty()) {
        // A query longer than the row keeps its end in sight, where the cursor is.
        l.shownQuery = title.elidedText(query, Qt::ElideLeft, std::max(0, available - 1 - cursorWidth));
        const int width = title.horizontalAdvance(l.shownQuery);
        l.query = QRect(x, inner.y(), width, inner.height());
        x += width + 1;
    }
    l.cursor = QRect(x, inner.y() + (inner.height() - cursorHeight) / 2, cursorWidth, cursorHeight);
    if (query.isEmpty())
        l.placeholder = QRect(x + cursorWidth + 1 + 3, inner.y(), std::max(0, available - cursorWidth - 4),
                              inner.height());
    return l;
}

QRect PanelSearchRow::cursorRect() const {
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

    if (m_cursorShown) {
        QPainterPath cursor;
        cursor.addRoundedRect(QRectF(l.cursor), 1, 1);
        p.fillPath(cursor, m_style.accent);
    }

    p.setFont(m_style.caption);
    p.setPen(m_style.secondary);
    p.drawText(l.count, Qt::AlignRight | Qt::AlignVCenter, countText());
}

void PanelSearchRow::setFlashTime(int milliseconds) {
    milliseconds = std::max(0, milliseconds);
    // An unchanged time leaves the running blink in its phase.
    if (m_flashTime == milliseconds)
        return;
    m_flashTime = milliseconds;
    restartBlink();
}

void PanelSearchRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A flash time set while the row was hidden was only stored; its blinking starts here.
    restartBlink();
}

void PanelSearchRow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden panel runs no timers.
    m_blink.stop();
    setCursorShown(true);
}

void PanelSearchRow::restartBlink() {
    setCursorShown(true);
    // Also keeps the division below from a zero flash time.
    if (m_flashTime <= 0 || !isVisible()) {
        m_blink.stop();
        return;
    }
    // A flash time of 1 would halve to 0, a timer that fires on every pass of the event loop.
    const int half = std::max(1, m_flashTime / 2);
    // An even number of changes, so that the last one shows the cursor.
    m_blinksLeft = 2 * ((blinkTimeoutMs + m_flashTime - 1) / m_flashTime);
    m_blink.start(half); // restarts the phase: the cursor stays shown for a whole half period
}

void PanelSearchRow::blink() {
    setCursorShown(!m_cursorShown);
    if (--m_blinksLeft <= 0) {
        m_blink.stop();
        setCursorShown(true);
    }
}

void PanelSearchRow::setCursorShown(bool shown) {
    if (m_cursorShown == shown)
        return;
    m_cursorShown = shown;
    // Only the cursor's own rectangle: the rest of the row has not changed.
    update(cursorRect());
}
