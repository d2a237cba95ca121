/*
 * Turns the .desktop files below a list of folders into one list of entries, plus hash tables
 * whose values are positions in that list. The constructor fills them with a first scan; after
 * that, each lookup reads one or two tables and goes back to the disk only after a miss. A rescan
 * clears and rebuilds the list and the tables together, because positions from one scan mean
 * nothing in the next. For the same reason a pointer returned by a lookup must not be kept past
 * the next lookup or refresh. Nothing here locks, so calls on one index must not overlap.
 */
#include "platform/DesktopEntryIndex.h"

#include "model/UserFile.h"
#include "platform/DesktopEntryFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

// A missing folder gives an invalid time. Two invalid times compare equal, so a folder that stays
// missing is no change, while one that appears or goes away is.
QDateTime modificationTime(const QString& folder) {
    const QFileInfo info(folder);
    return info.isDir() ? info.lastModified() : QDateTime();
}

// The words of an Exec value: split at spaces, a double-quoted word taken whole (\" \` \$ and \\ inside
// it stand for the character). Nothing for an unclosed quote: not a command anyone can run.
QStringList execWords(const QString& exec) {
    QStringList words;
    QString word;
    // Kept apart from word.isEmpty() so that an empty quoted argument still counts: prog "" gives
    // two words, the second one empty.
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'"')
                quoted = false;
            else if (c == u'\\' && i + 1 < exec.size())
                word += exec[++i];
            else
                word += c;
        } else if (c == u' ' || c == u'\t') {
            if (inWord)
                words.append(std::exchange(word, QString()));
            inWord = false;
        } else {
            inWord = true;
            if (c == u'"')
                quoted = true;
            else
                word += c;
        }
    }
    if (quoted)
        return {};
    if (inWord)
        words.append(word);
    return words;
}

// A name without a slash comes back whole: "/usr/bin/thunar" and "thunar" both give "thunar".
QString fileNameOf(const QString& path) {
    return path.section(u'/', -1);
}

// Programs that run other programs: an entry that starts one ("java -jar tool.jar", "sh -c …") says
// nothing about the other windows of that program, which belong to other applications.
bool isLauncher(const QString& program) {
    static const QStringList launchers{
        QStringLiteral("sh"),       QStringLiteral("bash"),    QStringLiteral("dash"),
        QStringLiteral("zsh"),      QStringLiteral("env"),     QStringLiteral("java"),
        QStringLiteral("perl"),     QStringLiteral("ruby"),    QStringLiteral("node"),
        QStringLiteral("electron"), QStringLiteral("mono"),    QStringLiteral("gjs"),
        QStringLiteral("wine"),     QStringLiteral("flatpak"), QStringLiteral("snap"),
        QStringLiteral("pkexec"),   QStringLiteral("sudo"),    QStringLiteral("xdg-open"),
        QStringLiteral("exo-open"),
    };
    // The prefix also covers versioned names such as "python3.11". The list holds bare names, so a
    // path must go through fileNameOf() first.
    return launchers.contains(program) || program.startsWith(QLatin1String("python"));
}

// Only a word that is nothing but the code counts, such as "%U". In "--file=%f" the code is part
// of a larger word, which is an argument of the entry's own.
bool isFieldCode(const QString& word) {
    return word.size() == 2 && word[0] == u'%';
}

} // namespace

QString lastReverseDnsPart(const QString& name) {
    // Two dots make three parts. A name that ends in a dot, such as "a.b.", has an empty last part
    // and gives an empty result as well.
    if (name.count(u'.') < 2)
        return {};
    const QString last = name.section(u'.', -1);
    return last.isEmpty() ? QString() : last;
}

QString DesktopEntry::localizedName(const QLocale& locale) const {
    // Locale names are "lang_COUNTRY"; the entry's keys may add an encoding or a modifier, which the
    // desktop-entry rules drop from the match.
    const QString full = locale.name();
    const QString language = full.section(u'_', 0, 0);
    // For "de_AT" this tries "de_AT", then "de". An empty translation is passed over, so it cannot
    // hide the more general one or the plain name.
    for (const QString& key : {full, language}) {
        const auto it = localizedNames.constFind(key);
        if (it != localizedNames.constEnd() && !it->isEmpty())
            return *it;
    }
    return name;
}

