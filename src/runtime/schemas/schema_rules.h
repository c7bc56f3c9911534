#pragma once
// The member rules every runtime reply is checked with. Each rule takes the value and the
// path it is reported under and raises SchemaError naming that path on the first defect.

#include "protocol/code_points.h"
#include "protocol/json_fwd.h"

#include <QString>

#include <initializer_list>
#include <optional>
#include <string_view>

namespace brimlo {

[[noreturn]] void failSchema(const QString &message);

// "path[index]", the path of an array element.
QString elementPath(const QString &path, qsizetype index);
// "path.key", the path of an object member.
QString memberPath(const QString &path, std::string_view key);

// The member `key` of an object, or a shared null when it is absent (or the value is no object).
const Json &memberOrNull(const Json &object, std::string_view key);
bool hasMember(const Json &object, std::string_view key);

const Json &requireObject(const Json &value, const QString &path);
const Json &requireArray(const Json &value, const QString &path);
QString requireString(const Json &value, const QString &path);
// Rejects a text that is empty once trimmed; the untrimmed text is returned.
QString requireNotBlankString(const Json &value, const QString &path);
bool requireBool(const Json &value, const QString &path);
// Integers only (a number written with a fraction fails); min <= value <= max.
qint64 requireInt(const Json &value, const QString &path, qint64 min, std::optional<qint64> max = std::nullopt);
// Any integer or real number that is finite.
double requireFiniteNumber(const Json &value, const QString &path);

// Every required key present (first missing reported, in the listed order), then every key
// of the object required or optional (first stranger reported, in the object's order).
void requireFields(const Json &object, const QString &path, std::initializer_list<std::string_view> required,
                   std::initializer_list<std::string_view> optional = {});

// Element i of an array, checked as an object under "path[i]".
const Json &requireElementObject(const Json &array, qsizetype index, const QString &arrayPath);

} // namespace brimlo
