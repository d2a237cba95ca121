#pragma once

#include "app/UpdateUserInterface.h"

#include <QPointer>

class QMessageBox;

// The update check's dialogs. They are not modal and do not block: the tray keeps working while one is
// open, and a new answer replaces a dialog still on screen instead of piling up. The application must
// not quit when its last window closes (a tray application has no other windows).
class MessageBoxUpdateUserInterface : public UpdateUserInterface {
  public:
    MessageBoxUpdateUserInterface() = default;
    ~MessageBoxUpdateUserInterface() override;

    void showUpToDate(const AppVersion& current) override;
    void showUpdateAvailable(const UpdateRelease& release, const AppVersion& current) override;
    void showCheckFailed(const QString& reason) override;

  private:
    QMessageBox* makeBox(const QString& text, const QString& informativeText);
    void present(QMessageBox* box);

    QPointer<QMessageBox> m_box;
};
