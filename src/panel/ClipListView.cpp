#include "panel/ClipListView.h"

#include "model/ClipStore.h"
#include "model/PreferencesStore.h"
#include "panel/ClipListModel.h"
#include "panel/ClipRowDelegate.h"
#include "panel/FaviconLoader.h"
#include "panel/PanelStyle.h"
#include "panel/PastePanelViewModel.h"
#include "panel/ThumbnailCache.h"

#include <QScrollBar>
#include <QSet>

ClipListView::ClipListView(PastePanelViewModel& viewModel, PreferencesStore& preferences,
                           const PanelStyle& style, PanelSymbols& symbols, FaviconLoader* favicons,
                           QWidget* parent)
    : QListView(parent), m_viewModel(viewModel), m_preferences(preferences), m_style(style),
      m_favicons(favicons), m_thumbnails(new ThumbnailCache(this)),
      m_model(new ClipListModel(viewModel, this)),
      m_delegate(new ClipRowDelegate(style, symbols, *m_thumbnails, this)) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    // The card shows through: the list draws no background of its own.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Clicks emit clipClicked; the selection itself is the view model's, mirrored below.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(false);
    setUniformItemSizes(false);
    setItemDelegate(m_delegate);
    restyle();
    setModel(m_model);
    m_delegate->setSelectedIndex(viewModel.selectedIndex());
    m_delegate->setFavicons(m_favicons, preferences.showLinkFavicons());
    syncSelection();

    connect(&viewModel, &PastePanelViewModel::queryChanged, this, &ClipListView::rebuild);
    connect(&viewModel, &PastePanelViewModel::categoryChanged, this, &ClipListView::rebuild);
    connect(&viewModel, &PastePanelViewModel::contentChanged, this, &ClipListView::rebuild);
    connect(&viewModel, &PastePanelViewModel::selectedIndexChanged, this, &ClipListView::selectionMoved);
    connect(&preferences, &PreferencesStore::showLinkFaviconsChanged, this,
            &ClipListView::preferencesChanged);
    connect(m_thumbnails, &ThumbnailCache::thumbnailReady, viewport(), qOverload<>(&QWidget::update));
    if (m_favicons)
        connect(m_favicons, &FaviconLoader::hostFinished, viewport(), qOverload<>(&QWidget::update));

    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (!index.isValid() || index.data(ClipListModel::IsHeaderRole).toBool())
            return;
        Q_EMIT clipClicked(m_model->entry(index.row()).clip);
    });
}

void ClipListView::showEvent(QShowEvent* event) {
    if (m_stale)
        rebuild();
    QListView::showEvent(event);
}

void ClipListView::restyle() {
    // A slim scroll indicator instead of the style's scroll bar with arrows: it takes little of the
    // rows' width, and its colours follow the panel's.
    verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 2px 4px 0; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(m_style.tertiary.name(QColor::HexArgb)));
    viewport()->update();
}

QRect ClipListView::rectOfClip(qsizetype index) const {
    const int row = m_model->rowOfClipIndex(index);
    return row < 0 ? QRect() : visualRect(m_model->index(row));
}

void ClipListView::rebuild() {
    // A hidden panel does not follow every capture: it reads the stack again when it is shown. Its
    // rows are dropped meanwhile, so that they hold no deleted clip's image bytes.
    if (!isVisible()) {
        if (!m_stale)
            m_model->clear();
        m_stale = true;
        return;
    }
    m_stale = false;
    m_model->rebuild();
    m_delegate->setSelectedIndex(m_viewModel.selectedIndex());
    syncSelection();
    QSet<QUuid> ids;
    for (const Clip& clip : m_viewModel.store().clips())
        ids.insert(clip.id);
    m_thumbnails->retainOnly(ids);
}

void ClipListView::selectionMoved() {
    m_delegate->setSelectedIndex(m_viewModel.selectedIndex());
    syncSelection();
    viewport()->update();
    scrollToSelection();
}

void ClipListView::scrollToSelection() {
    // Keep the selected row in sight, moving as little as possible (no anchor). The first row of a
    // section brings its header along, so that moving up never leaves a row without its date, and
    // wrapping round to the first row shows the top of the list.
    const int row = m_model->rowOfClipIndex(m_viewModel.selectedIndex());
    // A hidden list has no height to measure against; it shows from where it was scrolled to.
    if (row < 0 || !isVisible())
        return;
    QRect wanted = visualRect(m_model->index(row));
    if (row > 0 && m_model->entry(row - 1).isHeader)
        wanted = wanted.united(visualRect(m_model->index(row - 1)));
    QScrollBar* bar = verticalScrollBar();
    const int height = viewport()->height();
    if (wanted.top() < 0)
        bar->setValue(bar->value() + wanted.top());
    else if (wanted.bottom() >= height)
        bar->setValue(bar->value() + std::min(wanted.top(), wanted.bottom() - height + 1));
}

void ClipListView::syncSelection() {
    // Mirrored into the item view's selection so that assistive technology reads the selected row.
    const int row = m_model->rowOfClipIndex(m_viewModel.selectedIndex());
    if (row >= 0)
        selectionModel()->select(m_model->index(row), QItemSelectionModel::ClearAndSelect);
    else
        selectionModel()->clearSelection();
}

void ClipListView::preferencesChanged() {
    m_delegate->setFavicons(m_favicons, m_preferences.showLinkFavicons());
    viewport()->update();
}
