/*
 * Replays the recent input through a slice pattern locked to the song position. prepare sizes a
 * ring of eight quarters and resets both steps. process pushes every frame into the ring and calls
 * startStep when the current step's samples run out. It then reads the current step, and while a
 * fade runs the previous one, at their distances behind the newest frame. startStep derives its
 * step from the song position, so steps stay on the grid wherever blocks begin. applyParameter
 * only stores option indices and the mix; the audio side clamps the indices at each step start.
 */
#include "Slicer.h"

#include "SlicerPatterns.h"
#include "SongClock.h"
#include "qxSharedTypes.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* slicerTable()
{
    using namespace SlicerParameters;
    // Built once on the first call; the constructor and applyParameter both read option lists
    // through it.
    static const qxParameterDescriptor rows[Count] = {
        {Pattern, "Pattern", 0, 0.0f, "Pattern", &ModuleTypes::slicerPattern(), nullptr, 0},
        {StepLength, "StepLength", 0, 0.25f, "IntervalLength", &ModuleTypes::slicerStepLength(), nullptr, 0},
        {Mix, "Mix", 0, 1.0f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

} // namespace

Slicer::Slicer(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace SlicerParameters;
    bindParameterTable(slicerTable(), Count, Count);
    Slicer::prepare(info);
}

qxDSP* Slicer::create(qxDSP* parent, qxStreamInfo* info) { return new Slicer(parent, info); }

void Slicer::applyParameter(int32_t index, float x)
{
    using namespace SlicerParameters;
    switch (index) {
    case Pattern:
        pattern = slicerTable()[Pattern].type->getIndex(x);
        break;
    case StepLength:
        grid = slicerTable()[StepLength].type->getIndex(x);
        break;
    case Mix:
        mix.set(x);
        break;
    default:
        break;
    }
}

bool Slicer::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    samplesPerQuarter = streamInfo ? float(streamInfo->getSamplesPerQuarter()) : 22050.0f;
    // A missing stream, a value at or below 1, or a non-finite value (NaN fails the > test) falls
    // back to 22050 samples per quarter.
    if (!(samplesPerQuarter > 1.0f) || !std::isfinite(samplesPerQuarter))
        samplesPerQuarter = 22050.0f;
    // Eight quarters covers the longest cycle, grid 10: 0.25 * 2^5 = 8 quarters.
    const int32_t length = int32_t(8.0f * samplesPerQuarter);
    ring.resize(length);
    tailLength = length;
    current = previous = Step{};
    samplesLeft = 0.0f;
    // Phase 1 with zero increments means no fade runs; samplesLeft 0 makes the first processed
    // frame start a step.
    phase = 1.0f;
    increment = nextIncrement = 0.0f;
    applyAll();
    mix.snap();
    return true;
}

void Slicer::startStep(double songPosition)
{
    previous = current;
    increment = nextIncrement;
    phase = 0.0f;

    // Odd grid indices are triplets of 6 steps and even ones have 8; the cycle doubles every two
    // indices. For the default grid 3: triplet, cycle 0.5 quarters, M = 0.5 * 22050 / 6 = 1837.5
    // samples.
    const int32_t b = std::clamp(grid.load(), 0, 10);
    const bool triplet = b & 1;
    const int32_t steps = triplet ? 6 : 8;
    const float cycle = 0.25f * float(1 << (b / 2));
    const float M = cycle * samplesPerQuarter / float(steps);

    const float N = float(songPosition);
    const float f = positiveMod(N, cycle) / cycle * float(steps);
    int32_t s = std::min(int32_t(f), steps - 1);
    const float P = f - float(s);
    int32_t s2 = std::min(int32_t(positiveMod(N, 2.0f * cycle) / cycle * float(steps)), 2 * steps - 1);
    // Early in a step (P <= 0.5) this step is shortened by the time already past; late in one, the
    // next step is taken and lasts its remainder longer. With M = 2756.25 at 0.26 quarters: f =
    // 2.08, s = 2, lead = -220.5, samplesLeft = 2535.75.
    float lead = -P * M;
    if (P > 0.5f) {
        s = s + 1 == steps ? 0 : s + 1;
        s2 = s2 + 1 == 2 * steps ? 0 : s2 + 1;
        lead = (1.0f - P) * M;
    }
    const int32_t q = s;
    const bool second = s2 >= steps;
    samplesLeft = lead + M;
    // The next fade lasts the lesser of 4 ms and 80% of this step; it only takes effect when the
    // next startStep copies it into increment.
    nextIncrement = 1.0f / std::min(0.004f * sampleRate, 0.8f * (lead + M));

    const int32_t p = std::clamp(pattern.load(), 0, SlicerPatterns::kPatterns - 1);
    int32_t source;
    bool reverse;
    if (triplet) {
        const auto& t = SlicerPatterns::kTriplet[p];
        // The gain row spans two cycles, so s2 picks its second half on every other cycle.
        current.gain = t.gain[q + steps * second];
        source = t.source[q];
        reverse = t.reverse[q];
    } else {
        const auto& t = SlicerPatterns::kStraight[p];
        current.gain = t.gain[q + steps * second];
        source = t.source[q];
        reverse = t.reverse[q];
    }
    // Replaying an earlier step means reading (q - source) steps further back; speed 0 keeps that
    // distance fixed, which plays forwards.
    current.offset = float(q - source) * M;
    if (reverse) {
        // Speed 2 makes the distance grow by 2 per frame while the input moves by 1, so the audio
        // runs backwards. Step 0, and even steps of kReverseCarryException, restart read at 0.
        // Other steps keep the previous step's read and add 2 samples to the offset.
        current.speed = 2.0f;
        if (q != 0 && (p != SlicerPatterns::kReverseCarryException || (q & 1)))
            current.offset += 2.0f;
        else
            current.read = 0.0f;
    } else {
        current.speed = 0.0f;
        current.read = 0.0f;
    }
}

int64_t Slicer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    if (!runTail(flags, frames)) {
        mix.snap();
        return 0;
    }
    mix.start(smoothingStep);
    const SongClock clock = SongClock::at(streamInfo, offset, &samplesPerQuarter);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // A read that leaves the ring turns the rest of the block to the dry path.
    bool inside = true;
    for (int32_t i = 0; i < frames; ++i) {
        const float xl = inL[i], xr = inR[i];
        // The frame is stored before any read, so a distance of 0 returns this very input.
        ring.push(xl, xr);
        if (samplesLeft < 0.1f)
            startStep(clock.at(i));
        phase += increment;
        if (phase > 1.0f) {
            phase = 1.0f;
            increment = 0.0f;
        }
        const float p = current.read + current.offset;
        const float q = previous.read + previous.offset;
        inside = inside && ring.holds(p) && ring.holds(q);
        float wl = 0.0f, wr = 0.0f;
        if (inside) {
            const float g = phase * current.gain;
            wl = ring.readLeft(p, 0.5f) * g;
            wr = ring.readRight(p, 0.5f) * g;
            // The previous step is only heard while its fade runs; at phase 1 the increment is
            // zeroed.
            if (increment != 0.0f) {
                const float h = (1.0f - phase) * previous.gain;
                wl += ring.readLeft(q, 0.5f) * h;
                wr += ring.readRight(q, 0.5f) * h;
            }
        }
        outL[i] = mix.out(wl, xl);
        outR[i] = mix.out(wr, xr);
        samplesLeft -= 1.0f;
        current.read += current.speed;
        previous.read += previous.speed;
        mix.advance();
    }
    return 0;
}

} // namespace Zel::Q2
