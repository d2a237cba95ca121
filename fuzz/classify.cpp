// classify on any text (bytes taken as UTF-8, invalid sequences replaced): never crashes or hangs.
#include "model/ContentClassification.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ClipKind kind = classify(text);
    (void)kind;
    return 0;
}
