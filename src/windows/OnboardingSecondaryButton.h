#pragma once

#include <QPushButton>

// A small secondary action in the onboarding: medium text in the window's text colour on a faint rounded
// fill. Dimmed while pressed; it has no disabled look of its own.
class OnboardingSecondaryButton : public QPushButton {
    Q_OBJECT

  public:
    explicit OnboardingSecondaryButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    qreal drawnOpacity() const { return isDown() ? 0.7 : 1.0; }

  protected:
    void paintEvent(QPaintEvent* event) override;
};
