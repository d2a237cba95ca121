/*
 * Exercises the settings window against real preference, clip and login item objects in a
 * temporary folder, with a fake application list and pasteboard. The fixture plays the
 * application's part: the window only signals that the archive should be deleted or saved, and
 * handlers connected here do it. A change of the clip stack also queues a save, which runs once
 * events are processed, so tests of the archive depend on that order. Tests click controls and
 * read the JSON files back, or change a service directly and expect the window to follow. Most
 * checks on preferences come straight after the action, because changes are to be stored at once.
 */
#include "windows/SettingsWindow.h"

#include "model/ClipPersistence.h"
#include "model/ClipStore.h"
#include "model/DefaultsDatabase.h"
#include "model/PreferencesStore.h"
#include "platform/LoginItemManager.h"
#include "platform/fake/FakeApplicationCatalogue.h"
#include "platform/fake/FakePasteboard.h"
#include "windows/ApplicationChooser.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Declaration order matters: the paths need home, preferences needs defaults, and clipStore needs
// preferences. The window comes last because it is built on the services above it.
class SettingsWindowTest : public ::testing::Test {
  protected:
    QTemporaryDir home;
    QString preferencesPath = home.filePath(QStringLiteral("config/Vellumo/preferences.json"));
    // Must name the file that persistence writes in its folder below. Tests open it directly, so
    // they see the disk and not the store's memory.
    QString archivePath = home.filePath(QStringLiteral("data/Vellumo/clips.json"));
    DefaultsDatabase defaults{preferencesPath};
    PreferencesStore preferences{defaults};
    ClipStore clipStore{preferences};
    ClipPersistence persistence{home.filePath(QStringLiteral("data/Vellumo"))};
    LoginItemManager loginItems{home.filePath(QStringLiteral("config/autostart/vellumo.desktop")),
                                QStringLiteral("/usr/bin/vellumo")};
    FakeApplicationCatalogue applications;
    // Counts the window's requests to delete the archive, whether or not a file was there to
    // delete.
    int archiveDeletions = 0;
    FakePasteboard pasteboard;
    std::unique_ptr<SettingsWindow> window;

