#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <compare>
#include <optional>
#include <vector>

// A release's version: dotted numeric components ("1.4.2") and a build number. Versions compare
// component by component as numbers, a missing trailing component counting as 0 (1.4 == 1.4.0), and
// the build number decides between equal component lists.
class AppVersion {
  public:
    // Accepts 1 to 8 components of 1 to 9 decimal digits each ("1", "0.1.0", "2.10"); anything else
    // (signs, suffixes like "-beta", empty components, spaces) is rejected, as is a negative build.
    static std::optional<AppVersion> parse(const QString& version, qint64 build);

    // The version this program was built as.
    static AppVersion current();

    const QString& version() const { return m_version; }
    qint64 build() const { return m_build; }
    // The version text shown to people: "1.4.2 (57)".
    QString displayText() const;

    friend std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b);
    friend bool operator==(const AppVersion& a, const AppVersion& b) { return (a <=> b) == 0; }

  private:
    AppVersion(QString version, std::vector<quint32> components, qint64 build);

    QString m_version;
    std::vector<quint32> m_components;
    qint64 m_build = 0;
};

// The newest release as the feed describes it.
struct UpdateRelease {
    AppVersion version;
    // Checked when the feed is read: https (http only for a feed on this machine), a host, no user
    // name or password. It is only ever handed to the browser.
    QUrl releasePage;
    QString notes;
};

// The release feed is one small JSON object:
//
//     {
//       "version": "1.4.2",                                    dotted numeric components
//       "build": 57,                                           whole number, 0 or more
//       "releasePage": "https://vellumo.example/releases/1.4.2",
//       "notes": "Faster search; pinned clips stay on top."    optional, plain text
//     }
//
// Other keys are ignored so that later feeds can add to it. The first three keys are required with
// exactly these JSON types; anything else (not JSON, not an object, a missing or mistyped key, a bad
// version, a link that is not http(s) or carries a user name) makes the whole feed unusable.
namespace UpdateFeed {

// The largest feed body that is read; a release description is a few hundred bytes.
inline constexpr qint64 maximumSize = 64 * 1024;
// Notes beyond this many characters are cut: they are shown in a dialog, not read as a document.
inline constexpr int maximumNotesLength = 4000;

// Reads a feed body fetched from feedUrl (which decides whether an http release page is acceptable).
std::optional<UpdateRelease> parse(const QByteArray& body, const QUrl& feedUrl);

// True for an absolute https URL with a host and no user info; plain http too when allowInsecure.
bool isAcceptableWebUrl(const QUrl& url, bool allowInsecure);

// True when the URL names this machine (localhost or a loopback address).
bool isLoopback(const QUrl& url);

} // namespace UpdateFeed
