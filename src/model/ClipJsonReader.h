#pragma once

#include "model/Clip.h"

#include <QList>

#include <optional>

namespace clipjson {

class JsonInput;

// The reading half of the clip JSON: the archive's and the clip's keys and the rules for their
// values, on top of the JSON tokenizer (so a clip is built while its text streams past).

// The archive object (then nothing but white space) from `in`; no value if anything is wrong.
std::optional<QList<Clip>> readArchive(JsonInput& in);

// Exactly one clip object, white space around it allowed.
std::optional<Clip> readSingleClip(JsonInput& in);

} // namespace clipjson
