/*
 * Implements the diffuser delay body and its plain variant. One mono line is written backwards
 * from writeIndex. Each sample takes the input sum plus feedback from the longer tap through a
 * one-pole damping filter, then through four allpass stages whose positions lie ahead of the write
 * index inside the same line. apply stores values in atomics; for delay, sync or diffusion,
 * applyDelay recomputes the tap offsets and raises changeCount. run sees the count move, fades to
 * dry, clears the line, takes the new offsets and fades back in.
 */
#include "DiffuserDelay.h"

#include "DelayCurves.h"
#include "DelayTimeTypes.h"
#include "qxSharedTypes.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

constexpr float kLineSeconds = 1.51f;
constexpr int32_t kSpareFloats = 100;

const qxParameterDescriptor* buildDiffuserTable()
{
    static const qxParameterDescriptor table[DiffuserDelay::kParameterCount] = {
        {0, "Mix", 0, 0.4f, "Mix", &EffectTypes::percent(), nullptr, 0},
        {1, "Delay", 0, 0.4f, "Delay", &DelayTypes::diffuserDelayNotes(), nullptr, 0},
        {2, "Fdbk", 0, 0.5f, "Feedback", &EffectTypes::percent(), nullptr, 0},
        {3, "HiDamp", 0, 0.35f, "High Damp", &EffectTypes::percent(), nullptr, 0},
        {4, "Diffusion", 0, 0.4f, "Diffusion", &EffectTypes::percent(), nullptr, 0},
    };
    return table;
}

// Calling this at namespace scope builds the static table during static initialisation, before any
// instance asks for it.
[[maybe_unused]] const qxParameterDescriptor* const diffuserTableAtLoad = buildDiffuserTable();

// Subtracts the length at most once, so p must stay below twice the length. Every index here is a
// position below the length plus an offset below the length.
inline int32_t wrap(int32_t p, int32_t length) { return p >= length ? p - length : p; }

} // namespace

DiffuserDelayBody::DiffuserDelayBody(qxDSP* parent, qxStreamInfo* streamInfo, const Rows& r)
    : Q2Effect(parent, streamInfo), rows(r)
{
}

DiffuserDelayBody::~DiffuserDelayBody() = default;

bool DiffuserDelayBody::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    if (info) {
        const int32_t wanted = int32_t(kLineSeconds * sampleRate);
        // The line is reallocated only when the length at the new sample rate differs or no buffer
        // exists yet.
        if (wanted != length || !line.data) {
            length = wanted;
            line.resize(length, kSpareFloats);
        }
        if (line.data)
            std::memset(line.data, 0, sizeof(float) * size_t(line.size()));
    }
    // Reapplies every stored value, so that coefficients, offsets and the delay follow the new
    // sample rate and line length.
    for (int32_t i = 0; i < totalCount; ++i)
        apply(i, values[i]);
    // The targets are taken directly and both counters are set to 0, so the first block starts
    // without a fade.
    currentDiffusion = targetDiffusion.load(std::memory_order_relaxed);
    currentLong = targetLong.load(std::memory_order_relaxed);
    currentShort = targetShort.load(std::memory_order_relaxed);
    writeIndex = 0;
    dampState = lowState[0] = lowState[1] = 0.0f;
    seenChanges = 0;
    changeCount.store(0, std::memory_order_release);
    fadingOut = fadingIn = false;
    fade = 0.0f;
    return true;
}

void DiffuserDelayBody::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount || std::isnan(value))
        return;
    const float x = zel::clamp01(value);
    values[index] = x;
    apply(index, x);
    if (observer)
        observer->notify(this, qxObserver::kValueChanged, index, x, nullptr, 0);
}

void DiffuserDelayBody::apply(int32_t index, float x)
{
    if (index == rows.mix) {
        mix.store(x, std::memory_order_relaxed);
    } else if (index == rows.sync) {
        sync.store(x >= 0.5f, std::memory_order_relaxed);
        applyDelay();
    } else if (index == rows.delay) {
        applyDelay();
    } else if (index == rows.feedback) {
        // Full feedback becomes 0.995, which stays below unity.
        feedback.store(0.995f * x, std::memory_order_relaxed);
    } else if (index == rows.damping) {
        // From 0.98 up, the filter passes the signal straight through. Otherwise the coefficient
        // is 1 - exp(-w/sampleRate), with w rising from 5000 to 100000 with x cubed. For example,
        // x = 0.35 at 44100 Hz gives w ≈ 9073 and a coefficient of about 0.186.
        damping.store(x >= 0.98f ? 1.0f : 1.0f - std::exp(-(5000.0f + 95000.0f * x * x * x) / sampleRate),
                      std::memory_order_relaxed);
    } else if (index == rows.lowCut) {
        lowCoefficient.store(onePoleCoefficient(EffectTypes::lowCut().getPlainValue(x) / sampleRate),
                             std::memory_order_relaxed);
    } else if (index == rows.pan) {
        // At 0.5 both gains are 1. Below 0.5 the right gain falls toward 0 at x = 0; above it the
        // left gain falls toward 0 at x = 1.
        panLeft.store(x > 0.5f ? 2.0f - 2.0f * x : 1.0f, std::memory_order_relaxed);
        panRight.store(x > 0.5f ? 1.0f : 2.0f * x, std::memory_order_relaxed);
    } else if (index == rows.width) {
        width.store(x, std::memory_order_relaxed);
    } else if (index == rows.diffusion) {
        const float d = x * x;
        // A change of diffusion raises changeCount even when the tap offsets stay the same,
        // because the stage spacing in run depends on it.
        const bool changed = d != targetDiffusion.load(std::memory_order_relaxed);
        targetDiffusion.store(d, std::memory_order_relaxed);
        applyDelay();
        if (changed)
            changeCount.fetch_add(1, std::memory_order_release);
    }
}

