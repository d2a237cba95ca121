/*
 * Tests the feedback form from the host setting to the posted request. The endpoint tests need no
 * window or network: they check how a host becomes a URL and which URLs may be posted to. The
 * window tests set the answer of a loopback server, open the form, type and click as a user would,
 * wait for the send to end, and then compare the form with what the server received. A window has
 * to be opened before its fields are used, and looked up again after it was dropped, because the
 * form deletes itself after a successful send or a cancel.
 */
#include "app/support/LoopbackHttpServer.h"
#include "model/VersionText.h"
#include "windows/FeedbackRequest.h"
#include "windows/FeedbackView.h"
#include "windows/FeedbackWindowController.h"

#include <QDir>
#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSysInfo>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using SendState = FeedbackView::SendState;

// Two different outcomes: this text appears when no answer came or the endpoint was refused, the
// next one when the server answered with something other than success.
const QString reachFailure = QStringLiteral("Couldn't reach the server. Check your connection.");
const QString sendFailure = QStringLiteral("Couldn't send right now. Please try again.");

TEST(FeedbackEndpointTest, HostMapsToEndpoint) {
    const struct {
        const char* host;
        const char* endpoint; // empty: no endpoint
    } cases[] = {
        {"", ""},
        {"feedback.example.org", "https://feedback.example.org/api/feedback"},
        {"feedback.example.org:8443", "https://feedback.example.org:8443/api/feedback"},
        {"[::1]:8443", "https://[::1]:8443/api/feedback"},
        {"127.0.0.1", "http://127.0.0.1/api/feedback"},
        {"127.0.0.1:8080", "http://127.0.0.1:8080/api/feedback"},
        // Only the loopback address itself gets plain http, not a name that merely starts like it.
        {"127.0.0.1.example.org", "https://127.0.0.1.example.org/api/feedback"},
        {"localhost:8080", "https://localhost:8080/api/feedback"},
        {"127.0.0.1:port", ""},
        {"example.org:99999", ""},
        {"user@example.org", ""},
        {"example.org/other", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const QUrl url = FeedbackRequest::endpointForHost(QString::fromLatin1(c.host));
        EXPECT_EQ(url.toString(), QString::fromLatin1(c.endpoint));
        // The first character of the expected text tells whether the case expects an endpoint; an
        // empty string starts with its terminator.
        EXPECT_EQ(url.isValid(), *c.endpoint != '\0');
    }
}

TEST(FeedbackEndpointTest, OnlyHttpsOrLoopbackHttpIsPermitted) {
    const struct {
        const char* url;
        bool permitted;
    } cases[] = {
        {"https://feedback.example.org/api/feedback", true},
        {"http://127.0.0.1:8080/api/feedback", true},
        {"http://feedback.example.org/api/feedback", false},
        {"http://localhost:8080/api/feedback", false},
        {"http://127.0.0.1.example.org/api/feedback", false},
        {"ftp://127.0.0.1/api/feedback", false},
        {"https:///api/feedback", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(FeedbackRequest::isPermittedEndpoint(QUrl(QString::fromLatin1(c.url))), c.permitted);
    }
}

// The window as users see it, frame and title bar included when a window manager draws them.
void saveScreenshot(QWidget* window, const QString& name) {
    QDir().mkpath(QStringLiteral(VELLUMO_SCREENSHOT_DIR));
    // The wait below runs the event loop, in which the window may be closed and deleted. The guard
    // turns null then, where the plain pointer would dangle.
    const QPointer<QWidget> guard(window);
    QTest::qWait(300); // let the window manager draw the frame
    if (!guard)        // the thanks closed by themselves on a slow machine: no picture this time
        return;
    QPixmap shot;
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        const QRect frame = window->frameGeometry();
        // Window 0 stands for the whole screen, so this cuts the frame's rectangle out of the
        // screen picture, title bar included.
        shot = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    } else {
        // Renders the widget by itself, without a frame, where the screen is not grabbed.
        shot = window->grab();
    }
    EXPECT_TRUE(shot.save(QStringLiteral(VELLUMO_SCREENSHOT_DIR "/") + name));
}

// Waits until the send under way has ended, and says how: "sent", "failed: <text>", ...
std::string settled(FeedbackView* form) {
    // Also copes with a null form, which ends the wait at once and gives "(no window)". The guard
    // is needed because a sent form closes by itself and may be gone before the wait looks again.
    const QPointer<FeedbackView> guard(form);
    // A send that never ends shows as "still sending".
    (void)QTest::qWaitFor([&] { return !guard || guard->state().kind() != SendState::Kind::Sending; }, 20000);
    if (!guard)
        return "(no window)";
    // The outcome is returned as text so that a failed comparison prints what happened, including
    // the message shown to the user.
    switch (guard->state().kind()) {
    case SendState::Kind::Editing:
        return "editing";
    case SendState::Kind::Sending:
        return "still sending";
    case SendState::Kind::Sent:
        return "sent";
    case SendState::Kind::Failed:
        return "failed: " + guard->state().failureText().toStdString();
    }
    return {};
}

// Holds a server and a controller that posts to it, with shortcuts to the form's fields.
class FeedbackWindowTest : public ::testing::Test {
  protected:
    // Asks the controller anew on each call, so the shortcuts below follow the current window
    // after an old one was dropped. Null when there is none.
    FeedbackView* view() const { return qobject_cast<FeedbackView*>(controller.window()); }
    // Finds a child by object name and type. It returns null without a window or a match, so tests
    // open the form before using the result.
    template <class T> T* child(const char* name) const {
        return view() ? view()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    QPlainTextEdit* message() const { return child<QPlainTextEdit>("feedbackMessage"); }
    QLineEdit* email() const { return child<QLineEdit>("feedbackEmail"); }
    QPushButton* sendButton() const { return child<QPushButton>("feedbackSend"); }
    QPushButton* cancelButton() const { return child<QPushButton>("feedbackCancel"); }
    QLabel* failure() const { return child<QLabel>("feedbackFailure"); }

    // A failed ASSERT leaves just this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void open(FeedbackWindowController& owner) {
        owner.show();
        ASSERT_TRUE(owner.window());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(owner.window()));
    }
    void open() { open(controller); }

    std::string settle() const { return settled(view()); }

    // Declared before the controller, whose initialiser asks the server for its URL. It is also
    // destroyed after the controller.
    LoopbackHttpServer server;
    FeedbackWindowController controller{server.url(QStringLiteral("/api/feedback"))};
};

