/*
 * Models which application is in front through one slot shared by a workspace and the applications
 * once put in front of it. The workspace owns the slot and the slot owns its application, while
 * applications refer back weakly, which avoids an ownership cycle.
 */
#include "platform/fake/FakeWorkspace.h"

struct FakeRunningApplication::Front {
    std::shared_ptr<FakeRunningApplication> application;
};

FakeRunningApplication::FakeRunningApplication(std::optional<QString> bundleIdentifier,
                                               std::optional<QString> localizedName,
                                               std::optional<qint64> processIdentifier)
    : m_bundleIdentifier(std::move(bundleIdentifier)), m_localizedName(std::move(localizedName)),
      m_processIdentifier(processIdentifier) {}

bool FakeRunningApplication::isNamedByAnyOf(const QStringList& identifiers) const {
    for (const QString& identifier : identifiers) {
        if ((m_bundleIdentifier && identifier.compare(*m_bundleIdentifier, Qt::CaseInsensitive) == 0) ||
            m_aliases.contains(identifier, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// False once the workspace is gone, since the slot can then no longer be locked.
bool FakeRunningApplication::isActive() const {
    const auto front = m_front.lock();
    return !m_terminated && front && front->application.get() == this;
}

// Every request is counted, even after termination. True does not mean the application came to the
// front.
bool FakeRunningApplication::activate() {
    ++m_activationRequests;
    if (m_terminated)
        return false;
    if (const auto front = m_front.lock(); front && m_activationTakesEffect)
        front->application = shared_from_this();
    return true;
}

FakeWorkspace::FakeWorkspace() : m_front(std::make_shared<FakeRunningApplication::Front>()) {}

std::shared_ptr<RunningApplication> FakeWorkspace::frontmostApplication() {
    // Runs before the slot is read, so a change the hook makes shows in this answer.
    if (m_lookupHook)
        m_lookupHook();
    if (!m_tellsFrontmost || (m_front->application && m_front->application->isTerminated()))
        return nullptr;
    return m_front->application;
}

void FakeWorkspace::setFrontmostApplication(std::shared_ptr<FakeRunningApplication> application) {
    // Joining the slot lets activate() bring the application back after another replaces it.
    if (application)
        application->m_front = m_front;
    m_front->application = std::move(application);
}
