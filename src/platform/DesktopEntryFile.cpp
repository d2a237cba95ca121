/*
 * Walks a desktop entry line by line and hands each key of its main group to the caller's visitor,
 * with the value already unescaped; nothing is kept between calls.
 */
#include "platform/DesktopEntryFile.h"

namespace desktopentryfile {

QString unescapeValue(QStringView value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash that ends the value has no partner and is kept, so the read of the next
        // character below stays in range.
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        switch (value[++i].unicode()) {
        case 's':
            out += u' ';
            break;
        case 'n':
            out += u'\n';
            break;
        case 't':
            out += u'\t';
            break;
        case 'r':
            out += u'\r';
            break;
        case '\\':
            out += u'\\';
            break;
        default:
            out += u'\\';
            out += value[i];
            break;
        }
    }
    return out;
}

void forEachMainGroupKey(const QByteArray& contents,
                         const std::function<bool(const QString& key, const QString& value)>& visit) {
    bool inMainGroup = false;
    qsizetype start = 0;
    while (start < contents.size()) {
        qsizetype end = contents.indexOf('\n', start);
        if (end < 0)
            end = contents.size();
        // Trimming also drops the carriage return of a CRLF line, so the group header still
        // compares equal.
        const QString line = QString::fromUtf8(contents.constData() + start, end - start).trimmed();
        start = end + 1;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (inMainGroup)
                return; // the main group is done; actions and other groups do not matter here
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // Zero is an empty key, as in "=x", and is skipped too.
        if (equals <= 0)
            continue;
        // Cut at the first '=' only: "Exec=env A=b c" gives the value "env A=b c". Trimming
        // precedes unescaping, so a leading \s survives as a space.
        if (!visit(line.left(equals).trimmed(), unescapeValue(QStringView(line).mid(equals + 1).trimmed())))
            return;
    }
}

} // namespace desktopentryfile
