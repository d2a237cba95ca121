// decodeFavicon on any bytes a web server might send: never crashes, and an icon it returns is a valid
// image no larger than the size the cache keeps.
#include "panel/FaviconDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QImage> icon = decodeFavicon(bytes);
    if (icon && (icon->isNull() || std::max(icon->width(), icon->height()) > faviconCachedSide))
        std::abort();
    return 0;
}
