/*
 * Plays the input back slowed inside each loop period of the song grid, restarting at every loop
 * boundary with a crossfade. applyParameter, on the control side, stores plain values and raises
 * two change counters. At each block start, process takes those changes and the tempo, and finds
 * from the song clock how many samples remain to the next boundary. It then hands the block to
 * chunk in pieces of at most kChunk frames. chunk writes each sample into a ring and reads it back
 * at positions that advance by the speed offset, filters the loop, band-splits the input, and
 * blends the result with the dry signal through the mix and the on/off fade.
 */
#include "HalfTime.h"

#include "qxSharedTypes.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

// One row per parameter, listed in enum order, each with its default normalised value and value
// type; the static array is built once and shared by every instance.
const qxParameterDescriptor* halfTimeTable()
{
    using namespace HalfTimeParameters;
    const qxParameterType* onOff = &EffectTypes::onOff();
    static const qxParameterDescriptor rows[Count] = {
        {On, "On", 0, 0.0f, "On", onOff, nullptr, 0},
        {LoopLength, "LoopLength", 0, 0.5f, "LoopLength", &ModuleTypes::halfTimeLoopLength(), nullptr, 0},
        {Mode, "Mode", 0, 0.58f, "Mode", &ModuleTypes::halfTimeMode(), nullptr, 0},
        {FadeInTime, "FadeInTime", 0, 0.0f, "Fade In", &ModuleTypes::halfTimeFadeTime(), nullptr, 0},
        {FadeOutTime, "FadeOutTime", 0, 0.0f, "Fade Out", &ModuleTypes::halfTimeFadeTime(), nullptr, 0},
        {Smooth, "Smooth", 0, 0.3f, "Xfade", &ModuleTypes::halfTimeSmooth(), nullptr, 0},
        {HPF, "HPF", 0, 0.0f, "HPF", &ModuleTypes::halfTimeHpf(), nullptr, 0},
        {LPF, "LPF", 0, 1.0f, "LPF", &ModuleTypes::halfTimeLpf(), nullptr, 0},
        {Band, "Band", 0, 0.0f, "Band", onOff, nullptr, 0},
        {Mix, "Mix", 0, 1.0f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

// Loop lengths in quarter notes, chosen by the LoopLength option index; the largest, 16, sizes the
// ring in prepare together with the minimum tempo and the largest speed offset.
constexpr float kLoopQuarters[15] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f,
                                     1.5f,  2.0f,        3.0f,   4.0f, 6.0f,        8.0f,  16.0f};
// Amount by which the read positions p1 and p2 advance per sample, chosen by the Mode option.
constexpr float kSpeedOffsets[3] = {0.25f, 0.5f, 0.75f};
constexpr double kMinimumTempo = 50.0;
constexpr float kDamping = 1.414f;

void setupFilter(EQBandFilter& f, float hz, float sampleRate, int32_t type)
{
    // Turns the corner in hertz into a fraction of Nyquist: 1000 Hz at 48 kHz gives 0.0417.
    f.setup(hz * 2.0f / sampleRate, kDamping, 0.0f, type, true);
}

} // namespace

HalfTime::HalfTime(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace HalfTimeParameters;
    bindParameterTable(halfTimeTable(), Count, Count);
    // The class-qualified call makes the constructor run this class's prepare rather than going
    // through virtual dispatch.
    HalfTime::prepare(info);
}

qxDSP* HalfTime::create(qxDSP* parent, qxStreamInfo* info) { return new HalfTime(parent, info); }

void HalfTime::applyParameter(int32_t index, float x)
{
    using namespace HalfTimeParameters;
    const qxParameterDescriptor* rows = halfTimeTable();
    switch (index) {
    case On:
        on = x > 0.5f;
        // The switch value is stored before the count is raised with release order, so a block
        // that sees the new count through the acquire load in takeChanges also sees the value.
        onChanges.fetch_add(1, std::memory_order_release);
        break;
    case LoopLength:
        // getIndex turns the normalised value into an option index into kLoopQuarters; process
        // copies loopQuarters once per block.
        loopQuarters = kLoopQuarters[rows[LoopLength].type->getIndex(x)];
        break;
    case Mode:
        speedOffset = kSpeedOffsets[rows[Mode].type->getIndex(x)];
        break;
    case FadeInTime:
        fadeInOption = rows[FadeInTime].type->getIndex(x);
        break;
    case FadeOutTime:
        fadeOutOption = rows[FadeOutTime].type->getIndex(x);
        break;
    case Smooth:
        xfadeMs = rows[Smooth].type->getPlainValue(x);
        break;
    case HPF:
        highPassX = x;
        highPassHz = rows[HPF].type->getPlainValue(x);
        // Both corners share one counter, and any change to it makes takeChanges set all four
        // filters again.
        cornerChanges.fetch_add(1, std::memory_order_release);
        break;
    case LPF:
        lowPassX = x;
        lowPassHz = rows[LPF].type->getPlainValue(x);
        cornerChanges.fetch_add(1, std::memory_order_release);
        break;
    case Band:
        band = x > 0.5f;
        break;
    case Mix:
        mix.set(x);
        break;
    default:
        break;
    }
}

bool HalfTime::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    // Sized for the farthest p1 can reach: 16 quarters at 50 BPM is 19.2 s, times the largest
    // offset 0.75 gives 14.4 s (720/50), plus 0.5 s; at 48 kHz that is 715200 frames.
    const int32_t length = int32_t((720.0f / 50.0f + 0.5f) * sampleRate);
    ring.resize(length);
    tailLength = length;
    // Six planes of kChunk frames each (loop, above and below for both channels), so chunk never
    // allocates.
    work.resize(6 * kChunk, 0);
    for (int c = 0; c < 2; ++c) {
        loop[c] = work.data + c * kChunk;
        above[c] = work.data + (2 + c) * kChunk;
        below[c] = work.data + (4 + c) * kChunk;
    }
    fade = 1.0f;
    fadeStep = 0.0f;
    p1 = p2 = 0.0f;
    xfade = 1.0f;
    xfadeStep = 0.0f;
    justRestarted = waiting = false;
    countdown = 0;
    // Tempo is taken first because fadeIncrement, which takeChanges may call, reads
    // samplesPerQuarter.
    takeTempo();
    for (EQBandFilter* f : {&loopHighPass, &loopLowPass, &inputHighPass, &inputLowPass})
        f->init(sampleRate);
    applyAll();
    // seenCorners starts at -1 and the count at 0, so this first call sets the filters even when
    // no corner has changed.
    takeChanges(true);
    mix.snap();
    // The enables start at their targets, computed with the same rule process uses each block.
    lowEnable.snap(highPassX > 0.0f && !band ? 1.0f : 0.0f);
    highEnable.snap(lowPassX < 1.0f && !band ? 1.0f : 0.0f);
    return true;
}

