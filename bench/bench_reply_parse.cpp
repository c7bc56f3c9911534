// Cost of taking in the largest reply the line protocol admits: JSON parse plus schema
// validation of a ~4 MiB connect reply, against a plain memchr pass over the same bytes.

#include "runtime/schemas/schemas.h"
#include "protocol/json_text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace brimlo;

namespace {

constexpr std::size_t lineLimit = 4194304;
constexpr int repetitions = 15;

using Clock = std::chrono::steady_clock;

// Builds every part of the reply except the entry nodes and hosts, which buildLine adds. The 5000
// package names and the 3000-character release notes already take up many of the bytes before the
// growth loop starts.
Json baseReply() {
    Json result = Json::object();
    result["connection"] = {
        {"state", "running"},          {"sampled_at", 1700000060000},   {"last_error", ""},
        {"active_connections", 42},    {"memory_used_bytes", 73400320}, {"uptime_seconds", 3600},
        {"uplink_bytes", 123456789},   {"downlink_bytes", 987654321},   {"upload_speed_bytes_per_second", 250000},
        {"download_speed_bytes_per_second", 1250000},
    };
    Json history = Json::array();
    // Sixty traffic samples, one second apart, with speeds rising linearly with the index.
    for (int i = 0; i < 60; ++i)
        history.push_back({{"sampled_at", 1700000001000 + i * 1000},
                           {"upload_speed_bytes_per_second", 1000 * i},
                           {"download_speed_bytes_per_second", 5000 * i}});
    result["traffic_history"] = history;

    Json bootstrap = Json::object();
    bootstrap["schema_version"] = 2;
    bootstrap["release"] = {{"platform", "linux"},
                            {"latest_version", "2.0.0"},
                            {"minimum_version", "1.0.0"},
                            {"download_url", "https://brimlo.example/download/linux"},
                            {"release_notes", std::string(3000, 'n')}};
    bootstrap["access"] = {{"state", "ready"}};
    bootstrap["runtime"] = {
        {"traffic",
         {{"uplink_bytes", 1}, {"downlink_bytes", 2}, {"tier", {{"threshold_bytes", 100}, {"speed_bps", 1000}}},
          {"resets_at", "2025-07-01T00:00:00+08:00"}}},
        {"hosts", Json::array()},
        {"active_entry_node", "entry-0"},
        {"entry_nodes", Json::array()},
    };
    result["bootstrap"] = bootstrap;

    Json allowed = Json::array();
    for (int i = 0; i < 5000; ++i)
        allowed.push_back("com.example.application.number" + std::to_string(i));
    result["preferences"] = {{"entry_node", "entry-0"},       {"host_slug", "host-0"},
                             {"routing_mode", "smart"},        {"lan_sharing_enabled", true},
                             {"android_per_app_mode", "whitelist"}, {"android_allowed_packages", allowed},
                             {"android_disallowed_packages", Json::array()}};
    result["persistent"] = {{"ech_config", nullptr}};
    return result;
}

// The result depends only on `number`, so buildLine can dump a node once to measure it and build
// it again to insert it, and the bytes are the same both times.
Json entryNode(int number) {
    return {{"name", "entry-" + std::to_string(number)}, {"tcp_rtt_ms", 1 + number % 60000}, {"tcp_rtt_tested", true}};
}

// The result is a pure function of `number`, like entryNode; every seventh host, counting from 0,
// is offline.
Json host(int number) {
    return {{"name", "落地主机 " + std::to_string(number)},
            {"slug", "host-" + std::to_string(number)},
            {"online", number % 7 != 0},
            {"load_percent", (number % 1000) / 10.0}};
}

std::string envelopeOf(const Json &result) { return Json{{"id", 7}, {"result", result}}.dump(); }

// Adds entry nodes and hosts, pairwise, until the envelope is just under the line limit. Sizes
// are summed per element (each plus its comma) so the reply is encoded only a few times.
std::string buildLine() {
    Json result = baseReply();
    std::size_t size = envelopeOf(result).size();
    int count = 0;
    while (true) {
        // Each step adds one entry node and one host together; the 2 is one comma per element in
        // its array. The sum is tested before it is kept, so `size` never passes lineLimit.
        const std::size_t grown = size + entryNode(count).dump().size() + host(count).dump().size() + 2;
        if (grown > lineLimit)
            break;
        size = grown;
        ++count;
    }
    // A reference into `result`, so the pushes below land in the reply itself rather than in a
    // copy.
    Json &runtime = result["bootstrap"]["runtime"];
    for (int number = 0; number < count; ++number) {
        runtime["entry_nodes"].push_back(entryNode(number));
        runtime["hosts"].push_back(host(number));
    }
    // The estimate is checked here against a real encoding; the loop below removes the last pair
    // and re-encodes until the line fits.
    std::string line = envelopeOf(result);
    while (line.size() > lineLimit) { // the first elements carry no comma: at most a pair too many
        runtime["entry_nodes"].erase(runtime["entry_nodes"].size() - 1);
        runtime["hosts"].erase(runtime["hosts"].size() - 1);
        line = envelopeOf(result);
    }
    return line;
}

struct Figures {
    double best = 0;
    double median = 0;
};

// Takes the times by value, so sorting leaves the caller's vector in recorded order. After
// sorting, front() is the fastest round and index size / 2 is the median: with 15 rounds that is
// index 7. The vector must not be empty, and the fixed repetitions ensure that.
Figures summarise(std::vector<double> microseconds) {
    std::sort(microseconds.begin(), microseconds.end());
    return Figures{microseconds.front(), microseconds[microseconds.size() / 2]};
}

double elapsedMicroseconds(Clock::time_point from) {
    return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
}

} // namespace

