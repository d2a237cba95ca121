#include "panel/PastePanelViewModel.h"
#include "panel/ClipDates.h"
#include "support/FakePlatform.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Noon on Wednesday 7 January 2026, local time: "today" in every test.
const QDateTime testNow(QDate(2026, 1, 7), QTime(12, 0));

Timestamp at(const QDateTime& local) {
    return {double(local.toMSecsSinceEpoch()) / 1000.0 - Timestamp::referenceDateUnixSeconds};
}

Timestamp daysAgo(int days, QTime time = QTime(9, 30)) {
    return at(QDateTime(testNow.date().addDays(-days), time));
}

class PastePanelViewModelTest : public ::testing::Test, protected TemporaryStore {
  protected:
    PastePanelViewModel model{store};

    void SetUp() override {
        preferences.setMaximumStackSize(50);
        model.setClock([] { return testNow; });
        model.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    static Clip clip(QString content, ClipKind kind = ClipKind::text, bool pinned = false,
                     Timestamp capturedAt = daysAgo(0)) {
        Clip c = Clip::captured(std::move(content), kind);
        c.isPinned = pinned;
        c.capturedAt = capturedAt;
        return c;
    }

    // The stack as given, newest first.
    void setStack(QList<Clip> clips) { store.setClips(std::move(clips)); }

    QStringList visible() const {
        QStringList contents;
        for (const Clip& c : model.visibleClips())
            contents << c.content;
        return contents;
    }

    // "Title: index content, index content | Title: …"
    QString sectionsText() const {
        QStringList parts;
        for (const ClipSection& section : model.sections()) {
            QStringList rows;
            for (const ClipSectionRow& row : section.rows)
                rows << QString::number(row.index) + ' ' + row.clip.content;
            parts << section.title + ": " + rows.join(", ");
        }
        return parts.join(" | ");
    }
};

TEST_F(PastePanelViewModelTest, AnEmptyStackOffersNothingAndIgnoresMoves) {
    EXPECT_TRUE(model.visibleClips().isEmpty());
    EXPECT_TRUE(model.sections().isEmpty());
    EXPECT_EQ(model.availableCategories(), QList<ClipCategory>{ClipCategory::all});
    EXPECT_FALSE(model.selectedClip());
    QSignalSpy selection(&model, &PastePanelViewModel::selectedIndexChanged);
    QSignalSpy category(&model, &PastePanelViewModel::categoryChanged);
    model.moveSelection(1);
    model.moveSelection(-1);
    model.cycleCategory(1);
    model.togglePinOfSelection();
    EXPECT_EQ(model.selectedIndex(), 0);
    EXPECT_EQ(selection.count(), 0);
    EXPECT_EQ(category.count(), 0);
}

TEST_F(PastePanelViewModelTest, SelectionWrapsAroundAndComesBackFromPastTheEnd) {
    setStack({clip("a"), clip("b"), clip("c")});
    const struct {
        qsizetype from;
        int step;
        qsizetype to;
    } cases[] = {{2, +1, 0}, {0, -1, 2}, {0, +1, 1}, {1, -1, 0}, {5, +1, 0}, {3, -1, 2}};
    for (const auto& c : cases) {
        model.setSelectedIndex(c.from);
        model.moveSelection(c.step);
        EXPECT_EQ(model.selectedIndex(), c.to) << c.from << " by " << c.step;
    }
    model.setSelectedIndex(-4);
    EXPECT_EQ(model.selectedIndex(), 0) << "the selection is never negative";
}

TEST_F(PastePanelViewModelTest, PinnedClipsComeFirstAndTheRestRunInDatedSections) {
    const struct {
        const char* name;
        QList<Clip> stack;
        const char* visible;
        const char* sections;
    } cases[] = {
        {"pinned, today, yesterday",
         {clip("A"), clip("C", ClipKind::text, false, daysAgo(1)),
          clip("B", ClipKind::text, true, daysAgo(7))},
         "B A C",
         "Pinned: 0 B | Today: 1 A | Yesterday: 2 C"},
        {"two clips of one older day share its section; the day before gets its own",
         {clip("X", ClipKind::text, false, daysAgo(2, QTime(18, 0))),
          clip("Y", ClipKind::text, false, daysAgo(2, QTime(0, 5))),
          clip("Z", ClipKind::text, false, daysAgo(3, QTime(23, 59)))},
         "X Y Z",
         "Monday, Jan 5: 0 X, 1 Y | Sunday, Jan 4: 2 Z"},
        {"sections are runs: a day that comes back starts a section again",
         {clip("new"), clip("old", ClipKind::text, false, daysAgo(1)), clip("newer again")},
         "new old newer again",
         "Today: 0 new | Yesterday: 1 old | Today: 2 newer again"},
        {"the pinned group keeps stack order",
         {clip("u1"), clip("p1", ClipKind::text, true), clip("u2"), clip("p2", ClipKind::text, true)},
         "p1 p2 u1 u2",
         "Pinned: 0 p1, 1 p2 | Today: 2 u1, 3 u2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setStack(c.stack);
        EXPECT_EQ(visible().join(' '), QString::fromUtf8(c.visible));
        EXPECT_EQ(sectionsText(), QString::fromUtf8(c.sections));
    }
}

TEST_F(PastePanelViewModelTest, TitlesFollowTheClockAcrossMidnight) {
    QDateTime now(QDate(2026, 1, 7), QTime(23, 59, 59));
    model.setClock([&now] { return now; });
    setStack({clip("late", ClipKind::text, false, at(QDateTime(QDate(2026, 1, 7), QTime(23, 0))))});
    EXPECT_EQ(sectionsText(), "Today: 0 late");
    now = QDateTime(QDate(2026, 1, 8), QTime(0, 0, 1));
    EXPECT_EQ(sectionsText(), "Yesterday: 0 late");
    now = QDateTime(QDate(2026, 1, 9), QTime(0, 0, 1));
    EXPECT_EQ(sectionsText(), "Wednesday, Jan 7: 0 late");
}

TEST_F(PastePanelViewModelTest, DatesAndTimesReadTheLocalesOwnWay) {
    const Timestamp monday = at(QDateTime(QDate(2026, 1, 5), QTime(15, 7)));
    const struct {
        QLocale locale;
        const char* title;
        const char* time;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Monday, Jan 5", "3:07 PM"},
        {QLocale(QLocale::German, QLocale::Germany), "Montag, 5. Jan.", "15:07"},
        {QLocale(QLocale::French, QLocale::France), "lundi 5 janv.", "15:07"},
        {QLocale::c(), "Monday, Jan 5", "15:07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(clipdates::sectionTitle(monday, testNow, c.locale), QString::fromUtf8(c.title));
        // Locales differ in the space before the day period (a narrow no-break space in newer data).
        EXPECT_EQ(
            clipdates::timeOfDay(monday, c.locale).replace(QChar(0x202F), ' ').replace(QChar(0xA0), ' '),
            QString::fromUtf8(c.time));
    }
}

TEST_F(PastePanelViewModelTest, CategoriesOfferWhatTheWholeStackHoldsAndCycleOverThem) {
    setStack({clip("words"), clip("png", ClipKind::image), clip("more words")});
    const QList<ClipCategory> expected{ClipCategory::all, ClipCategory::text, ClipCategory::images};
    EXPECT_EQ(model.availableCategories(), expected);

    const ClipCategory forward[] = {ClipCategory::text, ClipCategory::images, ClipCategory::all};
    for (ClipCategory next : forward) {
        model.setSelectedIndex(1);
        model.cycleCategory(+1);
        EXPECT_EQ(model.category(), next);
        EXPECT_EQ(model.selectedIndex(), 0);
    }
    model.cycleCategory(-1);
    EXPECT_EQ(model.category(), ClipCategory::images);
    EXPECT_EQ(visible(), QStringList{"png"});

    // Neither the query nor the category changes the chips.
    model.setQuery(QStringLiteral("nothing matches this"));
    EXPECT_EQ(model.availableCategories(), expected);
}

TEST_F(PastePanelViewModelTest, QueryAndCategoryNarrowTogether) {
    setStack({clip("foo bar"), clip("https://foo.example", ClipKind::url), clip("#ff0000", ClipKind::color)});
    model.setQuery(QStringLiteral("  FOO "));
    EXPECT_EQ(visible(), (QStringList{"foo bar", "https://foo.example"}));
    model.selectCategory(ClipCategory::links);
    EXPECT_EQ(visible(), QStringList{"https://foo.example"}) << "a text clip is not a link";
    EXPECT_EQ(model.availableCategories(), (QList<ClipCategory>{ClipCategory::all, ClipCategory::text,
                                                                ClipCategory::links, ClipCategory::colors}));
}

TEST_F(PastePanelViewModelTest, ACategoryWhoseLastClipLeftCannotBeCycledButAllBringsEverythingBack) {
    const Clip colour = clip("#00ff00", ClipKind::color);
    setStack({clip("text"), colour});
    model.selectCategory(ClipCategory::colors);
    store.remove(colour.id);
    EXPECT_FALSE(model.availableCategories().contains(ClipCategory::colors));
    model.cycleCategory(+1);
    EXPECT_EQ(model.category(), ClipCategory::colors);
    model.cycleCategory(-1);
    EXPECT_EQ(model.category(), ClipCategory::colors);
    EXPECT_TRUE(visible().isEmpty());
    model.setSelectedIndex(3);
    model.selectCategory(ClipCategory::all);
    EXPECT_EQ(visible(), QStringList{"text"});
    EXPECT_EQ(model.selectedIndex(), 0);
}

TEST_F(PastePanelViewModelTest, TypingAppendsAndDeleteRemovesOneUserPerceivedCharacter) {
    setStack({clip("a"), clip("b")});
    model.setSelectedIndex(1);
    model.appendToQuery(QStringLiteral("a"));
    EXPECT_EQ(model.selectedIndex(), 0);
    model.setSelectedIndex(1);
    model.appendToQuery(QStringLiteral("b"));
    EXPECT_EQ(model.query(), "ab");
    EXPECT_EQ(model.selectedIndex(), 0);

    const struct {
        const char* name;
        QString query;
        QString left;
    } cases[] = {
        {"a plain letter", "ab", "a"},
        {"a letter with a combining accent", QString::fromUtf8("cafe\u0301"), "caf"},
        {"a thumbs-up with a skin tone", QString::fromUtf8("ok \U0001F44D\U0001F3FD"), "ok "},
        {"a family joined by zero-width joiners",
         QString::fromUtf8("x\U0001F469\u200D\U0001F469\u200D\U0001F467"), "x"},
        {"a flag of two regional indicators", QString::fromUtf8("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"),
         QString::fromUtf8("\U0001F1E9\U0001F1EA")},
        {"a Korean syllable of jamo", QString::fromUtf8("\u1100\u1161\u11A8"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.setQuery(c.query);
        model.setSelectedIndex(1);
        model.deleteBackward();
        EXPECT_EQ(model.query(), c.left);
        EXPECT_EQ(model.selectedIndex(), 0);
    }

    model.setQuery(QString());
    model.setSelectedIndex(1);
    QSignalSpy query(&model, &PastePanelViewModel::queryChanged);
    model.deleteBackward();
    EXPECT_EQ(query.count(), 0);
    EXPECT_EQ(model.selectedIndex(), 1) << "with nothing to delete, nothing changes";
}

TEST_F(PastePanelViewModelTest, TheSelectionFollowsAClipItPins) {
    const struct {
        const char* name;
        QList<Clip> stack;
        qsizetype selected;
        const char* visibleAfter;
        qsizetype selectedAfter;
    } cases[] = {
        {"pinning the last clip moves it into the pinned group, after the older pin",
         {clip("P", ClipKind::text, true), clip("U1"), clip("U2"), clip("U3")},
         3,
         "P U3 U1 U2",
         1},
        {"pinning puts it before a pin further down the stack",
         {clip("U1"), clip("U2"), clip("P", ClipKind::text, true)},
         1,
         "U1 P U2",
         0},
        {"unpinning returns it among the dated clips",
         {clip("P", ClipKind::text, true), clip("U")},
         0,
         "P U",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setStack(c.stack);
        model.setSelectedIndex(c.selected);
        model.togglePinOfSelection();
        EXPECT_EQ(visible().join(' '), QString::fromUtf8(c.visibleAfter));
        EXPECT_EQ(model.selectedIndex(), c.selectedAfter);
    }

    // A pin that takes the clip out of the filter leaves the selection where it was.
    setStack({clip("x1"), clip("x2")});
    model.setQuery(QStringLiteral("x2"));
    model.togglePinOfSelection();
    EXPECT_TRUE(store.clips()[1].isPinned);
    EXPECT_EQ(model.selectedIndex(), 0);
}

TEST_F(PastePanelViewModelTest, ShortcutsClampingAndReset) {
    setStack({clip("1"), clip("2"), clip("3"), clip("4")});
    EXPECT_EQ(model.clipForShortcut(1)->content, "1");
    EXPECT_EQ(model.clipForShortcut(4)->content, "4");
    EXPECT_FALSE(model.clipForShortcut(5));
    EXPECT_FALSE(model.clipForShortcut(0));

    model.setSelectedIndex(3);
    store.remove(store.clips()[3].id);
    EXPECT_FALSE(model.selectedClip()) << "past the end until the panel clamps it";
    model.clampSelection();
    EXPECT_EQ(model.selectedIndex(), 2);
    model.setSelectedIndex(1);
    model.clampSelection();
    EXPECT_EQ(model.selectedIndex(), 1) << "a selection inside the list is left alone";
    store.clear();
    model.setSelectedIndex(2);
    model.clampSelection();
    EXPECT_EQ(model.selectedIndex(), 0);

    model.setQuery(QStringLiteral("x"));
    model.setCategory(ClipCategory::files);
    model.setSelectedIndex(4);
    QStringList order;
    QObject::connect(&model, &PastePanelViewModel::queryChanged, [&] { order << "query"; });
    QObject::connect(&model, &PastePanelViewModel::categoryChanged, [&] { order << "category"; });
    QObject::connect(&model, &PastePanelViewModel::selectedIndexChanged, [&] { order << "selection"; });
    model.reset();
    EXPECT_EQ(model.query(), "");
    EXPECT_EQ(model.category(), ClipCategory::all);
    EXPECT_EQ(model.selectedIndex(), 0);
    EXPECT_EQ(order, (QStringList{"query", "category", "selection"}));
    model.reset();
    EXPECT_EQ(order.size(), 3) << "writes of the same value notify nobody";
}

TEST_F(PastePanelViewModelTest, ReadsAreFreshWhoeverAsksFirstAfterAChange) {
    setStack({clip("old")});
    EXPECT_EQ(visible(), QStringList{"old"});
    // A listener of the store that runs before the view model hears of the change must not read the
    // stack as it was.
    ClipStore otherOrder{preferences};
    QStringList seen;
    PastePanelViewModel* late = nullptr;
    QObject::connect(&otherOrder, &ClipStore::clipsChanged, [&] {
        for (const Clip& c : late->visibleClips())
            seen << c.content;
    });
    PastePanelViewModel model2{otherOrder};
    late = &model2;
    EXPECT_TRUE(late->visibleClips().isEmpty());
    otherOrder.add(clip("new"));
    EXPECT_EQ(seen, QStringList{"new"});

    store.add(clip("newer"));
    EXPECT_EQ(visible(), (QStringList{"newer", "old"}));
    store.togglePin(store.clips()[1].id);
    EXPECT_EQ(sectionsText(), "Pinned: 0 old | Today: 1 newer");
}

} // namespace
