// Throughput of the runtime line splitter (framing plus strict UTF-8 check) against a bare
// memchr scan for line feeds over the same bytes, fed in the same 64 KiB chunks.
//
// Usage: bench_line_splitter [total MiB, default 256] [repetitions, default 5]

#include "runtime/wire/line_splitter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace brimlo;

namespace {

// Both runs feed the stream in pieces of this size, so lines and multi-byte UTF-8 sequences can
// straddle a piece boundary.
constexpr std::size_t chunkBytes = 64 * 1024;
// The pattern stops growing once it reaches this size; main repeats it to fill the requested
// total.
constexpr std::size_t patternBytes = 32 * 1024 * 1024;

// JSON-looking lines from a few bytes to about 1 MiB, ASCII mixed with Chinese.
std::string makePattern() {
    // ASCII words and multi-byte UTF-8 words are mixed within lines, so the splitter's UTF-8 check
    // meets both kinds of bytes.
    static const char *const words[] = {"connection", "status", "traffic", "edge", "host", "load_percent",
                                         "隧道", "运行时", "响应", "节点", "流量", "连接状态", "已保护"};
    // A fixed seed gives the same pattern, and so the same stream, on every run, which keeps
    // figures comparable between runs.
    std::mt19937_64 random(20240601);
    std::string out;
    // Headroom for the last line, which starts below patternBytes and may add up to about 1 MiB
    // plus a word and the closing characters.
    out.reserve(patternBytes + (1 << 21));
    std::uint64_t id = 1;
    while (out.size() < patternBytes) {
        // Length classes: 70 of every 100 lines aim for 16 to 255 bytes, 25 for 256 to 65,791
        // bytes and 5 for 65,536 to 1,048,575 bytes.
        const unsigned bucket = unsigned(random() % 100);
        std::size_t target;
        if (bucket < 70)
            target = 16 + random() % 240;
        else if (bucket < 95)
            target = 256 + random() % (64 * 1024);
        else
            target = 64 * 1024 + random() % (960 * 1024);
        std::string line = "{\"id\":" + std::to_string(id++) + ",\"result\":{\"text\":\"";
        // Whole words are appended until the target is met, so a line can exceed its target by one
        // word and a space.
        while (line.size() < target) {
            line += words[random() % (sizeof words / sizeof *words)];
            line += ' ';
        }
        line += "\"}}";
        // About one line in four ends with a carriage return before the line feed.
        if (random() % 4 == 0)
            line += '\r';
        line += '\n';
        out += line;
    }
    return out;
}

// Results of one timed pass: elapsed seconds, lines found, and the bytes in those lines without
// their line feeds.
struct Pass {
    double seconds = 0;
    std::size_t lines = 0;
    std::size_t lineBytes = 0;
};

// Timing covers the splitter's construction, every push and the draining of every complete line
// after each push.
Pass runSplitter(const std::string &stream) {
    const auto start = std::chrono::steady_clock::now();
    LineSplitter splitter;
    Pass pass;
    for (std::size_t offset = 0; offset < stream.size(); offset += chunkBytes) {
        const std::size_t size = std::min(chunkBytes, stream.size() - offset);
        splitter.push(QByteArrayView(stream.data() + offset, qsizetype(size)));
        while (const auto line = splitter.nextLine()) {
            ++pass.lines;
            pass.lineBytes += line->size();
        }
    }
    // finish hands back any bytes left after the last line feed; the stream built in main ends
    // with a line feed, so this counts a final line only for a stream without one.
    if (const auto last = splitter.finish()) {
        ++pass.lines;
        pass.lineBytes += last->size();
    }
    pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return pass;
}

Pass runMemchr(const std::string &stream) {
    const auto start = std::chrono::steady_clock::now();
    Pass pass;
    // Absolute offset where the current line begins, kept across chunks so a line split between
    // chunks is measured from its true start; its length includes any carriage return.
    std::size_t lineStart = 0;
    for (std::size_t offset = 0; offset < stream.size(); offset += chunkBytes) {
        const std::size_t size = std::min(chunkBytes, stream.size() - offset);
        const char *at = stream.data() + offset;
        const char *end = at + size;
        // Each memchr search stays inside the current chunk, matching the splitter, which only
        // sees one chunk per push.
        while (const char *feed = static_cast<const char *>(std::memchr(at, '\n', std::size_t(end - at)))) {
            const std::size_t position = std::size_t(feed - stream.data());
            ++pass.lines;
            pass.lineBytes += position - lineStart;
            lineStart = position + 1;
            at = feed + 1;
        }
    }
    pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return pass;
}

struct Summary {
    double best = 0;
    double median = 0;
};

// Takes the rates by value and sorts them ascending: best is the highest, median the element at
// size / 2, e.g. index 2 of 5, or the upper middle of 4. main ensures there is at least one rate.
Summary summarize(std::vector<double> rates) {
    std::sort(rates.begin(), rates.end());
    return {rates.back(), rates[rates.size() / 2]};
}

} // namespace

