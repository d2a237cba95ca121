/*
 * Measures and paints the list's headers and clip rows. sizeHint() gives the view a height that
 * includes the outer margins; at paint time contentRect() takes the same margins off again, and
 * rowLayout() divides what is left of a clip row into icon, text, metadata and shortcut. Measuring
 * and painting both take their fonts from the shared style, so they must keep using the same ones.
 * Favicons scaled while painting are kept for later paints.
 */
#include "panel/ClipRowDelegate.h"

#include "model/ContentClassification.h"
#include "panel/FaviconLoader.h"
#include "panel/PanelStyle.h"
#include "panel/PanelSymbols.h"
#include "panel/ThumbnailCache.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr int rowInsetX = 10;
constexpr int rowInsetY = 6;
constexpr int leadingSide = 30;
constexpr int symbolSide = 22;
constexpr int rowSpacing = 10;
constexpr int textSpacing = 2;
constexpr int metaSpacing = 4;
constexpr int faviconSide = 18;

QRect centred(const QRect& frame, int side) {
    return QRect(frame.x() + (frame.width() - side) / 2, frame.y() + (frame.height() - side) / 2, side, side);
}

void fillRounded(QPainter* p, const QRectF& rect, qreal radius, const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p->fillPath(path, color);
}

// Without a default label, a compiler that checks switches over enums can point out a kind added
// later. paintLeading() handles links, images and colours itself, so only the remaining kinds
// arrive from there.
PanelSymbols::Symbol symbolOf(ClipKind kind) {
    switch (kind) {
    case ClipKind::text:
        return PanelSymbols::Symbol::text;
    case ClipKind::url:
        return PanelSymbols::Symbol::link;
    case ClipKind::email:
        return PanelSymbols::Symbol::envelope;
    case ClipKind::image:
    case ClipKind::color:
        return PanelSymbols::Symbol::photo;
    case ClipKind::file:
        return PanelSymbols::Symbol::doc;
    case ClipKind::video:
        return PanelSymbols::Symbol::film;
    }
    return PanelSymbols::Symbol::text;
}

} // namespace

ClipRowDelegate::ClipRowDelegate(const PanelStyle& style, PanelSymbols& symbols, ThumbnailCache& thumbnails,
                                 QObject* parent)
    : QStyledItemDelegate(parent), m_style(style), m_symbols(symbols), m_thumbnails(thumbnails) {}

// Nothing is repainted from here, so the caller must update the view. A null loader and a false
// `shown` both lead to the plain link symbol.
void ClipRowDelegate::setFavicons(FaviconLoader* loader, bool shown) {
    m_favicons = loader;
    m_showFavicons = shown;
}

// The taller of the icon and the two text lines decides, with 6 pixels of padding above and below:
// font heights of 17 and 14 give max(30, 33) + 12 = 45.
int ClipRowDelegate::rowHeight() const {
    const int lines =
        QFontMetrics(m_style.body).height() + textSpacing + QFontMetrics(m_style.caption).height();
    return rowInsetY + std::max(leadingSide, lines) + rowInsetY;
}

// The 8 above, the 2 below and the medium weight must match what paintHeader() takes off and draws
// with, or the title no longer fits its space.
int ClipRowDelegate::headerHeight() const {
    QFont font = m_style.caption;
    font.setWeight(QFont::Medium);
    return 8 + QFontMetrics(font).height() + 2;
}

// Index 0 reads "Ctrl+1" and index 8 reads "Ctrl+9". Any other index gets an empty string, which
// makes rowLayout() give the shortcut's space to the text.
QString ClipRowDelegate::shortcutLabel(qsizetype clipIndex) {
    if (clipIndex < 0 || clipIndex > 8)
        return {};
    return tr("Ctrl+%1").arg(clipIndex + 1);
}

// Takes off the margins that sizeHint() adds, so the two must change together. The first entry has
// listInset above it and the last has it below; a single entry has both.
QRect ClipRowDelegate::contentRect(const QRect& entryRect, int row, int rowCount) const {
    const int top = row == 0 ? listInset : 0;
    const int bottom = row == rowCount - 1 ? listInset : entrySpacing;
    return entryRect.adjusted(listInset, top, -listInset, -bottom);
}

// The zero width leaves the width to the view. The height depends on being first or last, so the
// view must not assume uniform item sizes.
QSize ClipRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int rowCount = index.model()->rowCount();
    const int row = index.row();
    const int content = index.data(ClipListModel::IsHeaderRole).toBool() ? headerHeight() : rowHeight();
    const int top = row == 0 ? listInset : 0;
    const int bottom = row == rowCount - 1 ? listInset : entrySpacing;
    return QSize(0, top + content + bottom);
}

