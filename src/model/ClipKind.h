#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

// What a clip is. The raw strings are what the archive stores, so they never change.
enum class ClipKind { text, url, email, color, image, file, video };

namespace clipkind {

// Every kind, in declaration order.
inline constexpr std::array<ClipKind, 7> allKinds{ClipKind::text,  ClipKind::url,   ClipKind::email,
                                                  ClipKind::color, ClipKind::image, ClipKind::file,
                                                  ClipKind::video};

QString rawValue(ClipKind kind);
const char* rawValueLatin1(ClipKind kind);
// No value for a string that is not one of the seven raw values.
std::optional<ClipKind> fromRawValue(QStringView raw);
std::optional<ClipKind> fromRawValue(std::string_view raw);

} // namespace clipkind

inline size_t qHash(ClipKind kind, size_t seed = 0) noexcept {
    return qHashMulti(seed, static_cast<int>(kind));
}
