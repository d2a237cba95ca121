#include "model/DefaultsDatabase.h"

#include "model/AtomicFile.h"
#include "model/Descriptor.h"
#include "model/Logging.h"
#include "model/UserFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// A preferences file is a handful of keys; anything far larger is not one of ours.
constexpr qint64 maximumFileBytes = 4 * 1024 * 1024;

} // namespace

DefaultsDatabase::DefaultsDatabase(QString filePath) : m_filePath(std::move(filePath)) {
    const userfile::Opened opened = userfile::openForReading(QFile::encodeName(m_filePath));
    switch (opened.status) {
    case userfile::OpenStatus::missing:
        m_status = Status::missing;
        return;
    case userfile::OpenStatus::notAFile:
        qCWarning(lcPreferences, "%s is not a regular file", qPrintable(m_filePath));
        m_status = Status::notAFile;
        m_writable = false;
        return;
    case userfile::OpenStatus::unreadable:
        qCWarning(lcPreferences, "cannot read %s", qPrintable(m_filePath));
        m_status = Status::unreadable;
        m_writable = false;
        return;
    case userfile::OpenStatus::opened:
        break;
    }
    const std::optional<QByteArray> bytes = descriptor::readAll(opened.fd, maximumFileBytes);
    ::close(opened.fd);
    QJsonParseError error{};
    const QJsonDocument document = bytes ? QJsonDocument::fromJson(*bytes, &error) : QJsonDocument();
    if (!bytes || error.error != QJsonParseError::NoError || !document.isObject()) {
        // Reading it as "nothing set" would turn a typo into an empty exclusion list and the default
        // stack size, and the next set would replace the user's file with one key.
        qCWarning(lcPreferences, "%s is not a valid preferences file", qPrintable(m_filePath));
        m_status = Status::unreadable;
        m_writable = false;
        return;
    }
    m_values = document.object();
    const QJsonValue excluded = m_values.value(excludedBundleIdentifiersKey);
    if (!excluded.isUndefined() && !excluded.isArray()) {
        // An object, a number, a lone string or null: whatever was meant, we cannot tell which
        // applications the user excluded. Forgotten for this run (the file is kept until set aside, and
        // the copy set aside keeps it for good); the other values still hold.
        m_values.remove(excludedBundleIdentifiersKey);
        m_status = Status::unreadable;
        m_writable = false;
        return;
    }
    m_status = Status::read;
}

QString DefaultsDatabase::standardFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Vellumo/preferences.json");
}

std::optional<QString> DefaultsDatabase::setAside() {
    if (m_status != Status::unreadable)
        return std::nullopt;
    std::optional<QString> kept = userfile::setAside(m_filePath);
    if (kept)
        m_writable = true;
    return kept;
}

void DefaultsDatabase::setValue(const QString& key, const QJsonValue& value) {
    m_values.insert(key, value);
    if (!m_writable)
        return; // the value holds for this run
    // The value holds for this run either way; a failure is only logged.
    if (!AtomicFile::writeAll(m_filePath, QJsonDocument(m_values).toJson(QJsonDocument::Indented)))
        qCWarning(lcPreferences, "cannot save %s (setting %s)", qPrintable(m_filePath), qPrintable(key));
}
