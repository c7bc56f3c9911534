#pragma once
// A shell channel that answers from a script: a fixed answer, or a failure, per call.

#include "platform/shell_channel.h"

#include <exception>
#include <functional>

namespace brimlo::testing {

class ScriptedShellChannel final : public ShellChannel {
public:
    using Script = std::function<QVariant(const QString &method, const QVariant &argument)>;

    explicit ScriptedShellChannel(Script script) : m_script(std::move(script)) {}

    QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument) override {
        ++calls;
        lastMethod = method;
        lastArgument = argument;
        co_return m_script(method, argument);
    }

    int calls = 0;
    QString lastMethod;
    QVariant lastArgument;

private:
    Script m_script;
};

} // namespace brimlo::testing
