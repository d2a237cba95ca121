#include "model/ClipSearch.h"

#include <QLocale>

#include <cstring>

namespace {

const QByteArray& foldedContent(const Clip& clip, const QString& localeName) {
    const ClipSearchKey* key = clip.searchKey.get();
    // The same shared text (same data pointer and length) is the same content; an edited content
    // gets new data, so the key is made again.
    const bool fresh = key && key->content.constData() == clip.content.constData() &&
                       key->content.size() == clip.content.size() && key->localeName == localeName;
    if (!fresh) {
        auto made = std::make_shared<ClipSearchKey>();
        made->content = clip.content;
        made->localeName = localeName;
        made->folded = ClipSearch::fold(clip.content);
        clip.searchKey = made;
        key = made.get();
    }
    return key->folded;
}

bool containsBytes(const QByteArray& haystack, const QByteArray& needle) {
    return memmem(haystack.constData(), size_t(haystack.size()), needle.constData(), size_t(needle.size())) !=
           nullptr;
}

} // namespace

QByteArray ClipSearch::fold(const QString& text) {
    // Composed form first, so that an e followed by a combining accent is one é, as it is to the reader.
    return QLocale().toLower(text.normalized(QString::NormalizationForm_C)).toUtf8();
}

QList<Clip> ClipSearch::filter(const QList<Clip>& clips, const QString& query) const {
    const QString trimmed = trimmedWhiteSpaceAndNewlines(query);
    if (trimmed.isEmpty())
        return clips;
    const QByteArray needle = fold(trimmed);
    const QString localeName = QLocale().name();

    QList<Clip> matches;
    for (const Clip& clip : clips) {
        if (containsBytes(foldedContent(clip, localeName), needle))
            matches.append(clip);
    }
    return matches;
}
