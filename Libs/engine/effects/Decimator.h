#pragma once
#include "BlockRamp.h"
#include "LatestValue.h"
#include "Q2Effect.h"
#include "TempoSync.h"
#include "zelBlepBuffer.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace DecimatorParameters {
enum Index : int32_t {
    BitDepth = 0,
    Clip,
    Rectify,
    Noise,
    SampleRate,
    AntiAlias,
    PreFilter,
    PostFilter,
    LfoSync,
    LfoRate,
    LfoWave,
    LfoDepth,
    EnvAttack,
    EnvRelease,
    EnvDepth,
    Mix,
    DcBias,
    Count,
    PublicCount = DcBias
};
} // namespace DecimatorParameters

// Sample-rate and word-length reduction: holds input samples for a period
// that an LFO and an envelope follower modulate, optionally modulates their
// amplitude with noise, clips, quantises with a DC bias, rectifies and mixes
// with the dry signal. The band-limited mode filters before and after and
// inserts each held-value step as a band-limited step.
//
// Threads: process and transportChanged on the audio thread; setParameter
// and getParameterDescriptor on one control thread at a time; prepare while
// the audio thread does not process.
class Decimator : public Q2Effect {
public:
    enum Wave : int32_t { Sine = 0, Tri, Saw, Square, Morse, SampleHold, Random };
    // Targets from the parameters, handed to the audio thread as one record.
    struct Design {
        float levels = 1.0f, step = 0.25f;
        float clip = 1.0f, rectify = 0.0f, noise = 0.0f;
        float logPeriod = 0.0f;
        bool bandLimited = false;
        float pre = 3.2f, post = 3.2f;
        bool synced = false;
        float cycles = 0.25f;        // cycles per quarter note when synced
        float freeIncrement = 0.0f;  // LFO phase per control update when free
        int32_t wave = Sine;
        float depth = 0.0f, attack = 0.0f, release = 0.0f, envDepth = 0.0f;
        float mix = 1.0f, bias = 100.0f;
    };

    Decimator(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    void transportChanged(uint32_t flags, double amount) override;
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The LFO's output for a waveform at phase p with random value v and
    // random difference (old - new).
    static float lfoShape(int32_t wave, float p, float v, float difference);

    const Design& design() const { return control; }
    float period() const { return currentPeriod; }
    float lfoPhase() const { return lfo.phase; }
    int32_t controlInterval() const { return interval; }
    float makeup() const { return makeupGain.current; }
    // Seeds the noise and random-LFO source (prepare seeds it with 1).
    void seed(uint32_t s) { random.seed(s); }

private:
    // Two-stage state-variable low-pass (gain 2 at DC).
    struct TwoStage {
        float b1 = 0.0f, l1 = 0.0f, b2 = 0.0f, l2 = 0.0f, previous = 0.0f;
        float tick(float x, float k)
        {
            b1 += k * (x + 1e-8f - l1 - b1);
            l1 += k * b1;
            b2 += 1.7f * k * (l1 - 0.32f * b2 - l2 + previous);
            previous = l1;
            l2 += 1.7f * k * b2;
            return l2;
        }
    };
    struct Channel {
        TwoStage pre, post;
        BlepBuffer blep;
        float integrator = 0.0f;
        float previousQ = 0.0f;
        float previousPre = 0.0f;
        float held = 0.0f;
        float dc = 0.0f;
    };
    struct Lfo {
        float phase = 0.0f, value = 0.0f, difference = 0.0f;
    };

    float lfoIncrement(const Design& d) const;
    float lfoTick(const Design& d, float increment);
    void controlUpdate(const Design& d, float increment);
    // Clip with noise, quantise, rectify: both channels' held values.
    void sampleBoth(const Design& d, float levels, float l, float r, float out[2]);
    void publish();

    TempoSync::RateRecords rateRecords;
    std::atomic<bool> syncShown{false};
    Design control;
    LatestValue<Design> handover;

    // Audio thread.
    zel::Random15 random{1};
    SmoothedValue mix, clipGain, makeupGain, rectify;
    bool smoothing = false;
    Channel ch[2];
    Lfo lfo;
    float hold = 0.5f;
    float currentPeriod = 1.0f, maxPeriod = 100.2f;
    float preK = 0.0f, postK = 0.0f;
    int32_t countdown = 1, interval = 32;
    float peak = 0.0f, envelope = 0.0f;
    float dcCoefficient = 100.0f / 44100.0f;
};

} // namespace Zel::Q2