std::optional<DesktopEntry> DesktopEntry::fromFile(const QString& path, const QString& id) {
    // Real entries are a few kilobytes, translations included; the cap keeps a stray huge file cheap. Read
    // as the desktop reads them, through symbolic links, and never blocking on a FIFO or a device.
    const std::optional<QByteArray> bytes = userfile::readAll(path, 1024 * 1024, userfile::Links::followed);
    if (!bytes)
        return std::nullopt;
    DesktopEntry entry;
    entry.id = id;
    bool isApplication = false;
    bool hidden = false;
    // Type and Hidden may stand anywhere in the group, so they are only noted during the walk and
    // judged after it. A file without a Type line is therefore no application. The visitor returns
    // true throughout, since a later line may still matter.
    desktopentryfile::forEachMainGroupKey(*bytes, [&](const QString& key, const QString& value) {
        if (key == QLatin1String("Type"))
            isApplication = value == QLatin1String("Application");
        else if (key == QLatin1String("Name"))
            entry.name = value;
        else if (key.startsWith(QLatin1String("Name[")) && key.endsWith(u']')) {
            // The five characters of "Name[" and the closing bracket make six: "Name[de]" has
            // eight characters, which leaves the two of "de".
            QString locale = key.mid(5, key.size() - 6);
            locale = locale.section(u'.', 0, 0).section(u'@', 0, 0); // drop .ENCODING and @MODIFIER
            // "Name[sr]" and "Name[sr@latin]" both come down to "sr" here; the first one in the
            // file is kept.
            if (!entry.localizedNames.contains(locale))
                entry.localizedNames.insert(locale, value);
        } else if (key == QLatin1String("StartupWMClass"))
            entry.startupWMClass = value;
        else if (key == QLatin1String("Exec")) {
            QStringList words = execWords(value);
            // "env NAME=value program": the program is the first word that sets nothing.
            if (!words.isEmpty() && words.first() == QLatin1String("env"))
                words.removeFirst();
            while (!words.isEmpty() && words.first().contains(u'='))
                words.removeFirst();
            if (!words.isEmpty()) {
                // The program is taken out first, so that only its arguments are tested. "env A=b
                // /usr/bin/app --new %U" has lost "env" and "A=b" by now; it gives the program
                // "app" and, because of "--new", has arguments. With "%U" alone it would have
                // none.
                entry.execProgram = fileNameOf(words.takeFirst());
                entry.execHasArguments = std::any_of(words.cbegin(), words.cend(),
                                                     [](const QString& w) { return !isFieldCode(w); });
            }
        } else if (key == QLatin1String("TryExec"))
            entry.tryExecProgram = fileNameOf(value.trimmed());
        else if (key == QLatin1String("Icon"))
            entry.iconName = value;
        else if (key == QLatin1String("Categories"))
            entry.categories = value.split(u';', Qt::SkipEmptyParts);
        else if (key == QLatin1String("NoDisplay"))
            entry.noDisplay = value == QLatin1String("true");
        else if (key == QLatin1String("Hidden"))
            hidden = value == QLatin1String("true");
        return true;
    });
    if (!isApplication || hidden)
        return std::nullopt;
    return entry;
}

