#pragma once

#include "model/Clip.h"

#include <QListView>

class ClipListModel;
class ClipRowDelegate;
class FaviconLoader;
class PanelSymbols;
class PastePanelViewModel;
class PreferencesStore;
class ThumbnailCache;
struct PanelStyle;

// The panel's scrolling list of sections and rows over a ClipListModel. The item view gives accessible
// cells for free (each row reads "Clip N: text" and reports whether it is selected), and scrolls a
// newly selected row into view by the least amount. It never takes the keyboard: the panel's
// controller handles keys.
class ClipListView : public QListView {
    Q_OBJECT

  public:
    ClipListView(PastePanelViewModel& viewModel, PreferencesStore& preferences, const PanelStyle& style,
                 PanelSymbols& symbols, FaviconLoader* favicons, QWidget* parent = nullptr);

    ClipListModel& listModel() const { return *m_model; }
    ClipRowDelegate& rowDelegate() const { return *m_delegate; }
    ThumbnailCache& thumbnails() const { return *m_thumbnails; }

    // Takes the panel's colours again (after a palette change).
    void restyle();

    // The rectangle of the visible clip at `index` in viewport coordinates (empty when there is none).
    QRect rectOfClip(qsizetype index) const;

  Q_SIGNALS:
    // A row was clicked (not a section header).
    void clipClicked(const Clip& clip);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void rebuild();
    void selectionMoved();
    void scrollToSelection();
    void syncSelection();
    void preferencesChanged();

    PastePanelViewModel& m_viewModel;
    PreferencesStore& m_preferences;
    const PanelStyle& m_style;
    FaviconLoader* m_favicons;
    ThumbnailCache* m_thumbnails;
    ClipListModel* m_model;
    ClipRowDelegate* m_delegate;
    bool m_stale = true;
};
