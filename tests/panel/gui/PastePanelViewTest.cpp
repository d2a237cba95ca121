/*
 * Drives the paste panel through its view model, clip store, mouse clicks and timer events, then
 * checks what came out. Results are read in three ways: state asked of the view, pixels of images
 * grabbed from it, and paint events caught on their way to the widgets. For pixel checks, a
 * rectangle comes from the list or its row delegate and is mapped into the grab, so no row
 * position is written down here. Palette and cursor flash time belong to the whole application, so
 * a test that changes one puts it back for the next.
 */
#include "PanelHarness.h"
#include "panel/ClipListModel.h"
#include "panel/ClipListView.h"
#include "panel/ClipRowDelegate.h"
#include "panel/PanelCategoryChips.h"
#include "panel/PanelSearchRow.h"
#include "panel/ThumbnailCache.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>

#include <gtest/gtest.h>

using namespace panelharness;

namespace {

QImage grabPanel(Panel& panel, const QString& screenshot) {
    panel.show();
    // The first paint asks for the thumbnails; the second shows them.
    panel.view->grab();
    // Blocks until the decodes started by the first grab are done. Without it the second grab
    // could still catch placeholders, and the image would depend on timing.
    panel.view->list().thumbnails().waitForPending();
    QImage image = panel.view->grab().toImage();
    image.save(screenshotPath(screenshot));
    return image;
}

// Titles in the order of the row, so comparing the result with a list checks order as well as
// content.
QStringList chipTitles(const PastePanelView& view) {
    QStringList titles;
    for (const PanelCategoryChips::Chip& chip : view.chips().chips())
        titles << clipcategory::title(chip.category);
    return titles;
}

// How many pixels of `area` differ clearly from its first pixel: zero for an empty area.
int markedPixels(const QImage& image, const QRect& area) {
    // The top left pixel stands for the background, so callers must pass an area whose first pixel
    // is unmarked. If it lay on a glyph, the count would be that of the background instead.
    const QColor background = image.pixelColor(area.topLeft());
    int marked = 0;
    // bottom() and right() of a QRect are the last pixels inside it, hence <=. An empty rectangle
    // ends before it starts, so the loops do not run.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added up. A gray step of 20 per channel gives 60
            // and is not counted; a step of 21 gives 63 and is. This keeps faint shades and soft
            // edges out of the count.
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                60)
                ++marked;
        }
    }
    return marked;
}

// The desktop's cursor flash time for one test, put back afterwards.
class DesktopFlashTime {
  public:
    // The old value is read in the initializer list, which runs before the body overwrites it.
    // Declare this object before the Panel: the panel then starts with the new rate and is gone
    // before the old one returns.
    explicit DesktopFlashTime(int milliseconds) : m_saved(QGuiApplication::styleHints()->cursorFlashTime()) {
        QGuiApplication::styleHints()->setCursorFlashTime(milliseconds);
    }
    ~DesktopFlashTime() { QGuiApplication::styleHints()->setCursorFlashTime(m_saved); }

  private:
    int m_saved;
};

// Finds the timer by its object name, so renaming it breaks the blink tests. The result is null
// when there is no such child, which is why callers assert on it before they dereference it.
QTimer* blinkTimer(PanelSearchRow& row) {
    return row.findChild<QTimer*>(QStringLiteral("cursorBlink"));
}

// One timeout of the blink timer, delivered as the event loop delivers it, now.
void tick(QTimer& timer) {
    // The event must carry the timer's own id, because QTimer ignores events with other ids.
    // sendEvent delivers it directly, so the slots on timeout have run when this returns and no
    // real time needs to pass.
    QTimerEvent event(timer.timerId());
    QCoreApplication::sendEvent(&timer, &event);
}

// Every paint event of the application, as it is delivered.
class PaintRecorder : public QObject {
  public:
    explicit PaintRecorder(std::function<void(QWidget*, const QRegion&)> onPaint)
        : m_onPaint(std::move(onPaint)) {
        // A filter on the application object sees the events of every widget in the main thread,
        // so children need not be registered one by one.
        qApp->installEventFilter(this);
    }
    // Taken off while m_onPaint still exists, so no paint can reach a callback that is being
    // destroyed.
    ~PaintRecorder() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
        // Windows that are not widgets can get paint events too, so the type check is what makes
        // the cast to QWidget valid.
        if (event->type() == QEvent::Paint && object->isWidgetType())
            m_onPaint(static_cast<QWidget*>(object), static_cast<QPaintEvent*>(event)->region());
        // False passes the event on, so the widgets still paint as usual while being recorded.
        return false;
    }

  private:
    std::function<void(QWidget*, const QRegion&)> m_onPaint;
};

