// The portal global shortcut against a portal of the tests: org.freedesktop.portal.Desktop on a private
// session bus, served from a connection and a thread of its own (as the real portal is another
// process: our blocking version check must not wait on our own main thread). It records the calls
// it gets and, like the real portal, names each Request and Session object after the caller's unique
// name and the token it sent, and sends a request's Response before its reply to the call.

#include "platform/wayland/PortalGlobalShortcut.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

// One entry of the portal's shortcut lists, a(sa{sv}) in D-Bus terms. The two operators below
// define its wire form, so their field order must stay the same as each other's.
struct WireShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const WireShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Needed to read what the client sends: the list in BindShortcuts arrives as a raw QDBusArgument,
// and qdbus_cast unpacks each entry through this operator.
const QDBusArgument& operator>>(const QDBusArgument& argument, WireShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

const KeyChord superShiftV{Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_V};

// What the portal does.
struct PortalBehaviour {
    enum class Kind {
        answering,
        withoutShortcuts, // a portal of other interfaces only
        silent,           // takes calls and never answers
    } kind = Kind::answering;
    // The response codes of the two requests: 0 is success and anything else a refusal. The tests
    // use 1 for cancelled and 2 for failed.
    uint createResponse = 0;
    uint bindResponse = 0;
    // Keeps CreateSession's Response back, as a portal does while it asks the user.
    bool holdCreateResponse = false;
    // The shortcuts the bind's Response lists as bound; none leaves the list out (as KDE's does).
    std::optional<QStringList> boundIds;
};

// Starts from the default, a portal that grants everything, and lets `set` change single fields,
// so a table row or a constructor argument names just what differs.
PortalBehaviour behaving(const std::function<void(PortalBehaviour&)>& set) {
    PortalBehaviour behaviour;
    set(behaviour);
    return behaviour;
}

// The arguments of one BindShortcuts call in the order they were sent, after the caller's name.
struct BindCall {
    QString sender;
    QString session;
    QList<WireShortcut> shortcuts;
    QString parentWindow;
    QVariantMap options;
};

// Everything the portal was asked, in order.
struct PortalRecord {
    QString clientSender; // the caller's unique name, as the object paths spell it
    QList<QVariantMap> createOptions;
    // Filled by the same call as createOptions, so equal indexes belong together. A refused
    // session is listed too, since its path is known from the token.
    QStringList sessions; // the sessions created
    QList<BindCall> binds;
    QStringList closedRequests;
    // Holds the sessions the client asked to close; those ended by FakePortal::closeSession() are
    // not added.
    QStringList closedSessions;
};

// Answers for the whole object tree under the portal's path, so request and session objects need
// no registration of their own. The record and the mutex belong to FakePortal and must outlive
// this object; the mutex is needed because the portal's thread writes the record while the test's
// thread copies it.
class FakePortalObject final : public QDBusVirtualObject {
  public:
    FakePortalObject(PortalBehaviour behaviour, PortalRecord& record, QMutex& mutex)
        : m_behaviour(behaviour), m_record(record), m_mutex(mutex) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QDBusConnection bus(connection);
        // Returning true tells QtDBus that the message is dealt with, so it sends no error reply
        // and the caller waits until its own timeout. Returning false would end the call at once
        // with an error.
        if (m_behaviour.kind == PortalBehaviour::Kind::silent)
            return true;
        const QString member = message.member();
        const QString interface = message.interface();
        const QList<QVariant> arguments = message.arguments();
        // Turns the unique name into an object path element: ":1.42" loses its colon and becomes
        // "1_42", giving a request base of "/org/freedesktop/portal/desktop/request/1_42/".
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString requestBase = portalPath + QStringLiteral("/request/") + sender + u'/';

        // Serves the client's version check and also the round trips of settle(). Just the
        // interface name is looked at, and the answer is version 1 whichever property was named.
        if (interface == QStringLiteral("org.freedesktop.DBus.Properties") &&
            member == QStringLiteral("Get")) {
            if (m_behaviour.kind == PortalBehaviour::Kind::withoutShortcuts ||
                arguments.value(0).toString() != shortcutsInterface)
                bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                  QStringLiteral("No such interface")));
            else
                bus.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            return true;
        }
        // From here on a portal without shortcuts knows no calls; false makes QtDBus answer them
        // with an error.
        if (m_behaviour.kind != PortalBehaviour::Kind::answering)
            return false;
        if (interface == shortcutsInterface && member == QStringLiteral("CreateSession")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(0));
            const QString request = requestBase + options.value(QStringLiteral("handle_token")).toString();
            const QString session = portalPath + QStringLiteral("/session/") + sender + u'/' +
                                    options.value(QStringLiteral("session_handle_token")).toString();
            // When held back, the Response is never sent, but the reply below still is, so the
            // client sees a call that succeeded and a request that stays open.
            if (!m_behaviour.holdCreateResponse)
                sendResponse(bus, request, m_behaviour.createResponse,
                             {{QStringLiteral("session_handle"), session}});
            bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            // Recorded once all is sent: a test that sees the call and then settles sees the answers.
            QMutexLocker lock(&m_mutex);
            m_record.clientSender = sender;
            m_record.createOptions.append(options);
            m_record.sessions.append(session);
            return true;
        }
        if (interface == shortcutsInterface && member == QStringLiteral("BindShortcuts")) {
            BindCall call{sender, arguments.value(0).value<QDBusObjectPath>().path(),
                          qdbus_cast<QList<WireShortcut>>(arguments.value(1)), arguments.value(2).toString(),
                          qdbus_cast<QVariantMap>(arguments.value(3))};
            const QString request =
                requestBase + call.options.value(QStringLiteral("handle_token")).toString();
            QVariantMap results;
            // An empty list and no list differ: an empty one sends "shortcuts" with no entries,
            // meaning nothing has a trigger, while nullopt sends no such key at all.
            if (m_behaviour.boundIds) {
                QList<WireShortcut> bound;
                for (const QString& id : *m_behaviour.boundIds)
                    bound.append({id,
                                  {{QStringLiteral("description"), QStringLiteral("bound")},
                                   {QStringLiteral("trigger_description"), QStringLiteral("Meta+Shift+V")}}});
                results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
            }
            // Sent before the reply, so a client that subscribes only after it learns the request
            // path from the reply misses it.
            sendResponse(bus, request, m_behaviour.bindResponse, results);
            bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            QMutexLocker lock(&m_mutex);
            m_record.binds.append(call);
            return true;
        }
        // The path is not checked against the record; the interface alone decides whether a
        // request or a session is being closed.
        if (member == QStringLiteral("Close")) {
            QMutexLocker lock(&m_mutex);
            if (interface == QStringLiteral("org.freedesktop.portal.Request"))
                m_record.closedRequests.append(message.path());
            else if (interface == QStringLiteral("org.freedesktop.portal.Session"))
                m_record.closedSessions.append(message.path());
            // Here the record comes before the reply, so a caller that has its answer finds the
            // close recorded. The lock is released first, so it is not held while sending.
            lock.unlock();
            bus.send(message.createReply());
            return true;
        }
        return false;
    }

  private:
    // Emits the signal from the request's own path, which a client can work out from its token
    // before it makes the call.
    static void sendResponse(QDBusConnection& bus, const QString& request, uint response,
                             const QVariantMap& results) {
        QDBusMessage signal = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << response << results;
        bus.send(signal);
    }

    // Copied at construction and not changed afterwards, so it is read without the lock.
    PortalBehaviour m_behaviour;
    PortalRecord& m_record;
    QMutex& m_mutex;
};

