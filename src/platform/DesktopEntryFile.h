#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <functional>

// Reading desktop entry files (.desktop): the keys of the main "[Desktop Entry]" group, with values in
// the format's string escapes undone. Shared by the application index and the autostart entry.
namespace desktopentryfile {

// Undoes \s \n \t \r and \\; any other backslash pair is kept as it stands, because Exec gives it a
// meaning of its own (\" inside a quoted argument) that must survive this first pass.
QString unescapeValue(QStringView value);

// Calls `visit` with each key and unescaped value of the main group, in file order, until it returns
// false. Comments, blank lines, lines without '=' and every other group are skipped.
void forEachMainGroupKey(const QByteArray& contents,
                         const std::function<bool(const QString& key, const QString& value)>& visit);

} // namespace desktopentryfile
