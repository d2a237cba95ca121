#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The user's preferences file: one JSON object holding only the keys that have been set, each with its
// JSON type, so that a missing or mistyped value can be told apart and read as its default.
// Read once when made; every set rewrites the file atomically (user-only permissions).
//
// A file that is there but cannot be read as an object is never written over: the caller sets it aside
// first (setAside), and until then, or when something other than a regular file has the name, sets
// change only the values in memory.
//
// One value is judged here rather than by the reader: the list of excluded applications. Read as "no
// exclusions", a list that is not a list would capture what the user excluded (a password manager, say);
// so a file holding one is unreadable as a whole, while its other values still read as they are.
class DefaultsDatabase {
  public:
    enum class Status {
        read,       // the file's object (possibly with unusable values, which the reader judges per key)
        missing,    // no file: every key unset
        unreadable, // a regular file that is not a JSON object, too big, failed to read, or whose
                    // excluded applications are not a list (that key then reads as unset)
        notAFile    // a FIFO, device, symbolic link or folder under the file's name
    };

    static constexpr QLatin1String excludedBundleIdentifiersKey{"excludedBundleIdentifiers"};

    explicit DefaultsDatabase(QString filePath);

    // $XDG_CONFIG_HOME/Vellumo/preferences.json
    static QString standardFilePath();

    const QString& filePath() const { return m_filePath; }
    Status status() const { return m_status; }
    // Moves an unreadable file aside (userfile::setAside), after which sets write a new file. The kept
    // file's path, or nothing if there was nothing to move or the move failed.
    std::optional<QString> setAside();

    // Undefined when the key was never set (or the file could not be read).
    QJsonValue value(const QString& key) const { return m_values.value(key); }
    void setValue(const QString& key, const QJsonValue& value);

  private:
    QString m_filePath;
    QJsonObject m_values;
    Status m_status = Status::missing;
    bool m_writable = true;
};
