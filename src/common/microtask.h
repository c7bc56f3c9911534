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

// Resumes the awaiting coroutine as a microtask. It always resumes (the application object is
// the context), so the coroutine must re-check its own owner after this wait like after any other.
QCoro::Task<void> nextMicrotask();

} // namespace brimlo
