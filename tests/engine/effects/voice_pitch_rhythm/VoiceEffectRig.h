#pragma once
// A real engine instance at any rate whose patch plays a test signal into a
// voice effect, run in blocks of any size, and the module list the in-patch
// tests share.

#include "../../players/analysis/VoiceSignals.h"
#include "../EffectPatchRig.h"
#include "../EffectSignals.h"
#include "VoicePitchRhythmEffects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace voicefx {

using namespace Zel::Q2;
using effecttest::PatchPtr;

// The signal the "VoiceSource" instrument plays, looped (test thread only).
struct SourceSignal {
    std::vector<float> left = std::vector<float>(1, 0.0f);
    std::vector<float> right = std::vector<float>(1, 0.0f);
};
inline SourceSignal& source()
{
    static SourceSignal s;
    return s;
}

class SourcePart : public qxDSP {
public:
    SourcePart(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) {}
    int64_t process(float**, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        const SourceSignal& s = source();
        for (int32_t i = 0; i < frames; ++i, ++cursor) {
            channels[0][offset + i] = s.left[cursor % s.left.size()];
            channels[1][offset + i] = s.right[cursor % s.right.size()];
        }
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent | zelPlugin::kProcessInputSilent);
        return 0;
    }
    size_t cursor = 0;
};

inline qxDSP* makeSource(qxDSP* parent, qxStreamInfo* info) { return new SourcePart(parent, info); }

inline void registerAll()
{
    patchtest::registerTestParts();
    registerEffectModules();
    registerVoicePitchRhythmEffects();
    Q2Factory::registerClass("VoiceSource", &makeSource, Q2Factory::Instrument);
}

// An instance at a rate with blocks up to maxBlock frames.
struct VoiceInstance {
    explicit VoiceInstance(float rate = 48000.0f, int32_t maxBlock = 1536)
    {
        registerAll();
        info.setSampleRate(rate);
        info.setBlockSize(maxBlock);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        for (auto& c : host)
            c.assign(size_t(maxBlock), 0.0f);
    }
    PatchPtr load(const std::string& xml) { return PatchPtr(instance->createPatch(xml.data(), uint32_t(xml.size()))); }
    static std::string patchXml(const char* module, const std::string& body = "")
    {
        return std::string("<Q2Patch><Q2Part Type=\"VoiceSource\"/><Q2Part Type=\"") + module + "\">" + body +
               "</Q2Part></Q2Patch>";
    }
    Q2Patch* play(PatchPtr patch)
    {
        Q2Patch* p = patch.release();
        instance->addPatch(p);
        return p;
    }
    // One block of `frames`; the largest output magnitude (NaN if any is not finite).
    float block(int32_t frames)
    {
        float* channels[2] = {host[0].data(), host[1].data()};
        for (auto& c : host)
            std::fill(c.begin(), c.end(), 0.0f);
        uint32_t flags = 0;
        instance->process(nullptr, channels, frames, &flags, 0);
        float p = 0.0f;
        for (auto& c : host)
            for (int32_t i = 0; i < frames; ++i) {
                if (!std::isfinite(c[size_t(i)]))
                    return NAN;
                p = std::max(p, std::fabs(c[size_t(i)]));
            }
        return p;
    }

    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    std::vector<float> host[2];
};

// A module run directly on its own stream information, two channels.
template <class E>
struct Direct {
    explicit Direct(float rate = 44100.0f, int32_t block = 512) : rig(rate, block), block(block) {}
    // Runs the signals through in blocks; answers the outputs.
    std::pair<std::vector<float>, std::vector<float>> run(std::vector<float> left, std::vector<float> right,
                                                          uint32_t flags = 0)
    {
        effecttest::StereoRun r(std::move(left), std::move(right));
        r.through(*rig.fx, block, flags);
        return {std::move(r.left), std::move(r.right)};
    }
    std::vector<float> runMono(const std::vector<float>& x) { return run(x, x).first; }
    E& fx() { return *rig.fx; }
    effecttest::EffectRig<E> rig;
    int32_t block;
};

// A module named in a real patch behind the "VoiceSource" part, which plays
// `sung` on both channels; MIDI goes to the patch.
struct ModulePatch {
    ModulePatch(const char* module, std::vector<float> sung, float rate = 44100.0f, int32_t block = 441)
        : rig(rate, block), rate(rate), frames(block)
    {
        source().left = sung;
        source().right = std::move(sung);
        patch = rig.play(rig.load(VoiceInstance::patchXml(module)));
        part = patch->getPart(1);
    }
    ~ModulePatch() { rig.instance->removePatch(patch, true); }
    void send(uint8_t a, uint8_t b, uint8_t c)
    {
        const uint8_t bytes[3] = {a, b, c};
        patch->midiEvent(bytes, 0, 0);
    }
    // Runs seconds of audio in whole blocks; answers the left output.
    std::vector<float> run(double seconds)
    {
        std::vector<float> out;
        for (int32_t n = 0; n < int32_t(seconds * rate); n += frames) {
            rig.block(frames);
            out.insert(out.end(), rig.host[0].begin(), rig.host[0].begin() + frames);
        }
        return out;
    }

    VoiceInstance rig;
    float rate;
    int32_t frames;
    Q2Patch* patch = nullptr;
    qxDSP* part = nullptr;
};

} // namespace voicefx
