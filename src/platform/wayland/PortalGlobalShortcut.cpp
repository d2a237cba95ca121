/*
 * Obtains a system-wide shortcut from the desktop portal over D-Bus, in two asynchronous steps.
 * grab() asks for a session, its Response leads to bindShortcut(), and the Response to that
 * settles the chord. One request is pending at a time: m_pendingRequest names it, and replies or
 * Responses for another path are ignored, which is how ungrab() cancels work in flight. Afterwards
 * the portal's signals drive the object: presses become activated(), while changed bindings and a
 * closed session go through setChord(). A failure after grab() has returned shows as an empty
 * chord() with chordChanged().
 */
#include "platform/wayland/PortalGlobalShortcut.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QList>
#include <QLoggingCategory>
#include <QVariantMap>

// The category starts at warnings, so the qCInfo() lines below appear only when a logging rule
// turns them on.
Q_LOGGING_CATEGORY(portalShortcutLog, "vellumo.shortcut", QtWarningMsg)

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The Request's response codes: 0 success, 1 cancelled by the user, 2 ended some other way.
constexpr uint responseSuccess = 0;
// Our own code for a call that failed before any Response, to tell it apart in the warning.
constexpr uint callFailed = 1000;

// One shortcut as the portal lists them: its ID and its properties (a(sa{sv}) on the wire).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Writing and reading must take the fields in the same order, ID then properties, because the wire
// structure carries no field names.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Qt D-Bus can send or decode PortalShortcut and its list only after this registration. The
// static's initialiser runs once per process, however many objects are constructed.
void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// A signal's argument as a map: complex arguments reach a QDBusMessage slot undecoded.
QVariantMap mapArgument(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    // An invalid value, as from a missing argument, becomes an empty map here.
    return value.toMap();
}

