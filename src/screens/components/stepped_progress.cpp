/*
 * Drives every SteppedProgress from one shared precise timer set to stepMs. start registers a
 * progress with the clock, and each tick calls advance on the registered ones. Stopping, or
 * reaching the end, unregisters it. advance turns the time since start into a fraction of the
 * duration and passes it through the curve to the step callback. The timer runs only while at
 * least one progress is registered.
 */
#include "screens/components/stepped_progress.h"

#include <QPointF>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace brimlo {

namespace {

// The clock of every running progress; it runs only while one does.
class StepClock {
public:
    static StepClock &instance() {
        // A function-local static, created on the first start and shared by all progresses.
        static StepClock clock;
        return clock;
    }
    void add(SteppedProgress *progress) {
        // Restarting a running progress keeps a single entry, so it is not stepped twice per tick.
        if (std::find(m_running.begin(), m_running.end(), progress) == m_running.end())
            m_running.push_back(progress);
        if (!m_timer.isActive())
            m_timer.start();
    }
    void remove(SteppedProgress *progress) {
        std::erase(m_running, progress);
        if (m_running.empty())
            m_timer.stop();
    }

private:
    StepClock() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(SteppedProgress::stepMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void tick() {
        // A step may stop or start progresses, this one or others.
        const std::vector<SteppedProgress *> running = m_running;
        // Iterating a copy keeps the loop valid when advance erases entries; the membership check
        // skips progresses stopped earlier in the same tick.
        for (SteppedProgress *progress : running) {
            if (std::find(m_running.begin(), m_running.end(), progress) != m_running.end())
                progress->advance();
        }
    }

    QTimer m_timer;
    std::vector<SteppedProgress *> m_running;
};

} // namespace

SteppedProgress::SteppedProgress(QEasingCurve curve, std::function<void(double)> step)
    : m_curve(std::move(curve)), m_step(std::move(step)) {}

SteppedProgress::~SteppedProgress() { stop(); }

void SteppedProgress::start(int durationMs) {
    // A zero or negative duration becomes 1 ms, so advance never divides by zero and the first
    // tick ends the run.
    m_durationMs = std::max(durationMs, 1);
    m_elapsed.start();
    m_running = true;
    StepClock::instance().add(this);
}

void SteppedProgress::stop() {
    if (!m_running)
        return;
    m_running = false;
    StepClock::instance().remove(this);
}

void SteppedProgress::advance() {
    // Example: 200 ms into a 400 ms run gives t = 0.5, which is then eased by m_curve.
    const double t = double(m_elapsed.elapsed()) / m_durationMs;
    if (t >= 1) {
        // Stopping before the final step lets the callback start this progress again without the
        // stop undoing it.
        stop();
        m_step(1);
        return;
    }
    m_step(m_curve.valueForProgress(t));
}

QEasingCurve emphasizedEasing() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.05, 0), QPointF(0.133333, 0.06), QPointF(0.166666, 0.4));
    curve.addCubicBezierSegment(QPointF(0.208333, 0.82), QPointF(0.25, 1), QPointF(1, 1));
    return curve;
}

} // namespace brimlo
