#pragma once

#include "model/Clip.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QUuid>

class PastePanelViewModel;

// The panel's list as a flat list of entries: each section's header followed by its rows, in the order
// of the view model's sections. Rebuilt when the visible clips may have changed (query, category, the
// stack); a selection change only touches the two rows concerned. Main thread only.
class ClipListModel : public QAbstractListModel {
    Q_OBJECT

  public:
    enum Role {
        IsHeaderRole = Qt::UserRole + 1,
        ClipIndexRole, // the row's position among the visible clips; -1 for a header
    };

    struct Entry {
        bool isHeader = false;
        QString title;        // a header's title
        qsizetype index = -1; // a row's position among the visible clips
        Clip clip;
        QString text; // what the row shows: the display text, cut to what a row can ever show
        QString time; // the row's time of day
    };

    explicit ClipListModel(PastePanelViewModel& viewModel, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const Entry& entry(int row) const { return m_entries.at(row); }
    // The model row of the visible clip at `index`, or -1.
    int rowOfClipIndex(qsizetype index) const;

    // Reads the view model's sections again. Empty until first called.
    void rebuild();
    void clear();

    // The longest display text a row keeps: a row is at most a few hundred characters wide, and
    // measuring or eliding a megabyte of text on every paint would cost more than the whole paint.
    static constexpr qsizetype maximumShownLength = 600;
    static QString shownText(const Clip& clip);

  private:
    PastePanelViewModel& m_viewModel;
    QList<Entry> m_entries;
    QList<int> m_rowOfIndex;
    // Display texts by clip id, kept across rebuilds: a keystroke must not walk every large text again.
    QHash<QUuid, QString> m_texts;
};
