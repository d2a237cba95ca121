#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QPainter;

// A symbol drawn beside a line of text ("Direct pasting is enabled" with its check), or alone. The
// symbol is as high as the text's capitals, level with them; the top contents margin moves both down.
class OnboardingSymbolLabel : public QWidget {
  public:
    using Draw = void (*)(QPainter&, const QRectF&, const QColor&);

    OnboardingSymbolLabel(Draw draw, const QString& text, const QColor& color, QWidget* parent = nullptr);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    static constexpr int spacing = 5; // between the symbol and the text
    int symbolSide() const;

    Draw m_draw;
    QString m_text;
    QColor m_color;
    QFont m_font;
};
