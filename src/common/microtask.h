#pragma once
// Microtasks: work queued to run once the current piece of work has returned, before later
// events are handled (a queued invocation on the event loop).

#include <QCoroTask>
#include <QObject>

#include <functional>

namespace brimlo {

// Runs work on context's event loop once control returns to it. Skipped when context is
// destroyed first.
void postMicrotask(QObject *context, std::function<void()> work);

// Resumes the awaiting coroutine as a microtask of context. When context is destroyed first the
// coroutine is never resumed, like a skipped microtask.
QCoro::Task<void> nextMicrotask(QObject *context);

} // namespace brimlo
