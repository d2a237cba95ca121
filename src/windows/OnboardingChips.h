#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QStringList>
#include <QWidget>

// The welcome window's chips: small rounded shapes on a faint fill that hold a few words.

// The global shortcut as one chip: the key names with small plus signs between them.
class OnboardingShortcutChip : public QWidget {
  public:
    explicit OnboardingShortcutChip(QStringList keys, QWidget* parent = nullptr);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    static constexpr int horizontalInset = 9;
    static constexpr int verticalInset = 4;
    // Either side of a plus sign: less than a space, so the keys read as one chord.
    static constexpr qreal gap = 3.5;
    static constexpr qreal cornerRadius = 7;
    static constexpr qreal fillOpacity = 0.6;
    static QString plus() { return QStringLiteral("+"); }

    QStringList m_keys;
    QFont m_font;
};

// A trial sample: its text in a monospaced font and a symbol that says whether it was just copied.
class OnboardingSampleChip : public QAbstractButton {
  public:
    explicit OnboardingSampleChip(const QString& sample, QWidget* parent = nullptr);

    void setCopied(bool copied);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    static constexpr int horizontalInset = 10;
    static constexpr int verticalInset = 7;
    static constexpr int spacing = 6; // between the text and the symbol
    static constexpr int symbolSide = 11;
    static constexpr qreal cornerRadius = 9;
    // The fill is stronger while the chip shows the keyboard focus, as the only sign of it.
    static constexpr qreal fillOpacity = 0.45;
    static constexpr qreal focusedFillOpacity = 0.9;
    static constexpr qreal pressedOpacity = 0.7;

    QFont m_font;
};
