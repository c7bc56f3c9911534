/*
 * Runs each keeper request on a worker thread and hands its result back to a coroutine through a
 * QFuture. Every call copies the channel and the plan into the work, so the thread touches no
 * member. With no channel, capture and update fail with operation_not_permitted, while release
 * reports success.
 */
#include "service/capture_keeper_client.h"

#include "capture/tun/capture_keeper.h"

#include <QCoroFuture>
#include <QPromise>

#include <functional>
#include <memory>

namespace brimlo::runtime_service {
namespace {

template <typename Result>
QFuture<Result> runOffLoop(std::thread &worker, std::function<Result()> work) {
    // Shared so the promise outlives this function and stays alive in the thread until finish is
    // called.
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    // The previous worker is joined before the next one starts, so at most one thread exists and
    // the destructor has only that one to wait for; if it is still running, this join blocks the
    // caller.
    if (worker.joinable())
        worker.join();
    worker = std::thread([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

} // namespace

CaptureKeeperClient::~CaptureKeeperClient() {
    if (m_worker.joinable())
        m_worker.join();
}

QCoro::Task<CaptureGrant> CaptureKeeperClient::capture(tun::RoutingPlan plan) {
    if (m_channel < 0)
        co_return CaptureGrant{-1, std::make_error_code(std::errc::operation_not_permitted)};
    const int channel = m_channel;
    QFuture<CaptureGrant> pending = runOffLoop<CaptureGrant>(m_worker, [channel, plan] {
        CaptureGrant grant;
        grant.tunDescriptor = tun::requestCapture(channel, plan, grant.error);
        return grant;
    });
    const CaptureGrant grant = co_await pending;
    co_return grant;
}

QCoro::Task<std::error_code> CaptureKeeperClient::update(tun::RoutingPlan plan) {
    if (m_channel < 0)
        co_return std::make_error_code(std::errc::operation_not_permitted);
    const int channel = m_channel;
    QFuture<std::error_code> pending = runOffLoop<std::error_code>(
        m_worker, [channel, plan] { return tun::requestRoutingUpdate(channel, plan); });
    const std::error_code error = co_await pending;
    co_return error;
}

QCoro::Task<std::error_code> CaptureKeeperClient::release() {
    if (m_channel < 0)
        co_return std::error_code();
    const int channel = m_channel;
    QFuture<std::error_code> pending =
        runOffLoop<std::error_code>(m_worker, [channel] { return tun::requestRelease(channel); });
    const std::error_code error = co_await pending;
    co_return error;
}

} // namespace brimlo::runtime_service