// The rectangle of a widget inside the view, in device pixels of a grab of the view.
QRect inGrab(const PastePanelView& view, const QWidget& widget, QRect rect, qreal dpr) {
    // The rectangle comes in the widget's own coordinates, and mapTo needs the view to be an
    // ancestor of that widget. Only the corner moves; the size stays.
    rect.moveTopLeft(widget.mapTo(&view, rect.topLeft()));
    // A grab has dpr pixels per logical pixel along each side. At a ratio of 2, a 30x40 rectangle
    // at (10, 20) becomes 60x80 at (20, 40).
    return QRect((rect.topLeft() * dpr), rect.size() * dpr);
}

} // namespace

// Both empty states must leave the card as wide and the list area as high as each other, so the
// panel does not jump when a query stops matching.
TEST(PastePanelViewTest, EmptyStackAndNoResultsKeepTheCardsMeasures) {
    {
        Panel panel;
        grabPanel(panel, QStringLiteral("panel-empty"));
        EXPECT_EQ(panel.view->width(), 560);
        EXPECT_EQ(panel.view->listArea().height(), 336);
        EXPECT_EQ(panel.view->emptyStateText(), QStringLiteral("Nothing copied yet"));
        // The chip for everything stays even when there is no clip to filter.
        EXPECT_EQ(chipTitles(*panel.view), QStringList{QStringLiteral("All")});
        EXPECT_EQ(panel.view->searchRow().countText(), QStringLiteral("0 clips"));
    }
    {
        Panel panel(everyKind());
        panel.viewModel.appendToQuery(QStringLiteral("nothing matches this"));
        grabPanel(panel, QStringLiteral("panel-no-results"));
        EXPECT_EQ(panel.view->width(), 560);
        EXPECT_EQ(panel.view->listArea().height(), 336);
        EXPECT_EQ(panel.view->emptyStateText(), QStringLiteral("No results"));
        // The count is that of the stack: it still says 12 although the query matches none of
        // them.
        EXPECT_EQ(panel.view->searchRow().countText(), QStringLiteral("12 clips"));
        // The chips follow the whole stack, not the query.
        EXPECT_EQ(chipTitles(*panel.view).size(), 8);

        // Clearing the query must bring the list back without reopening the panel; no value means
        // that no empty state is displayed.
        panel.viewModel.setQuery(QString());
        EXPECT_EQ(panel.view->emptyStateText(), std::nullopt);
    }
}

TEST(PastePanelViewTest, ChipRowShowsExactlyTheCategoriesOfTheStack) {
    const struct {
        QList<Clip> stack;
        QStringList chips;
    } cases[] = {
        {{clip(QStringLiteral("a")), imageClip(1)},
         {QStringLiteral("All"), QStringLiteral("Text"), QStringLiteral("Images")}},
        {{clip(QStringLiteral("https://a.example"), ClipKind::url),
          clip(QStringLiteral("#00ff00"), ClipKind::color)},
         {QStringLiteral("All"), QStringLiteral("Links"), QStringLiteral("Colors")}},
        {everyKind(),
         {QStringLiteral("All"), QStringLiteral("Text"), QStringLiteral("Links"), QStringLiteral("Emails"),
          QStringLiteral("Colors"), QStringLiteral("Images"), QStringLiteral("Videos"),
          QStringLiteral("Files")}},
    };
    // A category gets a chip only if the stack holds a clip of it, after the leading All. The
    // comparison is with whole lists, so an extra, missing or misplaced chip fails.
    for (const auto& c : cases) {
        Panel panel(c.stack);
        panel.show();
        EXPECT_EQ(chipTitles(*panel.view), c.chips);
        // Chips stand side by side, inside the card, in order.
        int right = 0;
        for (const PanelCategoryChips::Chip& chip : panel.view->chips().chips()) {
            // right() is the last column inside a chip, so a strictly greater left edge means that
            // the two do not overlap. With the start value 0, the first chip must also begin
            // inside the card's left edge.
            EXPECT_GT(chip.rect.left(), right);
            right = chip.rect.right();
        }
        // 560 is the card's width, as checked in the test of the empty states.
        EXPECT_LT(right, 560);
    }
}

