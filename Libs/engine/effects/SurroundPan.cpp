/*
 * Turns, spreads and folds a 5.1 signal through one 5x5 gain matrix plus an LFE gain. setParameter
 * turns each parameter into an atomic target. About every 1.45 ms, updateMatrix on the audio
 * thread builds a new target matrix from the ring gains (rotation), the divergence spread, the
 * centre fold and the master blend. process then ramps each gain linearly towards that target
 * frame by frame. RingRotation supplies the auto-turn phase, either free-running or taken from the
 * song position when synced, and a skipped block leaves a reset pending so that the next processed
 * block snaps to its targets.
 */
#include "SurroundPan.h"

#include "EqDynamicsTypes.h"
#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelStreamInfo.h"

#include <cmath>

namespace Zel::Q2 {

namespace SurroundPanTypes {
ZEL_SHARED_TYPE(qxParameterTypeString, rearOrder, "LR|RL")
ZEL_SHARED_TYPE(qxParameterTypeString, autoTurn, "Off|Left|Right")
} // namespace SurroundPanTypes

void RingRotation::setRate(float x, int32_t frames, float sampleRate, const qxStreamInfo* info)
{
    // The note value of x gives cycles per quarter, doubled because the phase spans 2 per cycle;
    // syncedRate keeps it for lock even while the free rate drives the step.
    const float cycles2 = 2.0f * TempoSync::cyclesPerQuarter(TempoSync::noteIndex(x));
    syncedRate.store(cycles2, std::memory_order_relaxed);
    float perFrame = 0.0f;
    if (sync.load(std::memory_order_relaxed)) {
        // With sync on but no stream info, or when syncedIncrement fails, the previous step is
        // kept.
        if (!info || !TempoSync::syncedIncrement(info->getQuartersPerSample(), cycles2, 1.0f, perFrame))
            return;
    } else {
        // The free rate in Hz times 2 over the sample rate is the phase advance per frame: at x
        // 0.5 (1 Hz) and 44100 Hz that is 2/44100.
        perFrame = 2.0f * panLfoRate(x) / sampleRate;
    }
    // The step covers one whole update interval: 64 frames at 2/44100 give about 0.0029.
    step.store(float(frames) * perFrame, std::memory_order_relaxed);
}

void RingRotation::skip(int32_t frames, float inverseInterval)
{
    if (sync.load(std::memory_order_relaxed))
        return;
    // frames times inverseInterval counts the skipped intervals, so a 512-frame block at a
    // 64-frame interval advances 8 steps.
    phase += float(frames) * step.load(std::memory_order_relaxed) * inverseInterval;
    // A non-finite phase returns to the resting value 1; an infinite one would never leave the
    // wrap loop below.
    if (!std::isfinite(phase))
        phase = 1.0f;
    while (phase > 1.0f)
        phase -= 2.0f;
}

void RingRotation::lock(const qxStreamInfo* info)
{
    if (!info || !sync.load(std::memory_order_relaxed))
        return;
    // The position since the bar start times the doubled cycle rate, shifted by 1 and wrapped by
    // 2, puts phase 0 at the bar start and the wrap at half a cycle; a non-finite result leaves
    // the old phase.
    const float p = std::fmod(float(info->getPosition() - info->getBarStart()) *
                                      syncedRate.load(std::memory_order_relaxed) + 1.0f,
                              2.0f) - 1.0f;
    if (std::isfinite(p))
        phase = p;
}

namespace {

// Built once, on the first call, as a function-local static. Rows must follow the order of
// SurroundPanParameters, since surroundPanTable()[Rate] and the parameter indices address them by
// position.
const qxParameterDescriptor* surroundPanTable()
{
    using namespace SurroundPanParameters;
    namespace T = SurroundPanTypes;
    const auto* percent = &EffectTypes::percent();
    static const qxParameterDescriptor rows[Count] = {
        {LRCmix, "LRCmix", 0, 1.0f, "LRC Mix", percent, nullptr, 0},
        {FrontDivergence, "FrontDivergence", 0, 1.0f, "Front Divergence", percent, nullptr, 0},
        {RearDivergence, "RearDivergence", 0, 1.0f, "Rear Divergence", percent, nullptr, 0},
        {FrontRearDivergence, "FrontRearDivergence", 0, 1.0f, "Front-Rear Divergence", percent, nullptr, 0},
        {Center, "Center", 0, 1.0f, "Center Level", percent, nullptr, 0},
        {MasterDivergence, "MasterDivergence", 0, 1.0f, "Master Divergence", percent, nullptr, 0},
        {RearOrder, "RearOrder", 0, 0.0f, "Rear Channel Order", &T::rearOrder(), nullptr, 0},
        {LFELevel, "LFELevel", 0, 0.0f, "LFE Level", &EffectTypes::levelTo12dB(), nullptr, 0},
        {Rotate, "Rotate", 0, 0.5f, "Rotate", &EffectTypes::bipolarPercent(), nullptr, 0},
        {Auto, "Auto", 0, 0.0f, "Auto", &T::autoTurn(), nullptr, 0},
        {Sync, "Sync", 0, 0.0f, "Sync", &EffectTypes::onOff(), nullptr, 0},
        {Rate, "Rate", 0, 0.5f, "Rate", &RateTypes::effectRate(), nullptr, 0},
    };
    return rows;
}

// Ring positions of the outputs and inputs in matrix order: L 0, C 1, R 2,
// Rs 3, Ls 4.
constexpr int32_t kRing[SurroundPan::kMain] = {0, 2, 4, 3, 1};

} // namespace

void SurroundPan::ringGains(float angle, float g[kMain], float amplitude)
{
    for (int32_t i = 0; i < kMain; ++i)
        g[i] = 1e-15f;
    float f = angle - std::floor(angle);
    if (!(f >= 0.0f && f < 1.0f))
        f = 0.0f;
    // Five sectors of 0.2 turns each; the clamp and the decrement keep k on the sector that holds
    // f when float rounding of f * 5 lands one sector high.
    int32_t k = int32_t(f * 5.0f);
    if (k > 4)
        k = 4;
    if (k > 0 && f < 0.2f * float(k))
        --k;
    // t runs 0..1 across the sector. Angle 0.3 gives k 1 and t 0.5, so positions 1 and 2 each get
    // panWindow(0.5), about 0.708. Angle 0 gives position 0 a gain of 1 and position 1
    // panWindow(-1), which is 0.
    const float t = (f - 0.2f * float(k)) * 5.0f;
    g[k] = panWindow(t) * amplitude + 1e-15f;
    g[(k + 1) % kMain] = panWindow(t - 1.0f) * amplitude + 1e-15f;
}

SurroundPan::SurroundPan(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    using namespace SurroundPanParameters;
    rateRecords.init(surroundPanTable()[Rate], &ModulationTypes::syncedLfoRate());
    bindParameterTable(surroundPanTable(), Count, Count);
    SurroundPan::prepare(info);
}

qxDSP* SurroundPan::create(qxDSP* parent, qxStreamInfo* info) { return new SurroundPan(parent, info); }

const qxParameterDescriptor* SurroundPan::getParameterDescriptor(int32_t index)
{
    using namespace SurroundPanParameters;
    // Rate's descriptor follows the sync state, chosen from rateRecords; without a bound table the
    // base answer stands.
    if (index == Rate && table)
        return rateRecords.record(rotation.sync.load(std::memory_order_relaxed));
    return Q2Effect::getParameterDescriptor(index);
}

void SurroundPan::setParameter(int32_t index, float x)
{
    using namespace SurroundPanParameters;
    namespace T = SurroundPanTypes;
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    x = values[index];
    switch (index) {
    case LRCmix:
        mix.store(x, std::memory_order_relaxed);
        break;
    case FrontDivergence:
        frontDiv.store(x, std::memory_order_relaxed);
        break;
    case RearDivergence:
        rearDiv.store(x, std::memory_order_relaxed);
        break;
    case FrontRearDivergence:
        frontRearDiv.store(x, std::memory_order_relaxed);
        break;
    case Center:
        centre.store(100.0f * x, std::memory_order_relaxed);
        break;
    case MasterDivergence:
        master.store(x, std::memory_order_relaxed);
        break;
    case RearOrder:
        rearSwapped.store(T::rearOrder().getIndex(x) != 0, std::memory_order_relaxed);
        break;
    case LFELevel:
        lfeTarget.store(2.0f * x * x, std::memory_order_relaxed);
        break;
    case Rotate:
        // 0..1 becomes -100..100 percent, which updateMatrix turns into -1..1 turns.
        rotate.store((x - 0.5f) * 200.0f, std::memory_order_relaxed);
        break;
    case Auto: {
        const int32_t a = T::autoTurn().getIndex(x);
        // Left turns backwards at -0.5 and Right forwards at +0.5; Off stops the turn and rests
        // the phase at 1.
        autoSpeed.store(a == 1 ? -0.5f : (a == 2 ? 0.5f : 0.0f), std::memory_order_relaxed);
        break;
    }
    case Sync:
        rotation.sync.store(EffectTypes::onOff().getIndex(x) != 0, std::memory_order_relaxed);
        // Rate is re-applied because the free and synced rates read the same x differently.
        setParameter(Rate, values[Rate]);
        break;
    case Rate:
        rotation.setRate(x, intervalFrames, sampleRate, streamInfo);
        break;
    }
}

void SurroundPan::transportChanged(uint32_t, double)
{
    using namespace SurroundPanParameters;
    if (!rotation.sync.load(std::memory_order_relaxed))
        return;
    if (observer && totalCount > Rate)
        observer->notify(this, qxObserver::kValueChanged, Rate, values[Rate], nullptr, 0);
    rotation.setRate(values[Rate], intervalFrames, sampleRate, streamInfo);
}

bool SurroundPan::prepare(qxStreamInfo* info)
{
    using namespace SurroundPanParameters;
    Q2Effect::prepare(info);
    rotation.reset();
    // About 1.45 ms: 64 frames at 44100 Hz, 69 at 48000 Hz, never below 1.
    intervalFrames = int32_t(sampleRate * 0.0014512471f);
    if (intervalFrames < 1)
        intervalFrames = 1;
    inverseInterval = 1.0f / float(intervalFrames);
    countdown = 1;
    // These reset values and the swapped rears remain only where setParameter below rejects a
    // stored value; the reset also clears sync, which setParameter(Sync) restores.
    for (auto* v : {&frontDiv, &rearDiv, &frontRearDiv, &centre, &master})
        v->store(0.0f);
    rearSwapped.store(true);
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    resetPending = false;
    updateMatrix(true);
    return true;
}

void SurroundPan::updateMatrix(bool reset)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const float angle = rotate.load(relaxed) * 0.01f + rotation.turn(autoSpeed.load(relaxed));
    float g[kMain];
    ringGains(angle, g);

