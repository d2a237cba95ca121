#include "app/UpdateFeed.h"

#include "model/VersionText.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace {

constexpr int maximumComponents = 8;
constexpr int maximumComponentDigits = 9; // fits a quint32 whatever the digits

std::optional<std::vector<quint32>> parseComponents(const QString& version) {
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() > maximumComponents)
        return std::nullopt;
    std::vector<quint32> components;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > maximumComponentDigits)
            return std::nullopt;
        // toUInt alone would take "+1" or " 1"; only ASCII digits make a component.
        if (!std::all_of(part.begin(), part.end(),
                         [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
            return std::nullopt;
        components.push_back(part.toUInt());
    }
    return components;
}

} // namespace

AppVersion::AppVersion(QString version, std::vector<quint32> components, qint64 build)
    : m_version(std::move(version)), m_components(std::move(components)), m_build(build) {}

std::optional<AppVersion> AppVersion::parse(const QString& version, qint64 build) {
    if (build < 0)
        return std::nullopt;
    auto components = parseComponents(version);
    if (!components)
        return std::nullopt;
    return AppVersion(version, std::move(*components), build);
}

AppVersion AppVersion::current() {
    // The project version is always dotted numbers; a build number set to something that is not a
    // whole number counts as 0, which only makes a feed with the same version look newer.
    bool ok = false;
    const qint64 build = QString::fromLatin1(VELLUMO_BUILD_NUMBER).toLongLong(&ok);
    if (auto version = parse(QString::fromLatin1(VELLUMO_VERSION), ok && build >= 0 ? build : 0))
        return *version;
    return AppVersion(QStringLiteral("0"), {0}, 0);
}

QString AppVersion::displayText() const {
    return displayVersion(m_version, QString::number(m_build));
}

std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b) {
    const size_t count = std::max(a.m_components.size(), b.m_components.size());
    for (size_t i = 0; i < count; ++i) {
        const quint32 left = i < a.m_components.size() ? a.m_components[i] : 0;
        const quint32 right = i < b.m_components.size() ? b.m_components[i] : 0;
        if (left != right)
            return left <=> right;
    }
    return a.m_build <=> b.m_build;
}

namespace UpdateFeed {

bool isLoopback(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isAcceptableWebUrl(const QUrl& url, bool allowInsecure) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    // "https://vellumo.example@elsewhere.example/" reads like one site and opens another.
    if (!url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (allowInsecure && scheme == QLatin1String("http"));
}

std::optional<UpdateRelease> parse(const QByteArray& body, const QUrl& feedUrl) {
    if (body.size() > maximumSize)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue build = object.value(QLatin1String("build"));
    const QJsonValue page = object.value(QLatin1String("releasePage"));
    const QJsonValue notes = object.value(QLatin1String("notes"));
    if (!version.isString() || !build.isDouble() || !page.isString())
        return std::nullopt;
    if (!notes.isUndefined() && !notes.isString())
        return std::nullopt;

    // JSON numbers are doubles: accept only whole numbers that a double holds exactly.
    const double buildNumber = build.toDouble();
    if (!(buildNumber >= 0 && buildNumber <= 9007199254740992.0) || std::floor(buildNumber) != buildNumber)
        return std::nullopt;
    auto parsedVersion = AppVersion::parse(version.toString(), static_cast<qint64>(buildNumber));
    if (!parsedVersion)
        return std::nullopt;

    // A feed on this machine (tests) may name an http page there too; a real feed links https only.
    const QUrl releasePage(page.toString(), QUrl::StrictMode);
    if (!isAcceptableWebUrl(releasePage, isLoopback(feedUrl) && isLoopback(releasePage)))
        return std::nullopt;

    return UpdateRelease{*parsedVersion, releasePage, notes.toString().left(maximumNotesLength)};
}

} // namespace UpdateFeed
