#include "app/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};

int signalSocket[2] = {-1, -1};

void forwardSignal(int) {
    // The interrupted code may be about to read errno.
    const int savedErrno = errno;
    const char byte = 1;
    // Non-blocking: with the buffer full, the byte is not needed (a quit is pending anyway).
    [[maybe_unused]] const ssize_t written = ::write(signalSocket[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalSocket) != 0)
        return; // no socket: the signals keep their default action and end the process
    m_notifier = std::make_unique<QSocketNotifier>(signalSocket[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        drain();
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : quitSignals)
        ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    restoreDefaults();
    m_notifier.reset();
    for (int& fd : signalSocket) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitSignals::restoreDefaults() {
    for (int signal : quitSignals)
        std::signal(signal, SIG_DFL);
}

void QuitSignals::drain() {
    // Every byte, so that the notifier does not fire again for signals already acted upon.
    char bytes[64];
    while (::read(signalSocket[0], bytes, sizeof bytes) > 0) {
    }
}
