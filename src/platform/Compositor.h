#pragma once

#include <QObject>

// Whether a compositing manager runs. Without one, window transparency is not blended: transparent
// areas show black, so translucent surfaces are drawn opaque instead. Used on the main thread.
class Compositor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

  public:
    ~Compositor() override = default;

    virtual bool isRunning() const = 0;

  Q_SIGNALS:
    // A compositing manager started or stopped.
    void isRunningChanged();

  protected:
    explicit Compositor(QObject* parent = nullptr) : QObject(parent) {}
};
