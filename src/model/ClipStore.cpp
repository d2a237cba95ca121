#include "model/ClipStore.h"

#include "model/PreferencesStore.h"

#include <algorithm>

ClipStore::ClipStore(PreferencesStore& preferences, QObject* parent)
    : QObject(parent), m_preferences(preferences) {}

int ClipStore::limit() const {
    return std::max(1, m_preferences.maximumStackSize());
}

void ClipStore::changed(bool differs) {
    if (differs)
        Q_EMIT clipsChanged();
    if (onChange)
        onChange();
}

void ClipStore::setClips(QList<Clip> clips) {
    const bool differs = clips != m_clips;
    m_clips = std::move(clips);
    changed(differs);
}

void ClipStore::add(const Clip& clip) {
    if (!m_clips.isEmpty() && clip.hasSameContent(m_clips.first())) {
        // A repeated copy refreshes the newest clip's time; its id, pin and source stay.
        Clip& newest = m_clips.first();
        const bool differs = newest.capturedAt != clip.capturedAt;
        newest.capturedAt = clip.capturedAt;
        changed(differs);
        return;
    }
    m_clips.prepend(clip);
    changed(true);
    enforceLimit();
}

void ClipStore::enforceLimit() {
    const int maximum = limit();
    qsizetype unpinned =
        std::count_if(m_clips.cbegin(), m_clips.cend(), [](const Clip& c) { return !c.isPinned; });
    for (qsizetype index = m_clips.size() - 1; index >= 0 && unpinned > maximum; --index) {
        if (m_clips[index].isPinned)
            continue;
        m_clips.removeAt(index);
        --unpinned;
        changed(true);
    }
}

void ClipStore::remove(const QUuid& id) {
    const bool differs = m_clips.removeIf([&](const Clip& c) { return c.id == id; }) > 0;
    changed(differs);
}

void ClipStore::togglePin(const QUuid& id) {
    auto it = std::find_if(m_clips.begin(), m_clips.end(), [&](const Clip& c) { return c.id == id; });
    if (it == m_clips.end())
        return;
    it->isPinned = !it->isPinned;
    changed(true);
}

void ClipStore::clear() {
    const bool differs = !m_clips.isEmpty();
    m_clips.clear();
    changed(differs);
}

void ClipStore::replaceAll(const QList<Clip>& clips) {
    const int maximum = limit();
    QList<Clip> kept;
    kept.reserve(clips.size());
    int unpinned = 0;
    for (const Clip& clip : clips) {
        if (clip.isPinned) {
            kept.append(clip);
        } else if (++unpinned <= maximum) {
            kept.append(clip);
        }
    }
    setClips(std::move(kept));
}
