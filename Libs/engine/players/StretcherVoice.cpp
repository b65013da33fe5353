/*
 * Runs one Stretcher voice. start copies the note, the sample's analyses and the module settings
 * into the voice and its SliceVoice reader. render pulls frames from the reader and places new
 * grains when a crossfade ends. It then filters each frame, ramps its gain and pans it into the
 * output. refresh runs once per render chunk and follows module changes through changeCounter.
 * controlStep recomputes filter, level curve, pan and envelope gain every kControlFrames frames.
 * applyLoop derives loop length and end frame from the module's region, and wrapPositions keeps
 * the positions inside the loop.
 */
#include "SampleData.h"
#include "Stretcher.h"
#include "StretcherDetail.h"
#include "q2Sample.h"
#include "zelFourCC.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

double Stretcher::Voice::position() const
{
    using namespace StretcherParameters;
    // Varispeed keeps no separate play position, so the outgoing reader head, counted in samples,
    // is divided back to frames.
    if (algorithm == Varispeed)
        return double(reader.posA1 / (reader.channels > 0 ? reader.channels : 1));
    return playPosition;
}

// Loop length and end frame from the module's region. At the start they are
// taken as they come; later a change the 44/45 rule turns off is ignored.
void Stretcher::Voice::applyLoop(bool atStart)
{
    using namespace StretcherDetail;
    const Stretcher& m = *module;
    const int32_t frames = storedFrames(*sample);
    const double rs = m.regionStart, re = m.regionEnd;
    const double loopFraction = m.loopFraction, endPoint = m.endPoint;
    // With 10000 frames, region 0.2..0.6, loop fraction 0.25 and end point 0.5, the loop is 0.4 x
    // 0.25 x 10000 = 1000 frames and the end is (0.4 x 0.5 + 0.2) x 10000 = 4000. The added 0.1
    // lets values just below a whole frame round up.
    int32_t newLoop = loopOn ? int32_t((re - rs) * loopFraction * frames + 0.1) : 0;
    int32_t newEnd = int32_t(((re - rs) * endPoint + rs) * frames);
    newEnd = newEnd < 0 ? 0 : (newEnd > frames ? frames : newEnd);
    bool on = loopOn;
    if (on && newLoop < kMinLoop) {
        if (newEnd < kMinLoop + 1) {
            on = false;
            newLoop = 0;
        } else {
            newLoop = kMinLoop;
        }
    }
    // The snapshots let refresh tell when the loop fraction or end point has moved.
    loopSnapshot[0] = loopFraction;
    loopSnapshot[1] = endPoint;
    if (atStart) {
        loopOn = on;
        loopLength = newLoop;
        endFrame = newEnd;
        return;
    }
    if (!on || (newLoop == loopLength && newEnd == endFrame))
        return;
    loopLength = newLoop;
    endFrame = newEnd;
    wrapPositions();
    reader.endFrame = endFrame;
    reader.loopLength = loopLength;
    const int32_t last = (endFrame - 1) * reader.channels;
    const int32_t step = loopLength * reader.channels;
    // Reader heads count samples (frame times channels); each one is pulled back by whole loops to
    // below the last frame and kept at or above 0.
    for (int32_t* p : {&reader.posA1, &reader.posA2, &reader.posB1, &reader.posB2}) {
        while (*p >= last && step > 0)
            *p -= step;
        if (*p < 0)
            *p = 0;
    }
}

void Stretcher::Voice::wrapPositions()
{
    using namespace StretcherDetail;
    if (!loopOn)
        return;
    playPosition = wrapBelow(playPosition, endFrame, loopLength);
    grainPosition = wrapBelow(grainPosition, endFrame, loopLength);
}

