#pragma once

#include <QObject>

// Presses of a pointer button anywhere on the screen, seen without taking them from the window they go
// to: that window still gets its click. A window of ours that must close when the user clicks elsewhere
// watches while it is open, instead of grabbing the pointer, which would swallow the click. Scroll
// wheel steps are not presses. Used on the main thread.
class PointerWatch : public QObject {
    Q_OBJECT

  public:
    ~PointerWatch() override = default;

    // Presses are reported while watching, and nothing costs anything otherwise. Off at first.
    virtual void setWatching(bool watching) = 0;
    virtual bool isWatching() const = 0;

  Q_SIGNALS:
    // A button went down somewhere (where: ask for the pointer's position).
    void pressed();

  protected:
    explicit PointerWatch(QObject* parent = nullptr) : QObject(parent) {}
};
