/*
 * Sorts a copied string into a clip kind and converts colours between hex text and components in
 * 0..1. classify trims the text, then tries an e-mail address, a URL with a scheme, a bare domain
 * and a hex colour in that order; the first match decides, and plain text is the fallback. The
 * patterns and the domain set are built on first use and shared by later calls.
 */
#include "model/ContentClassification.h"

#include "model/Clip.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

bool isAllowedURLScheme(const QString& lowerScheme) {
    return lowerScheme == u"http" || lowerScheme == u"https" || lowerScheme == u"file";
}

const QSet<QString>& knownTopLevelDomains() {
    // Entries must be lower case, because looksLikeBareDomain looks up a lower-cased label.
    static const QSet<QString> domains = [] {
        const char* list[] = {
            "com",    "org",    "net",    "io",    "dev",     "app",  "co",   "ai",   "me",   "so",
            "gg",     "tv",     "fm",     "edu",   "gov",     "mil",  "info", "biz",  "xyz",  "site",
            "online", "store",  "tech",   "cloud", "page",    "link", "live", "news", "blog", "shop",
            "design", "studio", "agency", "email", "digital", "tr",   "az",   "uk",   "de",   "fr",
            "nl",     "es",     "it",     "ru",    "ua",      "pl",   "us",   "ca",   "au",   "nz",
            "jp",     "kr",     "cn",     "in",    "br",      "mx",   "ch",   "se",   "no",   "fi",
            "dk",     "be",     "at",     "pt",    "gr",      "cz",   "eu"};
        QSet<QString> set;
        for (const char* tld : list)
            set.insert(QString::fromLatin1(tld));
        return set;
    }();
    return domains;
}

// The patterns are anchored with \A and \z rather than ^ and $: in this regular-expression dialect $
// also matches before a final line feed, and a token with a trailing line break is not an address.
const QRegularExpression& emailPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(\A[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\z)"));
    return pattern;
}

const QRegularExpression& hexColorPattern() {
    // The number sign is required here though colorFromHex can do without it, so a copied "fff"
    // stays text.
    static const QRegularExpression pattern(
        QStringLiteral(R"(\A#(?:[0-9A-Fa-f]{3}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})\z)"));
    return pattern;
}

// Splits at `separator` into at most two parts, drops empty parts and keeps the first one. No value
// when nothing is left, as for a text made only of separators.
std::optional<QString> firstNonEmptyPart(const QString& text, QChar separator) {
    const qsizetype at = text.indexOf(separator);
    const QString first = at < 0 ? text : text.left(at);
    if (!first.isEmpty())
        return first;
    if (at < 0)
        return std::nullopt;
    // Reached when the text starts with the separator. The rest is not split again:
    // "/example.com/x" gives "example.com/x", which later fails the label check because of its
    // slash.
    const QString rest = text.mid(at + 1);
    if (rest.isEmpty())
        return std::nullopt;
    return rest;
}

bool isLabelCharacter(QChar c) {
    return c.isLetterOrNumber() || c == u'-';
}

} // namespace

bool isEmailAddress(const QString& token) {
    return emailPattern().match(token).hasMatch();
}

bool isHexColor(const QString& token) {
    return hexColorPattern().match(token).hasMatch();
}

bool looksLikeBareDomain(const QString& token) {
    // An at sign rules the token out even in the path, as in example.com/@name.
    if (token.contains(u'@'))
        return false;
    const QString lower = token.toLower();

    // Cuts off path, query and port in turn: "example.com:8080/a?b=1" becomes "example.com:8080",
    // then "example.com". A fragment is not cut, so "example.com#top" fails on the label
    // "com#top".
    std::optional<QString> host = firstNonEmptyPart(lower, u'/');
    if (host)
        host = firstNonEmptyPart(*host, u'?');
    if (host)
        host = firstNonEmptyPart(*host, u':');
    if (!host)
        return false;

    // Empty parts are kept so that "example..com" and "example.com." are refused below.
    const QStringList labels = host->split(u'.', Qt::KeepEmptyParts);
    if (labels.size() < 2)
        return false;
    for (const QString& label : labels) {
        if (label.isEmpty() || !std::all_of(label.begin(), label.end(), isLabelCharacter))
            return false;
    }

    const bool wwwHost = labels.first() == u"www" && labels.size() > 2;
    if (!wwwHost && !knownTopLevelDomains().contains(labels.last()))
        return false;

    // The host has passed; now the whole token, with its path, query and port, must parse as a
    // URL.
    return QUrl(QStringLiteral("https://") + token, QUrl::TolerantMode).isValid();
}