int main() {
    const std::string line = buildLine();
    const ClientVersion installed = parseClientVersion(QStringLiteral("1.4.0"));
    const QString platform = QStringLiteral("linux");

    std::vector<double> parseTimes, validateTimes, totalTimes, scanTimes;
    std::size_t hosts = 0;
    std::size_t newlines = 0;
    for (int round = 0; round < repetitions; ++round) {
        const auto start = Clock::now();
        // Each round parses the same string afresh, so moving `result` out below does not affect
        // the next round.
        Json envelope = Json::parse(line);
        const double parsed = elapsedMicroseconds(start);

        const auto validateStart = Clock::now();
        const InstalledClient client{installed, platform};
        // The validation time includes building the typed response from the moved result, a
        // default ConnectionStatus and the installed client.
        const RuntimeResponse response = parseRuntimeResponse(std::move(envelope["result"]), ConnectionStatus(), client);
        const AccessState &access = response.bootstrap->access;
        const RuntimeConfiguration &configuration = response.bootstrap->configuration;
        const double validated = elapsedMicroseconds(validateStart);
        // Overwritten each round; only the last round's host count is printed.
        hosts = static_cast<std::size_t>(configuration.hosts().size());
        // If validation does not produce the ready access phase, the bench ends with exit status 1
        // before any figure is printed.
        if (access.phase != ClientAccessPhase::ready)
            return 1;

        parseTimes.push_back(parsed);
        validateTimes.push_back(validated);
        totalTimes.push_back(parsed + validated);

        // Floor for comparison: one memchr pass over the whole line looking for line feeds, the
        // least work any line reader must do over these bytes.
        const auto scanStart = Clock::now();
        std::size_t found = 0;
        const char *cursor = line.data();
        const char *end = line.data() + line.size();
        // memchr returns null when no line feed remains, which ends the loop; each hit moves the
        // cursor one byte past it.
        while (const void *hit = std::memchr(cursor, '\n', static_cast<std::size_t>(end - cursor))) {
            ++found;
            cursor = static_cast<const char *>(hit) + 1;
        }
        scanTimes.push_back(elapsedMicroseconds(scanStart));
        newlines += found;
    }

    const Figures parse = summarise(parseTimes);
    const Figures validate = summarise(validateTimes);
    const Figures total = summarise(totalTimes);
    const Figures scan = summarise(scanTimes);
    std::printf("reply: %zu bytes (limit %zu), %zu hosts and as many entry nodes, 5000 package rules, %d rounds\n",
                line.size(), lineLimit, hosts, repetitions);
    std::printf("%-22s %12s %12s %14s\n", "step", "best us", "median us", "x memchr (med)");
    const auto row = [&scan](const char *name, const Figures &figures) {
        // The last column divides a step's median by the memchr median. For example, 20000 us
        // against 200 us prints 100.0.
        std::printf("%-22s %12.1f %12.1f %14.1f\n", name, figures.best, figures.median, figures.median / scan.median);
    };
    row("json parse", parse);
    row("schema validate", validate);
    row("parse + validate", total);
    row("memchr '\\n' (floor)", scan);
    // `newlines` sums over all rounds, so even one line feed in the line would make it at least 15
    // and the exit status 1.
    return newlines == 0 ? 0 : 1; // the reply is one line: no line feed inside
}
