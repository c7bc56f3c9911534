// The capture's DNS codec on whatever a client or a server might send. A message that parses
// gets a reply that parses again with the same id and question; names never exceed their bound.

#include "capture/tun/dns_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace brimlo::tun::dns;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    Message message;
    const DnsError error = parseMessage(input, message);
    if (const auto refused = formatErrorReply(input)) {
        check(size >= kHeaderSize);
        check(messageId(*refused) == messageId(input));
    }
    if (error != DnsError::none)
        return 0;
    for (const Question &question : message.questions)
        check(question.name.size() < kMaxNameLength);
    for (const Record &record : message.answers)
        check(record.name.size() < kMaxNameLength && record.target.size() < kMaxNameLength);
    if (message.questions.empty())
        return 0;

    // Addresses drawn from the input, so both families are built.
    std::vector<asio::ip::address> addresses{asio::ip::address_v4(size), asio::ip::make_address_v6("2001:db8::1")};
    const std::vector<std::uint8_t> reply = buildReply(message, rcode::noError, addresses, 30);
    Message again;
    check(parseMessage(reply, again) == DnsError::none);
    check(again.id == message.id && again.isResponse() && again.questions.size() == 1);
    check(again.questions.front().name == message.questions.front().name);
    check(again.questions.front().type == message.questions.front().type);
    for (const Record &record : again.answers)
        check(record.address && record.ttl == 30 && record.name == message.questions.front().name);
    return 0;
}