int main(int argc, char **argv) {
    // A non-numeric or zero size, or a non-positive repetition count, ends in the usage message.
    const std::size_t totalMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    if (totalMiB == 0 || repetitions <= 0) {
        std::fprintf(stderr, "usage: %s [total MiB] [repetitions]\n", argv[0]);
        return 2;
    }

    const std::string pattern = makePattern();
    std::string stream;
    // The stream is whole copies of the pattern until it reaches the requested size, so it can
    // overshoot by up to one pattern and always ends with a line feed; e.g. 256 MiB takes eight
    // copies of the just-over-32 MiB pattern.
    stream.reserve(totalMiB * 1024 * 1024 + pattern.size());
    while (stream.size() < totalMiB * 1024 * 1024)
        stream += pattern;
    // Both rates use decimal megabytes of the whole stream, even though the splitter's line bytes
    // exclude carriage returns.
    const double megabytes = double(stream.size()) / 1e6;

    std::vector<double> splitterRates;
    std::vector<double> memchrRates;
    Pass reference;
    for (int round = 0; round < repetitions; ++round) {
        // Each round runs the memchr scan first, then the splitter, over the same stream.
        const Pass scanned = runMemchr(stream);
        Pass split;
        try {
            split = runSplitter(stream);
        } catch (const FormatError &error) {
            std::fprintf(stderr, "splitter failed: %s\n", error.what());
            return 1;
        }
        // The splitter drops carriage returns, so it sees fewer bytes but the same lines.
        if (split.lines != scanned.lines) {
            std::fprintf(stderr, "line counts differ: splitter %zu, memchr %zu\n", split.lines, scanned.lines);
            return 1;
        }
        // The last round's splitter pass supplies the line count and mean line length printed
        // below.
        reference = split;
        memchrRates.push_back(megabytes / scanned.seconds);
        splitterRates.push_back(megabytes / split.seconds);
        std::printf("round %d: splitter %8.1f MB/s   memchr %8.1f MB/s\n", round + 1, splitterRates.back(),
                    memchrRates.back());
    }

    const Summary splitter = summarize(splitterRates);
    const Summary scan = summarize(memchrRates);
    std::printf("\nstream: %.1f MB in %zu-byte chunks, %zu lines (mean %.0f bytes)\n", megabytes, chunkBytes,
                reference.lines, double(reference.lineBytes) / double(reference.lines));
    std::printf("%-10s %12s %12s\n", "", "best MB/s", "median MB/s");
    std::printf("%-10s %12.1f %12.1f\n", "splitter", splitter.best, splitter.median);
    std::printf("%-10s %12.1f %12.1f\n", "memchr", scan.best, scan.median);
    std::printf("%-10s %12.3f %12.3f   (splitter / memchr)\n", "ratio", splitter.best / scan.best,
                splitter.median / scan.median);
    return 0;
}