    void SetUp() override {
        const QString editorIcon = home.filePath(QStringLiteral("editor.png"));
        QImage icon(64, 64, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so it is cleared before the rounded square is drawn
        // on it.
        icon.fill(Qt::transparent);
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x35, 0x84, 0xe4));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(16, 18, 32, 5));
        painter.drawRect(QRectF(16, 30, 24, 5));
        painter.drawRect(QRectF(16, 42, 28, 5));
        // The painter stays in scope until SetUp() returns, so painting is ended explicitly before
        // the image is saved.
        painter.end();
        ASSERT_TRUE(icon.save(editorIcon));

        // Link Helper alone has the last flag set, and the chooser is expected to leave it out.
        // The editor is the one entry with an icon file. org.example.Uninstalled, which some tests
        // exclude, is missing here on purpose, so that no name can be found for it.
        applications.setApplications({
            {QStringLiteral("org.example.Editor"), QStringLiteral("Text Editor"), editorIcon, {}, false},
            {QStringLiteral("org.example.Helper"), QStringLiteral("Link Helper"), {}, {}, true},
            {QStringLiteral("org.example.Terminal"), QStringLiteral("Terminal"), {}, {}, false},
            {QStringLiteral("org.example.Browser"), QStringLiteral("Web Browser"), {}, {}, false},
        });

        // As the application does: every change of the stack schedules a save, which runs later.
        QObject::connect(
            &clipStore, &ClipStore::clipsChanged, &clipStore, [this] { saveClips(); }, Qt::QueuedConnection);
    }

    void TearDown() override { window.reset(); }

    void saveClips() {
        // Writes nothing while the stack is to be cleared on quit. Without this check a save still
        // waiting in the queue would bring back an archive that had just been deleted.
        if (!preferences.clearStackOnQuit())
            persistence.save(clipStore.clips());
    }

    SettingsWindow& open() {
        window = std::make_unique<SettingsWindow>(
            SettingsWindow::Services{preferences, loginItems, clipStore, applications, pasteboard});
        // A direct call on the same thread, so the file is gone by the time the click that caused
        // it returns. Tests look for it without waiting.
        QObject::connect(window.get(), &SettingsWindow::archiveDeletionRequested, [this] {
            ++archiveDeletions;
            persistence.deleteFile();
        });
        QObject::connect(window.get(), &SettingsWindow::saveRequested, [this] { saveClips(); });
        window->showAndRaise();
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    void showTab(int index) {
        // Tab 0 is General and tab 1 is Privacy. Events are processed so that the new page is laid
        // out before a test clicks on it.
        window->findChild<QTabWidget*>()->setCurrentIndex(index);
        QApplication::processEvents();
    }

    template <typename T> T* find(const QString& name) const {
        T* widget = window->findChild<T*>(name);
        // Reports the missing name but lets the test continue with null, so a test that could not
        // go on asserts for itself.
        EXPECT_NE(widget, nullptr) << qPrintable(name);
        return widget;
    }

    QJsonObject storedPreferences() const {
        QFile file(preferencesPath);
        // A missing or unreadable file gives an empty object, so a lookup then falls back to its
        // default value.
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                              : QJsonObject();
    }
    // Keeps the order of the file, so tests can check where an entry was added as well as whether
    // it is there.
    QStringList storedExclusions() const {
        QStringList identifiers;
        for (const QJsonValue& value : storedPreferences().value("excludedBundleIdentifiers").toArray())
            identifiers.append(value.toString());
        return identifiers;
    }
    // The archive's clip contents; nothing when there is no archive.
    std::optional<QStringList> archivedContents() const {
        QFile file(archivePath);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // An archive that exists but holds no clips gives an empty list, which is not equal to
        // nullopt. Tests can tell an emptied archive from a deleted one.
        QStringList contents;
        for (const QJsonValue& clip :
             QJsonDocument::fromJson(file.readAll()).object().value("clips").toArray())
            contents.append(clip.toObject().value("content").toString());
        return contents;
    }

    void fillStack() {
        Clip pinned = Clip::captured(QStringLiteral("pinned"), ClipKind::text);
        pinned.isPinned = true;
        clipStore.setClips({Clip::captured(QStringLiteral("newest"), ClipKind::text), pinned});
        // Saved directly, without waiting for the queued save, so the archive is on the disk
        // before the window opens.
        persistence.save(clipStore.clips());
    }

    // With visibleOnly set, rows hidden by the chooser's filter are left out. Otherwise they are
    // listed too, as they stay in the widget.
    static QStringList rowTexts(const QListWidget* list, bool visibleOnly = false) {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row) {
            if (!visibleOnly || !list->item(row)->isHidden())
                texts.append(list->item(row)->text());
        }
        return texts;
    }
    // A check box reacts to clicks on its box and label only, not on the rest of its row.
    static void toggle(QCheckBox* box) {
        // Aims just right of the middle of the box, at half the icon's width plus 4. With an icon
        // 16 wide that is x = 12, still on the box.
        QTest::mouseClick(box, Qt::LeftButton, {},
                          QPoint(box->iconSize().width() / 2 + 4, box->height() / 2));
    }
    static void clickRow(QListWidget* list, int row, Qt::KeyboardModifiers modifiers = {}) {
        // Scrolled into view first, because the row's rectangle is in viewport coordinates and
        // would lie outside the visible part otherwise. The click goes to the viewport, which is
        // the widget that receives an item view's mouse events.
        list->scrollToItem(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                          list->visualItemRect(list->item(row)).center());
    }

    // What the window manager shows (title bar included) when there is a screen to read, else the
    // window as drawn.
    void screenshot(const QString& name, QWidget* widget) {
        QApplication::processEvents();
        QTest::qWait(200); // let the window manager draw its frame
        QPixmap shot;
        // The screen is read only on X11 (the "xcb" platform). Elsewhere, or when the grab comes
        // back empty, the pixmap stays null and the widget is drawn instead.
        if (QScreen* screen = widget->screen(); screen && QGuiApplication::platformName() == "xcb")
            shot = screen->grabWindow(0, widget->frameGeometry().x(), widget->frameGeometry().y(),
                                      widget->frameGeometry().width(), widget->frameGeometry().height());
        if (shot.isNull())
            shot = widget->grab();
        QDir().mkpath(QStringLiteral(VELLUMO_SCREENSHOT_DIR));
        EXPECT_TRUE(shot.save(QStringLiteral(VELLUMO_SCREENSHOT_DIR "/") + name));
    }
};