// The portal: its own bus connection, served by its own thread.
class FakePortal {
  public:
    // Returns once the service name has been requested and the event loop exists, so a test may
    // call PortalGlobalShortcut::create() or emit signals straight away. The thread's lambda uses
    // the local `ready` by reference, which holds because the constructor waits for the later
    // m_loopReady as well.
    explicit FakePortal(PortalBehaviour behaviour = {}) {
        qDBusRegisterMetaType<WireShortcut>();
        qDBusRegisterMetaType<QList<WireShortcut>>();
        static int instances = 0;
        // QtDBus keeps connections by name and would return an existing one for a name in use, so
        // each portal takes a new number.
        m_connectionName = QStringLiteral("fake-portal-%1").arg(++instances);
        QSemaphore ready;
        m_thread.reset(QThread::create([this, behaviour, &ready] {
            QDBusConnection bus =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
            // Lives on the portal thread's stack, so it belongs to that thread and is gone when
            // the lambda returns; it must be unregistered before that.
            FakePortalObject object(behaviour, m_record, m_mutex);
            // SubPath sends calls on child paths here too; without it, Close on a request or
            // session path would not arrive.
            bus.registerVirtualObject(portalPath, &object, QDBusConnection::SubPath);
            m_registered = bus.registerService(portalService);
            ready.release();
            QEventLoop loop;
            m_loop = &loop;
            m_loopReady.release();
            loop.exec();
            // Gives the name up so that the next test's portal can own it, and so that a test
            // without a portal finds nobody there.
            bus.unregisterService(portalService);
            bus.unregisterObject(portalPath, QDBusConnection::UnregisterTree);
        }));
        m_thread->start();
        ready.acquire();
        m_loopReady.acquire();
    }

