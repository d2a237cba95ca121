#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The PNG files that image pastes name for programs which paste only files (file managers). Each is a
// copy of a clip, so they are kept in a folder of Vellumo's own that only the user can enter, only the
// newest few stay (a program pastes what the clipboard holds now, or what it held a moment ago), and
// removeAll() clears them with the history and at quit. Main thread.
class PasteImageFiles {
  public:
    // Enough for a paste into a slow program while the next one is already being made.
    static constexpr int keptFiles = 3;

    explicit PasteImageFiles(QString folder = standardFolder());

    // $XDG_CACHE_HOME/Vellumo/Pasted Images (~/.cache/…): per user, and per home in the tests, which
    // run several Vellumos at once on one machine.
    static QString standardFolder();
    QString folder() const { return m_folder; }

    // The PNG as a new file named "Vellumo Image XXXXXXXX.png", readable by the user alone; older files
    // of this run beyond keptFiles are removed. Nothing when no file could be made.
    std::optional<QUrl> write(const QByteArray& png);

    // Removes every file of ours in the folder, also those a killed run left behind.
    void removeAll();

  private:
    QString m_folder;
    QStringList m_written; // oldest first
};
