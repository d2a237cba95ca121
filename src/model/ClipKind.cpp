/*
 * Maps clip kinds to the words stored in the archive and back. The switch in rawValueLatin1 is the
 * only table of words; both lookups walk allKinds and compare against it, so a new kind must be
 * added to both.
 */
#include "model/ClipKind.h"

namespace clipkind {

const char* rawValueLatin1(ClipKind kind) {
    switch (kind) {
    case ClipKind::text:
        return "text";
    case ClipKind::url:
        return "url";
    case ClipKind::email:
        return "email";
    case ClipKind::color:
        return "color";
    case ClipKind::image:
        return "image";
    case ClipKind::file:
        return "file";
    case ClipKind::video:
        return "video";
    }
    // Reached only by a value outside the enumerators, such as a bad cast.
    return "text";
}

QString rawValue(ClipKind kind) {
    return QString::fromLatin1(rawValueLatin1(kind));
}

// The match is exact, including case: "Text" gives no value.
std::optional<ClipKind> fromRawValue(std::string_view raw) {
    for (ClipKind kind : allKinds) {
        if (raw == rawValueLatin1(kind))
            return kind;
    }
    return std::nullopt;
}

std::optional<ClipKind> fromRawValue(QStringView raw) {
    for (ClipKind kind : allKinds) {
        if (raw == QLatin1StringView(rawValueLatin1(kind)))
            return kind;
    }
    return std::nullopt;
}

} // namespace clipkind
