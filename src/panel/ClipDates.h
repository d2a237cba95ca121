#pragma once

#include "model/Timestamp.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

// How the panel writes the dates and times of clips in the user's locale.
namespace clipdates {

// "Today", "Yesterday", else the full weekday, abbreviated month and day of the month in the locale's
// own order and words, without a year ("Monday, Jan 5" in US English, "Montag, 5. Jan." in German).
// Days are the local calendar's days at `now`.
QString sectionTitle(Timestamp capturedAt, const QDateTime& now, const QLocale& locale);

// Hour and minute in the locale's short form ("3:07 PM" in US English, "15:07" in German).
QString timeOfDay(Timestamp capturedAt, const QLocale& locale);

QDateTime toDateTime(Timestamp t);

} // namespace clipdates