// The portal sends session handles as strings (an old mistake it keeps) and may one day send paths.
QString pathArgument(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// Gives the key's name as a trigger spells it, or nullopt for a key not covered here, which makes
// grab() answer unsupported. The ranges rely on Qt's consecutive key codes: Key_C is 2 past Key_A
// and gives "c", Key_F5 is 4 past Key_F1 and gives "F5".
std::optional<QString> keysymName(Qt::Key key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(u'a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar(u'0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    switch (key) {
    case Qt::Key_Space:
        return QStringLiteral("space");
    case Qt::Key_Return:
        return QStringLiteral("Return");
    case Qt::Key_Tab:
        return QStringLiteral("Tab");
    case Qt::Key_Escape:
        return QStringLiteral("Escape");
    case Qt::Key_Insert:
        return QStringLiteral("Insert");
    case Qt::Key_Delete:
        return QStringLiteral("Delete");
    case Qt::Key_Backspace:
        return QStringLiteral("BackSpace");
    case Qt::Key_Home:
        return QStringLiteral("Home");
    case Qt::Key_End:
        return QStringLiteral("End");
    case Qt::Key_PageUp:
        return QStringLiteral("Page_Up");
    case Qt::Key_PageDown:
        return QStringLiteral("Page_Down");
    case Qt::Key_Left:
        return QStringLiteral("Left");
    case Qt::Key_Up:
        return QStringLiteral("Up");
    case Qt::Key_Right:
        return QStringLiteral("Right");
    case Qt::Key_Down:
        return QStringLiteral("Down");
    default:
        return std::nullopt;
    }
}

const char* responseMeaning(uint response) {
    switch (response) {
    case 1:
        return "the user cancelled it";
    case callFailed:
        return "the portal did not take the call";
    default:
        return "the portal ended it";
    }
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

std::optional<QString> PortalGlobalShortcut::triggerText(const KeyChord& chord) {
    const Qt::KeyboardModifiers named =
        Qt::MetaModifier | Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
    const auto key = keysymName(chord.key);
    // Any other modifier, the keypad's for one, refuses the chord; dropping it silently would ask
    // for a different chord.
    if (!key || (chord.modifiers & ~named))
        return std::nullopt;
    // The modifiers go in this fixed order and the key comes last: Meta+Shift+V becomes
    // "LOGO+SHIFT+v".
    QStringList parts;
    if (chord.modifiers & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    if (chord.modifiers & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (chord.modifiers & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (chord.modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    parts << *key;
    return parts.join(u'+');
}

// Reads the interface's version property and takes 1 or more as support. The call blocks the
// calling thread until the answer or the timeout.
bool PortalGlobalShortcut::isOffered(const QDBusConnection& bus, std::chrono::milliseconds timeout) {
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << shortcutsInterface << QStringLiteral("version");
    // No name on the bus, or a portal without the interface, answers with an error at once; only a
    // portal that is slow or hung runs into the timeout.
    const QDBusMessage reply = QDBusConnection(bus).call(get, QDBus::Block, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(portalShortcutLog, "No global shortcuts portal: %s",
               qPrintable(reply.errorName().isEmpty() ? QStringLiteral("no answer") : reply.errorName()));
        return false;
    }
    // Get wraps the property in a variant; a value that does not convert to a number gives 0 and
    // counts as not offered.
    const uint version = reply.arguments().first().value<QDBusVariant>().variant().toUInt();
    return version >= 1;
}

// Gives nullptr when the portal does not offer the interface, so callers must check the result
// before using it.
std::unique_ptr<PortalGlobalShortcut> PortalGlobalShortcut::create(const QDBusConnection& bus,
                                                                   std::chrono::milliseconds timeout) {
    if (!isOffered(bus, timeout))
        return nullptr;
    return std::unique_ptr<PortalGlobalShortcut>(new PortalGlobalShortcut(bus));
}

PortalGlobalShortcut::PortalGlobalShortcut(const QDBusConnection& bus) : m_bus(bus) {
    // Has to come before bindShortcut() and followBound(), which send and decode the registered
    // types.
    registerTypes();
    // These signals come from the portal's shared object, not from a session's own, so they are
    // connected once here and each handler compares the session handle. The slots are named by
    // string: a slot renamed without changing these lines still compiles but is no longer reached.
    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                  SLOT(onActivated(QDBusMessage)));
    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Deactivated"), this,
                  SLOT(onDeactivated(QDBusMessage)));
    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
                  SLOT(onShortcutsChanged(QDBusMessage)));
}

PortalGlobalShortcut::~PortalGlobalShortcut() {
    ungrab();
}

QString PortalGlobalShortcut::requestPath(const QString& token) const {
    // The portal names a request after its caller: our unique name without the colon, dots made
    // underscores (":1.42" gives "1_42").
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    // For ":1.42" and the token "vellumo1" this gives
    // "/org/freedesktop/portal/desktop/request/1_42/vellumo1". Knowing the path in advance lets us
    // subscribe before the call goes out.
    return portalPath + QStringLiteral("/request/") + sender + u'/' + token;
}

QString PortalGlobalShortcut::sessionPath(const QString& token) const {
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    return portalPath + QStringLiteral("/session/") + sender + u'/' + token;
}

QString PortalGlobalShortcut::nextToken() {
    // Unique among our requests on this connection; letters, digits and underscores only, as an
    // element of an object path must be.
    return QStringLiteral("vellumo%1").arg(++m_tokens);
}

// Subscribes to a request's Response and records the request as the pending one. The first
// subscription is made before the call is sent, so that a quick Response is not missed. On failure
// the pending fields stay as they were. The slot pointer is stored, not the text, so it must be a
// SLOT() literal.
bool PortalGlobalShortcut::listenForResponse(const QString& path, const char* slot) {
    if (!m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this, slot))
        return false;
    m_pendingRequest = path;
    m_pendingSlot = slot;
    return true;
}

// The path comes by value because ungrab() passes m_pendingRequest itself, which is cleared here.
// The record is cleared only for the pending request's own path, so stopping an older request
// leaves a newer one alone.
void PortalGlobalShortcut::stopListening(QString path, const char* slot) {
    m_bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this, slot);
    if (m_pendingRequest == path) {
        m_pendingRequest.clear();
        m_pendingSlot = nullptr;
    }
}

// Starts the grab. `grabbed` means only that the request is under way: a refusal, a cancelled
// dialog or a closed session later empties chord() and emits chordChanged(). A chord without a
// trigger text and a missing bus connection are found here at once.
GlobalShortcut::GrabResult PortalGlobalShortcut::grab(const KeyChord& chord) {
    // Runs before the checks, so an earlier chord is given up even when the new one turns out
    // unsupported.
    ungrab();
    const auto trigger = triggerText(chord);
    if (!trigger || !m_bus.isConnected())
        return GrabResult::unsupported;

    // The order of the nextToken() calls matters: on a first grab the request takes "vellumo1",
    // the session "vellumo2" and the later bind request "vellumo3". Another call ahead of these
    // would change the session token, and with it the name a desktop may keep the trigger under.
    const QString requestToken = nextToken();
    const QString expected = requestPath(requestToken);
    if (!listenForResponse(expected, SLOT(onCreateSessionResponse(QDBusMessage))))
        return GrabResult::unsupported;
    // Set directly, without setChord(), because the caller learns of it from the return value.
    // m_wanted keeps the chord separately, so that followBound() can restore it after the portal
    // has withdrawn the binding.
    m_chord = chord;
    m_wanted = chord;
    m_trigger = *trigger;

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface,
                                                       QStringLiteral("CreateSession"));
    // KDE Plasma 5.27 keeps the shortcut's trigger under the session token (for a program outside a
    // sandbox, which has no application ID): the first session of a run is always "vellumo2", so a
    // trigger the user assigned is found again at the next start.
    call << QVariantMap{{QStringLiteral("handle_token"), requestToken},
                        {QStringLiteral("session_handle_token"), nextToken()}};
    // The method's reply only names the request; the outcome comes in its Response signal. With
    // this object as parent and context, the watcher goes away with it and the lambda cannot run
    // on a destroyed object.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, expected](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (m_pendingRequest != expected)
            return; // given up since (ungrab, another grab), or answered already
        if (reply.isError()) {
            stopListening(expected, SLOT(onCreateSessionResponse(QDBusMessage)));
            qCWarning(portalShortcutLog, "The portal refused to create a shortcut session: %s",
                      qPrintable(reply.error().message()));
            fail("creating the session", callFailed);
            return;
        }
        // Portals older than the handle_token option put the request elsewhere: follow it there.
        const QString actual = reply.value().path();
        if (actual != expected) {
            stopListening(expected, SLOT(onCreateSessionResponse(QDBusMessage)));
            listenForResponse(actual, SLOT(onCreateSessionResponse(QDBusMessage)));
        }
    });
    return GrabResult::grabbed;
}

