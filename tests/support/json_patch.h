#pragma once
// JSON values written as text, and a way to break one member of a valid value at a time.

#include "protocol/json_text.h"

#include <QString>

namespace brimlo::testing {

inline Json json(const QString &text) { return Json::parse(text.toStdString()); }
inline Json json(const char *text) { return Json::parse(text); }

// Replaces the member at a JSON pointer with the given JSON text; "<remove>" deletes it.
inline Json patched(Json base, const QString &pointer, const QString &replacement) {
    const Json::json_pointer at(pointer.toStdString());
    if (replacement == QLatin1String("<remove>"))
        base.at(at.parent_pointer()).erase(at.back());
    else
        base[at] = json(replacement);
    return base;
}

} // namespace brimlo::testing
