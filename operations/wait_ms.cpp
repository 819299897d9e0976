#include "operations/wait_ms.h"

#include <QElapsedTimer>
#include <QTime>
#include <atomic>

namespace orvane {

namespace {
std::atomic<testing::WaitHook> wait_hook{nullptr};
}

void testing::set_wait_hook(WaitHook hook) { wait_hook = hook; }

int wait_ms(int ms) {
    if (testing::WaitHook hook = wait_hook.load()) return hook(ms);
    // QTime's own stopwatch, spun on without sleeping; deprecated in later Qt in favour of
    // QElapsedTimer, but it is the clock this wait is defined by. It reads whole
    // milliseconds of the time of day, so alone it stops short by the start's fraction of a
    // millisecond (or at once when the clock is set): the monotonic floor keeps the full wait.
    QElapsedTimer floor;
    floor.start();
    const qint64 floor_ns = static_cast<qint64>(ms) * 1000000;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    QTime clock;
    clock.start();
    int elapsed = 0;
    do {
        elapsed = clock.elapsed();
    } while (elapsed < ms || floor.nsecsElapsed() < floor_ns);
#pragma GCC diagnostic pop
    return elapsed;
}

}  // namespace orvane