    ~FakePortal() {
        // The loop belongs to the portal's thread, so the quit is queued to it. Delivered as an
        // event, it also works if exec() has not begun yet, where a direct quit() would be lost.
        QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        m_thread->wait();
        // Comes after the wait, when the thread has finished unregistering on this connection.
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    bool registered() const { return m_registered; }

    // Returns a copy taken under the lock, so a test can look through it while the portal goes on
    // recording. Take a new one to see later calls.
    PortalRecord record() const {
        QMutexLocker lock(&m_mutex);
        return m_record;
    }

    // Sends on the portal's own connection, so the signal comes from the owner of the service
    // name. It checks nothing: a closed or made-up session is sent as given, which the tests use
    // to show that the client does the filtering.
    void emitShortcutSignal(const char* name, const QString& session, const QString& id) {
        QDBusMessage signal =
            QDBusMessage::createSignal(portalPath, shortcutsInterface, QString::fromLatin1(name));
        // The argument types make the signature: session path, id, a 64-bit timestamp and an
        // options map. A plain int in place of qulonglong would change it.
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234) << QVariantMap();
        connection().send(signal);
    }

    // The user changed the triggers in the desktop's settings: `ids` are the shortcuts bound now.
    void changeShortcuts(const QString& session, const QStringList& ids) {
        // An empty `ids` still sends a list, with no entries, which says that no shortcut is bound
        // now. No entry carries a trigger.
        QList<WireShortcut> shortcuts;
        for (const QString& id : ids)
            shortcuts.append({id, {{QStringLiteral("description"), QStringLiteral("bound")}}});
        QDBusMessage signal =
            QDBusMessage::createSignal(portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(shortcuts);
        connection().send(signal);
    }

    // The portal ends a session of its own accord (it is restarting, the user revoked it).
    void closeSession(const QString& session) {
        QDBusMessage signal = QDBusMessage::createSignal(
            session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
        signal << QVariantMap();
        connection().send(signal);
    }

    // Returns once everything sent before, either way, has arrived, and what we sent in answer to it
    // too: the portal answers calls in the order they come, after the signals it sent earlier, and Qt
    // hands what comes to our main thread in order. The first round trip brings the portal's signals
    // to our slots; the second takes the calls those slots made (a Close) to the portal.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("Get"));
            get << shortcutsInterface << QStringLiteral("version");
            // Goes out on the session bus connection that the shortcut uses by default, so it
            // queues behind the calls the shortcut has already made.
            QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(get));
            QEventLoop loop;
            QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
            // If the reply is already in, no further finished signal would come to end the loop.
            if (!watcher.isFinished())
                loop.exec();
            // Runs the slots for signals that are queued but not yet delivered, so that their
            // calls go out before the next round.
            QCoreApplication::processEvents();
        }
    }

  private:
    QDBusConnection connection() const { return QDBusConnection(m_connectionName); }

    QString m_connectionName;
    mutable QMutex m_mutex;
    PortalRecord m_record;
    std::unique_ptr<QThread> m_thread;
    // Points into the portal thread's stack. It is valid from the release of m_loopReady until the
    // loop ends, and the destructor uses it once in that time.
    QEventLoop* m_loop = nullptr;
    QSemaphore m_loopReady;
    bool m_registered = false;
};

