/*
 * Plays one slice as a voice. start sets up a SliceVoice reader over the slice's sample frames,
 * together with the pitch increment, envelopes, pan and gain taken from the slice entry, the note
 * record and optional step extras. render works in chunks of at most kControlFrames frames. At
 * each chunk boundary controlStep updates the pitch rate, filter coefficients and gain ramps, and
 * each frame then passes a pre-smoother, an optional filter and a DC stage before it is mixed into
 * the outputs. When the reader stops early, continueReader plays the ping-pong turn and the tail
 * fade, and finished decides when SlicePlayer may kill the voice.
 */
#include "SampleData.h"
#include "SlicePlayer.h"
#include "StretcherDetail.h"
#include "q2Sample.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

using StretcherDetail::kControlFrames;

namespace {

// A sample's root key folded into 52..67.
int32_t foldedRoot(int32_t r)
{
    // For example, 40 becomes 64 and 70 becomes 58; keys already in 52..67 stay as they are.
    if (r < 52)
        return r + 12 * ((52 - r) / 12 + 1);
    if (r > 67)
        return r - 12 * ((r - 68) / 12 + 1);
    return r;
}

float sliceVoiceFiniteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

void linearCurve(SliceVoice& r)
{
    r.curve0 = 0.5f * r.scale;
    r.curve1 = r.scale;
    r.curve2 = r.curve3 = 0.0f;
}

} // namespace

