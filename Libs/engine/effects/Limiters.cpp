/*
 * Two stereo limiters share one pattern: setParameter stores a value and marks a change, and
 * process, on the audio thread, derives a Design from the stored values once per marked change
 * before running the block. SafetyLimiter divides by a peak envelope built backwards over each
 * block, so reduction starts before a peak without any delay. Maximizer drives the input into a
 * stereo delay ring and measures the frames just written. It ramps its gain down before those
 * frames are read back L samples later, crossfading between read positions when L changes, and it
 * answers latency and meter queries from the editor thread.
 */
#include "Limiters.h"

#include "EqDynamicsTypes.h"
#include "FilterMath.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* safetyTable()
{
    namespace T = EqDynamicsTypes;
    using namespace SafetyLimiterParameters;
    // Rows in enum order, built once on first use.
    static const qxParameterDescriptor rows[Count] = {
        {Attack, "Attack", 0, 0.5f, "Attack", &T::gateAttack(), nullptr, 0},
        {Release, "Release", 0, 0.75f, "Release", &T::gateTime(), nullptr, 0},
    };
    return rows;
}

const qxParameterDescriptor* maximizerTable()
{
    namespace T = EqDynamicsTypes;
    using namespace MaximizerParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Threshold, "Threshold", 0, 0.5f, "Threshold", &T::maximizerThreshold(), nullptr, 0},
        {Ceiling, "Ceiling", 0, 0.75f, "Ceiling", &T::maximizerCeiling(), nullptr, 0},
        {LookAhead, "LookAhead", 0, 0.0f, "LookAhead", &T::maximizerLookAhead(), nullptr, 0},
        {Release, "Release", 0, 0.5f, "Release", &T::maximizerRelease(), nullptr, 0},
        {Knee, "Knee", 0, 0.0f, "Knee", &T::maximizerKnee(), nullptr, 2},
        {LowMono, "LowMono", 0, 0.0f, "LF Mono", &T::maximizerLowMono(), nullptr, 0},
    };
    return rows;
}

// The weights rise from about 0.055 to 1; process scales each new reduction by them across the
// eight stages.
constexpr float kStageWeights[Maximizer::kStages] = {0.05539359f, 0.19825074f, 0.39358604f, 0.60641402f,
                                                     0.80174929f, 0.94460642f, 1.0f,        1.0f};

} // namespace

SafetyLimiter::SafetyLimiter(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    bindParameterTable(safetyTable(), SafetyLimiterParameters::Count, SafetyLimiterParameters::Count);
    SafetyLimiter::prepare(info);
}

qxDSP* SafetyLimiter::create(qxDSP* parent, qxStreamInfo* info) { return new SafetyLimiter(parent, info); }

void SafetyLimiter::setParameter(int32_t index, float x)
{
    // Rejected indices or values leave both the stored value and the pending-change mark
    // untouched.
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    changes.mark(1);
}

SafetyLimiter::Design SafetyLimiter::design() const
{
    Design d;
    const float attack = values[SafetyLimiterParameters::Attack];
    // Attack time is 0.00001 · e^(11.512925 · attack) s, 10 µs at 0 to 1 s at 1; 0.5 gives about
    // 3.16 ms, a pole near 0.9934 at 48 kHz. Below 0.01 the pole is 0, and each envelope value is
    // its own sample's peak.
    d.attackPole = attack < 0.01f ? 0.0f
                                  : float(std::exp(-1.0 / (0.00001 * std::exp(11.512925 * double(attack)) *
                                                           double(sampleRate))));
    // Release time runs from 1 ms at 0 to 10 s at 1; 0.75 gives 1 s.
    d.release = poleOf(0.001 * std::exp(9.2103405 * double(values[SafetyLimiterParameters::Release])), sampleRate);
    return d;
}

