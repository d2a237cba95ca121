/*
 * Turns JSON text into clips while it streams past, checking the keys and the rules for their
 * values on the way. Each of the two entry points at the end makes a short-lived ClipReader around
 * one tokenizer, and control runs from the archive object to the clip array, to one clip, to a
 * value reader picked by key. A failure at any level goes straight back up as false or no value,
 * so a half-built clip or list is dropped and never returned.
 */
#include "model/ClipJsonReader.h"

#include "model/ClipJson.h"
#include "model/JsonTokenizer.h"

namespace clipjson {

namespace {

// The shape is checked before QUuid parses the text, because QUuid also takes other spellings,
// such as the 38-character form in braces.
std::optional<QUuid> canonicalUuid(std::string_view s) {
    if (s.size() != 36)
        return std::nullopt;
    for (std::size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Indexes 8, 13, 18 and 23 must hold a dash and the other 32 a hex digit, which gives the
        // groups of 8, 4, 4, 4 and 12.
        if (dash ? s[i] != '-' : hexValue(s[i]) < 0)
            return std::nullopt;
    }
    const QUuid id = QUuid::fromString(QLatin1StringView(s.data(), static_cast<qsizetype>(s.size())));
    // QUuid reports a failed parse as the null id, which is also the proper result for a text of
    // 32 zeros. Comparing the text tells the two apart.
    if (id.isNull() && s != "00000000-0000-0000-0000-000000000000")
        return std::nullopt;
    return id;
}

class ClipReader {
  public:
    explicit ClipReader(JsonInput& in) : m_tokens(in) {}

    std::optional<QList<Clip>> archive() {
        if (!m_tokens.skipSpaceThenExpect('{'))
            return std::nullopt;
        std::optional<double> version;
        std::optional<QList<Clip>> clips;
        bool first = true;
        for (;;) {
            if (!m_tokens.skipSpace())
                return std::nullopt;
            // The closing brace is accepted here only before the first member. In {"version":2,}
            // `first` is already false, so the brace goes to memberKey, which wants a key. An
            // empty object leaves the loop here but fails the final check, having neither version
            // nor clips.
            if (m_tokens.current() == '}' && first) {
                m_tokens.advance();
                break;
            }
            StringValue key;
            if (!m_tokens.memberKey(key))
                return std::nullopt;
            if (key.view() == "version") {
                // A repeated key overwrites the earlier value, yet each occurrence has to be
                // readable: a good version followed by a bad one still fails the archive.
                version = m_tokens.numberValue();
                if (!version)
                    return std::nullopt;
            } else if (key.view() == "clips") {
                clips = clipArray();
                if (!clips)
                    return std::nullopt;
            } else if (!m_tokens.skipValue()) {
                return std::nullopt;
            }
            first = false;
            // Negative means failure and 1 means the closing byte ended the object; otherwise
            // another member follows. The loops over clips and URLs use the same convention.
            const int next = m_tokens.afterMember('}');
            if (next < 0)
                return std::nullopt;
            if (next == 1)
                break;
        }
        // Keys may come in either order, so both are checked only once the object has ended. The
        // version is compared as a number: 2 and 2.0 pass, 2.5 does not.
        if (!m_tokens.atEndOfDocument() || !version || *version != cliparchive::archiveVersion || !clips)
            return std::nullopt;
        return clips;
    }

    std::optional<Clip> singleClip() {
        // clip() looks at the current byte without skipping anything, so leading white space has
        // to go first.
        if (!m_tokens.skipSpace())
            return std::nullopt;
        std::optional<Clip> c = clip();
        if (!c || !m_tokens.atEndOfDocument())
            return std::nullopt;
        return c;
    }

  private:
    // An optional value: null means absent; anything else is read by `read`, false when it fails.
    template <typename T, typename Read> bool nullOr(std::optional<T>& out, Read read) {
        if (!m_tokens.skipSpace())
            return false;
        // No other JSON value starts with 'n', so one byte decides, and literal() then checks the
        // whole word. The reset matters for a repeated key: a later null clears the value read
        // before it.
        if (m_tokens.current() == 'n') {
            out.reset();
            return m_tokens.literal("null");
        }
        return read(out);
    }

    // An optional text: null means absent.
    bool optionalText(std::optional<QString>& out) {
        return nullOr(out, [this](std::optional<QString>& text) {
            text = m_tokens.textValue();
            return text.has_value();
        });
    }

    // A string that `convert` turns into a value; false when it is not a string or not acceptable.
    template <typename T, typename Convert> bool convertedString(T& out, Convert convert) {
        StringValue s;
        if (!m_tokens.stringValue(s))
            return false;
        const std::optional<T> value = convert(s.view());
        if (!value)
            return false;
        // Assigned only after the conversion succeeded, so a rejected string leaves `out` as it
        // was.
        out = *value;
        return true;
    }

    bool uuidValue(QUuid& out) { return convertedString(out, canonicalUuid); }

    bool kindValue(ClipKind& out) {
        return convertedString(out, [](std::string_view raw) { return clipkind::fromRawValue(raw); });
    }

    // "imageData": null, or a Base64 string.
    bool imageDataValue(std::optional<QByteArray>& out) {
        return nullOr(out, [this](std::optional<QByteArray>& bytes) {
            bytes = m_tokens.base64StringValue();
            return bytes.has_value();
        });
    }

