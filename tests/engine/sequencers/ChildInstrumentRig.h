#pragma once
// An engine instance at 44.1 kHz and 120 bpm with one patch: a sequencer
// part and a real instrument as its child. block() renders and keeps the
// left channel; onsets() finds where notes start in it.

#include "Q2Instance.h"
#include "Q2Patch.h"
#include "SequencerRegistry.h"
#include "SynthsLibrary.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace childrig {

using namespace Zel::Q2;

struct ChildInstrumentRig {
    static constexpr int32_t kMaxBlock = 512;

    ChildInstrumentRig(const char* sequencer, const char* child, bool hostPlaying)
    {
        registerSynths();
        registerSequencers();
        info.setSampleRate(44100.0f);
        info.setBlockSize(kMaxBlock);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        info.setTempo(120.0);
        info.setPlaying(hostPlaying);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        const std::string xml = std::string("<Q2Patch><Q2Part Type=\"") + sequencer +
                                "\" Children=\"1\"/><Q2Part Type=\"" + child + "\"/></Q2Patch>";
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        EXPECT_NE(patch, nullptr);
        if (patch)
            instance->addPatch(patch);
    }
    template <class T>
    T* sequencer()
    {
        return patch ? dynamic_cast<T*>(patch->getPart(0)) : nullptr;
    }
    void key(uint8_t k)
    {
        const uint8_t on[3] = {0x90, k, 100};
        instance->midiEvent(on, 0, 0);
    }
    void block(int32_t frames)
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        uint32_t flags = 0;
        instance->process(nullptr, channels, frames, &flags, 0);
        if (info.isPlaying())
            info.advance(frames);
        audio.insert(audio.end(), left.begin(), left.begin() + frames);
    }
    int64_t frame() const { return int64_t(audio.size()); }

    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    std::vector<float> left = std::vector<float>(kMaxBlock), right = std::vector<float>(kMaxBlock), audio;
    float* channels[2] = {left.data(), right.data()};
};

// The frames from `from` on (counted from `from`) where a sample above
// `loud` follows at least `gap` frames below `quiet`.
inline std::vector<int64_t> onsets(const std::vector<float>& audio, int64_t from, float loud, float quiet, int64_t gap)
{
    std::vector<int64_t> out;
    int64_t still = gap;
    for (int64_t i = from; i < int64_t(audio.size()); ++i) {
        const float a = std::fabs(audio[size_t(i)]);
        if (a > loud && still >= gap)
            out.push_back(i - from);
        still = a < quiet ? still + 1 : 0;
    }
    return out;
}

} // namespace childrig
