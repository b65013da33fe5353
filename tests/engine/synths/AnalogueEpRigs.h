#pragma once
// Helpers of the analogue polysynth and electric piano tests: rigs that
// reach the module and its voices, table rows with flags, and the
// parent that hears every reported parameter change.

#include "BasslineVocalRigs.h"

#include "AnaloguePoly.h"
#include "ElectricPianoModel.h"
#include "ReportingParent.h"
#include "SynthsLibrary.h"

#include <gtest/gtest.h>

#include <vector>

namespace analogueep {

using namespace Zel::Q2;

template <class Module, class Voice>
struct ModuleRig : instrumentrig::InstrumentRig {
    ModuleRig(const char* type, float rate = 44100.0f, int32_t block = 512)
        : InstrumentRig(&registerSynths, type, rate, block)
    {
        module = static_cast<Module*>(part);
    }
    // The n-th voice of the list (newest first).
    Voice* voice(int n = 0) const
    {
        Q2Voice* v = module->head;
        while (v && n-- > 0)
            v = v->nextInUser;
        return static_cast<Voice*>(v);
    }
    int voices() const { return module->count; }
    bool start(int key, int velocity = 100) { return bassvocal::noteRecord(part, key, velocity); }
    Module* module = nullptr;
};

using PolyRig = ModuleRig<AnaloguePoly, AnaloguePolyVoice>;
using PianoRig = ModuleRig<ElectricPianoModel, ElectricPianoVoice>;

struct Row {
    int32_t index;
    const char* id;
    const char* label;
    float defaultValue;
    int32_t flags;
    int32_t options; // 0: not a list
};

inline void expectRows(qxDSP* part, const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        const qxParameterDescriptor* d = part->getParameterDescriptor(row.index);
        ASSERT_NE(d, nullptr) << row.index;
        EXPECT_EQ(d->index, row.index);
        EXPECT_STREQ(d->id, row.id) << row.index;
        EXPECT_STREQ(d->label, row.label) << row.index;
        EXPECT_NEAR(d->defaultValue, row.defaultValue, 1e-6f) << row.id;
        EXPECT_NEAR(part->getParameter(row.index), row.defaultValue, 1e-6f) << row.id;
        EXPECT_EQ(d->flags, row.flags) << row.id;
        ASSERT_NE(d->type, nullptr) << row.id;
        int32_t count = 0;
        d->type->getStrings(&count);
        EXPECT_EQ(count, row.options) << row.id;
    }
}

using synthtest::Parent;

// The type builds from patch XML in an engine instance (category 2), keeps
// the values set through a written and rebuilt patch, and sounds there.
inline void expectBuildsRoundTripsAndSounds(const char* type, const std::vector<std::pair<int32_t, float>>& set)
{
    instrumentrig::InstrumentRig rig(&registerSynths, type);
    ASSERT_NE(rig.part, nullptr) << type;
    EXPECT_EQ(rig.patch->getPartSlot(0)->category, 2);
    for (const auto& [i, v] : set)
        rig.part->setParameter(i, v);
    qxDSP* copy = bassvocal::rebuild(rig, rig.partState());
    ASSERT_NE(copy, nullptr);
    for (const auto& [i, v] : set)
        EXPECT_NEAR(copy->getParameter(i), v, 1e-5f) << type << " " << i;
    const uint8_t on[3] = {0x90, 72, 100};
    rig.instance->midiEvent(on, 0, 0);
    float peak = 0.0f;
    for (int b = 0; b < 10; ++b) {
        std::vector<float> host[2] = {std::vector<float>(512), std::vector<float>(512)};
        float* channels[2] = {host[0].data(), host[1].data()};
        uint32_t flags = zelPlugin::kProcessClearOutputs;
        rig.instance->process(nullptr, channels, 512, &flags, 0);
        peak = std::max(peak, bassvocal::peakOf(host[0]));
    }
    EXPECT_GT(peak, 1e-3f) << type;
}

// Peak magnitude of a signal over [from, to).
inline float peakBetween(const std::vector<float>& s, size_t from, size_t to)
{
    float p = 0.0f;
    for (size_t i = from; i < to && i < s.size(); ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

// With kProcessClearOutputs the part clears what the channels held before adding.
template <class Rig>
void expectClearsOutputs(Rig& rig)
{
    for (auto& c : rig.in)
        c.assign(c.size(), 0.5f);
    rig.extraFlags = zelPlugin::kProcessClearOutputs;
    rig.render();
    EXPECT_EQ(bassvocal::peakOf(rig.out[0]), 0.0f);
    EXPECT_EQ(bassvocal::peakOf(rig.out[1]), 0.0f);
    for (auto& c : rig.in)
        c.assign(c.size(), 0.0f);
    rig.extraFlags = 0;
}

} // namespace analogueep