void DiffuserDelayBody::applyDelay()
{
    // A table without a Delay row uses 0, the first option.
    const float x = rows.delay >= 0 ? float(values[rows.delay]) : 0.0f;
    float d;
    // A table without a Sync row is always synced.
    if (rows.sync < 0 || sync.load(std::memory_order_relaxed)) {
        const DelayNoteList& notes = DelayNotes::divisors();
        d = notes.samples(streamInfo ? streamInfo->getSamplesPerQuarter() : 22050.0, notes.index(x));
    } else {
        // The free time runs from 1 to 1000 ms, squared in x. For example, x = 0.5 gives 250.75
        // ms.
        d = ((1000.0f - 1.0f) * x * x + 1.0f) * sampleRate * 0.001f;
    }
    // A delay that is not finite or not positive (tempo 0) keeps the last usable one. Otherwise
    // the delay is halved until 1.5 times it fits the line.
    if (!fitOneAndAHalfDelay(d, length))
        d = lastDelay; // no usable tempo: the delay stays
    lastDelay = d;
    // The taps sit up to 40 ms either side of the delay at full diffusion. For example, d = 11025
    // with diffusion 0.25 at 44100 Hz gives a spread of 441 and taps of 11466 and 10584. If the
    // shorter tap would go negative, it falls back to the delay itself.
    const int32_t spread = int32_t(targetDiffusion.load(std::memory_order_relaxed) * sampleRate * 0.04f);
    const int32_t whole = int32_t(d);
    const int32_t longer = whole + spread;
    const int32_t shorter = whole - spread < 0 ? whole : whole - spread;
    // Only a real change of either offset starts a fade.
    const bool changed = longer != targetLong.load(std::memory_order_relaxed) ||
                         shorter != targetShort.load(std::memory_order_relaxed);
    targetLong.store(longer, std::memory_order_relaxed);
    targetShort.store(shorter, std::memory_order_relaxed);
    if (changed)
        changeCount.fetch_add(1, std::memory_order_release);
}

void DiffuserDelayBody::transportChanged(uint32_t, double)
{
    // A transport or tempo change recomputes the synced delay; a fade follows only if the offsets
    // move.
    if (rows.delay >= 0)
        applyDelay();
}

