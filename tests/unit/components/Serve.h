#pragma once
// Serving the UI thread's events in tests while time passes or until something happened.

#include <QTest>

#include <chrono>
#include <functional>

namespace testing_serve {

using Clock = std::chrono::steady_clock;

inline void serveFor(int ms) {
    QTest::qWait(ms);
}

// True once done() holds; false after timeoutMs without it.
inline bool serveUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    return QTest::qWaitFor(done, timeoutMs);
}

inline long long msSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

} // namespace testing_serve
