#pragma once

#include "app/ArchiveWriter.h"
#include "app/UpdateManager.h"
#include "capture/ClipboardMonitor.h"
#include "model/ClipPersistence.h"
#include "model/ClipStore.h"
#include "model/DefaultsDatabase.h"
#include "model/PreferencesStore.h"
#include "platform/PlatformServices.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class UpdateUserInterface;

// Owns every service of the running application and starts them in a fixed order: the stack is
// restored from the archive (or the archive is removed when the user keeps no history) before the
// store reports changes and before capture starts, so nothing is captured or saved ahead of the
// restore. Every change of the stack then schedules a save of the whole stack.
// Main thread; one per process.
class AppState : public QObject {
    Q_OBJECT

  public:
    struct Options {
        QString preferencesFile = DefaultsDatabase::standardFilePath();
        std::optional<QString> archiveDirectory; // the standard place when absent
        UpdateManager::Settings updates;
        // Makes the update checker's dialogs; message boxes when absent.
        std::function<std::unique_ptr<UpdateUserInterface>()> updateUserInterface;
    };

    AppState(PlatformServices platform, Options options);
    explicit AppState(PlatformServices platform) : AppState(std::move(platform), Options{}) {}
    ~AppState() override;

    UpdateManager& updateManager() { return *m_updateManager; }
    const ClipPersistence& persistence() const { return m_persistence; }
    PreferencesStore& preferences() { return *m_preferences; }
    ClipStore& clipStore() { return *m_clipStore; }
    ClipboardMonitor& clipboardMonitor() { return *m_clipboardMonitor; }
    const PlatformServices& platform() const { return m_platform; }

    // Schedules a save of the stack as it is now, unless the user keeps no history.
    void saveClips();

    // For quitting: waits, at most `timeout`, until every scheduled save has been written.
    bool waitForPendingSaves(std::chrono::milliseconds timeout);
    ArchiveWriter& archiveWriter() { return *m_archiveWriter; }

  private:
    PlatformServices m_platform;
    std::unique_ptr<UpdateManager> m_updateManager;
    ClipPersistence m_persistence;
    std::unique_ptr<DefaultsDatabase> m_defaults;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<ClipStore> m_clipStore;
    std::unique_ptr<ClipboardMonitor> m_clipboardMonitor;
    std::unique_ptr<ArchiveWriter> m_archiveWriter;
};
