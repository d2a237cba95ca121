/*
 * Writes desktop entries into a temporary folder, indexes them and checks which entry a window is
 * taken to belong to, under which name it is shown and how the installed applications are listed.
 * Every test writes its entries first, then builds an index over the folder and asks it.
 * identifyApplication goes from a window's hints to an identity; identityIsNamedBy goes the other
 * way and tells whether a stored name means that identity. Locales are passed in explicitly, so
 * the results do not depend on the machine's language.
 */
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

    // Adds the group header and the type, and a harmless Exec line unless the body brings one:
    // "Name=Kate\n" is written with "Exec=true\n" before it. The file is closed when the function
    // returns, so an index built afterwards reads it whole. The function returns void because
    // ASSERT_TRUE requires that.
    void write(const QString& id, const QByteArray& body) {
        QFile file(folder.filePath(id + QStringLiteral(".desktop")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\n" +
                   (body.contains("Exec=") ? QByteArray() : "Exec=true\n") + body);
    }
    // Builds a new index at each call, to be made after the entries are written. It is shared
    // because a catalogue is handed the pointer itself, while identifyApplication takes the object
    // behind it.
    std::shared_ptr<DesktopEntryIndex> index() {
        return std::make_shared<DesktopEntryIndex>(QStringList{folder.path()}, std::chrono::hours(1));
    }
};

