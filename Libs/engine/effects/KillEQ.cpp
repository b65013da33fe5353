/*
 * Implements a stereo three-band kill EQ. Per channel, one half-band filter splits off the high
 * band and a second splits the rest into low and mid, and each band gets its own gain.
 * setParameter keeps the gain and crossover fields of the Design consistent with the stored values
 * and publishes it. process retunes the filters only when the crossover change counter moves, and
 * ramps the band gains across blocks.
 */
#include "KillEQ.h"

#include "EqDynamicsTypes.h"
#include "qxSharedTypes.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* killTable()
{
    using namespace KillParameters;
    namespace T = EqDynamicsTypes;
    static const qxParameterDescriptor rows[Count] = {
        {Low, "Low", 0, 0.0f, "Low", &T::killSwitch(), nullptr, 0},
        {Mid, "Mid", 0, 0.0f, "Mid", &T::killSwitch(), nullptr, 0},
        {High, "High", 0, 0.0f, "High", &T::killSwitch(), nullptr, 0},
        {LowGain, "LowGain", 0, 0.5f, "Low Gain", &EffectTypes::levelTo12dB(), nullptr, 0},
        {LowFreq, "LowFreq", 0, 0.5f, "Low Freq", &T::killEqLowFreq(), nullptr, 0},
        {MidGain, "MidGain", 0, 0.5f, "Mid Gain", &EffectTypes::levelTo12dB(), nullptr, 0},
        {HighFreq, "HighFreq", 0, 0.5f, "High Freq", &T::killEqHighFreq(), nullptr, 0},
        {HighGain, "HighGain", 0, 0.5f, "High Gain", &EffectTypes::levelTo12dB(), nullptr, 0},
        {FreqOffset, "FreqOffset", 0, 0.5f, "Freq Offset", &EffectTypes::bipolarPercent(), nullptr, 0},
        {Output, "Output", 0, 0.5001f, "Output", &EffectTypes::outputGain(), nullptr, 0},
    };
    return rows;
}

constexpr int32_t kGainIndex[3] = {KillParameters::LowGain, KillParameters::MidGain, KillParameters::HighGain};

} // namespace

KillEQ::KillEQ(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    using namespace KillParameters;
    bindParameterTable(killTable(), Count, Count);
    KillEQ::prepare(info);
}

qxDSP* KillEQ::create(qxDSP* parent, qxStreamInfo* info) { return new KillEQ(parent, info); }

void KillEQ::applyGain(int32_t band)
{
    const float x = values[kGainIndex[band]];
    // A kill switch above 0.5 mutes the band. Otherwise the gain is x^2 * outputFactor, so x = 0.5
    // with the output at 0.5 gives 0.25 * 4 = 1.
    control.gains[band] = values[band] <= 0.5f ? x * x * control.outputFactor : 0.0f;
}

void KillEQ::applyCrossover(int32_t index)
{
    using namespace KillParameters;
    // The offset shifts the normalised frequency by up to 2 either way, past
    // the type's range.
    const float y = 4.0f * values[FreqOffset] + values[index] - 2.0f;
    // With the offset at 0.5, y equals the frequency value, so y = 0.5 gives 50 * 16^0.5 = 200 Hz
    // for the low crossover and 2000 Hz for the high one.
    const float f = index == LowFreq ? 50.0f * std::exp(2.7725887f * y) : 500.0f * std::exp(2.7725887f * y);
    // The crossover is stored as 2f/sampleRate and capped at 0.9; 200 Hz at 48000 Hz gives about
    // 0.0083.
    const float c = std::min(2.0f * f * inverseSampleRate, 0.9f);
    (index == LowFreq ? control.lowCrossover : control.highCrossover) = c;
    // process compares this counter with appliedChanges and retunes all four filters only when the
    // two differ.
    ++control.crossoverChanges;
}

void KillEQ::setParameter(int32_t index, float x)
{
    using namespace KillParameters;
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    switch (index) {
    case Low:
    case Mid:
    case High:
        applyGain(index);
        break;
    case LowGain:
        applyGain(0);
        break;
    case MidGain:
        applyGain(1);
        break;
    case HighGain:
        applyGain(2);
        break;
    case LowFreq:
    case HighFreq:
        applyCrossover(index);
        break;
    case FreqOffset:
        applyCrossover(LowFreq);
        applyCrossover(HighFreq);
        break;
    case Output:
        // outputFactor scales every band gain, so all three gains are recomputed.
        control.outputFactor = 0.4f * std::exp(4.60517f * x);
        for (int32_t b = 0; b < 3; ++b)
            applyGain(b);
        break;
    }
    handover.write() = control;
    handover.publish();
}

bool KillEQ::prepare(qxStreamInfo* info)
{
    using namespace KillParameters;
    Q2Effect::prepare(info);
    for (auto& channel : filters)
        for (WarpedHalfbandFilter& f : channel)
            f.init();
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    handover.reset(control);
    // Cutoffs and gains are set directly here, so no retune or ramp is pending after prepare.
    for (auto& channel : filters) {
        channel[0].setCutoff(control.lowCrossover);
        channel[1].setCutoff(control.highCrossover);
    }
    std::copy(control.gains, control.gains + 3, current);
    appliedChanges = control.crossoverChanges;
    changed = false;
    return true;
}

int64_t KillEQ::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    // changed records that a new Design arrived, and it stays set until the ramps finish.
    if (handover.take())
        changed = true;
    const Design& d = handover.read();
    // When runTail returns false the filters are not run and the gains snap to their targets.
    if (!runTail(flags, frames)) {
        std::copy(d.gains, d.gains + 3, current);
        changed = false;
        return 0;
    }
    if (d.crossoverChanges != appliedChanges) {
        for (auto& channel : filters) {
            channel[0].setCutoff(d.lowCrossover);
            channel[1].setCutoff(d.highCrossover);
        }
        appliedChanges = d.crossoverChanges;
    }
    float step[3] = {};
    // The steps come from rampStep once per block. changed stays true while any step is non-zero,
    // so the ramp continues into the next block.
    if (changed) {
        changed = false;
        for (int32_t b = 0; b < 3; ++b) {
            step[b] = rampStep(current[b], d.gains[b], smoothingStep);
            changed = changed || step[b] != 0.0f;
        }
    }
    float g[3];
    for (int32_t c = 0; c < 2; ++c) {
        // Both channels start from the same current gains and add the same steps, so g after the
        // second channel is the shared end state.
        std::copy(current, current + 3, g);
        const float* in = inputs[c] + offset;
        float* out = outputs[c] + offset;
        WarpedHalfbandFilter& lowSplit = filters[c][0];
        WarpedHalfbandFilter& highSplit = filters[c][1];
        for (int32_t i = 0; i < frames; ++i) {
            if (changed)
                for (int32_t b = 0; b < 3; ++b)
                    g[b] += step[b];
            // top.difference is the high band, and its sum feeds the low split, whose sum is the
            // low band and whose difference is the mid band.
            const WarpedHalfbandFilter::Pair top = highSplit.tickPair(in[i] + 1e-8f);
            const WarpedHalfbandFilter::Pair bottom = lowSplit.tickPair(top.sum);
            out[i] = bottom.sum * g[0] + bottom.difference * g[1] + top.difference * g[2];
        }
    }
    std::copy(g, g + 3, current);
    return 0;
}

} // namespace Zel::Q2
