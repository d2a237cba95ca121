#pragma once

#include <QString>

// One Vellumo per data folder: two monitors would both capture every copy and write the same archive.
// The first instance holds an exclusive lock on a file beside the archive for as long as it runs, so
// two sessions of one user (different runtime folders, one home) still share one lock. The lock goes
// with the process, so a crash leaves nothing stale behind.
class SingleInstance {
  public:
    enum class Status {
        first,          // we hold the lock
        alreadyRunning, // another process holds it
        failed          // the lock file could not be opened or locked (error() says why)
    };

    // Takes the lock at `lockPath` (default: .lock in the archive's folder, made 0700 when missing).
    explicit SingleInstance(const QString& lockPath = defaultLockPath());
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Status status() const { return m_status; }
    bool isFirst() const { return m_status == Status::first; }
    // What went wrong, for the user, when status() is failed.
    const QString& error() const { return m_error; }

    static QString defaultLockPath();

  private:
    int m_fd = -1;
    Status m_status = Status::failed;
    QString m_error;
};