TEST(PastePanelViewTest, ClickingAChipSelectsItsCategoryAndMovesTheSelectionToTheTop) {
    Panel panel(everyKind());
    panel.show();
    // Start away from the top. With index 0 selected already, the check after the first click
    // would pass even if the click moved nothing.
    panel.viewModel.setSelectedIndex(4);
    for (const ClipCategory wanted : {ClipCategory::images, ClipCategory::links, ClipCategory::all}) {
        // Taken as a local copy on each pass: the iterator found below stays valid while the click
        // changes the row, and the next pass uses the rectangles as they are then.
        const auto chips = panel.view->chips().chips();
        const auto chip =
            std::find_if(chips.begin(), chips.end(), [&](const auto& c) { return c.category == wanted; });
        ASSERT_NE(chip, chips.end());
        QTest::mouseClick(&panel.view->chips(), Qt::LeftButton, {}, chip->rect.center());
        EXPECT_EQ(panel.viewModel.category(), wanted);
        EXPECT_EQ(panel.viewModel.selectedIndex(), 0);
    }
    // A click between chips selects nothing.
    const auto chips = panel.view->chips().chips();
    // A category other than All is selected first, so a click wrongly credited to the first chip
    // would change it and show up.
    panel.viewModel.selectCategory(ClipCategory::text);
    // Three columns past the last one inside the first chip, at the height of its middle.
    QTest::mouseClick(&panel.view->chips(), Qt::LeftButton, {},
                      QPoint(chips[0].rect.right() + 3, chips[0].rect.center().y()));
    EXPECT_EQ(panel.viewModel.category(), ClipCategory::text);
}

TEST(PastePanelViewTest, ClickingARowReportsItsClip) {
    Panel panel(everyKind());
    std::vector<Clip> selected;
    QObject::connect(panel.view, &PastePanelView::clipClicked, [&](const Clip& c) { selected.push_back(c); });
    panel.show();
    ClipListView& list = panel.view->list();
    for (const qsizetype index : {0, 3, 5}) {
        const QRect row = list.rectOfClip(index);
        // An empty rectangle would put both clicks outside the row, and the failures after that
        // would mislead.
        ASSERT_FALSE(row.isEmpty());
        // Anywhere on the row, the gap below it included.
        for (const QPoint at : {row.center(), QPoint(row.right() - 12, row.bottom())}) {
            // Clicks go to the viewport, not to the list itself: in a scroll area the viewport
            // receives the mouse, and the row rectangles are in its coordinates.
            QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
            ASSERT_FALSE(selected.empty());
            EXPECT_EQ(selected.back().id, panel.viewModel.visibleClips().at(index).id);
        }
    }
    // Three rows with two clicks each make 6, so this also catches a click reported twice. Later
    // the same number shows that the header added nothing.
    EXPECT_EQ(selected.size(), 6u);
    // A section header is not a clip.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      list.visualRect(list.model()->index(0, 0)).center());
    EXPECT_EQ(selected.size(), 6u);
}

