/*
 * Tremolo and auto-pan LFO. applyRate converts Rate into a phase increment, either free-running or
 * from tempo, and sets the square shape's attack, release and duty. applyParameter calls it
 * whenever Sync, Rate or Mode changes, and transportChanged calls it on transport updates. process
 * moves a 0..1 phase per sample, realigning it to the bar each block when synced, and drives one
 * gain per channel with the right channel offset by panOffset. Square gains chase 1 or a depth
 * floor and are squared; sine gains chase a cubic curve through a slow one-pole.
 */
#include "VintageTremolo.h"

#include "EffectTail.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

ZEL_SHARED_TYPE(qxParameterTypeExp, tremoloRate, 0.25f, 13.0f, "Hz", "%.2f")
ZEL_SHARED_TYPE(qxParameterTypeString, tremoloShape, "Sine|Square")
ZEL_SHARED_TYPE(qxParameterTypeString, tremoloMode, "Trem|Pan")

const qxParameterDescriptor* tremoloTable()
{
    using namespace VintageTremoloParameters;
    // Row order must follow VintageTremoloParameters::Index.
    static const qxParameterDescriptor rows[Count] = {
        {Depth, "Depth", 0, 0.75f, "Depth", &EffectTypes::percent(), nullptr, 0},
        {Sync, "Sync", 0, 0.0f, "Sync", &EffectTypes::onOff(), nullptr, 0},
        {Rate, "Rate", 0, 0.78f, "Rate", &tremoloRate(), nullptr, 0},
        {Shape, "Shape", 0, 1.0f, "Shape", &tremoloShape(), nullptr, 0},
        {SyncPhase, "SyncPhase", 0, 0.5f, "Sync Phase", &EffectTypes::phase(), nullptr, 0},
        {Mode, "Mode", 0, 0.0f, "Mode", &tremoloMode(), nullptr, 0},
    };
    return rows;
}

// Subtracts 1 at most once, so inputs must stay below 2: phase plus the increment, or plus the pan
// offset of 0.5.
inline float wrapUnit(float p) { return p > 1.0f ? p - 1.0f : p; }

} // namespace

VintageTremolo::VintageTremolo(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace VintageTremoloParameters;
    // Lets getParameterDescriptor show the synced rate list while Sync is on.
    rateRecords.init(tremoloTable()[Rate], &ModulationTypes::syncedLfoRate());
    bindParameterTable(tremoloTable(), Count, Count);
    VintageTremolo::prepare(info);
}

qxDSP* VintageTremolo::create(qxDSP* parent, qxStreamInfo* info) { return new VintageTremolo(parent, info); }

void VintageTremolo::applyRate()
{
    using namespace VintageTremoloParameters;
    const float x = values[Rate];
    // cycles is updated even in free mode, so turning Sync on or realigning to the bar has it
    // ready.
    cycles = TempoSync::cyclesPerQuarter(TempoSync::noteIndex(x));
    if (sync) {
        float step = increment;
        if (streamInfo && TempoSync::syncedIncrement(streamInfo->getQuartersPerSample(), cycles, 1.0f, step))
            increment = step;
    } else {
        // Free rate: x = 0 gives 0.25 Hz, x = 1 about 13 Hz, and the default 0.78 about 5.45 Hz.
        // Dividing by the sample rate gives a per-sample step on the 0..1 phase.
        const float step = 0.25f * std::exp(3.9512436f * x) * inverseSampleRate;
        if (std::isfinite(step))
            increment = step;
    }
    const float sr = sampleRate;
    // Pan mode scales the square's attack, release and duty with Rate; duty runs from 0.57 at x =
    // 0 to 0.72 at x = 1. Trem mode uses fixed values. This is why the Mode case sets panOffset
    // before calling applyRate.
    if (panOffset > 0.0f) {
        attack = 1.0f - std::exp(-std::exp(1.6f * x + 3.6f) / sr);
        duty = 0.57f + 0.15f * x * x;
        release = 1.0f - std::exp(-std::exp(2.0f * x + 2.8f) / sr);
    } else {
        attack = 1.0f - std::exp(-60.3f / sr);
        duty = 0.58f;
        release = 1.0f - std::exp(-16.4f / sr);
    }
}

