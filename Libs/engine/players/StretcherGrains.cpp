/*
 * Places the next grain for a Stretcher voice whenever its reader returns without filling the
 * block. nextGrain chooses the method by algorithm. Monophonic and Vocoder align grains to pitch
 * periods from the pitch analysis. Polyphonic fits grains into beat slices and can stretch a grain
 * to reach a slice end. The other algorithms use the module's grain rate with optional random
 * scaling. Each path sets the reader's incoming B heads and its fade rate.
 */
#include "SampleData.h"
#include "Stretcher.h"
#include "StretcherDetail.h"
#include "q2Sample.h"

#include <cmath>

// Grain placement of the Stretcher's voices: where the next incoming pair
// starts and how fast the crossfade to it runs, by algorithm.
namespace Zel::Q2 {

double Stretcher::Voice::periodAt(double frame) const
{
    const double d = pitch ? pitch->periodAt(frame) : 0.0;
    // Periods under 2 frames, or a missing pitch analysis, give 2, so stepping by a period always
    // moves forward.
    return d >= 2.0 ? d : 2.0;
}

void Stretcher::Voice::placeGrain(double f, double u)
{
    using namespace StretcherDetail;
    // b is the grain length in frames for fade rate u.
    const double b = 1.0 / u;
    if (f < 0.0)
        f = 0.0;
    const double outgoing = double(reader.posA1 / reader.channels) + double(reader.fracA1);
    // Past the end, a loop wraps the start back; without a loop, the grain restarts where the
    // outgoing head is.
    if (f >= double(endFrame))
        f = loopOn && loopLength > 0 ? wrapBelow(f, endFrame, loopLength) : outgoing;
    if (f < 0.0)
        f = 0.0;
    reader.gainB2 = 0.0f;
    reader.gainB1 = 1.0f;
    reader.fadeRate = float(u);
    const int32_t whole = int32_t(f);
    reader.posB1 = reader.posB2 = whole * reader.channels;
    reader.fracB1 = reader.fracB2 = float(f - whole);
    reader.stepB = reader.channels;
    // Without a loop, the crossfade is kept inside the data. If the outgoing head is ahead and
    // within one grain of the end, the fade nearly stops. If the new start is within a grain of
    // the end, the fade finishes exactly there: end 1000, start 900 and grain 200 give a rate of
    // 1/100.
    if (!loopOn) {
        const double end = double(endFrame);
        if (outgoing > f && end - outgoing <= b)
            reader.fadeRate = 1e-6f;
        else if (f >= outgoing && end > f && end - f <= b)
            reader.fadeRate = float(1.0 / (end - f));
    }
}

void Stretcher::Voice::nextPitchGrain(float w, float e, float o)
{
    using namespace StretcherParameters;
    using namespace StretcherDetail;
    const double h = std::fmin(playPosition, double(endFrame - 1));
    double v = grainPosition;
    if (v < 0.0 && loopLength > 0)
        v += loopLength;
    if (v < 0.0)
        v = 0.0;
    double D = periodAt(v);
    // Steps the grain anchor by whole periods until the playhead lies within one period of it; the
    // guard bounds the loop.
    for (int32_t guard = 0; h > v + D && guard < 100000; ++guard) {
        v += D;
        if (loopOn)
            v = wrapBelow(v, endFrame, loopLength);
        D = periodAt(v);
    }
    grainPosition = v;
    // The new head sits inside the period according to the reader's phase, scaled by formant over
    // pitch ratio; the second head is one period later.
    double H = v + (double(reader.phase) + 0.5) * D * double(e) / double(w);
    if (loopOn)
        H = wrapBelow(H, endFrame, loopLength);
    H = std::fmax(H, 0.0);
    double H2 = H + D;
    if (loopOn)
        H2 = wrapBelow(H2, endFrame, loopLength);
    // Without a loop the second head stays inside the data; it ends the reader there.
    const double last = double(endFrame - 2 > 0 ? endFrame - 2 : 0);
    H = std::fmin(H, last);
    H2 = std::fmin(H2, last);
    const int32_t c = reader.channels;
    reader.posB1 = int32_t(H) * c;
    reader.fracB1 = float(H - std::floor(H));
    reader.posB2 = int32_t(H2) * c;
    reader.fracB2 = float(H2 - std::floor(H2));
    reader.stepB = c;
    // The gains split by how far the playhead is into the period: anchor 1000, period 100 and
    // playhead 1030 give 0.3 to the later head and 0.7 to the earlier one.
    double U = (playPosition - v) / D;
    U = U < 0.0 ? 0.0 : (U > 1.0 ? 1.0 : U);
    reader.gainB2 = float(U);
    reader.gainB1 = float(1.0 - U);
    if (algorithm == Monophonic)
        reader.fadeRate = w / (float(periodAt(h)) * e);
    else
        reader.fadeRate = w * kMiddleC / (module->engineRate * o);
}

void Stretcher::Voice::nextPolyphonicGrain(float o, double& f, double& u)
{
    const Stretcher& m = *module;
    const double t = std::fmin(playPosition, double(endFrame - 1));
    // Moves the slice index up or down to the slice that contains t.
    while (sliceIndex + 1 < sliceCount && double(slices[sliceIndex + 1].Pos) <= t)
        ++sliceIndex;
    while (sliceIndex > 0 && double(slices[sliceIndex].Pos) > t)
        --sliceIndex;
    const double J = slices[sliceIndex].Pos;
    sliceStart = J;
    const double W = sliceIndex + 1 < sliceCount ? double(slices[sliceIndex + 1].Pos) : double(sample->frames);
    // Grains never exceed the transient share of the slice, with 1 ms of frames as the floor; D
    // counts the whole periods that fit in the chosen length.
    const double limit = std::fmax(double(m.transientLimit) * (W - J), double(sample->sampleRate) * 0.001);
    const double grainLength = m.grainRate > 0.0f ? 1.0 / double(m.grainRate) : limit;
    const double length = std::fmin(grainLength, limit);
    const double N = periodAt(t);
    const double D = std::floor(length / N);

    f = double(reader.posB1 / reader.channels) + double(reader.fracB1);
    // Unless the previous grain was a slice tail, the start is stepped by periods to the first
    // step at or after t.
    if (!tail) {
        int32_t guard = 0;
        if (f > t) {
            while (f - periodAt(f) > t && ++guard < 100000)
                f -= periodAt(f);
        } else {
            while (f < t && ++guard < 100000)
                f += periodAt(f);
        }
    }
    tail = false;

    float c = 0.0f;
    if (std::fabs(o * m.speedRatio - 1.0f) > 1e-8f) {
        if (f < 0.0 || f >= double(sample->frames) || !pitch || pitch->pointCount < 0) {
            c = 0.5f;
        } else {
            // Pitch points are 256 frames apart. Confidence 0.9 gives a curve of 4 - 3.6 = 0.4,
            // and 0.75 or less gives 1. Unknown pitch gives 0.5, and no rate change keeps 0.
            int32_t i = int32_t(f / 256.0);
            i = i > pitch->pointCount ? pitch->pointCount : i;
            c = std::fmin(1.0f, std::fmax(0.0f, 4.0f - 4.0f * std::fabs(pitch->points[i].confidence)));
        }
    }
    reader.setCurve(c, reader.scale);

    double b = (D + 1.0) * N;
    u = 1.0 / b;
    if (m.transientAmount > 0.0f) {
        // a is the number of output frames left before the slice end at the current advance. With
        // room for 1.5 grains, or within 32 frames of the end, the start is pulled back so that
        // two grains fit before the end. Otherwise the grain becomes a tail stretched to end at
        // the slice end, and the next call keeps its start.
        const double a = advance > 0.0 ? (W - t) / advance : 1e30;
        if (a >= 1.5 * b / double(o) || W - t <= 32.0) {
            while (f > 0.0 && W <= 2.0 * b + f)
                f -= periodAt(f);
        } else {
            tail = true;
            b = a * double(o) + 1.0;
            u = 1.0 / b;
            f = W - double(o) * a;
        }
        f = std::fmax(f, J);
    }
}

void Stretcher::Voice::nextGrain(float w, float e, float o)
{
    using namespace StretcherParameters;
    ++grainCount;
    if (algorithm == Monophonic || algorithm == Vocoder) {
        nextPitchGrain(w, e, o);
        return;
    }
    double f = playPosition;
    double u = module->grainRate;
    if (algorithm == Polyphonic) {
        nextPolyphonicGrain(o, f, u);
    } else {
        const float r = module->randomAmount;
        if (r > 0.0f)
            u *= std::exp((2.0f * float(module->random.next()) / 32767.0f - 1.0f) * r);
    }
    // A rate that is not positive or not finite falls back to 1/44.
    if (!(u > 0.0) || !std::isfinite(u))
        u = 1.0 / 44.0;
    placeGrain(f, u);
}

} // namespace Zel::Q2
