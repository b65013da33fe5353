#pragma once
#include "ChannelLowpass.h"
#include "ReverbChangeFade.h"
#include "ReverbDelayBank.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// How the chains of a tail meet its channels: the section delays, the
// rotation of the last chain outputs, which channel feeds each chain and how
// the outputs are formed. Chains 4: the stereo tail; 5: the surround tail.
template <int32_t Chains>
struct TailLayout;

template <>
struct TailLayout<4> {
    static constexpr int32_t kChannels = 2;
    // Section delays in samples at 48 kHz and room size 100 %.
    static constexpr int32_t kChainSamples[4][ReverbDelayBank::kSections] = {
        {487, 719, 1069, 1567, 2309, 3407},
        {509, 761, 1123, 1657, 2447, 3607},
        {659, 971, 1433, 2113, 3119, 4603},
        {739, 1093, 1613, 2381, 3511, 5179},
    };
    static void rotate(const float* o, float* m)
    {
        m[0] = o[0] - o[1];
        m[1] = o[2] - o[3];
        m[2] = -o[2] - o[3];
        m[3] = o[0] + o[1];
    }
    // Left into chains 0 and 2, right into 1 and 3.
    static void feed(float* const* io, int32_t i, float* x)
    {
        x[0] = x[2] = io[0][i];
        x[1] = x[3] = io[1][i];
    }
    // Chain ends (last sample's) and mid taps (this sample's), weighted.
    static void emit(float* const* io, int32_t i, const float* o, const float* mid, float endW, float midW)
    {
        io[0][i] = endW * (o[0] + o[2]) + midW * (mid[0] + mid[2]);
        io[1][i] = midW * (mid[1] + mid[3]) + endW * (o[1] + o[3]);
    }
};

// Network order L, R, C, Ls, Rs; chain 4 is driven by -m3 and has no
// feedback of its own.
template <>
struct TailLayout<5> {
    static constexpr int32_t kChannels = 5;
    static constexpr int32_t kChainSamples[5][ReverbDelayBank::kSections] = {
        {479, 719, 1061, 1567, 2309, 3407},
        {503, 761, 1123, 1657, 2447, 3607},
        {659, 971, 1433, 2113, 3119, 4603},
        {739, 1093, 1613, 2381, 3511, 5179},
        {751, 1103, 1627, 2399, 3541, 5227},
    };
    static void rotate(const float* o, float* m)
    {
        m[0] = o[0] - o[1];
        m[1] = o[2] - o[3];
        m[2] = -o[2] - o[3];
        m[3] = o[0] + o[1];
        m[4] = -o[0] - o[1];
    }
    static void feed(float* const* io, int32_t i, float* x)
    {
        for (int32_t k = 0; k < 5; ++k)
            x[k] = io[k][i];
    }
    static void emit(float* const* io, int32_t i, const float* o, const float* mid, float endW, float midW)
    {
        for (int32_t k = 0; k < 5; ++k)
            io[k][i] = endW * o[k] + midW * mid[k];
    }
};

// Late reverberation: Chains chains of six allpass sections in a feedback
// loop. Each sample the last chain outputs are rotated by a sum-and-
// difference matrix, split into low, full and high band by two one-pole
// filters, scaled by one loop gain per band and fed back with the input
// (TailLayout). "Room Size" scales the delays, "Density" the allpass gains,
// the three decays the loop gains; "Ambience" balances taps mid-chain
// against the chain ends.
//
// Rates below 32 kHz are taken as 32 kHz. Room size and density changes
// made while audio runs are swapped in behind a fade that drains the
// network; decays, crossovers and ambience apply at once.
//
// Threads: init() while no audio runs; the setters on the parameter side;
// process(), clear() and the state queries on the audio side.
template <int32_t Chains>
class BasicReverbTail {
public:
    using Layout = TailLayout<Chains>;
    static constexpr int32_t kChains = Chains;
    static constexpr int32_t kChannels = Layout::kChannels;
    static constexpr auto& kChainSamples = Layout::kChainSamples;
    static constexpr float kSectionGains[ReverbDelayBank::kSections] = {0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};

