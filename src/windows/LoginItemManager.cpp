#include "windows/LoginItemManager.h"

#include "model/AtomicFile.h"
#include "model/ThreadAffinity.h"
#include "model/UserFile.h"
#include "platform/DesktopEntryFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// An autostart entry is a few hundred bytes; a larger file is not one we wrote or need to understand.
constexpr qint64 maximumEntryBytes = 64 * 1024;

// Reads the entry without following a link and without blocking on a FIFO; nothing when it is not a
// regular file we can read.
std::optional<QByteArray> readEntry(const QString& path) {
    const userfile::Opened opened = userfile::openForReading(QFile::encodeName(path));
    if (opened.status != userfile::OpenStatus::opened)
        return std::nullopt;
    QFile file;
    if (opened.info.st_size > maximumEntryBytes ||
        !file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened.fd);
        return std::nullopt;
    }
    return file.read(maximumEntryBytes);
}

// The first argument of an Exec value: a word up to a space, or a double-quoted string in which \" \`
// \$ and \\ stand for the character.
// A doubled percent sign is a literal one.
QString firstExecArgument(const QString& exec) {
    const QString line = exec.trimmed();
    if (!line.startsWith(u'"'))
        return line.section(u' ', 0, 0).replace(QStringLiteral("%%"), QStringLiteral("%"));
    QString out;
    for (qsizetype i = 1; i < line.size(); ++i) {
        if (line[i] == u'"')
            return out.replace(QStringLiteral("%%"), QStringLiteral("%"));
        if (line[i] == u'\\' && i + 1 < line.size())
            ++i;
        out += line[i];
    }
    return {}; // no closing quote: not a command anyone can run
}

} // namespace

LoginItemManager::LoginItemManager(QString entryPath, QString executable, QObject* parent)
    : QObject(parent), m_entryPath(std::move(entryPath)),
      m_executable(executable.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executable)) {
    followMovedExecutable();
    read();
}

void LoginItemManager::followMovedExecutable() {
    const std::optional<QByteArray> bytes = readEntry(m_entryPath);
    if (!bytes)
        return;
    const Entry entry = parse(*bytes);
    // Our entry, switched on, for a Vellumo that is no longer there (installed elsewhere since, or
    // moved): the user asked to start Vellumo at login, and this is Vellumo now. An entry for a program
    // that still exists is left as it is, even one named like us: it is another install the user may
    // mean, or not ours at all.
    if (entry.hidden || entry.autostartDisabled || !QFileInfo(entry.program).isAbsolute() ||
        QFileInfo(entry.program).fileName() != QFileInfo(m_executable).fileName() ||
        QFileInfo::exists(entry.program) || runsThisExecutable(entry))
        return;
    AtomicFile::writeAll(m_entryPath, contents(m_executable));
}

QString LoginItemManager::standardEntryPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart/vellumo.desktop"));
}

LoginItemManager::Entry LoginItemManager::parse(const QByteArray& contents) {
    Entry entry;
    desktopentryfile::forEachMainGroupKey(contents, [&entry](const QString& key, const QString& value) {
        if (key == u"Exec")
            entry.program = firstExecArgument(value);
        else if (key == u"Hidden")
            entry.hidden = value == u"true";
        else if (key == u"X-GNOME-Autostart-enabled")
            entry.autostartDisabled = value == u"false";
        return true;
    });
    return entry;
}

QString LoginItemManager::quotedExecArgument(const QString& path) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString argument = path;
    // A percent sign would be read as a field code.
    argument.replace(u'%', QStringLiteral("%%"));
    if (std::none_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); }))
        return argument;
    QString quoted = QStringLiteral("\"");
    for (QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // The value as a whole is in the format's string escapes: each backslash is written twice.
    return quoted.replace(u'\\', QStringLiteral("\\\\"));
}

QByteArray LoginItemManager::contents(const QString& executable) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Vellumo\n"
                          "Comment=Keeps a history of what you copy\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(quotedExecArgument(executable))
        .toUtf8();
}

bool LoginItemManager::runsThisExecutable(const Entry& entry) const {
    if (entry.program.isEmpty())
        return false;
    if (entry.program == m_executable)
        return true;
    // The same program by another path (a link, a relative name resolved the way the session would).
    const QString mine = QFileInfo(m_executable).canonicalFilePath();
    const QString theirs =
        QFileInfo(entry.program.contains(u'/') ? entry.program
                                               : QStandardPaths::findExecutable(entry.program))
            .canonicalFilePath();
    return !mine.isEmpty() && mine == theirs;
}

void LoginItemManager::read() {
    bool enabled = false;
    if (const std::optional<QByteArray> bytes = readEntry(m_entryPath)) {
        const Entry entry = parse(*bytes);
        enabled = !entry.hidden && !entry.autostartDisabled && runsThisExecutable(entry);
    }
    if (enabled == m_isEnabled)
        return;
    m_isEnabled = enabled;
    Q_EMIT isEnabledChanged();
}

void LoginItemManager::setEnabled(bool enabled) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (enabled) {
        AtomicFile::writeAll(m_entryPath, contents(m_executable));
    } else if (const std::optional<QByteArray> bytes = readEntry(m_entryPath)) {
        // Only our own entry goes: one that starts another program under this name is not ours to
        // delete.
        if (runsThisExecutable(parse(*bytes)))
            QFile::remove(m_entryPath);
    }
    read();
}