float Stretcher::Voice::start(Stretcher& m, const Note& r, const StretcherStepExtras* step, double x, bool inside)
{
    using namespace StretcherParameters;
    using namespace StretcherDetail;
    module = &m;
    sample = m.currentSample();
    const auto* beat = static_cast<const BeatAnalysis*>(sample->findMetadata(int32_t(zel::fourCC("B3ta"))));
    slices = beat ? beat->slices.get() : nullptr;
    sliceCount = beat ? beat->sliceCount : 0;
    sliceIndex = 0;
    sliceStart = 0.0;
    tail = false;
    pitch = static_cast<const PitchAnalysis*>(sample->findMetadata(int32_t(zel::fourCC("PitA"))));

    key = r.key;
    chokeByte = r.choke != 0;
    chokeable = false;
    changeSeen = 0;
    smoothedFormant = m.formantOffset;
    smoothedLevel = m.level;
    // Semitones relative to the root, before module pitch is added: key 64 with root 60 and no
    // offsets gives 4.
    notePitch = float(int32_t(r.key) + r.keyOffset) + r.pitchOffset + sample->fineTune - float(m.root.load());
    rateRatio = sample->sampleRate / m.engineRate;
    pitchChangeSum = 0.0f;

    float k = 0.0f;
    const int32_t choice = m.keyPanChoice;
    // Alt flips the module's shared pan sign on each note. A numbered choice spreads pan by key:
    // choice 10 at key 72 gives 100 x 12 / 1200 = 1.0 before panOffset is applied.
    if (choice == KeyPanAlt) {
        m.alternatePan = -m.alternatePan;
        k = m.alternatePan;
    } else if (choice == KeyPanRandom) {
        k = m.random.nextUnit() - 0.5f;
    } else if (choice > 0) {
        k = float(choice * choice) * float(key - 60) / 1200.0f;
    }
    float decayOffset = 0.0f;
    if (step) {
        recordGain = r.gain;
        // Step extras centre pan on 0.5 and scale tone and decay around 1; a non-finite result is
        // replaced by 0 below.
        panOffset = step->pan + k - 0.5f;
        cutoffOffset = (step->tone - 1.0f) * 7.6009f;
        decayOffset = (step->decay - 1.0f) * m.values[Decay];
    } else {
        recordGain = 1.0f;
        panOffset = k;
        cutoffOffset = 0.0f;
    }
    if (!std::isfinite(panOffset))
        panOffset = 0.0f;
    if (!std::isfinite(cutoffOffset))
        cutoffOffset = 0.0f;
    if (!std::isfinite(decayOffset))
        decayOffset = 0.0f;

    startSnapshot = m.startValue;
    playPosition = grainPosition = x;
    loopOn = m.loopMode != 0;
    applyLoop(true);

    reader = SliceVoice{};
    reader.setData(sample->data, sample->dataFormat);
    reader.channels = sample->channels;
    reader.endFrame = endFrame;
    reader.loopLength = loopLength;
    reader.stepA = reader.stepB = sample->channels;
    const int32_t whole = int32_t(x);
    // All four heads start on the same frame, in samples, and the fractional part is kept
    // separately.
    reader.posA1 = reader.posA2 = reader.posB1 = reader.posB2 = whole * sample->channels;
    reader.fracA1 = reader.fracA2 = reader.fracB1 = reader.fracB2 = float(x - whole);
    reader.checkRange = true;
    // The reader strides one or two channels.
    reader.ended = sample->channels < 1 || sample->channels > 2;

    // Algorithms before Cyclic need pitch analysis and Polyphonic needs beat slices; a voice
    // without them falls back to Cyclic.
    algorithm = m.algorithmValue;
    if (!pitch && algorithm < Cyclic)
        algorithm = Cyclic;
    if (!beat && algorithm == Polyphonic)
        algorithm = Cyclic;
    // w is the playback pitch ratio. The starting fade rate for each algorithm sets how fast the
    // first crossfade runs.
    const float w = std::exp2((m.totalPitch() + notePitch) / 12.0f);
    switch (algorithm) {
    case Monophonic: reader.fadeRate = w / float(periodAt(x)); break;
    case Vocoder: reader.fadeRate = w * kMiddleC / sample->sampleRate; break;
    case Cyclic: reader.fadeRate = m.grainRate * (w > 1.0f ? w : 1.0f); break;
    case Varispeed: reader.fadeRate = 0.0f; break;
    default: reader.fadeRate = 50.0f / sample->sampleRate; break;
    }
    reader.setCurve(algorithm == Cyclic ? 1.0f : 0.0f, reader.scale);

    const float velocity = float(r.velocity) / 127.0f;
    for (float& t : filterEnvelope._timeOffset)
        t = 0.0f;
    filterEnvelope.start(m.filterEnvelope, velocity, 0.0f);
    for (int c = 0; c < 2; ++c)
        smoothed[c] = previous[c] = band[c] = low[c] = dc1[c] = dc2[c] = 0.0f;
    dcCoefficient = 250.0f / m.engineRate;
    for (float& t : ampEnvelope._timeOffset)
        t = 0.0f;
    if (inside)
        ampEnvelope._timeOffset[EnvelopeParams::Attack] = 0.05f;
    ampEnvelope._timeOffset[EnvelopeParams::Decay] = decayOffset;
    const float a = ampEnvelope.start(m.ampEnvelope, velocity, 0.0f);

    // Cyclic and Polyphonic are scaled down to 0.7 and 0.85, and the level curve applies squared
    // at the start position.
    gain = a * recordGain * m.level;
    if (algorithm == Cyclic)
        gain *= 0.7f;
    else if (algorithm == Polyphonic)
        gain *= 0.85f;
    m.levelCurve.startCursor(levelCursor);
    m.panCurve.startCursor(panCursor);
    const float v = m.levelCurve.valueAt(levelCursor, x);
    gain *= v * v;
    gainStep = 0.0f;
    pan = 0.5f;
    controlCountdown = 0;
    grainCount = 0;
    // advance is the number of content frames per output frame.
    advance = double(m.speedRatio) * rateRatio;
    return gain;
}