// Runs the event loop until `done`, or fails after a deadline far beyond any normal answer.
bool waitUntil(const std::function<bool()>& done) {
    // The condition is polled because the record changes on another thread, which wakes nothing
    // here. It is tested before the deadline, so one that is already true passes at once.
    QDeadlineTimer deadline(10s);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A shortcut whose chord the portal has bound; presses counted.
struct BoundShortcut {
    std::unique_ptr<PortalGlobalShortcut> shortcut;
    int presses = 0;
    QString session;
};

// Fills `bound` through a reference, since ASSERT macros need a function that returns void. The
// slot keeps that reference, so the struct must stay where it is while the shortcut lives.
void bind(FakePortal& portal, BoundShortcut& bound, const KeyChord& chord = superShiftV) {
    bound.shortcut = PortalGlobalShortcut::create();
    ASSERT_TRUE(bound.shortcut);
    QObject::connect(bound.shortcut.get(), &GlobalShortcut::activated, [&bound] { ++bound.presses; });
    // Says only that the request went out. The bind call, awaited next, shows that the session was
    // granted, and settle() then brings in the bind's Response.
    ASSERT_EQ(bound.shortcut->grab(chord), GlobalShortcut::GrabResult::grabbed);
    ASSERT_TRUE(waitUntil([&] { return !portal.record().binds.isEmpty(); }));
    portal.settle();
    bound.session = portal.record().sessions.value(0);
}

} // namespace

// The macro specialises a Qt template, so it has to stand at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(WireShortcut)

