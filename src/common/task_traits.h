#pragma once
// Compile-time helpers for the async primitives: what an action callable produces.

#include <QCoroTask>

#include <type_traits>

namespace brimlo::detail {

template <typename R>
struct TaskValue {
    static constexpr bool isTask = false;
};

template <typename T>
struct TaskValue<QCoro::Task<T>> {
    static constexpr bool isTask = true;
    using type = T;
};

// The value type T of a callable that returns QCoro::Task<T>.
template <typename F>
using ActionValue = typename TaskValue<std::invoke_result_t<F &>>::type;

template <typename F>
concept AsyncAction = TaskValue<std::invoke_result_t<F &>>::isTask;

template <typename F>
concept SyncVoidAction = std::is_void_v<std::invoke_result_t<F &>>;

} // namespace brimlo::detail