void SlicePlayerVoice::start(SlicePlayer& m, const SliceEntry& s, float beats, const Note& r,
                             const StretcherStepExtras* step)
{
    using namespace SlicePlayerParameters;
    module = &m;
    sample = s.sample;
    key = r.key;
    // A voice started with choke becomes chokeable itself only after about 30 ms, 1440 frames at
    // 48000 Hz, counted down in render.
    chokeCountdown = r.choke ? int32_t(m.engineRate * 0.03f) : 0;
    chokeable = false;
    const int32_t frames = storedFrames(*sample);
    const int32_t channels = sample->channels;

    // The base increment is the sample rate over the engine rate, so a 44100 Hz sample at 48000 Hz
    // steps about 0.92 frames per output frame.
    increment = sample->sampleRate * m.inverseRate;
    if (s.pitch != 0.5f) {
        const float p = s.pitch - 0.5f;
        // A pitch of 0.5 is neutral; the squared curve reaches a factor of about 4 at 1.0 and
        // about 0.25 at 0.0.
        increment *= std::exp(std::fabs(p) * p * 5.5451775f);
    }
    if (m.useRootNote && sample->rootKey > 0)
        increment *= std::exp2(float(60 - foldedRoot(sample->rootKey)) / 12.0f);

    const int32_t first = std::clamp(s.start, 0, std::max(frames - 1, 0));
    regionLimit = frames - first;
    // This is twice half a millisecond of the sample, 48 frames for a 48000 Hz sample, and is used
    // for the ping-pong turn.
    window = 2 * int32_t(sample->sampleRate * 0.0005f);
    int32_t len = s.end - first;
    extension = 0;
    float slope = 0.0f;
    // The Length parameter maps to h in -1..1. Above zero it adds a tail of h * s.tail * len
    // frames and ends the forward read at s.rev minus the window. Below zero it fades the slice
    // out, over 0.67 of its length at h = -1.
    const float h = 2.0f * m.values[Extension] - 1.0f;
    if (h > 0.01f) {
        const float wanted = h * s.tail * float(len);
        extension = wanted >= 1.0f && wanted < float(frames) ? int32_t(wanted) : 0;
        if (extension >= 1)
            len = s.rev - first - window;
    } else if (h < -0.01f) {
        slope = 1.0f / ((0.66f * h + 1.33f) * float(std::max(len, 1)));
    }
    len = std::max(len, 1);
    // A length past the sample's end is cut back to leave room for the extension, then held within
    // 1..regionLimit.
    if (len > regionLimit)
        len = frames - extension - first;
    len = std::clamp(len, 1, std::max(regionLimit, 1));

    // The reader sees the slice's frames from `first` on.
    const auto* data = static_cast<const uint8_t*>(sample->data) +
                       size_t(first) * size_t(channels) * size_t(SampleData::bytesPer(sample->dataFormat));
    reader = SliceVoice{};
    reader.setData(data, sample->dataFormat);
    reader.channels = channels;
    reader.endFrame = len;
    reader.loopLength = 0;
    reader.stepA = reader.stepB = channels;
    reader.gainA1 = reader.gainB1 = 1.0f;
    reader.gainA2 = reader.gainB2 = 0.0f;
    reader.phase = -0.5f;
    reader.fadeRate = 0.0f;
    reader.checkRange = true;
    // An unsupported channel count ends the reader at once, so the voice plays only silence.
    reader.ended = channels < 1 || channels > 2;
    linearCurve(reader);

    for (float& t : ampEnvelope._timeOffset)
        t = 0.0f;
    for (float& t : filterEnvelope._timeOffset)
        t = 0.0f;
    const float factor = m.pitchFactor();
    float stepPitch = 0.0f;
    if (step && r.pitchOffset != 0.0f)
        stepPitch = sliceVoiceFiniteOr(r.pitchOffset, 0.0f);
    // Reverse mode or a step with a length reads the slice backward from its last frame.
    const bool reverse = m.reverseMode || (step && step->length > 0.0f);
    delay = 0;
    if (reverse) {
        ampEnvelope._timeOffset[EnvelopeParams::Attack] = 0.2f;
        const float lengthBeats = step && step->length > 0.0f ? step->length : beats;
        const double quarter = m.streamInfo ? m.streamInfo->getSamplesPerQuarter() : m.framesPerBeat.load();
        const double wantedFrames = double(sliceVoiceFiniteOr(lengthBeats, 0.0f)) * quarter;
        const int32_t H = wantedFrames > 0.0 && wantedFrames < 1e9 ? int32_t(wantedFrames) : 0;
        const double speed = double(factor) * double(increment);
        const int32_t F = int32_t(double(len) / speed);
        // If the backward read at this speed ends before the wanted length, the start is delayed
        // by the difference: 24000 wanted frames and 20000 played give a delay of 4000, so the
        // slice ends at the wanted length. Otherwise the read is cut to the wanted length, with at
        // least 8 frames.
        if (F < H)
            delay = H - F;
        else
            len = std::min(std::max(std::min(int32_t(double(H) * speed), len), 8), std::max(regionLimit, 1));
        extension = 0;
        reader.endFrame = len;
        reader.posA1 = reader.posA2 = reader.posB1 = reader.posB2 = (len - 1) * channels;
        reader.stepA = reader.stepB = -channels;
    } else {
        if (m.startValue != 0.0f)
            ampEnvelope._timeOffset[EnvelopeParams::Attack] = 0.025f;
        const float sv = m.startValue;
        // The Start value is cubed, so 0.5 starts 0.125 of the way into the slice. The whole part
        // is capped at len - 2, and the fraction sets the sub-frame read position.
        const double at = double(sv) * sv * sv * double(len);
        const int32_t whole = std::clamp(int32_t(at), 0, std::max(len - 2, 0));
        reader.posA1 = reader.posA2 = reader.posB1 = reader.posB2 = whole * channels;
        reader.fracA1 = reader.fracA2 = reader.fracB1 = reader.fracB2 = float(at - std::floor(at));
        // A negative Length starts the fade computed above, with its own curve coefficients
        // instead of the linear ones.
        if (slope > 0.0f) {
            reader.fadeRate = slope;
            reader.gainB1 = 0.0f;
            reader.curve0 = 0.7071f * reader.scale;
            reader.curve1 = reader.scale;
            reader.curve2 = -0.8284f * reader.scale;
            reader.curve3 = 0.0f;
        }
    }

    pan = s.pan;
    float decayOffset = (s.decay - 1.0f) * m.values[Decay];
    // Slice and step tone offsets are added to the exponent that controlStep uses for the cutoff,
    // 6.9 per unit of offset.
    cutoffOffset = (s.cutoff - 1.0f) * 6.9f;
    resonance = s.resonance;
    if (step) {
        // Step pan and tone are relative to the neutral values 0.5 and 1.0, and non-finite values
        // count as neutral.
        pan = std::clamp(pan + sliceVoiceFiniteOr(step->pan, 0.5f) - 0.5f, 0.0f, 1.0f);
        cutoffOffset += (sliceVoiceFiniteOr(step->tone, 1.0f) - 1.0f) * 6.9f;
        decayOffset += (sliceVoiceFiniteOr(step->decay, 1.0f) - 1.0f) * m.values[Decay];
        increment *= std::exp2(stepPitch / 12.0f);
    }
    ampEnvelope._timeOffset[EnvelopeParams::Decay] = decayOffset;

    const float velocity = float(r.velocity) / 127.0f;
    filterEnvelope.start(m.filterEnvelope, velocity, 0.0f);
    const float a = ampEnvelope.start(m.ampEnvelope, velocity, 0.0f);
    for (int c = 0; c < 2; ++c)
        smoothed[c] = previous[c] = band[c] = low[c] = dc[c] = 0.0f;
    dcCoefficient = 190.0f * m.inverseRate;
    // The slice level is squared and scaled by 4, so lev 0.5 gives unity; the note gain multiplies
    // the result.
    baseGain = sliceVoiceFiniteOr(r.gain, 1.0f) * 4.0f * s.lev * s.lev;
    gain = baseGain * m.levelGain;
    // This is the initial pan split of the attack level; controlStep then ramps both gains.
    rightGain = a * gain * pan;
    leftGain = a * gain - rightGain;
    leftStep = rightStep = 0.0f;
    rate = factor * increment;
    tick = 0;
    // The change count is remembered so that render notices later parameter changes.
    changeSeen = m.changeCounter.load(std::memory_order_acquire);
}

