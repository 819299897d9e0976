#include "operations/wait_ms.h"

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
    // QElapsedTimer, but it is the clock this wait is defined by.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    QTime clock;
    clock.start();
    int elapsed = 0;
    do {
        elapsed = clock.elapsed();
    } while (elapsed < ms);
#pragma GCC diagnostic pop
    return elapsed;
}

}  // namespace orvane
