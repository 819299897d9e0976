// The workers' one-second busy wait.
#pragma once

namespace orvane {

// Returns after at least `ms` milliseconds; the elapsed milliseconds last read. Spins on
// the clock without sleeping, processing events or looking at any cancel flag.
int wait_ms(int ms);

namespace testing {
// Test-only: while set, wait_ms(ms) calls `hook(ms)` and returns its result instead of
// spinning, so tests of the long polling runs stay fast and can record each wait.
// Nothing in the program sets it; nullptr restores the real wait.
using WaitHook = int (*)(int ms);
void set_wait_hook(WaitHook hook);
}  // namespace testing

}  // namespace orvane
