#pragma once

#include "model/Clip.h"
#include "model/ClipSearch.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>

class PreferencesStore;

// The stack of captured clips, newest first. Pinned clips are kept whatever the limit; unpinned clips
// beyond the user's maximum stack size are dropped, oldest first, when a clip is added.
// Lives on the main thread.
class ClipStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Clip> clips READ clips WRITE setClips NOTIFY clipsChanged)

  public:
    explicit ClipStore(PreferencesStore& preferences, QObject* parent = nullptr);

    const QList<Clip>& clips() const { return m_clips; }
    // Replaces the stack as it is given, without applying the limit.
    void setClips(QList<Clip> clips);

    void add(const Clip& clip);
    void remove(const QUuid& id);
    void togglePin(const QUuid& id);
    void clear();
    // Fills the stack at start, applying the limit to the unpinned clips from the newest on.
    void replaceAll(const QList<Clip>& clips);

    const ClipSearch& searcher() const { return m_searcher; }

    // Called after every change of the stack, once per change (an add that trims the stack reports the
    // insertion and then each removal).
    std::function<void()> onChange;

  Q_SIGNALS:
    // Emitted only when the stack really differs from what it was.
    void clipsChanged();

  private:
    int limit() const;
    void enforceLimit();
    // Every change goes through here: observers first learn of a real difference, then onChange runs.
    void changed(bool differs);

    PreferencesStore& m_preferences;
    ClipSearch m_searcher;
    QList<Clip> m_clips;
};

Q_DECLARE_METATYPE(Clip)
