#pragma once

#include "platform/GlobalShortcut.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QDBusMessage;
class QVariant;

// The global shortcut on Wayland, where no client can grab a key: the session's desktop portal
// (org.freedesktop.portal.GlobalShortcuts on org.freedesktop.portal.Desktop, KDE Plasma's among the
// portals we know) binds it for us and tells us of each press.
//
// The portal answers asynchronously, and its first bind may wait for the user to confirm the chord in
// a dialog, so grab() cannot wait for the outcome. It returns `grabbed` once the request is on its way
// and chord() holds the chord from then on. When the portal later refuses (the user cancels the
// dialog, or the portal fails), chord() becomes empty, the session is closed and one warning says why
// (logging category vellumo.shortcut). When it accepts the shortcut but gives it no trigger (KDE
// Plasma 5.27 binds nothing itself and sends the user to its shortcut settings), chord() is empty too
// and a warning says so, but the session stays: once the user assigns a trigger there, the portal
// says so (ShortcutsChanged) and presses reach us. `taken` is never returned: the portal settles
// conflicts with the user. `unsupported` is returned for a key the portal's trigger text cannot name,
// or when our bus connection is gone; a portal that has left the bus since create() fails the request
// later, as a refusal does. The portal may bind another trigger than the one we prefer (the user
// chooses in its dialog): chord() is the chord asked for, the one we suggested, while it is bound.
//
// Each press gives one activated(): the portal's Activated of our session and shortcut. Auto-repeat
// of a held chord is not a new press: an Activated that comes while the chord is held (after an
// Activated, before its Deactivated) is ignored, once the portal has shown it sends Deactivated at all.
class PortalGlobalShortcut final : public GlobalShortcut {
    Q_OBJECT

  public:
    // The shortcut's ID in the portal (kept in the user's shortcut settings across runs).
    static inline const QString shortcutId = QStringLiteral("show-copy-stack");

    // Whether a portal on `bus` offers the interface (its version property reads back as 1 or more).
    // Asks the portal once, and waits at most `timeout` for the answer: a portal that is being started
    // by the bus, or that hangs, must not hold up our start.
    static bool isOffered(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                          std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Null when isOffered() is false (no bus, no portal, a portal without global shortcuts): the
    // shortcut is then only the one the user binds, in the compositor, to `vellumo --toggle`.
    static std::unique_ptr<PortalGlobalShortcut>
    create(const QDBusConnection& bus = QDBusConnection::sessionBus(),
           std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Closes the session.
    ~PortalGlobalShortcut() override;

    GrabResult grab(const KeyChord& chord) override;
    // Closes the portal session (or the request still waiting for the portal's answer).
    void ungrab() override;
    std::optional<KeyChord> chord() const override;

    // The chord as the portal's trigger text: the modifiers (LOGO, CTRL, ALT, SHIFT, in that order) and
    // the key's XKB keysym name, joined by "+" ("LOGO+SHIFT+v"). None for a key or modifier we cannot
    // name that way.
    static std::optional<QString> triggerText(const KeyChord& chord);

  private Q_SLOTS:
    void onCreateSessionResponse(const QDBusMessage& message);
    void onBindResponse(const QDBusMessage& message);
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);
    void onSessionClosed(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);

  private:
    explicit PortalGlobalShortcut(const QDBusConnection& bus);

    // Where the portal will put the Request object of a call made with `token` (from our unique name
    // on the bus), and where it puts the session of `token`.
    QString requestPath(const QString& token) const;
    QString sessionPath(const QString& token) const;
    QString nextToken();
    // Subscribes `slot` to the Response of the request at `path`, before the call that creates it: the
    // portal may send the Response before its reply to the call reaches us.
    bool listenForResponse(const QString& path, const char* slot);
    void stopListening(QString path, const char* slot);
    void bindShortcut();
    // Follows the portal's list of the shortcuts bound (a(sa{sv})): whether ours is among them.
    bool followBound(const QVariant& bound);
    // The portal refused or ended what we asked: nothing is held any more.
    void fail(const char* what, uint response);
    // Nothing is held any more: the session, if any, is closed.
    void giveUp();
    // What chord() answers from now on; chordChanged() when that differs.
    void setChord(std::optional<KeyChord> chord);
    void forgetSession();

    QDBusConnection m_bus;
    unsigned m_tokens = 0;
    // The chord asked for by grab(), until ungrab(); and the same while the portal has it bound.
    std::optional<KeyChord> m_wanted;
    std::optional<KeyChord> m_chord;
    QString m_trigger;
    // The Request object we wait on (CreateSession's, then BindShortcuts'), and its slot.
    QString m_pendingRequest;
    const char* m_pendingSlot = nullptr;
    QString m_session;
    bool m_listeningToSession = false;
    // Auto-repeat: whether the chord is down now, and whether this portal sends Deactivated at all.
    bool m_held = false;
    bool m_portalSendsDeactivated = false;
};
