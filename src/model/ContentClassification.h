#pragma once

#include "model/ClipKind.h"
#include "model/SrgbColor.h"

#include <QString>

#include <optional>

// Decides what a copied string is. Only a single token without inner white space can be anything but
// text; a link without a scheme must look like a host name with a known top-level domain.
ClipKind classify(const QString& text);

// Each takes a token that is already trimmed.
bool isEmailAddress(const QString& token);
bool looksLikeBareDomain(const QString& token);
bool isHexColor(const QString& token);

// "#RRGGBB", upper-case; alpha is ignored. Components outside 0..1 are clamped.
QString hexString(const SrgbColor& color);

// Parses "#RGB", "#RRGGBB" or "#RRGGBBAA" (the number sign optional, white space around allowed).
std::optional<SrgbColor> colorFromHex(const QString& text);