TEST(PastePanelViewTest, EveryKindOfRowWithShortcutsOnTheFirstNineOnly) {
    Panel panel(everyKind());
    panel.viewModel.setSelectedIndex(2);
    grabPanel(panel, QStringLiteral("panel-rows"));
    ClipListView& list = panel.view->list();
    const qreal dpr = panel.view->devicePixelRatioF();

    // Scroll the ninth and tenth rows into view, then look where their labels would be.
    panel.viewModel.setSelectedIndex(10);
    // Index 10 lies below both rows looked at, so scrolling to it shows them and neither carries
    // the selection's colours, which would disturb the pixel count.
    const QImage image = panel.view->grab().toImage();
    image.save(screenshotPath(QStringLiteral("panel-rows-scrolled")));
    for (const qsizetype index : {qsizetype(8), qsizetype(9)}) {
        const QRect row = list.rectOfClip(index);
        // The image holds only what the viewport shows. A row partly scrolled out would make the
        // count below read pixels that belong to something else.
        ASSERT_TRUE(list.viewport()->rect().contains(row)) << index;
        const ClipListModel& model = list.listModel();
        // The layout comes from the list's own delegate, so the place searched for a label follows
        // any change in the row's measures.
        const ClipRowDelegate::RowLayout layout =
            list.rowDelegate().rowLayout(row, index, model.rowOfClipIndex(index), model.rowCount());
        // The label's place: right of the text column, inside the row.
        const QRect labelArea(layout.text.right() + 4, layout.background.top() + 2,
                              layout.background.right() - layout.text.right() - 8,
                              layout.background.height() - 4);
        // The area starts a little inside the row's background, so its first pixel is plain
        // background, as markedPixels needs.
        const int marks = markedPixels(image, inGrab(*panel.view, *list.viewport(), labelArea, dpr));
        // Indexes count from 0: index 8 is the ninth row and has the last shortcut, index 9 is the
        // first row without one. Checking pixels besides the text proves that the label was really
        // painted, or really left out.
        if (index == 8) {
            EXPECT_EQ(layout.shortcutText, QStringLiteral("Ctrl+9"));
            EXPECT_GT(marks, 10);
        } else {
            EXPECT_TRUE(layout.shortcutText.isEmpty());
            EXPECT_EQ(marks, 0);
        }
    }
}

TEST(PastePanelViewTest, ImageRowsShowThePhotoSymbolUntilTheirThumbnailIsReady) {
    // Bytes that no image reader accepts, so the decode of this clip fails while that of its
    // neighbour succeeds.
    Clip broken = imageClip(2, QByteArray("not a png at all"));
    Panel panel({imageClip(1), broken});
    panel.show();
    ClipListView& list = panel.view->list();
    ThumbnailCache& thumbnails = list.thumbnails();
    const qreal dpr = panel.view->devicePixelRatioF();
    const QList<Clip> clips = panel.viewModel.visibleClips();

    // The rectangle of the thumbnail or symbol in a row, in pixels of the grab. It is worked out
    // at the time of the call, from the list's layout at that moment.
    auto leadingFrame = [&](qsizetype index) {
        const ClipListModel& model = list.listModel();
        const QRect row = list.rectOfClip(index);
        return inGrab(
            *panel.view, *list.viewport(),
            list.rowDelegate().rowLayout(row, index, model.rowOfClipIndex(index), model.rowCount()).leading,
            dpr);
    };
    // A painted row asked for its thumbnail and got the symbol: the decode runs elsewhere.
    panel.view->grab();
    // The decode races with this check. Either it is still pending, or it has just finished and
    // the thumbnail is there; both prove that painting the row asked for it.
    EXPECT_TRUE(thumbnails.isPending(clips[0].id) ||
                thumbnails.thumbnail(clips[0].id, *clips[0].imageData, 30 * dpr));
    thumbnails.waitForPending();
    // Valid only after the wait: before it, the failure might not have been noted yet.
    EXPECT_TRUE(thumbnails.hasFailed(clips[1].id));
    EXPECT_FALSE(thumbnails.hasFailed(clips[0].id));

    const QImage after = panel.view->grab().toImage();
    // The thumbnail fills its frame with the picture's colours; the broken one keeps the gray symbol.
    const QRect good = leadingFrame(0);
    const QColor centre = after.pixelColor(good.center());
    // The limit is an average of 90 per channel, 270 for the sum, so slight changes from scaling
    // do not matter.
    EXPECT_LT(centre.red() + centre.green() + centre.blue(), 3 * 90) << "the dark disc in the middle";
    const QColor corner = after.pixelColor(good.topLeft() + QPoint(int(6 * dpr), int(6 * dpr)));
    EXPECT_GT(corner.blue(), 150) << "the gradient's blue corner";
    const QRect bad = leadingFrame(1);
    const QColor badCentre = after.pixelColor(bad.topLeft() + QPoint(int(3 * dpr), int(3 * dpr)));
    // In a gray, red and blue are nearly equal. In the good picture's blue corner they would lie
    // far apart.
    EXPECT_LT(std::abs(badCentre.red() - badCentre.blue()), 20) << "no colours of a picture";
}

