#include "windows/SettingsStyle.h"

#include "platform/ThemeSymbols.h"

#include <QFileInfo>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <utility>

namespace settingsstyle {

namespace {

struct SymbolSource {
    std::array<const char*, 3> themeNames; // freedesktop names, tried in order; nullptr ends the list
    const char* fallback;
};

SymbolSource sourceOf(Symbol symbol) {
    switch (symbol) {
    case Symbol::gearshape:
        return {{"preferences-system", "emblem-system", nullptr}, ":/vellumo/settings/gearshape.svg"};
    case Symbol::handRaised:
        return {{"preferences-system-privacy", "security-high", nullptr},
                ":/vellumo/settings/hand-raised.svg"};
    case Symbol::genericApp:
        return {{"application-x-executable", nullptr, nullptr}, ":/vellumo/settings/generic-app.svg"};
    }
    return {{nullptr, nullptr, nullptr}, ":/vellumo/settings/generic-app.svg"};
}

// Our SVGs are black outlines and a theme's symbolic icons grey ones: keep the shape, paint it like
// text (the highlighted text colour on a selected row), at the sizes tabs and lists use.
QIcon tinted(const QIcon& source, const QPalette& palette) {
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(tintedSymbol(source, side, palette.color(QPalette::WindowText)), QIcon::Normal);
        icon.addPixmap(tintedSymbol(source, side, palette.color(QPalette::HighlightedText)), QIcon::Selected);
    }
    return icon;
}

} // namespace

QIcon symbol(Symbol which, const QPalette& palette) {
    const SymbolSource source = sourceOf(which);
    QStringList names;
    for (const char* name : source.themeNames) {
        if (name == nullptr)
            break;
        names.append(QLatin1String(name));
    }
    const QIcon theme = themeSymbol(names);
    return tinted(theme.isNull() ? QIcon(QLatin1String(source.fallback)) : theme, palette);
}

QIcon applicationIcon(const QString& iconName, const QPalette& palette) {
    if (!iconName.isEmpty()) {
        if (QFileInfo(iconName).isAbsolute()) {
            // A path that names no readable image gives an icon that draws nothing.
            const QIcon icon(iconName);
            if (!icon.pixmap(QSize(16, 16)).isNull())
                return icon;
        } else if (QIcon::hasThemeIcon(iconName)) {
            return QIcon::fromTheme(iconName);
        }
    }
    return symbol(Symbol::genericApp, palette);
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Placeholder text is the palette's dimmed text colour, in light and dark themes alike.
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(qMax(8.0, font.pointSizeF() - 1.0));
    label->setFont(font);
    return label;
}

QLabel* headlineLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QColor destructiveTextColor(const QPalette& palette) {
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    return dark ? QColor(0xff, 0x6b, 0x61) : QColor(0xc0, 0x1c, 0x28);
}

void applyDestructiveLook(QWidget* button) {
    // Judged by the surroundings: when a palette change reaches the parent, the button still has the
    // old one.
    const QWidget* surroundings = button->parentWidget() ? button->parentWidget() : button;
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, destructiveTextColor(surroundings->palette()));
    button->setPalette(palette);
}

} // namespace settingsstyle
