#pragma once
// Carries bytes both ways between a client and its upstream until both sides have finished.
//
// - Back-pressure: a direction reads again only once what it read has been written, so at most
//   one read's worth of bytes waits per direction, whatever the speed of the other side.
// - Half-close: the end of one direction is passed on with a send shutdown; the other direction
//   goes on until it ends too.
// - Idle time-out: a relay that carries nothing for that long is closed.
// - Plain sockets on both ends are read into one buffer shared by the thread, and a plain
//   socket is read only once it has bytes, so an idle connection holds no buffer on that side;
//   a tunnel stream that reads without waiting is treated the same way;
//   a direction that has carried a lot switches to splice(2) on Linux, which moves the bytes
//   through a pipe without copying them to user space.

#include "dataplane/relay/byte_stream.h"
#include "dataplane/relay/connection_registry.h"
#include "dataplane/traffic/traffic_counters.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace brimlo::runtime_service {

struct RelayEnds {
    std::unique_ptr<ByteStream> client;
    std::unique_ptr<ByteStream> upstream;
    DirectionMeter uplink;   // client -> upstream
    DirectionMeter downlink; // upstream -> client
    ClientSlot slot;         // the client's admission, held until the relay ends
};

class Relay final : public std::enable_shared_from_this<Relay>, public Abortable {
public:
    static void start(asio::io_context &io, ConnectionRegistry &registry, RelayEnds ends,
                      std::chrono::steady_clock::duration idleTimeout);

    Relay(asio::io_context &io, ConnectionRegistry &registry, RelayEnds ends,
          std::chrono::steady_clock::duration idleTimeout);
    ~Relay();

    void abort() override;

private:
    struct Direction {
        explicit Direction(asio::io_context &io) : rateWait(io) {}
        ByteStream *from = nullptr;
        ByteStream *to = nullptr;
        DirectionMeter meter;
        asio::steady_timer rateWait;
        std::vector<char> pending;        // bytes read but not yet written
        std::uint64_t carried = 0;
        int pipe[2] = {-1, -1};           // splice pipe, once switched
        std::size_t pipeBytes = 0;        // its capacity
        std::size_t inPipe = 0;
        bool spliceRefused = false;       // no pipe of a useful size: copy
        bool finished = false;
    };

    void run();
    void next(int index);
    void nextAfterOthers(int index);
    void awaitReadable(int index);
    // After a read that failed: wait for bytes, end the direction at its end, or abort.
    void endRead(int index, const std::error_code &error);
    void readPlain(int index);
    // A plain socket towards a stream that writes asynchronously (a tunnel): the bytes wait in
    // the direction's own buffer until written, and that buffer exists only while bytes flow.
    void readPlainForGeneric(int index);
    void readGeneric(int index);
    // A stream that reads without waiting (a tunnel on a plain socket): the buffer exists only
    // from a read that found bytes until they are written.
    void readGenericNow(int index);
    void writePending(int index);
    void spliceIn(int index);
    // False when no pipe is to be had (the direction copies instead).
    static bool openPipe(Direction &direction);
    // Moves what the pipe holds to the receiver; false when it has to wait (it goes on by itself).
    bool drainPipe(int index);
    bool shouldSplice(const Direction &direction) const;
    void finish(int index);
    void touch() { m_lastActivity = std::chrono::steady_clock::now(); }
    void armIdleTimer();

    std::unique_ptr<ByteStream> m_client;
    std::unique_ptr<ByteStream> m_upstream;
    std::array<Direction, 2> m_directions;
    asio::io_context &m_io;
    asio::steady_timer m_idleTimer;
    std::chrono::steady_clock::duration m_idleTimeout;
    std::chrono::steady_clock::time_point m_lastActivity;
    bool m_aborted = false;
    ClientSlot m_slot;
    RegisteredConnection m_registration;
};

} // namespace brimlo::runtime_service