float HalfTime::fadeIncrement(int32_t option) const
{
    // Option 0 fades in one sample and option 1 in 10 ms; from option 2 on, the time is a
    // sixteenth note doubled per option step, capped at 64 sixteenths. For example, option 4 at
    // 24000 samples per quarter gives a step of 1/24000.
    if (option <= 0)
        return 1.0f;
    if (option == 1)
        return 100.0f / sampleRate;
    return float(1.0 / (double(1 << std::min(option - 2, 6)) * 0.25 * samplesPerQuarter));
}

// Switch and corner changes of the control side; atOnce sets the filters
// without their coefficient fade (prepare).
void HalfTime::takeChanges(bool atOnce)
{
    const int32_t c = onChanges.load(std::memory_order_acquire);
    if (c != seenOn) {
        seenOn = c;
        const bool v = on;
        const float step = v ? fadeIncrement(fadeInOption) : -fadeIncrement(fadeOutOption);
        // A real switch change starts a ramp. The same value again with no ramp running snaps the
        // fade to its end. With a ramp already running, the step is replaced so the new fade time
        // applies at once.
        if (v != audioOn) {
            audioOn = v;
            fadeStep = step;
        } else if (fadeStep == 0.0f) {
            fade = v ? 1.0f : 0.0f;
        } else {
            fadeStep = step;
        }
    }
    const int32_t k = cornerChanges.load(std::memory_order_acquire);
    if (k != seenCorners) {
        seenCorners = k;
        const float fh = highPassHz, fl = lowPassHz;
        for (EQBandFilter* f : {&loopHighPass, &loopLowPass, &inputHighPass, &inputLowPass})
            f->initialised = !atOnce;
        // Each corner drives a complementary pair: the loop high-pass and input low-pass use the
        // high-pass corner, and the loop low-pass and input high-pass use the low-pass corner, so
        // the input bands added back are the ones the loop loses.
        setupFilter(loopHighPass, fh, sampleRate, EQBandFilter::HighPass2);
        setupFilter(inputLowPass, fh, sampleRate, EQBandFilter::LowPass2);
        setupFilter(loopLowPass, fl, sampleRate, EQBandFilter::LowPass2);
        setupFilter(inputHighPass, fl, sampleRate, EQBandFilter::HighPass2);
        for (EQBandFilter* f : {&loopHighPass, &loopLowPass, &inputHighPass, &inputLowPass})
            f->initialised = true;
    }
}