TEST_F(FeedbackWindowTest, PostsTheFourStringsThenThanksAndCloses) {
    server.respond(204, {});
    ASSERT_NO_FATAL_FAILURE(open());
    // Blanks are typed around both texts on purpose: the message must arrive exactly as typed, the
    // address trimmed.
    QTest::keyClicks(message(), QStringLiteral("  Hello"));
    QTest::keyClick(message(), Qt::Key_Return);
    QTest::keyClicks(message(), QStringLiteral("there\u00a0 "));
    QTest::keyClicks(email(), QStringLiteral("  me@example.org "));
    // Return outside the message editor presses the default button.
    QTest::keyClick(email(), Qt::Key_Return);
    // Checked before any waiting, while the request is still under way.
    EXPECT_EQ(sendButton()->text(), QStringLiteral("Sending…"));
    EXPECT_FALSE(sendButton()->isEnabled());

    ASSERT_EQ(settle(), "sent");
    const LoopbackHttpServer::Request& request = server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/feedback");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    QJsonParseError error;
    const QJsonObject body = QJsonDocument::fromJson(request.body, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << request.body.toStdString();
    // QJsonObject returns its keys sorted, so the list is alphabetical. Comparing the whole list
    // also catches an extra field.
    EXPECT_EQ(body.keys(), (QStringList{"email", "message", "os", "version"}));
    // Compared as UTF-8 so that a failure prints readable text.
    EXPECT_EQ(body.value("message").toString(QStringLiteral("(not a string)")).toStdString(),
              "  Hello\nthere\u00a0 ");
    EXPECT_EQ(body.value("email").toString(QStringLiteral("(not a string)")).toStdString(), "me@example.org");
    EXPECT_EQ(body.value("version").toString(), applicationDisplayVersion());
    EXPECT_FALSE(body.value("os").toString().isEmpty());
    EXPECT_TRUE(body.value("os").toString().contains(QSysInfo::kernelVersion()));

    QWidget* thanks = child<QWidget>("feedbackThanks");
    ASSERT_TRUE(thanks);
    // Has to be checked soon after the send has ended, since the thanks stay up for a limited
    // time.
    EXPECT_TRUE(thanks->isVisible());
    EXPECT_FALSE(message()->isVisible());
    saveScreenshot(view(), QStringLiteral("feedback-thanks.png"));

    // The thanks close the window by themselves, and the next form starts empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.window() == nullptr; }, 20000));
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_TRUE(view()->state() == SendState::editing());
    EXPECT_TRUE(message()->toPlainText().isEmpty());
    EXPECT_TRUE(email()->text().isEmpty());
    EXPECT_FALSE(sendButton()->isEnabled());
}

TEST_F(FeedbackWindowTest, RejectedMessageStaysForAnotherTry) {
    // The server did answer, so the form must show the "try again" text and not the one about the
    // connection.
    server.respond(500, "{}");
    ASSERT_NO_FATAL_FAILURE(open());
    QTest::keyClicks(message(), QStringLiteral("The panel forgot my pinned clips."));
    QTest::keyClicks(email(), QStringLiteral("me@example.org"));
    QTest::mouseClick(sendButton(), Qt::LeftButton);

    ASSERT_EQ(settle(), "failed: " + sendFailure.toStdString());
    EXPECT_TRUE(failure()->isVisible());
    EXPECT_EQ(failure()->text(), sendFailure);
    const QColor colour = failure()->palette().color(QPalette::WindowText);
    // Accepts any clearly red shade: red above 150, with green and blue both below 100.
    EXPECT_GT(colour.red(), 150);
    EXPECT_LT(std::max(colour.green(), colour.blue()), 100);
    EXPECT_TRUE(sendButton()->isEnabled());
    EXPECT_EQ(sendButton()->text(), QStringLiteral("Send"));
    EXPECT_EQ(message()->toPlainText(), QStringLiteral("The panel forgot my pinned clips."));
    saveScreenshot(view(), QStringLiteral("feedback-form.png"));

    // Typing leaves the failure in place; the next send clears it while it runs.
    QTest::keyClicks(message(), QStringLiteral(" Again."));
    EXPECT_TRUE(failure()->isVisible());
    // Changes the server's answer before the second click, so the same form now succeeds.
    server.respond(200, "{}");
    QTest::mouseClick(sendButton(), Qt::LeftButton);
    EXPECT_FALSE(failure()->isVisible());
    ASSERT_EQ(settle(), "sent");
    // The rejected attempt and this one: the form did not retry by itself in between.
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(server.lastRequest().body).object().value("message").toString(),
              QStringLiteral("The panel forgot my pinned clips. Again."));

    // Closed from its title bar on the thanks, the window is dropped all the same: the next show brings
    // an empty form, not the thanks again.
    view()->close();
    // Lets events queued by the close run before the window is shown again.
    QCoreApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_TRUE(view()->state() == SendState::editing());
    EXPECT_TRUE(message()->toPlainText().isEmpty());
}

