#pragma once
#include "ModulationEffect.h"
#include "PeriodTracker.h"
#include "Q2StreamManager.h"
#include "zelRandom.h"

#include <cstdint>

namespace Zel::Q2 {

namespace VocalDoublerParameters {
enum Index : int32_t { Pitch = 0, PitchSpeed, Delay, Spread, VoiceNum, LeadVol, DoubVol, Count };
} // namespace VocalDoublerParameters

// Thickens a voice with 1 to 32 copies read from a one-second history of the
// mono input, each with its own wandering delay and pitch. A copy reads at a
// slightly raised or lowered speed and splices by whole input periods (zero
// crossings) with a smoothstep cross-fade. Copies come in mirrored pairs
// panned by the spread; a smaller count fades the removed copies out first.
//
// Threads: setParameter on one control thread (it computes the pans and the
// wanted count into atomics), process on the audio thread (it alone changes
// the count: a larger one at once with fade-ins, a smaller one once the
// removed copies have faded out), prepare while nothing processes.
class VocalDoubler : public ModulationEffect {
public:
    static constexpr int32_t kMaxVoices = 32;

    VocalDoubler(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // For tests (audio side, between blocks).
    int32_t voiceCount() const { return count; }
    float delayTarget(int32_t voice) const { return voices[voice].delayTarget; }
    float readDelay(int32_t voice) const { return voices[voice].readDelay; }
    float fadeGain(int32_t voice) const { return voices[voice].fadeGain; }
    void seedRandom(uint32_t seed) { random.seed(seed); }

private:
    struct Voice {
        float upOffset = 0.0f, downOffset = 0.0f, randomTarget = 0.0f, timing = 0.0f, delayTarget = 0.0f;
        zel::RelaxedAtomic<float> leftTarget{1.0f}, rightTarget{1.0f};
        float leftGoal = 1.0f, rightGoal = 1.0f; // the targets of this block
        float left = 1.0f, right = 1.0f;
        float fadeRate = 0.0f;
        bool readsFaster = true;
        float pitch = 0.0f;
        float readDelay = 0.0f, spliceTarget = 0.0f, fadeIncrement = 0.0f, fadePosition = 1.0f;
        int32_t delayInterval = 0, delayCounter = 0, pitchInterval = 0, pitchCounter = 0;
        float fadeGain = 1.0f;
    };

    void applyParameter(int32_t index, float x) override;
    void computePans(int32_t option);
    void resetVoice(Voice& v, bool fadeIn);
    void updateVoice(Voice& v, int32_t frames);
    float renderVoice(Voice& v);
    // Plans a splice forwards by whole periods towards the delay target.
    void spliceForwards(Voice& v);
    float read(float at, float width) const;

    // Control side.
    zel::RelaxedAtomic<float> upTarget{0.0f}, downTarget{0.0f}, timingTarget{0.0f};
    zel::RelaxedAtomic<float> speedTerm{0.0f}, smoothing{0.0f};
    zel::RelaxedAtomic<float> leadTarget{1.0f}, doublerTarget{1.0f};
    zel::RelaxedAtomic<float> leadLeftTarget{1.0f}, leadRightTarget{1.0f};
    zel::RelaxedAtomic<int32_t> wantedCount{1};
    float shape = 0.0f; // spread shape s (control thread)
    int32_t option = 0; // VoiceNum option (control thread)

    // Audio side.
    Voice voices[kMaxVoices];
    int32_t count = 1;
    int32_t pending = -1;
    bool reducing = false;
    float lastRate = -1.0f;
    AudioBuffer ring;
    int32_t ringLength = 1, writeIndex = 0;
    PeriodTracker tracker;
    float splice = 1.0f, fadeRate = 1.0f, glideLength = 1.0f, delayBound = 1.0f;
    float lead = 1.0f, doubler = 1.0f, leadLeft = 1.0f, leadRight = 1.0f;
    zel::Random15 random{1};
};

} // namespace Zel::Q2
