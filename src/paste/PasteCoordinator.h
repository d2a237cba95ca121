#pragma once

#include "model/Clip.h"
#include "platform/KeyChord.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class ApplicationCatalogue;
class ClipboardMonitor;
class KeystrokePoster;
class Pasteboard;
class PasteImageFiles;
class RunningApplication;

// Puts a chosen clip back on the clipboard and pastes it into the application that was in front when
// the panel opened: writes the clip in the forms other programs expect for its kind, tells the monitor
// to skip that change, brings the target back to the front if it is no longer there, waits (on timers,
// never blocking) until it is, and types the paste key into that window alone: Ctrl+V, or Shift+Insert in a
// terminal emulator, which gets the clip's text in the primary selection as well. When it cannot (no window
// was in front, the target has gone or did not come back to the front in time, the focus moved elsewhere, or
// the display does not let us post keys) the clip stays on the clipboard and the user is told to paste it.
// Main thread.
class PasteCoordinator : public QObject {
    Q_OBJECT

  public:
    // A target that is in front at the first look gets the key at once: the panel never takes the
    // activation from it on X11, and the keystroke poster checks that it has the focus as it types.
    // One that is not (another window came to the front meanwhile; on Wayland, the panel held the
    // keyboard until it closed) is asked to come back and watched this long, this often (a look is a
    // round trip or two to the display server).
    static constexpr int activationWaitMs = 1000;
    static constexpr int activationPollMs = 5;
    // How long to wait for the user to let go of the hot key's modifiers before releasing them for the
    // display ourselves.
    static constexpr int modifierWaitMs = 300;
    static constexpr int modifierPollMs = 15;

    // `imageFiles` keeps the PNG files that image pastes offer to file managers (none without it).
    PasteCoordinator(ClipboardMonitor& monitor, Pasteboard& pasteboard, KeystrokePoster& keystrokes,
                     ApplicationCatalogue* applications, PasteImageFiles* imageFiles,
                     QObject* parent = nullptr);
    ~PasteCoordinator() override;

    // The key that pastes in `target`. Terminals bind Ctrl+V to something else (xterm and most shells
    // take it as "insert the next key literally", and it swallows the user's next key), and not all of
    // them bind Ctrl+Shift+V (xterm, rxvt-unicode); the text fields of terminal applications (a find
    // field) do not take Ctrl+Shift+V either. Shift+Insert pastes in all of them: the primary selection
    // in the terminal itself, the clipboard in a text field, so a terminal target gets the clip in both.
    // Everywhere else, Ctrl+V. A terminal is an application whose desktop entry says TerminalEmulator.
    KeyChord pasteKeyFor(const RunningApplication* target) const;
    // What the bubble says when the paste is left to the user, naming the key that pastes there.
    static QString fallbackMessage(const KeyChord& pasteKey);

    const std::shared_ptr<RunningApplication>& targetApplication() const { return m_targetApplication; }
    // Set by the panel each time it opens: the application in front then, or nullptr when none was.
    void setTargetApplication(std::shared_ptr<RunningApplication> target);

    // Returns at once; the paste key follows from a timer.
    void paste(const Clip& clip);

    // Writes the clip to the clipboard in the forms of its kind. Used by paste().
    void writeClip(const Clip& clip);

  Q_SIGNALS:
    // The paste key was typed (true) or could not be (false, and fallbackNeeded() follows).
    void keystrokePosted(bool posted);
    // The paste is left to the user: the clip is on the clipboard, and `message` (naming the key that
    // pastes there) is for the user to see.
    void fallbackNeeded(const QString& message);

  private:
    void startKeystrokeTask(std::shared_ptr<RunningApplication> target, KeyChord chord);
    // Leaves the clip on the clipboard for the user to paste, and says so.
    void fallBack(const KeyChord& pasteKey);
    bool isTerminal(const RunningApplication& application) const;

    ClipboardMonitor& m_monitor;
    Pasteboard& m_pasteboard;
    KeystrokePoster& m_keystrokes;
    ApplicationCatalogue* m_applications;
    PasteImageFiles* m_imageFiles;
    std::shared_ptr<RunningApplication> m_targetApplication;
};
