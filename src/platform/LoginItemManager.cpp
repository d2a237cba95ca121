#include "platform/LoginItemManager.h"

#include "model/AtomicFile.h"
#include "model/ThreadAffinity.h"
#include "model/UserFile.h"
#include "platform/DesktopEntryFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An autostart entry is a few hundred bytes; a larger file is not one we wrote or need to understand.
constexpr qint64 maximumEntryBytes = 64 * 1024;

bool isSymbolicLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Reads the entry as the desktop does, through symbolic links (an entry linked in from elsewhere starts
// the program just the same), with the opener of the user's other files: what it finds in the end must
// be a regular file, opened without blocking. Nothing when there is no readable regular file.
std::optional<QByteArray> readEntry(const QString& path) {
    return userfile::readAll(path, maximumEntryBytes, userfile::Links::followed);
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

// The program of an Exec line as it stands in the file ("Exec=..."); empty when there is none.
QString programOfExecLine(const QByteArray& line) {
    const qsizetype equals = line.indexOf('=');
    return firstExecArgument(
        desktopentryfile::unescapeValue(QString::fromUtf8(line.mid(equals + 1)).trimmed()));
}

// Versions before this one wrote a line break in the program's path as it stands, inside the quotes,
// which splits the Exec line in two: GLib refuses the whole file, and read line by line it names no
// program. The entry is ours all the same and must be recognised, to be repaired or removed. Joins the
// main group's Exec line with the lines after it, as the line breaks they were, until its quote closes;
// nothing when no Exec line is split, or when joining closes no quote.
std::optional<QByteArray> joinSplitExecLine(const QByteArray& contents) {
    QList<QByteArray> lines = contents.split('\n');
    bool inMainGroup = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inMainGroup || equals <= 0 || line.left(equals).trimmed() != "Exec")
            continue;
        if (!line.mid(equals + 1).trimmed().startsWith('"') || !programOfExecLine(line).isEmpty())
            return std::nullopt;
        QByteArray joined = lines[i]; // as it stands: a space before the break belongs to the path
        for (qsizetype j = i + 1; j < lines.size(); ++j) {
            joined += "\\n" + lines[j];
            if (!programOfExecLine(joined).isEmpty()) {
                lines.replace(i, joined);
                lines.remove(i + 1, j - i);
                return lines.join('\n');
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

LoginItemManager::LoginItemManager(QString entryPath, QString executable, QObject* parent)
    : QObject(parent), m_entryPath(std::move(entryPath)),
      m_executable(executable.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executable)) {
    repairOwnEntry();
    read();
}

void LoginItemManager::repairOwnEntry() {
    // Only a regular file is one we wrote. A link was made by the user, and is left as it is.
    if (isSymbolicLink(m_entryPath))
        return;
    const std::optional<QByteArray> bytes = readEntry(m_entryPath);
    if (!bytes)
        return;
    const Entry entry = parse(*bytes);
    // Switched off, it stays off; and an entry is rewritten only for a path the desktop can start.
    if (entry.hidden || entry.autostartDisabled || whyNoEntryCanStart(m_executable))
        return;
    if (runsThisExecutable(entry)) {
        // Ours, in a form the desktop refuses (written by an earlier Vellumo): the user asked for it to
        // start Vellumo, so it is written again in one that it reads.
        if (!entry.desktopCanRead)
            AtomicFile::writeAll(m_entryPath, contents(m_executable));
        return;
    }
    // Our entry, switched on, for a Vellumo that is no longer there (installed elsewhere since, or
    // moved): the user asked to start Vellumo at login, and this is Vellumo now. An entry for a program
    // that still exists is left as it is, even one named like us: it is another install the user may
    // mean, or not ours at all.
    if (!QFileInfo(entry.program).isAbsolute() ||
        QFileInfo(entry.program).fileName() != QFileInfo(m_executable).fileName() ||
        QFileInfo::exists(entry.program))
        return;
    AtomicFile::writeAll(m_entryPath, contents(m_executable));
}

QString LoginItemManager::standardEntryPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart/vellumo.desktop"));
}

LoginItemManager::Entry LoginItemManager::parse(const QByteArray& contents) {
    Entry entry;
    const std::optional<QByteArray> joined = joinSplitExecLine(contents);
    desktopentryfile::forEachMainGroupKey(joined.value_or(contents),
                                          [&entry](const QString& key, const QString& value) {
                                              if (key == u"Exec")
                                                  entry.program = firstExecArgument(value);
                                              else if (key == u"Hidden")
                                                  entry.hidden = value == u"true";
                                              else if (key == u"X-GNOME-Autostart-enabled")
                                                  entry.autostartDisabled = value == u"false";
                                              return true;
                                          });
    // GLib takes the first word of Exec as a program name before it undoes "%%" (measured with GLib
    // 2.74: an entry whose path holds "%%" does not load), so no program with a percent sign starts.
    entry.desktopCanRead = !joined && !entry.program.contains(u'%');
    return entry;
}

std::optional<QString> LoginItemManager::whyNoEntryCanStart(const QString& executable) {
    if (executable.contains(u'%')) {
        return tr("The path of the Vellumo program contains “%”, which the desktop cannot start "
                  "at login.");
    }
    // Line breaks, tabs and carriage returns have escapes; no other control character may stand in an
    // entry (desktop-file-validate rejects the file, and other desktops' readers may too).
    if (std::any_of(executable.begin(), executable.end(), [](QChar c) {
            return (c.unicode() < 0x20 && c != u'\n' && c != u'\t' && c != u'\r') || c.unicode() == 0x7f;
        })) {
        return tr("The path of the Vellumo program contains a control character, which an autostart entry "
                  "cannot hold.");
    }
    // A name that is not UTF-8 reaches us with replacement characters, and then names no file: an entry
    // is UTF-8 and could not name it either.
    if (executable.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(executable)) {
        return tr("The path of the Vellumo program is not valid UTF-8, which an autostart entry cannot "
                  "hold.");
    }
    return std::nullopt;
}

QString LoginItemManager::quotedExecArgument(const QString& path) {
    static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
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
    // The value as a whole is in the format's string escapes: each backslash is written twice, and a
    // line break, which would end the line, as \n (tabs and carriage returns likewise).
    return quoted.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\t', QStringLiteral("\\t"))
        .replace(u'\r', QStringLiteral("\\r"));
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

bool LoginItemManager::startsThisExecutable(const Entry& entry) const {
    return entry.desktopCanRead && !entry.hidden && !entry.autostartDisabled && runsThisExecutable(entry);
}

void LoginItemManager::read() {
    const std::optional<QByteArray> bytes = readEntry(m_entryPath);
    const bool enabled = bytes && startsThisExecutable(parse(*bytes));
    if (enabled == m_isEnabled)
        return;
    m_isEnabled = enabled;
    Q_EMIT isEnabledChanged();
}

void LoginItemManager::setEnabled(bool enabled) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    m_refusal.clear();
    const std::optional<QByteArray> bytes = readEntry(m_entryPath);
    const std::optional<Entry> entry = bytes ? std::optional(parse(*bytes)) : std::nullopt;
    if (enabled) {
        // An entry that starts us already (a link to one included) is left as it is. Anything else
        // under the name is replaced by a rename, which replaces a link itself, never its target.
        const bool alreadyOn = entry && startsThisExecutable(*entry);
        const std::optional<QString> why = alreadyOn ? std::nullopt : whyNoEntryCanStart(m_executable);
        if (why)
            m_refusal = *why;
        else if (!alreadyOn && !AtomicFile::writeAll(m_entryPath, contents(m_executable)))
            m_refusal = tr("Vellumo could not write %1.").arg(m_entryPath);
    } else if (entry && runsThisExecutable(*entry)) {
        // Only our own entry goes: one that starts another program under this name is not ours to
        // delete. A link is removed itself (unlink), and what it points to stays.
        if (!QFile::remove(m_entryPath))
            m_refusal = tr("Vellumo could not remove %1.").arg(m_entryPath);
    }
    read();
}
