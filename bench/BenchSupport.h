#pragma once

// Small helpers shared by the benchmarks: timing, medians, peak memory and a test stack of clips.

#include "model/Clip.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

template <typename F> double timed(F&& f) {
    const auto start = Clock::now();
    f();
    return seconds(Clock::now() - start);
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// A field of /proc/self/status in bytes (VmHWM, VmRSS, ...).
inline int64_t statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t len = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':')
            return std::stoll(line.substr(len + 1)) * 1024;
    }
    return -1;
}

inline int64_t residentBytes() {
    return statusBytes("VmRSS");
}
inline int64_t peakResidentBytes() {
    return statusBytes("VmHWM");
}

// Starts a new peak: writing "5" to clear_refs resets VmHWM to the current RSS.
inline bool resetPeak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// CLOCK_MONOTONIC in nanoseconds: comparable between the processes of one benchmark.
inline int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The baseline of the archive benchmarks: the whole file read with plain 64 KiB reads. The number of
// bytes read, or -1 when the file cannot be opened.
inline int64_t plainRead(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    static char buffer[64 * 1024];
    int64_t total = 0;
    unsigned char sum = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        total += n;
        sum ^= static_cast<unsigned char>(buffer[n - 1]);
    }
    ::close(fd);
    return total + (sum & 0); // the bytes are "used"
}

// The baseline of archive_load: the least any loader of the file pays. Every byte of the file is read
// (1 MiB reads) into memory freshly allocated for this call and as big as the decoded payload, so the
// page faults of memory that a loader must fill with the loaded clips count on both sides; once the
// memory is full, reads wrap around to its start (the file is larger than what it decodes to). The
// number of bytes read, or -1 when the file cannot be opened.
inline int64_t readIntoFreshMemory(const QString& path, int64_t payloadBytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    constexpr int64_t readSize = int64_t(1) << 20;
    const int64_t capacity = std::max(payloadBytes, readSize);
    // Uninitialised on purpose: a block this size is a fresh mapping whose pages fault in as the
    // reads fill them, as a loader's clips do.
    const std::unique_ptr<char[]> memory(new char[static_cast<std::size_t>(capacity)]);
    int64_t total = 0;
    int64_t at = 0;
    unsigned char sum = 0;
    for (;;) {
        const int64_t want = std::min(readSize, capacity - at);
        const ssize_t n = ::read(fd, memory.get() + at, static_cast<std::size_t>(want));
        if (n <= 0)
            break;
        sum ^= static_cast<unsigned char>(memory[at + n - 1]);
        total += n;
        at += n;
        if (at == capacity)
            at = 0;
    }
    ::close(fd);
    return total + (sum & 0); // the bytes are "used"
}

// Starts trayer as the tray host, as the end-to-end tests do, with its output discarded. False when it
// could not be started (not installed).
inline bool startTrayHost(QProcess& tray) {
    tray.setStandardOutputFile(QProcess::nullDevice());
    tray.setStandardErrorFile(QProcess::nullDevice());
    tray.start(QStringLiteral("trayer"),
               {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                QStringLiteral("true")});
    return tray.waitForStarted(5000);
}

// A home of its own for a run of the real executable: XDG configuration, data and runtime folders
// (mode 0700, as Vellumo wants them) in a temporary folder, and the environment that points it there,
// on the X11 display of the run. `folders` are made too (an "images" folder, say).
struct ExecutableHome {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/vellumo-bench-XXXXXX")};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    bool ok = false;

