#pragma once

#include <QPushButton>

// The onboarding's main button ("Continue", "Finish"): white medium text on a blue vertical gradient in a
// rounded rectangle. It paints itself whatever the desktop style, because the welcome window keeps one
// look on every desktop. Dimmed while pressed, and more so while disabled.
class OnboardingPrimaryButton : public QPushButton {
    Q_OBJECT

  public:
    explicit OnboardingPrimaryButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The opacity the whole button is drawn at in its current state.
    qreal drawnOpacity() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};
