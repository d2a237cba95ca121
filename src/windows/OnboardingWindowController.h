#pragma once

#include "windows/OnboardingView.h"

#include <QObject>

#include <memory>

// Owns the welcome window: makes it on the first show() and keeps it until it is destroyed itself, so
// closing the window only takes it off the screen. Main thread.
class OnboardingWindowController : public QObject {
    Q_OBJECT

  public:
    using Services = OnboardingServices;

    explicit OnboardingWindowController(Services services, QObject* parent = nullptr);
    ~OnboardingWindowController() override;

    // Creates the window on the first call, centred on the screen, then brings it to the front.
    void show();

    // The window, or nullptr before the first show().
    QWidget* window() const;

  Q_SIGNALS:
    // The window is about to close: after "Finish" and by its close button alike.
    void dismissed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Services m_services;
    std::unique_ptr<OnboardingView> m_window;
};