TEST(PastePanelViewTest, ColourSwatchesAreTheParsedColourOrGray) {
    // The second text has too few digits for a colour, so its row must fall back to the middle
    // gray.
    Panel panel(
        {clip(QStringLiteral("#ff0000"), ClipKind::color), clip(QStringLiteral("#12"), ClipKind::color)});
    const QImage image = grabPanel(panel, QStringLiteral("panel-colours"));
    ClipListView& list = panel.view->list();
    const qreal dpr = panel.view->devicePixelRatioF();
    const ClipListModel& model = list.listModel();
    const struct {
        qsizetype index;
        QColor expected;
    } cases[] = {{0, QColor(255, 0, 0)}, {1, QColor(128, 128, 128)}};
    for (const auto& c : cases) {
        const QRect row = list.rectOfClip(c.index);
        const QRect frame =
            inGrab(*panel.view, *list.viewport(),
                   list.rowDelegate()
                       .rowLayout(row, c.index, model.rowOfClipIndex(c.index), model.rowCount())
                       .leading,
                   dpr);
        // The centre is far from the swatch's edges, where smoothing mixes in the row's
        // background. The margin of 3 per channel allows for rounding.
        const QColor got = image.pixelColor(frame.center());
        EXPECT_NEAR(got.red(), c.expected.red(), 3) << c.index;
        EXPECT_NEAR(got.green(), c.expected.green(), 3) << c.index;
        EXPECT_NEAR(got.blue(), c.expected.blue(), 3) << c.index;
    }
}

TEST(PastePanelViewTest, MovingTheSelectionScrollsJustEnoughToShowTheRow) {
    QList<Clip> clips;
    for (int i = 0; i < 20; ++i)
        clips << clip(QStringLiteral("Row %1").arg(i), ClipKind::text, false, i);
    Panel panel(clips);
    panel.show();
    ClipListView& list = panel.view->list();
    QScrollBar* scroll = list.verticalScrollBar();
    EXPECT_EQ(scroll->value(), 0);
    const int viewportHeight = list.viewport()->height();

    int lastVisible = 0;
    // Finds the last row that is wholly visible: the loop stops at the first row that sticks out,
    // even by one pixel. The limits after it make sure that there are rows both to walk through
    // and to scroll to.
    while (list.viewport()->rect().contains(list.rectOfClip(lastVisible + 1)))
        ++lastVisible;
    ASSERT_GT(lastVisible, 3);
    ASSERT_LT(lastVisible, 19);

    // Down within the visible rows: nothing moves.
    for (int i = 1; i <= lastVisible; ++i)
        panel.viewModel.moveSelection(1);
    EXPECT_EQ(scroll->value(), 0);

    // Down past the last visible row: the new row ends exactly at the bottom edge.
    for (int i = lastVisible + 1; i < 20; ++i) {
        panel.viewModel.moveSelection(1);
        const QRect row = list.rectOfClip(i);
        // The last pixel line of a viewport of height h is h - 1, and bottom() is inclusive. Exact
        // equality is the point: scrolling further than needed fails as much as scrolling too
        // little.
        EXPECT_EQ(row.bottom(), viewportHeight - 1) << i;
    }
    const int atEnd = scroll->value();
    // With the last row at the bottom edge the list is at its end, so no blank space follows the
    // rows.
    EXPECT_EQ(atEnd, scroll->maximum());

    // Up by one stays put while the row is visible.
    panel.viewModel.moveSelection(-1);
    EXPECT_EQ(scroll->value(), atEnd);

    // Wrapping to the first row scrolls back to the top.
    panel.viewModel.moveSelection(1);
    // The first step returns to row 19, undoing the step up; this one goes past the end and wraps
    // to row 0.
    panel.viewModel.moveSelection(1);
    EXPECT_EQ(panel.viewModel.selectedIndex(), 0);
    EXPECT_EQ(scroll->value(), 0);
}