TEST_F(FeedbackWindowTest, RedirectToAnotherOriginIsNotFollowed) {
    LoopbackHttpServer elsewhere; // another port on this machine: another origin
    elsewhere.respond(204, {});
    // A 307 asks the client to repeat the POST with the same body, so following it would hand the
    // message to the other server.
    server.respond(307, {}, {{"Location", elsewhere.url(QStringLiteral("/api/feedback")).toEncoded()}});
    ASSERT_NO_FATAL_FAILURE(open());
    QTest::keyClicks(message(), QStringLiteral("private words"));
    QTest::mouseClick(sendButton(), Qt::LeftButton);
    ASSERT_EQ(settle(), "failed: " + sendFailure.toStdString());
    // One request here and none at the other server: the redirect was received and went no
    // further.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(elsewhere.requestCount(), 0);
}

TEST_F(FeedbackWindowTest, UnreachableOrRefusedEndpointsFailWithoutSending) {
    QUrl closedPort;
    {
        // Listening without a port number picks a free one. The probe is destroyed at the end of
        // this block, which leaves a port where nobody listens.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = QUrl(QStringLiteral("http://127.0.0.1:%1/api/feedback").arg(probe.serverPort()));
    }
    // Plain http to any other host is refused before a connection is made, even when it would reach
    // this very server.
    QUrl otherHost = server.url(QStringLiteral("/api/feedback"));
    otherHost.setHost(QStringLiteral("localhost"));

    // Three ways to fail before a server sees anything: a refused connection, an endpoint that is
    // not permitted, and no endpoint at all. The user sees the same text for each.
    for (const QUrl& endpoint : {closedPort, otherHost, QUrl()}) {
        SCOPED_TRACE(endpoint.toString().toStdString());
        // Each endpoint needs a controller of its own. The fixture's shortcuts look at the
        // fixture's controller, so the fields are looked up on this form instead.
        FeedbackWindowController owner(endpoint);
        ASSERT_NO_FATAL_FAILURE(open(owner));
        auto* form = qobject_cast<FeedbackView*>(owner.window());
        QTest::keyClicks(form->findChild<QPlainTextEdit*>(QStringLiteral("feedbackMessage")),
                         QStringLiteral("Hello"));
        auto* send = form->findChild<QPushButton*>(QStringLiteral("feedbackSend"));
        QTest::mouseClick(send, Qt::LeftButton);
        // Even a refused endpoint shows the sending state first; the failure arrives later and not
        // within the click.
        EXPECT_EQ(send->text(), QStringLiteral("Sending…"));
        ASSERT_EQ(settled(form), "failed: " + reachFailure.toStdString());
        EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("feedbackFailure"))->text(), reachFailure);
        EXPECT_TRUE(send->isEnabled());
    }
    // The localhost case carries this server's own port, so a request sent by mistake would be
    // counted here.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(FeedbackWindowTest, BlankMessageCannotBeSent) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Builds a message of spaces, a line break and a no-break space, all of which must count as
    // blank.
    QTest::keyClicks(message(), QStringLiteral("   "));
    QTest::keyClick(message(), Qt::Key_Return);
    QTest::keyClicks(message(), QStringLiteral(" \u00a0"));
    EXPECT_FALSE(sendButton()->isEnabled());
    QTest::keyClicks(email(), QStringLiteral("me@example.org"));
    QTest::keyClick(email(), Qt::Key_Return);
    // Return in the address field goes through the default button; this call goes around the
    // button, so send() itself has to refuse a blank message.
    view()->send();
    // Gives a request started by mistake time to reach the server; without the wait, a count of
    // zero would prove little.
    QTest::qWait(100);
    EXPECT_TRUE(view()->state() == SendState::editing());
    EXPECT_EQ(server.requestCount(), 0);

    QTest::keyClicks(message(), QStringLiteral("x"));
    EXPECT_TRUE(sendButton()->isEnabled());
}

