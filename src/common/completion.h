/*
 * Every copy of a Completion, and each Awaiter, holds the same State through a shared_ptr, so a
 * copy captured in a callback settles the one awaited elsewhere. Awaiting registers the raw
 * coroutine handle in State::waiters. complete or fail stores the outcome, sets done, then resumes
 * each handle. For void the value slot is an unused bool.
 */
#pragma once
// A one-shot slot that a producer completes once, with a value or a failure, and that any
// number of coroutines await. Waiters resume synchronously inside complete()/fail(), in the
// order they started waiting; later completions are ignored.

#ifndef Q_MOC_RUN // moc 6.4 cannot parse <coroutine>
#include <coroutine>
#endif
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace brimlo {

namespace detail {
template <typename T>
struct CompletionState {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    void resumeWaiters() {
        // Taking the list before resuming means the loop runs over its own vector, untouched by
        // what a resumed coroutine does; the clear leaves waiters in a known empty state.
        auto waiting = std::move(waiters);
        waiters.clear();
        for (auto handle : waiting)
            handle.resume();
    }
};
} // namespace detail

template <typename T>
class Completion {
public:
    using State = detail::CompletionState<T>;

    Completion() : m_state(std::make_shared<State>()) {}

    bool isDone() const { return m_state->done; }

    template <typename U = T>
        requires(!std::is_void_v<U>)
    bool complete(U value) {
        if (m_state->done)
            return false;
        m_state->value = std::move(value);
        m_state->done = true;
        // A resumed waiter may drop the last other reference to the state, for example by
        // finishing and destroying a frame that held an Awaiter or this Completion; keep holds it
        // alive until the loop ends.
        auto keep = m_state;
        keep->resumeWaiters();
        return true;
    }

    template <typename U = T>
        requires std::is_void_v<U>
    bool complete() {
        if (m_state->done)
            return false;
        m_state->done = true;
        auto keep = m_state;
        keep->resumeWaiters();
        return true;
    }

    bool fail(std::exception_ptr error) {
        if (m_state->done)
            return false;
        m_state->error = std::move(error);
        m_state->done = true;
        auto keep = m_state;
        keep->resumeWaiters();
        return true;
    }

    // Any other argument is wrapped into an exception_ptr; a std::exception_ptr argument picks the
    // non-template overload.
    template <typename E>
    bool fail(E error) {
        return fail(std::make_exception_ptr(std::move(error)));
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        // An already settled completion does not suspend at all; the awaiter resumes at once with
        // the stored outcome.
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        // The error is checked first, and each waiter rethrows the same stored exception; on
        // success each gets its own copy of the value, which stays for later waiters.
        T await_resume() const {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };

    Awaiter operator co_await() const { return Awaiter{m_state}; }

private:
    std::shared_ptr<State> m_state;
};

} // namespace brimlo
