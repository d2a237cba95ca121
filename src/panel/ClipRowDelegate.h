#pragma once

#include "panel/ClipListModel.h"

#include <QHash>
#include <QPixmap>
#include <QRect>
#include <QStyledItemDelegate>

class FaviconLoader;
class PanelSymbols;
class ThumbnailCache;
struct PanelStyle;

// Paints the entries of the panel's list: section headers and clip rows (leading image by kind, the
// text on one line, the metadata line, the Ctrl+N label). Rows are painted, never built as widgets.
class ClipRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    // Where a row's parts go inside the rectangle of its entry (the gaps around it included).
    struct RowLayout {
        QRect background; // the selection's rounded rectangle, also what a click hits
        QRect leading;    // the 30 x 30 frame of the leading image
        QRect text;
        QRect meta;
        QRect shortcut; // empty when the row has no label
        QString shortcutText;
    };

    ClipRowDelegate(const PanelStyle& style, PanelSymbols& symbols, ThumbnailCache& thumbnails,
                    QObject* parent = nullptr);

    void setFavicons(FaviconLoader* loader, bool shown);
    void setSelectedIndex(qsizetype index) { m_selectedIndex = index; }

    RowLayout rowLayout(const QRect& entryRect, qsizetype clipIndex, int row, int rowCount) const;
    // Outer spacing of the list: an inset above the first entry and below the last, a gap between.
    static constexpr int listInset = 8;
    static constexpr int entrySpacing = 2;
    int rowHeight() const;
    int headerHeight() const;
    static QString shortcutLabel(qsizetype clipIndex);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    QRect contentRect(const QRect& entryRect, int row, int rowCount) const;
    void paintHeader(QPainter* p, const QRect& rect, const QString& title, qreal dpr) const;
    void paintLeading(QPainter* p, const QRect& frame, const ClipListModel::Entry& entry, qreal dpr) const;

    const PanelStyle& m_style;
    PanelSymbols& m_symbols;
    ThumbnailCache& m_thumbnails;
    FaviconLoader* m_favicons = nullptr;
    bool m_showFavicons = false;
    qsizetype m_selectedIndex = 0;
    // Website icons scaled for a row, by host and pixel size: scaling an icon on every paint is waste.
    mutable QHash<QString, QPixmap> m_faviconPixmaps;
};
