/*
 * Answers questions about a category from one constant table: its raw value, its title and the
 * clip kind it lets through are read by position, while the way back from a raw value searches the
 * table.
 */
#include "panel/ClipCategory.h"

namespace clipcategory {

namespace {

struct Entry {
    ClipCategory category;
    const char* raw;
    const char* title;
    std::optional<ClipKind> kind; // nothing: every kind
};

// The rows must stand in the enum's order, because entry() uses the enum value as the index:
// videos is 6, so it must be the seventh row.
constexpr Entry entries[] = {
    {ClipCategory::all, "all", "All", std::nullopt},
    {ClipCategory::text, "text", "Text", ClipKind::text},
    {ClipCategory::links, "links", "Links", ClipKind::url},
    {ClipCategory::emails, "emails", "Emails", ClipKind::email},
    {ClipCategory::colors, "colors", "Colors", ClipKind::color},
    {ClipCategory::images, "images", "Images", ClipKind::image},
    {ClipCategory::videos, "videos", "Videos", ClipKind::video},
    {ClipCategory::files, "files", "Files", ClipKind::file},
};

const Entry& entry(ClipCategory category) {
    return entries[static_cast<size_t>(category)];
}

} // namespace

QString rawValue(ClipCategory category) {
    return QString::fromLatin1(entry(category).raw);
}

// The comparison is exact and case-sensitive: "text" is found, "Text" is not.
std::optional<ClipCategory> fromRawValue(QStringView raw) {
    for (const Entry& e : entries)
        if (raw == QLatin1String(e.raw))
            return e.category;
    return std::nullopt;
}

QString title(ClipCategory category) {
    return QString::fromLatin1(entry(category).title);
}

bool admits(ClipCategory category, ClipKind kind) {
    const auto& admitted = entry(category).kind;
    return !admitted || *admitted == kind;
}

} // namespace clipcategory
