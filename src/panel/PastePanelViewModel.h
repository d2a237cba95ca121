#pragma once

#include "model/Clip.h"
#include "panel/ClipCategory.h"
#include "panel/ClipSection.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class ClipStore;

// The state behind the paste panel (typed query, category, selected row) and what follows from it and
// the stack: the visible clips, their sections and the categories worth offering. Main thread only.
//
// Derived values always read as a fresh computation would. They are remembered per stack, query,
// category, locale and calendar day, so that one keystroke runs at most one search however often the
// views read them while repainting.
class PastePanelViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(qsizetype selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(ClipCategory category READ category WRITE setCategory NOTIFY categoryChanged)

  public:
    explicit PastePanelViewModel(ClipStore& store, QObject* parent = nullptr);

    ClipStore& store() const { return m_store; }

    qsizetype selectedIndex() const { return m_selectedIndex; }
    // Negative values are taken as 0.
    void setSelectedIndex(qsizetype index);
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    ClipCategory category() const { return m_category; }
    void setCategory(ClipCategory category);

    // Derived values. The lists share their data with the view model's own copies: returning them is cheap.
    QList<Clip> visibleClips() const;
    QList<ClipSection> sections() const;
    QList<ClipCategory> availableCategories() const;
    std::optional<Clip> selectedClip() const;

    // Operations asked for by the panel's keys and views.
    void reset();
    void moveSelection(int step);
    void cycleCategory(int step);
    void selectCategory(ClipCategory category);
    void appendToQuery(const QString& text);
    void deleteBackward();
    void togglePinOfSelection();
    std::optional<Clip> clipForShortcut(int n) const;
    void clampSelection();

    // Tests set the clock and the locale; by default they are the system's, read at each use.
    void setClock(std::function<QDateTime()> now);
    void setLocale(std::optional<QLocale> locale);

  Q_SIGNALS:
    void selectedIndexChanged();
    void queryChanged();
    void categoryChanged();
    // The visible clips, sections or available categories may read differently: the stack changed.
    // (Changes of query and category have their own signals.)
    void contentChanged();

  private:
    struct Memo;
    const Memo& memo() const;
    QLocale locale() const;
    QDateTime now() const;

    ClipStore& m_store;
    qsizetype m_selectedIndex = 0;
    QString m_query;
    ClipCategory m_category = ClipCategory::all;

    std::function<QDateTime()> m_now;
    std::optional<QLocale> m_locale;
    mutable std::shared_ptr<Memo> m_memo;
};

Q_DECLARE_METATYPE(ClipCategory)
