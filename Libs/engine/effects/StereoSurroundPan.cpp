/*
 * Pans a stereo pair across six channels. Control-thread parameters are stored as scaled atomics,
 * and the audio thread turns them into eleven gains once per control period. At each period
 * boundary, process advances the rotation and calls updateGains, which recomputes every target
 * from the atomics and sets steps that reach them in one period. Inputs 0 and 1 are then mixed
 * into all six outputs. While the tail needs no processing, the rotation still advances by the
 * skipped frames, and the gains jump to their targets on the next block that runs. Sync and Rate
 * are linked: toggling Sync reapplies Rate and changes which descriptor Rate reports.
 */
#include "StereoSurroundPan.h"

#include "EqDynamicsTypes.h"
#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* stereoSurroundTable()
{
    using namespace StereoSurroundParameters;
    namespace T = SurroundPanTypes;
    const auto* percent = &EffectTypes::percent();
    const auto* bipolar = &EffectTypes::bipolarPercent();
    static const qxParameterDescriptor rows[Count] = {
        {InputWidth, "InputWidth", 0, 0.5f, "Input Width", percent, nullptr, 0},
        {LeftRight, "LeftRight", 0, 0.5f, "Left to Right Position", bipolar, nullptr, 0},
        {FrontRear, "FrontRear", 0, 0.5f, "Front to Rear Position", bipolar, nullptr, 0},
        {Center, "Center", 0, 1.0f, "Center Level", percent, nullptr, 0},
        {Divergence, "Divergence", 0, 1.0f, "Divergence", percent, nullptr, 0},
        {RearOrder, "RearOrder", 0, 0.0f, "Rear Channel Order", &T::rearOrder(), nullptr, 0},
        {LFELevel, "LFELevel", 0, 0.0f, "LFE Level", &EffectTypes::levelTo12dB(), nullptr, 0},
        {Rotate, "Rotate", 0, 0.5f, "Rotate", bipolar, nullptr, 0},
        {Auto, "Auto", 0, 0.0f, "Auto", &T::autoTurn(), nullptr, 0},
        {Sync, "Sync", 0, 0.0f, "Sync", &EffectTypes::onOff(), nullptr, 0},
        {Rate, "Rate", 0, 0.5f, "Rate", &RateTypes::effectRate(), nullptr, 0},
    };
    return rows;
}

constexpr float kSpread = 6.2166061f;

} // namespace

StereoSurroundPan::StereoSurroundPan(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    using namespace StereoSurroundParameters;
    // Rate's records are built from its static row before the table is bound;
    // getParameterDescriptor later picks one of them by the Sync state.
    rateRecords.init(stereoSurroundTable()[Rate], &ModulationTypes::syncedLfoRate());
    bindParameterTable(stereoSurroundTable(), Count, Count);
    StereoSurroundPan::prepare(info);
}

qxDSP* StereoSurroundPan::create(qxDSP* parent, qxStreamInfo* info) { return new StereoSurroundPan(parent, info); }

const qxParameterDescriptor* StereoSurroundPan::getParameterDescriptor(int32_t index)
{
    using namespace StereoSurroundParameters;
    // Rate's descriptor follows Sync only once a table is bound.
    if (index == Rate && table)
        return rateRecords.record(rotation.sync.load(std::memory_order_relaxed));
    return Q2Effect::getParameterDescriptor(index);
}