TEST_F(SettingsWindowTest, OneFixedSizeWindowForBothTabsWhollyOnTheScreenUnderThePointer) {
    preferences.setExcludedBundleIdentifiers(
        {QStringLiteral("org.example.Editor"), QStringLiteral("org.example.Uninstalled")});
    // The pointer in the screen's bottom right corner, where the window once opened partly off it.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Placed before the window opens, since the window is expected to choose its screen and
    // position by the pointer.
    QCursor::setPos(area.bottomRight() - QPoint(2, 2));
    SettingsWindow& settings = open();
    // Title bar included, once the window manager has framed and placed the window.
    const auto whollyOnTheScreen = [&] {
        return QTest::qWaitFor(
            [&] {
                // The two rectangles are equal until a window manager has added its frame, so this
                // first part waits for the frame. The test thus needs a running window manager:
                // without one the condition stays false for the full two seconds.
                return settings.frameGeometry() != settings.geometry() &&
                       area.contains(settings.frameGeometry());
            },
            2000);
    };
    EXPECT_TRUE(whollyOnTheScreen()) << "General";
    EXPECT_EQ(settings.windowTitle(), "Vellumo Settings");
    auto* tabs = settings.findChild<QTabWidget*>();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->tabText(1), "Privacy");
    EXPECT_FALSE(tabs->tabIcon(0).isNull());
    EXPECT_FALSE(tabs->tabIcon(1).isNull());
    EXPECT_EQ(settings.width(), 480);
    const int generalHeight = settings.height();
    screenshot(QStringLiteral("settings-general.png"), &settings);

    showTab(1);
    EXPECT_EQ(settings.width(), 480);
    EXPECT_EQ(settings.height(), generalHeight) << "switching tabs does not resize the window";
    EXPECT_EQ(settings.minimumSize(), settings.maximumSize()); // not resizable
    EXPECT_TRUE(whollyOnTheScreen()) << "Privacy";
    screenshot(QStringLiteral("settings-privacy.png"), &settings);

    // A dark desktop palette: symbols, captions and the destructive button follow it (looked at).
    QPalette dark;
    // The first entry spells out std::pair and so fixes the type for the plain braces after it.
    for (const auto& [role, color] : {std::pair{QPalette::Window, QColor(0x2d, 0x2d, 0x2d)},
                                      {QPalette::WindowText, QColor(0xee, 0xee, 0xee)},
                                      {QPalette::Base, QColor(0x1e, 0x1e, 0x1e)},
                                      {QPalette::AlternateBase, QColor(0x26, 0x26, 0x26)},
                                      {QPalette::Text, QColor(0xee, 0xee, 0xee)},
                                      {QPalette::Button, QColor(0x3a, 0x3a, 0x3a)},
                                      {QPalette::ButtonText, QColor(0xee, 0xee, 0xee)},
                                      {QPalette::Highlight, QColor(0x35, 0x84, 0xe4)},
                                      {QPalette::HighlightedText, QColor(Qt::white)},
                                      {QPalette::PlaceholderText, QColor(0xee, 0xee, 0xee, 0x80)}}) {
        dark.setColor(role, color);
        // setColor() without a group sets the colour for all groups, the disabled one included.
        // The fainter disabled text therefore has to be set after it, or it would be overwritten.
        if (role == QPalette::WindowText || role == QPalette::Text || role == QPalette::ButtonText)
            dark.setColor(QPalette::Disabled, role, QColor(0xee, 0xee, 0xee, 0x60));
    }
    settings.setPalette(dark);
    showTab(1);
    screenshot(QStringLiteral("settings-privacy-dark.png"), &settings);
    showTab(0);
    // An empty palette drops the dark colours, so the rest of the test runs with the usual ones.
    settings.setPalette(QPalette());

    // Closing hides it; showing it again brings back the same window, wholly on the screen even when it
    // was left partly off it.
    settings.move(area.bottomRight() - QPoint(120, 80));
    settings.close();
    EXPECT_FALSE(settings.isVisible());
    settings.showAndRaise();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&settings));
    EXPECT_TRUE(whollyOnTheScreen()) << "shown again";
}