TEST_F(FeedbackWindowTest, TitleBarCloseKeepsTheFormCancelDropsIt) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Kept to check later that reopening brings back the same window and not a new one with copied
    // text.
    QWidget* window = controller.window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Send Feedback"));
    EXPECT_EQ(window->size(), QSize(420, 300));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint));
    QTest::keyClicks(message(), QStringLiteral("half a thought"));
    QTest::keyClicks(email(), QStringLiteral("me@example.org"));

    window->close();
    EXPECT_FALSE(window->isVisible());
    // Closing from the title bar hides the window, but the controller keeps it along with the
    // draft.
    ASSERT_EQ(controller.window(), window);
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(controller.window(), window);
    EXPECT_EQ(message()->toPlainText(), QStringLiteral("half a thought"));
    EXPECT_EQ(email()->text(), QStringLiteral("me@example.org"));

    // Turns null when the widget is destroyed. The controller lets go of the window at once on
    // Cancel, while the deletion may take until the event loop runs, hence the wait below.
    const QPointer<QWidget> dropped = window;
    QTest::mouseClick(cancelButton(), Qt::LeftButton);
    EXPECT_EQ(controller.window(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dropped.isNull(); }, 5000));
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_TRUE(message()->toPlainText().isEmpty());
    EXPECT_TRUE(email()->text().isEmpty());
}

TEST_F(FeedbackWindowTest, CancelWhileSendingLeavesTheRequestToFinishAlone) {
    server.respond(204, {});
    ASSERT_NO_FATAL_FAILURE(open());
    QTest::keyClicks(message(), QStringLiteral("sent, then cancelled"));
    QTest::mouseClick(sendButton(), Qt::LeftButton);
    // Follows the first click without a wait, so the form is dropped while its request is still
    // under way.
    QTest::mouseClick(cancelButton(), Qt::LeftButton);
    EXPECT_EQ(controller.window(), nullptr);

    // The message still arrives; its outcome reaches neither the dropped form nor the next one.
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 1; }, 20000));
    // The server has counted the request, but its answer may still be on the way back. The pause
    // gives it time to arrive and, if it were wrongly delivered, to change the new form.
    QTest::qWait(300);
    EXPECT_TRUE(view()->state() == SendState::editing());
    EXPECT_TRUE(message()->isVisible());
}

} // namespace
