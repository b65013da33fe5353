/*
 * Adds three envelope parameters to the shared Delay. setParameter clamps and stores each one,
 * then maps it to a slope and an offset held in atomics. feedbackFactor and mixFactor combine
 * these with the envelope value e as clamp01(slope·e + offset). Every other index goes to
 * Delay::setParameter.
 */
#include "DynamicDelay.h"

#include "DelayTimeTypes.h"
#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* buildDynamicDelayTable()
{
    static const qxParameterDescriptor table[DynamicDelay::kParameterCount] = {
        {0, "Mode", 0, 0.0f, "Mode", &DelayTypes::dynamicDelayMode(), nullptr, 0},
        {1, "Sync", 0, 1.0f, "Sync", &EffectTypes::onOff(), nullptr, 0},
        {2, "Time", 0, 0.3532f, "Delay", &ModuleTypes::dynamicDelayTime(), nullptr, 0},
        {3, "Feedback", 0, 0.5f, "Feedback", &EffectTypes::percent(), nullptr, 0},
        {4, "Ratio", 0, 0.5f, "Ratio", &RateTypes::delayRatio(), "Balance of left and right delay times", 0},
        {5, "Width", 0, 1.0f, "Width", &EffectTypes::percent(), nullptr, 0},
        {6, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowCut(), nullptr, 0},
        {7, "HighCut", 0, 1.0f, "High Cut", &EffectTypes::highCut(), nullptr, 0},
        {8, "EnvFbk", 0, 0.25f, "Env > Fbk", &EffectTypes::bipolarPercent(), nullptr, 0},
        {9, "EnvMix", 0, 0.0f, "Env > Mix", &EffectTypes::bipolarPercent(), nullptr, 0},
        {10, "EnvRate", 0, 0.5f, "Env Rate", &DelayTypes::envelopeRate(), nullptr, 0},
        {11, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return table;
}

[[maybe_unused]] const qxParameterDescriptor* const dynamicDelayTableAtLoad = buildDynamicDelayTable();

// Slope c = 40 b |b| and offset d of an envelope amount, b = x - 0.5.
float envelopeSlope(float x)
{
    // The slope is zero at 0.5 and reaches ±10 at the ends, growing with the square of the
    // distance from the centre.
    const float b = x - 0.5f;
    return 40.0f * b * std::fabs(b);
}
float envelopeOffset(float x)
{
    const float b = x - 0.5f;
    // At 0.5 the factor is 1 for any envelope. At 1 it is clamp01(10e - 0.1): 0 below e 0.01 and
    // full from 0.11. At 0 it is clamp01(1 - 10e): full when silent and 0 from e 0.1.
    return b > 0.0f ? 1.0f - 2.2f * b : 1.0f;
}

} // namespace

const qxParameterDescriptor* DynamicDelay::parameterTable() { return buildDynamicDelayTable(); }

qxDSP* DynamicDelay::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new DynamicDelay(parent, streamInfo); }

DynamicDelay::DynamicDelay(qxDSP* parent, qxStreamInfo* streamInfo)
    : Delay(parent, streamInfo,
            Layout{parameterTable(), kParameterCount, Mix, &ModuleTypes::dynamicDelayTime(),
                   &DelayTypes::dynamicDelayNotes()})
{
    followsEnvelope = true;
    bindRows(dynamicRows);
}

void DynamicDelay::setParameter(int32_t index, float value)
{
    // Only indices 8 to 10 are handled here; a NaN value falls through to Delay::setParameter, as
    // does every other index.
    if (index >= EnvFbk && index <= EnvRate && !std::isnan(value)) {
        qxDSP::setParameter(index, zel::clamp01(value));
        // The stored, clamped value is mapped, not the raw argument.
        applyEnvelope(index, values[index]);
        raiseChangeCount();
        return;
    }
    Delay::setParameter(index, value);
}

void DynamicDelay::applyEnvelope(int32_t index, float x)
{
    switch (index) {
    case EnvFbk:
        envelopeTargets.feedbackSlope.store(envelopeSlope(x), std::memory_order_relaxed);
        envelopeTargets.feedbackOffset.store(envelopeOffset(x), std::memory_order_relaxed);
        break;
    case EnvMix:
        envelopeTargets.mixSlope.store(envelopeSlope(x), std::memory_order_relaxed);
        envelopeTargets.mixOffset.store(envelopeOffset(x), std::memory_order_relaxed);
        break;
    case EnvRate:
        // A one-pole coefficient 1 - exp(-r / rate) with r = exp(5 - 4x), from about 148 at 0 to
        // 2.7 at 1; x = 0.5 at 48000 Hz gives 0.00042.
        envelopeTargets.coefficient.store(1.0f - std::exp(-std::exp(5.0f - 4.0f * x) / sampleRate),
                                          std::memory_order_relaxed);
        break;
    default: break;
    }
}

float DynamicDelay::feedbackFactor(float e) const
{
    return zel::clamp01(envelopeTargets.feedbackSlope.load() * e + envelopeTargets.feedbackOffset.load());
}

float DynamicDelay::mixFactor(float e) const
{
    return zel::clamp01(envelopeTargets.mixSlope.load() * e + envelopeTargets.mixOffset.load());
}

bool DynamicDelay::setProperty(uint32_t id, const void*, uint32_t)
{
    if (id != zel::fourCC("PTCC"))
        return false;
    // Written only when a Sync row exists; data and size are never read.
    if (totalCount > 1)
        qxDSP::setParameter(Sync, 0.0f);
    applyShared(Sync, values[Sync]);
    raiseChangeCount();
    return true;
}

} // namespace Zel::Q2
