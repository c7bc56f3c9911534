#pragma once
// Runs a coroutine to completion inside a test, spinning the Qt event loop while it waits.

#include <QCoroTask>

namespace brimlo::testing {

template <typename T>
T runTask(QCoro::Task<T> &&task) {
    return QCoro::waitFor(std::move(task));
}

} // namespace brimlo::testing
