#pragma once
// What the request channel needs from a runtime process and from the object that keeps one
// process current. The process supervisor implements both; tests use in-memory fakes.

#include <QByteArrayView>
#include <QCoroTask>

namespace brimlo {

// One started runtime process (one generation) as the request channel sees it.
class WireProcess {
public:
    virtual ~WireProcess() = default;

    // Whether requests can be written now: standard input still open, or the control
    // connection still connected.
    virtual bool hasInputSink() const = 0;

    // Hands the bytes to the input sink in one step, so that the lines of two requests never
    // interleave. Throws when the sink refuses them.
    virtual void write(QByteArrayView bytes) = 0;

    // Completes once everything written so far has been passed on; fails when it cannot be.
    // No time-out covers this wait, so it must also settle when the sink closes or the
    // process exits.
    virtual QCoro::Task<void> flush() = 0;

    // Whether the process's exit can still be awaited, which a retirement needs.
    virtual bool hasKnownExit() const = 0;
};

// The owner of the current process.
class WireHost {
public:
    virtual ~WireHost() = default;

    // The process that requests go to now, or none.
    virtual WireProcess *currentWireProcess() const = 0;

    // Whether a retirement of some process is pending.
    virtual bool isRetirementUnderWay() const = 0;

    // Retires process: closes its input, waits up to graceMs for its exit, then terminates it.
    virtual QCoro::Task<void> retireWireProcess(WireProcess &process, qint64 graceMs) = 0;
};

} // namespace brimlo