void Stretcher::Voice::release(bool fast)
{
    // State 0 marks a fast release and 1 a normal one; both are below the sounding states.
    // One-shot envelopes skip the release stage, but a fast release always fades out.
    state = fast ? 0 : 1;
    if (!filterEnvelope._oneShot)
        filterEnvelope.enterStage(EnvelopeParams::Release);
    if (fast)
        ampEnvelope.enterStage(EnvelopeParams::Fadeout);
    else if (!ampEnvelope._oneShot)
        ampEnvelope.enterStage(EnvelopeParams::Release);
}

void Stretcher::Voice::kill()
{
    state = 0;
    if (!filterEnvelope._oneShot) {
        // kill clears the fadeout time offset, which a fast release leaves as it is.
        filterEnvelope._timeOffset[EnvelopeParams::Fadeout] = 0.0f;
        filterEnvelope.enterStage(EnvelopeParams::Release);
    }
    ampEnvelope._timeOffset[EnvelopeParams::Fadeout] = 0.0f;
    ampEnvelope.enterStage(EnvelopeParams::Fadeout);
}

void Stretcher::Voice::refresh()
{
    using namespace StretcherDetail;
    const Stretcher& m = *module;
    const int32_t now = m.changeCounter.load(std::memory_order_acquire);
    // Module settings are re-read only when changeCounter moves.
    if (now != changeSeen) {
        changeSeen = now;
        advance = double(m.speedRatio) * rateRatio;
        const float startNow = m.startValue;
        if (startNow != startSnapshot) {
            const double frames = double(storedFrames(*sample));
            // A moved start shifts the voice by the change across the region: region 0..1, 1000
            // frames and start 0.1 to 0.3 move it 200 frames.
            playPosition += (double(m.regionEnd) - double(m.regionStart)) * double(startNow - startSnapshot) * frames;
            if (playPosition < 0.0)
                playPosition = 0.0;
            if (loopOn)
                playPosition = wrapBelow(playPosition, endFrame, loopLength);
            grainPosition = playPosition;
            startSnapshot = startNow;
        }
        filterEnvelope.updateRates();
        ampEnvelope.updateRates();
    }
    // Level and formant move 10% toward the module value per chunk and snap to 0 below 1e-8.
    const auto follow = [](float& smoothedValue, float target) {
        smoothedValue += (target - smoothedValue) * 0.1f;
        if (std::fabs(smoothedValue) < 1e-8f)
            smoothedValue = 0.0f;
    };
    follow(smoothedLevel, m.level);
    follow(smoothedFormant, m.formantOffset);
    // The loop is re-applied when the fraction, the end point or the region's end frame differ
    // from what the voice took.
    if (loopOn && (loopSnapshot[0] != double(m.loopFraction) || loopSnapshot[1] != double(m.endPoint) ||
                   endFrame != int32_t(((double(m.regionEnd) - double(m.regionStart)) * double(m.endPoint) +
                                        double(m.regionStart)) *
                                       storedFrames(*sample))))
        applyLoop(false);
}

