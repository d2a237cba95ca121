#include "panel/PanelStyle.h"

#include <QFontDatabase>

namespace {

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace

PanelStyle PanelStyle::fromPalette(const QPalette& palette, const QFont& baseFont) {
    PanelStyle s;
    // Logical sizes of the three text styles. The caption is a pixel larger than the smallest style one
    // usually sees, because the common Linux UI fonts get hard to read at 10 pixels.
    s.title = sized(baseFont, 15);
    s.body = sized(baseFont, 13);
    s.caption = sized(baseFont, 11);
    s.monoCaption = sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), 11);

    // The foreground levels are the window text at falling opacities, so they read on any background the
    // theme picks, light or dark, translucent or not.
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    s.primary = text;
    s.secondary = withAlpha(text, 0.55);
    s.tertiary = withAlpha(text, 0.3);
    s.quaternary = withAlpha(text, 0.1);
    s.separator = withAlpha(text, 0.15);
    // Selected rows keep the normal text colour, so the highlight is a tint rather than the full
    // highlight colour (whose text colour would differ from the rest of the row).
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    s.selection = withAlpha(highlight, 0.3);
    s.accent = highlight;
    s.card = palette.color(QPalette::Active, QPalette::Window);
    s.card.setAlpha(255);
    return s;
}
