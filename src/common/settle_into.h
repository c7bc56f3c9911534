#pragma once
// Runs a task to its end and hands the outcome, its value or the exception it threw, to a
// completion. The async primitives share it so that none of them lets an exception escape.

#include "common/completion.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace brimlo::detail {

// source is a QCoro::Task<T>, or a callable returning one; a callable is called here, so a
// throw while starting the task counts as its outcome too.
template <typename T, typename Source>
QCoro::Task<T> startSource(Source &source) {
    if constexpr (std::is_invocable_v<Source &>)
        return source();
    else
        return std::move(source);
}

// Awaits source and settles done with its outcome; never throws. beforeSettle, when given, runs
// after the task ends and before done is settled, so whoever resumes on done sees its effect.
template <typename T, typename Source>
QCoro::Task<void> settleInto(Source source, Completion<T> done, std::function<void()> beforeSettle = {}) {
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await startSource<T>(source);
            value.emplace();
        } else {
            value.emplace(co_await startSource<T>(source));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (beforeSettle)
        beforeSettle();
    if (error)
        done.fail(error);
    else if constexpr (std::is_void_v<T>)
        done.complete();
    else
        done.complete(std::move(*value));
}

} // namespace brimlo::detail
