// brimlo-runtime's side of the line protocol: bytes from the client, split into lines, each
// read as a request envelope and routed by method name, and every reply line encoded. Nothing
// may throw past the envelope reader; a refused line must still give a reply within the limit.

#include "control/line_splitter.h"
#include "control/request_envelope.h"
#include "protocol/protocol_limits.h"
#include "protocol/runtime_method.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace brimlo;
using namespace brimlo::runtime_service;

namespace {

void checkReply(const QByteArray &reply) {
    if (reply.size() > maxWireLineBytes || reply.contains('\n'))
        std::abort();
}

void serveLine(const QByteArray &line) {
    const ParsedLine parsed = parseRequestLine(line);
    if (const auto *request = std::get_if<Request>(&parsed)) {
        if (!methodFromName(request->method))
            checkReply(errorReplyLine(request->id, CommandError(QStringLiteral("未知命令"))));
        else
            checkReply(successReplyLine(request->id, request->params));
    } else if (const auto *rejected = std::get_if<RejectedRequest>(&parsed)) {
        checkReply(errorReplyLine(rejected->id, rejected->error));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::size_t cut = size == 0 ? 0 : data[0] % size;
    const char *bytes = reinterpret_cast<const char *>(data);
    LineSplitter splitter;
    for (const QByteArrayView chunk :
         {QByteArrayView(bytes, qsizetype(cut)), QByteArrayView(bytes + cut, qsizetype(size - cut))})
        for (const SplitLine &line : splitter.feed(chunk))
            if (line.kind == SplitLine::Kind::Line)
                serveLine(line.bytes);
    if (const auto last = splitter.finish())
        serveLine(last->bytes);
    return 0;
}