void StereoSurroundPan::setParameter(int32_t index, float x)
{
    using namespace StereoSurroundParameters;
    namespace T = SurroundPanTypes;
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    // x is re-read from values, which hold what qxDSP::setParameter stored.
    x = values[index];
    constexpr auto relaxed = std::memory_order_relaxed;
    switch (index) {
    case InputWidth:
        width.store(100.0f * x, relaxed);
        break;
    case LeftRight:
        // Bipolar positions map 0..1 to -100..100: 0.5 gives 0, 0 gives -100.
        leftRight.store(200.0f * (x - 0.5f), relaxed);
        break;
    case FrontRear:
        frontRear.store(200.0f * (x - 0.5f), relaxed);
        break;
    case Center:
        centre.store(100.0f * x, relaxed);
        break;
    case Divergence:
        divergence.store(x, relaxed);
        break;
    case RearOrder:
        rearSwapped.store(T::rearOrder().getIndex(x) != 0, relaxed);
        break;
    case LFELevel:
        // The LFE gain is 2x²: the default 0 is silent, 0.5 gives 0.5 and 1 gives 2.
        lfe.store(2.0f * x * x, relaxed);
        break;
    case Rotate:
        rotate.store(200.0f * (x - 0.5f), relaxed);
        break;
    case Auto: {
        const int32_t a = T::autoTurn().getIndex(x);
        // Auto index 1 turns at -0.5 and index 2 at +0.5; any other index stops the turn.
        autoSpeed.store(a == 1 ? -0.5f : (a == 2 ? 0.5f : 0.0f), relaxed);
        break;
    }
    case Sync:
        rotation.sync.store(EffectTypes::onOff().getIndex(x) != 0, relaxed);
        // Rate is reapplied so the rotation recomputes its rate for the new Sync state.
        setParameter(Rate, values[Rate]);
        break;
    case Rate:
        rotation.setRate(x, period, sampleRate, streamInfo);
        break;
    }
}

void StereoSurroundPan::transportChanged(uint32_t, double)
{
    using namespace StereoSurroundParameters;
    if (!rotation.sync.load(std::memory_order_relaxed))
        return;
    // With Sync on, the observer is told about Rate's stored value, and the rotation rate is then
    // recomputed from it.
    if (observer && totalCount > Rate)
        observer->notify(this, qxObserver::kValueChanged, Rate, values[Rate], nullptr, 0);
    rotation.setRate(values[Rate], period, sampleRate, streamInfo);
}

bool StereoSurroundPan::prepare(qxStreamInfo* info)
{
    using namespace StereoSurroundParameters;
    Q2Effect::prepare(info);
    // The control period is the rate × 0.0014512471, at least 1 frame: 48000 Hz gives int(69.66) =
    // 69.
    period = std::max(1, int32_t(sampleRate * 0.0014512471f));
    inversePeriod = 1.0f / float(period);
    countdown = 1;
    rotation.reset();
    // All stored values are applied before updateGains(true), so the first gains equal their
    // targets with no ramp.
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    resync = false;
    updateGains(true);
    return true;
}

