#include "panel/ClipDates.h"

#include <QTimeZone>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

namespace clipdates {

namespace {

icu::Locale icuLocale(const QLocale& locale) {
    // Qt's "C" locale has no ICU counterpart; its dates read as in the POSIX English locale.
    if (locale.language() == QLocale::C)
        return icu::Locale("en_US_POSIX");
    return icu::Locale(locale.name().toLatin1().constData());
}

QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// Building the pattern generator reads the locale's data and costs milliseconds: one formatter per
// locale, kept for the thread (the panel's dates are written on the main thread only).
icu::SimpleDateFormat* dayFormatter(const QLocale& locale) {
    thread_local std::unordered_map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formatters;
    const std::string key = locale.name().toStdString();
    if (auto it = formatters.find(key); it != formatters.end())
        return it->second.get();

    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icu = icuLocale(locale);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu, status));
    std::unique_ptr<icu::SimpleDateFormat> formatter;
    if (U_SUCCESS(status)) {
        // Full weekday, abbreviated month, day of the month: the locale decides order and punctuation.
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"EEEEMMMd"), status);
        if (U_SUCCESS(status)) {
            formatter = std::make_unique<icu::SimpleDateFormat>(pattern, icu, status);
            if (U_FAILURE(status))
                formatter.reset();
        }
    }
    return formatters.emplace(key, std::move(formatter)).first->second.get();
}

} // namespace

QDateTime toDateTime(Timestamp t) {
    const double ms = (t.secondsSinceReferenceDate + Timestamp::referenceDateUnixSeconds) * 1000.0;
    // Times far outside any calendar (a corrupt archive) are clamped rather than overflowing.
    const double clamped = std::clamp(ms, -8.64e15, 8.64e15);
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(clamped)));
}

QString sectionTitle(Timestamp capturedAt, const QDateTime& now, const QLocale& locale) {
    const QDateTime captured = toDateTime(capturedAt);
    const QDate day = captured.date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return QStringLiteral("Today");
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");

    if (icu::SimpleDateFormat* formatter = dayFormatter(locale)) {
        // ICU's default time zone is the system's, the same one Qt's local time uses.
        icu::UnicodeString text;
        formatter->format(UDate(captured.toMSecsSinceEpoch()), text);
        return fromIcu(text);
    }
    return locale.toString(day, QStringLiteral("dddd, MMM d"));
}

QString timeOfDay(Timestamp capturedAt, const QLocale& locale) {
    return locale.toString(toDateTime(capturedAt).time(), QLocale::ShortFormat);
}

} // namespace clipdates