    // V[j][k]: ring gain from input k to output j before the spread.
    float V[kMain][kMain];
    // Gains depend only on the ring distance from input to output. At angle 0 V is the identity;
    // at angle 0.2 every input moves one ring position.
    for (int32_t j = 0; j < kMain; ++j)
        for (int32_t k = 0; k < kMain; ++k)
            V[j][k] = g[((kRing[j] - kRing[k]) % kMain + kMain) % kMain];

    // F[i][m]: component m of the spread of the unit vector e_i.
    const float m = mix.load(relaxed), cf = frontDiv.load(relaxed), cr = rearDiv.load(relaxed);
    const float cfr = frontRearDiv.load(relaxed);
    // At mix 1, A is 1 and B is 0, so L and R stay apart from the centre term X; at mix 0, A is 0
    // and B is about 0.5.
    const float A = panWindow(1.0f - m);
    const float B = panWindow(1.0f - (1.0f - m) * 0.333332f);
    float F[kMain][kMain];
    for (int32_t i = 0; i < kMain; ++i) {
        float u[kMain] = {};
        u[i] = 1.0f;
        const float S = u[L] + u[R];
        const float X = B * S + u[C];
        // Front divergence cf 1 keeps each front channel on itself; cf 0 shares the front sum P in
        // thirds, so at mix 1 e_L gives 1/3 each to L, C and R.
        const float P = (A * S + X) * (1.0f - cf) * 0.33333334f;
        const float fL = A * cf * u[L] + P, fR = A * cf * u[R] + P;
        const float Q = (u[Ls] + u[Rs]) * (1.0f - cr) * 0.5f;
        const float rL = cr * u[Ls] + Q, rR = cr * u[Rs] + Q;
        // Front-rear divergence cfr 1 keeps front and rear apart; cfr 0 gives each side's front
        // and rear half of their sum.
        const float hL = (fL + rL) * (1.0f - cfr) * 0.5f, hR = (fR + rR) * (1.0f - cfr) * 0.5f;
        F[i][L] = cfr * fL + hL;
        F[i][R] = cfr * fR + hR;
        F[i][Ls] = cfr * rL + hL;
        F[i][Rs] = cfr * rR + hR;
        F[i][C] = cf * X + P;
    }
    float spread[kMain][kMain]; // [output j][input i]
    for (int32_t j = 0; j < kMain; ++j)
        for (int32_t i = 0; i < kMain; ++i) {
            float s = 0.0f;
            for (int32_t c = 0; c < kMain; ++c)
                s += V[j][c] * F[i][c];
            spread[j][i] = s;
        }

