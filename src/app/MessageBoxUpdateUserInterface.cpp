#include "app/MessageBoxUpdateUserInterface.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("UpdateDialogs", text);
}

} // namespace

MessageBoxUpdateUserInterface::~MessageBoxUpdateUserInterface() {
    delete m_box.data();
}

QMessageBox* MessageBoxUpdateUserInterface::makeBox(const QString& text, const QString& informativeText) {
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("Vellumo Updates"));
    // Feed values reach these dialogs only as versions (digits and dots, checked when read) and as
    // notes in the detailed text, which is always plain text.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setInformativeText(informativeText);
    return box;
}

void MessageBoxUpdateUserInterface::present(QMessageBox* box) {
    if (m_box)
        m_box->close();
    m_box = box;
    box->show();
    box->raise();
    box->activateWindow();
}

void MessageBoxUpdateUserInterface::showUpToDate(const AppVersion& current) {
    QMessageBox* box = makeBox(tr("You're up to date."),
                               tr("Vellumo %1 is the newest version available.").arg(current.displayText()));
    box->setIcon(QMessageBox::Information);
    box->setStandardButtons(QMessageBox::Ok);
    present(box);
}

void MessageBoxUpdateUserInterface::showUpdateAvailable(const UpdateRelease& release,
                                                        const AppVersion& current) {
    QMessageBox* box = makeBox(tr("A new version of Vellumo is available."),
                               tr("Vellumo %1 is out; you have %2. Open its release page to download it?")
                                   .arg(release.version.displayText(), current.displayText()));
    box->setIcon(QMessageBox::Information);
    if (!release.notes.isEmpty())
        box->setDetailedText(release.notes);
    QPushButton* open = box->addButton(tr("Open Release Page"), QMessageBox::AcceptRole);
    box->addButton(tr("Later"), QMessageBox::RejectRole);
    box->setDefaultButton(open);
    // The page was checked when the feed was read (http(s), no user info); the browser opens it, and
    // nothing is downloaded or run here.
    const QUrl page = release.releasePage;
    QObject::connect(box, &QMessageBox::buttonClicked, box, [open, page](QAbstractButton* clicked) {
        if (clicked == open)
            QDesktopServices::openUrl(page);
    });
    present(box);
}

void MessageBoxUpdateUserInterface::showCheckFailed(const QString& reason) {
    QMessageBox* box = makeBox(tr("Vellumo couldn't check for updates."), reason);
    box->setIcon(QMessageBox::Warning);
    box->setStandardButtons(QMessageBox::Ok);
    present(box);
}
