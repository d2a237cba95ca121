#pragma once

#include "windows/SettingsServices.h"

#include <QWidget>

class PrivacySettingsView;
class QTabWidget;

// The single settings window: a General and a Privacy tab over the application's live services.
// 480 wide, as high as its highest tab whichever tab is shown, opened on the screen under the pointer;
// closing it only hides it, so the application keeps one and shows it again with showAndRaise().
class SettingsWindow : public QWidget {
    Q_OBJECT

  public:
    using Services = SettingsServices;

    static constexpr int fixedWidth = 480;

    explicit SettingsWindow(Services services, QWidget* parent = nullptr);

    // Shows the window (on first use or after it was closed), raises it and gives it the keyboard.
    void showAndRaise();

  Q_SIGNALS:
    // The user wants no history on disk ("Clear stack on quit" switched on, or "Clear All"): delete the
    // stored history now (the archive, its set-aside copies, the image files of pastes).
    void archiveDeletionRequested();
    // "Clear stack on quit" switched off: the stack as it is now is to be saved.
    void saveRequested();

  protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void fitTabs();
    void showTabSymbols();

    QTabWidget* m_tabs;
    PrivacySettingsView* m_privacy;
};
