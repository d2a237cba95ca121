#pragma once

#include "platform/Workspace.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class FakeWorkspace;

// A running application whose answers a test sets. Activating it makes it the workspace's frontmost
// application (when it belongs to one and has not terminated), unless activation is set to fail.
class FakeRunningApplication final : public RunningApplication,
                                     public std::enable_shared_from_this<FakeRunningApplication> {
  public:
    FakeRunningApplication(std::optional<QString> bundleIdentifier, std::optional<QString> localizedName,
                           std::optional<qint64> processIdentifier = std::nullopt);

    std::optional<QString> bundleIdentifier() const override { return m_bundleIdentifier; }
    std::optional<QString> localizedName() const override { return m_localizedName; }
    std::optional<qint64> processIdentifier() const override { return m_processIdentifier; }
    // Named by its identifier or one of its aliases, ignoring case.
    bool isNamedByAnyOf(const QStringList& identifiers) const override;
    bool isActive() const override;
    bool isTerminated() const override { return m_terminated; }
    bool activate() override;

    // The other names it goes by (a window class, a declared ID).
    void setAliases(QStringList aliases) { m_aliases = std::move(aliases); }
    void setTerminated(bool terminated) { m_terminated = terminated; }
    // Whether activate() brings it to the front (true) or only records the request (false), like an
    // application that takes its time or refuses.
    void setActivationTakesEffect(bool takesEffect) { m_activationTakesEffect = takesEffect; }
    int activationRequests() const { return m_activationRequests; }

  private:
    friend class FakeWorkspace;
    struct Front; // the workspace's front slot, held weakly so a handle may outlive its workspace

    std::optional<QString> m_bundleIdentifier;
    std::optional<QString> m_localizedName;
    std::optional<qint64> m_processIdentifier;
    QStringList m_aliases;
    bool m_terminated = false;
    bool m_activationTakesEffect = true;
    int m_activationRequests = 0;
    std::weak_ptr<Front> m_front;
};

class FakeWorkspace final : public Workspace {
  public:
    FakeWorkspace();

    std::shared_ptr<RunningApplication> frontmostApplication() override;
    bool tellsFrontmostApplication() const override { return m_tellsFrontmost; }

    // A desktop that tells nobody which application is in front: no frontmost application at all.
    void setTellsFrontmostApplication(bool tells) { m_tellsFrontmost = tells; }

    // Puts an application in front (nullptr: no active window); it becomes this workspace's.
    void setFrontmostApplication(std::shared_ptr<FakeRunningApplication> application);
    // Runs at every lookup of the frontmost application, before it answers, standing for the time a
    // real lookup takes (round trips to the display server): what happens meanwhile can be observed.
    void setLookupHook(std::function<void()> hook) { m_lookupHook = std::move(hook); }

  private:
    std::shared_ptr<FakeRunningApplication::Front> m_front;
    bool m_tellsFrontmost = true;
    std::function<void()> m_lookupHook;
};
