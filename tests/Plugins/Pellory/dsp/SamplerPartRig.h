#pragma once
// An engine instance with one patch holding one "ProSampler" part, eight
// output channels, and a voice that stands in for the sampler voice: it
// adds a constant into its channels and records what the part hands it.

#include "ProSamplerPart.h"
#include "ProSamplerPartRegistration.h"
#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "dorvDoc/MixerDoc.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "zelStreamInfo.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace samplerrig {

// Waits until the process's streaming thread has made `count` refill passes
// in all; false when 30 s passed first.
inline bool waitForRefillPasses(int count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (StreamingThread::instance().passes() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

using namespace Pellory;
using namespace Zel::Q2;

// What the stand-in voices did, kept outside the voices (their slots are
// reused once freed).
struct VoiceLog {
    int stops = 0;
    int kills = 0;
    int renders = 0;
};

class TestVoice : public SamplerPartVoice {
public:
    // Renders `blocks` blocks (forever when negative), the last one answering false.
    TestVoice(VoiceLog& log, int32_t channels, float value, int32_t blocks = -1)
        : log(log), channels(channels), value(value), blocksLeft(blocks)
    {
    }

    void _updateParameters(uint32_t bits) override
    {
        lastMask = bits;
        maskSeen |= bits;
    }
    bool render(float* const* outputs, int32_t offset, int32_t frames) override
    {
        ++log.renders;
        for (int32_t c = 0; c < clampOutputChannels(channels); ++c)
            for (int32_t i = 0; i < frames; ++i)
                outputs[c][offset + i] += value;
        return blocksLeft < 0 || --blocksLeft > 0;
    }
    void stop() override { ++log.stops; }
    void kill() override { ++log.kills; }
    void setTempoScale(float scale) override { tempoScale = scale; }
    int32_t outputChannels() const override { return channels; }

    VoiceLog& log;
    int32_t channels;
    float value;
    int32_t blocksLeft;
    uint32_t lastMask = 0;
    uint32_t maskSeen = 0;
    float tempoScale = 0.0f;
};

// Registers the part once per process (after any registration a test made).
inline void registerSamplerPart()
{
    if (!Q2Factory::find("ProSampler"))
        registerSamplerEngineModules();
}

struct SamplerRig {
    static constexpr int32_t kChannels = 8;

    // partBody: elements of the part in the patch XML (its parameters).
    explicit SamplerRig(float rate = 44100.0f, int32_t block = 256, const std::string& partBody = "")
        : blockSize(block)
    {
        registerSamplerPart();
        info.setSampleRate(rate);
        info.setBlockSize(block);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        info.setTempo(120.0);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        const std::string xml = "<Q2Patch><Q2Part Type=\"ProSampler\">" + partBody + "</Q2Part></Q2Patch>";
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        if (patch) {
            instance->addPatch(patch);
            part = dynamic_cast<ProSamplerPart*>(patch->getPart(0));
        }
        if (part)
            part->initialise(nullptr);
        for (int32_t c = 0; c < kChannels; ++c) {
            out[c].assign(size_t(block), 0.0f);
            pointers[c] = out[c].data();
        }
    }

    // One block into cleared outputs; answers the flags.
    uint32_t render(int32_t frames = 0, uint32_t flags = zelPlugin::kProcessOutputSilent)
    {
        if (frames <= 0)
            frames = blockSize;
        for (auto& c : out)
            std::fill(c.begin(), c.end(), 0.0f);
        part->process(nullptr, pointers, frames, &flags, 0);
        return flags;
    }

    TestVoice* addVoice(int32_t channels, float value = 0.25f, int32_t blocks = -1)
    {
        return part->allocateVoiceAs<TestVoice>(0, log, channels, value, blocks);
    }

    // A program without cells whose mixer passes channels through.
    ref_ptr<QeltProgramDoc> installProgram()
    {
        ref_ptr<QeltProgramDoc> program(new QeltProgramDoc);
        part->_installProgram(program);
        return program;
    }

    int32_t blockSize;
    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    ProSamplerPart* part = nullptr;
    std::vector<float> out[kChannels];
    float* pointers[kChannels] = {};
    VoiceLog log;
};

} // namespace samplerrig
