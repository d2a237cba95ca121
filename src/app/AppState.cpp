#include "app/AppState.h"

#include "app/MessageBoxUpdateUserInterface.h"

AppState::AppState(PlatformServices platform, Options options) : m_platform(std::move(platform)) {
    // Update checks first: they are independent of everything else and start their own schedule.
    std::unique_ptr<UpdateUserInterface> updateUi = options.updateUserInterface
                                                        ? options.updateUserInterface()
                                                        : std::make_unique<MessageBoxUpdateUserInterface>();
    m_updateManager = std::make_unique<UpdateManager>(std::move(updateUi), options.updates);

    m_persistence = ClipPersistence(options.archiveDirectory);
    m_archiveWriter = std::make_unique<ArchiveWriter>(m_persistence);

    m_defaults = std::make_unique<DefaultsDatabase>(options.preferencesFile);
    m_preferences = std::make_unique<PreferencesStore>(*m_defaults);
    m_clipStore = std::make_unique<ClipStore>(*m_preferences);
    m_clipboardMonitor = std::make_unique<ClipboardMonitor>(
        *m_clipStore, *m_preferences, *m_platform.pasteboard, *m_platform.workspace, *m_platform.fileTypes);

    // Restore or discard the archive before the store reports changes, so the restore is not saved.
    if (m_preferences->clearStackOnQuit())
        m_persistence.deleteFile();
    else
        m_clipStore->replaceAll(m_persistence.load());

    connect(m_clipStore.get(), &ClipStore::clipsChanged, this, &AppState::saveClips);

    // Last: nothing on the clipboard is captured before the stack has been restored.
    m_clipboardMonitor->start();
}

AppState::~AppState() {
    // Capture stops first, so nothing new is scheduled while the last saves are written.
    m_clipboardMonitor.reset();
    disconnect(m_clipStore.get(), nullptr, this, nullptr);
    m_archiveWriter.reset();
}

void AppState::saveClips() {
    if (m_preferences->clearStackOnQuit())
        return;
    m_archiveWriter->schedule(m_clipStore->clips());
}

bool AppState::waitForPendingSaves(std::chrono::milliseconds timeout) {
    return m_archiveWriter->waitUntilIdle(timeout);
}