template <bool kExtended>
void DiffuserDelayBody::run(float** inputs, float** outputs, int32_t n, int32_t offset)
{
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* buffer = line.data;
    const int32_t len = length;
    const float m = mix.load(std::memory_order_relaxed);
    // Mix law: wet is 2m - m² and dry is 1 - m². For example, m = 0.4 gives wet 0.64 and dry 0.84.
    const float wet = 2.0f * m - m * m;
    const float dry = 1.0f - m * m;
    const float fb = feedback.load(std::memory_order_relaxed);
    const float damp = damping.load(std::memory_order_relaxed);
    const float lc = lowCoefficient.load(std::memory_order_relaxed);
    const float wid = width.load(std::memory_order_relaxed);
    const float gl = panLeft.load(std::memory_order_relaxed);
    const float gr = panRight.load(std::memory_order_relaxed);
    const float step = smoothingStep;

    // Diffuser stages ahead of the write index, from the values in use.
    const float l = float(currentLong < currentShort ? currentLong : currentShort) * 0.4f * currentDiffusion;
    int32_t w = writeIndex;
    // Each stage sits a fraction of l plus one frame beyond the previous one. With zero diffusion,
    // the stages are one frame apart.
    int32_t p1 = wrap(w + int32_t(0.3747f * l) + 1, len);
    int32_t p2 = wrap(p1 + int32_t(0.2823f * l) + 1, len);
    int32_t p3 = wrap(p2 + int32_t(0.7309f * l) + 1, len);
    int32_t p4 = wrap(p3 + int32_t(l) + 1, len);
    float state = dampState;

    for (int32_t i = 0; i < n; ++i) {
        const float inLeft = inL[i];
        const float inRight = inR[i];
        // A pending change starts a fade-out only when no fade is running; changes made during a
        // fade wait for it to end.
        if (!fadingOut && !fadingIn && changeCount.load(std::memory_order_acquire) != seenChanges) {
            fadingOut = true;
            fade = 0.0f;
        }
        // The write index moves backwards, so reading n frames ahead of it returns what was
        // written n samples ago.
        const float a = buffer[wrap(w + currentLong, len)];
        const float b = buffer[wrap(w + currentShort, len)];
        float left, right;
        if (kExtended) {
            // Each tap is high-passed by subtracting its own one-pole low-pass. The width then
            // scales the side of the mid/side pair, and the balance gains apply per side.
            lowState[0] += (a - lowState[0]) * lc;
            lowState[1] += (b - lowState[1]) * lc;
            const float hpA = a - lowState[0];
            const float hpB = b - lowState[1];
            const float mid = (hpB + hpA) / 2.0f;
            const float side = (hpB - hpA) * wid / 2.0f;
            left = (mid + side) * gl * wet + dry * inLeft;
            right = (mid - side) * gr * wet + dry * inRight;
        } else {
            left = wet * a + dry * inLeft;
            right = wet * b + dry * inRight;
        }
        const bool fadingNow = fadingOut || fadingIn;
        if (fadingNow) {
            // During a fade the output moves toward the dry input; at fade 1 it is the input
            // alone.
            left = (1.0f - fade) * left + fade * inLeft;
            right = (1.0f - fade) * right + fade * inRight;
        }
        outL[i] = left;
        outR[i] = right;

        const float tap = currentLong > currentShort ? a : b;
        // One-pole damping of the input sum plus feedback from the longer tap; damp 1 passes the
        // signal unfiltered.
        state += ((inLeft + inRight) * 0.5f + fb * tap + 1e-8f - state) * damp;
        // While fading, the written signal is scaled down with the output, so the line takes in
        // less.
        const float x = fadingNow ? state * (1.0f - fade) : state;
        // Four allpass stages with gain 0.5 run in place. Each reads the old content at its
        // position, writes the previous stage's result back there and passes its own result on.
        const float q = buffer[p1] - 0.5f * x;
        buffer[w] = 0.5f * q + x;
        const float s = buffer[p2] - 0.5f * q;
        buffer[p1] = q + 0.5f * s;
        const float v = buffer[p3] - 0.5f * s;
        buffer[p2] = 0.5f * v + s;
        const float z = buffer[p4] - 0.5f * v;
        buffer[p3] = 0.5f * z + v;
        buffer[p4] = z;

        // All five positions step backwards together, wrapping from 0 to len - 1.
        for (int32_t* p : {&w, &p1, &p2, &p3, &p4})
            *p = *p == 0 ? len - 1 : *p - 1;

        if (fadingOut) {
            fade += step;
            if (fade > 0.999f) {
                // At the end of the fade-out the wet part is silent, so the line is cleared and
                // the new offsets and diffusion take over. Reading the count again absorbs any
                // changes made during the fade.
                std::memset(buffer, 0, sizeof(float) * size_t(line.size()));
                seenChanges = changeCount.load(std::memory_order_acquire);
                currentDiffusion = targetDiffusion.load(std::memory_order_relaxed);
                currentLong = targetLong.load(std::memory_order_relaxed);
                currentShort = targetShort.load(std::memory_order_relaxed);
                fade = 1.0f;
                fadingOut = false;
                fadingIn = true;
            }
        } else if (fadingIn) {
            fade -= step;
            if (fade < 0.001f) {
                fade = 0.0f;
                fadingIn = false;
            }
        }
    }
    writeIndex = w;
    dampState = state;
}

int64_t DiffuserDelayBody::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!runTail(flags, frames))
        return 0;
    // Requires a line, at least one frame, both buffer lists and at least two outputs.
    if (!line.data || frames <= 0 || !inputs || !outputs || !streamInfo || streamInfo->getNumOutputs() < 2)
        return 0;
    // Only tables with a Pan row take the extended path with low cut, width and balance.
    if (rows.pan >= 0)
        run<true>(inputs, outputs, frames, offset);
    else
        run<false>(inputs, outputs, frames, offset);
    return 0;
}

const qxParameterDescriptor* DiffuserDelay::parameterTable() { return buildDiffuserTable(); }

qxDSP* DiffuserDelay::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new DiffuserDelay(parent, streamInfo); }

// Sync, LowCut, Pan and Width are -1 here, so this variant is always synced and always takes the
// plain path.
DiffuserDelay::DiffuserDelay(qxDSP* parent, qxStreamInfo* streamInfo)
    : DiffuserDelayBody(parent, streamInfo, Rows{Mix, -1, Delay, Fdbk, HiDamp, -1, -1, -1, Diffusion})
{
    bindParameterTable(parameterTable(), kParameterCount, kParameterCount);
}

} // namespace Zel::Q2