// Second step of the grab: takes the session handle from the Response and goes on to bind. A
// Response for another path belongs to a request that was given up or replaced.
void PortalGlobalShortcut::onCreateSessionResponse(const QDBusMessage& message) {
    const QString path = message.path();
    if (path != m_pendingRequest)
        return;
    stopListening(path, SLOT(onCreateSessionResponse(QDBusMessage)));
    const QList<QVariant> arguments = message.arguments();
    const uint response = arguments.value(0).toUInt();
    const QVariantMap results = mapArgument(arguments.value(1));
    const QString session = pathArgument(results.value(QStringLiteral("session_handle")));
    // Missing arguments read as 0 and an empty handle, so a success without a handle ends here too
    // and is passed on as 2, ended some other way.
    if (response != responseSuccess || session.isEmpty()) {
        fail("creating the session", response == responseSuccess ? 2 : response);
        return;
    }
    m_session = session;
    // Connected before the bind, so a session closed while the user is still deciding is noticed.
    // The result is kept because forgetSession() disconnects only what was connected.
    m_listeningToSession = m_bus.connect(portalService, m_session, sessionInterface, QStringLiteral("Closed"),
                                         this, SLOT(onSessionClosed(QDBusMessage)));
    bindShortcut();
}

// Asks for our one shortcut within the session, so m_session and m_trigger must be set by now. The
// trigger is a preference: the desktop or the user may settle on other keys.
void PortalGlobalShortcut::bindShortcut() {
    const QString requestToken = nextToken();
    const QString expected = requestPath(requestToken);
    listenForResponse(expected, SLOT(onBindResponse(QDBusMessage)));

    const QList<PortalShortcut> shortcuts{
        {shortcutId,
         {{QStringLiteral("description"), QStringLiteral("Show Copy Stack")},
          {QStringLiteral("preferred_trigger"), m_trigger}}}};
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface,
                                                       QStringLiteral("BindShortcuts"));
    // No parent window: we bind at start, before any window of ours shows.
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), requestToken}};
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, expected](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        // The same guard as in grab(): by now the Response or ungrab() may have cleared the
        // pending request, or a new grab() replaced it.
        if (m_pendingRequest != expected)
            return;
        if (reply.isError()) {
            stopListening(expected, SLOT(onBindResponse(QDBusMessage)));
            qCWarning(portalShortcutLog, "The portal refused to bind the shortcut: %s",
                      qPrintable(reply.error().message()));
            fail("binding the shortcut", callFailed);
            return;
        }
        const QString actual = reply.value().path();
        if (actual != expected) {
            stopListening(expected, SLOT(onBindResponse(QDBusMessage)));
            listenForResponse(actual, SLOT(onBindResponse(QDBusMessage)));
        }
    });
}