void VintageTremolo::applyParameter(int32_t index, float x)
{
    using namespace VintageTremoloParameters;
    const qxParameterDescriptor* rows = tremoloTable();
    switch (index) {
    case Depth:
        depth = x;
        break;
    case Sync:
        sync = rows[Sync].type->getIndex(x) != 0;
        applyRate();
        break;
    case Rate:
        applyRate();
        break;
    case Shape:
        square = rows[Shape].type->getIndex(x) != 0;
        break;
    case SyncPhase:
        // x = 0.5 gives 1.0, x = 0.25 gives 0.25, x = 0.75 gives 0.75, and x = 0 and x = 1 both
        // give 0.5.
        syncOffset = x >= 0.5f ? 1.5f - x : 0.5f - x;
        break;
    case Mode:
        panOffset = rows[Mode].type->getIndex(x) != 0 ? 0.5f : 0.0f;
        applyRate();
        break;
    }
}

const qxParameterDescriptor* VintageTremolo::getParameterDescriptor(int32_t index)
{
    using namespace VintageTremoloParameters;
    if (index == Rate && table)
        return rateRecords.record(sync);
    return ModulationEffect::getParameterDescriptor(index);
}

// Tempo or position changes alter the synced increment, so the rate is recomputed.
void VintageTremolo::transportChanged(uint32_t, double) { applyRate(); }

bool VintageTremolo::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    applyAll();
    // Phase 1 wraps to the increment on the first sample.
    phase = 1.0f;
    gains[0] = gains[1] = 1.0f;
    sineDepth.snap(1.3f * depth);
    return true;
}

int64_t VintageTremolo::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    const bool silentIn = inputSilent(flags);
    const float inc = increment;
    const bool synced = sync;
    if (!tailAllowsBlock(flags, frames, tailCounter, tailLength, false)) {
        if (!synced) {
            // While idle, a free LFO still advances by the block's length, so it resumes where
            // elapsed time puts it. A synced phase is recomputed from the bar anyway.
            const float p = std::fmod(phase + float(frames) * inc, 1.0f);
            if (std::isfinite(p))
                phase = p;
        }
        gains[0] = gains[1] = 1.0f;
        return 0;
    }
    if (synced && streamInfo) {
        // Bar-relative position times cycles per quarter, plus the Sync Phase offset, taken modulo
        // 1. fmod keeps the sign, so negative results are lifted by 1.
        float p = float(std::fmod((streamInfo->getPosition() - streamInfo->getBarStart()) * double(cycles) +
                                      double(syncOffset.load()),
                                  1.0));
        if (p < 0.0f)
            p += 1.0f;
        if (std::isfinite(p))
            phase = p;
    }

    const float pan = panOffset;
    const float d = depth;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float gL = gains[0];
    float gR = gains[1];
    float p = phase;
    if (square) {
        // The output uses the gain squared, so Depth 0.75 gives lo 0.4375 and an output floor of
        // about 0.19.
        const float lo = std::max(1.0f - d * d, 1e-8f);
        const float a = attack;
        const float r = release;
        const float high = duty;
        for (int32_t i = 0; i < frames; ++i) {
            p = wrapUnit(p + inc);
            const float pR = wrapUnit(p + pan);
            // The one-pole moves towards 1 with attack during the first duty fraction of the
            // cycle, and towards lo with release afterwards.
            gL += p < high ? (1.0f - gL) * a : (lo - gL) * r;
            gR += pR < high ? (1.0f - gR) * a : (lo - gR) * r;
            outL[i] = inL[i] * gL * gL;
            outR[i] = inR[i] * gR * gR;
        }
    } else {
        sineDepth.start(1.3f * d, smoothingStep);
        for (int32_t i = 0; i < frames; ++i) {
            p = wrapUnit(p + inc);
            const float pR = wrapUnit(p + pan);
            const float uL = 2.0f * p - 1.0f;
            const float uR = 2.0f * pR - 1.0f;
            const float k = sineDepth.current;
            // u - u³ on -1..1 peaks at ±0.3849, so the bracket runs from 0 to 0.77 and the gain
            // target from 1 down to 1 - 0.77k. Depth 1 (k = 1.3) dips to about zero. The 0.003
            // one-pole rounds the curve.
            gL += (1.0f - k * (uL - uL * uL * uL + 0.3849f) - gL) * 0.003f;
            gR += (1.0f - k * (uR - uR * uR * uR + 0.3849f) - gR) * 0.003f;
            sineDepth.advance();
            outL[i] = inL[i] * gL;
            outR[i] = inR[i] * gR;
        }
    }
    phase = p;
    gains[0] = gL;
    gains[1] = gR;
    if (silentIn)
        rescanTail(outL, outR, frames, tailCounter, tailLength);
    return 0;
}

} // namespace Zel::Q2
