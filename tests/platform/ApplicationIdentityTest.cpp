#include "platform/ApplicationIdentity.h"
#include "platform/DesktopEntryCatalogue.h"
#include "platform/DesktopEntryIndex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ApplicationIdentityTest : public ::testing::Test {
  protected:
    QTemporaryDir folder; // like $XDG_DATA_HOME/applications

    void write(const QString& id, const QByteArray& body) {
        QFile file(folder.filePath(id + QStringLiteral(".desktop")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nExec=true\n" + body);
    }
    std::shared_ptr<DesktopEntryIndex> index() {
        return std::make_shared<DesktopEntryIndex>(QStringList{folder.path()}, std::chrono::hours(1));
    }
};

TEST_F(ApplicationIdentityTest, IdentifierAndNameFollowTheWindowsHintsInOrder) {
    write(QStringLiteral("org.example.Editor"), "Name=Editor\nName[de]=Bearbeiter\nStartupWMClass=EdWin\n");
    write(QStringLiteral("firefox-esr"), "Name=Firefox ESR\n");
    write(QStringLiteral("org.kde.kate"), "Name=Kate\n");
    write(QStringLiteral("nameless"), "StartupWMClass=Nameless\n");
    auto entries = index();
    const QLocale english(QLocale::English, QLocale::UnitedStates);

    struct Case {
        const char* what;
        WindowIdentityHints window;
        std::optional<QString> id;
        std::optional<QString> name;
    };
    const auto s = [](const char* text) { return QString::fromUtf8(text); };
    const Case cases[] = {
        {"GTK's ID, even over a matching class",
         {s("org.kde.kate"), {}, s("edwin"), s("EdWin")},
         s("org.kde.kate"),
         s("Kate")},
        {"KDE's desktop file, .desktop dropped",
         {{}, s("org.kde.kate.desktop"), {}, s("Other")},
         s("org.kde.kate"),
         s("Kate")},
        {"a declared ID without an entry stays; the name is the class",
         {s("org.example.Unlisted"), {}, s("u"), s("Unlisted")},
         s("org.example.Unlisted"),
         s("Unlisted")},
        {"StartupWMClass matches the class exactly",
         {{}, {}, s("edwin"), s("EdWin")},
         s("org.example.Editor"),
         s("Editor")},
        {"no StartupWMClass: the entry named like the class",
         {{}, {}, s("Navigator"), s("Firefox-esr")},
         s("firefox-esr"),
         s("Firefox ESR")},
        {"then the entry named like the instance",
         {{}, {}, s("firefox-esr"), s("Browser")},
         s("firefox-esr"),
         s("Firefox ESR")},
        {"no entry: the class for both",
         {{}, {}, s("xmessage"), s("Xmessage")},
         s("Xmessage"),
         s("Xmessage")},
        {"an entry without a name: the class names it",
         {{}, {}, s("n"), s("Nameless")},
         s("nameless"),
         s("Nameless")},
        {"nothing to go by", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const ApplicationIdentity identity = identifyApplication(c.window, *entries, english);
        EXPECT_EQ(identity.bundleIdentifier, c.id) << c.what;
        EXPECT_EQ(identity.localizedName, c.name) << c.what;
    }

    const WindowIdentityHints editor{{}, {}, s("edwin"), s("EdWin")};
    EXPECT_EQ(identifyApplication(editor, *entries, QLocale(QLocale::German, QLocale::Austria)).localizedName,
              s("Bearbeiter"));
}

TEST_F(ApplicationIdentityTest, CatalogueListsInstalledApplicationsByName) {
    write(QStringLiteral("org.example.Zeta"),
          "Name=zeta\nIcon=org.example.Zeta\nCategories=Utility;TextEditor;\nName[de]=Zett\n");
    write(QStringLiteral("alpha"), "Name=Alpha\nIcon=/opt/alpha/icon.png\nNoDisplay=true\n");
    write(QStringLiteral("gone"), "Name=Gone\nHidden=true\n");
    DesktopEntryCatalogue catalogue(index(), QLocale(QLocale::English, QLocale::UnitedStates));

    const QList<InstalledApplication> expected{
        {QStringLiteral("alpha"), QStringLiteral("Alpha"), QStringLiteral("/opt/alpha/icon.png"), {}, true},
        {QStringLiteral("org.example.Zeta"),
         QStringLiteral("zeta"),
         QStringLiteral("org.example.Zeta"),
         {QStringLiteral("Utility"), QStringLiteral("TextEditor")},
         false},
    };
    EXPECT_EQ(catalogue.applications(), expected) << "sorted ignoring case; hidden entries are not installed";
    EXPECT_EQ(catalogue.application(QStringLiteral("org.example.Zeta.desktop")), expected[1]);
    EXPECT_FALSE(catalogue.application(QStringLiteral("gone")));

    DesktopEntryCatalogue german(index(), QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(german.application(QStringLiteral("org.example.Zeta"))->name, QStringLiteral("Zett"));
}

} // namespace
