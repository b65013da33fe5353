/*
 * Resynthesises a monophonic input at a target pitch from looped single periods. Each tick
 * advances the drift phase and counts down to the next analysis. analyse corrects the capture
 * delay, finds the period on the decimated history, refines it at full rate, asks the owner for a
 * target frequency and captures one period into the idle grain. It then swaps the two grains and
 * sets the countdown and cross-fade length. connect and an allocating reset must come before
 * analysis can run.
 */
#include "AutoTuneVoice.h"

#include "PitchInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// One row per detection option: the low and high confidence thresholds that setDetection copies.
constexpr float kDetection[5][2] = {{0.4f, 0.6f}, {0.7f, 1.1f}, {0.85f, 1.3f}, {1.0f, 1.5f}, {1.1f, 1.6f}};

void clearGrain(AutoTuneGrain& g)
{
    if (g.samples.data)
        std::memset(g.samples.data, 0, sizeof(float) * size_t(g.samples.size()));
    // Length 0 makes read answer silence until the grain is captured again.
    g.length = 0;
    g.readPosition = 0.0f;
    g.ratio = g.step = 1.0f;
    g.frequency = 0.0f;
    g.locked = g.wrapped = false;
}

} // namespace

float AutoTuneGrain::read()
{
    if (length <= 0)
        return 0.0f;
    const float* s = samples.data;
    const int32_t n = int32_t(readPosition);
    const float f = readPosition - float(n);
    // Linear interpolation; n + 1 can reach length, which the capture fills beyond the period.
    float value = (1.0f - f) * s[n] + f * s[n + 1];
    // After a wrap, the first overlap samples blend the continuation (weight 1 at position 0) into
    // the period start (weight 1 at overlap). For example, with overlap 44 at position 11, the
    // start gets 25% and the continuation 75%.
    if (wrapped && readPosition < float(overlap)) {
        const float x = float(overlap);
        value = value * (readPosition / x) +
                (f * s[length + n + 1] + (1.0f - f) * s[length + n]) * ((x - readPosition) / x);
    }
    readPosition += step;
    // A loop because a step can exceed the length.
    while (readPosition >= float(length)) {
        wrapped = true;
        readPosition -= float(length);
    }
    return value;
}

void AutoTuneVoice::reset(float rate, bool allocate, float modulationPeriod)
{
    if (allocate && rate > 0.0f) {
        sampleRate = rate;
        for (AutoTuneGrain& g : grains) {
            // Capacity is 0.1 s and overlap 1 ms: 4410 and 44 samples at 44.1 kHz.
            g.capacity = int32_t(0.1f * rate);
            g.overlap = int32_t(0.001f * rate);
            g.samples.resize(g.capacity, 2);
        }
        search.resize(rate);
        minimumDistance = int32_t(0.001f * rate);
    }
    for (AutoTuneGrain& g : grains)
        clearGrain(g);
    baseDelay = targetDelay = analysisDelay;
    lockCount = 0;
    current = 0;
    previous = 1;
    fadePosition = 1.0f;
    fadeIncrement = 0.0f;
    countdown = interval = 0;
    rateCorrection = 1.0f;
    phase = 0.0f;
    // One drift cycle per modulationPeriod seconds; for example, 2 s at 48 kHz gives 1/96000 per
    // sample.
    phaseIncrement = modulationPeriod > 0.0f ? 1.0f / (sampleRate * modulationPeriod) : 0.0f;
    search.restartRange();
    modulationSpan = 0.1f * sampleRate;
    started = false;
}

void AutoTuneVoice::setDetection(int32_t option)
{
    if (option < 0 || option > 4)
        return;
    detectionLow = kDetection[option][0];
    detectionHigh = kDetection[option][1];
    lockTarget = 10;
}

void AutoTuneVoice::connect(int32_t voiceIndex, AutoTuneVoiceUser* user, const PitchInput* histories)
{
    index = voiceIndex;
    owner = user;
    input = histories;
}