TEST(PortalGlobalShortcut, TriggerTextNamesModifiersAndKeysymAsThePortalParsesThem) {
    // The letter is lower case because Shift is named separately. An unknown key, or a modifier
    // without a name such as the keypad's, makes the whole chord nameless; dropping that part
    // would ask for a different chord.
    const struct {
        KeyChord chord;
        std::optional<QString> text;
    } cases[] = {
        {superShiftV, QStringLiteral("LOGO+SHIFT+v")},
        {{Qt::ControlModifier | Qt::AltModifier, Qt::Key_F5}, QStringLiteral("CTRL+ALT+F5")},
        {{Qt::MetaModifier, Qt::Key_Space}, QStringLiteral("LOGO+space")},
        {{Qt::MetaModifier, Qt::Key_unknown}, std::nullopt},
        {{Qt::MetaModifier | Qt::KeypadModifier, Qt::Key_V}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortalGlobalShortcut::triggerText(c.chord), c.text)
            << c.text.value_or("none").toStdString();
}

TEST(PortalGlobalShortcut, BindsTheChordInItsOwnSessionWithTheRequestPathsThePortalUses) {
    FakePortal portal;
    ASSERT_TRUE(portal.registered());
    BoundShortcut bound;
    bind(portal, bound);

    const PortalRecord record = portal.record();
    // Built from our own connection in the same way as the portal does it. If the two differ, the
    // client listens on paths where no Response is sent.
    QString ownName = QDBusConnection::sessionBus().baseService().mid(1);
    ownName.replace(u'.', u'_');
    EXPECT_EQ(record.clientSender, ownName);
    ASSERT_EQ(record.createOptions.size(), 1);
    EXPECT_FALSE(record.createOptions[0].value(QStringLiteral("handle_token")).toString().isEmpty());
    EXPECT_FALSE(record.createOptions[0].value(QStringLiteral("session_handle_token")).toString().isEmpty());
    // The session the bind names is the one CreateSession's Response gave: that Response came before
    // the call's reply, so it was heard only by listening before the call.
    ASSERT_EQ(record.binds.size(), 1);
    EXPECT_EQ(record.binds[0].session, record.sessions.value(0));
    // No window is named as the parent of a dialog the portal might show.
    EXPECT_EQ(record.binds[0].parentWindow, QString());
    EXPECT_FALSE(record.binds[0].options.value(QStringLiteral("handle_token")).toString().isEmpty());
    ASSERT_EQ(record.binds[0].shortcuts.size(), 1);
    const WireShortcut& asked = record.binds[0].shortcuts[0];
    EXPECT_EQ(asked.id, PortalGlobalShortcut::shortcutId);
    EXPECT_EQ(asked.properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("LOGO+SHIFT+v"));
    EXPECT_FALSE(asked.properties.value(QStringLiteral("description")).toString().isEmpty());
    EXPECT_EQ(bound.shortcut->chord(), superShiftV);
}

TEST(PortalGlobalShortcut, EachPressOfOurShortcutInOurSessionIsOneActivation) {
    FakePortal portal;
    BoundShortcut bound;
    bind(portal, bound);

    // Another session's press, and another shortcut's of ours, are not ours.
    portal.emitShortcutSignal("Activated", bound.session + QStringLiteral("x"),
                              PortalGlobalShortcut::shortcutId);
    portal.emitShortcutSignal("Activated", bound.session, QStringLiteral("another-shortcut"));
    portal.settle();
    EXPECT_EQ(bound.presses, 0);

    portal.emitShortcutSignal("Activated", bound.session, PortalGlobalShortcut::shortcutId);
    // Shows the client that this portal reports releases; the repeat further down is recognised as
    // a held key after that.
    portal.emitShortcutSignal("Deactivated", bound.session, PortalGlobalShortcut::shortcutId);
    portal.settle();
    EXPECT_EQ(bound.presses, 1);

    // Held down: the repeat before the release is the same press.
    portal.emitShortcutSignal("Activated", bound.session, PortalGlobalShortcut::shortcutId);
    portal.emitShortcutSignal("Activated", bound.session, PortalGlobalShortcut::shortcutId);
    portal.emitShortcutSignal("Deactivated", bound.session, PortalGlobalShortcut::shortcutId);
    portal.emitShortcutSignal("Activated", bound.session, PortalGlobalShortcut::shortcutId);
    portal.settle();
    // One press from before and two from here: the first Activated counts, the second is a repeat,
    // and the Deactivated makes the third a new press.
    EXPECT_EQ(bound.presses, 3);
}

// The counterpart of the repeat above: with no Deactivated seen in the session, three Activated in
// a row are three presses. A client that waited for a release from the start would count one and
// then go deaf.
TEST(PortalGlobalShortcut, APortalWithoutDeactivatedStillGivesEveryPress) {
    FakePortal portal;
    BoundShortcut bound;
    bind(portal, bound);
    for (int i = 0; i < 3; ++i)
        portal.emitShortcutSignal("Activated", bound.session, PortalGlobalShortcut::shortcutId);
    portal.settle();
    EXPECT_EQ(bound.presses, 3);
}

TEST(PortalGlobalShortcut, TheChordIsHeldOnlyOnceThePortalBindsIt) {
    // A refusal ends the session; a bind that gives our shortcut no trigger keeps it, for the trigger
    // the user may assign later in the desktop's settings.
    const struct {
        const char* what;
        PortalBehaviour behaviour;
        // Whether chord() has a value once the portal has answered. It is separate from
        // sessionKept, because a session can live on without a trigger.
        bool held;
        bool sessionKept;
    } cases[] = {
        {"session cancelled", behaving([](auto& b) { b.createResponse = 1; }), false, false},
        {"session failed", behaving([](auto& b) { b.createResponse = 2; }), false, false},
        {"bind cancelled", behaving([](auto& b) { b.bindResponse = 1; }), false, false},
        {"bind failed", behaving([](auto& b) { b.bindResponse = 2; }), false, false},
        {"bound, but ours has no trigger", behaving([](auto& b) { b.boundIds = QStringList(); }), false,
         true},
        {"ours bound, listed",
         behaving([](auto& b) { b.boundIds = QStringList{PortalGlobalShortcut::shortcutId}; }), true, true},
        {"all bound, unlisted", PortalBehaviour(), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakePortal portal(c.behaviour);
        auto shortcut = PortalGlobalShortcut::create();
        ASSERT_TRUE(shortcut);
        int presses = 0;
        QObject::connect(shortcut.get(), &GlobalShortcut::activated, [&presses] { ++presses; });
        // The outcome comes later: grab() only sends the request.
        ASSERT_EQ(shortcut->grab(superShiftV), GlobalShortcut::GrabResult::grabbed);
        // The portal records the session for refusals too, so this wait ends in each of the cases.
        ASSERT_TRUE(waitUntil([&] { return !portal.record().sessions.isEmpty(); }));
        // After a refused CreateSession no bind follows, and waiting for one would run into the
        // deadline.
        const bool sessionMade = c.behaviour.createResponse == 0;
        if (sessionMade) {
            ASSERT_TRUE(waitUntil([&] { return !portal.record().binds.isEmpty(); }));
        }
        portal.settle();
        const PortalRecord record = portal.record();
        EXPECT_EQ(shortcut->chord().has_value(), c.held);
        // A close is expected just where a session was made and then not kept. "bind failed" lists
        // the one session, while "session failed" lists none, as there was nothing to close.
        EXPECT_EQ(record.closedSessions, sessionMade && !c.sessionKept ? record.sessions : QStringList());
        portal.emitShortcutSignal("Activated", record.sessions[0], PortalGlobalShortcut::shortcutId);
        portal.settle();
        // Follows the session, not the chord: in the case without a trigger chord() is empty, yet
        // a press in the kept session is still delivered.
        EXPECT_EQ(presses, c.sessionKept ? 1 : 0);
    }
}

TEST(PortalGlobalShortcut, ATriggerAssignedLaterInTheDesktopsSettingsHoldsTheChord) {
    FakePortal portal(behaving([](auto& b) { b.boundIds = QStringList(); }));
    BoundShortcut bound;
    bind(portal, bound);
    ASSERT_FALSE(bound.shortcut->chord());

    // The right shortcut id under a session path with one more letter: the client has to compare
    // the path as well.
    portal.changeShortcuts(bound.session + QStringLiteral("x"), {PortalGlobalShortcut::shortcutId});
    portal.settle();
    EXPECT_FALSE(bound.shortcut->chord()) << "another session's change";
    portal.changeShortcuts(bound.session, {PortalGlobalShortcut::shortcutId});
    portal.settle();
    // The signal carries no trigger, so this is the chord given to grab(), which the client must
    // have kept while it was not held.
    EXPECT_EQ(bound.shortcut->chord(), superShiftV);
    // An empty list takes the chord away again, though the session stays open.
    portal.changeShortcuts(bound.session, {});
    portal.settle();
    EXPECT_FALSE(bound.shortcut->chord());
}

TEST(PortalGlobalShortcut, NoPortalWithGlobalShortcutsGivesNoShortcut) {
    {
        SCOPED_TRACE("nobody owns the portal's name");
        // There is no FakePortal in this scope, so the version check fails for want of a service.
        EXPECT_FALSE(PortalGlobalShortcut::create());
    }
    {
        SCOPED_TRACE("a portal without the interface");
        FakePortal portal(behaving([](auto& b) { b.kind = PortalBehaviour::Kind::withoutShortcuts; }));
        EXPECT_FALSE(PortalGlobalShortcut::create());
    }
    {
        SCOPED_TRACE("a portal that never answers: given up after the timeout");
        FakePortal portal(behaving([](auto& b) { b.kind = PortalBehaviour::Kind::silent; }));
        // This portal owns the name, so the call does not fail by itself and only the timeout ends
        // it. The 200 ms keep the test short.
        EXPECT_FALSE(PortalGlobalShortcut::create(QDBusConnection::sessionBus(), 200ms));
    }
    // The bus address leads nowhere, so create() is handed a connection that was never made and
    // must return null for that too.
    EXPECT_FALSE(PortalGlobalShortcut::create(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), QStringLiteral("no-bus"))));
}

