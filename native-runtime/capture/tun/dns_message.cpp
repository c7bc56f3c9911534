/*
 * Reads and writes DNS wire messages with big-endian helpers. parseMessage walks the header, then
 * each question through readName, then every answer, authority and additional record through
 * readRecord, keeping only the answers and rejecting any byte left over. buildReply writes a
 * header derived from the query's id and flags, the first question as the client spelled it, and
 * one answer per matching address that points back at that question's name. formatErrorReply
 * reuses buildReply with a message that holds only the header's id and flags.
 */
#include "capture/tun/dns_message.h"

namespace brimlo::tun::dns {
namespace {

// Every caller has already checked that `at` and `at + 1` lie within `bytes`.
std::uint16_t load16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint16_t((bytes[at] << 8) | bytes[at + 1]);
}

void put16(std::vector<std::uint8_t> &out, std::uint16_t value) {
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

void put32(std::vector<std::uint8_t> &out, std::uint32_t value) {
    put16(out, std::uint16_t(value >> 16));
    put16(out, std::uint16_t(value));
}

// ASCII-only lowering, so it does not depend on a locale; bytes outside A to Z pass through
// unchanged.
char lower(std::uint8_t byte) {
    return byte >= 'A' && byte <= 'Z' ? char(byte + ('a' - 'A')) : char(byte);
}

// Reads the name at `offset` and moves `offset` past it (past the first pointer, when it has one).
// Every pointer must point before the lowest position read so far, so each jump goes further back
// and the walk ends; the name's length bounds it as well.
DnsError readName(std::span<const std::uint8_t> bytes, std::size_t &offset, std::string &name,
                  std::string *spelled = nullptr) {
    name.clear();
    if (spelled)
        spelled->clear();
    // `position` is where the next length byte is read. `lowest` is the smallest position reached
    // so far, and any pointer must point below it.
    std::size_t position = offset;
    std::size_t lowest = offset;
    // Counts length bytes plus label bytes, but not pointers, against the 255-byte cap.
    std::size_t wireLength = 0;
    bool jumped = false;
    for (;;) {
        if (position >= bytes.size())
            return DnsError::truncated;
        const std::uint8_t length = bytes[position];
        // Both top bits set mark a compression pointer, a 14-bit offset from the message start.
        // For example, bytes C0 0C give target 12, the first byte after the header.
        if ((length & 0xC0) == 0xC0) {
            if (position + 1 >= bytes.size())
                return DnsError::truncated;
            const std::size_t target = std::size_t(length & 0x3F) << 8 | bytes[position + 1];
            if (target >= lowest)
                return DnsError::badPointer;
            // Only the first pointer sets the caller's offset, two bytes past it. Later jumps stay
            // inside data that was already pointed to.
            if (!jumped)
                offset = position + 2;
            jumped = true;
            lowest = target;
            position = target;
            continue;
        }
        // Top bits 01 or 10 are extended label types, which are refused.
        if (length & 0xC0)
            return DnsError::badLabel;
        wireLength += 1 + std::size_t(length);
        if (wireLength > kMaxNameLength)
            return DnsError::nameTooLong;
        // The terminating zero counts toward the cap. For example, "a.b" takes 2 + 2 + 1 = 5 wire
        // bytes.
        if (length == 0) {
            if (!jumped)
                offset = position + 1;
            return DnsError::none;
        }
        if (position + 1 + length > bytes.size())
            return DnsError::truncated;
        if (!name.empty()) {
            name.push_back('.');
            if (spelled)
                spelled->push_back('.');
        }
        for (std::size_t at = position + 1; at <= position + length; ++at) {
            // A dot inside a label could not be told apart from a separator in the dotted text.
            if (bytes[at] == '.')
                return DnsError::badLabel;
            name.push_back(lower(bytes[at]));
            if (spelled)
                spelled->push_back(char(bytes[at]));
        }
        position += 1 + std::size_t(length);
    }
}

DnsError readRecord(std::span<const std::uint8_t> bytes, std::size_t &offset, Record &record) {
    if (const DnsError error = readName(bytes, offset, record.name); error != DnsError::none)
        return error;
    // Type, class, TTL and data length take 10 fixed bytes.
    if (offset + 10 > bytes.size())
        return DnsError::truncated;
    record.type = load16(bytes, offset);
    record.klass = load16(bytes, offset + 2);
    record.ttl = std::uint32_t(load16(bytes, offset + 4)) << 16 | load16(bytes, offset + 6);
    const std::size_t length = load16(bytes, offset + 8);
    offset += 10;
    if (offset + length > bytes.size())
        return DnsError::truncated;
    const std::span<const std::uint8_t> data = bytes.subspan(offset, length);
    // Only IN A, IN AAAA and CNAME (of any class) fill these fields. The data of any other type is
    // skipped unread.
    record.address.reset();
    record.target.clear();
    if (record.klass == kClassIn && record.type == kTypeA) {
        if (length != 4)
            return DnsError::badRecord;
        record.address = asio::ip::address_v4({data[0], data[1], data[2], data[3]});
    } else if (record.klass == kClassIn && record.type == kTypeAaaa) {
        if (length != 16)
            return DnsError::badRecord;
        asio::ip::address_v6::bytes_type raw;
        std::copy(data.begin(), data.end(), raw.begin());
        record.address = asio::ip::address_v6(raw);
    } else if (record.type == kTypeCname) {
        std::size_t inner = offset;
        // The pointed-to name may lie anywhere before; its own bytes must stay inside the record.
        if (const DnsError error = readName(bytes.first(offset + length), inner, record.target); error != DnsError::none)
            return error == DnsError::truncated ? DnsError::badRecord : error;
        // The name must fill the record data exactly. Leftover data bytes after it are refused.
        if (inner != offset + length)
            return DnsError::badRecord;
    }
    offset += length;
    return DnsError::none;
}

// Writes each dot-separated part as a length byte followed by its bytes, then the zero root byte;
// an empty name gives only that zero byte. The names passed in come from readName, whose labels
// are under 64 bytes, so each length fits.
void putName(std::vector<std::uint8_t> &out, const std::string &name) {
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string::npos)
            end = name.size();
        out.push_back(std::uint8_t(end - start));
        out.insert(out.end(), name.begin() + std::ptrdiff_t(start), name.begin() + std::ptrdiff_t(end));
        start = end + 1;
    }
    out.push_back(0);
}

} // namespace

