#pragma once
// An io_context with one thread of its own that runs it until stop() (or destruction).

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <thread>

namespace brimlo::tunnel {

class IoThread {
public:
    IoThread();
    ~IoThread();
    IoThread(const IoThread &) = delete;
    IoThread &operator=(const IoThread &) = delete;

    asio::any_io_executor executor() { return m_io.get_executor(); }
    asio::io_context &context() { return m_io; }
    // Lets pending work finish its current step, then ends the thread. Idempotent.
    void stop();

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::thread m_thread;
};

} // namespace brimlo::tunnel
