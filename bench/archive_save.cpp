// Saving the archive, against writing the same number of bytes with plain buffered writes.
//
// The stack is 50 image clips of 10,000,000 bytes (incompressible, like PNG) plus 20 text clips: about
// 667 MB of JSON. Each round saves it with ClipPersistence::save (stream-encoded into a temporary file,
// fsync, rename, fsync of the folder) and, alternately, writes the same number of bytes with fwrite
// through a 64 KiB buffer into the same folder followed by fsync; the file system is synced before
// each side starts. Prints the ratio of the medians, where each side's time went (CPU in user space,
// in the kernel, waiting), the peak memory a save needs above the stack itself, and what copying the
// stack's list costs (the save of a later issue runs on a copy): no image byte may be copied.

#include "BenchSupport.h"

#include "model/ClipPersistence.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void plainWrite(const QString& path, int64_t bytes) {
    std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!f) {
        std::perror("fopen");
        std::exit(1);
    }
    static char buffer[64 * 1024];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    static char chunk[64 * 1024];
    std::memset(chunk, 'A', sizeof chunk);
    for (int64_t left = bytes; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<int64_t>(left, sizeof chunk));
        if (std::fwrite(chunk, 1, n, f) != n) {
            std::perror("fwrite");
            std::exit(1);
        }
        left -= static_cast<int64_t>(n);
    }
    std::fflush(f);
    ::fsync(fileno(f));
    std::fclose(f);
}

// Where a side's time goes: CPU time of this thread in user space (encoding, copying) and in the
// kernel (copying into the page cache, freeing the old file), and the rest, spent waiting (mostly for
// the disk in fsync).
struct Split {
    double user = 0, system = 0, waiting = 0;
};

double threadCpu(bool user) {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    const timeval& t = user ? usage.ru_utime : usage.ru_stime;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

template <typename F> double timedSplit(F&& f, std::vector<Split>& splits) {
    const double user = threadCpu(true), system = threadCpu(false);
    const double wall = bench::timed(std::forward<F>(f));
    Split split;
    split.user = threadCpu(true) - user;
    split.system = threadCpu(false) - system;
    split.waiting = std::max(0.0, wall - split.user - split.system);
    splits.push_back(split);
    return wall;
}

void printSplit(const char* side, const std::vector<Split>& splits) {
    std::vector<double> user, system, waiting;
    for (const Split& s : splits) {
        user.push_back(s.user);
        system.push_back(s.system);
        waiting.push_back(s.waiting);
    }
    std::printf("%s: user %.3f s, system %.3f s, waiting %.3f s (medians); waiting by round:", side,
                bench::median(user), bench::median(system), bench::median(waiting));
    for (const double w : waiting)
        std::printf(" %.3f", w);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int rounds = 5;

    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vellumo-bench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString archiveFolder = folder.filePath(QStringLiteral("Vellumo"));
    const QString plainPath = folder.filePath(QStringLiteral("plain.bin"));
    ClipPersistence persistence(archiveFolder);

    const QList<Clip> stack = bench::makeStack(50, 10'000'000, 20);
    const int64_t payload = bench::stackPayloadBytes(stack);

    // Copying the list: every save of the running application works on a copy.
    std::vector<const char*> before;
    for (const Clip& c : stack)
        before.push_back(c.imageData ? c.imageData->constData() : nullptr);
    const int64_t rssBeforeCopy = bench::residentBytes();
    bench::resetPeak();
    QList<Clip> copy;
    const double copySeconds = bench::timed([&] {
        copy = stack;
        copy.detach();
    });
    const int64_t copyPeak = bench::peakResidentBytes() - rssBeforeCopy;
    bool shared = true;
    for (qsizetype i = 0; i < copy.size(); ++i)
        shared = shared && (copy[i].imageData ? copy[i].imageData->constData() : nullptr) == before[i];
    std::printf("stack: %lld clips, %.1f MB of image data and text\n", static_cast<long long>(stack.size()),
                payload / 1e6);
    std::printf(
        "list copy (detached QList<Clip>): %.1f us, image bytes shared: %s, peak memory growth %.2f MiB\n",
        copySeconds * 1e6, shared ? "yes (same constData pointers)" : "NO", bench::mebibytes(copyPeak));
    copy.clear();

    // Warm-up save, which also gives the file size for the plain writes; and a warm-up plain write, so
    // that every timed round of both sides replaces a file of that size (freeing the old file's blocks
    // costs a good part of a second here).
    persistence.save(stack);
    const int64_t fileBytes = QFileInfo(persistence.fileURL()).size();
    plainWrite(plainPath, fileBytes);
    std::printf("archive: %.1f MB\n", fileBytes / 1e6);

    // Each side starts on a quiet disk: what the other side (or the warm-up) left for the kernel to do
    // (the blocks of a replaced file to free and discard, the journal) is done before the clock starts.
    const auto settle = [&] {
        const int fd =
            ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    };
    std::vector<double> saveTimes, plainTimes;
    std::vector<Split> saveSplits, plainSplits;
    int64_t peakAbove = 0;
    for (int r = 0; r < rounds; ++r) {
        const int64_t rss = bench::residentBytes();
        bench::resetPeak();
        settle();
        saveTimes.push_back(timedSplit([&] { persistence.save(stack); }, saveSplits));
        peakAbove = std::max(peakAbove, bench::peakResidentBytes() - rss);
        settle();
        plainTimes.push_back(timedSplit([&] { plainWrite(plainPath, fileBytes); }, plainSplits));
    }
    if (QFileInfo(persistence.fileURL()).size() != fileBytes) {
        std::fprintf(stderr, "archive size changed\n");
        return 1;
    }
    bench::printRounds(saveTimes, plainTimes);
    const double save = bench::median(saveTimes), plain = bench::median(plainTimes);
    std::printf("save %.3f s (%.0f MB/s), plain buffered write + fsync %.3f s (%.0f MB/s), median of %d\n",
                save, fileBytes / save / 1e6, plain, fileBytes / plain / 1e6, rounds);
    printSplit("save", saveSplits);
    printSplit("plain write", plainSplits);
    std::printf("peak memory above the stack during save: %.1f MiB (target <= 64)\n",
                bench::mebibytes(peakAbove));
    bench::printRatio("archive_save", save / plain);
    return 0;
}