// Returns "unknown" only for a value outside the enumerators.
const char *dnsErrorName(DnsError error) {
    switch (error) {
    case DnsError::none: return "none";
    case DnsError::truncated: return "truncated";
    case DnsError::badPointer: return "bad compression pointer";
    case DnsError::nameTooLong: return "name too long";
    case DnsError::badLabel: return "bad label";
    case DnsError::trailingBytes: return "trailing bytes";
    case DnsError::badRecord: return "bad record";
    }
    return "unknown";
}

DnsError parseMessage(std::span<const std::uint8_t> bytes, Message &message) {
    // Reset first so nothing from an earlier message survives. On an error, whatever was read
    // before it stays filled in.
    message = Message{};
    if (bytes.size() < kHeaderSize)
        return DnsError::truncated;
    message.id = load16(bytes, 0);
    message.flags = load16(bytes, 2);
    // Each count can be up to 65535, but every question needs at least five bytes, so a large
    // count on short input soon ends as truncated.
    const std::size_t questions = load16(bytes, 4);
    const std::size_t answers = load16(bytes, 6);
    message.authorityCount = load16(bytes, 8);
    message.additionalCount = load16(bytes, 10);
    std::size_t offset = kHeaderSize;
    for (std::size_t index = 0; index < questions; ++index) {
        Question question;
        if (const DnsError error = readName(bytes, offset, question.name, &question.spelled); error != DnsError::none)
            return error;
        if (offset + 4 > bytes.size())
            return DnsError::truncated;
        question.type = load16(bytes, offset);
        question.klass = load16(bytes, offset + 2);
        offset += 4;
        message.questions.push_back(std::move(question));
    }
    // Authority and additional records are read only to check their bounds. The sum of three
    // 16-bit counts cannot overflow.
    const std::size_t records = answers + message.authorityCount + message.additionalCount;
    for (std::size_t index = 0; index < records; ++index) {
        Record record;
        if (const DnsError error = readRecord(bytes, offset, record); error != DnsError::none)
            return error;
        if (index < answers)
            message.answers.push_back(std::move(record));
    }
    return offset == bytes.size() ? DnsError::none : DnsError::trailingBytes;
}