// Last step of the grab. Without a list of shortcuts the chord set in grab() simply stays; with
// one, followBound() decides. A list that lacks our shortcut leaves the session open, so a trigger
// assigned later can still arrive through onShortcutsChanged().
void PortalGlobalShortcut::onBindResponse(const QDBusMessage& message) {
    const QString path = message.path();
    if (path != m_pendingRequest)
        return;
    stopListening(path, SLOT(onBindResponse(QDBusMessage)));
    const QList<QVariant> arguments = message.arguments();
    const uint response = arguments.value(0).toUInt();
    if (response != responseSuccess) {
        fail("binding the shortcut", response);
        return;
    }
    // The bound shortcuts are a subset of those asked for; KDE's newer portals leave the list out when
    // they bind them all.
    const QVariant bound = mapArgument(arguments.value(1)).value(QStringLiteral("shortcuts"));
    if (bound.isValid() && !followBound(bound))
        qCWarning(portalShortcutLog,
                  "The portal gave the global shortcut no trigger yet; it reaches us once one is assigned in "
                  "the desktop's shortcut settings");
}

// Sets the chord by whether our ID is in the portal's list, and returns whether it was. The list
// may come undecoded or already converted. An empty list empties the chord.
bool PortalGlobalShortcut::followBound(const QVariant& bound) {
    const auto shortcuts = bound.metaType() == QMetaType::fromType<QDBusArgument>()
                               ? qdbus_cast<QList<PortalShortcut>>(bound.value<QDBusArgument>())
                               : bound.value<QList<PortalShortcut>>();
    for (const PortalShortcut& shortcut : shortcuts) {
        if (shortcut.id == shortcutId) {
            qCInfo(portalShortcutLog, "The portal bound the global shortcut to %s",
                   qPrintable(shortcut.properties.value(QStringLiteral("trigger_description")).toString()));
            // chord() reports the chord asked for, even where the logged trigger_description names
            // other keys.
            setChord(m_wanted);
            return true;
        }
    }
    setChord(std::nullopt);
    return false;
}

void PortalGlobalShortcut::onShortcutsChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    // The test for an empty session matters: without it, a signal lacking its handle would compare
    // "" with "" and pass. followBound()'s result is not needed, as setChord() announces a change.
    if (!m_session.isEmpty() && pathArgument(arguments.value(0)) == m_session)
        followBound(arguments.value(1));
}

