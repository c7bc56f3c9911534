#pragma once
// JSON parsing with limits checked while the text is read, before the document is built, so
// that input of any shape costs at most a small multiple of its size. Nesting (each level an
// allocation), keys per object (ordered objects insert in linear time) and values in total are
// bounded. Header-only and Qt-free, so both the client and the runtime read through it.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace brimlo {

struct JsonLimits {
    std::size_t maxDepth = 64;
    std::size_t maxKeysPerObject = 256;
    std::size_t maxKeys = 65536;
    std::size_t maxValues = 1u << 20;
};

namespace detail {

class BoundedJsonBuilder {
public:
    using Json = nlohmann::ordered_json;

    BoundedJsonBuilder(Json &root, const JsonLimits &limits) : m_root(root), m_limits(limits) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string &) { return add(Json(value)); }
    bool string(std::string &value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t &) { return false; }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(std::string &name) {
        if (++m_keysInOpen.back() > m_limits.maxKeysPerObject)
            return refuse("too many keys in one object");
        if (++m_keys > m_limits.maxKeys)
            return refuse("too many keys");
        m_member = &(*m_open.back())[name];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) {
        return refuse(error.what());
    }

    const std::string &reason() const { return m_reason; }

private:
    bool refuse(std::string reason) {
        m_reason = std::move(reason);
        return false;
    }

    bool add(Json value) { return place(std::move(value)) != nullptr; }

    Json *place(Json value) {
        if (++m_values > m_limits.maxValues) {
            refuse("too many values");
            return nullptr;
        }
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json &parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool open(Json container) {
        if (m_open.size() >= m_limits.maxDepth)
            return refuse("nested too deeply");
        Json *placed = place(std::move(container));
        if (!placed)
            return false;
        m_open.push_back(placed);
        m_keysInOpen.push_back(0);
        return true;
    }

    bool close() {
        m_open.pop_back();
        m_keysInOpen.pop_back();
        return true;
    }

    Json &m_root;
    const JsonLimits &m_limits;
    std::vector<Json *> m_open;
    std::vector<std::size_t> m_keysInOpen;
    Json *m_member = nullptr;
    std::string m_reason;
    std::size_t m_keys = 0;
    std::size_t m_values = 0;
};

} // namespace detail

// The document in [begin, end), or a discarded value when the text is not JSON or breaks a
// limit; then reason, when given, says why (in English, for logs and error details).
template <typename Iterator>
nlohmann::ordered_json parseBoundedJson(Iterator begin, Iterator end, const JsonLimits &limits = {},
                                        std::string *reason = nullptr) {
    nlohmann::ordered_json root;
    detail::BoundedJsonBuilder builder(root, limits);
    if (nlohmann::ordered_json::sax_parse(begin, end, &builder))
        return root;
    if (reason)
        *reason = builder.reason();
    return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
}

} // namespace brimlo