float AutoTuneVoice::tick()
{
    phase += phaseIncrement;
    if (phase > 1.0f)
        phase -= 1.0f;
    // countdown counts output samples until the next analysis, which needs a connected history and
    // allocated grains.
    --countdown;
    targetDelay = baseDelay + delayDepth * modulationSpan * phase;
    if (countdown < 0 && input && grains[0].samples.data)
        analyse();
    fadePosition += fadeIncrement;
    // Once the fade ends, only the current grain advances.
    if (fadePosition >= 1.0f) {
        fadePosition = 1.0f;
        fadeIncrement = 0.0f;
        return grains[current].read();
    }
    return grains[previous].read() * (1.0f - fadePosition) + grains[current].read() * fadePosition;
}

// Without formant mode, the read step equals the ratio, so the pitch changes by resampling. In
// formant mode the step stays formantStep until the ratio or its inverse passes 1.8. For example,
// ratio 2 gives formantStep times 1.24.
float AutoTuneVoice::stepFor(float ratio) const
{
    if (!formantPreserving)
        return ratio;
    const float L = std::max(ratio, 1.0f / ratio);
    return L > 1.8f ? formantStep * (1.0f + std::min((L - 1.8f) * 1.2f, 1.0f) * (ratio - 1.0f)) : formantStep;
}

int32_t AutoTuneVoice::refinePeriod(int32_t period, float delay, float& correction) const
{
    const int32_t from = int32_t(delay + 0.5f);
    auto amdf = [&](int32_t lag) {
        if (lag <= 0)
            return 1e30f;
        float sum = 0.0f;
        for (int32_t k = 0; k < lag; ++k)
            sum += std::fabs(input->fullAt(from + k) - input->fullAt(from + k + lag));
        return sum / float(lag);
    };
    float values[10]; // lags P - 5 .. P + 4
    for (int32_t i = 0; i < 10; ++i)
        values[i] = amdf(period - 5 + i);
    int32_t best = 1;
    for (int32_t i = 2; i < 9; ++i) // P + 4 never wins
        if (values[i] < values[best])
            best = i;
    const int32_t refined = period - 5 + best;
    const float delta = peakOffset(10.0f - values[best - 1], 10.0f - values[best], 10.0f - values[best + 1]);
    correction = float(refined) / (float(refined) + delta);
    return refined;
}

