#pragma once
// A progress from 0 to 1 over a duration, along an easing curve, stepped by a clock that ticks
// 25 times a second. Qt Quick's own animations make the window draw a frame at every display
// refresh while they run, whether or not anything changed; a stepped progress draws nothing by
// itself: its owner asks for a frame only when a step changes what is shown. All progresses
// step on the same tick, so the changes of one tick share one frame.

#include <QEasingCurve>
#include <QElapsedTimer>

#include <functional>

namespace brimlo {

class SteppedProgress {
public:
    static constexpr int stepMs = 40;

    // step runs with each new value, the last one exactly 1.
    SteppedProgress(QEasingCurve curve, std::function<void(double)> step);
    ~SteppedProgress();
    SteppedProgress(const SteppedProgress &) = delete;
    SteppedProgress &operator=(const SteppedProgress &) = delete;

    // Starts from 0 (again); the first step comes with the next tick.
    void start(int durationMs);
    void stop();
    bool isRunning() const { return m_running; }

    // One tick of the shared clock.
    void advance();

private:
    QEasingCurve m_curve;
    std::function<void(double)> m_step;
    QElapsedTimer m_elapsed;
    int m_durationMs = 0;
    bool m_running = false;
};

// The emphasized ease-in-out: a quick start that settles slowly.
QEasingCurve emphasizedEasing();

} // namespace brimlo
