/*
 * Joins a release and a build number into one display string; the application's own pair comes
 * from the macros VELLUMO_VERSION and VELLUMO_BUILD_NUMBER.
 */
#include "model/VersionText.h"

QString displayVersion(const QString& shortVersion, const QString& buildNumber) {
    const auto orUnknown = [](const QString& s) { return s.isEmpty() ? QStringLiteral("?") : s; };
    return QStringLiteral("%1 (%2)").arg(orUnknown(shortVersion), orUnknown(buildNumber));
}

QString applicationDisplayVersion() {
    return displayVersion(QStringLiteral(VELLUMO_VERSION), QStringLiteral(VELLUMO_BUILD_NUMBER));
}
