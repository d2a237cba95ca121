#include "platform/wayland/WaylandWorkspace.h"

#include "platform/ApplicationIdentity.h"
#include "platform/DesktopEntryIndex.h"
#include "platform/wayland/WaylandConnection.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <QGuiApplication>
#include <QList>

#include <optional>

namespace {

// What the compositor has told of one toplevel. Shared between the workspace's list and the handles
// given out, which keep it (and answer "terminated") after the window has gone.
struct Toplevel {
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    // The values of the last `done`: the protocol sends a batch of changes and then `done`, and the
    // batch counts only as a whole.
    QString appId;
    QString title;
    bool activated = false;
    bool closed = false;
    // The batch being received.
    QString pendingAppId;
    QString pendingTitle;
    bool pendingActivated = false;
    // The order in which toplevels became activated: with several seats several can be, and the latest
    // is in front.
    quint64 activatedOrder = 0;
    // The identity for appId, worked out on first need.
    std::optional<ApplicationIdentity> identity;
    WaylandWorkspace::Private* workspace = nullptr;
};

} // namespace

struct WaylandWorkspace::Private {
    std::shared_ptr<WaylandConnection> connection;
    std::shared_ptr<DesktopEntryIndex> desktopEntries;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    QList<std::shared_ptr<Toplevel>> toplevels; // open ones only
    quint64 activations = 0;

    // A handle on the toplevel, with its identity worked out on first need; null for none.
    std::shared_ptr<RunningApplication> handleFor(const std::shared_ptr<Toplevel>& toplevel);

    // A closed toplevel: its handle goes, the toplevel lives on in the handles given out.
    void forget(Toplevel* toplevel) {
        zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
        toplevel->handle = nullptr;
        toplevels.removeIf([toplevel](const std::shared_ptr<Toplevel>& t) { return t.get() == toplevel; });
    }
};

namespace {

class WaylandRunningApplication final : public RunningApplication {
  public:
    WaylandRunningApplication(std::shared_ptr<WaylandConnection> connection,
                              std::shared_ptr<Toplevel> toplevel, ApplicationIdentity identity,
                              std::shared_ptr<DesktopEntryIndex> desktopEntries)
        : m_connection(std::move(connection)), m_toplevel(std::move(toplevel)),
          m_identity(std::move(identity)), m_desktopEntries(std::move(desktopEntries)) {}

    std::optional<QString> bundleIdentifier() const override { return m_identity.bundleIdentifier; }
    std::optional<QString> localizedName() const override { return m_identity.localizedName; }
    // Wayland does not tell which process a window belongs to.
    std::optional<qint64> processIdentifier() const override { return std::nullopt; }
    bool isNamedByAnyOf(const QStringList& identifiers) const override {
        for (const QString& identifier : identifiers) {
            if (identityIsNamedBy(m_identity, identifier, *m_desktopEntries))
                return true;
        }
        return false;
    }

    // A round trip first: the answer is the compositor's now, not what it said before the last event
    // loop turn (the paste waits on this between its activation request and its keys).
    bool isActive() const override {
        m_connection->roundtrip();
        return isActivatedNow();
    }
    bool isTerminated() const override {
        m_connection->roundtrip();
        return m_toplevel->closed || m_connection->hasError();
    }
    bool activate() override {
        if (isTerminated() || !m_connection->seat())
            return false;
        zwlr_foreign_toplevel_handle_v1_activate(m_toplevel->handle, m_connection->seat());
        return m_connection->flush();
    }

    bool isActivatedNow() const {
        return !m_toplevel->closed && m_toplevel->activated && !m_connection->hasError();
    }