TEST_F(SettingsWindowTest, StackSizeStepsByFiveWithinItsBoundsAndIsStoredAtOnce) {
    open();
    auto* label = find<QLabel>(QStringLiteral("stackSizeLabel"));
    auto* up = find<QToolButton>(QStringLiteral("stackSizeUp"));
    auto* down = find<QToolButton>(QStringLiteral("stackSizeDown"));
    EXPECT_EQ(label->text(), "Maximum stack size: 20");

    // Starts at the default of 20, so six presses pass through each value up to the upper bound of
    // 50. The file is read after every press, which proves that nothing waits for the window to
    // close.
    for (const int expected : {25, 30, 35, 40, 45, 50}) {
        QTest::mouseClick(up, Qt::LeftButton);
        EXPECT_EQ(storedPreferences().value("maximumStackSize").toInt(), expected);
        EXPECT_EQ(label->text(), QStringLiteral("Maximum stack size: %1").arg(expected));
    }
    EXPECT_FALSE(up->isEnabled());
    // A disabled button ignores the click, so the value stays at 50.
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(preferences.maximumStackSize(), 50);

    // Nine steps of five lead from 50 down to 5, the lower bound, where the other button is
    // disabled instead.
    for (int step = 0; step < 9; ++step)
        QTest::mouseClick(down, Qt::LeftButton);
    EXPECT_EQ(storedPreferences().value("maximumStackSize").toInt(), 5);
    EXPECT_EQ(label->text(), "Maximum stack size: 5");
    EXPECT_FALSE(down->isEnabled());
    EXPECT_TRUE(up->isEnabled());

    // A value set elsewhere shows at once.
    preferences.setMaximumStackSize(35);
    EXPECT_EQ(label->text(), "Maximum stack size: 35");
    EXPECT_TRUE(down->isEnabled());
}

TEST_F(SettingsWindowTest, ClearingOnQuitDeletesTheArchiveAndTurningItOffWritesItAgain) {
    fillStack();
    open();
    auto* clearOnQuit = find<QCheckBox>(QStringLiteral("clearStackOnQuit"));
    EXPECT_FALSE(clearOnQuit->isChecked());
    EXPECT_EQ(archiveDeletions, 0); // showing the window is not a change

    toggle(clearOnQuit);
    EXPECT_TRUE(storedPreferences().value("clearStackOnQuit").toBool());
    // No wait is needed: the window's request and the deletion both happen within the click.
    EXPECT_FALSE(QFile::exists(archivePath));
    EXPECT_EQ(clipStore.clips().size(), 2); // in memory until the application quits

    toggle(clearOnQuit);
    EXPECT_FALSE(storedPreferences().value("clearStackOnQuit").toBool());
    // saveClips() writes nothing while the preference is on, so the window has to store the new
    // value before it asks for the save.
    EXPECT_EQ(archivedContents(), (QStringList{"newest", "pinned"}));

    // Changed elsewhere: the toggle follows, with the same effect on the archive.
    preferences.setClearStackOnQuit(true);
    EXPECT_TRUE(clearOnQuit->isChecked());
    EXPECT_FALSE(QFile::exists(archivePath));
    // The first toggle made one request and this change the second. Turning the option off in
    // between made none.
    EXPECT_EQ(archiveDeletions, 2);
}

