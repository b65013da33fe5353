#pragma once
#include "BackwardsDelayLine.h"
#include "ModulationEffect.h"
#include "ReadHead.h"

#include <cstdint>

namespace Zel::Q2 {

namespace MultiChorusParameters {
enum Index : int32_t { Rate = 0, Depth, PreDelay, Width, LowCut, Mode, LfoWave, Mix, Count };
} // namespace MultiChorusParameters

// Stereo chorus of three, four or six voices: each channel feeds its own
// line after a 12 dB per octave low cut, every voice is a variable-speed
// read head following one shared LFO (re-targeted every 32 samples), and
// the bass below the low cut bypasses the chorus. Six voices with the
// triangle run as a two-stage cascade. A voices or wave change never
// clicks: the wet path fades out over 5 ms, the change is applied and the
// wet path ramps back in.
class MultiChorus : public ModulationEffect {
public:
    static constexpr int32_t kHeads = 6;
    static constexpr int32_t kTick = 32;
    static constexpr float kSwitchFadeSeconds = 0.005f;

    MultiChorus(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // For tests: targets and the audio side's state.
    float preDelayTarget() const { return targets[PreDelaySamples]; }
    float wetCurrent() const { return ramped[Wet].current; }
    float headDelay(int32_t k) const;
    int32_t lineLength() const { return L; }

private:
    enum Ramped { Fade = 0, WidthFactor, Dry, Wet, kRamped };
    enum Target { DepthSamples = 0, PreDelaySamples, LowCutCoefficient, WidthTarget, DryTarget, WetTarget, kTargets };
    void applyParameter(int32_t index, float x) override;
    void applyMix();
    void applyMode();
    void tick();

    AtomicFloat targets[kTargets];
    AtomicFloat tickIncrement{0.0f};
    zel::RelaxedAtomic<int32_t> modeSet{1};
    zel::RelaxedAtomic<bool> sineSet{true};
    int32_t mode = 1;
    bool sine = true;
    bool switching = false; // fading the wet path out before a voices or wave change
    float switchGain = 1.0f;
    float switchStep = 0.0f; // per sample
    float g34 = 1.0f;
    float sigma = 0.4f;
    SmoothedValue ramped[kRamped];
    float depth = 0.0f;
    float preDelay = 0.0f;
    float coefficient = 0.0f;
    float tickFactor = 0.0f;
    int32_t counter = 1;
    float phase = 0.0f;
    int32_t L = 0;
    BackwardsDelayLine lines[2]; // A (left input), B (right input); lines[0].write is the shared W
    ReadHead heads[kHeads];
    float s1[2] = {};
    float s2[2] = {};
    float state[2] = {};
};

} // namespace Zel::Q2
