#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class Compositor;
class RunningApplication;
class QPropertyAnimation;

// A short message in a rounded bubble near the bottom of the screen that holds the pointer, for 2.5 s,
// then faded out: what the user sees when a paste has to be finished by hand. It never takes the
// keyboard, never brings Vellumo to the front and lets clicks through to whatever lies beneath.
// One per application, reused. Main thread.
//
// On Wayland a client cannot place its windows or keep them from the keyboard: the bubble is a window
// of fixed size, which compositors that tile float centred as a dialog, and when the compositor gives
// it the keyboard anyway it hands it straight back to the application the paste was meant for.
class PasteFallbackToast : public QWidget {
    Q_OBJECT

  public:
    static constexpr int visibleMs = 2500;
    static constexpr int fadeMs = 250;
    static constexpr int distanceFromBottom = 120;

    // Without a compositor window opacity does nothing: the bubble is then shaped and hidden at once.
    explicit PasteFallbackToast(Compositor* compositor = nullptr);
    ~PasteFallbackToast() override;

    // Where the keyboard goes back to when the bubble is given it: asked at that moment, since the
    // application the keyboard returns to is known only once our panel has closed.
    using KeyboardOwner = std::function<std::shared_ptr<RunningApplication>()>;

    // Shows the message, replacing one on screen and restarting its time.
    void show(const QString& message, KeyboardOwner keyboardOwner = {});
    const QString& message() const { return m_message; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void dismiss();
    void position();
    bool translucent() const;

    Compositor* m_compositor;
    QString m_message;
    QTimer m_dismissTimer;
    QPointer<QPropertyAnimation> m_fade;
    KeyboardOwner m_keyboardOwner;
};
