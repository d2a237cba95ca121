#include "platform/x11/X11Workspace.h"

#include "platform/ApplicationIdentity.h"
#include "platform/DesktopEntryIndex.h"
#include "platform/x11/Xcb.h"

#include <QSysInfo>

#include <cstring>

namespace {

struct Atoms {
    xcb_atom_t activeWindow = XCB_NONE;
    xcb_atom_t pid = XCB_NONE;
    xcb_atom_t gtkApplicationId = XCB_NONE;
    xcb_atom_t kdeDesktopFile = XCB_NONE;
};

// The window named by _NET_ACTIVE_WINDOW, or none.
xcb_window_t activeWindow(x11::Connection& connection, const Atoms& atoms) {
    const auto value = connection.property(connection.root(), atoms.activeWindow, 4);
    if (!value || value->format != 32 || value->value.size() != 4)
        return XCB_NONE;
    xcb_window_t window = XCB_NONE;
    std::memcpy(&window, value->value.constData(), 4);
    return window;
}

// Asks whether the window exists; the answer is taken with windowExists() after the next round trip,
// so that the question costs none of its own.
xcb_get_window_attributes_cookie_t askWhetherWindowExists(x11::Connection& connection, xcb_window_t window) {
    return xcb_get_window_attributes(connection.get(), window);
}

bool windowExists(x11::Connection& connection, xcb_get_window_attributes_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    x11::Owned<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(connection.get(), cookie, &error));
    std::free(error);
    return reply != nullptr;
}

QString utf8Property(const std::optional<x11::Connection::Property>& property) {
    if (!property || property->format != 8)
        return {};
    QByteArray value = property->value;
    if (const qsizetype nul = value.indexOf('\0'); nul >= 0)
        value.truncate(nul);
    return QString::fromUtf8(value).trimmed();
}

// Whether WM_CLIENT_MACHINE names this machine (a window without it is taken to be local, as most
// toolkits set it but not every client does).
bool isLocalClient(const std::optional<x11::Connection::Property>& clientMachine) {
    if (!clientMachine || clientMachine->format != 8)
        return true;
    QByteArray machine = clientMachine->value;
    if (const qsizetype nul = machine.indexOf('\0'); nul >= 0)
        machine.truncate(nul);
    if (machine.isEmpty())
        return true;
    // One side may give the fully qualified name and the other the host name alone.
    static const QByteArray local = QSysInfo::machineHostName().toLocal8Bit();
    return machine.split('.').first() == local.split('.').first();
}

class X11RunningApplication final : public RunningApplication {
  public:
    X11RunningApplication(std::shared_ptr<x11::Connection> connection, Atoms atoms, xcb_window_t window,
                          ApplicationIdentity identity, std::shared_ptr<DesktopEntryIndex> desktopEntries,
                          std::optional<qint64> pid)
        : m_connection(std::move(connection)), m_atoms(atoms), m_window(window),
          m_identity(std::move(identity)), m_desktopEntries(std::move(desktopEntries)), m_pid(pid) {}

    std::optional<QString> bundleIdentifier() const override { return m_identity.bundleIdentifier; }
    std::optional<QString> localizedName() const override { return m_identity.localizedName; }
    std::optional<qint64> processIdentifier() const override { return m_pid; }
    bool isNamedByAnyOf(const QStringList& identifiers) const override {
        for (const QString& identifier : identifiers) {
            if (identityIsNamedBy(m_identity, identifier, *m_desktopEntries))
                return true;
        }
        return false;
    }
    xcb_window_t window() const { return m_window; }

    bool isActive() const override {
        m_connection->discardEvents();
        // Window managers may leave _NET_ACTIVE_WINDOW naming a window that has gone (openbox does
        // until another window takes the focus): a gone window is never active.
        const auto exists = askWhetherWindowExists(*m_connection, m_window);
        const bool named = activeWindow(*m_connection, m_atoms) == m_window;
        return windowExists(*m_connection, exists) && named;
    }

    bool isTerminated() const override {
        m_connection->discardEvents();
        return !windowExists(*m_connection, askWhetherWindowExists(*m_connection, m_window));
    }