TEST(PastePanelViewTest, RowsAreAccessibleAsClipNWithTheSelectedState) {
    Panel panel(everyKind());
    panel.viewModel.setSelectedIndex(1);
    panel.show();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&panel.view->list());
    ASSERT_NE(list, nullptr);
    QStringList names;
    QStringList selectedNames;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* child = list->child(i);
        // The children of an item view include its scroll bars, which are not rows, and an entry
        // may be null. Section headers do stay in, which is how "Pinned" gets among the names.
        if (!child || child->role() == QAccessible::ScrollBar)
            continue;
        const QString name = child->text(QAccessible::Name);
        names << name;
        if (child->state().selected)
            selectedNames << name;
    }
    EXPECT_TRUE(names.contains(QStringLiteral("Clip 1: Meeting notes: ship the panel on Friday")))
        << names.join('\n').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("Clip 3: someone@example.org")));
    EXPECT_TRUE(names.contains(QStringLiteral("Pinned")));
    const QString second = QStringLiteral("Clip 2: ") + panel.viewModel.visibleClips().at(1).displayText();
    // Compared as a whole list, so a second row that also claims to be selected fails the test.
    EXPECT_EQ(selectedNames, QStringList{second});

    panel.viewModel.moveSelection(1);
    selectedNames.clear();
    // The children are asked again because the state has to be read after the move; the names
    // gathered above describe the old selection.
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* child = list->child(i);
        if (child && child->role() != QAccessible::ScrollBar && child->state().selected)
            selectedNames << child->text(QAccessible::Name);
    }
    EXPECT_EQ(selectedNames, QStringList{QStringLiteral("Clip 3: someone@example.org")});
}

TEST(PastePanelViewTest, TheCursorBlinksAtTheDesktopsRateUntilItsTimeoutAndAfreshAfterAKey) {
    const DesktopFlashTime desktop(800);
    Panel panel(everyKind());
    // Without a value the view no longer has reduced motion forced on it and follows the desktop,
    // so the cursor may blink.
    panel.view->setReduceMotion(std::nullopt);
    panel.show();
    PanelSearchRow& row = panel.view->searchRow();
    ASSERT_NE(blinkTimer(row), nullptr);
    QTimer& blink = *blinkTimer(row);
    EXPECT_TRUE(row.isBlinking());
    EXPECT_EQ(blink.interval(), 400) << "shown half the period, hidden the other half";
    EXPECT_TRUE(row.isCursorShown());

    // 10 s at 0.8 s a period: 13 periods, 26 changes, the last of which shows it for good.
    const int changes = 2 * ((PanelSearchRow::blinkTimeoutMs + 799) / 800);
    // Changes 1 to 25. The cursor starts out shown, so odd changes hide it and even ones show it;
    // the number is even so that blinking ends with the cursor visible.
    for (int i = 1; i < changes; ++i) {
        tick(blink);
        ASSERT_EQ(row.isCursorShown(), i % 2 == 0) << "change " << i;
        ASSERT_TRUE(row.isBlinking()) << "change " << i;
    }
    tick(blink);
    EXPECT_FALSE(row.isBlinking()) << "still after the timeout";
    EXPECT_TRUE(row.isCursorShown());

    // A key starts it again, shown for a whole half period first.
    panel.view->restartCursorBlink();
    EXPECT_TRUE(row.isBlinking());
    EXPECT_TRUE(row.isCursorShown());
    tick(blink);
    EXPECT_FALSE(row.isCursorShown());
    // A letter typed while it is hidden shows it at once, and the timeout counts from that key.
    for (int i = 1; i < changes - 2; ++i)
        tick(blink);
    panel.viewModel.appendToQuery(QStringLiteral("n"));
    EXPECT_TRUE(row.isCursorShown());
    // 24 of the 26 changes were used up before the key, so without a restart the second of these
    // three ticks would end the blinking. Counted from the key they are changes 1 to 3, and the
    // odd third one leaves the cursor hidden.
    tick(blink);
    tick(blink);
    tick(blink);
    EXPECT_TRUE(row.isBlinking()) << "the timeout restarted with the key";
    EXPECT_FALSE(row.isCursorShown());
}

