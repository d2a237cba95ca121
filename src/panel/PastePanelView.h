#pragma once

#include "model/Clip.h"
#include "panel/PanelStyle.h"
#include "panel/PanelSymbols.h"

#include <QWidget>

#include <optional>

class ClipListView;
class Compositor;
class FaviconLoader;
class PanelCategoryChips;
class PanelFooter;
class PanelSearchRow;
class PastePanelViewModel;
class PreferencesStore;
class QLabel;
class QStackedWidget;

// The paste panel's content: a card 560 wide holding the search row, the category chips, the list of
// clips (or the empty state) 336 high, and the footer of key hints. Everything it shows is read from the
// view model, the store behind it and the preferences; it is redrawn when they change. A click on a chip
// selects the category, a click on a row emits clipClicked(). Keys are not handled here.
//
// The card is translucent with rounded corners when a compositing manager runs and opaque otherwise,
// switching when that changes; a window that hosts it should be frameless with a translucent background.
class PastePanelView : public QWidget {
    Q_OBJECT

  public:
    static constexpr int cardWidth = 560;
    static constexpr int listHeight = 336;

    // `favicons` defaults to the application's loader.
    PastePanelView(PastePanelViewModel& viewModel, PreferencesStore& preferences, Compositor& compositor,
                   QWidget* parent = nullptr, FaviconLoader* favicons = nullptr);
    ~PastePanelView() override;

    // Whether the search cursor stands still. By default the desktop decides: still when its text
    // cursor does not blink. Tests force it either way.
    void setReduceMotion(std::optional<bool> reduce);
    static bool desktopReducesMotion();
    // A key reached the panel: the search cursor is shown and blinks afresh, as a text field's does.
    void restartCursorBlink();

    const PanelStyle& style() const { return m_style; }
    PanelSearchRow& searchRow() const { return *m_searchRow; }
    PanelCategoryChips& chips() const { return *m_chips; }
    ClipListView& list() const { return *m_list; }
    PanelFooter& footer() const { return *m_footer; }
    // The text of the empty state, or nothing while the list shows.
    std::optional<QString> emptyStateText() const;
    QWidget& listArea() const;
    bool isTranslucent() const;

  Q_SIGNALS:
    // A row was clicked: the panel pastes its clip.
    void clipClicked(const Clip& clip);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void refreshEmptyState();
    void styleEmptyState();
    void applyMotion();

    PastePanelViewModel& m_viewModel;
    Compositor& m_compositor;
    PanelStyle m_style;
    PanelSymbols m_symbols;
    std::optional<bool> m_reduceMotion;

    PanelSearchRow* m_searchRow;
    PanelCategoryChips* m_chips;
    QWidget* m_topDivider;
    QStackedWidget* m_listArea;
    ClipListView* m_list;
    QLabel* m_empty;
    QWidget* m_bottomDivider;
    PanelFooter* m_footer;
};
