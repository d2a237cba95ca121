#include "model/DefaultsDatabase.h"

#include "model/AtomicFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>

namespace {
// A preferences file is a handful of keys; anything far larger is not ours and is not read.
constexpr qint64 maximumFileBytes = 4 * 1024 * 1024;
} // namespace

DefaultsDatabase::DefaultsDatabase(QString filePath) : m_filePath(std::move(filePath)) {
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumFileBytes)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Not JSON, or not an object: every preference reads as its default, and the file is left as it
    // is until a preference is set.
    if (document.isObject())
        m_values = document.object();
}

QString DefaultsDatabase::standardFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Vellumo/preferences.json");
}

void DefaultsDatabase::setValue(const QString& key, const QJsonValue& value) {
    m_values.insert(key, value);
    // Failure to write is not reported: the value holds for this run.
    AtomicFile::writeAll(m_filePath, QJsonDocument(m_values).toJson(QJsonDocument::Indented));
}