// Goes down the ranking of hints. Most cases leave the higher ones empty, so that the next one has
// to decide.
TEST_F(ApplicationIdentityTest, IdentifierAndNameFollowTheWindowsHintsInOrder) {
    write(QStringLiteral("org.example.Editor"), "Name=Editor\nName[de]=Bearbeiter\nStartupWMClass=EdWin\n");
    write(QStringLiteral("firefox-esr"), "Name=Firefox ESR\n");
    write(QStringLiteral("org.kde.kate"), "Name=Kate\n");
    // Has no Name on purpose: the entry still gives the identifier, but the name has to come from
    // the window's class.
    write(QStringLiteral("nameless"), "StartupWMClass=Nameless\n");
    auto entries = index();
    const QLocale english(QLocale::English, QLocale::UnitedStates);

    struct Case {
        const char* what;
        // Filled by position: GTK's ID, KDE's desktop file, the window's instance, its class, and
        // the names of the program behind it.
        WindowIdentityHints window;
        // Empty optionals stand for a window that gives nothing to go by, which is not the same as
        // an empty identifier.
        std::optional<QString> id;
        std::optional<QString> name;
    };
    const auto s = [](const char* text) { return QString::fromUtf8(text); };
    // In the first case the class EdWin would lead to org.example.Editor by its StartupWMClass,
    // yet the declared org.kde.kate wins. In the fifth, the class Firefox-esr finds firefox-esr
    // although the capitals differ. In the sixth, the class Browser names no entry, so the
    // instance decides.
    const Case cases[] = {
        {"GTK's ID, even over a matching class",
         {s("org.kde.kate"), {}, s("edwin"), s("EdWin"), {}},
         s("org.kde.kate"),
         s("Kate")},
        {"KDE's desktop file, .desktop dropped",
         {{}, s("org.kde.kate.desktop"), {}, s("Other"), {}},
         s("org.kde.kate"),
         s("Kate")},
        {"a declared ID without an entry stays; the name is the class",
         {s("org.example.Unlisted"), {}, s("u"), s("Unlisted"), {}},
         s("org.example.Unlisted"),
         s("Unlisted")},
        {"StartupWMClass matches the class exactly",
         {{}, {}, s("edwin"), s("EdWin"), {}},
         s("org.example.Editor"),
         s("Editor")},
        {"no StartupWMClass: the entry named like the class",
         {{}, {}, s("Navigator"), s("Firefox-esr"), {}},
         s("firefox-esr"),
         s("Firefox ESR")},
        {"then the entry named like the instance",
         {{}, {}, s("firefox-esr"), s("Browser"), {}},
         s("firefox-esr"),
         s("Firefox ESR")},
        {"no entry: the class for both",
         {{}, {}, s("xmessage"), s("Xmessage"), {}},
         s("Xmessage"),
         s("Xmessage")},
        {"an entry without a name: the class names it",
         {{}, {}, s("n"), s("Nameless"), {}},
         s("nameless"),
         s("Nameless")},
        {"nothing to go by", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const ApplicationIdentity identity = identifyApplication(c.window, *entries, english);
        EXPECT_EQ(identity.bundleIdentifier, c.id) << c.what;
        EXPECT_EQ(identity.localizedName, c.name) << c.what;
    }

    // Same window and same index, only the locale differs. The entry has a name for "de" and none
    // for Austria, so the language alone has to be enough to choose it.
    const WindowIdentityHints editor{{}, {}, s("edwin"), s("EdWin"), {}};
    EXPECT_EQ(identifyApplication(editor, *entries, QLocale(QLocale::German, QLocale::Austria)).localizedName,
              s("Bearbeiter"));
}

// What real applications set, as measured with xprop and /proc on Debian 12 (with and without a D-Bus
// session: GTK declares its application ID only when it has one), against their installed entries.
TEST_F(ApplicationIdentityTest, RealApplicationsResolveToTheirEntryWhateverTheyCallThemselves) {
    write(QStringLiteral("thunar"), "Name=Thunar File Manager\nExec=thunar %U\n");
    write(QStringLiteral("thunar-settings"), "Name=File Manager Settings\nExec=thunar-settings\n");
    write(QStringLiteral("org.xfce.ristretto"), "Name=Ristretto Image Viewer\nExec=ristretto %U\n");
    write(QStringLiteral("org.xfce.mousepad"), "Name=Mousepad\nExec=mousepad %U\n");
    // Runs the same program as the entry above, but with an option. A window known only by its
    // program, mousepad, has to resolve to the entry without one.
    write(QStringLiteral("org.xfce.mousepad-settings"),
          "Name=Mousepad Preferences\nExec=mousepad --preferences\nNoDisplay=true\n");
    write(QStringLiteral("org.keepassxc.KeePassXC"),
          "Name=KeePassXC\nExec=keepassxc %f\nTryExec=keepassxc\nStartupWMClass=keepassxc\n");
    write(QStringLiteral("featherpad"), "Name=FeatherPad\nExec=featherpad %U\n");
    write(QStringLiteral("xfce4-terminal"), "Name=Xfce Terminal\nExec=xfce4-terminal\n");
    write(QStringLiteral("qterminal"), "Name=QTerminal\nExec=qterminal\n");
    // Again one program with two entries; here the plain entry's ID is also the window's class.
    write(QStringLiteral("qterminal-drop"), "Name=QTerminal drop down\nExec=qterminal --drop\n");
    write(QStringLiteral("pcmanfm"), "Name=File Manager PCManFM\nExec=pcmanfm %U\n");
    // This entry and the next start the same command and differ in their option and class. The
    // window's program is soffice.bin, which neither Exec line names, so the class has to decide.
    write(QStringLiteral("libreoffice-writer"),
          "Name=LibreOffice Writer\nExec=libreoffice --writer %U\nStartupWMClass=libreoffice-writer\n");
    write(QStringLiteral("libreoffice-calc"),
          "Name=LibreOffice Calc\nExec=libreoffice --calc %U\nStartupWMClass=libreoffice-calc\n");
    // To get scan-tool from this line, the lookup has to pass over env and the assignment after
    // it, keep the quoted path together despite its space, and take the last part of the path.
    write(QStringLiteral("org.example.Scanner"),
          "Name=Scanner\nExec=env GDK_BACKEND=x11 \"/opt/Example Scanner/bin/scan-tool\" %U\n");
    // The program here is java, which says nothing about the application: another window run by
    // java must not be taken for this one.
    write(QStringLiteral("org.example.Tool"), "Name=Tool\nExec=java -jar /opt/tool.jar\n");
    // The class is unlike the ID's last part, so a window of class Notes-App can be matched only
    // through StartupWMClass, ignoring case.
    write(QStringLiteral("org.example.Notes"), "Name=Notes\nExec=notes\nStartupWMClass=notes-app\n");
    auto entries = index();
    const QLocale english(QLocale::English, QLocale::UnitedStates);

    struct Case {
        const char* what;
        WindowIdentityHints window;
        // Not optional, unlike in the test above: each of these windows has to resolve to
        // something, if only its class.
        QString id;
        QString name;
        QStringList excludedBy; // besides the ID itself: names stored by earlier versions, other cases
    };
    const auto s = [](const char* text) { return QString::fromUtf8(text); };
    const auto l = [](std::initializer_list<const char*> names) {
        QStringList list;
        for (const char* name : names)
            list.append(QString::fromUtf8(name));
        return list;
    };
    // The first case shows when a declared ID gives way: org.xfce.Thunar has no entry, but the
    // other hints lead to thunar, so that entry is used. In the test above org.example.Unlisted
    // stayed, because no other hint found an entry.
    const Case cases[] = {
        {"Thunar declares an ID that has no entry",
         {s("org.xfce.Thunar"), {}, s("thunar"), s("Thunar"), l({"thunar"})},
         s("thunar"),
         s("Thunar File Manager"),
         l({"Thunar", "org.xfce.Thunar", "THUNAR.desktop"})},
        {"Thunar without a session bus",
         {{}, {}, s("thunar"), s("Thunar"), l({"thunar"})},
         s("thunar"),
         s("Thunar File Manager"),
         l({"Thunar", "org.xfce.Thunar"})},
        {"Ristretto's class is the last part of its entry's ID",
         {{}, {}, s("ristretto"), s("Ristretto"), l({"ristretto"})},
         s("org.xfce.ristretto"),
         s("Ristretto Image Viewer"),
         l({"Ristretto"})},
        {"Mousepad declares its entry's ID",
         {s("org.xfce.mousepad"), {}, s("mousepad"), s("Mousepad"), l({"mousepad"})},
         s("org.xfce.mousepad"),
         s("Mousepad"),
         l({"Mousepad"})},
        {"Mousepad without a session bus, not its preferences' entry",
         {{}, {}, s("mousepad"), s("Mousepad"), l({"mousepad"})},
         s("org.xfce.mousepad"),
         s("Mousepad"),
         l({"Mousepad", "org.xfce.mousepad.desktop"})},
        {"KeePassXC's class differs in case from its StartupWMClass",
         {{}, {}, s("keepassxc"), s("KeePassXC"), l({"keepassxc"})},
         s("org.keepassxc.KeePassXC"),
         s("KeePassXC"),
         l({"KeePassXC", "keepassxc"})},
        {"FeatherPad",
         {{}, {}, s("featherpad"), s("FeatherPad"), l({"featherpad"})},
         s("featherpad"),
         s("FeatherPad"),
         l({"FeatherPad"})},
        {"Xfce Terminal",
         {{}, {}, s("xfce4-terminal"), s("Xfce4-terminal"), l({"xfce4-terminal"})},
         s("xfce4-terminal"),
         s("Xfce Terminal"),
         l({"Xfce4-terminal"})},
        {"QTerminal, not its drop-down entry",
         {{}, {}, s("qterminal"), s("qterminal"), l({"qterminal"})},
         s("qterminal"),
         s("QTerminal"),
         {}},
        {"PCManFM",
         {{}, {}, s("pcmanfm"), s("Pcmanfm"), l({"pcmanfm"})},
         s("pcmanfm"),
         s("File Manager PCManFM"),
         l({"Pcmanfm"})},
        {"LibreOffice Writer: one program, an entry per window class",
         {{}, {}, s("libreoffice"), s("libreoffice-writer"), l({"soffice.bin"})},
         s("libreoffice-writer"),
         s("LibreOffice Writer"),
         l({"LibreOffice-Writer"})},
        {"a class that names nothing: the program, run through env from a quoted path",
         {{}, {}, s("main"), s("Main"), l({"scan-tool"})},
         s("org.example.Scanner"),
         s("Scanner"),
         l({"Main", "scan-tool"})},
        {"only the program to go by: the entry that runs it plainly, not its preferences",
         {{}, {}, {}, {}, l({"mousepad"})},
         s("org.xfce.mousepad"),
         s("Mousepad"),
         {}},
        {"StartupWMClass in other capitals, nothing else to go by (a remote window: no program)",
         {{}, {}, s("notesapp"), s("Notes-App"), {}},
         s("org.example.Notes"),
         s("Notes"),
         l({"Notes-App"})},
        {"an interpreter's window is not every entry that runs the interpreter",
         {{}, {}, s("sun-awt-X11-XFramePeer"), s("org-example-Other"), l({"java"})},
         s("org-example-Other"),
         s("org-example-Other"),
         {}},
        {"no entry: the class, matched ignoring case",
         {{}, {}, s("xmessage"), s("Xmessage"), l({"xmessage"})},
         s("Xmessage"),
         s("Xmessage"),
         l({"xmessage"})},
    };
    for (const Case& c : cases) {
        const ApplicationIdentity identity = identifyApplication(c.window, *entries, english);
        EXPECT_EQ(identity.bundleIdentifier, c.id) << c.what;
        EXPECT_EQ(identity.localizedName, c.name) << c.what;
        // Every stored form has to be recognised, and the present ID as well. THUNAR.desktop
        // stands for thunar here, so neither capitals nor the suffix may matter.
        for (const QString& stored : c.excludedBy + QStringList{c.id})
            EXPECT_TRUE(identityIsNamedBy(identity, stored, *entries))
                << c.what << ": " << stored.toStdString();
        // What the chooser stores for every other application leaves this one alone.
        for (const Case& other : cases) {
            // Several cases share an ID, such as Thunar with and without a session bus, and are
            // not "other" to each other. For the rest the answer has to be no: excluding
            // org.example.Tool must not exclude the window that java runs.
            if (other.id != c.id) {
                EXPECT_FALSE(identityIsNamedBy(identity, other.id, *entries))
                    << c.what << " excluded by " << other.id.toStdString();
            }
        }
    }
}

TEST_F(ApplicationIdentityTest, CatalogueListsInstalledApplicationsByName) {
    // Written before alpha but expected after it, so the order of the list is not that of writing.
    // The semicolon at the end of Categories must not add a third, empty category.
    write(QStringLiteral("org.example.Zeta"),
          "Name=zeta\nIcon=org.example.Zeta\nCategories=Utility;TextEditor;\nName[de]=Zett\n");
    // NoDisplay keeps an entry out of menus, but it is still installed: it is listed, with the
    // last field of its record set to true.
    write(QStringLiteral("alpha"), "Name=Alpha\nIcon=/opt/alpha/icon.png\nNoDisplay=true\n");
    // Hidden=true counts as deleted, so this entry must appear neither in the list nor when asked
    // for by ID.
    write(QStringLiteral("gone"), "Name=Gone\nHidden=true\n");
    DesktopEntryCatalogue catalogue(index(), QLocale(QLocale::English, QLocale::UnitedStates));

    // Whole records are compared, so a wrong icon, category or flag fails the test just as a wrong
    // order does. The icon is passed on as written, whether a path or a theme name.
    const QList<InstalledApplication> expected{
        {QStringLiteral("alpha"), QStringLiteral("Alpha"), QStringLiteral("/opt/alpha/icon.png"), {}, true},
        {QStringLiteral("org.example.Zeta"),
         QStringLiteral("zeta"),
         QStringLiteral("org.example.Zeta"),
         {QStringLiteral("Utility"), QStringLiteral("TextEditor")},
         false},
    };
    EXPECT_EQ(catalogue.applications(), expected) << "sorted ignoring case; hidden entries are not installed";
    // A lookup takes more than the exact ID: the suffix is dropped here, and further down the last
    // part of the ID, Zeta, is enough.
    EXPECT_EQ(catalogue.application(QStringLiteral("org.example.Zeta.desktop")), expected[1]);
    EXPECT_FALSE(catalogue.application(QStringLiteral("gone")));
    EXPECT_EQ(catalogue.application(QStringLiteral("Zeta")), expected[1])
        << "a window class stored by an earlier version shows as the entry it stands for";

    // The language is fixed when a catalogue is built, so a second one is made over the same
    // folder; the ID stays the same and only the name changes, to Zett.
    DesktopEntryCatalogue german(index(), QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(german.application(QStringLiteral("org.example.Zeta"))->name, QStringLiteral("Zett"));
}

} // namespace
