#pragma once

#include <QPushButton>

// "Back": text only, in the secondary colour, a shade fainter while pressed; a thin rounded outline
// shows the keyboard focus.
class OnboardingPlainButton : public QPushButton {
  public:
    explicit OnboardingPlainButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Room around the text, so that the focus outline does not touch it.
    static constexpr int inset = 4;
    static constexpr qreal focusCornerRadius = 6;
};