TEST_F(SettingsWindowTest, ClearAllClipboardDataAsksFirstAndCancelChangesNothing) {
    fillStack();
    pasteboard.writeText(QStringLiteral("newest")); // a paste left it on the clipboard
    open();
    showTab(1);
    auto* clearAll = find<QPushButton>(QStringLiteral("clearAllClipboardData"));
    // Read once before the button is pressed, to be compared byte for byte after the cancel.
    const QByteArray archiveBefore = [&] {
        QFile file(archivePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    // Presses the button and waits for the box to appear. This works because the click returns
    // while the box is open; a box that blocked inside the click would never let the test reach
    // it. The result may be null, so callers assert it.
    const auto confirmation = [&]() -> QMessageBox* {
        QTest::mouseClick(clearAll, Qt::LeftButton);
        QMessageBox* box = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                box = window->findChild<QMessageBox*>(QStringLiteral("clearAllConfirmation"));
                return box && box->isVisible();
            },
            5000));
        return box;
    };

    // Escape cancels: the stack and the file stay as they were.
    QMessageBox* box = confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Remove all captured clips?");
    EXPECT_EQ(box->informativeText(), "This removes every clip from memory and deletes the local archive.");
    // Return and Escape lead to the same button, so a hasty key press removes nothing.
    EXPECT_EQ(box->defaultButton(), box->escapeButton());
    screenshot(QStringLiteral("settings-clear-confirmation.png"), box);
    QTest::keyClick(box, Qt::Key_Escape);
    // Waits until the box is destroyed, not just hidden. The next call of confirmation() searches
    // by name and could otherwise find the old one.
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QMessageBox*>() == nullptr, 5000);
    // Lets any save that the cancel might have queued run now, so that it would show in the
    // comparison below.
    QApplication::processEvents();
    EXPECT_EQ(clipStore.clips().size(), 2);
    EXPECT_EQ(archiveDeletions, 0);
    EXPECT_TRUE(pasteboard.hasOwner());
    QFile after(archivePath);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), archiveBefore);

    // Confirmed: the stack is empty, pinned clip included, and the save that the emptied stack
    // scheduled leaves an archive without clips.
    box = confirmation();
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("confirmClearAll")), Qt::LeftButton);
    EXPECT_TRUE(clipStore.clips().isEmpty());
    EXPECT_EQ(archiveDeletions, 1);
    EXPECT_FALSE(pasteboard.hasOwner()) << "the clip we pasted is taken off the clipboard";
    // The file is deleted during the click, and the queued save then writes the empty stack. The
    // wait is for that second step: until it has run there is no archive, which does not equal an
    // empty list.
    QTRY_VERIFY_WITH_TIMEOUT(archivedContents() == QStringList(), 5000);
}

