#pragma once

namespace TestUtils {

// For checks that something did not happen on a timer of the code under test (a retry, a
// time-out): returns once a timer of `intervalMs` that was started before this call would
// have fired. Qt fires the timers of a thread in the order of their deadlines, so a timer of
// twice the interval (room for a coarse timer's slack) started now marks that moment under
// any load, where a fixed sleep would only guess it.
void waitPastTimer(int intervalMs);

} // namespace TestUtils
