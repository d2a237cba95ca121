/*
 * Drives one clip stack through its operations and checks both the resulting contents and the
 * exact sequence of reported changes. Three observers hang on the store of each test: a recorder
 * of changes and sizes, a list model that replays the changes on its own copy, and Qt's model
 * tester watching that model's row signals. Tests start from an empty stack or from a filled one
 * whose setup reports have been dropped, then compare the recorded reports with the expected rows.
 * The comparison of copy and stack at teardown catches a missing or misplaced report even where a
 * test does not look at the reports.
 */
#include "model/ClipStore.h"
#include "model/DefaultsDatabase.h"
#include "model/PreferencesStore.h"

#include <QAbstractItemModelTester>
#include <QAbstractListModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Kind = ClipStoreChange::Kind;

// A list model of the stack as a panel would build it: it keeps its own copy and replays each
// reported change on it with the matching row signals.
class MirrorModel : public QAbstractListModel {
  public:
    // Takes its starting copy before it connects; from then on the copy changes through reports
    // alone, so a change made without a report leaves it out of step.
    explicit MirrorModel(ClipStore& store) : m_store(store), m_clips(store.clips()) {
        connect(&store, &ClipStore::clipsChanged, this, &MirrorModel::apply);
    }
    // A flat list: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_clips.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return m_clips[index.row()].content;
    }
    const QList<Clip>& clips() const { return m_clips; }

  private:
    // Inserted and updated clips are read from the store at the reported row, so each report must
    // arrive while that row still holds the clip it is about. A report held back until after later
    // changes could copy the wrong clip.
    void apply(const ClipStoreChange& change) {
        const int row = int(change.row);
        switch (change.kind) {
        case Kind::inserted:
            beginInsertRows({}, row, row);
            m_clips.insert(row, m_store.clips()[row]);
            endInsertRows();
            break;
        case Kind::removed:
            // The begin call has to precede the change and the end call to follow it, because
            // listeners such as the model tester look at the model at both moments.
            beginRemoveRows({}, row, row);
            m_clips.removeAt(row);
            endRemoveRows();
            break;
        case Kind::updated:
            m_clips[row] = m_store.clips()[row];
            Q_EMIT dataChanged(index(row), index(row));
            break;
        // The row of a reset is -1 and is not used here: the whole list is taken anew.
        case Kind::reset:
            beginResetModel();
            m_clips = m_store.clips();
            endResetModel();
            break;
        }
    }

    ClipStore& m_store;
    QList<Clip> m_clips;
};

class ClipStoreTest : public ::testing::Test {
  protected:
    // The order of these members matters: each is built from ones above it, and destruction runs
    // in reverse, so the folder outlives the database and the store outlives the mirror.
    QTemporaryDir dir;
    DefaultsDatabase defaults{dir.filePath(QStringLiteral("preferences.json"))};
    PreferencesStore preferences{defaults};
    ClipStore store{preferences};
    // Every reported change, and the stack's size when it was reported.
    QList<ClipStoreChange> changes;
    QList<qsizetype> sizesSeen;
    // Replays every report; each test ends by checking that it still equals the stack.
    MirrorModel mirror{store};
    // Fatal mode ends the test process at the first broken model rule, instead of recording a
    // failure and going on.
    QAbstractItemModelTester tester{&mirror, QAbstractItemModelTester::FailureReportingMode::Fatal};

    void SetUp() override {
        // Connected after the mirror, which was constructed earlier, so the mirror has already
        // replayed a change when it is recorded here.
        QObject::connect(&store, &ClipStore::clipsChanged, [this](const ClipStoreChange& change) {
            changes.append(change);
            sizesSeen.append(store.clips().size());
        });
    }
    void TearDown() override { EXPECT_EQ(mirror.clips(), store.clips()); }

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

    // Fills the stack directly (no limit), newest first, and forgets the reports it made.
    void fill(const QList<Clip>& clips) {
        // The mirror has replayed the reset by now and stays in step; only the recorded lists are
        // emptied.
        store.setClips(clips);
        changes.clear();
        sizesSeen.clear();
    }
};

} // namespace

// Readable failures: "removed@3" instead of bytes.
void PrintTo(const ClipStoreChange& change, std::ostream* out) {
    // Indexed by the enumerator's value, so the names must keep the order of Kind. The function
    // stands outside the unnamed namespace because gtest finds it by argument-dependent lookup.
    static const char* const names[] = {"inserted", "removed", "updated", "reset"};
    *out << names[int(change.kind)] << '@' << change.row;
}