void StereoSurroundPan::updateGains(bool reset)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const float b = leftRight.load(relaxed), c = width.load(relaxed);
    // d0 is 0 at full width and 50 at zero width. A positive position adds to d and a negative one
    // to e, each capped at 100. With the defaults (width 50, position 0): d0 = 50 × |0.5 − 1| =
    // 25, so e = d = 25.
    const float d0 = 50.0f * std::fabs(std::min(c + std::fabs(b), 100.0f) * 0.01f - 1.0f);
    const float e = std::min(d0 + std::max(-b, 0.0f), 100.0f);
    const float d = std::min(d0 + std::max(b, 0.0f), 100.0f);

    const float alpha = std::exp(std::max(1.0f - (e + d) * 0.01f, 0.0f) * kSpread);
    const float g = std::min(std::max(e + d, 50.0f), 100.0f);
    const float h = std::exp((1.0f - (g - 50.0f) * 0.02f) * kSpread);

    // l maps FrontRear's -100..100 to 0..1. t weighs the L2/R2 rings by panWindow(l), and r2
    // weighs the L1/R1 rings by a clamped factor times panWindow(1 − l).
    const float l = frontRear.load(relaxed) * 0.005f + 0.5f;
    const float r = (alpha - 1.0f) * 0.001f + 0.5f;
    const float t = panWindow(l) * r;
    const float mu = std::exp(c * 0.01f * kSpread);
    const float r2 = std::min(std::max((mu + (h - 1.0f) - 1.0f) * 0.00025f + (mu - 1.0f) * (h - 1.0f) * 0.00000050000006f +
                                           0.125f + 0.5f * r,
                                       0.5f),
                              1.0f) *
                     panWindow(1.0f - l);

    // The ring angle is what rotation.turn returns for the auto speed, plus Rotate scaled to
    // -1..1.
    const float u = rotation.turn(autoSpeed.load(relaxed)) + rotate.load(relaxed) * 0.01f;

    float L1[5], L2[5], R1[5], R2[5];
    // The left rings are offset from u in proportion to d and the right rings in proportion to e,
    // which spreads the two inputs around the ring.
    SurroundPan::ringGains(u + 0.004f * d, L1, r2);
    SurroundPan::ringGains(u - 0.002f * d, L2, t);
    SurroundPan::ringGains(u - 0.004f * e, R1, r2);
    SurroundPan::ringGains(u + 0.002f * e, R2, t);

    // N is 0 at full centre level and 1 at none; O scales the centre-only sums, entries 2 and 7.
    const float N = 1.0f - centre.load(relaxed) * 0.01f;
    const float O = panWindow(N);
    const float Q0 = panWindow(1.0f - 0.5008f * N);
    const float V = divergence.load(relaxed);
    // Each target is V·sum + (1 − V)/2: with divergence 0, every non-LFE gain becomes 0.5, and at
    // 1 only the sums remain.
    const float W = (1.0f - V) * 0.5f;
    const bool swapped = rearSwapped.load(relaxed);

    const float leftCentre = L1[1] + L2[2];
    const float rightCentre = R1[4] + R2[3];
    // The ten sums become G[0..9] in process: 0–4 carry input 0 and 5–9 carry input 1. RearOrder
    // swaps entries 3 with 4 and 8 with 9.
    float sums[kGains - 1] = {
        L1[0] + L2[1] + leftCentre * Q0,
        L1[2] + L2[3] + leftCentre * Q0,
        leftCentre * O,
        swapped ? L1[3] + L2[4] : L1[4] + L2[0],
        swapped ? L1[4] + L2[0] : L1[3] + L2[4],
        R1[3] + R2[2] + rightCentre * Q0,
        R1[0] + R2[4] + rightCentre * Q0,
        rightCentre * O,
        swapped ? R1[1] + R2[0] : R1[2] + R2[1],
        swapped ? R1[2] + R2[1] : R1[1] + R2[0],
    };
    float target[kGains];
    for (int32_t k = 0; k < kGains - 1; ++k)
        target[k] = V * sums[k] + W;
    // The last gain, G[10], sends the summed inputs to output 5.
    target[kGains - 1] = lfe.load(relaxed);
    for (int32_t k = 0; k < kGains; ++k) {
        if (reset) {
            current[k] = target[k];
            step[k] = 0.0f;
        } else {
            // The steps reach the targets in exactly one period, which is when updateGains runs
            // again.
            step[k] = (target[k] - current[k]) * inversePeriod;
        }
    }
}

int64_t StereoSurroundPan::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // flags is required because channels 4 to 6 are marked below.
    if (!surroundChannelsPresent(inputs, outputs) || frames <= 0 || offset < 0 || !flags)
        return 0;
    if (!runTail(flags, frames)) {
        // Skipped blocks still advance the rotation, and resync makes the next processed block
        // jump straight to the targets instead of ramping from stale gains.
        rotation.skip(frames, inversePeriod);
        resync = true;
        return 0;
    }
    rotation.lock(streamInfo);
    if (resync) {
        resync = false;
        updateGains(true);
        // The countdown restarts, so the next update comes a full period after the jump.
        countdown = period;
    }
    *flags |= kProcessChannels4 | kProcessChannels5 | kProcessChannels6;
    float* G = current;
    for (int32_t n = offset; n < offset + frames; ++n) {
        // Gains update at the period boundary, before this sample's step, so the new steps apply
        // from this sample on.
        if (--countdown <= 0) {
            countdown = period;
            rotation.tick();
            updateGains(false);
        }
        for (int32_t k = 0; k < kGains; ++k)
            G[k] += step[k];
        const float in0 = inputs[0][n], in1 = inputs[1][n];
        const float in2 = inputs[2][n], in3 = inputs[3][n], in4 = inputs[4][n], in5 = inputs[5][n];
        outputs[0][n] = in0 * G[0] + in1 * G[5];
        outputs[1][n] = in0 * G[1] + in1 * G[6];
        // Outputs 2 to 5 add the panned signal to their own inputs, while outputs 0 and 1 carry
        // only the panned pair.
        outputs[2][n] = in0 * G[3] + in2 + in1 * G[8];
        outputs[3][n] = in0 * G[4] + in3 + in1 * G[9];
        outputs[4][n] = in0 * G[2] + in4 + in1 * G[7];
        outputs[5][n] = (in0 + in1) * G[10] + in5;
    }
    return 0;
}

} // namespace Zel::Q2