    // "fileURLs": null, or an array of non-empty strings that are valid URLs.
    bool fileURLsValue(std::optional<QList<QUrl>>& out) {
        return nullOr(out, [this](std::optional<QList<QUrl>>& urls) { return fileURLArray(urls); });
    }

    bool fileURLArray(std::optional<QList<QUrl>>& out) {
        if (m_tokens.current() != '[')
            return false;
        m_tokens.advance();
        QList<QUrl> urls;
        if (!m_tokens.skipSpace())
            return false;
        if (m_tokens.current() == ']') {
            m_tokens.advance();
            // An empty array gives a list that is present but empty, which Clip keeps distinct
            // from the absent list that null gives.
            out = std::move(urls);
            return true;
        }
        for (;;) {
            // An empty string is turned away before QUrl sees it, matching the writer, which
            // refuses empty URLs.
            const std::optional<QString> text = m_tokens.textValue();
            if (!text || text->isEmpty())
                return false;
            QUrl url(*text, QUrl::StrictMode);
            if (!url.isValid())
                return false;
            urls.append(std::move(url));
            const int next = m_tokens.afterMember(']');
            if (next < 0)
                return false;
            if (next == 1)
                break;
        }
        out = std::move(urls);
        return true;
    }

    // One clip object (at the current byte).
    std::optional<Clip> clip() {
        if (m_tokens.current() != '{')
            return std::nullopt;
        m_tokens.advance();
        Clip c;
        // One flag for each required key. The optional keys have none, since leaving them out is
        // the same as null.
        bool hasId = false, hasContent = false, hasKind = false, hasTime = false, hasPinned = false;
        if (!m_tokens.skipSpace())
            return std::nullopt;
        if (m_tokens.current() == '}')
            return std::nullopt; // required keys missing
        for (;;) {
            if (!m_tokens.skipSpace())
                return std::nullopt;
            StringValue keyValue;
            if (!m_tokens.memberKey(keyValue))
                return std::nullopt;
            // The key is only a view, so every comparison below is made before the value is read
            // and the tokenizer moves on.
            const std::string_view key = keyValue.view();
            bool ok = true;
            if (key == "id") {
                // The flag and `ok` take the same result: a bad value ends the clip just below, so
                // a flag that is still set at the end stands for a value that was read.
                ok = hasId = uuidValue(c.id);
            } else if (key == "content") {
                std::optional<QString> text = m_tokens.textValue();
                ok = hasContent = text.has_value();
                if (ok)
                    c.content = std::move(*text);
            } else if (key == "kind") {
                ok = hasKind = kindValue(c.kind);
            } else if (key == "capturedAt") {
                const std::optional<double> t = m_tokens.numberValue();
                ok = hasTime = t.has_value();
                if (ok)
                    c.capturedAt.secondsSinceReferenceDate = *t;
            } else if (key == "isPinned") {
                ok = hasPinned = m_tokens.boolValue(c.isPinned);
            } else if (key == "imageData") {
                ok = imageDataValue(c.imageData);
            } else if (key == "fileURLs") {
                ok = fileURLsValue(c.fileURLs);
            } else if (key == "sourceBundleIdentifier") {
                ok = optionalText(c.sourceBundleIdentifier);
            } else if (key == "sourceApplicationName") {
                ok = optionalText(c.sourceApplicationName);
            } else {
                // The value of an unknown key is still parsed, so malformed JSON inside it fails
                // the clip.
                ok = m_tokens.skipValue();
            }
            if (!ok)
                return std::nullopt;
            const int next = m_tokens.afterMember('}');
            if (next < 0)
                return std::nullopt;
            if (next == 1)
                break;
        }
        // A missing required key fails the clip instead of leaving a default, such as
        // ClipKind::text for an absent kind.
        if (!hasId || !hasContent || !hasKind || !hasTime || !hasPinned)
            return std::nullopt;
        return c;
    }

    std::optional<QList<Clip>> clipArray() {
        if (!m_tokens.skipSpaceThenExpect('['))
            return std::nullopt;
        QList<Clip> clips;
        if (!m_tokens.skipSpace())
            return std::nullopt;
        if (m_tokens.current() == ']') {
            m_tokens.advance();
            return clips;
        }
        for (;;) {
            // Needed on each pass, because clip() expects its opening brace at the current byte.
            if (!m_tokens.skipSpace())
                return std::nullopt;
            std::optional<Clip> c = clip();
            if (!c)
                return std::nullopt;
            // A single unreadable clip has already ended the whole read above, so the list never
            // has silent gaps.
            clips.append(std::move(*c));
            const int next = m_tokens.afterMember(']');
            if (next < 0)
                return std::nullopt;
            if (next == 1)
                return clips;
        }
    }

    // The one cursor that all methods move; calls must therefore follow the order of the text.
    JsonTokenizer m_tokens;
};

} // namespace

// No value covers bad JSON and failed input alike. A caller that must tell them apart asks the
// JsonInput afterwards, as readArchiveFile does with failed().
std::optional<QList<Clip>> readArchive(JsonInput& in) {
    return ClipReader(in).archive();
}

std::optional<Clip> readSingleClip(JsonInput& in) {
    return ClipReader(in).singleClip();
}

} // namespace clipjson
