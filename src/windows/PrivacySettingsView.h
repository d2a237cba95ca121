#pragma once

#include "windows/SettingsServices.h"

#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QListWidget;
class QPushButton;

// The settings' Privacy tab: website icons, the applications whose copies are never captured, and
// removing every captured clip.
class PrivacySettingsView : public QWidget {
    Q_OBJECT

  public:
    explicit PrivacySettingsView(SettingsServices services, QWidget* parent = nullptr);

    // Names and icons come from the installed desktop entries, which change behind our back: asks the
    // catalogue again (the window does so each time it is shown).
    void refreshExcludedApplications();

  protected:
    void changeEvent(QEvent* event) override;

  Q_SIGNALS:
    void archiveDeletionRequested();

  private:
    void showExcludedApplications();
    void selectionChanged();
    void chooseApplications();
    void removeSelected();
    void confirmClearAll();

    SettingsServices m_services;
    QCheckBox* m_showLinkFavicons;
    QListWidget* m_excludedList;
    QPushButton* m_removeButton;
    QPushButton* m_clearAllButton;
    // The list's selection, by identifier: it survives the list being filled again.
    std::optional<QString> m_selectedBundleIdentifier;
    bool m_isConfirmingClear = false;
};
