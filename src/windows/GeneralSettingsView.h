#pragma once

#include "windows/SettingsServices.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QToolButton;

// The settings' General tab: launch at login, the stack size, clearing the stack on quit, the version.
// Every control shows the live value of its service and writes through it, so changes made elsewhere
// (the onboarding's login toggle, say) show here at once.
class GeneralSettingsView : public QWidget {
    Q_OBJECT

  public:
    static constexpr int minimumStackSize = 5;
    static constexpr int maximumStackSize = 50;
    static constexpr int stackSizeStep = 5;

    explicit GeneralSettingsView(SettingsServices services, QWidget* parent = nullptr);

  Q_SIGNALS:
    void archiveDeletionRequested();
    void saveRequested();

  private:
    void showLoginItem();
    void showStackSize();
    void stepStackSize(int steps);
    void clearStackOnQuitChanged();

    SettingsServices m_services;
    QCheckBox* m_launchAtLogin;
    QLabel* m_launchAtLoginRefusal;
    QLabel* m_stackSizeLabel;
    QToolButton* m_stackSizeDown;
    QToolButton* m_stackSizeUp;
    QCheckBox* m_clearStackOnQuit;
};