std::vector<std::uint8_t> buildReply(const Message &query, std::uint8_t code,
                                     const std::vector<asio::ip::address> &addresses, std::uint32_t ttl) {
    std::vector<std::uint8_t> out;
    out.reserve(512);
    // Only the first question is echoed. With no question, the reply is the header alone, which is
    // what formatErrorReply relies on.
    const Question *question = query.questions.empty() ? nullptr : &query.questions.front();
    std::vector<const asio::ip::address *> records;
    // A question takes IPv4 addresses and AAAA takes IPv6 ones. Any other type, class or code
    // yields no answer records.
    if (question && code == rcode::noError && question->klass == kClassIn) {
        for (const auto &address : addresses) {
            if ((question->type == kTypeA && address.is_v4()) || (question->type == kTypeAaaa && address.is_v6()))
                records.push_back(&address);
        }
    }
    put16(out, query.id);
    // QR, the query's opcode and RD, RA, the code.
    put16(out, std::uint16_t(0x8000 | (query.flags & 0x7900) | 0x0080 | (code & 0x0F)));
    put16(out, question ? 1 : 0);
    put16(out, std::uint16_t(records.size()));
    put16(out, 0);
    put16(out, 0);
    if (!question)
        return out;
    // The client's own spelling is echoed so a resolver that checks its letter case sees it
    // unchanged. The lowered name is used only when no spelling was kept.
    putName(out, question->spelled.empty() ? question->name : question->spelled);
    put16(out, question->type);
    put16(out, question->klass);
    for (const asio::ip::address *address : records) {
        // Offset 12 is where the question's name always starts, since it directly follows the
        // header.
        put16(out, 0xC000 | kHeaderSize); // the question's name
        put16(out, question->type);
        put16(out, kClassIn);
        put32(out, ttl);
        if (address->is_v4()) {
            const auto raw = address->to_v4().to_bytes();
            put16(out, std::uint16_t(raw.size()));
            out.insert(out.end(), raw.begin(), raw.end());
        } else {
            const auto raw = address->to_v6().to_bytes();
            put16(out, std::uint16_t(raw.size()));
            out.insert(out.end(), raw.begin(), raw.end());
        }
    }
    return out;
}

// Only the id and flags are taken from the bytes. With the question list empty, the reply carries
// FORMERR and no question.
std::optional<std::vector<std::uint8_t>> formatErrorReply(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize)
        return std::nullopt;
    Message header;
    header.id = load16(bytes, 0);
    header.flags = load16(bytes, 2);
    return buildReply(header, rcode::formatError);
}

// Fewer than two bytes read as id zero, which cannot be told apart from a real zero id.
std::uint16_t messageId(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 ? load16(bytes, 0) : 0;
}

// A buffer shorter than two bytes is left unchanged.
void setMessageId(std::span<std::uint8_t> bytes, std::uint16_t id) {
    if (bytes.size() < 2)
        return;
    bytes[0] = std::uint8_t(id >> 8);
    bytes[1] = std::uint8_t(id);
}

} // namespace brimlo::tun::dns