void SlicePlayerVoice::release(bool fast)
{
    // State 1 marks a normal release and 0 a fast one, and endNote only touches voices above 1.
    // One-shot envelopes keep running through a normal release.
    state = fast ? 0 : 1;
    if (!filterEnvelope._oneShot)
        filterEnvelope.enterStage(EnvelopeParams::Release);
    if (fast)
        ampEnvelope.enterStage(EnvelopeParams::Fadeout);
    else if (!ampEnvelope._oneShot)
        ampEnvelope.enterStage(EnvelopeParams::Release);
}

void SlicePlayerVoice::kill()
{
    // Unlike release, kill fades the amp envelope out even when it is one-shot.
    state = 0;
    if (!filterEnvelope._oneShot)
        filterEnvelope.enterStage(EnvelopeParams::Release);
    ampEnvelope.enterStage(EnvelopeParams::Fadeout);
}

void SlicePlayerVoice::controlStep()
{
    using namespace SlicePlayerParameters;
    const SlicePlayer& m = *module;
    const float e = filterEnvelope.tick();
    // The pitch envelope depth is an exponent on the rate, so a depth of zero leaves the base
    // pitch unchanged.
    rate = std::exp(e * m.pitchEnvDepth) * m.pitchFactor() * increment;
    const float q0 = m.damping;
    // A resonance of 1 pulls damping all the way to 0.003.
    float q = q0 + (0.003f - q0) * resonance;
    const float v = std::exp(m.smoothedCutoff + cutoffOffset + e * m.filterEnvDepth);
    // The two branches meet at v = 2.5, where both give 1.85, so the coefficient has no jump.
    float f = v >= 2.5f ? v - 0.65f : v - 0.0416f * v * v * v;
    const int32_t mode = m.filterMode;
    const bool on = m.filterOn;
    float tickGain = gain;
    // Above this limit, band and high pass lose gain by 1 / (x + 1), damping is pulled toward 0.74
    // or 0.48, and the coefficient is clamped.
    const float limit = 1.9f - 0.8f * q;
    if (f > limit) {
        const float x = f - limit;
        if (mode == BP || mode == HP)
            tickGain /= x + 1.0f;
        const float target = (!on || mode == LP) ? 0.74f : 0.48f;
        q += (target - q) * std::fmin(x, 1.0f);
        f = std::fmin(f, 1.9f - 0.8f * q);
    }
    coefficient = f;
    damping = q;
    const float f1 = std::fmin(f, 1.0f);
    correction = 4.0f - 4.0f * f1;
    smoothing = on && (mode == LP || mode == BP) ? 1.35f * f1 : 1.35f;
    // The pre-smoother coefficient never exceeds twice the playback rate.
    smoothing = std::fmin(smoothing, 2.0f * rate);
    const float a = ampEnvelope.tick();
    const float right = pan * tickGain * a;
    const float left = (1.0f - pan) * tickGain * a;
    // These per-frame steps bring both gains to their new targets over one control period.
    leftStep = (left - leftGain) / float(kControlFrames);
    rightStep = (right - rightGain) / float(kControlFrames);
}

// After an early return of the reader: the ping-pong turn, then the fade of
// the backward part over the extension frames, then the end.
bool SlicePlayerVoice::continueReader()
{
    const int32_t ch = reader.channels;
    if (extension <= 0) {
        reader.ended = true;
        return false;
    }
    // On the first ending in the forward direction, the read end moves on by the window, the B
    // reader turns back from there, and the window crossfades the turn.
    if (reader.stepB > 0) {
        const int32_t end = std::min(reader.endFrame + window, regionLimit);
        reader.endFrame = end;
        reader.posB1 = reader.posB2 = std::max(end - 2, 0) * ch;
        reader.fracB1 = reader.fracB2 = 0.0f;
        reader.stepB = -ch;
        reader.ended = false;
        reader.fadeRate = window > 1 ? 1.0f / float(window - 1) : 1.0f;
        return true;
    }
    // On the second ending, the backward part fades over the extension frames; clearing extension
    // makes the next ending final.
    if (reader.gainB1 == 1.0f) {
        reader.gainB1 = 0.0f;
        reader.ended = false;
        reader.fadeRate = 1.0f / float(extension);
        extension = 0;
        return true;
    }
    reader.ended = true;
    return false;
}

