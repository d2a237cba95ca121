#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QLabel;
class QPalette;
class QWidget;

// The look shared by the settings window's views: symbols with our own fallbacks, the text styles,
// and application icons as desktop entries name them.
namespace settingsstyle {

enum class Symbol { gearshape, handRaised, genericApp };

// The theme's symbolic icon of the same meaning, else our own SVG; either way drawn in the palette's
// text colour (a black or grey outline would vanish on a dark theme).
QIcon symbol(Symbol symbol, const QPalette& palette);

// A desktop entry's Icon: an absolute path, else a theme icon name; the generic application symbol
// when it names nothing that can be drawn.
QIcon applicationIcon(const QString& iconName, const QPalette& palette);

// A small explanatory text in the secondary colour; it follows palette changes by itself.
QLabel* captionLabel(const QString& text, QWidget* parent = nullptr);
// A section heading in the body size, bold.
QLabel* headlineLabel(const QString& text, QWidget* parent = nullptr);

// Text colour for an action that destroys data: red, lighter on a dark palette so it stays readable.
QColor destructiveTextColor(const QPalette& palette);
// Gives a button the destructive look in the given palette.
void applyDestructiveLook(QWidget* button);

} // namespace settingsstyle