// The order is the precedence: scan() lets an earlier folder win an ID, so the user's own folder
// comes first. A variable set to nothing counts as unset.
QStringList DesktopEntryIndex::standardApplicationFolders() {
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QLatin1String("/.local/share");
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    QStringList folders{home + QLatin1String("/applications")};
    for (const QString& dir : dirs.split(u':', Qt::SkipEmptyParts)) {
        // Cleaning makes "/usr/share/" and "/usr/share" the same path, so that a folder named both
        // ways is scanned once.
        const QString folder = QDir::cleanPath(dir + QLatin1String("/applications"));
        if (!folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}

DesktopEntryIndex::DesktopEntryIndex(QStringList folders, std::chrono::milliseconds refreshInterval)
    : m_folders(std::move(folders)), m_refreshInterval(refreshInterval) {
    // This also sets the time of the last check, so a miss right after construction does not look
    // at the folders again.
    scan();
}

void DesktopEntryIndex::scan() {
    m_entries.clear();
    m_byId.clear();
    m_byIdFolded.clear();
    m_byWMClass.clear();
    m_byWMClassFolded.clear();
    m_byLastIdPartFolded.clear();
    m_byExecutable.clear();
    m_folderTimes.clear();
    QSet<QString> seen; // an ID in an earlier folder hides the same ID later on, even a hidden entry
    for (const QString& folder : std::as_const(m_folders)) {
        // Taken before the folder is listed: a file added during the listing then moves the
        // folder's time past this one, and a later check scans again. One time is appended for
        // each folder, missing ones included, because foldersChanged() pairs them by position.
        m_folderTimes.append(modificationTime(folder));
        const QDir root(folder);
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable,
                        QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        QStringList paths;
        while (it.hasNext())
            paths.append(it.next());
        paths.sort(); // the same precedence on every machine when two files give one window class
        for (const QString& path : std::as_const(paths)) {
            // "kde4/kate.desktop" becomes "kde4/kate" and then "kde4-kate". The sizeof counts the
            // terminating null, hence the minus one.
            QString id = root.relativeFilePath(path);
            id.chop(int(sizeof(".desktop") - 1));
            id.replace(u'/', u'-');
            // Two files in one folder can share an ID too: "kde4-kate.desktop" and
            // "kde4/kate.desktop". The first in the sorted order wins.
            if (seen.contains(id))
                continue;
            seen.insert(id);
            auto entry = DesktopEntry::fromFile(path, id);
            if (!entry)
                continue;
            // The position the entry gets when it is appended below. The append moves the entry
            // away, so it must stay after the inserts that read its fields.
            const qsizetype index = m_entries.size();
            m_byId.insert(entry->id, index);
            m_byIdFolded.insert(entry->id.toCaseFolded(), index);
            if (!entry->startupWMClass.isEmpty()) {
                // The first entry with a class keeps it, so an earlier folder wins here as it does
                // for IDs.
                if (!m_byWMClass.contains(entry->startupWMClass))
                    m_byWMClass.insert(entry->startupWMClass, index);
                if (const QString folded = entry->startupWMClass.toCaseFolded();
                    !m_byWMClassFolded.contains(folded))
                    m_byWMClassFolded.insert(folded, index);
            }
            if (const QString last = lastReverseDnsPart(entry->id).toCaseFolded();
                !last.isEmpty() && !m_byLastIdPartFolded.contains(last))
                m_byLastIdPartFolded.insert(last, index);
            m_entries.append(std::move(*entry));
        }
    }
    // Several entries may run one program (a program and its preferences, "mousepad --preferences"):
    // the program's own entry is the one listed that runs it without arguments of its own; among equals
    // the first, in the order above.
    const auto rank = [this](qsizetype index) {
        const DesktopEntry& entry = m_entries[index];
        return int(entry.noDisplay) * 2 + int(entry.execHasArguments);
    };
    // A second pass, because rank() reads entries by position and they must be in the list by
    // then.
    for (qsizetype index = 0; index < m_entries.size(); ++index) {
        for (const QString& program : {m_entries[index].execProgram, m_entries[index].tryExecProgram}) {
            if (program.isEmpty() || isLauncher(program))
                continue;
            const auto found = m_byExecutable.constFind(program);
            // The strict comparison keeps the first of equals. If "mousepad --preferences" (rank
            // 1) comes first, "mousepad %U" (rank 0) replaces it; in the other order the table
            // stays as it is.
            if (found == m_byExecutable.constEnd() || rank(index) < rank(*found))
                m_byExecutable.insert(program, index);
        }
    }
    m_lastCheck = std::chrono::steady_clock::now();
}

bool DesktopEntryIndex::foldersChanged() const {
    for (qsizetype i = 0; i < m_folders.size(); ++i) {
        // Compared for difference, not for being newer, since a replaced folder can carry an older
        // time.
        if (modificationTime(m_folders[i]) != m_folderTimes.value(i))
            return true;
    }
    return false;
}

// Does not wait for the refresh interval as a lookup does, but restarts it, so a miss soon
// afterwards will not check the folders again.
void DesktopEntryIndex::refreshIfChanged() {
    m_lastCheck = std::chrono::steady_clock::now();
    if (foldersChanged())
        scan();
}

// Lookup returns a position, or -1 for nothing. It may run twice, before and after a scan, so it
// must read the table on each call and not hold on to an earlier result. A hit returns without
// touching the disk.
template <typename Lookup> const DesktopEntry* DesktopEntryIndex::findRefreshingOnMiss(Lookup lookup) {
    if (const auto index = lookup(); index >= 0)
        return &m_entries[index];
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastCheck < m_refreshInterval)
        return nullptr;
    // Set even when no folder turns out to have changed, so that a run of misses costs one check
    // per interval. With the default of two seconds, misses 0.5 and 1.5 seconds after a scan
    // return at once, and one at 2 seconds checks.
    m_lastCheck = now;
    if (!foldersChanged())
        return nullptr;
    scan();
    const auto index = lookup();
    return index >= 0 ? &m_entries[index] : nullptr;
}

const DesktopEntry* DesktopEntryIndex::entryForId(const QString& id) {
    QString key = id;
    // Accepts the ID with or without the suffix, whose length is the 8 removed; scan() stores IDs
    // without it.
    if (key.endsWith(QLatin1String(".desktop")))
        key.chop(8);
    // The default must be -1, since 0 is the position of the first entry.
    return findRefreshingOnMiss([&] { return m_byId.value(key, -1); });
}

const DesktopEntry* DesktopEntryIndex::entryForStartupWMClass(const QString& wmClass) {
    // scan() stores no empty class, so this could only miss; returning here spares the folder
    // check that a miss can lead to.
    if (wmClass.isEmpty())
        return nullptr;
    return findRefreshingOnMiss([&] { return m_byWMClass.value(wmClass, -1); });
}

const DesktopEntry* DesktopEntryIndex::entryForIdIgnoringCase(const QString& name) {
    if (name.isEmpty())
        return nullptr;
    // Folded as scan() folds its keys; the two must stay alike or nothing matches.
    const QString folded = name.toCaseFolded();
    return findRefreshingOnMiss([&] { return m_byIdFolded.value(folded, -1); });
}

const DesktopEntry* DesktopEntryIndex::entryForStartupWMClassIgnoringCase(const QString& wmClass) {
    if (wmClass.isEmpty())
        return nullptr;
    const QString folded = wmClass.toCaseFolded();
    return findRefreshingOnMiss([&] { return m_byWMClassFolded.value(folded, -1); });
}

const DesktopEntry* DesktopEntryIndex::entryForShortName(const QString& name) {
    // "org.xfce.Thunar" is looked up as "thunar", while "vim.tiny" has too few parts and is looked
    // up whole.
    QString key = lastReverseDnsPart(name);
    if (key.isEmpty())
        key = name;
    if (key.isEmpty())
        return nullptr;
    key = key.toCaseFolded();
    return findRefreshingOnMiss([&] {
        // A whole ID wins over a last part: with both "thunar" and "org.xfce.Thunar" installed,
        // "Thunar" finds the first.
        const qsizetype byId = m_byIdFolded.value(key, -1);
        return byId >= 0 ? byId : m_byLastIdPartFolded.value(key, -1);
    });
}

const DesktopEntry* DesktopEntryIndex::entryForExecutable(const QString& program) {
    if (program.isEmpty())
        return nullptr;
    // The match is exact, capitals included. Launchers such as "java" find nothing, because scan()
    // leaves them out of this table.
    return findRefreshingOnMiss([&] { return m_byExecutable.value(program, -1); });
}
