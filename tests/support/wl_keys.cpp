// wl_keys: types key chords into the focused window of a Wayland compositor through a virtual keyboard
// of its own, for end-to-end tests (wtype loses the first key of every call). The backend's own
// WaylandKeystrokePoster does the typing: one keyboard for the whole call, with our keymap, and its
// first chord waits until the keymap has settled.
//
//   wl_keys CHORD...     e.g. wl_keys Super+Shift+v Return
//
// A chord is modifiers and a key joined by "+": modifiers Ctrl (Control), Shift, Alt, Super (Meta,
// Logo); keys a–z, 0–9, F1–F12, Space, Return (Enter), Tab, Escape (Esc), Insert, Delete, BackSpace,
// any case. The chords are typed in order; each has reached the compositor when the next is sent.
// Exits 0 when every chord was typed, 1 when keys cannot be typed here, 2 on a chord it does not know
// (nothing typed).

#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeystrokePoster.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>

#include <cstdio>
#include <optional>
#include <vector>

namespace {

std::optional<Qt::Key> keyNamed(const QString& name) {
    if (name.size() == 1 && name.at(0).isLetter() && name.at(0).toLatin1() != 0)
        return Qt::Key(Qt::Key_A + (name.at(0).toLower().toLatin1() - 'a'));
    if (name.size() == 1 && name.at(0).isDigit())
        return Qt::Key(Qt::Key_0 + (name.at(0).toLatin1() - '0'));
    const QString lower = name.toLower();
    if (lower.size() >= 2 && lower.startsWith(QLatin1Char('f'))) {
        bool number = false;
        const int n = lower.mid(1).toInt(&number);
        if (number && n >= 1 && n <= 12)
            return Qt::Key(Qt::Key_F1 + (n - 1));
    }
    static const QHash<QString, Qt::Key> named{
        {QStringLiteral("space"), Qt::Key_Space},         {QStringLiteral("return"), Qt::Key_Return},
        {QStringLiteral("enter"), Qt::Key_Return},        {QStringLiteral("tab"), Qt::Key_Tab},
        {QStringLiteral("escape"), Qt::Key_Escape},       {QStringLiteral("esc"), Qt::Key_Escape},
        {QStringLiteral("insert"), Qt::Key_Insert},       {QStringLiteral("delete"), Qt::Key_Delete},
        {QStringLiteral("backspace"), Qt::Key_Backspace},
    };
    const auto found = named.constFind(lower);
    return found == named.constEnd() ? std::nullopt : std::optional<Qt::Key>(*found);
}

std::optional<KeyChord> chordNamed(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('+'));
    KeyChord chord;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString modifier = parts[i].toLower();
        if (modifier == QLatin1String("ctrl") || modifier == QLatin1String("control"))
            chord.modifiers |= Qt::ControlModifier;
        else if (modifier == QLatin1String("shift"))
            chord.modifiers |= Qt::ShiftModifier;
        else if (modifier == QLatin1String("alt"))
            chord.modifiers |= Qt::AltModifier;
        else if (modifier == QLatin1String("super") || modifier == QLatin1String("meta") ||
                 modifier == QLatin1String("logo"))
            chord.modifiers |= Qt::MetaModifier;
        else
            return std::nullopt;
    }
    const auto key = keyNamed(parts.last());
    if (!key)
        return std::nullopt;
    chord.key = *key;
    return chord;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<KeyChord> chords;
    for (const QString& argument : app.arguments().mid(1)) {
        const auto chord = chordNamed(argument);
        if (!chord) {
            std::fprintf(stderr, "wl_keys: unknown chord \"%s\"\n", qPrintable(argument));
            return 2;
        }
        chords.push_back(*chord);
    }
    const auto poster = WaylandKeystrokePoster::create(WaylandConnection::open());
    if (!poster || !poster->canPostKeystrokes()) {
        std::fprintf(stderr, "wl_keys: no Wayland compositor with a virtual keyboard here\n");
        return 1;
    }
    for (const KeyChord& chord : chords) {
        if (!poster->postKeyChord(chord)) {
            std::fprintf(stderr, "wl_keys: the compositor did not take the keys\n");
            return 1;
        }
    }
    return 0;
}
