#pragma once
// Runs a task that is expected to finish without waiting on the event loop (every answer of the
// scripted client and every timer of the fake clock resumes synchronously) and hands back its
// outcome, failures included.

#include "common/failures.h"
#include "support/task_outcome.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace brimlo::testing {

template <typename T>
using Settled = TaskOutcome<T>;

template <typename T>
std::shared_ptr<Settled<T>> watch(QCoro::Task<T> task) {
    return trackTask<T>(std::move(task));
}

// The failure that ended task, or null when it succeeded; a task still running counts as a failure.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task) {
    const auto settled = watch<T>(std::move(task));
    if (!settled->finished)
        return std::make_exception_ptr(TextError(QStringLiteral("task still running")));
    return settled->error;
}

// The value of task, which must already have finished; its failure is rethrown.
template <typename T>
T settledValue(QCoro::Task<T> task) {
    const auto settled = watch<T>(std::move(task));
    if (!settled->finished)
        throw TextError(QStringLiteral("task still running"));
    if (settled->error)
        std::rethrow_exception(settled->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*settled->value);
}

// The message of the failure when it is an E, else a text naming what was expected.
template <typename E>
QString messageIf(std::exception_ptr failure) {
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const E &error) {
        return error.message();
    } catch (const Failure &other) {
        return QStringLiteral("<other failure: %1>").arg(other.message());
    } catch (...) {
        return QStringLiteral("<foreign exception>");
    }
    return QStringLiteral("<no failure>");
}

} // namespace brimlo::testing