TEST(PortalGlobalShortcut, UngrabClosesTheSessionAndPressesStop) {
    FakePortal portal;
    BoundShortcut bound;
    bind(portal, bound);

    bound.shortcut->ungrab();
    EXPECT_FALSE(bound.shortcut->chord());
    // chord() is empty as soon as ungrab() returns, but the Close travels to the portal's thread
    // and has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return !portal.record().closedSessions.isEmpty(); }));
    EXPECT_EQ(portal.record().closedSessions, QStringList{bound.session});
    // The portal sends this although the session is closed, so a count of 0 shows that the client
    // no longer listens.
    portal.emitShortcutSignal("Activated", bound.session, PortalGlobalShortcut::shortcutId);
    portal.settle();
    EXPECT_EQ(bound.presses, 0);

    // A new grab makes a new session; destroying the shortcut closes that one too.
    ASSERT_EQ(bound.shortcut->grab(superShiftV), GlobalShortcut::GrabResult::grabbed);
    // Waits for the second bind, so the session is established when the shortcut is destroyed and
    // there is something to close.
    ASSERT_TRUE(waitUntil([&] { return portal.record().binds.size() == 2; }));
    const QString second = portal.record().sessions.value(1);
    EXPECT_NE(second, bound.session);
    bound.shortcut.reset();
    ASSERT_TRUE(waitUntil([&] { return portal.record().closedSessions.size() == 2; }));
    EXPECT_EQ(portal.record().closedSessions.value(1), second);
}

