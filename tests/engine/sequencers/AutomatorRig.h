#pragma once
// The loop automator in the sequencer harness: its patch holds a target
// part whose "Level" row lane 0 drives (source 186, linear 0..1) and logs
// every value with its absolute frame; lane sets are built here.

#include "LoopAutomator.h"
#include "SequencerHarness.h"
#include "SequencerRegistry.h"
#include "zelFourCC.h"

#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace automatorrig {

using namespace Zel::Q2;
using seqharness::HostEvent;
namespace LA = LoopAutomatorParameters;

struct Sent {
    int64_t frame;
    float value;
    bool operator==(const Sent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Sent& s) { return os << "{" << s.frame << ", " << s.value << "}"; }

// The destination: one public row; logs what it is set to while it renders
// as the automator's child (its frame is the end of the piece rendered last).
class LaneTarget : public seqharness::StampRecorder {
public:
    static const qxParameterDescriptor* table()
    {
        static const qxParameterTypeFloat amount("%.3f", nullptr, 0.0f, 1.0f);
        static const qxParameterDescriptor rows[1] = {{0, "Level", 0, 0.25f, "Level", &amount, nullptr, 0}};
        return rows;
    }
    LaneTarget(qxDSP* parent, qxStreamInfo* info) : StampRecorder(parent, info)
    {
        bindParameterTable(table(), 1, 1);
        log.reserve(1 << 16);
    }
    void setParameter(int32_t index, float value) override
    {
        qxDSP::setParameter(index, value);
        if (index == 0 && seqharness::shared() && log.size() < log.capacity())
            log.push_back({seqharness::shared()->blockStart + seqharness::shared()->rendered, value});
    }
    std::vector<Sent> log;
};

// Answers 'grve' with one offset for every sixteenth.
class GrooveSource : public qxDSP {
public:
    GrooveSource(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) {}
    void* getProperty(uint32_t id, int32_t* size) override
    {
        if (id != zel::fourCC("grve"))
            return qxDSP::getProperty(id, size);
        *size = 64;
        return groove;
    }
    float groove[16] = {};
};

// A point per (step, value); the lane's other fields as constructed.
struct P {
    int32_t step;
    float value;
};

inline AutomationLane lane(std::initializer_list<P> points, int32_t loopStart = 0, int32_t loopEnd = 16,
                           int32_t stepLength = 2, int32_t interpolation = 0, uint32_t flags = 0)
{
    AutomationLane l;
    AutomatorLanes::clearLane(l);
    l.loopStart = loopStart;
    l.loopEnd = loopEnd;
    l.stepLengthIndex = stepLength;
    l.interpolation = interpolation;
    l.laneFlags = flags;
    for (const P& p : points)
        l.points[p.step] = {AutomationPoint::kSet, p.value};
    l.hasPoints = l.countPoints();
    return l;
}

inline LaneSet emptySet()
{
    LaneSet s;
    for (AutomationLane& l : s.lanes)
        AutomatorLanes::clearLane(l);
    return s;
}

inline std::string hexOf(const void* data, size_t size)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = static_cast<const uint8_t*>(data)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class Rig : public seqharness::Harness {
public:
    // 8192 Hz at 120 beats per minute: 4096 frames per quarter, so every
    // step time is a whole frame and sums of block lengths are exact.
    // extraParts: part elements after the target.
    explicit Rig(const std::string& extraParts = "")
        : Harness((registerSequencers(), 8192.0f), 120.0, "LoopAutomator")
    {
        Q2Factory::registerClass("LaneTarget", &seqharness::make<LaneTarget>, Q2Factory::Instrument);
        Q2Factory::registerClass("GrooveSource", &seqharness::make<GrooveSource>, Q2Factory::Instrument);
        const std::string xml = std::string("<Q2Patch>") +
                                "<Q2Part Type=\"LoopAutomator\" Children=\"1\"/>"
                                "<Q2Part Type=\"LaneTarget\"><Q2Assign Source=\"AutoLane1\" Dest=\"Level\"/></Q2Part>" +
                                extraParts + "</Q2Patch>";
        // In place of the harness's patch.
        Q2Patch* made = instance->createPatch(xml.data(), uint32_t(xml.size()));
        EXPECT_NE(made, nullptr);
        instance->removePatch(patch, true);
        instance->addPatch(made);
        patch = made;
        block(0);
        instance->idle();
        state.steps.clear();
        target().log.clear();
    }

    int32_t automatorIndex()
    {
        for (int32_t i = 0; i < patch->getPartCount(); ++i)
            if (std::string(patch->getPartType(i)) == "LoopAutomator")
                return i;
        return -1;
    }
    LoopAutomator& automator() { return *static_cast<LoopAutomator*>(patch->getPart(automatorIndex())); }
    LaneTarget& target() { return *static_cast<LaneTarget*>(patch->getPart(automatorIndex() + 1)); }
    Q2Assignment* laneAssignment(int32_t l = 0) { return patch->sourceChain(LoopAutomator::kFirstSource + l); }

    bool load(const LaneSet& set) { return automator().setProperty(40, &set, sizeof set); }
    void edit(int32_t command, int32_t a, int32_t b, int32_t k = 0, int32_t d = 0, int32_t e = 0, int32_t f = 0)
    {
        const int32_t c[7] = {command, a, b, k, d, e, f};
        automator().setProperty(58, c, sizeof c);
    }
    // Option i of a list parameter with n options.
    void option(int32_t index, int32_t i, int32_t n) { automator().setParameter(index, float(i) / float(n - 1)); }

    void key(int64_t frame, uint8_t k, uint8_t v = 100)
    {
        at({HostEvent::Midi, frame, 0.0, {uint8_t(v ? 0x90 : 0x80), k, v}});
    }
    const std::vector<Sent>& sent() { return target().log; }
};

} // namespace automatorrig
