#pragma once

#include "app/ArchiveWriter.h"
#include "app/HotKeyManager.h"
#include "app/UpdateManager.h"
#include "capture/ClipboardMonitor.h"
#include "model/ClipPersistence.h"
#include "model/ClipStore.h"
#include "model/DefaultsDatabase.h"
#include "model/PreferencesStore.h"
#include "panel/PastePanelController.h"
#include "paste/PasteCoordinator.h"
#include "paste/PasteImageFiles.h"
#include "platform/LoginItemManager.h"
#include "platform/PlatformServices.h"

#include <QLoggingCategory>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class FeedbackWindowController;
class OnboardingWindowController;
class PasteFallbackToast;
class SettingsWindow;
class UpdateUserInterface;

// Owns every service of the running application and starts them in a fixed order: the stack is
// restored from the archive (or the archive is removed when the user keeps no history) before the
// store reports changes and before capture starts, so nothing is captured or saved ahead of the
// restore. Every change of the stack then schedules a save of the whole stack.
//
// History is never lost to a file we cannot read: an unreadable archive or preferences file is set
// aside before anything could be saved over it, and the user is told (notices()). Without readable
// preferences the list of excluded applications is unknown, so capture starts paused. When saves
// start failing (a full disk, a folder made read-only) the user is told once, and once more when a
// save works again (noticeRaised); every change tries again, and so does the end of the run.
//
// The caller holds the single-instance lock: the start sweeps the temporary files of killed saves.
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
        // The autostart entry that "Launch at login" writes.
        QString autostartEntry = LoginItemManager::standardEntryPath();
        // Where feedback is sent; this build's endpoint when absent (none: no feedback form).
        std::optional<QUrl> feedbackEndpoint;
        // Where image pastes keep their PNG files; the standard place when absent.
        std::optional<QString> pasteImageFolder;
        // Hands freed memory back to the system once large clips have left the stack and the save
        // that followed has ended; heaprelease::returnFreedMemory when absent.
        std::function<void()> returnFreedMemory;
    };

    // Something the user must hear about at start, in a sentence or two.
    struct Notice {
        QString title;
        QString message;
    };

    AppState(PlatformServices platform, Options options);
    explicit AppState(PlatformServices platform) : AppState(std::move(platform), Options{}) {}
    ~AppState() override;

    UpdateManager& updateManager() { return *m_updateManager; }
    PreferencesStore& preferences() { return *m_preferences; }
    ClipStore& clipStore() { return *m_clipStore; }
    ClipboardMonitor& clipboardMonitor() { return *m_clipboardMonitor; }
    PasteCoordinator& pasteCoordinator() { return *m_pasteCoordinator; }
    PastePanelController& panelController() { return *m_panelController; }
    HotKeyManager& hotKeyManager() { return *m_hotKeyManager; }
    // The bubble of a paste left to the user, once one was shown (nullptr before).
    PasteFallbackToast* fallbackToast() const { return m_toast.get(); }

    // Hides the paste panel when it is open, else opens it over the application in front.
    void togglePanel();

    // The settings window, made on first use and brought to the front.
    void showSettings();

    // Whether this build has somewhere to send feedback; the form is offered only then.
    bool canSendFeedback() const { return m_feedbackEndpoint.isValid(); }
    void showFeedback();

    // Whether the welcome window is due at start: the user never finished it. Not when the preferences
    // could not be read: someone who had preferences is not new, and is told about them instead.
    bool needsOnboarding() const;
    void showOnboarding();

    // Whether a chosen clip can be pasted for the user: the display takes posted keystrokes (XTEST).
    bool canPostKeystrokes() const { return m_platform.keystrokes->canPostKeystrokes(); }
    // Why direct pasting is impossible on this display, in a sentence or two for the user.
    static QString whyNoKeystrokes();

    // What went wrong at start that the user should know (set-aside files, paused capture, a data
    // folder that cannot be written).
    const QList<Notice>& notices() const { return m_notices; }
    // Whether the last save failed (or the data folder could not be written at start) and none has
    // worked since.
    bool savesFailing() const { return m_savesFailing; }
    // False when something that is not ours sits under the archive's name, or an unreadable archive
    // could not be set aside: then the stack is kept in memory only.
    bool savesArchive() const { return m_savesArchive; }

    // Schedules a save of the stack as it is now, unless the user keeps no history.
    void saveClips();
    // Deletes the stored history now (the settings' clear-on-quit and "Clear All Clipboard Data"): the
    // archive, the unreadable archives set aside, and the image files of pastes.
    void deleteArchive();

    // Waits, at most `timeout`, until every scheduled save has been written (tests).
    bool waitForPendingSaves(std::chrono::milliseconds timeout);
    ArchiveWriter& archiveWriter() { return *m_archiveWriter; }

    // The end of the run: waits without a time bound for the save in flight and the last one
    // scheduled, removes the image files of pastes, then, when the user keeps no history, deletes the
    // archive, its set-aside copies and any temporary file of a killed save. Runs once; the destructor calls
    // it, and so does the exit path that skips destructors.
    void finish();

  Q_SIGNALS:
    // Something the user must hear about while Vellumo runs (saves that fail, and work again); the
    // tray shows it. `problem` is false for good news.
    void noticeRaised(const QString& title, const QString& message, bool problem);

  private:
    void readPreferences(const QString& file);
    void restoreArchive();
    void removeHistory();
    // Adds a notice of the start, and logs it.
    void tell(const QLoggingCategory& category, Notice notice);
    void checkArchiveFolderWritable();
    void saveFinished(bool saved, const QString& reason);
    void largeClipsLeft();
    bool keepsArchive() const;

    PlatformServices m_platform;
    std::unique_ptr<UpdateManager> m_updateManager;
    ClipPersistence m_persistence;
    std::unique_ptr<DefaultsDatabase> m_defaults;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<ClipStore> m_clipStore;
    std::unique_ptr<ClipboardMonitor> m_clipboardMonitor;
    std::unique_ptr<PasteFallbackToast> m_toast;
    std::unique_ptr<PasteImageFiles> m_pasteImageFiles;
    std::unique_ptr<PasteCoordinator> m_pasteCoordinator;
    std::unique_ptr<PastePanelController> m_panelController;
    std::unique_ptr<HotKeyManager> m_hotKeyManager;
    std::unique_ptr<LoginItemManager> m_loginItemManager;
    QUrl m_feedbackEndpoint;
    // The windows are made the first time they are shown.
    std::unique_ptr<SettingsWindow> m_settingsWindow;
    std::unique_ptr<FeedbackWindowController> m_feedbackController;
    std::unique_ptr<OnboardingWindowController> m_onboardingController;
    std::unique_ptr<ArchiveWriter> m_archiveWriter;
    QList<Notice> m_notices;
    bool m_savesArchive = true;
    bool m_preferencesUnusable = false;
    bool m_finished = false;
    bool m_savesFailing = false;
    std::function<void()> m_returnFreedMemory;
    bool m_returnMemoryAfterSave = false;
};