bool SafetyLimiter::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    const int32_t block = info ? info->getBlockSize() : int32_t(envelopes.size());
    envelopes.assign(size_t(std::max(block, 1)), 0.0f);
    envelope = 0.0f;
    // Replays the stored values, then takes the resulting mark and derives the design here, so the
    // first block starts from it.
    for (int32_t i = 0; i < SafetyLimiterParameters::Count; ++i)
        setParameter(i, values[i]);
    changes.take();
    active = design();
    return true;
}

void SafetyLimiter::run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
                        const Design& d)
{
    float* e = envelopes.data();
    float carry = 0.0f;
    // In this backward pass each value is the larger of its own peak and the later peaks decayed
    // by attackPole per sample, so reduction leads a peak; carry restarts at 0, so nothing looks
    // past the block.
    for (int32_t i = frames - 1; i >= 0; --i) {
        carry = std::max({std::fabs(inL[i]) + 0.01f, std::fabs(inR[i]), carry * d.attackPole});
        e[i] = carry;
    }
    for (int32_t i = 0; i < frames; ++i) {
        // Rises at once to a higher value; otherwise relaxes toward 0.99, so after a peak the
        // level sinks under 1 and the signal passes untouched.
        if (e[i] > envelope)
            envelope = e[i];
        else
            envelope += (0.99f - envelope) * d.release;
        if (envelope > 1.0f) {
            outL[i] = inL[i] / envelope;
            outR[i] = inR[i] / envelope;
        } else {
            outL[i] = inL[i];
            outR[i] = inR[i];
        }
    }
}

int64_t SafetyLimiter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    if (changes.take())
        active = design();
    // When the tail check stops processing, the envelope restarts from 0 and nothing is written
    // here.
    if (!runTail(flags, frames)) {
        envelope = 0.0f;
        return 0;
    }
    // A block longer than the stream's largest runs in parts.
    const int32_t most = int32_t(envelopes.size());
    for (int32_t at = 0; at < frames; at += most) {
        const int32_t n = std::min(most, frames - at);
        run(inputs[0] + offset + at, inputs[1] + offset + at, outputs[0] + offset + at, outputs[1] + offset + at, n,
            active);
    }
    return 0;
}

Maximizer::Maximizer(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    bindParameterTable(maximizerTable(), MaximizerParameters::Count, MaximizerParameters::Count);
    Maximizer::prepare(info);
}

qxDSP* Maximizer::create(qxDSP* parent, qxStreamInfo* info) { return new Maximizer(parent, info); }

void Maximizer::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    changes.mark(1);
}

Maximizer::Design Maximizer::design() const
{
    namespace T = EqDynamicsTypes;
    using namespace MaximizerParameters;
    Design d;
    // Drive is 10^(2 (1 − Threshold)): 1 at 1, 10 at 0.5 and 100 at 0. Ceiling is 0.99 ·
    // 10^(Ceiling − 1).
    d.driveTarget = std::exp((1.0f - values[Threshold]) * 4.60517f);
    d.ceilingTarget = 0.99f * std::exp((values[Ceiling] - 1.0f) * 2.3026f);
    const float x = values[LookAhead];
    d.shortLookAhead = x < 0.1f;
    // The latched value keeps the latch's own 2.45 ms until LookAhead changes.
    if (isLatched.load(std::memory_order_acquire) && x == kLatchedLookAhead)
        d.segment = std::max(1, int32_t(0.00245f * sampleRate) / 8);
    else
        d.segment = std::max(1, int32_t(0.02f * sampleRate * x * x) / 8);
    // At 48 kHz, LookAhead 1 gives 960 samples and n = 120, while 0.35 gives 117 / 8 = 14 and L =
    // 112; the multiple of eight gives each stage one segment.
    d.lookAhead = 8 * d.segment;
    // Release rate is e^(4.5 − 4.5 · Release) per second, running from 90 down to 1.
    d.release = 1.0f - std::exp(-std::exp(4.5f - 4.5f * values[Release]) * inverseSampleRate);
    // Knee index 1 adds 1 to each measured level, so a peak p gets gain 1 / (p + 1) even below
    // full scale.
    d.kneeOffset = T::maximizerKnee().getIndex(values[Knee]) == 1 ? 1.0f : 0.0f;
    const float mono = values[LowMono];
    const float f = mono < 0.01f ? 1.0f : 10.0f * std::exp(4.60517f * mono);
    d.monoCoefficient = warpCoefficient(f * inverseSampleRate);
    return d;
}

