#pragma once
// A real instance running one patch: a signal part (a sine whose level steps
// between loud and quiet) ahead of an effect made by name; the patch's state
// text and the left output of a run of blocks.

#include "EffectsLibrary.h"
#include "Q2Effect.h"
#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace eqdyntest {

using namespace Zel::Q2;

class SignalPart : public qxDSP {
public:
    static const qxParameterDescriptor* table()
    {
        static const qxParameterTypeFloat type("%.2f", nullptr, 0.0f, 1.0f);
        static const qxParameterDescriptor rows[1] = {{0, "Level", 0, 0.5f, "Level", &type, nullptr, 0}};
        return rows;
    }
    SignalPart(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) { bindParameterTable(table(), 1, 1); }
    static qxDSP* make(qxDSP* parent, qxStreamInfo* info) { return new SignalPart(parent, info); }

    int64_t process(float**, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        for (int32_t i = 0; i < frames; ++i, ++n) {
            const float level = (n / 4096) % 2 ? 0.9f : 0.02f;
            channels[0][offset + i] = level * std::sin(0.142f * float(n % 44100));
            channels[1][offset + i] = level * std::sin(0.0517f * float(n % 44100));
        }
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent | zelPlugin::kProcessInputSilent);
        return 0;
    }
    int64_t n = 0;
};

struct InstanceRig {
    explicit InstanceRig(int32_t block = 256, float rate = 44100.0f) : block(block)
    {
        registerEffectModules();
        Q2Factory::registerAll();
        Q2Factory::registerClass("EqDynSignal", &SignalPart::make, Q2Factory::Instrument);
        info.setSampleRate(rate);
        info.setBlockSize(block);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        for (auto& c : host)
            c.assign(size_t(block), 0.0f);
    }
    // A patch of the signal and the effect, or of the given state text.
    Q2Patch* load(const std::string& xml)
    {
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        if (patch)
            instance->addPatch(patch);
        return patch;
    }
    Q2Patch* make(const char* effect)
    {
        return load(std::string("<Q2Patch Version=\"1.0\"><Q2Part Type=\"EqDynSignal\"/><Q2Part Type=\"") + effect +
                    "\"/></Q2Patch>");
    }
    std::string state()
    {
        int32_t length = 0;
        const char* text = patch->getState(&length);
        return text ? std::string(text, size_t(length)) : std::string();
    }
    void runBlock()
    {
        float* channels[2] = {host[0].data(), host[1].data()};
        uint32_t flags = 0;
        instance->process(nullptr, channels, block, &flags, 0);
    }
    // The left output of `blocks` blocks.
    std::vector<float> run(int32_t blocks)
    {
        std::vector<float> out;
        runInto(out, blocks);
        return out;
    }
    // The same into a vector that already holds the room (no allocation).
    void runInto(std::vector<float>& out, int32_t blocks)
    {
        for (int32_t b = 0; b < blocks; ++b) {
            runBlock();
            out.insert(out.end(), host[0].begin(), host[0].end());
        }
    }

    int32_t block;
    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    std::vector<float> host[2];
};

// The factory's built-in row of a name, or -1.
inline int32_t builtInIndex(const char* name)
{
    for (int32_t i = 0; i < Q2Factory::getBuiltInCount(); ++i)
        if (std::strcmp(Q2Factory::getBuiltInName(i), name) == 0)
            return i;
    return -1;
}

// A value moved off the row's value x, inside 0..1 (the other end of an
// option list), different for every index.
inline float movedValue(const qxParameterDescriptor* row, float x, int32_t index)
{
    if (row->type && row->type->getNumSteps() > 0)
        return x < 0.5f ? 1.0f : 0.0f;
    return x < 0.5f ? 0.7f - 0.03f * float(index) : 0.3f + 0.02f * float(index);
}

// Every row of the effect moved off its value (except the row named keep),
// then two patches loaded from the state text: the values come back (the
// text keeps 8 decimals), the text is the same and so is the output,
// sample for sample.
inline void expectStateRoundTrip(const char* effect, const char* keep = nullptr)
{
    InstanceRig edited;
    Q2Patch* patch = edited.make(effect);
    ASSERT_NE(patch, nullptr);
    qxDSP* part = patch->getPart(1);
    const int32_t count = part->getNumParameters(true);
    for (int32_t i = 0; i < count; ++i) {
        const qxParameterDescriptor* row = part->getParameterDescriptor(i);
        if (!keep || !row->id || std::strcmp(row->id, keep) != 0)
            patch->setPartParameterAt(1, i, movedValue(row, part->getParameter(i), i));
    }
    const std::string text = edited.state();
    InstanceRig first, second;
    ASSERT_NE(first.load(text), nullptr);
    ASSERT_NE(second.load(text), nullptr);
    qxDSP* copy = first.patch->getPart(1);
    for (int32_t i = 0; i < count; ++i)
        EXPECT_NEAR(copy->getParameter(i), part->getParameter(i), 1e-7f) << i;
    EXPECT_EQ(first.state(), text);
    EXPECT_EQ(first.run(40), second.run(40));
}

} // namespace eqdyntest
