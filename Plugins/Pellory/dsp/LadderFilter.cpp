/*
 * Defines the table of tap weights for each kind and the ladder's control-rate methods. Each
 * coefficient update moves cutoff 5 percent of the way towards cutoffTarget before it derives its
 * coefficients, so the smoothing speed depends on how often an update is called. prepareBlock
 * flushes tiny channel states to zero and reloads the taps only when kind has changed.
 */
#include "LadderFilter.h"

#include <initializer_list>

namespace Pellory {

// clang-format off
const LadderTaps kLadderTaps[LadderFilter::kKinds] = {
    {{0, 0, 0, 0, 1}},      // 0 LP24
    {{0, 0, 0, 1, 0}},      // 1 LP18
    {{0, 0, 1, 0, 0}},      // 2 LP12
    {{0, 1, 0, 0, 0}},      // 3 LP6
    {{0, 1, -1, 0, 0}},     // 4 BP12
    {{0, 0, 2, -4, 2}},     // 5 BP24
    {{0, 1, -2, 1, 0}},     // 6
    {{0, 1, -3, 3, -1}},    // 7
    {{1, -4, 6, -4, 1}},    // 8 HP24
    {{1, -3, 3, -1, 0}},    // 9 HP18
    {{1, -2, 1, 0, 0}},     // 10 HP12
    {{1, -1, 0, 0, 0}},     // 11 HP6
    {{1, -2, 2, 0, 0}},     // 12 BR12
    {{1, -3, 5, -4, 2}},    // 13 BR24
    {{0, 1, -2, 2, 0}},     // 14
    {{0, 0, 1, -2, 2}},     // 15
    {{1, -3, 4, -2, 0}},    // 16
    {{0, 2, -6, 8, -4}},    // 17
    {{0, 0, 1.5f, -1.5f, 0}}, // 18
    {{0, 0, 0, 2, -2}},     // 19
    {{1, -3, 6, -4, 0}},    // 20
    {{0, 1, -3, 6, -4}},    // 21
    {{1, -4, 9, -10, 4}},   // 22
};
// clang-format on

float LadderFilter::clampCutoff(float c)
{
    // Written as !(c > min) because a NaN fails every comparison, so it lands on kMinCutoff.
    if (!(c > kMinCutoff))
        return kMinCutoff;
    return c > kMaxCutoff ? kMaxCutoff : c;
}

void LadderFilter::setResonance(float r)
{
    // Example: r = 0.5 gives resonance 0.75, drive 0.792 and inputGain 0.4375.
    const float c = r > 0.0f ? (r < 1.0f ? r : 1.0f) : 0.0f;
    resonance = c * (2.0f - c);
    drive = resonance + 0.042f;
    inputGain = (resonance + 1.0f) * 0.25f;
}

void LadderFilter::init(float startCutoff)
{
    for (int i = 0; i < kStageFeedback; ++i)
        coef[i] = 0.0f;
    offset = 1e-10f;
    feedback = 0.0f;
    drive = 0.0f;
    cutoffTarget = cutoff = clampCutoff(startCutoff);
    resonance = 0.0f;
    inputGain = 0.0f;
    for (float& w : taps)
        w = 0.0f;
    // These are kind 0's taps, matching appliedKind 0, so prepareBlock loads nothing until kind
    // changes.
    taps[4] = 1.0f;
    appliedKind = 0;
    kind = 0;
    for (Channel& ch : channels)
        ch = Channel{};
}

void LadderFilter::updateCoefficients()
{
    // Example: a cutoff of 0.1 with a target of 0.3 becomes 0.11.
    const float a = cutoffTarget * 0.05f + cutoff * 0.95f;
    cutoff = a;
    const float b = (3.1416f - (a * a) * 1.16f) * a;
    coef[kPole] = 1.0f - b;
    coef[kStageGain] = b * 0.5f;
    // c5 = 1 - 2 c4, and each stage weighs its input plus its previous input by c4, so a constant
    // input passes every stage at gain 1.
    coef[kStageFeedback] = 1.0f - (coef[kStageGain] + coef[kStageGain]);
    const float q = 1.0f - a;
    const float q4 = (q * q) * (q * q);
    // At a = 0 the bracket is 4.95, and as a grows the 1.98 - 1.32a term takes over. With
    // resonance 0 there is no feedback.
    feedback = ((1.98f - a * 1.32f) * (1.0f - q4) + (q * 4.95f) * q4) * resonance;
}

void LadderFilter::updateOnePoleCoefficients()
{
    cutoff = cutoffTarget * 0.05f + cutoff * 0.95f;
    const float p = ladderPole(cutoff);
    coef[kPole] = p;
    coef[kStageGain] = (1.0f - p) * 0.5f;
    coef[kStageFeedback] = 1.0f - (coef[kStageGain] + coef[kStageGain]);
}

void LadderFilter::updateDrivenCoefficients()
{
    updateOnePoleCoefficients();
    const float p = coef[kPole];
    const float p2 = p * p;
    coef[kFeedbackB] = -p2;
    // These are derived from the p just set, so the one-pole update has to run first.
    coef[kFeedbackA] = 2.0f * p;
    coef[kDriveScale] = (1.0f - p2) * 0.5f;
}

namespace {

float flushed(float v)
{
    // A NaN fails the >= test and also becomes 0.
    return std::fabs(v) >= 1e-12f ? v : 0.0f;
}

} // namespace

void LadderFilter::prepareBlock()
{
    for (Channel& ch : channels) {
        for (float* v : {&ch.u, &ch.s1, &ch.s2, &ch.s3, &ch.s4, &ch.dc, &ch.f1, &ch.f2})
            *v = flushed(*v);
    }
    if (kind == appliedKind)
        return;
    appliedKind = kind;
    // The unsigned compare rejects negative kinds and kinds of 23 or more in one test.
    const bool known = uint32_t(kind) < uint32_t(kKinds);
    for (int i = 0; i < kTaps; ++i)
        taps[i] = known ? kLadderTaps[kind].w[i] : 0.0f;
}

bool ladderTailActive(const LadderFilter& filter, int32_t channels)
{
    for (int32_t c = 0; c < channels && c < LadderFilter::kChannels; ++c) {
        const LadderFilter::Channel& ch = filter.channels[c];
        for (float v : {ch.u, ch.s1, ch.s2, ch.s3, ch.s4})
            if (std::fabs(v) >= LadderFilter::kTailLevel)
                return true;
    }
    return false;
}

} // namespace Pellory
