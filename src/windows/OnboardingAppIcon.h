#pragma once

#include <QIcon>
#include <QWidget>

// Vellumo's own icon at the top of the welcome window, rounded and lifted off the background by a soft
// shadow.
class OnboardingAppIcon : public QWidget {
  public:
    static constexpr int side = 112;
    // The rounding of the icon's square, the same share of its side as the desktop's app tiles take.
    static constexpr qreal cornerRadius = 25;

    explicit OnboardingAppIcon(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QIcon m_icon;
};