  private:
    std::shared_ptr<WaylandConnection> m_connection;
    std::shared_ptr<Toplevel> m_toplevel;
    ApplicationIdentity m_identity;
    std::shared_ptr<DesktopEntryIndex> m_desktopEntries;
};

const zwlr_foreign_toplevel_handle_v1_listener toplevelListener = {
    // title
    [](void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
        static_cast<Toplevel*>(data)->pendingTitle = QString::fromUtf8(title);
    },
    // app_id
    [](void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
        static_cast<Toplevel*>(data)->pendingAppId = QString::fromUtf8(appId);
    },
    // output_enter, output_leave
    [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    // state: the full set of states each time, an array of uint32
    [](void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
        bool activated = false;
        const auto* state = static_cast<const uint32_t*>(states->data);
        for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
            activated = activated || state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
        static_cast<Toplevel*>(data)->pendingActivated = activated;
    },
    // done: the batch applies
    [](void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto& toplevel = *static_cast<Toplevel*>(data);
        if (toplevel.appId != toplevel.pendingAppId)
            toplevel.identity.reset();
        toplevel.appId = toplevel.pendingAppId;
        toplevel.title = toplevel.pendingTitle;
        if (toplevel.pendingActivated && !toplevel.activated)
            toplevel.activatedOrder = ++toplevel.workspace->activations;
        toplevel.activated = toplevel.pendingActivated;
    },
    // closed: the handle is of no further use; the toplevel lives on in the handles given out
    [](void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto& toplevel = *static_cast<Toplevel*>(data);
        toplevel.closed = true;
        toplevel.activated = false;
        toplevel.workspace->forget(&toplevel);
    },
    // parent (version 3): a dialog is its own toplevel, of its parent's application anyway
    [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
};

const zwlr_foreign_toplevel_manager_v1_listener managerListener = {
    // toplevel: a new one (the existing ones are announced right after binding)
    [](void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* workspace = static_cast<WaylandWorkspace::Private*>(data);
        auto toplevel = std::make_shared<Toplevel>();
        toplevel->handle = handle;
        toplevel->workspace = workspace;
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &toplevelListener, toplevel.get());
        workspace->toplevels.append(std::move(toplevel));
    },
    // finished: the compositor will send nothing more
    [](void* data, zwlr_foreign_toplevel_manager_v1* manager) {
        auto* workspace = static_cast<WaylandWorkspace::Private*>(data);
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
        workspace->manager = nullptr;
    },
};

} // namespace

bool waylandToplevelIsActivated(const RunningApplication& application) {
    const auto* ours = dynamic_cast<const WaylandRunningApplication*>(&application);
    return ours && ours->isActivatedNow();
}

std::shared_ptr<WaylandWorkspace>
WaylandWorkspace::create(std::shared_ptr<WaylandConnection> connection,
                         std::shared_ptr<DesktopEntryIndex> desktopEntries) {
    if (!connection)
        return nullptr;
    // Version 3 adds only `parent`; 2 only fullscreen. Version 1 has all we use.
    auto* manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        connection->bind(&zwlr_foreign_toplevel_manager_v1_interface, 1, 3));
    if (!manager)
        return nullptr;
    auto d = std::make_unique<Private>();
    d->connection = std::move(connection);
    d->desktopEntries = std::move(desktopEntries);
    d->manager = manager;
    zwlr_foreign_toplevel_manager_v1_add_listener(manager, &managerListener, d.get());
    // The existing toplevels and their state, so that the first question already has an answer.
    d->connection->roundtrip();
    return std::shared_ptr<WaylandWorkspace>(new WaylandWorkspace(std::move(d)));
}

WaylandWorkspace::WaylandWorkspace(std::unique_ptr<Private> p) : d(std::move(p)) {}

WaylandWorkspace::~WaylandWorkspace() {
    // Handles given out outlive us: their toplevels count as gone, and no listener may reach us.
    for (const std::shared_ptr<Toplevel>& toplevel : d->toplevels) {
        zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
        toplevel->handle = nullptr;
        toplevel->closed = true;
        toplevel->activated = false;
    }
    d->toplevels.clear();
    // `stop` makes the compositor answer with `finished`, which must find no listener of ours: the
    // proxy goes at once, and libwayland drops what still arrives for it.
    if (d->manager) {
        zwlr_foreign_toplevel_manager_v1_stop(d->manager);
        zwlr_foreign_toplevel_manager_v1_destroy(d->manager);
    }
    d->connection->flush();
}

std::shared_ptr<RunningApplication> WaylandWorkspace::frontmostApplication() {
    d->connection->dispatchPending();
    std::shared_ptr<Toplevel> front;
    for (const std::shared_ptr<Toplevel>& toplevel : d->toplevels) {
        if (toplevel->activated && (!front || toplevel->activatedOrder > front->activatedOrder))
            front = toplevel;
    }
    return d->handleFor(front);
}

std::shared_ptr<RunningApplication> WaylandWorkspace::lastActiveOtherApplication() {
    // Asked rarely (a window of ours has just taken the keyboard): worth a fresh word.
    d->connection->roundtrip();
    // Our windows' app_id is our desktop file name (Qt's Wayland platform declares it).
    const QString own = QGuiApplication::desktopFileName();
    std::shared_ptr<Toplevel> last;
    for (const std::shared_ptr<Toplevel>& toplevel : d->toplevels) {
        if (toplevel->activatedOrder > 0 && (own.isEmpty() || toplevel->appId != own) &&
            (!last || toplevel->activatedOrder > last->activatedOrder))
            last = toplevel;
    }
    return d->handleFor(last);
}

std::shared_ptr<RunningApplication>
WaylandWorkspace::Private::handleFor(const std::shared_ptr<Toplevel>& front) {
    if (!front)
        return nullptr;
    if (!front->identity) {
        // The app_id stands for both the declared application ID and the window class of X11: it is
        // the one clue a Wayland window gives.
        WindowIdentityHints hints;
        hints.gtkApplicationId = front->appId;
        hints.className = front->appId;
        front->identity = identifyApplication(hints, *desktopEntries);
    }
    return std::make_shared<WaylandRunningApplication>(connection, front, *front->identity, desktopEntries);
}
