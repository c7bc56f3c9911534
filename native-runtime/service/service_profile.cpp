/*
 * Reads the service profile from JSON into ServiceProfile and checks every member strictly,
 * throwing ProfileError with a dotted path such as hosts[1].slug for the first problem found.
 * parseServiceProfile starts from defaultServiceProfile and lets each top-level section present in
 * the JSON replace or adjust the default's, handing each section to its own reader. The node
 * readers share the address and credential helpers. loadServiceProfile adds the file side: it
 * opens only a regular file, caps its size and parses the JSON within bounds before passing it on.
 * serviceProfileFromEnvironment picks the file named by the environment, or the default, and then
 * applies the proxy ports given there.
 */
#include "service/service_profile.h"
#include "protocol/json_text.h"

#include "common/bounded_json.h"
#include "protocol/code_points.h"
#include "protocol/ech_config.h"
#include "protocol/host_slug.h"
#include "protocol/protocol_limits.h"
#include "protocol/runtime_method.h"
#include "protocol/web_url.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <cstring>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cmath>
#include <set>

namespace brimlo::runtime_service {

namespace {
// Limit for readName, counted by codePointCount in code points rather than in UTF-16 units.
constexpr qsizetype kMaxNameCodePoints = 100;
// Upper bound in milliseconds for both tunnel timings and every per-method delay.
constexpr int kMaxDelayMs = 600000;
// Cap on the profile file's size, enforced in loadServiceProfile.
constexpr qint64 kMaxProfileBytes = qint64{4} * 1024 * 1024;

// Every validation failure ends here, and each message leads with the JSON path of the offending
// value. Being [[noreturn]] lets callers such as readDirectRules reach their end after calling it
// without a return.
[[noreturn]] void invalid(const std::string &path, const std::string &problem) {
    throw ProfileError(path + ": " + problem);
}

// Rejects a non-object and any member not in `allowed`, but requires none of them, so each caller
// checks its mandatory members itself. Example: {"name":"x","port":1} checked against
// {"name","address"} fails with "<path>: unknown member port".
void requireKeys(const Json &object, const std::string &path, std::initializer_list<const char *> allowed) {
    if (!object.is_object())
        invalid(path, "must be an object");
    for (const auto &[key, value] : object.items()) {
        bool known = false;
        for (const char *name : allowed)
            known = known || key == name;
        if (!known)
            invalid(path, "unknown member " + key);
    }
}

// A display name is any string whose trimmed form is non-empty and whose code point count is at
// most kMaxNameCodePoints. The text is kept untrimmed, surrounding spaces included.
QString readName(const Json &value, const std::string &path) {
    if (!value.is_string())
        invalid(path, "must be a string");
    QString text = fromUtf8(value.get<std::string>());
    if (text.trimmed().isEmpty() || codePointCount(text) > kMaxNameCodePoints)
        invalid(path, "must hold 1 to 100 characters");
    return text;
}

// Returns an integer within [min, max]; a JSON float such as 1.0 is refused because it is not
// number_integer.
std::int64_t readInt(const Json &value, const std::string &path, std::int64_t min, std::int64_t max) {
    if (!value.is_number_integer())
        invalid(path, "must be an integer");
    // An unsigned value above max is refused here, before get<std::int64_t>() could wrap one above
    // INT64_MAX into a negative number that might pass the range check below.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(max))
        invalid(path, "out of range");
    const auto number = value.get<std::int64_t>();
    if (number < min || number > max)
        invalid(path, "out of range");
    return number;
}

// Accepts only JSON true or false; numbers and strings such as "true" are refused.
bool readBool(const Json &value, const std::string &path) {
    if (!value.is_boolean())
        invalid(path, "must be true or false");
    return value.get<bool>();
}

// Accepts any non-empty string, whitespace-only included; callers that need more check the result
// themselves.
std::string readText(const Json &value, const std::string &path) {
    if (!value.is_string() || value.get<std::string>().empty())
        invalid(path, "must be a non-empty string");
    return value.get<std::string>();
}

// A master key in Base64, either alphabet, padding optional; none unless it is 32 bytes.
std::optional<tunnel::Key> decodeRawKey(const Json &value) {
    if (!value.is_string())
        return std::nullopt;
    QByteArray text = QByteArray::fromStdString(value.get<std::string>());
    // The alphabet is chosen by its telltale characters: '-' or '_' selects URL-safe, and a text
    // that also holds '+' or '/' mixes both alphabets and is refused.
    const bool urlSafe = text.contains('-') || text.contains('_');
    if (urlSafe && (text.contains('+') || text.contains('/')))
        return std::nullopt;
    // Up to two trailing '=' are dropped, the most Base64 padding can be; a third one, or one in
    // the middle, remains and fails the next check. Example: a 32-byte key is 44 characters ending
    // in one '=', which leaves 43.
    for (int padding = 0; padding < 2 && text.endsWith('='); ++padding)
        text.chop(1);
    if (text.contains('='))
        return std::nullopt;
    // AbortOnBase64DecodingErrors makes any stray character fail the decode instead of being
    // skipped.
    const auto options = (urlSafe ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding)
        | QByteArray::OmitTrailingEquals | QByteArray::AbortOnBase64DecodingErrors;
    const auto decoded = QByteArray::fromBase64Encoding(text, options);
    // The decoded length must be exactly kKeySize, so a well-formed Base64 text of any other
    // length is refused as well.
    if (!decoded || decoded.decoded.size() != qsizetype(tunnel::kKeySize))
        return std::nullopt;
    tunnel::Key key{};
    std::memcpy(key.data(), decoded.decoded.constData(), key.size());
    return key;
}

// "host:port" (an IPv6 host in brackets) into `host` and `port`.
void readAddress(const Json &value, const std::string &path, std::optional<QString> &host, quint16 &port) {
    // The last colon splits host from port, so the colons inside a bracketed IPv6 address stay
    // with the host. Example: "[::1]:8388" gives colon 5, port 8388 and host "::1" once the
    // brackets are stripped.
    const QString text = fromUtf8(readText(value, path));
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    // A colon at index 0, or no colon at all, leaves portOk false, so ":80" and "example" both
    // fail; toUInt also fails on a sign or on trailing text.
    const uint number = colon > 0 ? text.mid(colon + 1).toUInt(&portOk) : 0;
    QString name = colon > 0 ? text.left(colon) : QString();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    // Port 0 and ports above 65535 are refused, and so is an empty host such as "[]:80".
    if (!portOk || number < 1 || number > 65535 || name.isEmpty())
        invalid(path, "must be host:port");
    host = name;
    port = quint16(number);
}

// "method" and a key of a node, both or neither: "key", the password the node's server is set
// up with (its master key is derived from it as peers do), or "raw_key", the master key itself
// in Base64 (URL-safe or standard, padding optional), used as it is. Keys are secrets: no
// message quotes them.
std::optional<tunnel::NodeCredentials> readCredentials(const Json &value, const std::string &path) {
    // Only the three credential members decide anything here; address is checked just for
    // presence.
    const bool hasMethod = value.contains("method");
    const bool hasPassword = value.contains("key");
    const bool hasRawKey = value.contains("raw_key");
    if (!hasMethod && !hasPassword && !hasRawKey)
        return std::nullopt;
    // The checks run in this order, so the message names the first rule broken: both keys given,
    // then a method or key alone, then credentials without an address.
    if (hasPassword && hasRawKey)
        invalid(path, "key and raw_key exclude each other");
    if (!hasMethod || !(hasPassword || hasRawKey))
        invalid(path, "method and key go together");
    // A node without an address is run by the runtime itself (see EntryNodeProfile), so
    // credentials given for it are refused.
    if (!value.contains("address"))
        invalid(path, "method and key need an address");
    // readText runs before the name lookup, so an empty or non-string method gets the generic
    // message under path.method.
    const auto method = tunnel::cipherMethodFromName(readText(value.at("method"), path + ".method"));
    if (!method)
        invalid(path + ".method", "must be chacha20-ietf-poly1305 or aes-256-gcm");
    if (hasRawKey) {
        const auto key = decodeRawKey(value.at("raw_key"));
        if (!key)
            invalid(path + ".raw_key", "must be 32 bytes in Base64");
        return tunnel::NodeCredentials{*method, *key};
    }
    // The password is checked here rather than with readText so that the message names path.key;
    // like every message in this file, it never quotes the key.
    if (!value.at("key").is_string() || value.at("key").get<std::string>().empty())
        invalid(path + ".key", "must be a non-empty string");
    // The password goes through masterKeyFromPassword, whereas raw_key above is used byte for
    // byte.
    return tunnel::NodeCredentials{*method, tunnel::masterKeyFromPassword(value.at("key").get<std::string>())};
}

// Only name is mandatory. Without an address the node keeps no host and port 0, and its
// credentials stay empty because readCredentials refuses them without an address.
EntryNodeProfile readEntryNode(const Json &value, const std::string &path) {
    requireKeys(value, path, {"name", "address", "method", "key", "raw_key"});
    if (!value.contains("name"))
        invalid(path, "missing name");
    EntryNodeProfile node;
    node.name = readName(value.at("name"), path + ".name");
    if (const auto address = value.find("address"); address != value.end())
        readAddress(*address, path + ".address", node.host, node.port);
    node.credentials = readCredentials(value, path);
    return node;
}

HostProfile readHost(const Json &value, const std::string &path) {
    // Unlike an entry node, which may be given bare, a landing host with an address must also have
    // credentials.
    requireKeys(value, path, {"name", "slug", "online", "load_percent", "address", "method", "key", "raw_key"});
    for (const char *key : {"name", "slug", "online", "load_percent"}) {
        if (!value.contains(key))
            invalid(path, std::string("missing ") + key);
    }
    HostProfile host;
    host.name = readName(value.at("name"), path + ".name");
    host.slug = fromUtf8(readText(value.at("slug"), path + ".slug"));
    if (!isValidHostSlug(host.slug))
        invalid(path + ".slug", "is not a valid host slug");
    host.online = readBool(value.at("online"), path + ".online");
    const Json &load = value.at("load_percent");
    // Accepts any JSON number, integer or not, from 0 to 100 inclusive; isfinite keeps out NaN,
    // which the two comparisons alone would let through.
    if (!load.is_number() || !std::isfinite(load.get<double>()) || load.get<double>() < 0 || load.get<double>() > 100)
        invalid(path + ".load_percent", "must be a number from 0 to 100");
    host.loadPercent = load.get<double>();
    if (const auto address = value.find("address"); address != value.end()) {
        readAddress(*address, path + ".address", host.host, host.port);
        // Checking method alone is enough here, because readCredentials below then demands the
        // key, so half a pair still fails.
        if (!value.contains("method"))
            invalid(path, "a landing host with an address needs method and key");
    }
    host.credentials = readCredentials(value, path);
    return host;
}

// Each member that is present overwrites one field of the default traffic; absent members keep the
// value already in `traffic`.
void readTraffic(const Json &value, TrafficProfile &traffic) {
    requireKeys(value, "traffic", {"uplink_bytes", "downlink_bytes", "threshold_bytes", "speed_bps", "resets_at"});
    // The byte counters may take the whole non-negative int64 range.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    if (value.contains("uplink_bytes"))
        traffic.uplinkBytes = readInt(value.at("uplink_bytes"), "traffic.uplink_bytes", 0, max);
    if (value.contains("downlink_bytes"))
        traffic.downlinkBytes = readInt(value.at("downlink_bytes"), "traffic.downlink_bytes", 0, max);
    if (value.contains("threshold_bytes"))
        traffic.thresholdBytes = readInt(value.at("threshold_bytes"), "traffic.threshold_bytes", 0, max);
    // speed_bps must be at least 1, the same as the struct's default.
    if (value.contains("speed_bps"))
        traffic.speedBps = readInt(value.at("speed_bps"), "traffic.speed_bps", 1, max);
    if (value.contains("resets_at")) {
        const QString text = fromUtf8(readText(value.at("resets_at"), "traffic.resets_at"));
        // The time is validated with ISODateWithMs, but the original text is stored rather than a
        // reformatted one.
        if (!QDateTime::fromString(text, Qt::ISODateWithMs).isValid())
            invalid("traffic.resets_at", "must be an ISO 8601 time");
        traffic.resetsAt = text;
    }
}

// Merges like readTraffic: a missing member keeps the current value. state must be exactly "ready"
// or "required", case-sensitive, and retry_after_seconds must be 1 to 30.
void readAccess(const Json &value, AccessProfile &access) {
    requireKeys(value, "access", {"state", "retry_after_seconds"});
    if (value.contains("state")) {
        const std::string state = readText(value.at("state"), "access.state");
        if (state != "ready" && state != "required")
            invalid("access.state", "must be ready or required");
        access.authorizationRequired = state == "required";
    }
    if (value.contains("retry_after_seconds"))
        access.retryAfterSeconds = int(readInt(value.at("retry_after_seconds"), "access.retry_after_seconds", 1, 30));
}

void readRelease(const Json &value, ReleaseProfile &release) {
    requireKeys(value, "release", {"update", "latest_version", "minimum_version", "download_url", "release_notes"});
    if (value.contains("update")) {
        const std::string update = readText(value.at("update"), "release.update");
        if (update == "current")
            release.update = UpdateLevel::Current;
        else if (update == "optional")
            release.update = UpdateLevel::Optional;
        else if (update == "required")
            release.update = UpdateLevel::Required;
        else
            invalid("release.update", "must be current, optional or required");
    }
    // Versions come as a pair: latest_version alone fails here, before either version is parsed.
    if (value.contains("latest_version") != value.contains("minimum_version"))
        invalid("release", "latest_version and minimum_version go together");
    if (value.contains("latest_version")) {
        release.latestVersion =
            clientVersionFromText(fromUtf8(readText(value.at("latest_version"), "release.latest_version")));
        release.minimumVersion =
            clientVersionFromText(fromUtf8(readText(value.at("minimum_version"), "release.minimum_version")));
        // Either text must be accepted by clientVersionFromText; an empty result for one of them
        // fails the pair.
        if (!release.latestVersion || !release.minimumVersion)
            invalid("release", "versions must be X.Y.Z");
        // Equal versions pass; only a minimum above the latest is refused.
        if (*release.minimumVersion > *release.latestVersion)
            invalid("release.minimum_version", "is above latest_version");
    }
    if (value.contains("download_url")) {
        const QString url = fromUtf8(readText(value.at("download_url"), "release.download_url"));
        // isSafeWebUrl decides, with maxDownloadUrlLength as its length cap.
        if (!isSafeWebUrl(url, maxDownloadUrlLength))
            invalid("release.download_url", "must be an https link (or http to the loopback host)");
        release.downloadUrl = url;
    }
    if (value.contains("release_notes")) {
        const QString notes = fromUtf8(readText(value.at("release_notes"), "release.release_notes"));
        // The notes are kept untrimmed; only their trimmed form has to be non-empty.
        if (notes.trimmed().isEmpty() || codePointCount(notes) > maxReleaseNotesLength)
            invalid("release.release_notes", "must hold 1 to 4000 characters");
        release.releaseNotes = notes;
    }
}

// Both timings range from 0 to kMaxDelayMs, and a missing one keeps its current value.
void readTunnel(const Json &value, TunnelTimingProfile &tunnel) {
    requireKeys(value, "tunnel", {"start_ms", "stop_ms"});
    if (value.contains("start_ms"))
        tunnel.startMs = int(readInt(value.at("start_ms"), "tunnel.start_ms", 0, kMaxDelayMs));
    if (value.contains("stop_ms"))
        tunnel.stopMs = int(readInt(value.at("stop_ms"), "tunnel.stop_ms", 0, kMaxDelayMs));
}

// Maps a name through methodFromName; an unknown one fails under `path` with the name quoted.
RuntimeMethod knownMethod(const std::string &name, const std::string &path) {
    const std::optional<RuntimeMethod> method = methodFromName(name);
    if (!method)
        invalid(path, "unknown method " + name);
    return *method;
}

// Replaces the whole delay map: each key must name a known method and each value is its delay,
// from 0 to kMaxDelayMs.
std::map<RuntimeMethod, int> readDelays(const Json &value) {
    if (!value.is_object())
        invalid("delays_ms", "must be an object");
    std::map<RuntimeMethod, int> delays;
    for (const auto &[name, delay] : value.items())
        delays[knownMethod(name, "delays_ms")] = int(readInt(delay, "delays_ms." + name, 0, kMaxDelayMs));
    return delays;
}

std::map<RuntimeMethod, CommandError> readFailures(const Json &value) {
    if (!value.is_object())
        invalid("failures", "must be an object");
    std::map<RuntimeMethod, CommandError> failures;
    // Each entry is an object with a required error and an optional error_code and error_stage.
    // Because the code is read first, a stage is accepted only next to a code.
    for (const auto &[name, failure] : value.items()) {
        const std::string path = "failures." + name;
        const RuntimeMethod method = knownMethod(name, "failures");
        requireKeys(failure, path, {"error", "error_code", "error_stage"});
        if (!failure.contains("error"))
            invalid(path, "missing error");
        const QString message = fromUtf8(readText(failure.at("error"), path + ".error"));
        QString code;
        QString stage;
        if (failure.contains("error_code"))
            code = fromUtf8(readText(failure.at("error_code"), path + ".error_code"));
        if (failure.contains("error_stage")) {
            if (code.isEmpty())
                invalid(path + ".error_stage", "needs an error_code");
            stage = fromUtf8(readText(failure.at("error_stage"), path + ".error_stage"));
        }
        failures.emplace(method, CommandError(message, code, stage));
    }
    return failures;
}

// The array's strings are joined into one text, each followed by a newline, which
// DirectRules::parse reads as rule lines; a string holding a newline therefore yields more than
// one line. A DirectRulesError is rethrown as a ProfileError under direct_rules with the parser's
// message.
std::shared_ptr<const DirectRules> readDirectRules(const Json &value) {
    if (!value.is_array())
        invalid("direct_rules", "must be an array of rule lines");
    std::string text;
    for (std::size_t index = 0; index < value.size(); ++index) {
        if (!value[index].is_string())
            invalid("direct_rules[" + std::to_string(index) + "]", "must be a string");
        text += value[index].get<std::string>();
        text += '\n';
    }
    try {
        return std::make_shared<const DirectRules>(DirectRules::parse(text));
    } catch (const DirectRulesError &error) {
        invalid("direct_rules", error.what());
    }
}

// Names are taken as given; each value must be text that asio::ip::make_address accepts, IPv4 or
// IPv6. The error_code overload reports a bad address without throwing, so it can be turned into a
// ProfileError.
std::map<std::string, asio::ip::address> readExitHosts(const Json &value) {
    if (!value.is_object())
        invalid("exit_hosts", "must be an object");
    std::map<std::string, asio::ip::address> hosts;
    for (const auto &[name, address] : value.items()) {
        const std::string path = "exit_hosts." + name;
        std::error_code error;
        const auto parsed = asio::ip::make_address(readText(address, path), error);
        if (error)
            invalid(path, "must be an IP address");
        hosts[name] = parsed;
    }
    return hosts;
}

// Reads each element with `read`, passing a path with the element's index, such as entry_nodes[1],
// so nested messages read entry_nodes[1].address.
template <typename T, typename Reader>
std::vector<T> readArray(const Json &value, const std::string &path, Reader read) {
    if (!value.is_array())
        invalid(path, "must be an array");
    std::vector<T> items;
    for (std::size_t index = 0; index < value.size(); ++index)
        items.push_back(read(value[index], path + "[" + std::to_string(index) + "]"));
    return items;
}
} // namespace

// The profile used without a file, and the base every parsed profile starts from. It has two entry
// nodes and four landing hosts, none with an address, so the runtime runs each of them itself,
// plus fixed traffic figures.
ServiceProfile defaultServiceProfile() {
    ServiceProfile profile;
    profile.entryNodes = {
        {QStringLiteral("上海 电信 A"), std::nullopt, 0, std::nullopt},
        {QStringLiteral("广州 移动 B"), std::nullopt, 0, std::nullopt},
    };
    profile.hosts = {
        {QStringLiteral("香港 01"), QStringLiteral("hk-01"), true, 37.5, std::nullopt, 0, std::nullopt},
        {QStringLiteral("日本 东京 01"), QStringLiteral("jp-01"), true, 52, std::nullopt, 0, std::nullopt},
        {QStringLiteral("新加坡 01"), QStringLiteral("sg-01"), true, 18.25, std::nullopt, 0, std::nullopt},
        {QStringLiteral("美国 洛杉矶 01"), QStringLiteral("us-01"), true, 64, std::nullopt, 0, std::nullopt},
    };
    profile.traffic.uplinkBytes = 1288490189;
    profile.traffic.downlinkBytes = 9878424780;
    profile.traffic.thresholdBytes = 214748364800;
    profile.traffic.speedBps = 10000000;
    // The no-op deleter lets the shared_ptr point at the object DirectRules::bundled() returns
    // without ever deleting it.
    profile.directRules = std::shared_ptr<const DirectRules>(&DirectRules::bundled(), [](const DirectRules *) {});
    return profile;
}

// Sections are read one at a time and the first invalid value throws, so no partly built profile
// is returned.
ServiceProfile parseServiceProfile(const Json &value) {
    requireKeys(value, "profile",
                {"access", "release", "entry_nodes", "hosts", "traffic", "tunnel", "delays_ms", "failures",
                 "ech_config_list", "direct_rules", "exit_hosts"});
    // Absent sections keep the default's values. access, release, traffic and tunnel merge member
    // by member, while every other section replaces the default's field whole.
    ServiceProfile profile = defaultServiceProfile();
    if (value.contains("access"))
        readAccess(value.at("access"), profile.access);
    if (value.contains("release"))
        readRelease(value.at("release"), profile.release);
    // A given entry_nodes list replaces both default nodes, even when it is empty; node names must
    // be distinct, compared exactly.
    if (value.contains("entry_nodes")) {
        profile.entryNodes = readArray<EntryNodeProfile>(value.at("entry_nodes"), "entry_nodes", readEntryNode);
        std::set<QString> names;
        for (const auto &node : profile.entryNodes) {
            if (!names.insert(node.name).second)
                invalid("entry_nodes", "duplicate name " + utf8(node.name));
        }
    }
    // Landing hosts are told apart by slug, so slugs must be distinct, while names may repeat.
    if (value.contains("hosts")) {
        profile.hosts = readArray<HostProfile>(value.at("hosts"), "hosts", readHost);
        std::set<QString> slugs;
        for (const auto &host : profile.hosts) {
            if (!slugs.insert(host.slug).second)
                invalid("hosts", "duplicate slug " + utf8(host.slug));
        }
    }
    if (value.contains("traffic"))
        readTraffic(value.at("traffic"), profile.traffic);
    if (value.contains("tunnel"))
        readTunnel(value.at("tunnel"), profile.tunnel);
    if (value.contains("delays_ms"))
        profile.delaysMs = readDelays(value.at("delays_ms"));
    if (value.contains("failures"))
        profile.failures = readFailures(value.at("failures"));
    if (value.contains("ech_config_list")) {
        const QString list = fromUtf8(readText(value.at("ech_config_list"), "ech_config_list"));
        if (!isValidEchConfigList(list))
            invalid("ech_config_list", "must be canonical unpadded base64url of 6 to 16384 bytes");
        profile.echConfigList = list;
    }
    if (value.contains("direct_rules"))
        profile.directRules = readDirectRules(value.at("direct_rules"));
    if (value.contains("exit_hosts"))
        profile.exitHosts = readExitHosts(value.at("exit_hosts"));
    return profile;
}

namespace {

// Opens path for reading; a FIFO or device there is refused instead of blocking the runtime.
void openRegularFile(QFile &file, const QString &path) {
#ifdef Q_OS_UNIX
    // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO; O_CLOEXEC keeps
    // the descriptor out of child processes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ProfileError(utf8(path) + ": " + std::strerror(errno));
    struct stat info {};
    // Only a regular file passes; a directory, FIFO or device is refused. Until QFile takes the
    // descriptor, every failure path closes it here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ProfileError(utf8(path) + ": not a regular file");
    }
    // AutoCloseHandle hands the descriptor to QFile, which closes it when it is closed or
    // destroyed.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw ProfileError(utf8(path) + ": " + utf8(file.errorString()));
    }
#else
    // On other platforms the file is opened by name, without the file-type check.
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ProfileError(utf8(path) + ": " + utf8(file.errorString()));
#endif
}

} // namespace