void Stretcher::Voice::controlStep(float o, double timeline)
{
    using namespace StretcherParameters;
    using namespace StretcherDetail;
    const Stretcher& m = *module;
    const float ef = filterEnvelope.tick();
    const float pitchNow = m.totalPitch() + notePitch;
    const float u = std::exp(ef * m.filterEnvDepth + m.smoothedCutoff + cutoffOffset + pitchNow * m.keytrack);
    // Warps the exponential cutoff: u = 1 gives 0.9584 and u = 3 gives 2.35.
    float f = u >= 2.5f ? u - 0.65f : u - 0.0416f * u * u * u;
    float q = m.damping;
    float G = smoothedLevel * recordGain;
    const int32_t mode = m.filterMode;
    const bool on = m.filterOn;
    // Above 1.9 - 0.8 q the coefficient is capped. The excess x divides gain for BP and HP and
    // pulls q toward 0.74 or 0.48, by up to the whole gap, before the cap is recomputed.
    const float limit = 1.9f - 0.8f * q;
    if (f > limit) {
        const float x = f - limit;
        if (mode == BP || mode == HP)
            G /= x + 1.0f;
        const float target = (mode == LP || !on) ? 0.74f : 0.48f;
        q += (target - q) * std::fmin(x, 1.0f);
        if (f > 1.9f - 0.8f * q)
            f = 1.9f - 0.8f * q;
    }
    coefficient = f;
    damping = q;
    const float f1 = std::fmin(f, 1.0f);
    correction = 4.0f - 4.0f * f1;
    smoothing = on && (mode == LP || mode == BP) ? 1.35f * f1 : 1.35f;
    // With Hold above 0, input smoothing is capped at twice the read rate o.
    if (smoothing > 2.0f * o && m.values[Hold] > 0.0f)
        smoothing = 2.0f * o;
    const float v = m.levelCurve.valueAt(levelCursor, timeline);
    const float p = m.panCurve.valueAt(panCursor, timeline);
    G *= v * v;
    const float panNow = p + panOffset;
    pan = panNow < 0.0f ? 0.0f : (panNow > 1.0f ? 1.0f : panNow);
    const float a = ampEnvelope.tick();
    // Gain ramps linearly to the new target over the next 32 frames: going from 0.2 to 0.6 is
    // 0.0125 per frame.
    gainStep = (G * a - gain) / float(kControlFrames);
}

bool Stretcher::Voice::silent() const
{
    // The voice counts as silent when both channels' filter and DC states have decayed below 1e-6.
    for (int c = 0; c < 2; ++c)
        if (std::fabs(band[c]) + std::fabs(low[c]) > 1e-6f || std::fabs(dc1[c]) + std::fabs(dc2[c]) > 1e-6f)
            return false;
    return true;
}