TEST(PastePanelViewTest, TheCursorStandsStillWhereTheDesktopsDoesAndWhileHidden) {
    const DesktopFlashTime desktop(1000);
    Panel panel(everyKind());
    panel.show();
    PanelSearchRow& row = panel.view->searchRow();
    EXPECT_FALSE(row.isBlinking()) << "reduced motion forced";
    EXPECT_TRUE(row.isCursorShown());

    panel.view->setReduceMotion(std::nullopt);
    ASSERT_NE(blinkTimer(row), nullptr);
    QTimer& blink = *blinkTimer(row);
    EXPECT_TRUE(row.isBlinking());
    EXPECT_EQ(blink.interval(), 500);
    // Hide the cursor first; otherwise its being shown after the setting changes to 0 would prove
    // nothing.
    tick(blink);
    ASSERT_FALSE(row.isCursorShown());
    // The desktop's setting follows its changes: 0 is "do not blink", and the cursor comes back.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    EXPECT_FALSE(row.isBlinking());
    EXPECT_TRUE(row.isCursorShown());
    QGuiApplication::styleHints()->setCursorFlashTime(600);
    // Going from 0 back to a positive time must start the timer again, at half the new period: 600
    // gives 300.
    EXPECT_TRUE(row.isBlinking());
    EXPECT_EQ(blink.interval(), 300);

    // A hidden panel runs no timer, and shows a fresh cursor when it opens again.
    tick(blink);
    panel.window->hide();
    EXPECT_FALSE(row.isBlinking());
    EXPECT_TRUE(row.isCursorShown());
    panel.show();
    EXPECT_TRUE(row.isBlinking());
}

TEST(PastePanelViewTest, ABlinkRepaintsTheCursorAloneAndNothingBetweenTwoChanges) {
    // Fast, so that the test does not wait long for real changes; a stack without images or website
    // icons, whose rows have nothing to fetch later.
    const DesktopFlashTime desktop(200);
    Panel panel({clip(QStringLiteral("one")), clip(QStringLiteral("two"))});
    panel.view->setReduceMotion(std::nullopt);
    panel.show();
    // The end of this test reads the real screen, so the window has to be on it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.window.get()));
    QTest::qWait(300); // the first frames of the window and its activation

    PanelSearchRow& row = panel.view->searchRow();
    // In window coordinates, so it can be compared with paints of widgets at any depth.
    const QRect cursor(row.mapTo(panel.window.get(), row.cursorRect().topLeft()), row.cursorRect().size());
    struct Paint {
        int change; // the number of cursor changes before it
        QString widget;
        QRect area; // in the window's coordinates
    };
    std::vector<Paint> paints;
    int changes = 0;
    ASSERT_NE(blinkTimer(row), nullptr);
    // Counts real timeouts. Each paint is stored with the count at its time, which ties it to the
    // change it followed.
    QObject::connect(blinkTimer(row), &QTimer::timeout, [&] { ++changes; });
    PaintRecorder recorder([&](QWidget* widget, const QRegion& region) {
        // The recorder sees the whole application; paints of other windows say nothing about the
        // cursor.
        if (widget->window() == panel.window.get())
            paints.push_back({changes, QString::fromLatin1(widget->metaObject()->className()),
                              QRect(widget->mapTo(panel.window.get(), region.boundingRect().topLeft()),
                                    region.boundingRect().size())});
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes >= 5; }, 10000));

    std::map<int, int> rowPaints;
    for (const Paint& p : paints) {
        if (p.change == 0)
            continue; // before the first change seen here
        // This holds for every widget in the window, not just the search row: the widgets behind
        // it may repaint too, but only under the cursor.
        EXPECT_TRUE(cursor.contains(p.area)) << p.widget.toStdString() << " painted " << p.area.x() << ","
                                             << p.area.y() << " " << p.area.width() << "x" << p.area.height();
        if (p.widget == QLatin1String("PanelSearchRow"))
            ++rowPaints[p.change];
    }
    // The latest change is left out because its paint may not have arrived when the wait ended.
    // With 5 changes, 1 to 4 are checked. A change without any paint reads as 0 from the map and
    // fails.
    for (int change = 1; change < changes; ++change)
        EXPECT_EQ(rowPaints[change], 1) << "after change " << change;

    // And on the screen, which shows what was flushed of those small paints: the cursor comes and goes
    // over the row's own background.
    const QRect around = cursor.adjusted(-3, 0, 3, 0);
    // The area is three pixels wider than the cursor on both sides, so its first pixel is the
    // row's background and the cursor counts as marks.
    for (const bool shown : {false, true}) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return row.isCursorShown() == shown; }, 5000));
        QCoreApplication::processEvents(); // its paint and flush
        // Reads the window's pixels from the screen. Grabbing the widget would paint it afresh and
        // hide a blink that was painted but not flushed.
        const QImage screen = panel.window->screen()->grabWindow(panel.window->winId()).toImage();
        EXPECT_EQ(markedPixels(screen, around) > 0, shown) << (shown ? "shown" : "hidden");
    }
}

