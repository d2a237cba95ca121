#pragma once

#include <QObject>
#include <QThread>

// Types that live on one thread (the main thread, for every service) take no locks: a call from any
// other thread would race with the owner and corrupt state silently. Their operations check it here, so
// such a call fails at once in debug and sanitizer builds instead of showing up later as a lost clip.
#define VELLUMO_ASSERT_OWN_THREAD(object)                                                                    \
    Q_ASSERT_X((object)->thread() == QThread::currentThread(), Q_FUNC_INFO,                                  \
               "called from a thread other than the one the object lives on")
