/*
 * Builds the request envelope as an ordered_json, so the members serialize as id, method, params.
 * A missing params becomes an empty object, and a params that is present but not an object is
 * refused before anything is built.
 */
#include "runtime/wire/request_encoding.h"

#include "common/failures.h"

namespace brimlo {

std::string encodeRequest(qint64 id, const QString &method, std::optional<nlohmann::ordered_json> params) {
    if (params && !params->is_object())
        throw InvalidArgumentError(QStringLiteral("params"), QStringLiteral("request parameters must be a JSON object"),
                                   QString::fromLatin1(params->type_name()));
    nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
    envelope["id"] = id;
    envelope["method"] = method.toStdString();
    envelope["params"] = params ? std::move(*params) : nlohmann::ordered_json::object();
    // Compact, and non-ASCII text stays UTF-8 instead of \u escapes.
    return envelope.dump();
}

} // namespace brimlo
