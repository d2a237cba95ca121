#include "app/AppState.h"

#include "app/MessageBoxUpdateUserInterface.h"
#include "model/AtomicFile.h"
#include "model/HeapRelease.h"
#include "model/Logging.h"
#include "model/ThreadAffinity.h"
#include "model/UserFile.h"
#include "paste/PasteFallbackToast.h"
#include "windows/FeedbackWindowController.h"
#include "windows/OnboardingWindowController.h"
#include "windows/SettingsWindow.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

AppState::AppState(PlatformServices platform, Options options) : m_platform(std::move(platform)) {
    // Update checks first: they are independent of everything else and start their own schedule.
    std::unique_ptr<UpdateUserInterface> updateUi = options.updateUserInterface
                                                        ? options.updateUserInterface()
                                                        : std::make_unique<MessageBoxUpdateUserInterface>();
    m_updateManager = std::make_unique<UpdateManager>(std::move(updateUi), options.updates);

    m_loginItemManager = std::make_unique<LoginItemManager>(options.autostartEntry);
    m_feedbackEndpoint = options.feedbackEndpoint.value_or(FeedbackWindowController::configuredEndpoint());

    m_persistence = ClipPersistence(options.archiveDirectory);
    m_archiveWriter = std::make_unique<ArchiveWriter>(m_persistence);

    readPreferences(options.preferencesFile);
    m_preferences = std::make_unique<PreferencesStore>(*m_defaults);
    m_clipStore = std::make_unique<ClipStore>(*m_preferences);
    m_clipboardMonitor = std::make_unique<ClipboardMonitor>(
        *m_clipStore, *m_preferences, *m_platform.pasteboard, *m_platform.workspace, *m_platform.fileTypes);
    // Image files a killed run left behind go now; the caller's lock keeps other instances out.
    m_pasteImageFiles = std::make_unique<PasteImageFiles>(
        options.pasteImageFolder.value_or(PasteImageFiles::standardFolder()));
    m_pasteImageFiles->removeAll();
    // The bubble is a window: made the first time a paste needs it, so that nothing here needs widgets.
    m_pasteCoordinator = std::make_unique<PasteCoordinator>(
        *m_clipboardMonitor, *m_platform.pasteboard, *m_platform.keystrokes, m_platform.applications.get(),
        m_pasteImageFiles.get());
    connect(m_pasteCoordinator.get(), &PasteCoordinator::fallbackNeeded, this,
            [this](const QString& message) {
                if (!m_toast)
                    m_toast = std::make_unique<PasteFallbackToast>(m_platform.compositor.get());
                // The keyboard stays with the application the user was working in.
                m_toast->show(message, [this] { return m_platform.workspace->lastActiveOtherApplication(); });
            });
    // A clip whose owner went away goes back on the clipboard the way a paste writes it.
    connect(m_clipboardMonitor.get(), &ClipboardMonitor::takeBackRequested, m_pasteCoordinator.get(),
            &PasteCoordinator::writeClip);
    // Told when it happens, and again when capture resumes: the user decides between the exclusions
    // and the history.
    connect(m_clipboardMonitor.get(), &ClipboardMonitor::exclusionsUncheckableChanged, this,
            [this](bool uncheckable) {
                if (uncheckable)
                    Q_EMIT noticeRaised(
                        tr("Vellumo does not capture copies"),
                        tr("This desktop does not tell Vellumo which application a copy comes from, so the "
                           "excluded applications cannot be recognised. Remove them in Settings to capture "
                           "copies again."),
                        true);
                else
                    Q_EMIT noticeRaised(tr("Vellumo captures copies again"),
                                        tr("No application is excluded any more."), false);
            });
    // The panel's window is made once the event loop is idle after start (see prepareWhenIdle()), or by
    // a first opening that comes sooner.
    m_panelController =
        std::make_unique<PastePanelController>(*m_clipStore, *m_preferences, *m_platform.workspace,
                                               *m_platform.compositor, m_platform.pointerWatch.get());
    m_panelController->prepareWhenIdle();
    connect(m_panelController.get(), &PastePanelController::clipChosen, m_pasteCoordinator.get(),
            [this](const Clip& clip, const std::shared_ptr<RunningApplication>& target) {
                m_pasteCoordinator->setTargetApplication(target);
                m_pasteCoordinator->paste(clip);
            });

    // Restore or discard the archive before the store reports changes, so the restore is not saved.
    // Temporary files of saves that were killed go first: no save of ours runs yet, and the caller's
    // lock keeps other instances out.
    m_persistence.removeLeftoverTemporaryFiles();
    if (m_preferences->clearStackOnQuit())
        m_persistence.deleteFile();
    else
        restoreArchive();
    checkArchiveFolderWritable();

    connect(m_clipStore.get(), &ClipStore::clipsChanged, this, &AppState::saveClips);
    connect(m_archiveWriter.get(), &ArchiveWriter::written, this, &AppState::saveFinished);
    m_returnFreedMemory =
        options.returnFreedMemory ? std::move(options.returnFreedMemory) : heaprelease::returnFreedMemory;
    connect(m_clipStore.get(), &ClipStore::largeClipsLeft, this, &AppState::largeClipsLeft);

    // The hot key before capture starts; a refused grab leaves the menu item as the way in.
    m_hotKeyManager = std::make_unique<HotKeyManager>(*m_platform.globalShortcut);
    connect(m_hotKeyManager.get(), &HotKeyManager::activated, this, &AppState::togglePanel);
    m_hotKeyManager->registerHotKey();

    // Without the user's preferences we do not know which applications must not be captured (a
    // password manager, say): nothing is captured until the user, told why, resumes capture.
    if (m_preferencesUnusable)
        m_clipboardMonitor->setPaused(true);

    // Last: nothing on the clipboard is captured before the stack has been restored.
    m_clipboardMonitor->start();
    // Programs that quit hand their clipboard to the manager; capture answers them, so it runs first.
    m_platform.pasteboard->becomeClipboardManager();
}

