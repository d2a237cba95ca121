#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The user's preferences file: one JSON object holding only the keys that have been set, each with its
// JSON type, so that a missing or mistyped value can be told apart and read as its default.
// Read once when made; every set rewrites the file atomically (user-only permissions).
class DefaultsDatabase {
  public:
    explicit DefaultsDatabase(QString filePath);

    // $XDG_CONFIG_HOME/Vellumo/preferences.json
    static QString standardFilePath();

    const QString& filePath() const { return m_filePath; }
    // Undefined when the key was never set (or the file was not a JSON object).
    QJsonValue value(const QString& key) const { return m_values.value(key); }
    bool contains(const QString& key) const { return m_values.contains(key); }
    void setValue(const QString& key, const QJsonValue& value);

  private:
    QString m_filePath;
    QJsonObject m_values;
};
