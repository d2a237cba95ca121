#pragma once

#include <QEventLoop>
#include <QMetaObject>

#include <optional>
#include <thread>

// Runs f on a worker thread while the main thread keeps its event loop running, the way the capture
// reads: when this process owns the clipboard, the main thread is the one that answers.
template <typename F> auto onWorkerThread(F f) -> decltype(f()) {
    std::optional<decltype(f())> result;
    QEventLoop loop;
    std::thread worker([&] {
        result.emplace(f());
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return std::move(*result);
}