bool SlicePlayerVoice::finished() const
{
    // Past Fadeout the voice is done. Otherwise it waits until the reader has ended, the start
    // delay is used up, and the filter and DC state has decayed below 1e-8, so the filter tail can
    // ring out.
    if (ampEnvelope._stage > EnvelopeParams::Fadeout)
        return true;
    if (!reader.ended || delay > 0)
        return false;
    float sum = 0.0f;
    for (int c = 0; c < 2; ++c)
        sum += smoothed[c] * smoothed[c] + previous[c] * previous[c] + band[c] * band[c] + low[c] * low[c] +
               dc[c] * dc[c];
    return sum < 1e-8f;
}

bool SlicePlayerVoice::render(float* left, float* right, int32_t n)
{
    using namespace SlicePlayerParameters;
    SlicePlayer& m = *module;
    int32_t at = 0;
    // Output frames covered by the delay are left untouched.
    if (delay > 0) {
        at = std::min(delay, n);
        delay -= at;
    }
    // A new change count refreshes the level gain and the envelope rates.
    if (const int32_t now = m.changeCounter.load(std::memory_order_acquire); now != changeSeen) {
        changeSeen = now;
        gain = baseGain * m.levelGain;
        filterEnvelope.updateRates();
        ampEnvelope.updateRates();
    }
    const int32_t capacity = int32_t(m.scratch[0].size());
    float* sl = m.scratch[0].data();
    float* sr = m.scratch[1].data();
    const bool on = m.filterOn;
    const int32_t mode = m.filterMode;
    // Chunks are bounded by the rest of the block, the control period and the scratch size; an
    // empty scratch renders nothing.
    while (at < n && capacity > 0) {
        if (tick <= 0) {
            controlStep();
            tick = kControlFrames;
        }
        const int32_t count = std::min({n - at, tick, capacity});
        int32_t done = 0;
        while (done < count && !reader.ended) {
            done += reader.render(sl + done, sr + done, count - done, rate);
            // When the reader returns early, continueReader decides whether it resumes or the rest
            // of the chunk is silence.
            if (done < count && !continueReader())
                break;
        }
        for (int32_t i = done; i < count; ++i)
            sl[i] = sr[i] = 0.0f;
        // For mono samples the left signal is copied to the right channel.
        if (reader.channels != 2)
            std::memcpy(sr, sl, sizeof(float) * size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            // A tiny constant is added to the input, and the DC stage removes it from the output.
            const float input[2] = {sl[i] + 1e-8f, sr[i] + 1e-8f};
            float out[2];
            for (int c = 0; c < 2; ++c) {
                const float x = input[c];
                float y;
                if (!on) {
                    // With the filter off, the input goes through the smoother alone, with a gain
                    // of 2.
                    smoothed[c] += (2.0f * x - smoothed[c]) * smoothing;
                    y = smoothed[c];
                } else {
                    const float s = smoothed[c] + (x - smoothed[c]) * smoothing;
                    const float hp = s + previous[c] - damping * band[c] - low[c];
                    smoothed[c] = s;
                    previous[c] = s;
                    band[c] += coefficient * hp;
                    // The cubic term softly limits the band state.
                    band[c] -= 0.001f * band[c] * band[c] * band[c];
                    low[c] += coefficient * band[c];
                    switch (mode) {
                    case LP: y = low[c]; break;
                    case BP: y = band[c]; break;
                    case HP: y = hp + (s - x) * correction; break;
                    // EQ mode subtracts the band signal from twice the smoothed input.
                    default: y = 2.0f * s - band[c]; break;
                    }
                }
                // This one-pole DC stage has a coefficient of 190 * inverseRate, about 0.004 at
                // 48000 Hz.
                dc[c] += (y - dc[c]) * dcCoefficient;
                out[c] = y - dc[c];
            }
            left[at + i] += out[0] * leftGain;
            right[at + i] += out[1] * rightGain;
            leftGain += leftStep;
            rightGain += rightStep;
        }
        tick -= count;
        at += count;
    }
    if (chokeCountdown > 0) {
        // The countdown drops by the block length per call, so chokeable is set at block
        // granularity.
        chokeCountdown -= n;
        if (chokeCountdown < 0)
            chokeable = true;
    }
    level = float(state) + reportedValue2 + leftGain + rightGain;
    // Returning false lets renderVoices kill this voice.
    return !finished();
}

} // namespace Zel::Q2
