#pragma once

#include <QVariantAnimation>
#include <QWidget>

// One dot per step, the current step's dark. A change of step slides the dark one over.
class OnboardingStepDots : public QWidget {
  public:
    static constexpr int diameter = 7;
    static constexpr int spacing = 8;
    // Quick enough not to hold up a user clicking through, slow enough to be seen as a move.
    static constexpr int slideMs = 150;

    explicit OnboardingStepDots(int count, QWidget* parent = nullptr);

    // Slides to `step` while on screen; jumps there otherwise.
    void setStep(int step);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int m_count;
    qreal m_position = 0;
    QVariantAnimation m_animation;
};