TEST(PastePanelViewTest, TheCardIsTranslucentOnlyWithACompositor) {
    Panel panel(everyKind());
    panel.show();
    auto render = [&] {
        QImage image(panel.view->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, which would otherwise fill the
        // transparent image and cover up the card's own alpha.
        panel.view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QImage opaque = render();
    EXPECT_EQ(qAlpha(opaque.pixel(1, 1)), 255) << "square opaque card";
    EXPECT_EQ(qAlpha(opaque.pixel(280, 200)), 255);

    panel.compositor.setRunning(true);
    EXPECT_TRUE(panel.view->isTranslucent());
    const QImage translucent = render();
    // The same pixel was opaque without a compositor: the card then is a full square, and with one
    // its rounded corner leaves this pixel empty.
    EXPECT_EQ(qAlpha(translucent.pixel(1, 1)), 0) << "outside the rounded corner";
    // A point well inside the card. It must be see-through but more than half opaque.
    const int inside = qAlpha(translucent.pixel(280, 200));
    EXPECT_GT(inside, 128);
    EXPECT_LT(inside, 255);
    panel.window->grab().save(screenshotPath(QStringLiteral("panel-translucent")));
}

TEST(PastePanelViewTest, FollowsADarkPalette) {
    const QPalette light = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x7e, 0xe0));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    // Set before the panel is made, so the first part tests a start in the dark and the later
    // switch tests a change while shown. Use only EXPECT from here on: a failed ASSERT would
    // return early and leave the dark palette to the next test.
    QApplication::setPalette(dark);
    {
        Panel panel(everyKind());
        panel.viewModel.setSelectedIndex(1);
        const QImage image = grabPanel(panel, QStringLiteral("panel-dark"));
        // Halfway across and 4 logical pixels below the top edge, to read the card's background
        // and no text.
        const QColor background =
            image.pixelColor(image.width() / 2, int(4 * panel.view->devicePixelRatioF()));
        EXPECT_LT(background.lightness(), 80);
        EXPECT_GT(panel.view->style().primary.lightness(), 200);

        // A palette change while shown restyles at once.
        QApplication::setPalette(light);
        // Lets the palette change events that are still queued reach the view before its style is
        // read.
        QCoreApplication::processEvents();
        EXPECT_LT(panel.view->style().primary.lightness(), 100);
    }
    QApplication::setPalette(light);
}

TEST(PastePanelViewTest, FollowsTheStackWhileOpenAndCatchesUpWhenShownAgain) {
    Panel panel({clip(QStringLiteral("first"))});
    panel.show();
    // Headers are left out, so the lists compared below hold clips only, from top to bottom.
    auto shownTexts = [&] {
        QStringList texts;
        const ClipListModel& model = panel.view->list().listModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            if (!model.entry(row).isHeader)
                texts << model.entry(row).text;
        }
        return texts;
    };
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("first")});

    // A clip captured while the panel is open shows up at once, in the list and in the count.
    panel.store.add(clip(QStringLiteral("second"), ClipKind::text, false, 0));
    // No events are processed in between, so the list must have been updated by the time add
    // returns. New clips go on top.
    EXPECT_EQ(shownTexts(), (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    EXPECT_EQ(panel.view->searchRow().countText(), QStringLiteral("2 clips"));

    // Changes while hidden are read when the panel shows again.
    panel.window->hide();
    // Removes "second", the newest clip. With "third" added after it, the panel has both a removal
    // and an addition to catch up on.
    panel.store.remove(panel.store.clips().at(0).id);
    panel.store.add(clip(QStringLiteral("third"), ClipKind::text, false, 0));
    panel.show();
    EXPECT_EQ(shownTexts(), (QStringList{QStringLiteral("third"), QStringLiteral("first")}));

    // Emptied while open: the empty state replaces the list.
    panel.store.clear();
    EXPECT_EQ(panel.view->emptyStateText(), QStringLiteral("Nothing copied yet"));
    panel.store.add(clip(QStringLiteral("fourth"), ClipKind::text, false, 0));
    // A single new clip must end the empty state again while the panel stays open.
    EXPECT_EQ(panel.view->emptyStateText(), std::nullopt);
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("fourth")});
}