AppState::~AppState() {
    // The windows, the panel, the hot key and pasting go first: they hold references to the services
    // below.
    m_clipboardMonitor->disconnect(m_pasteCoordinator.get());
    m_onboardingController.reset();
    m_feedbackController.reset();
    m_settingsWindow.reset();
    m_hotKeyManager.reset();
    m_panelController.reset();
    m_pasteCoordinator.reset();
    m_toast.reset();
    // Capture stops next, so nothing new is scheduled while the last saves are written.
    m_clipboardMonitor.reset();
    disconnect(m_clipStore.get(), nullptr, this, nullptr);
    finish();
    m_archiveWriter.reset();
}

void AppState::tell(const QLoggingCategory& category, Notice notice) {
    // Also in the log, which the session keeps: the tray may never show the notice.
    qCWarning(category, "%s: %s", qPrintable(notice.title), qPrintable(notice.message));
    m_notices.append(std::move(notice));
}

void AppState::readPreferences(const QString& file) {
    AtomicFile::removeLeftovers(file);
    m_defaults = std::make_unique<DefaultsDatabase>(file);
    const QString resume = tr("Capture is paused, because Vellumo does not know which applications you "
                              "excluded. Choose \"Resume Capture\" to capture again with no applications "
                              "excluded.");
    switch (m_defaults->status()) {
    case DefaultsDatabase::Status::read:
    case DefaultsDatabase::Status::missing:
        return;
    case DefaultsDatabase::Status::unreadable:
        if (const std::optional<QString> kept = m_defaults->setAside()) {
            tell(lcPreferences(),
                 {tr("Vellumo could not read its preferences"),
                  tr("The preferences file was not valid and has been kept as %1.").arg(*kept) +
                      QLatin1Char(' ') + resume});
        } else {
            tell(lcPreferences(),
                 {tr("Vellumo could not read its preferences"),
                  tr("%1 could not be read or moved aside; changed preferences are not saved "
                     "while it is there.")
                          .arg(file) +
                      QLatin1Char(' ') + resume});
        }
        break;
    case DefaultsDatabase::Status::notAFile:
        tell(lcPreferences(),
             {tr("Vellumo could not read its preferences"),
              tr("%1 is not a regular file, so it was left as it is; changed preferences are not "
                 "saved while it is there.")
                      .arg(file) +
                  QLatin1Char(' ') + resume});
        break;
    }
    m_preferencesUnusable = true;
}

