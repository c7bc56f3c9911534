// The client's side of the line protocol: bytes from the runtime, split into lines, read as
// response envelopes, and each result read by the reply schemas. Every defect must end in one
// of the typed failures; anything else (a crash, a sanitizer report) is a finding.

#include "runtime/schemas/installed_application_schema.h"
#include "runtime/schemas/runtime_response_schema.h"
#include "runtime/wire/line_splitter.h"
#include "runtime/wire/response_envelope.h"

#include <cstddef>
#include <cstdint>

using namespace brimlo;

namespace {

void readResult(const nlohmann::ordered_json &result) {
    const InstalledClient client{clientVersionFromText(QStringLiteral("1.4.0")), QStringLiteral("linux")};
    try {
        parseRuntimeResponse(result, ConnectionStatus{}, client);
    } catch (const Failure &) {
    }
    try {
        parseInstalledApplications(result);
    } catch (const Failure &) {
    }
}

void readLine(std::string_view line) {
    try {
        const ResponseEnvelope envelope = readResponseEnvelope(line);
        if (envelope.result)
            readResult(*envelope.result);
    } catch (const MalformedResponse &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The first byte cuts the input into two chunks, so lines that span chunks are covered too.
    const std::size_t cut = size == 0 ? 0 : data[0] % size;
    const char *bytes = reinterpret_cast<const char *>(data);
    LineSplitter splitter;
    try {
        for (const QByteArrayView chunk : {QByteArrayView(bytes, qsizetype(cut)),
                                           QByteArrayView(bytes + cut, qsizetype(size - cut))}) {
            splitter.push(chunk);
            while (const auto line = splitter.nextLine())
                readLine(*line);
        }
        if (const auto last = splitter.finish())
            readLine(*last);
    } catch (const FormatError &) {
    }
    return 0;
}
