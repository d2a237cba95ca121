#pragma once

#include <QString>

// One Vellumo per user session: two monitors would both capture every copy and write the same
// archive. The first instance holds an exclusive lock on a file in the user's runtime folder for as
// long as it runs; the lock goes with the process, so a crash leaves nothing stale behind.
class SingleInstance {
  public:
    // Takes the lock at `lockPath` (default: $XDG_RUNTIME_DIR/vellumo.lock).
    explicit SingleInstance(const QString& lockPath = defaultLockPath());
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when another instance holds the lock (or the lock file cannot be opened).
    bool isFirst() const { return m_fd >= 0; }

    static QString defaultLockPath();

  private:
    int m_fd = -1;
};
