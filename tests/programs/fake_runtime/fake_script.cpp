/*
 * Loads the test script once from the file named by the environment and answers typed lookups on
 * its top-level members. Each accessor returns a neutral value (nullopt, false, empty string,
 * null, empty object) when a member is absent or has the wrong JSON type, so callers need no
 * checks of their own. Read and parse failures end the process with distinct codes.
 */
#include "fake_script.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace fake {

FakeScript FakeScript::fromEnvironment() {
    FakeScript script;
    const QString path = qEnvironmentVariable("BRIMLO_FAKE_RUNTIME_SCRIPT");
    if (path.isEmpty())
        return script;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fake-runtime: cannot read script %s\n", qPrintable(path));
        // Exit code 90 means the named file could not be opened; 91 below means its contents are
        // not valid JSON.
        std::exit(90);
    }
    const QByteArray bytes = file.readAll();
    try {
        script.m_value = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "fake-runtime: bad script: %s\n", error.what());
        std::exit(91);
    }
    return script;
}

std::optional<int> FakeScript::intMember(const char *key) const {
    const auto found = m_value.find(key);
    // Only JSON integers count: a value such as 1.5 or "2" gives nullopt.
    if (found == m_value.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<int>();
}

bool FakeScript::flag(const char *key) const {
    const auto found = m_value.find(key);
    return found != m_value.end() && found->is_boolean() && found->get<bool>();
}

QString FakeScript::text(const char *key) const {
    const auto found = m_value.find(key);
    if (found == m_value.end() || !found->is_string())
        return {};
    return QString::fromStdString(found->get<std::string>());
}

Json FakeScript::ruleFor(const std::string &method, qint64 request) const {
    const auto rules = m_value.find("rules");
    if (rules == m_value.end() || !rules->is_array())
        return nullptr;
    for (const Json &rule : *rules) {
        // A rule with neither key matches every request; with both, both must agree, e.g.
        // {"method":"connect","request":2} fits only a connect that is the second request read.
        if (rule.contains("method") && rule["method"] != method)
            continue;
        if (rule.contains("request") && rule["request"] != request)
            continue;
        return rule;
    }
    return nullptr;
}

const Json &FakeScript::launcher() const {
    // A static empty object keeps the returned reference valid when the script has no launcher
    // member.
    static const Json empty = Json::object();
    const auto found = m_value.find("launcher");
    return found == m_value.end() ? empty : *found;
}

} // namespace fake
