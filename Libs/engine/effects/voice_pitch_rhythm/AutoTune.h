#pragma once
#include "AutoTuneVoice.h"
#include "ModulationEffect.h"
#include "PitchInput.h"

#include <cstdint>

namespace Zel::Q2 {

namespace AutoTuneParameters {
enum Index : int32_t { RetuneTime = 0, Detection, Range, Key, Scale, Reference, Count };
} // namespace AutoTuneParameters

// Corrects the pitch of a monophonic voice to the nearest note of a key and
// scale: one pitch-correction voice on the high-passed mono mix, its output
// through a +3.5 dB high shelf at 8 kHz to both channels.
//
// Threads: setParameter and getProperty on one control thread; process on
// the audio thread (it applies Detection and Range at the block start);
// prepare while nothing processes.
class AutoTune : public ModulationEffect, public AutoTuneVoiceUser {
public:
    AutoTune(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // 'tune': 4 bytes, the displayed correction + 0.5 limited to 0..1.
    void* getProperty(uint32_t id, int32_t* size) override;

    // Audio thread (the voice's analysis).
    float correctFrequency(int32_t voice, bool voiced, float frequency, float periodMs) override;

    struct Shelf {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float w1 = 0.0f, w2 = 0.0f;
    };
    // For tests.
    const Shelf& shelf() const { return output; }
    const AutoTuneVoice& tuneVoice() const { return voice; }
    float appliedCorrection() const { return applied; }

private:
    void applyParameter(int32_t index, float x) override;
    void applyRange();

    // Control side.
    zel::RelaxedAtomic<float> onsetTime{31.6f}, sustainTime{80.0f}, referenceHz{440.0f};
    zel::RelaxedAtomic<int32_t> key{0}, scale{1}, detection{1}, rangeIndex{2};
    zel::RelaxedAtomic<bool> rangeChanged{true};
    zel::RelaxedAtomic<float> displayed{0.0f};
    float tuneAnswer = 0.0f;

    // Audio side.
    AutoTuneVoice voice;
    PitchInput input;
    Shelf output;
    int32_t appliedDetection = -1;
    float voicedTime = 0.0f, lastChoice = -100.0f, applied = 0.0f;
    float maximumStep = 2.0f;
};

} // namespace Zel::Q2
