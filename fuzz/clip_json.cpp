// decodeClipJson on any bytes: never crashes or hangs; whatever it accepts must encode and read back
// as the same clip (the writer's output is always readable).
#include "model/ClipJson.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<Clip> clip = decodeClipJson(bytes);
    if (!clip)
        return 0;
    const QByteArray json = encodeClipJson(*clip);
    if (json.isEmpty())
        std::abort(); // a clip that was read must be writable
    const std::optional<Clip> again = decodeClipJson(json);
    if (!again || !(*again == *clip) || encodeClipJson(*again) != json)
        std::abort();
    return 0;
}