    explicit ExecutableHome(std::initializer_list<const char*> folders = {}) {
        ok = dir.isValid();
        std::vector<const char*> all{"config", "config/Vellumo", "data", "runtime"};
        all.insert(all.end(), folders.begin(), folders.end());
        for (const char* name : all) {
            const QString folder = path(QString::fromLatin1(name));
            ok = ok && QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
        }
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QString archive() const { return path(QStringLiteral("data/Vellumo/clips.json")); }
    bool writePreferences(const QByteArray& json) const {
        QFile preferences(path(QStringLiteral("config/Vellumo/preferences.json")));
        return preferences.open(QIODevice::WriteOnly) && preferences.write(json) == json.size();
    }
};

// Starts the executable at `program` with the home's environment, its standard output discarded and
// its errors shown. False, with a message naming `who`, when it did not start.
inline bool startVellumo(QProcess& vellumo, const QString& program, const ExecutableHome& home,
                         const char* who) {
    vellumo.setProcessEnvironment(home.env);
    vellumo.setStandardOutputFile(QProcess::nullDevice());
    vellumo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    vellumo.start(program, {});
    if (vellumo.waitForStarted(10000))
        return true;
    std::fprintf(stderr, "%s: vellumo did not start\n", who);
    return false;
}

// A plain window (xmessage, class Xmessage) in front, standing for the application the user copies in.
inline void startWindowInFront(QProcess& editor) {
    editor.start(QStringLiteral("xmessage"),
                 {QStringLiteral("-name"), QStringLiteral("editor"), QStringLiteral("the window in front")});
    QThread::msleep(500);
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--class"),
                       QStringLiteral("Xmessage"), QStringLiteral("windowactivate"),
                       QStringLiteral("--sync")});
}

// The desktop of the memory benchmarks: a tray host, a plain window in front (where the copies are
// made), and the executable at `program` started over `home`, given 2 s to settle. False, with a
// message naming `who`, when any of them did not start.
struct CopyingDesktop {
    QProcess tray, editor, vellumo;

    bool start(const QString& program, const ExecutableHome& home, const char* who) {
        if (!startTrayHost(tray)) {
            std::fprintf(stderr, "%s: no tray host (is trayer installed?)\n", who);
            return false;
        }
        startWindowInFront(editor);
        if (!startVellumo(vellumo, program, home, who))
            return false;
        QThread::sleep(2);
        return true;
    }
    void stopVellumo() {
        vellumo.terminate();
        if (!vellumo.waitForFinished(10000))
            vellumo.kill();
    }
    // The window in front and the tray host.
    void stopOthers() {
        for (QProcess* process : {&editor, &tray}) {
            process->terminate();
            process->waitForFinished(2000);
        }
    }
};

