#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// SIGTERM (logout, service managers), SIGINT and SIGHUP quit through the event loop, like "Quit
// Vellumo", so that the pending save is written and the exit path runs. The handler only writes a byte
// to a socket; the event loop reads it. One per process, made after the QCoreApplication.
class QuitSignals : public QObject {
    Q_OBJECT

  public:
    QuitSignals();
    ~QuitSignals() override;

    // Back to the default action: once the event loop has ended, a second Ctrl+C or SIGTERM ends the
    // process at once instead of waiting for the last save (which is atomic, so nothing breaks).
    static void restoreDefaults();

  private:
    void drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
};
