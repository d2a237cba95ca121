#pragma once

#include "model/Clip.h"

#include <QList>
#include <QObject>
#include <QUuid>

class PreferencesStore;

// One change of the stack, reported after it was made. Each change is a single step that a list model
// can replay on a copy of its own (beginInsertRows for one row, beginRemoveRows for one row, dataChanged
// for one row, or a reset), so the copy is equal to the stack again after every report.
struct ClipStoreChange {
    enum class Kind {
        inserted, // a clip now stands at `row`; the clips from there on moved down by one
        removed,  // the clip that stood at `row` is gone; those after it moved up by one
        updated,  // the clip at `row` changed in place (pin, refreshed time); nothing moved
        reset,    // the whole stack was replaced: read it again
    };
    Kind kind = Kind::reset;
    qsizetype row = -1; // -1 for a reset

    friend bool operator==(const ClipStoreChange&, const ClipStoreChange&) = default;
};

// The stack of captured clips, newest first. Pinned clips are kept whatever the limit; unpinned clips
// beyond the user's maximum stack size are dropped, oldest first, when a clip is added.
// Lives on the main thread.
class ClipStore : public QObject {
    Q_OBJECT

  public:
    explicit ClipStore(PreferencesStore& preferences, QObject* parent = nullptr);

    const QList<Clip>& clips() const { return m_clips; }
    // Replaces the stack as it is given, without applying the limit.
    void setClips(QList<Clip> clips);

    void add(const Clip& clip);
    void remove(const QUuid& id);
    // Puts a removed clip back as it was (pinned or not) at `row`, or at the end when the stack has
    // become shorter: an undone deletion. Nothing is trimmed for it, since it was there before; nothing
    // happens when a clip with its id is in the stack.
    void restore(const Clip& clip, qsizetype row);
    void togglePin(const QUuid& id);
    void clear();
    // Fills the stack at start, applying the limit to the unpinned clips from the newest on.
    void replaceAll(const QList<Clip>& clips);

    // Bytes of image data and text from which a clip counts as large: a few megabytes of a screenshot,
    // or a long text, whose leaving is worth returning memory to the system for.
    static constexpr qint64 largeClipBytes = 128 * 1024;
    static bool isLarge(const Clip& clip);

  Q_SIGNALS:
    // Emitted once per step that really changed the stack, after the step. An add that trims the stack
    // reports the insertion and then each removal; an operation that changes nothing reports nothing.
    void clipsChanged(const ClipStoreChange& change);
    // Once per operation that dropped one or more large clips (trimmed by an add, removed, cleared or
    // replaced), after its changes were reported. A clip put back by restore() is not counted.
    void largeClipsLeft();

  private:
    int limit() const;
    // Whether it dropped a large clip.
    bool enforceLimit();
    void report(ClipStoreChange::Kind kind, qsizetype row = -1);

    PreferencesStore& m_preferences;
    QList<Clip> m_clips;
};

Q_DECLARE_METATYPE(Clip)
Q_DECLARE_METATYPE(ClipStoreChange)
