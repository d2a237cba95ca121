#pragma once

#include <QDialog>
#include <QStringList>

class ApplicationCatalogue;
class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// A searchable list of the installed applications (the desktop entries meant for menus), from which
// the user picks one or more. Open it with open(): it blocks its parent window until it closes, and
// on "Add" reports the chosen entries' IDs, in list order. It deletes itself when closed.
class ApplicationChooser : public QDialog {
    Q_OBJECT

  public:
    explicit ApplicationChooser(ApplicationCatalogue& applications, QWidget* parent = nullptr);

  Q_SIGNALS:
    void applicationsChosen(const QStringList& identifiers);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void filter(const QString& text);
    void choose();
    void updateAddButton();

    QLineEdit* m_filter;
    QListWidget* m_list;
    QDialogButtonBox* m_buttons;
    QPushButton* m_addButton;
};
