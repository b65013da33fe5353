#pragma once
// A family DSP with a child module and a host parent that record what
// reaches them into a fixed log (nothing allocates on the audio thread),
// wired to a Router, the MIDI assignments and a plug-in object.

#include "InstanceAssignments.h"
#include "Router.h"
#include "TessalineDSP.h"
#include "TessalinePlugin.h"
#include "ToolkitFixtures.h"
#include "zelStreamInfo.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace assignmenttest {

struct Event {
    char kind; // 'S' DSP sendMidi, 'E' DSP midiEvent, 'P' setParameter, 'C' host childParameterChanged
    const void* who;
    uint8_t bytes[3];
    int32_t index;
    float value;
};

// Written by one thread at a time; full logs drop events.
struct EventLog {
    void add(char kind, const void* who, const uint8_t* b, int32_t index, float value)
    {
        const int n = count.load(std::memory_order_relaxed);
        if (n >= int(events.size()))
            return;
        Event& e = events[size_t(n)];
        e = {kind, who, {0, 0, 0}, index, value};
        if (b)
            e.bytes[0] = b[0], e.bytes[1] = b[1], e.bytes[2] = b[2];
        count.store(n + 1, std::memory_order_release);
    }
    std::array<Event, 64> events{};
    std::atomic<int> count{0};
};

class MidiDSP : public CTessalineDSP {
public:
    MidiDSP(zelPlugin::IStreamInfoInterface* info, EventLog& log) : CTessalineDSP(nullptr, info), log(log) {}
    void sendMidi(const uint8_t* b, int32_t, uint8_t) override { log.add('S', this, b, 0, 0.0f); }
    bool midiEvent(const uint8_t* b, int32_t, uint8_t) override
    {
        log.add('E', this, b, 0, 0.0f);
        return true;
    }
    void setParameter(int32_t index, float value) override { log.add('P', this, nullptr, index, value); }
    EventLog& log;
};

class ChildDSP : public toolkittest::TestDSP {
public:
    ChildDSP(qxDSP* owner, EventLog& log) : TestDSP("Reverb", owner), log(log) {}
    void setParameter(int32_t index, float value) override { log.add('P', this, nullptr, index, value); }
    EventLog& log;
};

class RecordingHost : public zelPlugin::IDSPParentInterface {
public:
    explicit RecordingHost(EventLog& log) : log(log) {}
    bool setProperty(uint32_t, const void*, uint32_t) override { return false; }
    void* getProperty(uint32_t, int32_t*) override { return nullptr; }
    uint32_t getPropertyId(int32_t) override { return 0; }
    void childParameterChanged(zelPlugin::IDSPInterface* child, int32_t index, float value) override
    {
        log.add('C', child, nullptr, index, value);
    }
    void childParameterTouched(zelPlugin::IDSPInterface*, int32_t) override {}
    EventLog& log;
};

// Owns everything through the plug-in object, which owns the assignments;
// the Router releases the DSP.
struct Rig {
    Rig()
    {
        info.setSampleRate(48000.0f);
        dsp = new MidiDSP(&info, log);
        child = new ChildDSP(dsp, log);
        router = new Router(&host);
        router->connectDsp(dsp);
        plugin.setDspSide(router);
        plugin.setDsp(dsp);
        assignments = new InstanceAssignments(&host, router, dsp, plugin.getDspCell());
        plugin.setAssignments(assignments);
    }
    ~Rig()
    {
        plugin.setAssignments(nullptr);
        plugin.setDspSide(nullptr);
        delete child;
        router->release();
    }

    // Events as text: "dsp E b0 40 7f", "child P 2 0.600000", "host C 5 0.600000".
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        const int n = log.count.load();
        for (int i = 0; i < n; ++i) {
            const Event& e = log.events[size_t(i)];
            const char* who = e.who == dsp ? "dsp" : e.who == child ? "child" : e.who == router ? "router" : "?";
            char text[96];
            if (e.kind == 'S' || e.kind == 'E')
                std::snprintf(text, sizeof text, "%s %c %02x %02x %02x", who, e.kind, e.bytes[0], e.bytes[1],
                              e.bytes[2]);
            else
                std::snprintf(text, sizeof text, "%s %c %d %f", e.kind == 'C' ? "host" : who, e.kind, e.index,
                              double(e.value));
            out.push_back(text);
        }
        log.count.store(0);
        return out;
    }

    void send(uint8_t status, uint8_t data1, uint8_t data2, bool handle = true)
    {
        const uint8_t m[3] = {status, data1, data2};
        assignments->sendMidi(m, 0, handle ? 1 : 0);
    }

    zelPlugin::IDSPInterface* target(int which) const
    {
        return which == 0 ? static_cast<zelPlugin::IDSPInterface*>(dsp) : child;
    }

    // Learns (target, parameter) on controller cc, then folds it in.
    void learn(int which, int32_t parameter, int32_t flat, uint8_t cc, float min = 0.0f, float max = 1.0f,
               bool replace = false)
    {
        auto* a = new CTessalineAssignment(target(which), parameter, flat);
        a->min = min;
        a->max = max;
        assignments->startLearn(a, replace);
        send(0xB0, cc, 0);
        assignments->foldLearned();
        take();
    }

    EventLog log;
    qxStreamInfo info;
    RecordingHost host{log};
    MidiDSP* dsp;
    ChildDSP* child;
    Router* router;
    CTessalinePlugin plugin{nullptr};
    InstanceAssignments* assignments;
};

} // namespace assignmenttest