// Throws ProfileError for a file that cannot be opened or is not regular, one that is too large,
// invalid JSON, or any invalid value found by parseServiceProfile.
ServiceProfile loadServiceProfile(const QString &path) {
    QFile file;
    openRegularFile(file, path);
    // Read one byte past the cap rather than trusting the size, which can change under us.
    const QByteArray bytes = file.read(kMaxProfileBytes + 1);
    // The cap applies to the bytes actually read, so a file of exactly 4 MiB passes and one byte
    // more fails.
    if (bytes.size() > kMaxProfileBytes)
        throw ProfileError(utf8(path) + ": larger than 4 MiB");
    std::string reason;
    // parseBoundedJson signals failure with a discarded value and fills in the reason.
    const Json value = parseBoundedJson(bytes.constBegin(), bytes.constEnd(), JsonLimits{}, &reason);
    if (value.is_discarded())
        throw ProfileError(utf8(path) + ": not valid JSON (" + reason + ")");
    return parseServiceProfile(value);
}

// Either environment variable may be unset or empty; an empty profile path means the default
// profile.
ServiceProfile serviceProfileFromEnvironment() {
    const QString path = qEnvironmentVariable(kProfileEnvironmentVariable);
    ServiceProfile profile = path.isEmpty() ? defaultServiceProfile() : loadServiceProfile(path);
    const QString ports = qEnvironmentVariable(kProxyPortsEnvironmentVariable);
    // Ports are given as "SOCKS,HTTP", each trimmed: " 1080 , 8118" gives 1080 and 8118. Anything
    // other than exactly two parts leaves both flags false and throws, as does a non-number or a
    // value above 65535.
    if (!ports.isEmpty()) {
        const QStringList parts = ports.split(QLatin1Char(','));
        bool socksOk = false;
        bool httpOk = false;
        const uint socks = parts.size() == 2 ? parts[0].trimmed().toUInt(&socksOk) : 0;
        const uint http = parts.size() == 2 ? parts[1].trimmed().toUInt(&httpOk) : 0;
        if (!socksOk || !httpOk || socks > 65535 || http > 65535)
            throw ProfileError(std::string(kProxyPortsEnvironmentVariable) + ": must be SOCKS_PORT,HTTP_PORT");
        // Without the variable the profile keeps the defaults of LocalProxyPortsProfile, since the
        // JSON never sets the ports.
        profile.localProxyPorts = {std::uint16_t(socks), std::uint16_t(http)};
    }
    return profile;
}

} // namespace brimlo::runtime_service
