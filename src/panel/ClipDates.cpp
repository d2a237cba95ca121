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

// A formatter for the fields of `skeleton`, in the order, words and punctuation of the locale. Building
// the pattern generator reads the locale's data and costs milliseconds: one formatter per locale and
// skeleton, kept for the thread (the panel's dates are written on the main thread only).
icu::SimpleDateFormat* formatter(const QLocale& locale, const char16_t* skeleton) {
    thread_local std::unordered_map<std::u16string, std::unique_ptr<icu::SimpleDateFormat>> formatters;
    const std::u16string key = locale.name().toStdU16String() + u'/' + skeleton;
    if (auto it = formatters.find(key); it != formatters.end())
        return it->second.get();

    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icu = icuLocale(locale);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu, status));
    std::unique_ptr<icu::SimpleDateFormat> made;
    if (U_SUCCESS(status)) {
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
        if (U_SUCCESS(status)) {
            made = std::make_unique<icu::SimpleDateFormat>(pattern, icu, status);
            if (U_FAILURE(status))
                made.reset();
        }
    }
    return formatters.emplace(key, std::move(made)).first->second.get();
}

QString format(icu::SimpleDateFormat& formatter, const QDateTime& time) {
    // ICU's default time zone is the system's, the same one Qt's local time uses.
    icu::UnicodeString text;
    formatter.format(UDate(time.toMSecsSinceEpoch()), text);
    return fromIcu(text);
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

    // Full weekday, abbreviated month, day of the month.
    if (icu::SimpleDateFormat* days = formatter(locale, u"EEEEMMMd"))
        return format(*days, captured);
    return locale.toString(day, QStringLiteral("dddd, MMM d"));
}

QString timeOfDay(Timestamp capturedAt, const QLocale& locale) {
    const QDateTime captured = toDateTime(capturedAt);
    // Without a language (LANG=C) a 24-hour clock reads plainest; Qt's own short format would add
    // seconds there.
    if (locale.language() == QLocale::C)
        return captured.time().toString(QStringLiteral("HH:mm"));
    // Hour and minute in the locale's own clock: "j" is its preferred hour, with a day period where
    // the locale uses one.
    if (icu::SimpleDateFormat* times = formatter(locale, u"jmm"))
        return format(*times, captured);
    return locale.toString(captured.time(), QStringLiteral("HH:mm"));
}

} // namespace clipdates
