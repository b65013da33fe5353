#pragma once
#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugview.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The processor's 40 ms idle. On a host run loop (the context's, else an
// attached view frame's) it runs the full idle on the host's UI thread.
// Without one a plug-in thread runs only the DSP's idle chain; the caller's
// callback takes the instance lock, which the host's UI-thread entries take
// too and the audio thread never does.
namespace zelVst {

constexpr Steinberg::Linux::TimerInterval kIdleIntervalMs = 40;

class IdleTimer : public Steinberg::FObject, public Steinberg::Linux::ITimerHandler {
public:
    IdleTimer(std::function<void()> fullIdle, std::function<void()> dspIdle);
    ~IdleTimer() override;

    // UI thread: the context's run loop when it offers one, else the thread.
    void start(Steinberg::FUnknown* context);
    void stop();
    // An attached view frame's run loop serves while the context offers none.
    void attachRunLoop(Steinberg::Linux::IRunLoop* runLoop);
    void detachRunLoop(Steinberg::Linux::IRunLoop* runLoop);
    bool onRunLoop() const { return runLoop != nullptr; }
    bool threadRunning() const { return worker.joinable(); }

    void PLUGIN_API onTimer() SMTG_OVERRIDE;

    OBJ_METHODS(IdleTimer, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(Steinberg::Linux::ITimerHandler)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    void startThread();
    void stopThread();

    std::function<void()> fullIdle;
    std::function<void()> dspIdle;
    Steinberg::Linux::IRunLoop* runLoop = nullptr; // referenced while registered
    bool contextLoop = false;
    bool started = false;
    std::thread worker;
    std::mutex waitLock;
    std::condition_variable wake;
    bool quit = false;
};

} // namespace zelVst
