#pragma once

// How long tests wait. A wait on real work (a server's answer, a window or a QML page that
// loads, a process that starts, a run of the engine) is given the time a loaded machine may
// take, and more in builds that slow every step down (the sanitizer build defines
// TWC_TEST_TIME_SCALE to its factor). The time is generous: a passing test does not wait for it.

#ifndef TWC_TEST_TIME_SCALE
#define TWC_TEST_TIME_SCALE 1
#endif

namespace TestUtils {

// `ms` as it takes in this build.
constexpr int scaledMs(int ms)
{
    return ms * TWC_TEST_TIME_SCALE;
}

// What a user waits for: a server's answer shown, a window, page or popup loaded and shown, a
// program started.
inline constexpr int userWaitMs = scaledMs(30000);

// For checks that something did not happen on a timer of the code under test (a retry, a
// time-out): returns once a timer of `intervalMs` that was started before this call would
// have fired. Qt fires the timers of a thread in the order of their deadlines, so a timer of
// twice the interval (room for a coarse timer's slack) started now marks that moment under
// any load, where a fixed sleep would only guess it.
void waitPastTimer(int intervalMs);

} // namespace TestUtils

// QTRY_VERIFY, QTRY_VERIFY2 and QTRY_COMPARE for a condition a user waits for (see userWaitMs);
// the Qt macros' five seconds are for what follows at once.
#define TWC_TRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, TestUtils::userWaitMs)
#define TWC_TRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, TestUtils::userWaitMs)
#define TWC_TRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, TestUtils::userWaitMs)
