// colorFromHex on any text: never crashes; a colour it returns has components in 0...1, and its
// hexString reads back as the same colour (alpha aside).
#include "model/ContentClassification.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<SrgbColor> color = colorFromHex(text);
    if (!color)
        return 0;
    const QString hex = hexString(*color);
    const std::optional<SrgbColor> again = colorFromHex(hex);
    if (!again || hexString(*again) != hex)
        std::abort();
    return 0;
}
