// Loading the archive, against the least any loader pays: reading the same file into fresh memory of
// the size the stack takes once loaded.
//
// The archive of bench/archive_save (50 images of 10,000,000 bytes + 20 texts, about 667 MB) is
// written once; each round loads it with ClipPersistence::load and, alternately, reads it with read()
// into newly allocated memory as big as the stack's payload (bench::readIntoFreshMemory), so that the
// page faults of filling new memory, which no loader avoids, count on both sides. Prints the ratio of
// the medians and the peak memory of a load above the loaded stack itself.

#include "BenchSupport.h"

#include "model/ClipPersistence.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <malloc.h>

int main(int argc, char** argv) {
    // Every round loads into fresh memory, as the application's one load at start does. Without this,
    // glibc raises its mmap threshold once the first round's images are freed and serves the next
    // rounds from pages it kept, which hides the page faults on the loader's side only.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    QCoreApplication app(argc, argv);
    constexpr int rounds = 5;

    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vellumo-bench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    ClipPersistence persistence(folder.filePath(QStringLiteral("Vellumo")));
    int64_t payload = 0;
    {
        const QList<Clip> stack = bench::makeStack(50, 10'000'000, 20);
        payload = bench::stackPayloadBytes(stack);
        persistence.save(stack);
        // Check the round trip once, outside the timed rounds.
        if (persistence.load() != stack) {
            std::fprintf(stderr, "loaded stack differs from the saved one\n");
            return 1;
        }
    }
    const int64_t fileBytes = QFileInfo(persistence.fileURL()).size();
    std::printf("archive: %.1f MB, stack payload %.1f MB\n", fileBytes / 1e6, payload / 1e6);

    std::vector<double> loadTimes, plainTimes;
    int64_t peakAbove = 0;
    for (int r = 0; r < rounds; ++r) {
        const int64_t rss = bench::residentBytes();
        bench::resetPeak();
        QList<Clip> loaded;
        loadTimes.push_back(bench::timed([&] { loaded = persistence.load(); }));
        peakAbove = std::max(peakAbove, bench::peakResidentBytes() - rss - bench::stackPayloadBytes(loaded));
        if (loaded.size() != 70) {
            std::fprintf(stderr, "load failed\n");
            return 1;
        }
        loaded.clear();
        int64_t got = 0;
        plainTimes.push_back(
            bench::timed([&] { got = bench::readIntoFreshMemory(persistence.fileURL(), payload); }));
        if (got != fileBytes)
            return 1;
    }
    bench::printRounds(loadTimes, plainTimes);
    const double load = bench::median(loadTimes), plain = bench::median(plainTimes);
    std::printf("load %.3f s (%.0f MB/s), read into fresh memory %.3f s (%.0f MB/s), median of %d\n", load,
                fileBytes / load / 1e6, plain, fileBytes / plain / 1e6, rounds);
    std::printf("peak memory above the loaded stack during load: %.1f MiB (target <= 64)\n",
                bench::mebibytes(peakAbove));
    bench::printRatio("archive_load", load / plain);
    return 0;
}