    const float z = centre.load(relaxed) * 0.01f;
    const float G = panWindow(1.0f - z);
    // Centre level 1 keeps the centre (G 1, H 0); level 0 removes it (G 0) and folds it into L and
    // R with H about 0.709.
    const float H = panWindow(1.0f - (1.0f - z) * 0.5008f);
    const float M = master.load(relaxed);
    // Master divergence 1 keeps the matrix; 0 leaves a gain of 0.2 from every input to every
    // output.
    const float O = (1.0f - M) * 0.2f;
    const bool swapped = rearSwapped.load(relaxed);
    const int32_t toLs = swapped ? Rs : Ls, toRs = swapped ? Ls : Rs;
    for (int32_t k = 0; k < kMain; ++k) {
        float target[kMain];
        target[L] = M * (spread[L][k] + H * spread[C][k]) + O;
        target[R] = M * (spread[R][k] + H * spread[C][k]) + O;
        target[C] = M * G * spread[C][k] + O;
        target[Ls] = M * spread[toLs][k] + O;
        target[Rs] = M * spread[toRs][k] + O;
        for (int32_t j = 0; j < kMain; ++j) {
            if (reset) {
                current[k][j] = target[j];
                step[k][j] = 0.0f;
            } else {
                // The steps reach the target after one interval: a change of 0.64 over 64 frames
                // moves 0.01 per frame.
                step[k][j] = (target[j] - current[k][j]) * inverseInterval;
            }
        }
    }
    const float lfe = lfeTarget.load(relaxed);
    if (reset) {
        currentLfe = lfe;
        stepLfe = 0.0f;
    } else {
        stepLfe = (lfe - currentLfe) * inverseInterval;
    }
}

