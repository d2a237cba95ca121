#include "platform/DesktopEntryCatalogue.h"

#include "platform/ApplicationIdentity.h"
#include "platform/DesktopEntryIndex.h"

#include <QCollator>

#include <algorithm>

namespace {

InstalledApplication fromEntry(const DesktopEntry& entry, const QLocale& locale) {
    return {entry.id, entry.localizedName(locale), entry.iconName, entry.categories, entry.noDisplay};
}

} // namespace

DesktopEntryCatalogue::DesktopEntryCatalogue(std::shared_ptr<DesktopEntryIndex> index, QLocale locale)
    : m_index(std::move(index)), m_locale(std::move(locale)) {}

QList<InstalledApplication> DesktopEntryCatalogue::applications() {
    m_index->refreshIfChanged();
    QList<InstalledApplication> list;
    list.reserve(m_index->entries().size());
    for (const DesktopEntry& entry : m_index->entries())
        list.append(fromEntry(entry, m_locale));
    QCollator collator(m_locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(list.begin(), list.end(),
                     [&](const InstalledApplication& a, const InstalledApplication& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
    return list;
}

std::optional<InstalledApplication> DesktopEntryCatalogue::application(const QString& id) {
    // An identifier stored by an earlier version may be a window class ("Thunar") rather than an ID:
    // it is shown by the name of the entry it stands for, the one its exclusion holds for.
    const DesktopEntry* entry = m_index->entryForId(id);
    if (!entry)
        entry = entryNamedBy(id, *m_index);
    if (entry)
        return fromEntry(*entry, m_locale);
    return std::nullopt;
}
