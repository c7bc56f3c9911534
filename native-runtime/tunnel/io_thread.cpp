/*
 * Runs the context on its own thread, with the work guard keeping run() from returning while idle;
 * stop drops the guard, stops the context and joins.
 */
#include "tunnel/io_thread.h"

namespace brimlo::tunnel {

IoThread::IoThread() : m_work(m_io.get_executor()), m_thread([this] { m_io.run(); }) {}

IoThread::~IoThread() {
    stop();
}

void IoThread::stop() {
    m_work.reset();
    m_io.stop();
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace brimlo::tunnel
