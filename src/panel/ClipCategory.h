#pragma once

#include "model/ClipKind.h"

#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

// The filter of the panel's chips. The raw values key the chips; the titles are what the chips say.
// The order is the chips' order (videos before files, unlike the kinds).
enum class ClipCategory { all, text, links, emails, colors, images, videos, files };

namespace clipcategory {

inline constexpr std::array<ClipCategory, 8> allCategories{
    ClipCategory::all,    ClipCategory::text,   ClipCategory::links,  ClipCategory::emails,
    ClipCategory::colors, ClipCategory::images, ClipCategory::videos, ClipCategory::files};

QString rawValue(ClipCategory category);
// No value for a string that is not one of the eight raw values.
std::optional<ClipCategory> fromRawValue(QStringView raw);
// Fixed English text ("All", "Text", "Links", …).
QString title(ClipCategory category);
// Whether a clip of this kind is shown under the category: `all` admits every kind, each other
// category exactly one.
bool admits(ClipCategory category, ClipKind kind);

} // namespace clipcategory

inline size_t qHash(ClipCategory category, size_t seed = 0) noexcept {
    return qHashMulti(seed, static_cast<int>(category));
}