// A field of another process's /proc/PID/FILE ("status" for VmRSS, "smaps_rollup" for Pss), in bytes;
// -1 when it cannot be read.
inline int64_t processMemoryBytes(qint64 pid, const char* file, const char* field) {
    QFile text(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!text.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : text.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Waits for a line of the process that starts with one of `prefixes`.
inline bool waitForLine(QProcess& process, std::initializer_list<const char*> prefixes, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            for (const char* prefix : prefixes) {
                if (line.startsWith(prefix))
                    return true;
            }
        }
        if (process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return false;
}

inline double mebibytes(int64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Bytes that do not compress (like PNG data) from a fast generator.
inline QByteArray randomBytes(std::size_t size, uint64_t seed) {
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    char* p = bytes.data();
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(p + i, &x, 8);
    }
    for (; i < size; ++i)
        p[i] = static_cast<char>(i * 131 + seed);
    return bytes;
}

// The benchmark stack: `images` image clips of `imageBytes` each and `texts` text clips, newest
// first, interleaved as a real stack would be.
inline QList<Clip> makeStack(int images, std::size_t imageBytes, int texts) {
    QList<Clip> clips;
    int made = 0;
    for (int i = 0; i < images + texts; ++i) {
        const bool image = (i % 7 != 3 && made < images) || (i - made) >= texts;
        if (image) {
            Clip c = Clip::captured(QStringLiteral("Image 1920×1080"), ClipKind::image,
                                    randomBytes(imageBytes, static_cast<uint64_t>(i + 1)), {},
                                    QStringLiteral("org.gnome.Screenshot"), QStringLiteral("Screenshot"));
            c.isPinned = (i % 5 == 0);
            clips.append(std::move(c));
            ++made;
        } else {
            QString text =
                QStringLiteral("Clip %1: \"quoted\", tab\t, line\nbreak, Ünïcödé ✓ and more text. ")
                    .arg(i)
                    .repeated(40);
            clips.append(Clip::captured(text, ClipKind::text, {}, {}, QStringLiteral("org.kde.kate"),
                                        QStringLiteral("Kate")));
        }
    }
    return clips;
}

// Bytes the stack holds in its image data and its texts (UTF-16).
inline int64_t stackPayloadBytes(const QList<Clip>& clips) {
    int64_t total = 0;
    for (const Clip& c : clips) {
        total += c.content.size() * 2;
        if (c.imageData)
            total += c.imageData->size();
    }
    return total;
}

// Every round's two times, to show the spread behind the medians.
inline void printRounds(const std::vector<double>& measured, const std::vector<double>& baseline) {
    std::printf("rounds (s):");
    for (std::size_t i = 0; i < measured.size() && i < baseline.size(); ++i)
        std::printf(" %.3f/%.3f", measured[i], baseline[i]);
    std::printf("\n");
}

inline void printRatio(const char* name, double value) {
    std::printf("ratio %s %.3f\n", name, value);
}

// The next line a process printed, trimmed, or empty when none came within the time.
inline QByteArray readLine(QProcess& process, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine() && !deadline.hasExpired())
        process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    return process.canReadLine() ? process.readLine().trimmed() : QByteArray();
}

// The capture probe's next clip whose content is `content`: its store time (CLOCK_MONOTONIC
// nanoseconds, as the probe printed it). Other lines are skipped.
inline std::optional<qint64> waitForClip(QProcess& probe, const QString& content, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QByteArray line = readLine(probe, int(std::max<qint64>(1, deadline.remainingTime())));
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 3 || parts[0] != "clip")
            continue;
        const QJsonObject clip =
            QJsonDocument::fromJson(line.mid(parts[0].size() + parts[1].size() + 2)).object();
        if (clip.value("content").toString() == content)
            return parts[1].toLongLong();
    }
    return std::nullopt;
}

// Voluntary context switches of each thread of a process so far, by thread: each is a wake-up after
// the thread waited (a timer, a socket, a lock).
inline QHash<QString, int64_t> wakeUps(qint64 pid) {
    QHash<QString, int64_t> counts;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + u'/' + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                counts.insert(task, line.mid(line.indexOf(':') + 1).trimmed().toLongLong());
        }
    }
    return counts;
}

// What the threads alive at the second of two looks (by thread, as above) added between them. A sum
// over all threads at each look would subtract everything a thread that ended in between had counted:
// Qt's pool ends its idle threads 30 s after their last task, and CPU figures came out below zero.
template <typename Count>
Count growthOfLiveThreads(const QHash<QString, Count>& before, const QHash<QString, Count>& after) {
    Count total = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        total += it.value() - before.value(it.key(), 0);
    return total;
}

// The wake-ups between two looks (a thread that ended in between takes its own with it, which can
// only make the figure smaller).
inline int64_t wakeUpsBetween(const QHash<QString, int64_t>& before, const QHash<QString, int64_t>& after) {
    return growthOfLiveThreads(before, after);
}

// Run time of each thread of a process so far, in seconds, by thread.
inline QHash<QString, double> cpuSeconds(qint64 pid) {
    QHash<QString, double> seconds;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks + u'/' + task + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            seconds.insert(task, schedstat.readAll().split(' ').value(0).toDouble() / 1e9);
    }
    return seconds;
}

// The run time between two looks, in seconds.
inline double cpuSecondsBetween(const QHash<QString, double>& before, const QHash<QString, double>& after) {
    return growthOfLiveThreads(before, after);
}

} // namespace bench
