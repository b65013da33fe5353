/*
 * Drives a periodic idle from a host run loop timer or, failing that, from a worker thread. start
 * prefers the context's run loop. Otherwise the thread calls the DSP callback once per interval
 * until stopped. A view frame's loop can later take over from the thread and hand back on detach,
 * and stop undoes whichever is active.
 */
#include "ZelVstIdle.h"

#include <chrono>

using namespace Steinberg;

namespace zelVst {

IdleTimer::IdleTimer(std::function<void()> fullIdle, std::function<void()> dspIdle)
    : fullIdle(std::move(fullIdle)), dspIdle(std::move(dspIdle))
{
}

IdleTimer::~IdleTimer() { stop(); }

void IdleTimer::start(FUnknown* context)
{
    // Stopping first lets start be called again without leaving a timer or thread behind.
    stop();
    started = true;
    Linux::IRunLoop* loop = nullptr;
    if (context && context->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) == kResultOk
        && loop) {
        // The reference from queryInterface is kept while registered; stop releases it.
        if (loop->registerTimer(this, kIdleIntervalMs) == kResultOk) {
            runLoop = loop;
            contextLoop = true;
            return;
        }
        loop->release();
    }
    startThread();
}

void IdleTimer::stop()
{
    stopThread();
    if (runLoop) {
        runLoop->unregisterTimer(this);
        runLoop->release();
        runLoop = nullptr;
    }
    contextLoop = false;
    started = false;
}

void IdleTimer::attachRunLoop(Linux::IRunLoop* loop)
{
    if (!started || contextLoop || runLoop || !loop)
        return;
    // Registering before stopping the thread means a refused registration leaves the thread
    // running.
    if (loop->registerTimer(this, kIdleIntervalMs) != kResultOk)
        return;
    stopThread();
    loop->addRef();
    runLoop = loop;
}

void IdleTimer::detachRunLoop(Linux::IRunLoop* loop)
{
    if (contextLoop || !runLoop || runLoop != loop)
        return;
    runLoop->unregisterTimer(this);
    runLoop->release();
    runLoop = nullptr;
    startThread();
}

void PLUGIN_API IdleTimer::onTimer()
{
    if (fullIdle)
        fullIdle();
}

void IdleTimer::startThread()
{
    if (worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> g(waitLock);
        quit = false;
    }
    worker = std::thread([this] {
        std::unique_lock<std::mutex> g(waitLock);
        while (!wake.wait_for(g, std::chrono::milliseconds(kIdleIntervalMs), [this] { return quit; })) {
            // The lock is dropped while dspIdle runs, so stopThread can set quit without waiting
            // for the callback to finish.
            g.unlock();
            if (dspIdle)
                dspIdle();
            g.lock();
        }
    });
}

void IdleTimer::stopThread()
{
    if (!worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> g(waitLock);
        quit = true;
    }
    wake.notify_all();
    worker.join();
}

} // namespace zelVst