// The host tempo doubled until it reaches the minimum; the grid runs on it.
void HalfTime::takeTempo()
{
    double tempo = streamInfo ? streamInfo->getTempo() : 120.0;
    // A missing, zero, negative or non-finite tempo falls back to 120.
    if (!(tempo > 0.0) || !std::isfinite(tempo))
        tempo = 120.0;
    factor = 1.0;
    // For example, 30 BPM becomes 60 with factor 2, and countdownAt scales the clock by factor to
    // match.
    while (tempo < kMinimumTempo) {
        tempo *= 2.0;
        factor *= 2.0;
    }
    // 120 BPM at 48 kHz gives 24000.
    samplesPerQuarter = 60.0 * double(sampleRate) / tempo;
}

int32_t HalfTime::countdownAt(int32_t i)
{
    // While a restart waits for a running crossfade, returning zero makes chunk try again on the
    // next sample.
    if (waiting)
        return 0;
    const double loopQ = double(loopLength);
    const double m = positiveMod(clock.at(i) * factor, loopQ);
    double d = (loopQ - m) * samplesPerQuarter;
    const double whole = loopQ * samplesPerQuarter;
    // Right after a restart, the clock can still read just short of the boundary that was crossed.
    // A distance under a quarter of the loop then counts on to the following boundary: with a loop
    // of 24000 samples, d = 24 becomes 24024.
    if (d >= 0.25 * whole)
        justRestarted = false;
    else if (justRestarted)
        d += whole;
    // Rounded to the nearest sample and capped at 1e9 so the int32 conversion cannot overflow.
    return int32_t(std::min(d + 0.5, 1e9));
}