void AppState::restoreArchive() {
    ClipPersistence::Contents contents = m_persistence.read();
    switch (contents.status) {
    case ClipPersistence::Status::loaded:
        m_clipStore->replaceAll(std::move(contents.clips));
        return;
    case ClipPersistence::Status::missing:
        return;
    case ClipPersistence::Status::unreadable:
        // A newer version's archive, one damaged clip or a read error: the first save would replace
        // all of it. Kept aside, it can still be recovered, by hand or by a newer Vellumo.
        if (const std::optional<QString> kept = m_persistence.setAside()) {
            tell(lcArchive(), {tr("Vellumo could not read its clip history"),
                               tr("Vellumo started with an empty stack. The unreadable history has been kept "
                                  "as %1.")
                                   .arg(*kept)});
            return;
        }
        tell(lcArchive(), {tr("Vellumo could not read its clip history"),
                           tr("%1 could not be read or moved aside. Vellumo started with an empty stack and "
                              "keeps new clips in memory only while that file is there.")
                               .arg(m_persistence.fileURL())});
        break;
    case ClipPersistence::Status::notAFile:
        // Not a file we wrote (a FIFO, a link, a folder): it is not renamed, and saving would replace it.
        tell(lcArchive(), {tr("Vellumo cannot keep its clip history"),
                           tr("%1 is not a regular file, so it was left as it is. Vellumo started with an "
                              "empty stack and keeps new clips in memory only while it is there.")
                               .arg(m_persistence.fileURL())});
        break;
    }
    m_savesArchive = false;
}

bool AppState::keepsArchive() const {
    return !m_preferences->clearStackOnQuit() && m_savesArchive;
}

void AppState::saveClips() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (!keepsArchive())
        return;
    m_archiveWriter->schedule(m_clipStore->clips());
}

bool AppState::waitForPendingSaves(std::chrono::milliseconds timeout) {
    return m_archiveWriter->waitUntilIdle(timeout);
}

void AppState::finish() {
    if (m_finished)
        return;
    m_finished = true;
    m_archiveWriter->waitUntilIdle();
    // The last save failed and nothing came after it to try again: one more attempt, now, so that
    // the clips copied since the first failure reach the disk if it has room again.
    if (m_archiveWriter->lastWriteFailed() && m_savesArchive && !m_preferences->clearStackOnQuit()) {
        m_archiveWriter->schedule(m_clipStore->clips());
        m_archiveWriter->waitUntilIdle();
    }
    // Copies of clips made for pasting are for this run only.
    m_pasteImageFiles->removeAll();
    if (m_preferences->clearStackOnQuit())
        removeHistory();
}

void AppState::checkArchiveFolderWritable() {
    if (!m_savesArchive || m_preferences->clearStackOnQuit())
        return;
    const QString folder = QFileInfo(m_persistence.fileURL()).path();
    // A folder that does not exist yet is made by the first save.
    if (!QFileInfo::exists(folder) || ::access(QFile::encodeName(folder).constData(), W_OK) == 0)
        return;
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    qCWarning(lcArchive, "cannot write to %s: %s", qPrintable(folder), qPrintable(reason));
    tell(lcArchive(), {tr("Vellumo cannot save its clip history"),
                       tr("%1 cannot be written (%2). New clips are kept in memory while Vellumo runs; it "
                          "tries again with every copy and when it quits.")
                           .arg(folder, reason)});
    // Already told: the first failed save says nothing more, the first one that works says so.
    m_savesFailing = true;
}