// Editor thread, once (the first latency request, or 'LAH5'): LookAhead
// takes 0.35 (reported); the parameter moves it from there.
void Maximizer::latchLookAhead()
{
    // The release store of the flag follows the value, so design's acquire load sees both.
    qxDSP::setParameter(MaximizerParameters::LookAhead, kLatchedLookAhead);
    isLatched.store(true, std::memory_order_release);
    changes.mark(1);
}

bool Maximizer::setProperty(uint32_t id, const void*, uint32_t)
{
    if (id != zel::fourCC("LAH5") || latched())
        return false;
    latchLookAhead();
    return true;
}

bool Maximizer::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    const int32_t block = std::max(info ? info->getBlockSize() : int32_t(scratch.size()), 1);
    // The ring holds one block plus 0.022 s, above the largest look-ahead of 0.02 s; that is 1568
    // frames at 48 kHz with 512-frame blocks.
    ringSize = block + int32_t(0.022f * sampleRate);
    for (std::vector<float>& ring : rings)
        ring.assign(size_t(ringSize), 0.0f);
    scratch.assign(size_t(block), 0.0f);
    writeIndex = 0;
    segmentCounter = 0;
    gain = 1.0f;
    increment = 0.0f;
    smoothedGain = 1.0f;
    segmentPeak = previousSum = crossfade = 0.0f;
    fastDecay = 1.0f - std::exp(-4447.065f * inverseSampleRate);
    mono0 = mono1 = 0.0f;
    std::fill(stages, stages + kStages, 0.0f);
    // The stored values as they are: the latch happened once, at the first
    // latency request, and a LookAhead set since then stays.
    for (int32_t i = 0; i < MaximizerParameters::Count; ++i)
        setParameter(i, values[i]);
    changes.take();
    active = design();
    drive = active.driveTarget;
    ceiling = active.ceilingTarget;
    activeRelease = active.release;
    // The ring is written at falling indices, so index + L holds the frame written L frames
    // earlier.
    read1 = read2 = active.lookAhead % ringSize;
    for (auto& p : peaks)
        p.store(0.0f, std::memory_order_relaxed);
    minimumGain.store(1.0f, std::memory_order_relaxed);
    return true;
}

void* Maximizer::getProperty(uint32_t id, int32_t* size)
{
    int32_t ignored = 0;
    if (!size)
        size = &ignored;
    *size = 0;
    if (id == zel::fourCC("ltcy")) {
        if (!latched())
            latchLookAhead();
        // The answer is derived here on the caller's thread; right after the latch it is 112
        // samples at 48 kHz.
        latencyAnswer = design().lookAhead;
        *size = int32_t(sizeof latencyAnswer);
        return &latencyAnswer;
    }
    float* answer = nullptr;
    const auto relax = [](float v) { return v + (1e-8f - v) * 0.1f; };
    const auto reduction = [this] {
        const float g = minimumGain.exchange(1.0f, std::memory_order_relaxed);
        // Minimum gain is shown as 1 + dB / 40: 1 at unity, about 0.85 at 0.5, and 0 at −40 dB and
        // below. Exchanging with 1 restarts the minimum.
        return g <= 0.01f ? 0.0f : 1.0f + 0.2171f * std::log(g);
    };
    if (id == zel::fourCC("metr")) {
        answer = &answers[0];
        *answer = readAndMove(peaks[0], relax);
    } else if (id == zel::fourCC("omtl")) {
        answer = &answers[1];
        *answer = readAndMove(peaks[1], relax);
    } else if (id == zel::fourCC("omtr")) {
        answer = &answers[2];
        *answer = readAndMove(peaks[2], relax);
    } else if (id == zel::fourCC("met2")) {
        lastReduction = reduction();
        answer = &answers[3];
        *answer = lastReduction;
    } else if (id == zel::fourCC("rmtl")) {
        lastReduction = reduction();
        answer = &answers[4];
        *answer = 1.0f - lastReduction;
    } else if (id == zel::fourCC("rmtr")) {
        // rmtr reuses the value of the last met2 or rmtl read, so one pair of reads resets the
        // minimum once.
        answer = &answers[4];
        *answer = 1.0f - lastReduction;
    }
    if (answer)
        *size = int32_t(sizeof(float));
    return answer;
}

