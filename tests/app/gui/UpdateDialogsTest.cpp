/*
 * Checks the update message boxes from the outside: it finds them among the application's
 * top-level widgets, clicks their buttons by label and records the URLs that would go to a
 * browser. One release, parsed from a JSON feed, is shown and dismissed, then shown again over a
 * failure message and opened. The URL handler is set for the whole process, so it goes in before
 * the first dialog and comes out at the end.
 */
#include "app/MessageBoxUpdateUserInterface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace {

// Stands in for the browser: QDesktopServices hands it the URLs it would open.
class BrowserStandIn : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

QList<QMessageBox*> visibleBoxes() {
    // Widgets waiting on deleteLater() are destroyed here, because the test itself runs no event
    // loop that would do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.append(box);
    return boxes;
}

QAbstractButton* buttonLabelled(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

TEST(UpdateDialogsTest, ReleasePageOpensOnlyFromItsButtonAndDialogsDoNotPileUp) {
    BrowserStandIn browser;
    // The handler is called by slot name, so "open" must stay a slot of a Q_OBJECT class.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    const QUrl feed(QStringLiteral("https://updates.vellumo.example/feed.json"));
    const std::optional<UpdateRelease> release = UpdateFeed::parse(
        R"({"version": "2.0", "build": 9, "releasePage": "https://vellumo.example/2.0", "notes": "<b>New</b>"})",
        feed);
    ASSERT_TRUE(release);
    const AppVersion current = *AppVersion::parse(QStringLiteral("1.4"), 5);

    {
        MessageBoxUpdateUserInterface ui;
        ui.showUpdateAvailable(*release, current);
        ASSERT_EQ(visibleBoxes().size(), 1);
        QMessageBox* box = visibleBoxes().first();
        EXPECT_EQ(box->detailedText(), QStringLiteral("<b>New</b>"));
        ASSERT_TRUE(buttonLabelled(box, QStringLiteral("Later")));
        buttonLabelled(box, QStringLiteral("Later"))->click();
        EXPECT_TRUE(visibleBoxes().isEmpty());
        EXPECT_TRUE(browser.opened.isEmpty());

        // A newer answer replaces the dialog still open.
        ui.showCheckFailed(QStringLiteral("The update server could not be reached."));
        ui.showUpdateAvailable(*release, current);
        ASSERT_EQ(visibleBoxes().size(), 1);
        QAbstractButton* open = buttonLabelled(visibleBoxes().first(), QStringLiteral("Open Release Page"));
        ASSERT_TRUE(open);
        open->click();
        // Comparing the whole list also shows that the click opened the page exactly once.
        EXPECT_EQ(browser.opened, QList<QUrl>{release->releasePage});

        // Leaves the interface a dialog to take down when the block ends.
        ui.showUpToDate(current);
    }
    // The dialogs go with the interface that showed them.
    EXPECT_TRUE(visibleBoxes().isEmpty());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

} // namespace

#include "UpdateDialogsTest.moc"
