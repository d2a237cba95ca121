#include "panel/PanelSymbols.h"
#include "platform/ThemeSymbols.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An icon theme with a symbolic envelope (grey, as themes draw them) and only a full-colour icon for
// deleting, as Adwaita has them.
class FixtureTheme {
  public:
    FixtureTheme() : m_paths(QIcon::themeSearchPaths()), m_name(QIcon::themeName()) {
        QDir(m_dir.path()).mkpath(QStringLiteral("Fixture/scalable/actions"));
        write("Fixture/index.theme", "[Icon Theme]\nName=Fixture\nDirectories=scalable/actions\n\n"
                                     "[scalable/actions]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        write(symbolicEnvelope,
              R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" width="16" height="16">)"
              R"(<path fill="#2e3436" d="M1 3h14v10H1zM3 5v6h10V5z"/></svg>)");
        write(
            "Fixture/scalable/actions/edit-clear.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" width="16" height="16">)"
            R"(<rect width="16" height="16" rx="3" fill="#e01b24"/><rect x="3" y="6" width="10" height="4" )"
            R"(fill="#ffffff"/></svg>)");
        QIcon::setThemeSearchPaths({m_dir.path()});
        QIcon::setThemeName(QStringLiteral("Fixture"));
    }
    ~FixtureTheme() {
        QIcon::setThemeSearchPaths(m_paths);
        QIcon::setThemeName(m_name);
    }
    QString path(const char* file) const { return m_dir.filePath(QString::fromLatin1(file)); }

    static constexpr const char* symbolicEnvelope = "Fixture/scalable/actions/mail-unread-symbolic.svg";

  private:
    void write(const char* file, const QByteArray& bytes) {
        QFile out(path(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    QTemporaryDir m_dir;
    QStringList m_paths;
    QString m_name;
};

QImage image(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// A theme's symbolic icon is drawn in the colour asked for; where the theme has only a full-colour
// icon (whose one-colour shape is a blob) or none, our own symbol is.
TEST(PanelSymbolsTest, ThemeSymbolsInTheAskedColourElseOurOwn) {
    FixtureTheme theme;
    PanelSymbols symbols;
    const QColor color(0x1c, 0x71, 0xd8);
    struct Case {
        PanelSymbols::Symbol symbol;
        QString drawnFrom;
    };
    const Case cases[] = {
        {PanelSymbols::Symbol::envelope, theme.path(FixtureTheme::symbolicEnvelope)},
        {PanelSymbols::Symbol::deleteLeft, QStringLiteral(":/vellumo/symbols/delete.svg")},
        {PanelSymbols::Symbol::film, QStringLiteral(":/vellumo/symbols/film.svg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.drawnFrom));
        const QImage drawn = image(symbols.pixmap(c.symbol, 24, color, 1.0));
        EXPECT_EQ(drawn, image(tintedSymbol(QIcon(c.drawnFrom), 24, color)));
        int painted = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb pixel = drawn.pixel(x, y);
                if (qAlpha(pixel) < 255) // edges: their colour is rounded through premultiplied alpha
                    continue;
                ++painted;
                ASSERT_EQ(pixel & 0xffffff, color.rgb() & 0xffffff) << x << "," << y;
            }
        }
        EXPECT_GT(painted, 24) << "drawn solid, not faintly";
    }

    // Another theme draws other symbols: none is kept from the one before.
    QIcon::setThemeName(QStringLiteral("hicolor"));
    EXPECT_EQ(image(symbols.pixmap(PanelSymbols::Symbol::envelope, 24, color, 1.0)),
              image(tintedSymbol(QIcon(QStringLiteral(":/vellumo/symbols/envelope.svg")), 24, color)));
}

} // namespace