    bool activate() override {
        if (isTerminated())
            return false;
        // EWMH: a _NET_ACTIVE_WINDOW client message to the root window. Source 2 says a pager (the
        // user's own choice) asks, which window managers honour without focus-stealing prevention.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = m_window;
        message.type = m_atoms.activeWindow;
        message.data.data32[0] = 2;
        message.data.data32[1] = XCB_CURRENT_TIME;
        message.data.data32[2] = XCB_NONE;
        xcb_connection_t* c = m_connection->get();
        xcb_send_event(c, 0, m_connection->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(c);
        return !m_connection->hasError();
    }

  private:
    std::shared_ptr<x11::Connection> m_connection;
    Atoms m_atoms;
    xcb_window_t m_window;
    ApplicationIdentity m_identity;
    std::shared_ptr<DesktopEntryIndex> m_desktopEntries;
    std::optional<qint64> m_pid;
};

} // namespace

uint32_t x11WindowOf(const RunningApplication& application) {
    const auto* ours = dynamic_cast<const X11RunningApplication*>(&application);
    return ours ? ours->window() : XCB_NONE;
}

struct X11Workspace::Private {
    std::shared_ptr<x11::Connection> connection;
    Atoms atoms;
    std::shared_ptr<DesktopEntryIndex> desktopEntries;
};

std::unique_ptr<X11Workspace> X11Workspace::create(const QByteArray& displayName,
                                                   std::shared_ptr<DesktopEntryIndex> desktopEntries) {
    auto connection = x11::Connection::open(displayName);
    if (!connection)
        return nullptr;
    const auto names = connection->atoms(
        {"_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"});
    Atoms atoms{names[0], names[1], names[2], names[3]};
    return std::unique_ptr<X11Workspace>(new X11Workspace(
        std::make_unique<Private>(Private{std::move(connection), atoms, std::move(desktopEntries)})));
}

X11Workspace::X11Workspace(std::unique_ptr<Private> p) : d(std::move(p)) {}
X11Workspace::~X11Workspace() = default;

std::shared_ptr<RunningApplication> X11Workspace::frontmostApplication() {
    x11::Connection& connection = *d->connection;
    connection.discardEvents();
    const xcb_window_t window = activeWindow(connection, d->atoms);
    if (window == XCB_NONE)
        return nullptr;
    const auto exists = askWhetherWindowExists(connection, window);
    const auto properties =
        connection.properties(window,
                              {XCB_ATOM_WM_CLASS, d->atoms.gtkApplicationId, d->atoms.kdeDesktopFile,
                               d->atoms.pid, XCB_ATOM_WM_CLIENT_MACHINE},
                              4096);
    // The window manager may still name a window that has gone: then no window is active.
    if (!windowExists(connection, exists))
        return nullptr;

    // WM_CLASS: the instance name and the class name, each ended by a NUL (Latin-1 by ICCCM).
    WindowIdentityHints hints;
    if (const auto& wmClass = properties[0]; wmClass && wmClass->format == 8) {
        const QList<QByteArray> parts = wmClass->value.split('\0');
        hints.instanceName = QString::fromLatin1(parts.value(0));
        hints.className = QString::fromLatin1(parts.value(1));
    }
    hints.gtkApplicationId = utf8Property(properties[1]);
    hints.kdeDesktopFile = utf8Property(properties[2]);
    std::optional<qint64> pid;
    if (const auto& value = properties[3]; value && value->format == 32 && value->value.size() == 4) {
        uint32_t number = 0;
        std::memcpy(&number, value->value.constData(), 4);
        if (number > 0)
            pid = number;
    }
    // The process is only ours to read when the window was made on this machine; a remote client's
    // number names some other local process, or none.
    if (pid && isLocalClient(properties[4]))
        hints.executables = executableNamesOfProcess(*pid);
    ApplicationIdentity identity = identifyApplication(hints, *d->desktopEntries);

    return std::make_shared<X11RunningApplication>(d->connection, d->atoms, window, std::move(identity),
                                                   d->desktopEntries, pid);
}