TEST_F(SettingsWindowTest, ExcludedApplicationsShowNamesOrIdentifiersAndRemoveTheSelectedOne) {
    preferences.setExcludedBundleIdentifiers(
        {QStringLiteral("org.example.Editor"), QStringLiteral("org.example.Uninstalled")});
    open();
    showTab(1);
    auto* list = find<QListWidget>(QStringLiteral("excludedApplications"));
    auto* remove = find<QPushButton>(QStringLiteral("removeApplication"));
    // The catalogue knows the editor, so its name is shown. It has no entry for the second
    // application, whose identifier is shown in place of a name.
    EXPECT_EQ(rowTexts(list), (QStringList{"Text Editor", "org.example.Uninstalled"}));
    EXPECT_GE(list->height(), 150);
    EXPECT_FALSE(remove->isEnabled());

    // Added elsewhere: the row appears at once, at the end.
    preferences.addExcludedBundleIdentifier(QStringLiteral("org.example.Terminal"));
    EXPECT_EQ(rowTexts(list), (QStringList{"Text Editor", "org.example.Uninstalled", "Terminal"}));

    // Row 1 is the application without a name, which shows that such a row can be removed too.
    clickRow(list, 1);
    EXPECT_TRUE(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(storedExclusions(), (QStringList{"org.example.Editor", "org.example.Terminal"}));
    EXPECT_EQ(rowTexts(list), (QStringList{"Text Editor", "Terminal"}));
    // The selection must not slide to the neighbouring row, or a second press of the button would
    // remove an application nobody picked.
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_FALSE(remove->isEnabled());

    // A selection survives a change elsewhere that keeps its row.
    clickRow(list, 1);
    preferences.addExcludedBundleIdentifier(QStringLiteral("org.example.Browser"));
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().first()->text(), "Terminal");
    // Pressed without selecting again: the button must still act on Terminal, not on whatever row
    // the change brought in.
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(storedExclusions(), (QStringList{"org.example.Editor", "org.example.Browser"}));
}

TEST_F(SettingsWindowTest, ChooserAddsEachChosenApplicationOnce) {
    preferences.setExcludedBundleIdentifiers({QStringLiteral("org.example.Editor")});
    open();
    showTab(1);
    auto* add = find<QPushButton>(QStringLiteral("addApplication"));

    // Same pattern as for a confirmation: press, then wait until the dialog is visible. The click
    // has to return while the chooser is open, and callers check the result for null.
    const auto openChooser = [&]() -> ApplicationChooser* {
        QTest::mouseClick(add, Qt::LeftButton);
        ApplicationChooser* chooser = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                chooser = window->findChild<ApplicationChooser*>();
                return chooser && chooser->isVisible();
            },
            5000));
        return chooser;
    };

    // Cancelled: nothing is added.
    ApplicationChooser* chooser = openChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->isModal());
    auto* list = chooser->findChild<QListWidget*>(QStringLiteral("applicationList"));
    // Entries not meant for menus are not offered.
    EXPECT_EQ(rowTexts(list), (QStringList{"Text Editor", "Terminal", "Web Browser"}));
    // A row is selected before Escape, so the test shows that cancelling drops a choice and not
    // just that an untouched dialog adds nothing.
    clickRow(list, 1);
    QTest::keyClick(chooser, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<ApplicationChooser*>() == nullptr, 5000);
    EXPECT_EQ(preferences.excludedBundleIdentifiers(), (QStringList{"org.example.Editor"}));

    // Two at once, one of them excluded already.
    chooser = openChooser();
    ASSERT_NE(chooser, nullptr);
    list = chooser->findChild<QListWidget*>(QStringLiteral("applicationList"));
    auto* addChosen = chooser->findChild<QPushButton*>(QStringLiteral("addChosenApplications"));
    EXPECT_FALSE(addChosen->isEnabled());
    clickRow(list, 0);
    // Control adds the row to the selection, where a plain click would replace it. Text Editor is
    // excluded already and Terminal is not, so the stored list must grow by one entry, not two.
    clickRow(list, 1, Qt::ControlModifier);
    EXPECT_EQ(list->selectedItems().size(), 2);
    screenshot(QStringLiteral("settings-add-application.png"), chooser);
    QTest::mouseClick(addChosen, Qt::LeftButton);
    // The chooser must be destroyed before the next one is opened, because openChooser() takes the
    // first child of that class it finds.
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<ApplicationChooser*>() == nullptr, 5000);
    EXPECT_EQ(storedExclusions(), (QStringList{"org.example.Editor", "org.example.Terminal"}));

    // The filter narrows the list by name; a search that leaves one row has chosen it, so Return adds
    // it (a row picked before and now hidden is not added). While several rows match, nothing is chosen
    // for the user.
    chooser = openChooser();
    ASSERT_NE(chooser, nullptr);
    list = chooser->findChild<QListWidget*>(QStringLiteral("applicationList"));
    auto* filter = chooser->findChild<QLineEdit*>(QStringLiteral("applicationFilter"));
    // All three names contain an "r", so nothing is filtered out and nothing may be selected yet.
    QTest::keyClicks(filter, QStringLiteral("r"));
    EXPECT_EQ(rowTexts(list, true), (QStringList{"Text Editor", "Terminal", "Web Browser"}));
    EXPECT_TRUE(list->selectedItems().isEmpty());
    QTest::keyClick(filter, Qt::Key_Down); // the arrow keys pick from the filter
    EXPECT_EQ(list->selectedItems().size(), 1);
    // Typed after the "r", this makes the filter "row", which only "Web Browser" contains.
    // Whatever the arrow key had picked, the selection must now be that single row.
    QTest::keyClicks(filter, QStringLiteral("ow"));
    EXPECT_EQ(rowTexts(list, true), (QStringList{"Web Browser"}));
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().first()->text(), "Web Browser");
    // Sent to the filter field, so a search can be finished from the keyboard without moving to
    // the list or the button.
    QTest::keyClick(filter, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<ApplicationChooser*>() == nullptr, 5000);
    EXPECT_EQ(storedExclusions(),
              (QStringList{"org.example.Editor", "org.example.Terminal", "org.example.Browser"}));
}

