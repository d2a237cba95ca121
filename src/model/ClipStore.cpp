/*
 * Holds the clip list newest first and announces each change to it. The mutating methods edit
 * m_clips before they call report(), so a directly connected slot already sees the new list and
 * can use the row it is given. largeClipsLeft follows the change signals, once per call, when a
 * clip that isLarge() accepts has gone. The size limit counts unpinned clips only and is applied
 * in add() and replaceAll(), not in setClips(), restore() or togglePin().
 */
#include "model/ClipStore.h"

#include "model/PreferencesStore.h"
#include "model/ThreadAffinity.h"

#include <algorithm>

ClipStore::ClipStore(PreferencesStore& preferences, QObject* parent)
    : QObject(parent), m_preferences(preferences) {}

int ClipStore::limit() const {
    // A preference of 0 or less counts as 1, so enforceLimit() cannot drop an unpinned clip that
    // add() has just put in front.
    return std::max(1, m_preferences.maximumStackSize());
}

bool ClipStore::isLarge(const Clip& clip) {
    const qint64 imageBytes = clip.imageData ? clip.imageData->size() : 0;
    // QString stores UTF-16 units of two bytes: 1000 units of text count as 2000 bytes on top of
    // the image.
    return imageBytes + clip.content.size() * qint64(sizeof(QChar)) >= largeClipBytes;
}

void ClipStore::report(ClipStoreChange::Kind kind, qsizetype row) {
    Q_EMIT clipsChanged(ClipStoreChange{kind, row});
}

void ClipStore::setClips(QList<Clip> clips) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (clips == m_clips)
        return;
    // Must run before the move below overwrites the old list. Clips are matched by id alone, so a
    // large clip that stays under the same id has not left.
    const bool largeLeft = std::any_of(m_clips.cbegin(), m_clips.cend(), [&](const Clip& old) {
        return isLarge(old) &&
               std::none_of(clips.cbegin(), clips.cend(), [&](const Clip& c) { return c.id == old.id; });
    });
    m_clips = std::move(clips);
    report(ClipStoreChange::Kind::reset);
    if (largeLeft)
        Q_EMIT largeClipsLeft();
}

void ClipStore::add(const Clip& clip) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    // Only the newest clip is compared; content that matches an older clip is inserted as a new
    // one.
    if (!m_clips.isEmpty() && clip.hasSameContent(m_clips.first())) {
        // A repeated copy refreshes the newest clip's time; its id, pin and source stay.
        Clip& newest = m_clips.first();
        if (newest.capturedAt == clip.capturedAt)
            return;
        newest.capturedAt = clip.capturedAt;
        report(ClipStoreChange::Kind::updated, 0);
        return;
    }
    m_clips.prepend(clip);
    report(ClipStoreChange::Kind::inserted, 0);
    if (enforceLimit())
        Q_EMIT largeClipsLeft();
}

bool ClipStore::enforceLimit() {
    const int maximum = limit();
    qsizetype unpinned =
        std::count_if(m_clips.cbegin(), m_clips.cend(), [](const Clip& c) { return !c.isPinned; });
    bool largeLeft = false;
    // Walking from the oldest end keeps the rows still to visit unshifted by a removal. With a
    // limit of 1 and A, B (pinned), C, D, rows 3 and 2 go, leaving A and B.
    for (qsizetype index = m_clips.size() - 1; index >= 0 && unpinned > maximum; --index) {
        if (m_clips[index].isPinned)
            continue;
        largeLeft = largeLeft || isLarge(m_clips[index]);
        m_clips.removeAt(index);
        --unpinned;
        report(ClipStoreChange::Kind::removed, index);
    }
    return largeLeft;
}

void ClipStore::remove(const QUuid& id) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    // Ids are unique: at most one clip goes.
    const auto it = std::find_if(m_clips.cbegin(), m_clips.cend(), [&](const Clip& c) { return c.id == id; });
    if (it == m_clips.cend())
        return;
    const qsizetype row = it - m_clips.cbegin();
    // Read before removeAt(), which invalidates the iterator.
    const bool large = isLarge(*it);
    m_clips.removeAt(row);
    report(ClipStoreChange::Kind::removed, row);
    if (large)
        Q_EMIT largeClipsLeft();
}

void ClipStore::restore(const Clip& clip, qsizetype row) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (std::any_of(m_clips.cbegin(), m_clips.cend(), [&](const Clip& c) { return c.id == clip.id; }))
        return;
    // The upper bound is the size itself, so row 9 in a list of 4 becomes 4 and the clip is
    // appended.
    row = std::clamp<qsizetype>(row, 0, m_clips.size());
    m_clips.insert(row, clip);
    report(ClipStoreChange::Kind::inserted, row);
}

void ClipStore::togglePin(const QUuid& id) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    // The non-const begin() detaches the list, so a copy held elsewhere keeps the old pin state.
    const auto it = std::find_if(m_clips.begin(), m_clips.end(), [&](const Clip& c) { return c.id == id; });
    if (it == m_clips.end())
        return;
    it->isPinned = !it->isPinned;
    report(ClipStoreChange::Kind::updated, it - m_clips.begin());
}

void ClipStore::clear() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (m_clips.isEmpty())
        return;
    // A new empty list instead of clear(): the archive writer may still hold the old list, and
    // dropping our reference lets the last holder free the clips after a synchronised count.
    const bool largeLeft = std::any_of(m_clips.cbegin(), m_clips.cend(), isLarge);
    m_clips = QList<Clip>();
    report(ClipStoreChange::Kind::reset);
    if (largeLeft)
        Q_EMIT largeClipsLeft();
}

void ClipStore::replaceAll(const QList<Clip>& clips) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    const int maximum = limit();
    QList<Clip> kept;
    kept.reserve(clips.size());
    int unpinned = 0;
    // Pinned clips stay without using up the limit: with a limit of 2, a, P (pinned), b, c becomes
    // a, P, b.
    for (const Clip& clip : clips) {
        if (clip.isPinned) {
            kept.append(clip);
        } else if (++unpinned <= maximum) {
            kept.append(clip);
        }
    }
    setClips(std::move(kept));
}
