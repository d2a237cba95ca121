/*
 * Turns the names a window gives for itself into an application identity by looking for an
 * installed desktop entry. One search, findEntry(), serves both windows and identifiers from
 * exclusion lists, so the two resolve by the same order of steps. The aliases collected for a
 * window allow most direct matches without the index; only when they fail does identityIsNamedBy()
 * search for an entry. executableNamesOfProcess() stands apart and reads a process's program names
 * from /proc.
 */
#include "platform/ApplicationIdentity.h"

#include "platform/DesktopEntryIndex.h"

#include <QFile>

#include <unistd.h>

namespace {

// The suffix is matched in lower case only, and its 8 characters are cut after trimming, so
// surrounding spaces do not hide it.
QString withoutDesktopSuffix(QString id) {
    id = id.trimmed();
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    return id;
}

// Each step tries all its names before a looser step begins, so an exact match on a later name
// wins over a loose match on the first. Null when no step finds an entry.
const DesktopEntry* findEntry(const QStringList& declared, const QStringList& classes,
                              const QStringList& executables, DesktopEntryIndex& entries) {
    for (const QString& id : declared) {
        if (const DesktopEntry* entry = entries.entryForId(id))
            return entry;
    }
    for (const QString& wmClass : classes) {
        if (const DesktopEntry* entry = entries.entryForStartupWMClass(wmClass))
            return entry;
    }
    // Declared IDs stay ahead of window classes in the looser steps as well.
    const QStringList names = declared + classes;
    for (const QString& name : names) {
        if (const DesktopEntry* entry = entries.entryForIdIgnoringCase(name))
            return entry;
    }
    for (const QString& wmClass : classes) {
        if (const DesktopEntry* entry = entries.entryForStartupWMClassIgnoringCase(wmClass))
            return entry;
    }
    for (const QString& name : names) {
        if (const DesktopEntry* entry = entries.entryForShortName(name))
            return entry;
    }
    // Last, since a program's file name is the loosest clue.
    for (const QString& program : executables) {
        if (const DesktopEntry* entry = entries.entryForExecutable(program))
            return entry;
    }
    return nullptr;
}

// Folding happens here so that identityIsNamedBy() can compare with a plain contains(): "Thunar"
// and "thunar" leave the single alias "thunar".
void addAlias(QStringList& aliases, const QString& name) {
    if (name.isEmpty())
        return;
    const QString folded = name.toCaseFolded();
    if (!aliases.contains(folded))
        aliases.append(folded);
}

// Keeps the order, which sets the priority in findEntry(). Duplicates are compared with case, so
// "Thunar" and "thunar" both remain for the case-sensitive steps.
QStringList nonEmpty(const QStringList& names) {
    QStringList list;
    for (const QString& name : names) {
        if (!name.isEmpty() && !list.contains(name))
            list.append(name);
    }
    return list;
}

} // namespace

ApplicationIdentity identifyApplication(const WindowIdentityHints& window, DesktopEntryIndex& entries,
                                        const QLocale& locale) {
    const QStringList declared = nonEmpty(
        {withoutDesktopSuffix(window.gtkApplicationId), withoutDesktopSuffix(window.kdeDesktopFile)});
    const QStringList classes = nonEmpty({window.className.trimmed(), window.instanceName.trimmed()});
    const QStringList executables = nonEmpty(window.executables);

    ApplicationIdentity identity;
    const DesktopEntry* entry = findEntry(declared, classes, executables, entries);
    // Without an entry, the first declared ID is the GTK one, or the KDE one when the GTK one is
    // empty.
    if (entry)
        identity.bundleIdentifier = entry->id;
    else if (!declared.isEmpty())
        identity.bundleIdentifier = declared.first();
    else if (!window.className.isEmpty())
        identity.bundleIdentifier = window.className;

    // An entry with an empty name falls back to the class too.
    if (entry && !entry->localizedName(locale).isEmpty())
        identity.localizedName = entry->localizedName(locale);
    else if (!window.className.isEmpty())
        identity.localizedName = window.className;

    if (entry) {
        addAlias(identity.aliases, entry->id);
        addAlias(identity.aliases, entry->startupWMClass);
    }
    // Added even when an entry was found, so a list holding the raw window class still matches.
    for (const QString& name : declared + classes + executables)
        addAlias(identity.aliases, name);
    return identity;
}

const DesktopEntry* entryNamedBy(const QString& identifier, DesktopEntryIndex& entries) {
    const QString id = withoutDesktopSuffix(identifier);
    if (id.isEmpty())
        return nullptr;
    // The identifier serves as both declared ID and class; with no executables given, the search
    // by program never applies.
    return findEntry({id}, {id}, {}, entries);
}

bool identityIsNamedBy(const ApplicationIdentity& identity, const QString& identifier,
                       DesktopEntryIndex& entries) {
    // The aliases are already case-folded, so the identifier must be folded the same way.
    if (identity.aliases.contains(withoutDesktopSuffix(identifier).toCaseFolded()))
        return true;
    if (!identity.bundleIdentifier)
        return false;
    // Catches names that are not aliases: "org.xfce.Thunar" can lead by its last part to the entry
    // "thunar", which is then compared with the window's identifier.
    const DesktopEntry* entry = entryNamedBy(identifier, entries);
    return entry && entry->id == *identity.bundleIdentifier;
}

QStringList executableNamesOfProcess(qint64 pid) {
    if (pid <= 0)
        return {};
    const QString process = QStringLiteral("/proc/%1").arg(pid);
    QStringList names;
    // A program replaced on disk while it runs (an upgrade) reads as "/usr/bin/thunar (deleted)".
    char target[4096];
    // readlink() adds no terminating NUL, so the length bounds the bytes; a failure returns -1 and
    // leaves the string empty.
    const ssize_t length =
        ::readlink(QFile::encodeName(process + QLatin1String("/exe")).constData(), target, sizeof target);
    QString executable = length > 0 ? QFile::decodeName(QByteArray(target, length)) : QString();
    // The suffix is 10 characters long, its leading space included; cutting it leaves
    // "/usr/bin/thunar", and the last section gives "thunar".
    if (executable.endsWith(QLatin1String(" (deleted)")))
        executable.chop(10);
    if (!executable.isEmpty())
        names.append(executable.section(u'/', -1));
    QFile commandLine(process + QLatin1String("/cmdline"));
    if (commandLine.open(QIODevice::ReadOnly)) {
        // Arguments in cmdline are separated by NUL bytes, so the first piece is argv[0]; an empty
        // file gives an empty name, which is not added.
        const QByteArray first = commandLine.read(4096).split('\0').value(0);
        const QString argv0 = QString::fromLocal8Bit(first).section(u'/', -1);
        if (!argv0.isEmpty() && !names.contains(argv0))
            names.append(argv0);
    }
    return names;
}