TEST(PortalGlobalShortcut, ASessionThePortalClosesHoldsNoChord) {
    FakePortal portal;
    BoundShortcut bound;
    bind(portal, bound);
    // The two signals leave on one connection and so arrive in this order: the press comes after
    // the end of the session and must not count.
    portal.closeSession(bound.session);
    portal.emitShortcutSignal("Activated", bound.session, PortalGlobalShortcut::shortcutId);
    portal.settle();
    EXPECT_FALSE(bound.shortcut->chord());
    EXPECT_EQ(bound.presses, 0);
}

TEST(PortalGlobalShortcut, UngrabWhileThePortalAsksTheUserClosesTheRequest) {
    FakePortal portal(behaving([](auto& b) { b.holdCreateResponse = true; }));
    auto shortcut = PortalGlobalShortcut::create();
    ASSERT_TRUE(shortcut);
    ASSERT_EQ(shortcut->grab(superShiftV), GlobalShortcut::GrabResult::grabbed);
    ASSERT_TRUE(waitUntil([&] { return !portal.record().createOptions.isEmpty(); }));
    // While the request is open, chord() already gives the chord asked for; a refusal would take
    // it away later.
    EXPECT_EQ(shortcut->chord(), superShiftV);

    shortcut->ungrab();
    ASSERT_TRUE(waitUntil([&] { return !portal.record().closedRequests.isEmpty(); }));
    const PortalRecord record = portal.record();
    // There is no confirmed session yet, so the open request is what gets closed. Its path is
    // rebuilt from the token the client sent, the same way the portal made it.
    EXPECT_EQ(record.closedRequests,
              QStringList{portalPath + QStringLiteral("/request/") + record.clientSender + u'/' +
                          record.createOptions[0].value(QStringLiteral("handle_token")).toString()});
    EXPECT_FALSE(shortcut->chord());
}

TEST(PortalGlobalShortcut, AKeyThePortalCannotNameIsUnsupportedWithoutAsking) {
    FakePortal portal;
    auto shortcut = PortalGlobalShortcut::create();
    ASSERT_TRUE(shortcut);
    // The chord has no trigger text, so grab() can refuse at once instead of reporting a request
    // as sent.
    EXPECT_EQ(shortcut->grab({Qt::MetaModifier, Qt::Key_unknown}), GlobalShortcut::GrabResult::unsupported);
    EXPECT_FALSE(shortcut->chord());
    // An empty record proves something only after a round trip: a call made by grab() would have
    // reached the portal before it.
    portal.settle();
    EXPECT_TRUE(portal.record().createOptions.isEmpty());
}
