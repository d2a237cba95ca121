// The crash test's writer: saves the two test stacks in turn, forever, into the folder given as its
// argument, until the test kills it (SIGKILL) at some moment of some save.

#include "ArchiveCrashStacks.h"

#include "model/ClipPersistence.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: archive_writer_child FOLDER\n");
        return 2;
    }
    const ClipPersistence persistence(QString::fromLocal8Bit(argv[1]));
    const QList<Clip> stacks[2] = {crashtest::stack(0), crashtest::stack(1)};
    for (unsigned long n = 0;; ++n) {
        persistence.save(stacks[n % 2]);
        // One line per completed save, so that the test knows when the first one is done.
        std::printf("%lu\n", n);
        std::fflush(stdout);
    }
}
