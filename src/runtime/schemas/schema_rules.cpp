/*
 * Shared checks for runtime replies: each rule either returns the value it checked or calls
 * failSchema, which throws SchemaError with the reported path followed by a fixed message. Paths
 * are built by chaining memberPath and elementPath, so memberPath("reply", "bootstrap") gives
 * "reply.bootstrap" and elementPath of that with index 2 gives "reply.bootstrap[2]". The rules
 * themselves only append a suffix to whatever path they are handed.
 */
#include "runtime/schemas/schema_rules.h"

#include "common/failures.h"
#include "protocol/json_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brimlo {

namespace {

// A string_view need not end in a zero byte, so the text is taken by explicit pointer and length.
QString keyText(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QString withSuffix(const QString &path, const char *suffix) {
    return path + QString::fromUtf8(suffix);
}

} // namespace

void failSchema(const QString &message) { throw SchemaError(message); }

QString elementPath(const QString &path, qsizetype index) {
    return path + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

QString memberPath(const QString &path, std::string_view key) { return path + QLatin1Char('.') + keyText(key); }

// The null is a function-local static, so the returned reference stays valid after the call. An
// absent member and a member that is explicitly null both come back as null; hasMember is the way
// to tell them apart.
const Json &memberOrNull(const Json &object, std::string_view key) {
    static const Json null;
    if (!object.is_object())
        return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

bool hasMember(const Json &object, std::string_view key) {
    return object.is_object() && object.find(key) != object.end();
}

const Json &requireObject(const Json &value, const QString &path) {
    if (!value.is_object())
        failSchema(withSuffix(path, " 必须是对象"));
    return value;
}

const Json &requireArray(const Json &value, const QString &path) {
    if (!value.is_array())
        failSchema(withSuffix(path, " 必须是数组"));
    return value;
}

QString requireString(const Json &value, const QString &path) {
    if (!value.is_string())
        failSchema(withSuffix(path, " 必须是字符串"));
    return QString::fromStdString(value.get_ref<const std::string &>());
}

QString requireNotBlankString(const Json &value, const QString &path) {
    QString text = requireString(value, path);
    if (text.trimmed().isEmpty())
        failSchema(withSuffix(path, " 不能为空"));
    return text;
}

bool requireBool(const Json &value, const QString &path) {
    if (!value.is_boolean())
        failSchema(withSuffix(path, " 必须是布尔值"));
    return value.get<bool>();
}

// The unsigned branch runs first because such a value may exceed int64. An unsigned value above
// the int64 maximum and a value outside [min, max] give the same out-of-range message. Example:
// with min 0 and max 65535, 70000 fails the range check, while 1.0 already fails earlier as not an
// integer.
qint64 requireInt(const Json &value, const QString &path, qint64 min, std::optional<qint64> max) {
    if (!value.is_number_integer())
        failSchema(withSuffix(path, " 必须是整数"));
    qint64 number = 0;
    if (value.is_number_unsigned()) {
        const auto unsignedNumber = value.get<std::uint64_t>();
        // Beyond int64 nothing downstream can hold it: out of any range we accept.
        if (unsignedNumber > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            failSchema(withSuffix(path, " 超出允许范围"));
        number = static_cast<qint64>(unsignedNumber);
    } else {
        number = value.get<std::int64_t>();
    }
    if (number < min || (max && number > *max))
        failSchema(withSuffix(path, " 超出允许范围"));
    return number;
}

// Integers pass too and are converted to double; isfinite then rejects NaN and both infinities.
double requireFiniteNumber(const Json &value, const QString &path) {
    if (!value.is_number())
        failSchema(withSuffix(path, " 必须是数字"));
    const double number = value.get<double>();
    if (!std::isfinite(number))
        failSchema(withSuffix(path, " 必须是有限数字"));
    return number;
}

// Missing keys are checked before unknown ones, so an object with both defects reports the missing
// key. Example: required {"a"}, optional {"b"} and the object {"c": 1} report the missing a, not
// the stranger c.
void requireFields(const Json &object, const QString &path, std::initializer_list<std::string_view> required,
                   std::initializer_list<std::string_view> optional) {
    requireObject(object, path);
    for (const std::string_view key : required) {
        if (object.find(key) == object.end())
            failSchema(path + QStringLiteral(" 缺少 ") + keyText(key));
    }
    for (const auto &member : object.items()) {
        const std::string_view key = member.key();
        const auto known = [key](std::string_view candidate) { return candidate == key; };
        if (std::none_of(required.begin(), required.end(), known) &&
            std::none_of(optional.begin(), optional.end(), known))
            failSchema(path + QStringLiteral(" 包含未知字段 ") + keyText(key));
    }
}

// The index is not bounds-checked here; callers must keep it below the array's size.
const Json &requireElementObject(const Json &array, qsizetype index, const QString &arrayPath) {
    const Json &element = array[static_cast<std::size_t>(index)];
    if (!element.is_object())
        failSchema(withSuffix(elementPath(arrayPath, index), " 必须是对象"));
    return element;
}

} // namespace brimlo