void AppState::largeClipsLeft() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    // The save scheduled for the change (connected before this) holds the stack without them; the
    // write in progress, if any, may hold them still, and lets go before it reports.
    if (keepsArchive())
        m_returnMemoryAfterSave = true;
    else
        m_returnFreedMemory();
}

void AppState::saveFinished(bool saved, const QString& reason) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (std::exchange(m_returnMemoryAfterSave, false))
        m_returnFreedMemory();
    if (saved == !m_savesFailing)
        return;
    m_savesFailing = !saved;
    if (saved) {
        qCInfo(lcArchive, "saving %s works again", qPrintable(m_persistence.fileURL()));
        Q_EMIT noticeRaised(tr("Vellumo saves its clip history again"),
                            tr("The clips copied meanwhile are saved in %1.").arg(m_persistence.fileURL()),
                            false);
    } else {
        Q_EMIT noticeRaised(tr("Vellumo cannot save its clip history"),
                            tr("%1 could not be written (%2). New clips are kept in memory while Vellumo "
                               "runs; it tries again with every copy and when it quits.")
                                .arg(m_persistence.fileURL(), reason),
                            true);
    }
}

void AppState::deleteArchive() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    // Keeping no history: a save scheduled before the switch must not bring the file back after it is
    // deleted, so it is waited for first (one write of the stack; the user just flipped a switch).
    // Otherwise the deletion goes first and the save of the stack as it is now, scheduled by its last
    // change, follows: clearing everything leaves an archive that holds no clips.
    if (m_preferences->clearStackOnQuit())
        m_archiveWriter->waitUntilIdle();
    m_persistence.deleteFile();
    userfile::removeSetAsideCopies(m_persistence.fileURL());
    m_pasteImageFiles->removeAll();
}

void AppState::removeHistory() {
    // A save may have run before the user switched the preference on, and a killed save leaves a
    // temporary file as big as the archive: neither may outlive a run that keeps no history.
    m_persistence.deleteFile();
    userfile::removeSetAsideCopies(m_persistence.fileURL());
    m_persistence.removeLeftoverTemporaryFiles();
}

void AppState::togglePanel() {
    if (m_panelController->isVisible())
        m_panelController->hide();
    else
        m_panelController->show();
}

void AppState::showSettings() {
    if (!m_settingsWindow) {
        m_settingsWindow = std::make_unique<SettingsWindow>(
            SettingsWindow::Services{*m_preferences, *m_loginItemManager, *m_clipStore,
                                     *m_platform.applications, *m_platform.pasteboard});
        connect(m_settingsWindow.get(), &SettingsWindow::archiveDeletionRequested, this,
                &AppState::deleteArchive);
        connect(m_settingsWindow.get(), &SettingsWindow::saveRequested, this, &AppState::saveClips);
    }
    m_settingsWindow->showAndRaise();
}

void AppState::showFeedback() {
    if (!canSendFeedback())
        return;
    if (!m_feedbackController)
        m_feedbackController = std::make_unique<FeedbackWindowController>(m_feedbackEndpoint);
    m_feedbackController->show();
}

bool AppState::needsOnboarding() const {
    return !m_preferences->hasCompletedOnboarding() && !m_preferencesUnusable;
}

void AppState::showOnboarding() {
    if (!m_onboardingController) {
        OnboardingWindowController::Services services{*m_preferences,         *m_loginItemManager,
                                                      *m_platform.pasteboard, *m_platform.keystrokes,
                                                      whyNoKeystrokes(),      HotKeyManager::chord()};
        m_onboardingController = std::make_unique<OnboardingWindowController>(std::move(services));
    }
    m_onboardingController->show();
}

QString AppState::whyNoKeystrokes() {
    return tr("Pasting a clip means typing Ctrl+V into the application you were using, which needs the X "
              "server's XTEST extension. This display does not offer it (some remote and nested X servers "
              "leave it out).");
}