ClipRowDelegate::RowLayout ClipRowDelegate::rowLayout(const QRect& entryRect, qsizetype clipIndex, int row,
                                                      int rowCount) const {
    RowLayout l;
    l.background = contentRect(entryRect, row, rowCount);
    const QRect inner = l.background.adjusted(rowInsetX, rowInsetY, -rowInsetX, -rowInsetY);
    l.leading = QRect(inner.x(), inner.y() + (inner.height() - leadingSide) / 2, leadingSide, leadingSide);

    // QRect::right() is the last pixel inside, hence the +1 and -1 below. With right at 299 and a
    // shortcut 40 wide, the shortcut covers 260 to 299 and the text ends at 249, which leaves a
    // gap of exactly rowSpacing.
    int right = inner.right();
    l.shortcutText = shortcutLabel(clipIndex);
    if (!l.shortcutText.isEmpty()) {
        QFont font = m_style.caption;
        const int width = QFontMetrics(font).horizontalAdvance(l.shortcutText);
        l.shortcut = QRect(right - width + 1, inner.y(), width, inner.height());
        right = l.shortcut.left() - 1 - rowSpacing;
    }
    const int left = l.leading.right() + 1 + rowSpacing;
    const int bodyHeight = QFontMetrics(m_style.body).height();
    const int captionHeight = QFontMetrics(m_style.caption).height();
    const int top = inner.y() + (inner.height() - (bodyHeight + textSpacing + captionHeight)) / 2;
    l.text = QRect(left, top, std::max(0, right - left + 1), bodyHeight);
    l.meta = QRect(left, top + bodyHeight + textSpacing, l.text.width(), captionHeight);
    return l;
}

void ClipRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Entries are read directly rather than through roles, so with another model, such as a proxy,
    // nothing is painted.
    const auto* model = qobject_cast<const ClipListModel*>(index.model());
    if (!model)
        return;
    const ClipListModel::Entry& entry = model->entry(index.row());
    const qreal dpr = p->device()->devicePixelRatioF();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::TextAntialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    if (entry.isHeader) {
        paintHeader(p, contentRect(option.rect, index.row(), model->rowCount()), entry.title, dpr);
        p->restore();
        return;
    }

    const RowLayout l = rowLayout(option.rect, entry.index, index.row(), model->rowCount());
    // Headers have returned by now, so their index of -1 cannot be mistaken for the selected row.
    if (entry.index == m_selectedIndex)
        fillRounded(p, l.background, 10, m_style.selection);

    paintLeading(p, l.leading, entry, dpr);

    p->setFont(m_style.body);
    p->setPen(m_style.primary);
    const QFontMetrics bodyMetrics(m_style.body);
    const Qt::TextElideMode elide = entry.clip.kind == ClipKind::url ? Qt::ElideMiddle : Qt::ElideRight;
    p->drawText(l.text, Qt::AlignLeft | Qt::AlignVCenter,
                bodyMetrics.elidedText(entry.text, elide, l.text.width()));

    // Metadata: pin, source name and "·", time.
    p->setFont(m_style.caption);
    p->setPen(m_style.secondary);
    const QFontMetrics captionMetrics(m_style.caption);
    int x = l.meta.x();
    if (entry.clip.isPinned) {
        const int side = 9;
        p->drawPixmap(QPoint(x, l.meta.y() + (l.meta.height() - side) / 2),
                      m_symbols.pixmap(PanelSymbols::Symbol::pin, side, m_style.secondary, dpr));
        x += side + metaSpacing;
    }
    QString meta;
    if (entry.clip.sourceApplicationName)
        meta = *entry.clip.sourceApplicationName + QLatin1Char(' ') + QChar(0x00B7) + QLatin1Char(' ');
    meta += entry.time;
    const QRect metaRect(x, l.meta.y(), std::max(0, l.meta.right() - x + 1), l.meta.height());
    // Eliding in the middle keeps the time at the end readable when a long source name fills the
    // line.
    p->drawText(metaRect, Qt::AlignLeft | Qt::AlignVCenter,
                captionMetrics.elidedText(meta, Qt::ElideMiddle, metaRect.width()));

    // The painter still has the caption font, the one rowLayout() measured this label with.
    if (!l.shortcutText.isEmpty())
        p->drawText(l.shortcut, Qt::AlignRight | Qt::AlignVCenter, l.shortcutText);
    p->restore();
}