int64_t SurroundPan::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!surroundChannelsPresent(inputs, outputs) || frames <= 0 || offset < 0 || !flags)
        return 0;
    if (!runTail(flags, frames)) {
        // While no tail runs, the free rotation keeps time, and the next processed block snaps the
        // matrix instead of ramping from stale gains.
        rotation.skip(frames, inverseInterval);
        resetPending = true;
        return 0;
    }
    rotation.lock(streamInfo);
    if (resetPending) {
        resetPending = false;
        updateMatrix(true);
        countdown = intervalFrames;
    }
    *flags |= kProcessChannels4 | kProcessChannels5 | kProcessChannels6;
    for (int32_t n = offset; n < offset + frames; ++n) {
        if (--countdown <= 0) {
            countdown = intervalFrames;
            rotation.tick();
            updateMatrix(false);
        }
        for (int32_t k = 0; k < kMain; ++k)
            for (int32_t j = 0; j < kMain; ++j)
                current[k][j] += step[k][j];
        currentLfe += stepLfe;
        float in[6];
        // All six inputs are read before any output of the frame is written, so inputs and outputs
        // may share buffers.
        for (int32_t c = 0; c < 6; ++c)
            in[c] = inputs[c][n];
        for (int32_t j = 0; j < kMain; ++j) {
            float s = 0.0f;
            for (int32_t k = 0; k < kMain; ++k)
                s += in[k] * current[k][j];
            outputs[j][n] = s;
        }
        // The LFE input passes at unity, with L plus R added at the ramped LFE gain.
        outputs[5][n] = (in[L] + in[R]) * currentLfe + in[5];
    }
    return 0;
}

} // namespace Zel::Q2