void AutoTuneVoice::analyse()
{
    // Taken before this analysis updates lockCount.
    const bool wasLocked = lockCount == lockTarget;
    if (!started) {
        analysisDelay = targetDelay;
        started = true;
    }
    AutoTuneGrain& playing = grains[current];
    float& delay = analysisDelay;
    // Reading at a ratio consumes interval times ratio captured samples while interval samples of
    // input pass, so the capture point drifts by the difference.
    delay -= float(interval) * (playing.ratio - 1.0f);

    bool jumped = false;
    int32_t P = playing.length;
    const float m = rateCorrection;
    // Keeps the delay within one period of the target by a whole-period jump scaled by the rate
    // correction, or resets it to the target. A jump forces a longer fade.
    if (delay > targetDelay + float(P)) {
        delay -= float(P) / m;
        if (delay > targetDelay + float(P))
            delay = targetDelay;
        jumped = true;
    } else if (delay < targetDelay - float(P)) {
        delay += float(P) / m;
        if (delay < targetDelay - float(P))
            delay = targetDelay;
        jumped = true;
    }

    // Period search.
    const PeriodSearch::Rule rule{0.3f * detectionLow, true,
                                  refinement ? PeriodSearch::Rule::Whole : PeriodSearch::Rule::Rounded};
    // When locked, the last period in decimated samples (P / 4) is passed to the search; otherwise
    // 0.
    const PeriodSearch::Result found = search.find(*input, delay, wasLocked ? P / 4 : 0, rule);
    // The factor 4 converts the decimated lag to full-rate samples. A valid lag is at least 4 and
    // below 3.6 times the largest bound.
    int32_t candidate = int32_t(found.lag) * 4;
    const bool valid = candidate >= 4 && float(candidate) < 3.6f * search.largestBound;
    float correction = 1.0f;
    if (valid) {
        if (refinement)
            candidate = refinePeriod(candidate, delay, correction);
        P = candidate;
        // Moves the delay by one period when it falls below minimumDistance + P or passes the
        // history length.
        if (delay - float(minimumDistance + P) < 0.0f) {
            delay += float(P) / m;
            jumped = true;
        } else if (delay > float(input->fullLength)) {
            delay -= float(P) / m;
            jumped = true;
        }
        // Above the high threshold the voice locks at once; between the thresholds the count
        // climbs by one up to the target; below the low threshold the count is cleared.
        if (found.confidence > detectionHigh)
            lockCount = lockTarget;
        else if (found.confidence > detectionLow)
            lockCount = std::min(lockCount + 1, lockTarget);
        else
            lockCount = 0;
    } else {
        P = int32_t(sampleRate * 0.0033333f);
        lockCount = 0;
    }
    const bool isLocked = lockCount == lockTarget;

    AutoTuneGrain& next = grains[previous];
    // Keeps the period plus overlap inside the grain's storage.
    P = std::clamp(P, 1, next.capacity - next.overlap);
    const float f0 = sampleRate / float(P);
    const float periodMs = float(P) * 1000.0f / sampleRate;
    float target = f0;
    if (isLocked) {
        search.adapt(float(P));
        // The drift phase detunes the frequency sent to the owner by up to plus or minus
        // pitchDepth.
        target = owner ? owner->correctFrequency(index, true, f0 * correction * (1.0f + (2.0f * phase - 1.0f) * pitchDepth),
                                                 periodMs)
                       : f0;
    } else {
        // The answer is ignored in the unvoiced case.
        if (owner)
            owner->correctFrequency(index, false, -1.0f, periodMs);
        search.adapt(0.0f);
    }

    // Capture one period and its continuation.
    for (int32_t i = 0; i <= P + next.overlap + 1; ++i) {
        const float d = delay - float(i);
        const int32_t n = int32_t(d);
        const float f = d - float(n);
        next.samples.data[i] = (1.0f - f) * input->fullAt(n - 1) + f * input->fullAt(n);
    }
    next.length = P;
    next.readPosition = 0.0f;
    next.wrapped = false;
    next.frequency = f0;
    next.locked = isLocked;

    if (isLocked) {
        next.ratio = target / f0;
        next.step = stepFor(next.ratio);
        if (playing.locked && playing.frequency > 0.0f) {
            const float r2 = target / playing.frequency;
            // The grain still playing is retuned to the new target unless that would change its
            // ratio by 120% or more.
            if (std::fabs(r2 / playing.ratio - 1.0f) < 1.2f) {
                playing.ratio = r2;
                playing.step = stepFor(r2);
            }
        }
    } else {
        next.ratio = next.step = 1.0f;
    }
    std::swap(current, previous);

    // The next analysis comes one output period later: P / ratio when locked (P 200 at ratio 1.25
    // gives 160), else 0.9 P.
    countdown = interval = isLocked ? int32_t(float(P) / grains[current].ratio + 0.5f) : int32_t(0.9f * float(P));
    rateCorrection = correction;
    fadePosition = 0.0f;

    // Fades are chosen in order: 1 sample for steady unlocked material; short or half-period fades
    // on lock changes; half a period after a jump; 0.5 ms when neither grain is retuned; a
    // formantFade share in formant mode; else a quarter period. Fades marked minimum are at least
    // 1 ms.
    int32_t fade = 0;
    bool minimum = true;
    if (!jumped && !isLocked && !wasLocked) {
        fade = 1;
        minimum = false;
    } else if (isLocked != wasLocked) {
        minimum = lockCount <= 0;
        fade = lockCount > 0 ? int32_t(sampleRate / 6000.0f) : countdown / 2;
    } else if (jumped) {
        fade = countdown / 2;
    } else if (grains[0].ratio == 1.0f && grains[1].ratio == 1.0f) {
        fade = int32_t(0.0005f * sampleRate);
        minimum = false;
    } else if (formantPreserving) {
        fade = int32_t(float(countdown) * formantFade);
        minimum = false;
    } else {
        fade = countdown / 4;
    }
    if (minimum && float(fade) < float(int32_t(sampleRate)) * 0.001f)
        fade = int32_t(0.001f * sampleRate);
    fadeIncrement = 1.0f / float(std::max(fade, 1));
}

} // namespace Zel::Q2
