#pragma once
// Waiting for what a timer, a thread or the X server brings: the condition,
// with a generous deadline, never a fixed time.

#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace tessalinetest {

// Runs step until done() holds or timeoutMs have passed; answers done().
inline bool eventually(const std::function<bool()>& done, const std::function<void()>& step, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        step();
        if (done())
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(1);
    }
}

} // namespace tessalinetest