TEST_F(SettingsWindowTest, TogglesShowTheirServicesAndALoginItemRefusalSpringsBack) {
    open();
    auto* login = find<QCheckBox>(QStringLiteral("launchAtLogin"));
    EXPECT_FALSE(login->isChecked());
    toggle(login);
    EXPECT_TRUE(loginItems.isEnabled());
    EXPECT_TRUE(login->isChecked());
    toggle(login);
    EXPECT_FALSE(login->isChecked());

    // Switched on elsewhere (the onboarding's toggle): shown at once.
    loginItems.setEnabled(true);
    EXPECT_TRUE(login->isChecked());
    // Switched off again, so that the next toggle asks for the entry to be written and meets the
    // refusal.
    loginItems.setEnabled(false);

    // Where the entry cannot be written (a file stands where its folder should be, which refuses even
    // the superuser), the toggle goes back to what the session will do, and says why under it.
    auto* why = find<QLabel>(QStringLiteral("launchAtLoginRefusal"));
    ASSERT_NE(why, nullptr);
    EXPECT_FALSE(why->isVisible());
    const QString folder = home.filePath(QStringLiteral("config/autostart"));
    // A file cannot be created where a folder stands, so the folder used until now is removed
    // first.
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    toggle(login);
    EXPECT_FALSE(loginItems.isEnabled());
    EXPECT_FALSE(login->isChecked());
    EXPECT_TRUE(why->isVisible());
    // The label shows the manager's own reason unchanged, and that reason names the folder, so
    // users can see where the problem lies.
    EXPECT_EQ(why->text(), loginItems.refusal());
    EXPECT_TRUE(why->text().contains(folder));
    // Once it can be written, the reason goes.
    QFile::remove(folder);
    toggle(login);
    EXPECT_TRUE(login->isChecked());
    EXPECT_FALSE(why->isVisible());
    toggle(login);

    showTab(1);
    auto* favicons = find<QCheckBox>(QStringLiteral("showLinkFavicons"));
    EXPECT_TRUE(favicons->isChecked());
    toggle(favicons);
    // The default of true makes a missing key fail this check: it passes only when false has
    // really been written to the file.
    EXPECT_FALSE(storedPreferences().value("showLinkFavicons").toBool(true));
    preferences.setShowLinkFavicons(true);
    EXPECT_TRUE(favicons->isChecked());
}

} // namespace
