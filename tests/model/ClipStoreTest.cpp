#include "model/ClipStore.h"
#include "model/DefaultsDatabase.h"
#include "model/PreferencesStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ClipStoreTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    DefaultsDatabase defaults{dir.filePath(QStringLiteral("preferences.json"))};
    PreferencesStore preferences{defaults};
    ClipStore store{preferences};
    int changes = 0;
    // What the stack held at each onChange call, to check the order of the calls.
    QList<qsizetype> sizesSeen;

    void SetUp() override {
        store.onChange = [this] {
            ++changes;
            sizesSeen.append(store.clips().size());
        };
    }

    static Clip clip(const QString& content, bool pinned = false, ClipKind kind = ClipKind::text) {
        Clip c = Clip::captured(content, kind);
        c.isPinned = pinned;
        return c;
    }

    QStringList contents() const {
        QStringList list;
        for (const Clip& c : store.clips())
            list.append(c.content);
        return list;
    }

    // Fills the stack directly (no limit), newest first, and forgets the calls it made.
    void fill(const QList<Clip>& clips) {
        store.setClips(clips);
        changes = 0;
        sizesSeen.clear();
    }
};

TEST_F(ClipStoreTest, AddInsertsNewestFirst) {
    store.add(clip(QStringLiteral("A")));
    store.add(clip(QStringLiteral("B")));
    store.add(clip(QStringLiteral("A")));
    EXPECT_EQ(contents(), (QStringList{"A", "B", "A"}));
    EXPECT_EQ(changes, 3);
}

TEST_F(ClipStoreTest, RepeatedCopyRefreshesOnlyTheTime) {
    Clip first = clip(QStringLiteral("same"));
    first.sourceApplicationName = QStringLiteral("Editor");
    store.add(first);
    store.togglePin(first.id);
    changes = 0;

    Clip again = clip(QStringLiteral("same"));
    again.sourceApplicationName = QStringLiteral("Browser");
    again.capturedAt.secondsSinceReferenceDate = first.capturedAt.secondsSinceReferenceDate + 60;
    QSignalSpy spy(&store, &ClipStore::clipsChanged);
    store.add(again);

    ASSERT_EQ(store.clips().size(), 1);
    const Clip& kept = store.clips().first();
    EXPECT_EQ(kept.id, first.id);
    EXPECT_TRUE(kept.isPinned);
    EXPECT_EQ(kept.sourceApplicationName, QStringLiteral("Editor"));
    EXPECT_EQ(kept.capturedAt, again.capturedAt);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(spy.count(), 1);

    store.add(clip(QStringLiteral("same"), false, ClipKind::url));
    EXPECT_EQ(store.clips().size(), 2);
}

TEST_F(ClipStoreTest, LimitRemovesOldestUnpinnedOneChangeEach) {
    preferences.setMaximumStackSize(3);
    // Pinned clips are the oldest here, and stay.
    fill({clip("u3"), clip("u2"), clip("u1"), clip("p2", true), clip("p1", true)});
    store.add(clip(QStringLiteral("u4")));
    EXPECT_EQ(contents(), (QStringList{"u4", "u3", "u2", "p2", "p1"}));
    EXPECT_EQ(changes, 2);
    // The first call sees the inserted clip before anything is removed.
    EXPECT_EQ(sizesSeen, (QList<qsizetype>{6, 5}));
}

TEST_F(ClipStoreTest, LoweredLimitTrimsAtTheNextAdd) {
    fill({clip("7"), clip("6"), clip("5"), clip("4"), clip("3"), clip("2"), clip("1")});
    preferences.setMaximumStackSize(3);
    store.togglePin(store.clips().last().id);
    store.togglePin(store.clips().last().id); // unpinned again: nothing shrinks yet
    EXPECT_EQ(store.clips().size(), 7);
    changes = 0;

    store.add(clip(QStringLiteral("8")));
    EXPECT_EQ(contents(), (QStringList{"8", "7", "6"}));
    EXPECT_EQ(changes, 6);
}

TEST_F(ClipStoreTest, LimitBelowOneKeepsOneUnpinnedClip) {
    for (int limit : {0, -5}) {
        preferences.setMaximumStackSize(limit);
        fill({clip("old")});
        store.add(clip(QStringLiteral("new")));
        EXPECT_EQ(contents(), QStringList{"new"}) << limit;
    }
}

TEST_F(ClipStoreTest, RemoveAndTogglePinReportAsDocumented) {
    const Clip a = clip(QStringLiteral("a"));
    fill({a, clip("b")});

    store.togglePin(QUuid::createUuid());
    EXPECT_EQ(changes, 0);
    store.remove(QUuid::createUuid());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(store.clips().size(), 2);

    store.togglePin(a.id);
    EXPECT_TRUE(store.clips().first().isPinned);
    EXPECT_EQ(store.clips().first().id, a.id); // pinning does not move it
    store.remove(a.id);
    EXPECT_EQ(contents(), QStringList{"b"});
    EXPECT_EQ(changes, 3);
}

TEST_F(ClipStoreTest, ClearRemovesPinnedClipsToo) {
    fill({clip("a", true), clip("b")});
    store.clear();
    EXPECT_TRUE(store.clips().isEmpty());
    EXPECT_EQ(changes, 1);
}

TEST_F(ClipStoreTest, ReplaceAllKeepsNewestUnpinnedAndEveryPinned) {
    preferences.setMaximumStackSize(20);
    QList<Clip> loaded;
    for (int i = 0; i < 30; ++i)
        loaded.append(clip(QString::number(i)));
    loaded.insert(5, clip(QStringLiteral("pinned early"), true));
    loaded.append(clip(QStringLiteral("pinned late"), true));

    store.replaceAll(loaded);
    const QStringList kept = contents();
    ASSERT_EQ(kept.size(), 22);
    EXPECT_EQ(kept[5], QStringLiteral("pinned early"));
    EXPECT_EQ(kept[20], QStringLiteral("19"));
    EXPECT_EQ(kept.last(), QStringLiteral("pinned late"));
    EXPECT_EQ(changes, 1);

    store.replaceAll({});
    EXPECT_TRUE(store.clips().isEmpty());
    EXPECT_EQ(changes, 2);
}

TEST_F(ClipStoreTest, ClipsChangedOnlyForRealChanges) {
    QSignalSpy spy(&store, &ClipStore::clipsChanged);
    store.clear(); // already empty
    store.remove(QUuid::createUuid());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(changes, 2); // onChange still hears of every operation
    store.add(clip(QStringLiteral("x")));
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(ClipStoreTest, CopyingTheStackSharesImageBytes) {
    Clip image = Clip::captured(QStringLiteral("Image 1×1"), ClipKind::image, QByteArray(1 << 20, 'p'));
    store.add(image);
    const QList<Clip> copy = store.clips();
    EXPECT_EQ(copy.first().imageData->constData(), store.clips().first().imageData->constData());
}

} // namespace