ClipKind classify(const QString& text) {
    const QString token = trimmedWhiteSpaceAndNewlines(text);
    if (token.isEmpty())
        return ClipKind::text;
    if (std::any_of(token.begin(), token.end(), [](QChar c) { return isWhiteSpaceOrNewline(c); }))
        return ClipKind::text;
    if (isEmailAddress(token))
        return ClipKind::email;

    const QUrl url(token, QUrl::TolerantMode);
    if (url.isValid() && !url.scheme().isEmpty()) {
        const QString scheme = url.scheme().toLower();
        if (scheme == u"mailto")
            return ClipKind::email;
        if (isAllowedURLScheme(scheme))
            return ClipKind::url;
    }

    if (looksLikeBareDomain(token))
        return ClipKind::url;
    // "#fff" gets this far because it parses as a fragment without a scheme and has no dot to
    // split on.
    if (isHexColor(token))
        return ClipKind::color;
    return ClipKind::text;
}

// For example, red 1, green 0.5 and blue 0 give "#FF8000": 0.5 * 255 is 127.5, which rounds to
// 128, hexadecimal 80.
QString hexString(const SrgbColor& color) {
    // The first test is written as a negation because every comparison with NaN is false;
    // "component <= 0" would let NaN reach the integer cast.
    auto channel = [](double component) {
        // NaN and wide-gamut values outside 0..1 are clamped to the nearest displayable value.
        if (!(component > 0))
            return 0;
        if (component > 1)
            return 255;
        return static_cast<int>(std::round(component * 255)); // halves away from zero
    };
    return QString::asprintf("#%02X%02X%02X", channel(color.red), channel(color.green), channel(color.blue));
}

std::optional<SrgbColor> colorFromHex(const QString& text) {
    QString digits = trimmedWhiteSpaceAndNewlines(text);
    if (digits.startsWith(u'#'))
        digits.remove(0, 1);
    // Short form: each digit is doubled, so "1af" becomes "11aaff" and "fff" gives full white.
    if (digits.size() == 3) {
        QString doubled;
        for (QChar c : digits)
            doubled.append(c).append(c);
        digits = doubled;
    }
    if (digits.size() != 6 && digits.size() != 8)
        return std::nullopt;
    // Only hexadecimal digits: toUInt would also take a sign or a "0x" prefix.
    const bool allHex = std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
    if (!allHex)
        return std::nullopt;
    // Cannot fail after the checks above: eight hex digits just fill 32 bits, so no success flag
    // is asked for.
    const quint32 value = digits.toUInt(nullptr, 16);

    SrgbColor color;
    if (digits.size() == 8) {
        // With eight digits alpha is the lowest byte and the colours sit one byte higher than with
        // six. "FF000080" gives red 1, green and blue 0, and alpha 128 / 255, about 0.5.
        color.red = ((value >> 24) & 0xFF) / 255.0;
        color.green = ((value >> 16) & 0xFF) / 255.0;
        color.blue = ((value >> 8) & 0xFF) / 255.0;
        color.alpha = (value & 0xFF) / 255.0;
    } else {
        color.red = ((value >> 16) & 0xFF) / 255.0;
        color.green = ((value >> 8) & 0xFF) / 255.0;
        color.blue = (value & 0xFF) / 255.0;
        color.alpha = 1;
    }
    return color;
}