    BasicReverbTail();

    // Chains sized for the rate, room size and density 1, decays 0.5,
    // ambience 0.5, crossovers 0.01 and 0.9; then deferred mode. The band
    // filter states are kept.
    void init(float sampleRate);

    // Parameter side, normalised values.
    void setRoomSize(float v);
    void setDensity(float v);
    void setMainDecay(float v);
    void setLowDecay(float v);
    void setHighDecay(float v);
    void setAmbience(float x);
    // w = 2 f / rate, limited to 0.0004..0.999.
    void setLowCrossover(float w);
    void setHighCrossover(float w);
    void setDeferred(bool on) { fade.setDeferred(on); }

    // Audio side: io[k] (channel k's input) is overwritten with the tail.
    void process(float* const* io, int32_t frames);
    // The stereo form: a and b, left and right.
    void process(float* a, float* b, int32_t frames)
        requires(Chains == 4)
    {
        float* io[2] = {a, b};
        process(io, frames);
    }
    // Audio side: empties the chains and zeroes the fade gain, offset
    // and scale. Band filter states and the last chain outputs stay, so up
    // to one sample of old feedback survives.
    void clear();

    bool hasPendingWork() const { return fade.hasWork(); }

    // Loop gains: the full band's, and the corrections added for the low and
    // the high band.
    float mainLoopGain() const { return mainGain.load(std::memory_order_relaxed); }
    float lowCorrection() const { return lowGain.load(std::memory_order_relaxed); }
    float highCorrection() const { return highGain.load(std::memory_order_relaxed); }
    float midTapWeight() const { return midWeight.load(std::memory_order_relaxed); }
    float endWeight() const { return endTapWeight.load(std::memory_order_relaxed); }
    float sampleRate() const { return rate; }
    float appliedRoomSize() const { return roomSizeApplied; }
    float appliedDensity() const { return densityApplied; }
    const ReverbDelayBank& chain(int32_t n) const { return chains[n]; }
    float chainOutput(int32_t n) const { return outputs[n]; }
    // Low band (0) or high band (1) filter output of rotated signal j.
    float bandState(int32_t band, int32_t j) const { return band == 0 ? lowBand.previousOutput[j] : high[j]; }
    ReverbChangeFade& changeFade() { return fade; }
    const ReverbChangeFade& changeFade() const { return fade; }

private:
    void applyDensity();
    void applyRoomSize();
    // Deferred: records v for the next swap. Immediate: applies it.
    void requestChange(std::atomic<float>& requested, float& applied, float v, void (BasicReverbTail::*apply)());
    void updateDecayGains();
    template <bool Fading>
    void run(float* const* io, int32_t frames);

    float rate = 44100.0f;
    float densityApplied = 1.0f;
    std::atomic<float> densityRequested{1.0f};
    float roomSizeApplied = 1.0f;
    std::atomic<float> roomSizeRequested{1.0f};
    std::atomic<float> mainDecay{0.5f};
    std::atomic<float> lowDecay{0.5f};
    std::atomic<float> highDecay{0.5f};
    std::atomic<float> mainGain{0.0f};
    std::atomic<float> lowGain{0.0f};
    std::atomic<float> highGain{0.0f};
    std::atomic<float> midWeight{0.0f};
    std::atomic<float> endTapWeight{0.0f};
    ReverbChangeFade fade;
    ReverbDelayBank chains[kChains];

    // Band filters of the rotated signals: the low band's states hold the
    // previous m of both.
    ChannelLowpass<Chains> lowBand;
    float high[kChains] = {};
    std::atomic<float> highPole{0.0f};
    std::atomic<float> highInputGain{0.0f}; // (1 + pH) / 2

    float outputs[kChains] = {}; // last sample's chain outputs
};

using ReverbTail = BasicReverbTail<4>;
using SurroundReverbTail = BasicReverbTail<5>;

extern template class BasicReverbTail<4>;
extern template class BasicReverbTail<5>;

} // namespace Zel::Q2