// One output frame from the delay ring; position is the ring index the
// frame's input was written to.
void Maximizer::output(float* outL, float* outR, int32_t i, int32_t position, float ceilingStep, const Design& d)
{
    ceiling += ceilingStep;
    const float g = ceiling * smoothedGain;
    const float* left = rings[0].data();
    const float* right = rings[1].data();
    outL[i] = (left[read1] + (left[read2] - left[read1]) * crossfade) * g;
    outR[i] = (right[read1] + (right[read2] - right[read1]) * crossfade) * g;
    read1 = read1 == 0 ? ringSize - 1 : read1 - 1;
    read2 = read2 == 0 ? ringSize - 1 : read2 - 1;
    // A delay change fades in over 1000 frames, and read2 is re-aimed only as a fade ends.
    crossfade += 0.001f;
    if (crossfade >= 1.0f) {
        read1 = read2;
        crossfade -= 1.0f;
        // The next frame's delay, from the ring index it was written to.
        const int32_t next = position == 0 ? ringSize - 1 : position - 1;
        read2 = (next + d.lookAhead) % ringSize;
    }
}

int64_t Maximizer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    if (changes.take())
        active = design();
    const Design& d = active;
    if (!runTail(flags, frames)) {
        drive = d.driveTarget;
        ceiling = d.ceilingTarget;
        activeRelease = d.release;
        minimumGain.store(1.0f, std::memory_order_relaxed);
        gain = 1.0f;
        increment = 0.0f;
        for (auto& p : peaks)
            p.store(0.0f, std::memory_order_relaxed);
        return 0;
    }
    // Blocks longer than the stream's largest run in parts.
    const int32_t most = int32_t(scratch.size());
    if (frames > most) {
        for (int32_t at = 0; at < frames; at += most) {
            // Parts keep the flags except input-silent and are at most scratch.size() frames, so
            // the nested call does not split again.
            uint32_t part = *flags & ~uint32_t(zelPlugin::kProcessInputSilent);
            process(inputs, outputs, std::min(most, frames - at), &part, offset + at);
        }
        return 0;
    }
    const float driveStep = rampStep(drive, d.driveTarget, smoothingStep);
    const float ceilingStep = rampStep(ceiling, d.ceilingTarget, smoothingStep);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* left = rings[0].data();
    float* right = rings[1].data();
    const int32_t first = writeIndex;
    float peakBoth = 0.0f, peakL = 0.0f, peakR = 0.0f;
    const float c = d.monoCoefficient;
    for (int32_t i = 0; i < frames; ++i) {
        drive += driveStep;
        const float aL = std::min(std::fabs(inL[i]), 1.0f);
        const float aR = std::min(std::fabs(inR[i]), 1.0f);
        peakL = std::max(peakL, aL);
        peakR = std::max(peakR, aR);
        peakBoth = std::max(peakBoth, std::max(aL, aR));
        const float xL = inL[i] * drive;
        const float xR = inR[i] * drive;
        // h is the side signal less a one-pole low-pass (mono0) and a second state (mono1), so low
        // side content is reduced; with h equal to S the ring holds 2 xL and 2 xR.
        const float M = xL + xR;
        const float S = xL - xR;
        mono0 = mono0 + c * (S + 1e-8f - mono0);
        const float h = S - mono0 - mono1;
        mono1 = mono1 + c * h;
        left[writeIndex] = M + h;
        right[writeIndex] = M - h;
        writeIndex = writeIndex == 0 ? ringSize - 1 : writeIndex - 1;
    }
    raiseAtomic(peaks[0], peakBoth);
    raiseAtomic(peaks[1], peakL);
    raiseAtomic(peaks[2], peakR);
    // The ring index that frame i of this block was written to.
    const auto positionOf = [&](int32_t i) {
        const int32_t p = first - i;
        return p < 0 ? p + ringSize : p;
    };
    float lowest = 2.0f;
    if (d.shortLookAhead) {
        float e = 0.0f;
        // Backward envelope over the frames just written, decaying toward 1e-8 by fastDecay (about
        // 0.0885 per sample at 48 kHz).
        for (int32_t i = frames - 1; i >= 0; --i) {
            const int32_t p = positionOf(i);
            e = std::max({std::fabs(right[p]), std::fabs(left[p]), e + (1e-8f - e) * fastDecay});
            scratch[size_t(i)] = e;
        }
        for (int32_t i = 0; i < frames; ++i) {
            const float level = scratch[size_t(i)] + d.kneeOffset;
            gain = level > 1.0f ? 1.0f / level : 1.0f;
            // Drops act at once; rises follow the release fraction.
            if (gain < smoothedGain) {
                smoothedGain = gain;
                activeRelease = d.release;
            } else {
                smoothedGain += (gain - smoothedGain) * activeRelease;
            }
            lowest = std::min(lowest, smoothedGain);
            output(outL, outR, i, positionOf(i), ceilingStep, d);
        }
    } else {
        const int32_t n = d.segment;
        for (int32_t i = 0; i < frames; ++i) {
            const int32_t p = positionOf(i);
            const float sum = left[p] + right[p];
            // A sign change of L + R restarts release, while a gain drop sets it to 0, holding the
            // gain until the next zero crossing.
            if (sum * previousSum < 0.0f)
                activeRelease = d.release;
            previousSum = sum;
            segmentPeak = std::max({segmentPeak, std::fabs(left[p]), std::fabs(right[p])});
            if (++segmentCounter >= n) {
                const float level = segmentPeak + d.kneeOffset;
                segmentCounter = 0;
                segmentPeak = 0.0f;
                // A level of 2 gives t = −0.5; levels up to 1 give 0.
                const float t = level > 1.0f ? 1.0f / level - 1.0f : 0.0f;
                // Ascending k reads stages[k + 1] before overwriting it, so targets shift one
                // stage down per segment, each the deeper of the old value and the weighted new t.
                // The new t enters stage 6 whole and stage 0 at 0.0554 t (−0.028 for a level of
                // 2), and it reaches stage 0 in full six segments later.
                for (int32_t k = 0; k < kStages - 1; ++k)
                    stages[k] = std::min(kStageWeights[k] * t, stages[k + 1]);
                stages[kStages - 1] = t;
                // A linear ramp to 1 + stages[0] over n frames completes a reduction before its
                // frames, delayed by L = 8 n, leave the ring.
                increment = (1.0f + stages[0] - gain) / float(n);
                lowest = std::min(lowest, smoothedGain);
            }
            gain += increment;
            if (gain < smoothedGain) {
                smoothedGain = gain;
                activeRelease = 0.0f;
            } else {
                smoothedGain += (gain - smoothedGain) * activeRelease;
            }
            output(outL, outR, i, p, ceilingStep, d);
        }
    }
    lowerAtomic(minimumGain, lowest);
    return 0;
}

} // namespace Zel::Q2
