/*
 * Provides the host objects that stand between a test and a VST 3 plug-in. A test hands TestHost
 * to the plug-in as its context. When the host is built with a run loop, queryInterface offers
 * that loop, and the test calls pump to fire whatever timers the plug-in registered.
 * RecordingHandler turns each component-handler call into a line of text that the test drains with
 * take. Block owns the audio buffers, Changes and Events, and wires them all into one ProcessData.
 * A test fills the changes and events, calls frames with the block length, passes the result to
 * process, and clears both lists before the next block.
 */
#pragma once
// The host's side of a VST 3 instance for the tests: a context (optionally
// with a run loop the test pumps), a recording component handler, and
// fixed-capacity parameter changes and event lists that allocate nothing
// once filled.

#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vsttest {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Timers registered by the plug-in; pump() fires each once.
class TestRunLoop : public FObject, public Linux::IRunLoop {
public:
    // Event handlers are accepted but not kept. Only timers are driven, by pump.
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) override { return kResultOk; }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler*) override { return kResultOk; }
    // timers and intervals are parallel vectors. The interval is stored but pump ignores it.
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        timers.push_back(handler);
        intervals.push_back(ms);
        return kResultOk;
    }
    // Removes the first match from both vectors at once to keep them aligned. A handler that was
    // never registered gives kResultFalse.
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        for (size_t i = 0; i < timers.size(); ++i)
            if (timers[i] == handler) {
                timers.erase(timers.begin() + long(i));
                intervals.erase(intervals.begin() + long(i));
                return kResultOk;
            }
        return kResultFalse;
    }
    void pump()
    {
        // Iterates over a copy, so a handler that registers or unregisters a timer from onTimer
        // cannot disturb the loop.
        const auto copy = timers;
        for (auto* t : copy)
            t->onTimer();
    }
    std::vector<Linux::ITimerHandler*> timers;
    std::vector<Linux::TimerInterval> intervals;

    OBJ_METHODS(TestRunLoop, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(Linux::IRunLoop)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// The host application; offers its run loop when it has one.
class TestHost : public HostApplication {
public:
    explicit TestHost(bool withRunLoop = false)
    {
        // owned adopts the reference the new object starts with, so runLoop holds exactly one.
        if (withRunLoop)
            runLoop = owned(new TestRunLoop);
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (runLoop && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            // The caller receives its own reference and releases it, as with any queryInterface
            // result.
            runLoop->addRef();
            *obj = static_cast<Linux::IRunLoop*>(runLoop.get());
            return kResultOk;
        }
        return HostApplication::queryInterface(iid, obj);
    }
    // The SDK's host application counts no references; this one is deleted with the last.
    uint32 PLUGIN_API addRef() override { return ++references; }
    // The count starts at 1 for the creator. Since release ends in delete this, a TestHost must be
    // heap-allocated.
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --references;
        if (left == 0)
            delete this;
        return left;
    }
    IPtr<TestRunLoop> runLoop;
    std::atomic<uint32> references{1};
};

class RecordingHandler : public FObject, public IComponentHandler {
public:
    // Each call becomes one line, for example performEdit(5, 0.5) logs "perform 5 0.500000",
    // because std::to_string prints six decimals.
    tresult PLUGIN_API beginEdit(ParamID id) override { return note("begin " + std::to_string(id)); }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override
    {
        return note("perform " + std::to_string(id) + " " + std::to_string(float(v)));
    }
    tresult PLUGIN_API endEdit(ParamID id) override { return note("end " + std::to_string(id)); }
    tresult PLUGIN_API restartComponent(int32 flags) override { return note("restart " + std::to_string(flags)); }
    tresult note(std::string s)
    {
        // The lock lets the plug-in log from another thread while the test takes the lines.
        std::lock_guard<std::mutex> g(lock);
        log.push_back(std::move(s));
        return kResultOk;
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(lock);
        // Returns the lines and leaves the log empty, so each take sees only the lines since the
        // previous one.
        return std::exchange(log, {});
    }
    std::mutex lock;
    std::vector<std::string> log;