void ClipRowDelegate::paintHeader(QPainter* p, const QRect& rect, const QString& title, qreal dpr) const {
    QFont font = m_style.caption;
    font.setWeight(QFont::Medium);
    const QRect inner = rect.adjusted(10, 8, -10, -2);
    int x = inner.x();
    // Only this exact title gets the pin, so the section's title and this literal must stay the
    // same.
    if (title == QLatin1String("Pinned")) {
        const int side = 10;
        p->drawPixmap(QPoint(x, inner.y() + (inner.height() - side) / 2),
                      m_symbols.pixmap(PanelSymbols::Symbol::pin, side, m_style.secondary, dpr));
        x += side + 5;
    }
    p->setFont(font);
    p->setPen(m_style.secondary);
    p->drawText(QRect(x, inner.y(), inner.right() - x + 1, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(font).elidedText(title, Qt::ElideRight, inner.right() - x + 1));
}

void ClipRowDelegate::paintLeading(QPainter* p, const QRect& frame, const ClipListModel::Entry& entry,
                                   qreal dpr) const {
    const Clip& clip = entry.clip;
    const QRect symbolRect = centred(frame, symbolSide);
    auto drawSymbol = [&](PanelSymbols::Symbol symbol) {
        p->drawPixmap(symbolRect.topLeft(), m_symbols.pixmap(symbol, symbolSide, m_style.secondary, dpr));
    };

    switch (clip.kind) {
    case ClipKind::color: {
        // Gray when the content does not parse (a colour clip read from an old or edited archive).
        QColor color(128, 128, 128);
        if (const std::optional<SrgbColor> c = colorFromHex(clip.content))
            color = QColor::fromRgbF(static_cast<float>(c->red), static_cast<float>(c->green),
                                     static_cast<float>(c->blue), static_cast<float>(c->alpha));
        QPainterPath path;
        path.addRoundedRect(QRectF(symbolRect), 6, 6);
        p->fillPath(path, color);
        // The outline is inset by half the pen's width, so the line falls wholly inside the
        // swatch; the radius shrinks by the same half to follow the corner.
        QPainterPath edge;
        edge.addRoundedRect(QRectF(symbolRect).adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
        p->strokePath(edge, QPen(m_style.separator, 1));
        return;
    }
    case ClipKind::image:
        if (clip.imageData) {
            // Device pixels, rounded up so that the thumbnail is not too small for the frame: 30
            // at a ratio of 1.25 is 37.5, so 38. While there is no thumbnail the photo symbol
            // stands in, and ClipListView repaints on thumbnailReady.
            const int pixels = static_cast<int>(std::ceil(leadingSide * dpr));
            if (std::optional<QImage> thumb = m_thumbnails.thumbnail(clip.id, *clip.imageData, pixels)) {
                QPainterPath path;
                path.addRoundedRect(QRectF(frame), 6, 6);
                p->save();
                p->setClipPath(path);
                p->drawImage(QRectF(frame), *thumb);
                p->restore();
                return;
            }
        }
        drawSymbol(PanelSymbols::Symbol::photo);
        return;
    case ClipKind::url:
        if (m_showFavicons && m_favicons) {
            if (std::optional<QImage> icon = m_favicons->icon(clip.content)) {
                const int pixels = static_cast<int>(std::ceil(faviconSide * dpr));
                // The pixel size is part of the key, so a screen of another density gets its own
                // scaled copy: at a ratio of 2 the key ends in "/36". Clips from the same host
                // share one pixmap.
                const QString key = FaviconLoader::hostOf(clip.content).value_or(QString()) +
                                    QLatin1Char('/') + QString::number(pixels);
                auto it = m_faviconPixmaps.find(key);
                if (it == m_faviconPixmaps.end()) {
                    QPixmap scaled = QPixmap::fromImage(
                        icon->scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                    scaled.setDevicePixelRatio(dpr);
                    it = m_faviconPixmaps.insert(key, scaled);
                }
                const QRect iconFrame = centred(symbolRect, faviconSide);
                // The icon keeps its proportions, so it may not fill the square: at a ratio of 2,
                // an icon of 64 by 32 is scaled to 36 by 18 pixels, which is 18 by 9 in logical
                // units and starts 4.5 below the frame's top.
                const QSizeF logical = QSizeF(it->size()) / dpr;
                const QRectF target(iconFrame.x() + (faviconSide - logical.width()) / 2,
                                    iconFrame.y() + (faviconSide - logical.height()) / 2, logical.width(),
                                    logical.height());
                QPainterPath path;
                path.addRoundedRect(QRectF(iconFrame), 4, 4);
                p->save();
                p->setClipPath(path);
                p->drawPixmap(target, *it, QRectF(it->rect()));
                p->restore();
                return;
            }
        }
        drawSymbol(PanelSymbols::Symbol::link);
        return;
    default:
        drawSymbol(symbolOf(clip.kind));
        return;
    }
}