void PortalGlobalShortcut::onActivated(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (m_session.isEmpty() || pathArgument(arguments.value(0)) != m_session ||
        arguments.value(1).toString() != shortcutId)
        return;
    // With a portal that never sends Deactivated, m_held stays true after the first press, so
    // repeats are dropped only once a Deactivated has been seen. For example, Activated,
    // Activated, Deactivated, Activated, Activated emits activated() for the first three Activated
    // signals and drops the fourth.
    if (m_held && m_portalSendsDeactivated)
        return; // auto-repeat of the chord held down
    m_held = true;
    Q_EMIT activated();
}

// Ends the hold, so the next Activated counts as a new press, and notes for the rest of the
// session that this portal reports releases.
void PortalGlobalShortcut::onDeactivated(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (m_session.isEmpty() || pathArgument(arguments.value(0)) != m_session ||
        arguments.value(1).toString() != shortcutId)
        return;
    m_held = false;
    m_portalSendsDeactivated = true;
}

// The session is already gone at the portal, so no Close is sent, unlike in giveUp(). The path
// check ignores a late signal from an earlier session.
void PortalGlobalShortcut::onSessionClosed(const QDBusMessage& message) {
    if (message.path() != m_session)
        return;
    qCWarning(portalShortcutLog, "The portal closed the shortcut session; the shortcut no longer reaches us");
    forgetSession();
    setChord(std::nullopt);
}

// Common end of a failed grab. For callFailed the caller has already logged the bus's own error,
// so no second warning follows.
void PortalGlobalShortcut::fail(const char* what, uint response) {
    if (response != callFailed)
        qCWarning(portalShortcutLog, "The global shortcut is not bound: %s when %s",
                  responseMeaning(response), what);
    giveUp();
}

// Close is sent before forgetSession(), which clears the handle it needs, and its reply is not
// awaited. With nothing held, this sends nothing and emits nothing.
void PortalGlobalShortcut::giveUp() {
    // A session without our shortcut bound is of no use to anyone.
    if (!m_session.isEmpty())
        m_bus.asyncCall(QDBusMessage::createMethodCall(portalService, m_session, sessionInterface,
                                                       QStringLiteral("Close")));
    forgetSession();
    setChord(std::nullopt);
    m_wanted.reset();
}

// Clears our side only; telling the portal is up to the caller. The handle is cleared after the
// disconnect, which needs it. Both press flags go back to false, because another session has to
// show afresh whether it reports releases.
void PortalGlobalShortcut::forgetSession() {
    if (m_listeningToSession)
        m_bus.disconnect(portalService, m_session, sessionInterface, QStringLiteral("Closed"), this,
                         SLOT(onSessionClosed(QDBusMessage)));
    m_listeningToSession = false;
    m_session.clear();
    m_held = false;
    m_portalSendsDeactivated = false;
}

// Cancels a grab at any stage and may be called when nothing is grabbed. The Close call is built
// while m_pendingRequest still holds the path. Once that is cleared, the reply lambdas in grab()
// and bindShortcut() no longer find their request pending and return without effect.
void PortalGlobalShortcut::ungrab() {
    // A request still open (the bind's dialog, maybe) is closed: the portal then ends its dialog and
    // sends no Response.
    if (!m_pendingRequest.isEmpty()) {
        m_bus.asyncCall(QDBusMessage::createMethodCall(portalService, m_pendingRequest, requestInterface,
                                                       QStringLiteral("Close")));
        stopListening(m_pendingRequest, m_pendingSlot);
    }
    giveUp();
}

std::optional<KeyChord> PortalGlobalShortcut::chord() const {
    return m_chord;
}

// Stores before emitting, so a slot that reads chord() sees the new value. An unchanged chord is
// silent: a bind that confirms what grab() set emits nothing.
void PortalGlobalShortcut::setChord(std::optional<KeyChord> chord) {
    if (chord == m_chord)
        return;
    m_chord = chord;
    Q_EMIT chordChanged();
}