    OBJ_METHODS(RecordingHandler, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IComponentHandler)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// One parameter's points, at most 64.
class Queue : public IParamValueQueue {
public:
    // These objects live inside the arrays of Changes, so reference counting is a constant no-op
    // and release never deletes.
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return count; }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override
    {
        if (index < 0 || index >= count)
            return kResultFalse;
        offset = offsets[size_t(index)];
        value = values[size_t(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32 offset, ParamValue value, int32& index) override
    {
        // At 64 points the call fails and leaves index unchanged.
        if (count >= 64)
            return kResultFalse;
        index = count++;
        offsets[size_t(index)] = offset;
        values[size_t(index)] = value;
        return kResultOk;
    }
    ParamID id = 0;
    int32 count = 0;
    std::array<int32, 64> offsets{};
    std::array<ParamValue, 64> values{};
};

class Changes : public IParameterChanges {
public:
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getParameterCount() override { return count; }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < count ? &queues[size_t(index)] : nullptr;
    }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override
    {
        // A repeated id returns the queue already there, so every point for one parameter collects
        // in one queue.
        for (int32 i = 0; i < count; ++i)
            if (queues[size_t(i)].id == id) {
                index = i;
                return &queues[size_t(i)];
            }
        // At most 32 distinct parameters. The next new id gets null.
        if (count >= int32(queues.size()))
            return nullptr;
        index = count++;
        // Reset on reuse, because clear only zeroes the count and the old points would otherwise
        // remain.
        queues[size_t(index)] = Queue{};
        queues[size_t(index)].id = id;
        return &queues[size_t(index)];
    }
    void add(ParamID id, int32 offset, ParamValue value)
    {
        int32 i = 0;
        // i serves as the out index for both calls. Its value afterwards is not used.
        addParameterData(id, i)->addPoint(offset, value, i);
    }
    void clear() { count = 0; }
    int32 count = 0;
    std::array<Queue, 32> queues{};
};

class Events : public IEventList {
public:
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getEventCount() override { return count; }
    tresult PLUGIN_API getEvent(int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= count)
            return kResultFalse;
        e = events[size_t(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Vst::Event& e) override
    {
        // Full at 64 events, which returns kResultFalse and drops the event.
        if (count >= int32(events.size()))
            return kResultFalse;
        events[size_t(count++)] = e;
        return kResultOk;
    }
    void noteOn(int32 offset, int16 pitch, float velocity, int16 channel = 0)
    {
        Vst::Event e{};
        e.type = Vst::Event::kNoteOnEvent;
        e.sampleOffset = offset;
        // NoteOnEvent fields in order: channel, pitch, tuning, velocity, length, and note id -1.
        e.noteOn = {channel, pitch, 0.0f, velocity, 0, -1};
        addEvent(e);
    }
    void noteOff(int32 offset, int16 pitch, int16 channel = 0)
    {
        Vst::Event e{};
        e.type = Vst::Event::kNoteOffEvent;
        e.sampleOffset = offset;
        // NoteOffEvent fields in order: channel, pitch, velocity, note id -1, tuning.
        e.noteOff = {channel, pitch, 0.0f, -1, 0.0f};
        addEvent(e);
    }
    void clear() { count = 0; }
    int32 count = 0;
    std::array<Vst::Event, 64> events{};
};

// Stereo buses of fixed capacity around ProcessData.
struct Block {
    // The channel pointers and data point into this Block's own members, so a copy of a Block
    // would still point at the original's buffers. Input buffers are allocated even when there are
    // no input channels.
    explicit Block(int32 capacity = 4096, int32 inChannels = 2, int32 outChannels = 2)
        : left(size_t(capacity)), right(size_t(capacity)), inL(size_t(capacity)), inR(size_t(capacity))
    {
        outPtr[0] = left.data();
        outPtr[1] = right.data();
        inPtr[0] = inL.data();
        inPtr[1] = inR.data();
        out.numChannels = outChannels;
        out.channelBuffers32 = outPtr;
        in.numChannels = inChannels;
        in.channelBuffers32 = inPtr;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        // With no input channels the input bus is left out entirely.
        data.numInputs = inChannels > 0 ? 1 : 0;
        data.inputs = inChannels > 0 ? &in : nullptr;
        data.numOutputs = 1;
        data.outputs = &out;
        data.inputParameterChanges = &changes;
        data.inputEvents = &events;
        // Tempo and time signature are flagged valid: 120 bpm in 4/4 at 44.1 kHz.
        context.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
        context.tempo = 120.0;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        context.sampleRate = 44100.0;
        data.processContext = &context;
    }
    // n must not exceed the capacity given to the constructor. Each call returns the same
    // ProcessData.
    ProcessData& frames(int32 n)
    {
        data.numSamples = n;
        return data;
    }
    std::vector<float> left, right, inL, inR;
    float* outPtr[2];
    float* inPtr[2];
    AudioBusBuffers out{}, in{};
    Changes changes;
    Events events;
    ProcessContext context{};
    ProcessData data{};
};

} // namespace vsttest