bool Stretcher::Voice::render(float* left, float* right, int32_t n)
{
    using namespace StretcherParameters;
    using namespace StretcherDetail;
    Stretcher& m = *module;
    // Work is split into chunks no larger than the module's scratch buffers; empty scratch buffers
    // end the voice.
    const int32_t capacity = int32_t(m.scratch[0].size());
    for (int32_t at = 0; at < n;) {
        const int32_t count = n - at < capacity ? n - at : capacity;
        if (count <= 0)
            return false;
        refresh();
        const float pitchNow = m.totalPitch() + notePitch;
        const float w = std::exp2(pitchNow / 12.0f);
        const bool pitchSync = algorithm == Monophonic || algorithm == Vocoder;
        const float e = pitchSync ? std::exp(pitchNow * m.formantKeyscale + smoothedFormant) : 0.0f;
        // o is the reader's rate in sample frames per output frame. It is the pitch ratio for
        // Cyclic and Polyphonic, the formant scale for pitch-sync, and pitch times speed for
        // Varispeed, each multiplied by the sample-to-engine rate ratio.
        const float o = algorithm == Varispeed ? w * m.speedRatio * rateRatio : (pitchSync ? e : w) * rateRatio;
        float* sl = m.scratch[0].data();
        float* sr = m.scratch[1].data();
        const double timelineStart = playPosition;

        int32_t done = 0;
        int32_t empty = 0;
        // The reader writes until its grain crossfade completes. A new grain is placed after each
        // return that neither fills the chunk nor ends the reader.
        while (done < count) {
            if (reader.ended)
                break;
            const int32_t written = reader.render(sl + done, sr + done, count - done, o);
            playPosition += double(written) * advance;
            if (loopOn)
                wrapPositions();
            done += written;
            if (done >= count)
                break;
            if (reader.ended) {
                // Pitch-sync voices fade their last 1 ms linearly: at 48000 Hz that is 48 frames,
                // scaled from 48/49 down to 1/49.
                if (pitchSync) {
                    const int32_t fade = int32_t(m.engineRate * 0.001f);
                    const int32_t mm = done < fade ? done : fade;
                    for (int32_t k = 1; k <= mm; ++k) {
                        const float factor = 1.0f - float(k) / float(mm + 1);
                        sl[done - mm + k - 1] *= factor;
                        sr[done - mm + k - 1] *= factor;
                    }
                }
                break;
            }
            // Counts consecutive returns that wrote nothing; past kMaxEmptyGrains the reader is
            // ended.
            empty = written == 0 ? empty + 1 : 0;
            if (empty > kMaxEmptyGrains) {
                reader.ended = true;
                break;
            }
            nextGrain(w, e, o);
        }
        for (int32_t i = done; i < count; ++i)
            sl[i] = sr[i] = 0.0f;
        // Mono data is copied to the right channel.
        if (reader.channels != 2)
            std::memcpy(sr, sl, sizeof(float) * size_t(count));

        const bool on = m.filterOn;
        const int32_t mode = m.filterMode;
        double timeline = timelineStart;
        for (int32_t i = 0; i < count; ++i) {
            if (controlCountdown <= 0) {
                controlStep(o, timeline);
                // The control timeline starts at the position from before this chunk was read and
                // advances by 32 frames' worth of content per control step.
                timeline += advance * kControlFrames;
                controlCountdown = kControlFrames;
            }
            --controlCountdown;
            float y[2];
            // A tiny offset is added to each input; the DC stages after the filter subtract slow
            // offsets like this.
            const float input[2] = {sl[i] + 1e-8f, sr[i] + 1e-8f};
            for (int c = 0; c < 2; ++c) {
                const float x = input[c];
                float out;
                if (!on) {
                    smoothed[c] += (x - smoothed[c]) * smoothing;
                    out = smoothed[c];
                } else {
                    const float s = smoothed[c] + (x - smoothed[c]) * smoothing;
                    // A state-variable filter: hp is formed from the smoothed input, band and low
                    // integrate it by coefficient, and the cubic term limits band.
                    const float hp = s + previous[c] - damping * band[c] - low[c];
                    previous[c] = s;
                    band[c] += coefficient * hp;
                    low[c] += coefficient * band[c];
                    band[c] -= 0.001f * band[c] * band[c] * band[c];
                    smoothed[c] = s;
                    switch (mode) {
                    case LP: out = low[c]; break;
                    case BP: out = band[c]; break;
                    case HP: out = (s - x) * correction + hp; break;
                    default: out = 2.0f * s - band[c]; break;
                    }
                }
                // Two cascaded one-pole stages at dcCoefficient subtract slow drift; with the
                // filter off, the result is doubled.
                float d = out - dc1[c] - dc2[c];
                dc1[c] += dcCoefficient * d;
                dc2[c] += dcCoefficient * dc1[c];
                y[c] = on ? d : 2.0f * d;
            }
            // With the filter off its states are held at 0, so switching it on starts from zero.
            if (!on)
                for (int c = 0; c < 2; ++c)
                    band[c] = low[c] = 0.0f;
            // pan 0 sends everything to the left and 1 everything to the right.
            left[at + i] += y[0] * gain * (1.0f - pan);
            right[at + i] += y[1] * gain * pan;
            gain += gainStep;
        }
        at += count;
    }
    // level reports the state, the second reported value and the current gain together.
    level = float(state) + reportedValue2 + gain;
    chokeable = chokeByte;
    // The voice is finished once the amp envelope passes Fadeout, or once the reader has ended and
    // the filter has rung out.
    if (ampEnvelope._stage > EnvelopeParams::Fadeout)
        return false;
    return !(reader.ended && silent());
}

} // namespace Zel::Q2