void HalfTime::chunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, int32_t at)
{
    const float limit = float(ring.length - 2);
    for (int32_t j = 0; j < frames; ++j) {
        above[0][j] = below[0][j] = inL[j];
        above[1][j] = below[1][j] = inR[j];
        ring.push(inL[j], inR[j]);
        float l = ring.readLeft(p1, s), r = ring.readRight(p1, s);
        // During a crossfade the old position p2 fades out against p1, and the ramp stops at
        // exactly 1.
        if (xfadeStep != 0.0f) {
            xfade += xfadeStep;
            if (xfade >= 1.0f) {
                xfade = 1.0f;
                xfadeStep = 0.0f;
            }
            l = (1.0f - xfade) * ring.readLeft(p2, s) + xfade * l;
            r = (1.0f - xfade) * ring.readRight(p2, s) + xfade * r;
        }
        loop[0][j] = l;
        loop[1][j] = r;
        // Both positions advance by s per sample and stop two frames short of the ring end; p2
        // keeps moving so the outgoing read continues during the crossfade.
        p1 = std::min(p1 + s, limit);
        p2 = std::min(p2 + s, limit);
        if (--countdown < 1) {
            // A restart happens only when no crossfade is running: p2 takes over the old position
            // and p1 starts again at 0.
            if (xfadeStep == 0.0f) {
                p2 = p1;
                p1 = 0.0f;
                xfade = 0.0f;
                const double whole = double(loopLength) * samplesPerQuarter;
                // The crossfade lasts the Smooth time but at most half the loop: for a 6000-sample
                // loop with 100 ms at 48 kHz (4800 samples), the larger step 2/6000 wins, giving
                // 3000 samples.
                xfadeStep = std::max(float(2.0 / whole), 1.0f / (xfadeMs * 0.001f * sampleRate));
                justRestarted = true;
                waiting = false;
                // Counted from the next sample, as at a block start.
                countdown = countdownAt(at + j + 1);
            } else {
                // countdown stays below 1, so the restart is tried again on each later sample
                // until the crossfade ends.
                waiting = true;
            }
        }
    }
    loopHighPass.process(loop[0], loop[1], frames);
    loopLowPass.process(loop[0], loop[1], frames);
    inputHighPass.process(above[0], above[1], frames);
    inputLowPass.process(below[0], below[1], frames);
    for (int32_t j = 0; j < frames; ++j) {
        fade += fadeStep;
        if (fade >= 1.0f || fade <= 0.0f) {
            fade = std::clamp(fade, 0.0f, 1.0f);
            fadeStep = 0.0f;
        }
        const float le = lowEnable.current, he = highEnable.current;
        const float xl = inL[j], xr = inR[j];
        // The wet signal is the loop plus the enabled input bands; the fade then blends the mixed
        // result with the dry input.
        const float yl = mix.out(le * below[0][j] + he * above[0][j] + loop[0][j], xl);
        const float yr = mix.out(le * below[1][j] + he * above[1][j] + loop[1][j], xr);
        outL[j] = yl * fade + (1.0f - fade) * xl;
        outR[j] = yr * fade + (1.0f - fade) * xr;
        mix.advance();
        lowEnable.advance();
        highEnable.advance();
    }
}

int64_t HalfTime::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    const bool keepsBand = !band;
    const float lowTarget = highPassX > 0.0f && keepsBand ? 1.0f : 0.0f;
    const float highTarget = lowPassX < 1.0f && keepsBand ? 1.0f : 0.0f;
    // When runTail reports nothing to do, the smoothers snap to their targets so the next active
    // block starts without a ramp.
    if (!runTail(flags, frames)) {
        mix.snap();
        lowEnable.snap(lowTarget);
        highEnable.snap(highTarget);
        return 0;
    }
    takeChanges(false);
    takeTempo();
    // Speed and loop length are read once per block, so control changes take effect from the next
    // block start.
    s = speedOffset;
    loopLength = loopQuarters;
    clock = SongClock::at(streamInfo, offset);
    countdown = countdownAt(0);
    mix.start(smoothingStep);
    lowEnable.start(lowTarget, smoothingStep);
    highEnable.start(highTarget, smoothingStep);
    // The work buffers hold kChunk frames: longer blocks go in pieces.
    for (int32_t at = 0; at < frames; at += kChunk) {
        const int32_t n = std::min(kChunk, frames - at);
        // at is passed along so that, after a restart, countdownAt reads the clock at the
        // following sample of the whole block.
        chunk(inputs[0] + offset + at, inputs[1] + offset + at, outputs[0] + offset + at, outputs[1] + offset + at,
              n, at);
    }
    return 0;
}

} // namespace Zel::Q2
