#include "app/SingleInstance.h"
#include "model/PrivateFolder.h"
#include "support/ScratchFileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A lock held by an open file description: a second one, even in this process, finds it taken, and it
// is free again once the holder is gone. A lock that cannot be made is a failure, not "already
// running".
TEST(SingleInstance, OneHolderPerLockFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".lock"));
    {
        SingleInstance first(path);
        EXPECT_EQ(first.status(), SingleInstance::Status::first);
        SingleInstance second(path);
        EXPECT_EQ(second.status(), SingleInstance::Status::alreadyRunning);
        EXPECT_FALSE(second.isFirst());
    }
    EXPECT_EQ(SingleInstance(path).status(), SingleInstance::Status::first);
    EXPECT_EQ(modeOf(path), 0600u);

    const QString unusable[] = {
        QStringLiteral("/proc/vellumo-cannot-exist/.lock"),
        dir.path(), // a folder
    };
    for (const QString& where : unusable) {
        SingleInstance instance(where);
        EXPECT_EQ(instance.status(), SingleInstance::Status::failed) << qPrintable(where);
        EXPECT_TRUE(instance.error().contains(where)) << qPrintable(instance.error());
    }
    // A link is not followed, even to a usable place.
    ASSERT_TRUE(QFile::link(path, dir.filePath(QStringLiteral("link"))));
    EXPECT_EQ(SingleInstance(dir.filePath(QStringLiteral("link"))).status(), SingleInstance::Status::failed);
}

// A data folder that turned read-only (a file system remounted after errors) still has the lock of
// earlier runs: the lock is taken, so that Vellumo starts and says it cannot save.
TEST(SingleInstance, LocksInAReadOnlyFolder) {
    QTemporaryDir dir;
    ScratchFileSystem disk(dir.path(), 1 << 16);
    if (disk.problem())
        GTEST_SKIP() << qPrintable(*disk.problem());
    const QString path = dir.filePath(QStringLiteral(".lock"));
    SingleInstance(path).status(); // made by an earlier run
    ASSERT_TRUE(disk.setReadOnly(true));
    SingleInstance first(path);
    EXPECT_EQ(first.status(), SingleInstance::Status::first) << qPrintable(first.error());
    EXPECT_EQ(SingleInstance(path).status(), SingleInstance::Status::alreadyRunning);
}

TEST(PrivateFolder, IsCreatedOrNarrowedOrRefused) {
    QTemporaryDir dir;
    const QString created = dir.filePath(QStringLiteral("new/Vellumo"));
    EXPECT_EQ(makeFolderPrivate(created), std::nullopt);
    EXPECT_EQ(modeOf(created), 0700u);

    const QString open = dir.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    EXPECT_EQ(makeFolderPrivate(open), std::nullopt);
    EXPECT_EQ(modeOf(open), 0700u);

    const QString file = dir.filePath(QStringLiteral("file"));
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_TRUE(makeFolderPrivate(file).has_value());

    if (::geteuid() == 0) {
        // Only root can hand a folder to another user; elsewhere the case cannot be made.
        const QString foreign = dir.filePath(QStringLiteral("foreign"));
        ASSERT_TRUE(QDir().mkpath(foreign));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        const std::optional<QString> problem = makeFolderPrivate(foreign);
        ASSERT_TRUE(problem.has_value());
        EXPECT_TRUE(problem->contains(QStringLiteral("another user"))) << qPrintable(*problem);
    }
}

} // namespace
