#include "common/microtask.h"

#include <QMetaObject>
#include <QCoreApplication>

#include <coroutine>

namespace brimlo {

void postMicrotask(QObject *context, std::function<void()> work) {
    if (!context)
        return;
    // Qt drops a queued call whose context object is gone, which is exactly the skip we want.
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

namespace {

struct MicrotaskAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        postMicrotask(QCoreApplication::instance(), [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<void> nextMicrotask() {
    co_await MicrotaskAwaiter{};
}

} // namespace brimlo
