/*
 * Flattens the view model's sections into one list of header and clip entries and answers the
 * view's queries from that copy. rebuild() fills the entries, the index-to-row map and the cached
 * texts between the reset calls, so the three agree whenever the view asks. clear() empties only
 * the first two, which lets the next rebuild reuse the texts. Nothing here watches the view model:
 * whoever uses the list must call rebuild() after a change.
 */
#include "panel/ClipListModel.h"

#include "model/ClipStore.h"
#include "model/ThreadAffinity.h"
#include "panel/ClipDates.h"
#include "panel/PastePanelViewModel.h"

#include <QSet>

ClipListModel::ClipListModel(PastePanelViewModel& viewModel, QObject* parent)
    : QAbstractListModel(parent), m_viewModel(viewModel) {}

int ClipListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant ClipListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry& e = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return e.isHeader ? e.title : e.text;
    case Qt::AccessibleTextRole:
        if (e.isHeader)
            return e.title;
        return tr("Clip %1: %2").arg(e.index + 1).arg(e.text);
    case IsHeaderRole:
        return e.isHeader;
    case ClipIndexRole:
        return QVariant::fromValue<qlonglong>(e.index);
    default:
        return {};
    }
}

Qt::ItemFlags ClipListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (m_entries.at(index.row()).isHeader)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Headers take up rows too, so the two numberings drift apart: with clips 0 and 1 in a first
// section and clip 2 in a second, m_rowOfIndex holds 1, 2, 4.
int ClipListModel::rowOfClipIndex(qsizetype index) const {
    return index >= 0 && index < m_rowOfIndex.size() ? m_rowOfIndex.at(index) : -1;
}

QString ClipListModel::shownText(const Clip& clip) {
    // Cut before computing the display text: trimming and replacing line breaks over a megabyte is the
    // expensive part. Links are shortened in the middle, so they keep both ends.
    const QString& content = clip.content;
    const qsizetype half = maximumShownLength / 2;
    Clip cut = clip;
    // At or below this threshold of 728 the two ends of a link would meet or overlap, repeating
    // characters. A link of 1000 characters becomes 364 + 364 here, and at most 300 + 300 after
    // the second cut.
    if (content.size() > maximumShownLength + 2 * 64) {
        // A little more than what is kept, so that trimming white space at an end cannot run short.
        if (clip.kind == ClipKind::url)
            cut.content = content.left(half + 64) + content.right(half + 64);
        else
            cut.content = content.left(maximumShownLength + 64);
    }
    QString text = cut.displayText();
    if (text.size() > maximumShownLength) {
        if (clip.kind == ClipKind::url)
            text = text.left(half) + text.right(half);
        else
            text.truncate(maximumShownLength);
    }
    return text;
}

void ClipListModel::clear() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    beginResetModel();
    m_entries.clear();
    m_rowOfIndex.clear();
    endResetModel();
}

void ClipListModel::rebuild() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    beginResetModel();
    m_entries.clear();
    m_rowOfIndex.clear();
    const QLocale locale;
    // Built afresh and moved into m_texts at the end, so the texts of clips gone from the stack
    // drop out. Texts are looked up by id alone, which relies on a clip's content staying the same
    // under its id.
    QHash<QUuid, QString> texts;
    for (const ClipSection& section : m_viewModel.sections()) {
        Entry header;
        header.isHeader = true;
        header.title = section.title;
        m_entries.append(std::move(header));
        for (const ClipSectionRow& row : section.rows) {
            Entry e;
            e.index = row.index;
            e.clip = row.clip;
            const auto known = m_texts.constFind(row.clip.id);
            e.text = known != m_texts.cend() ? *known : shownText(row.clip);
            texts.insert(row.clip.id, e.text);
            e.time = clipdates::timeOfDay(row.clip.capturedAt, locale);
            if (m_rowOfIndex.size() <= row.index)
                m_rowOfIndex.resize(row.index + 1, -1);
            // Read before the append below, so the size is the row this clip is about to take.
            m_rowOfIndex[row.index] = static_cast<int>(m_entries.size());
            m_entries.append(std::move(e));
        }
    }
    // Keep the texts of hidden clips that are still in the stack, for when the query lets them back.
    for (const Clip& clip : m_viewModel.store().clips()) {
        if (!texts.contains(clip.id)) {
            if (const auto known = m_texts.constFind(clip.id); known != m_texts.cend())
                texts.insert(clip.id, *known);
        }
    }
    m_texts = std::move(texts);
    endResetModel();
}
