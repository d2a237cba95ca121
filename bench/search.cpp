// Search over a stack of large text clips, against a plain byte search of the same bytes.
//
// 70 clips of 1,000,000 bytes of text each and a query that matches none of them, so every byte is
// scanned. The baseline is memmem of the lower-case query over each clip's UTF-8 bytes. Both sides run
// alternately, several rounds; the ratio of their medians is printed as `ratio search VALUE`.
// Folding each clip's content happens once per clip (the first search) and is reported on its own.

#include "model/ClipSearch.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString makeText(QRandomGenerator& random, int bytes) {
    static const char* words[] = {"clipboard", "Stack",  "pinned", "Vellumo", "copy",     "paste", "history",
                                  "search",    "window", "Linux",  "tray",    "quick",    "brown", "fox",
                                  "jumps",     "over",   "lazy",   "dog",     "keyboard", "value"};
    QByteArray text;
    text.reserve(bytes + 16);
    while (text.size() < bytes) {
        text.append(words[random.bounded(int(std::size(words)))]);
        text.append(random.bounded(12) == 0 ? '\n' : ' ');
    }
    text.truncate(bytes);
    return QString::fromLatin1(text);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int clipCount = 70;
    constexpr int clipBytes = 1'000'000;
    constexpr int rounds = 9;
    const QString query = QStringLiteral("Vellumo Quick-Absent");

    QRandomGenerator random(42);
    QList<Clip> clips;
    std::vector<QByteArray> utf8;
    for (int i = 0; i < clipCount; ++i) {
        clips.append(Clip::captured(makeText(random, clipBytes), ClipKind::text));
        utf8.push_back(clips.last().content.toUtf8());
    }
    const QByteArray needle = query.toLower().toUtf8();

    ClipSearch search;
    const auto foldStart = Clock::now();
    const qsizetype firstCount = search.filter(clips, query).size();
    const double foldSeconds = seconds(Clock::now() - foldStart);
    if (firstCount != 0) {
        std::fprintf(stderr, "the query unexpectedly matched\n");
        return 1;
    }

    std::vector<double> filterTimes, memmemTimes;
    size_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        sink += size_t(search.filter(clips, query).size());
        filterTimes.push_back(seconds(Clock::now() - start));

        start = Clock::now();
        for (const QByteArray& bytes : utf8)
            sink += memmem(bytes.constData(), size_t(bytes.size()), needle.constData(),
                           size_t(needle.size())) != nullptr;
        memmemTimes.push_back(seconds(Clock::now() - start));
    }

    const double filterMedian = median(filterTimes);
    const double memmemMedian = median(memmemTimes);
    std::printf("search: %d clips x %d bytes, query matches none (sink %zu)\n", clipCount, clipBytes, sink);
    std::printf("first search (folds each clip once): %.1f ms\n", foldSeconds * 1e3);
    std::printf("filter median: %.2f ms   memmem median: %.2f ms\n", filterMedian * 1e3, memmemMedian * 1e3);
    std::printf("ratio search %.2f\n", filterMedian / memmemMedian);
    return 0;
}