namespace {

ClipStoreChange at(Kind kind, qsizetype row) {
    return {kind, row};
}
const ClipStoreChange reset{Kind::reset, -1};

TEST_F(ClipStoreTest, AddInsertsNewestFirst) {
    store.add(clip(QStringLiteral("A")));
    store.add(clip(QStringLiteral("B")));
    // The earlier "A" is no longer the newest clip, so this one is inserted instead of being
    // merged with it.
    store.add(clip(QStringLiteral("A")));
    EXPECT_EQ(contents(), (QStringList{"A", "B", "A"}));
    EXPECT_EQ(changes, QList<ClipStoreChange>(3, at(Kind::inserted, 0)));
}

TEST_F(ClipStoreTest, RepeatedCopyRefreshesOnlyTheTime) {
    Clip first = clip(QStringLiteral("same"));
    first.sourceApplicationName = QStringLiteral("Editor");
    store.add(first);
    // Pinned so that the repeat below can be seen to keep the pin.
    store.togglePin(first.id);
    changes.clear();

    Clip again = clip(QStringLiteral("same"));
    again.sourceApplicationName = QStringLiteral("Browser");
    // Set explicitly to a minute later, as two captures in quick succession might not differ
    // measurably in time.
    again.capturedAt.secondsSinceReferenceDate = first.capturedAt.secondsSinceReferenceDate + 60;
    store.add(again);

    ASSERT_EQ(store.clips().size(), 1);
    const Clip& kept = store.clips().first();
    EXPECT_EQ(kept.id, first.id);
    EXPECT_TRUE(kept.isPinned);
    EXPECT_EQ(kept.sourceApplicationName, QStringLiteral("Editor"));
    EXPECT_EQ(kept.capturedAt, again.capturedAt);
    EXPECT_EQ(changes, QList{at(Kind::updated, 0)});

    store.add(again); // the very same time again: nothing changed, nothing reported
    EXPECT_EQ(changes.size(), 1);

    // The same text with another kind is a different clip, so it is inserted.
    store.add(clip(QStringLiteral("same"), false, ClipKind::url));
    EXPECT_EQ(store.clips().size(), 2);
}

TEST_F(ClipStoreTest, LimitRemovesOldestUnpinnedOneChangeEach) {
    // The limit counts unpinned clips only. After the add the rows are u4, u3, u2, u1, p2, p1; u1
    // is the fourth unpinned clip and leaves from row 3, while five clips remain in all.
    preferences.setMaximumStackSize(3);
    // Pinned clips are the oldest here, and stay.
    fill({clip("u3"), clip("u2"), clip("u1"), clip("p2", true), clip("p1", true)});
    store.add(clip(QStringLiteral("u4")));
    EXPECT_EQ(contents(), (QStringList{"u4", "u3", "u2", "p2", "p1"}));
    EXPECT_EQ(changes, (QList{at(Kind::inserted, 0), at(Kind::removed, 3)}));
    // The insertion is reported before anything is removed.
    EXPECT_EQ(sizesSeen, (QList<qsizetype>{6, 5}));
}

TEST_F(ClipStoreTest, LoweredLimitTrimsAtTheNextAdd) {
    fill({clip("7"), clip("6"), clip("5"), clip("4"), clip("3"), clip("2"), clip("1")});
    preferences.setMaximumStackSize(3);
    store.togglePin(store.clips().last().id);
    store.togglePin(store.clips().last().id); // unpinned again: nothing shrinks yet
    EXPECT_EQ(store.clips().size(), 7);
    changes.clear();

    store.add(clip(QStringLiteral("8")));
    EXPECT_EQ(contents(), (QStringList{"8", "7", "6"}));
    // Eight clips fill rows 0 to 7 and three may stay. Removal runs from the oldest upwards, so no
    // removal shifts a row still to be removed: 7, 6, 5, 4, 3.
    EXPECT_EQ(changes, (QList{at(Kind::inserted, 0), at(Kind::removed, 7), at(Kind::removed, 6),
                              at(Kind::removed, 5), at(Kind::removed, 4), at(Kind::removed, 3)}));
}

// A limit of 0 or -5 acts as 1; taken literally it would drop the clip that was just added.
TEST_F(ClipStoreTest, LimitBelowOneKeepsOneUnpinnedClip) {
    for (int limit : {0, -5}) {
        preferences.setMaximumStackSize(limit);
        fill({clip("old")});
        store.add(clip(QStringLiteral("new")));
        EXPECT_EQ(contents(), QStringList{"new"}) << limit;
    }
}

TEST_F(ClipStoreTest, RemoveAndTogglePinReportOnlyRealChanges) {
    const Clip b = clip(QStringLiteral("b"));
    fill({clip("a"), b, clip("c")});

    // Fresh random ids match no clip in the stack, so neither call may report anything.
    store.togglePin(QUuid::createUuid());
    store.remove(QUuid::createUuid());
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(store.clips().size(), 3);

    store.togglePin(b.id);
    EXPECT_TRUE(store.clips()[1].isPinned);
    EXPECT_EQ(store.clips()[1].id, b.id); // pinning does not move it
    store.remove(b.id);
    EXPECT_EQ(contents(), (QStringList{"a", "c"}));
    EXPECT_EQ(changes, (QList{at(Kind::updated, 1), at(Kind::removed, 1)}));
}

TEST_F(ClipStoreTest, ClearAndReplacementsReportAResetOnlyWhenTheStackDiffers) {
    store.clear(); // already empty
    store.replaceAll({});
    store.setClips({});
    EXPECT_TRUE(changes.isEmpty());

    const QList<Clip> two{clip("a", true), clip("b")};
    store.setClips(two);
    // Replacing the stack with an equal one is silent, so the two resets come from the first
    // setClips and from clear.
    store.setClips(two);
    store.clear(); // pinned clips too
    EXPECT_TRUE(store.clips().isEmpty());
    EXPECT_EQ(changes, (QList{reset, reset}));
}

TEST_F(ClipStoreTest, ReplaceAllKeepsNewestUnpinnedAndEveryPinned) {
    preferences.setMaximumStackSize(20);
    QList<Clip> loaded;
    for (int i = 0; i < 30; ++i)
        loaded.append(clip(QString::number(i)));
    // Inserted at row 5, it pushes the unpinned clips from "5" on down by one. With 20 unpinned
    // kept ("0" to "19") and two pinned, 22 remain, and "19" sits at row 20.
    loaded.insert(5, clip(QStringLiteral("pinned early"), true));
    loaded.append(clip(QStringLiteral("pinned late"), true));

    store.replaceAll(loaded);
    const QStringList kept = contents();
    ASSERT_EQ(kept.size(), 22);
    EXPECT_EQ(kept[5], QStringLiteral("pinned early"));
    EXPECT_EQ(kept[20], QStringLiteral("19"));
    EXPECT_EQ(kept.last(), QStringLiteral("pinned late"));
    EXPECT_EQ(changes, QList{reset});
}

TEST_F(ClipStoreTest, CopyingTheStackSharesImageBytes) {
    Clip image = Clip::captured(QStringLiteral("Image 1×1"), ClipKind::image, QByteArray(1 << 20, 'p'));
    store.add(image);
    const QList<Clip> copy = store.clips();
    // Compares addresses, since equal bytes would also pass after a deep copy.
    EXPECT_EQ(copy.first().imageData->constData(), store.clips().first().imageData->constData());
}

// What returns memory to the system listens for this: it must come once for every operation that let
// a large clip go, however many went, and never for small ones or for clips that stay.
TEST_F(ClipStoreTest, LargeClipsLeavingAreReportedOncePerOperation) {
    // With a limit of 2, an add to three unpinned clips removes the last two of them.
    preferences.setMaximumStackSize(2);
    const auto image = [](const QString& name, qsizetype bytes, bool pinned = false) {
        Clip c = Clip::captured(name, ClipKind::image, QByteArray(bytes, 'p'));
        c.isPinned = pinned;
        return c;
    };
    // Exactly the threshold, which already counts as large.
    const Clip screenshot = image(QStringLiteral("screenshot"), ClipStore::largeClipBytes);
    // Sixteen bytes under the threshold, so it stays small even if the 8 bytes of its UTF-16 name
    // are counted.
    const Clip icon = image(QStringLiteral("icon"), ClipStore::largeClipBytes - 16);
    const Clip pinnedShot = image(QStringLiteral("pinned"), 4 << 20, true);
    // QString holds two bytes per character, so half the threshold in characters reaches it
    // exactly.
    const Clip longText = clip(QString(ClipStore::largeClipBytes / 2, u'x'));
    const Clip a = clip(QStringLiteral("a")), b = clip(QStringLiteral("b"));

    struct Case {
        const char* what;
        QList<Clip> before;
        std::function<void(ClipStore&)> operation;
        int reports;
    };
    const QList<Case> cases = {
        {"an add trims two large clips",
         {a, screenshot, longText},
         [](ClipStore& s) { s.add(clip(QStringLiteral("new"))); },
         1},
        {"an add trims small clips only",
         {a, b, icon},
         [](ClipStore& s) { s.add(clip(QStringLiteral("new"))); },
         0},
        {"an add keeps a pinned large clip",
         {a, pinnedShot, b},
         [](ClipStore& s) { s.add(clip(QStringLiteral("new"))); },
         0},
        {"a repeated copy", {screenshot}, [&](ClipStore& s) { s.add(screenshot); }, 0},
        {"a large clip removed", {a, screenshot}, [&](ClipStore& s) { s.remove(screenshot.id); }, 1},
        {"a small clip removed", {a, screenshot}, [&](ClipStore& s) { s.remove(a.id); }, 0},
        {"a pin toggled", {screenshot}, [&](ClipStore& s) { s.togglePin(screenshot.id); }, 0},
        {"cleared with a large clip", {a, pinnedShot}, [](ClipStore& s) { s.clear(); }, 1},
        {"cleared with small clips", {a, icon}, [](ClipStore& s) { s.clear(); }, 0},
        {"replaced without the large clip", {screenshot}, [&](ClipStore& s) { s.setClips({a}); }, 1},
        {"replaced, the large clip kept",
         {screenshot},
         [&](ClipStore& s) {
             // The whole list is replaced, yet the large clip is in the new one too and so has not
             // left.
             s.setClips({a, screenshot});
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filling comes before the counter is connected: it may itself push out the previous
        // case's large clips, which must not count.
        fill(c.before);
        int reports = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&store, &ClipStore::largeClipsLeft, [&] { ++reports; });
        c.operation(store);
        // The lambda refers to this iteration's counter; left connected, it would write to a dead
        // variable during the next case.
        QObject::disconnect(counting);
        EXPECT_EQ(reports, c.reports);
    }
}

} // namespace
