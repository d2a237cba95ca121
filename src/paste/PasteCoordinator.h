#pragma once

#include "model/Clip.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class ApplicationCatalogue;
class ClipboardMonitor;
class KeystrokePoster;
class Pasteboard;
class RunningApplication;

// Puts a chosen clip back on the clipboard and pastes it into the application that was in front when
// the panel opened: writes the clip in the forms other programs expect for its kind, tells the monitor
// to skip that change, brings the target back to the front, waits (on timers, never blocking) until it
// is, and types the paste key into it. When it cannot type (the target has gone, or the display does
// not let us post keys) the clip stays on the clipboard and the user is told to paste it. Main thread.
class PasteCoordinator : public QObject {
    Q_OBJECT

  public:
    static constexpr int activationWaitMs = 1000;
    static constexpr int activationPollMs = 40;
    static constexpr int settleMs = 60;
    // How long to wait for the user to let go of the hot key's modifiers before releasing them for the
    // display ourselves.
    static constexpr int modifierWaitMs = 300;
    static constexpr int modifierPollMs = 15;

    // `showFallback` shows the message when the paste has to be left to the user.
    PasteCoordinator(ClipboardMonitor& monitor, Pasteboard& pasteboard, KeystrokePoster& keystrokes,
                     ApplicationCatalogue* applications, std::function<void(const QString&)> showFallback,
                     QObject* parent = nullptr);
    ~PasteCoordinator() override;

    static QString fallbackMessage() { return QStringLiteral("Copied — press Ctrl+V to paste"); }

    const std::shared_ptr<RunningApplication>& targetApplication() const { return m_targetApplication; }
    // Set by the panel each time it opens: the application in front then, or nullptr when none was.
    void setTargetApplication(std::shared_ptr<RunningApplication> target);

    // Returns at once; the paste key follows from a timer.
    void paste(const Clip& clip);

    // Writes the clip to the clipboard in the forms of its kind. Used by paste().
    void writeClip(const Clip& clip);

    // Where image pastes put their PNG file: the temporary folder unless a test says otherwise.
    void setTemporaryFolder(QString folder) { m_temporaryFolder = std::move(folder); }

  Q_SIGNALS:
    // The paste key was typed (true) or could not be (false). For tests and measurements.
    void keystrokePosted(bool posted);
    // The clip was left on the clipboard with the fallback message.
    void fellBack();

  private:
    void startKeystrokeTask(std::shared_ptr<RunningApplication> target);
    bool isTerminal(const RunningApplication& application) const;

    ClipboardMonitor& m_monitor;
    Pasteboard& m_pasteboard;
    KeystrokePoster& m_keystrokes;
    ApplicationCatalogue* m_applications;
    std::function<void(const QString&)> m_showFallback;
    std::shared_ptr<RunningApplication> m_targetApplication;
    QString m_temporaryFolder;
};
