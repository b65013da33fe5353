/*
 * Cuts tempo-synced input into grid steps and replays each step from a stereo ring holding four
 * seconds plus one block, with random or forced repeat, reorder, gate, scratch and freeze. The
 * Steps property holds one activity byte per slot; setProperty publishes it, and process takes it
 * before use. process splits long blocks into chunkFrames pieces. processChunk writes each piece
 * into the ring, then renders two alternating voices. At every grid time it calls newSlice, which
 * ends the playing voice, starts the other with a chosen source, length, mode and pan, and
 * schedules the next slice with the groove.
 */
#include "BeatCutter.h"

#include "StepMath.h"
#include "qxSharedTypes.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

constexpr int32_t kButton = int32_t('b' << 24 | 'u' << 16 | 't' << 8 | 'n');

const qxParameterDescriptor* cutterTable()
{
    using namespace BeatCutterParameters;
    const qxParameterType* amount = &ModuleTypes::beatCutterAmount();
    const qxParameterType* button = &EffectTypes::onOff();
    const qxParameterType* percent = &EffectTypes::percent();
    // Rows follow the BeatCutterParameters order; Steps has no type.
    static const qxParameterDescriptor rows[Count] = {
        {Speed, "Speed", 0, 0.33f, "Speed", &ModuleTypes::beatCutterSpeed(), nullptr, 2},
        {Repeat, "Repeat", 0, 0.0f, "Repeat Probability", amount, nullptr, 0},
        {RepeatNow, "RepeatNow", kButton, 0.0f, "Repeat", button, nullptr, 0},
        {Reorder, "Reorder", 0, 0.0f, "Re-order Probability", amount, nullptr, 0},
        {ReorderNow, "ReorderNow", kButton, 0.0f, "Re-order", button, nullptr, 0},
        {Gate, "Gate", 0, 0.0f, "Gate Probability", amount, nullptr, 0},
        {GateNow, "GateNow", kButton, 0.0f, "Gate", button, nullptr, 0},
        {GateTime, "GateTime", 0, 0.33f, "Gate Time", percent, nullptr, 0},
        {AutoPan, "AutoPan", 0, 0.5f, "Auto Pan", percent, nullptr, 0},
        {Scratch, "Scratch", 0, 0.0f, "Scratch Probability", amount, nullptr, 0},
        {ScratchNow, "ScratchNow", kButton, 0.0f, "Scratch", button, nullptr, 0},
        {ScratchType, "ScratchType", 0, 0.75f, "Scratch Type", &ModuleTypes::beatCutterScratchType(), nullptr, 2},
        {Freeze, "Freeze", 0, 0.0f, "Freeze Probability", amount, nullptr, 0},
        {FreezeNow, "FreezeNow", kButton, 0.0f, "Freeze", button, nullptr, 0},
        {Rate, "Rate", 0, 0.5f, "Rate", &ModuleTypes::beatCutterRate(), nullptr, 0},
        {RandomRate, "RandomRate", 0, 0.0f, "Random Rate", percent, nullptr, 0},
        {Sweep, "Sweep", 0, 0.5f, "Sweep", &ModuleTypes::beatCutterSweep(), nullptr, 0},
        {RandomSweep, "RandomSweep", 0, 0.0f, "Random Sweep", percent, nullptr, 0},
        {Steps, "Steps", 0, 0.0f, nullptr, nullptr, nullptr, 0},
    };
    return rows;
}

struct Grid {
    float slice;
    int32_t perCycle;
};
// Each grid gives a slice length in quarter notes and a number of slices per cycle.
constexpr Grid kGrids[4] = {{0.5f, 16}, {0.25f, 16}, {0.6666667f, 12}, {0.33333334f, 12}};
// Indexed by scratch mode 1..6.
constexpr float kScratchSlopes[6] = {0.4f, 1.1f, 1.52f, 1.3f, 2.8f, 1.3f};

} // namespace

BeatCutter::BeatCutter(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace BeatCutterParameters;
    // 0xF0 is 240, which newSlice divides by 240, so every step starts at full activity.
    activity.fill(0xF0);
    shared.reset(activity);
    bindParameterTable(cutterTable(), PublicCount, Count);
    BeatCutter::prepare(info);
}

qxDSP* BeatCutter::create(qxDSP* parent, qxStreamInfo* info) { return new BeatCutter(parent, info); }

void BeatCutter::applyParameter(int32_t index, float x)
{
    using namespace BeatCutterParameters;
    switch (index) {
    case Speed: {
        // Picks one of the four grids.
        const Grid& g = kGrids[StepMath::optionIndex(x, 3)];
        sliceLength = g.slice;
        slicesPerCycle = g.perCycle;
        break;
    }
    case Repeat:
        // Probabilities are squared; for example, 0.5 gives 0.25.
        repeat = x * x;
        break;
    case Reorder:
        reorder = x * x;
        break;
    case Gate:
        gate = x * x;
        break;
    case Scratch:
        scratch = x * x;
        break;
    case Freeze:
        freeze = x * x;
        break;
    case RandomSweep:
        randomSweep = x * x;
        break;
    case RepeatNow:
        repeatNow = x >= 0.5f;
        break;
    case ReorderNow:
        reorderNow = x >= 0.5f;
        break;
    case GateNow:
        gateNow = x >= 0.5f;
        break;
    case ScratchNow:
        scratchNow = x >= 0.5f;
        break;
    case FreezeNow:
        freezeNow = x >= 0.5f;
        break;
    case GateTime:
        gateTime = x;
        break;
    case AutoPan:
        // Ranges over 0..0.5.
        autoPan = x * x / 2.0f;
        break;
    case ScratchType:
        scratchType = StepMath::optionIndex(x, 8);
        break;
    case RandomRate:
        randomRate = x;
        break;
    case Sweep:
        sweep = 2.0f * x - 1.0f;
        break;
    case Rate:
        // Grain length runs from 68 ms at 0 to 2 ms at 1; for example, 0.5 gives 35 ms, which is
        // 1543.5 samples at 44.1 kHz.
        rateSamples = (68.0f + (2.0f - 68.0f) * x) * 0.001f * sampleRate;
        break;
    default:
        break;
    }
}

bool BeatCutter::setProperty(uint32_t id, const void* data, uint32_t size)
{
    using namespace BeatCutterParameters;
    // Accepts only Steps with exactly kSlots bytes.
    if (id != uint32_t(Steps) || size != uint32_t(kSlots) || !data)
        return false;
    std::memcpy(activity.data(), data, kSlots);
    // activity stays the control-side copy that getProperty answers; the copy written here is
    // published for the audio thread.
    shared.write() = activity;
    shared.publish();
    return true;
}

void* BeatCutter::getProperty(uint32_t id, int32_t* size)
{
    using namespace BeatCutterParameters;
    void* out = nullptr;
    int32_t n = 0;
    if (id == uint32_t(Steps)) {
        out = activity.data();
        n = kSlots;
    } else if (id == SourceSlice) {
        // Copied into a member so the returned pointer outlives the call.
        answer = shownSource;
        out = &answer;
        n = int32_t(sizeof answer);
    }
    if (size)
        *size = n;
    return out;
}

void BeatCutter::idle()
{
    ModulationEffect::idle();
    pollGroove(owner);
}

void BeatCutter::transportChanged(uint32_t flags, double)
{
    if (!streamInfo)
        return;
    if (flags & zelPlugin::kTransportBarLengthChanged)
        setBarLength(streamInfo->getBarLength());
    // A start or jump moves the next slice to the current position, so the next chunk starts a
    // slice at once.
    if (flags & (zelPlugin::kTransportStarted | zelPlugin::kTransportPositionJumped))
        nextSlice = streamInfo->getPosition();
}

bool BeatCutter::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    setBarLength(streamInfo ? streamInfo->getBarLength() : 4.0);
    recorded = historyIndex = 0;
    std::fill(std::begin(history), std::end(history), 0);
    chunkFrames = std::max(streamInfo ? streamInfo->getBlockSize() : 512, 1);
    // Interleaved stereo, two floats per frame, for one block plus four seconds.
    ringLength = 2 * (chunkFrames + int32_t(4.0f * sampleRate));
    ring.resize(ringLength, 2);
    std::fill(ring.data, ring.data + ring.size(), 0.0f);
    // Writes run downward: left at w, right at w - 1, then w falls by 2, so newer frames sit at
    // lower indices.
    writePosition = ringLength - 1;
    // Samples per millisecond, at least 1; voice envelopes ramp over this many samples.
    ms = std::max(int32_t(std::floor(sampleRate / 1000.0f)), 1);
    inverseMs = 1.0f / float(ms);
    for (Voice& v : voices) {
        v = Voice{};
        v.envelopeStep = inverseMs;
        v.dcCoefficient = 100.0f / sampleRate;
    }
    playing = 0;
    position = 0;
    // -1 lets the first sounding chunk start a slice at once.
    nextSlice = -1.0;
    pan = 0.5f;
    applyAll();
    return true;
}

double BeatCutter::barStartEarly() const
{
    // The bar start moved 1 ms earlier, in quarter notes.
    return streamInfo ? streamInfo->getBarStart() - double(ms) * streamInfo->getQuartersPerSample() : 0.0;
}

int32_t BeatCutter::wrapRead(int32_t p) const
{
    while (p >= ringLength)
        p -= ringLength;
    while (p < 0)
        p += ringLength;
    return p;
}

void BeatCutter::startVoice(Voice& v, int32_t length, int32_t offset, int32_t mode, float p)
{
    // Points at the right sample of the frame offset frames older than the write head, so r[p] is
    // right and r[p + 1] is left.
    v.read = wrapRead(writePosition + 2 * offset - 1);
    v.grainStart = v.read;
    v.mode = mode;
    float g = 1.3333f;
    if (mode == -1) {
        const float millisecond = 0.001f * sampleRate;
        // Through 2n/32767 - 1, an answer n of 0..32767 gives 1 plus or minus randomRate.
        v.grainFactor = (2.0f * float(random.next()) / 32767.0f - 1.0f) * randomRate + 1.0f;
        v.grainLength = std::max(int32_t(v.grainFactor * rateSamples), int32_t(millisecond));
        v.grainLength = std::max(v.grainLength, 1);
        v.grainCountdown = v.grainLength;
        // Gain grows with grain length: 20 ms gives about 0.83, and 41.7 ms gives 1.
        g = float(v.grainLength) / millisecond * 0.0079998f + 0.66665f;
        const float sw = sweep;
        const float octaves = (2.0f * float(random.next()) / 32767.0f - 1.0f - sw) * randomSweep + sw;
        const float span = float(std::max(length - v.grainLength, 1));
        // Each grain restart multiplies the speed, so over the slice the speed changes by about 2
        // to the power octaves.
        v.speedFactor = std::exp(octaves * float(v.grainLength) / span * 0.693f);
        v.speed = 1.0f;
    } else {
        v.grainLength = v.grainCountdown = 0;
        v.speedFactor = 1.0f;
        // Mode -2 plays at half speed, -3 at double speed, and the others at 1.
        v.speed = mode >= -1 ? 1.0f : (mode == -2 ? 0.5f : 2.0f);
    }
    // Scratch modes lower the speed linearly by the mode's slope over the slice; for example, 1.1
    // takes the speed from 1 to -0.1, so playback reverses.
    v.slope = mode >= 1 && mode <= 6 ? -kScratchSlopes[mode - 1] / float(std::max(length, 1)) : 0.0f;
    v.fraction = 0.0f;
    v.envelope = 0.0f;
    // Pan law: p 0.5 gives 0.75 g on both sides, p 0 gives all left, and p 1 gives all right.
    v.leftGain = (1.0f - p * p) * g;
    v.rightGain = (2.0f * p - p * p) * g;
    v.remaining = length;
    v.active = true;
}

void BeatCutter::renderVoice(Voice& v, float* left, float* right, int32_t frames)
{
    if (!v.active)
        return;
    const float* r = ring.data;
    const float h20 = 0.02f * sampleRate;
    for (int32_t i = 0; i < frames; ++i) {
        // After remaining runs out, the envelope falls by one step per sample and the voice stops
        // at 0; before that it rises to 1.
        if (--v.remaining <= 0) {
            v.envelope -= v.envelopeStep;
            if (v.envelope <= 0.0f) {
                v.envelope = 0.0f;
                v.active = false;
                return;
            }
        } else if (v.envelope < 1.0f) {
            v.envelope = std::min(v.envelope + v.envelopeStep, 1.0f);
        }
        int32_t p = v.read;
        if (v.mode == -1 && --v.grainCountdown <= 0) {
            int32_t grain = std::max(int32_t(rateSamples * v.grainFactor), int32_t(0.05f * h20));
            grain = std::max(grain, 1);
            v.grainCountdown = grain;
            // Grains of 20 ms or longer take the full step; shorter ones a quadratic share.
            const float a = float(grain) >= h20 ? 1.0f : (float(grain) / h20) * (float(grain) / h20);
            const float f = v.fraction;
            const int32_t s = v.grainStart;
            // Output is the sample minus the DC tracker, so lowering the tracker by the jump from
            // here back to grainStart cancels the step in the output.
            v.dcLeft -= a * (r[p + 1] + f * (r[p + 3] - r[p + 1]) - r[s + 1]);
            v.dcRight -= a * (r[p] + f * (r[p + 2] - r[p]) - r[s]);
            p = v.grainStart;
            v.speed = std::min(v.speed * v.speedFactor, 4.0f);
        }
        const float f = v.fraction;
        const float l = r[p + 1] + f * (r[p + 3] - r[p + 1]);
        const float rr = r[p] + f * (r[p + 2] - r[p]);
        v.speed += v.slope;
        // Subtracting the speed moves toward lower indices, that is, toward newer frames.
        float fraction = f - v.speed;
        while (fraction < 0.0f) {
            fraction += 1.0f;
            p -= 2;
            if (p < 0)
                p += ringLength;
        }
        while (fraction > 1.0f) {
            fraction -= 1.0f;
            p += 2;
            if (p >= ringLength)
                p -= ringLength;
        }
        v.fraction = fraction;
        v.read = p;
        // One-pole DC tracker, subtracted from the output below.
        v.dcLeft += (l - v.dcLeft) * v.dcCoefficient;
        v.dcRight += (rr - v.dcRight) * v.dcCoefficient;
        left[i] += v.leftGain * v.envelope * (l - v.dcLeft);
        right[i] += v.rightGain * v.envelope * (rr - v.dcRight);
    }
}

void BeatCutter::newSlice(double x)
{
    // Remaining 0 makes the old voice fade over the next ms samples while the new one fades in.
    voices[playing].remaining = 0;
    playing ^= 1;
    const Activity& act = shared.read();
    const int32_t perCycle = slicesPerCycle;
    const double length = double(sliceLength.load());
    const double samplesPerQuarter = streamInfo ? streamInfo->getSamplesPerQuarter() : 22050.0;
    // The activity of the current step, 0..1 for bytes up to 240, scales every probability. The
    // position is masked with kSlots - 1.
    const float d = float(act[size_t(position & (kSlots - 1))]) / 240.0f;
    const float sl = float(samplesPerQuarter * length);
    auto draw = [this] { return float(random.next()) / 32767.0f; };

    // Gate.
    const float gt = gateTime;
    float e = sl;
    bool gated = false;
    // Pan flips on each gated slice. With autoPan 0.2, a gated slice moves pan from 0.5 to 0.3;
    // the next slice is then forced gated, since 0.3 is below 0.49, and goes to 0.7.
    if (gt < 0.995f && (gateNow || draw() < d * gate || pan < 0.49f)) {
        gated = true;
        e = sl * gt;
        pan = 1.0f - pan;
        const float ap = autoPan;
        if (ap == 0.0f)
            pan = 0.5f;
        else if (pan <= 0.5f)
            pan = std::max(pan - ap, 0.0f);
    } else {
        pan = 0.5f;
    }

    // Source.
    int32_t s = position + perCycle, h = 0;
    // A repeat reuses the previous slice start (h = 1). It fires on odd positions while the button
    // is held, or at random, and never twice in a row.
    if (((repeatNow && (position & 1)) || draw() < d * repeat) && repeatCounter == 0) {
        repeatCounter = 1;
        h = 1;
    } else {
        repeatCounter = 0;
        const bool pressed = reorderNow;
        const float r = draw();
        if (pressed || r < d * reorder) {
            // A reorder goes 0..7 slices back, taken from the same draw.
            h = int32_t(r * 10000.0f) & 7;
            s -= h;
        }
    }
    shownSource = StepMath::wrap(s, perCycle);
    int32_t m = h;
    // history holds the write positions of the last eight slice starts, newest at historyIndex.
    // The ring distance over 2 gives frames back.
    if (h >= 1 && h <= recorded) {
        int32_t diff = history[(historyIndex + h - 1) & 7] - writePosition;
        while (diff < 0)
            diff += ringLength;
        m = diff / 2;
    }
    historyIndex = (historyIndex - 1) & 7;
    history[historyIndex] = writePosition;
    ++recorded;

    // Mode.
    double t = 2.0 * length;
    int32_t mode = 0;
    const float r = draw();
    if (!(scratchNow || r < d * scratch)) {
        const float v = draw();
        const float fz = freeze;
        if (freezeNow || v < d * fz) {
            mode = -1;
            const float next = float(act[size_t(((position + 1) % perCycle) & (kSlots - 1))]) / 240.0f;
            // Freeze within half its probability, before an active next step, doubles the length
            // and keeps the next slice two steps away. Otherwise the voice lasts until the next
            // newSlice cuts it, one step later.
            if (v < fz / 2.0f && next > d / 2.0f) {
                e *= 2.0f;
            } else {
                if (!gated)
                    e = 4.0f * sl;
                t = length;
            }
        } else {
            if (!gated)
                e = 4.0f * sl;
            t = length;
        }
    } else {
        e = std::min(e, sl);
        int32_t type = scratchType;
        // Type 6 picks scratch 0..5 at random. Type 7 plays at double speed from at least one
        // slice plus 1 ms back, so reading stays behind the write head.
        if (type == 6)
            type = int32_t(r * 10000.0f) % 6;
        if (type == 7) {
            mode = -3;
            m = std::max(int32_t(sl + float(ms)), m);
            t = length;
        } else if (type == 8) {
            mode = -2;
            t = length;
        } else {
            mode = type + 1;
            // Modes 1..3 keep one step, 4 and 5 double the length, and 6 quadruples it with the
            // next slice four steps away.
            if (mode <= 3) {
                t = length;
            } else if (mode <= 5) {
                e *= 2.0f;
            } else {
                e *= 4.0f;
                t *= 2.0;
            }
        }
    }

    Voice& v = voices[playing];
    const Voice& other = voices[playing ^ 1];
    jump = h;
    startOffset = m;
    startVoice(v, int32_t(e), m, mode, pan);
    // Inheriting the DC trackers avoids an offset jump between voices.
    v.dcLeft = other.dcLeft;
    v.dcRight = other.dcRight;

    // Next slice time on the grid, 1 ms early, moved by the groove.
    const double b = barStartEarly();
    // Rounds to the grid index with 0.1 tolerance. For example, length 0.5, t 1 and x - b 0.98
    // give floor(4.06) = 4, so the grid time is 2 quarters after the early bar start. The next
    // slice stays at least 0.05 quarters ahead.
    const int64_t k = int64_t(std::floor((t + x - b) / length + 0.1));
    position = StepMath::wrap(k, perCycle);
    const double grid = double(k) * length;
    nextSlice = std::max(grid + b + double(grooveAt(grid)), x + 0.05);
}

void BeatCutter::processChunk(const float* inLeft, const float* inRight, float* left, float* right, int32_t frames,
                              double pos)
{
    float* r = ring.data;
    int32_t w = writePosition;
    for (int32_t i = 0; i < frames; ++i) {
        r[w] = inLeft[i];
        r[w - 1] = inRight[i];
        w -= 2;
        if (w < 0) {
            w += ringLength;
            // Mirrors the first frame past the end so that reads at p + 2 and p + 3 stay valid at
            // the wrap.
            r[ringLength] = r[0];
            r[ringLength + 1] = r[1];
        }
    }
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);

    const double quarters = streamInfo ? streamInfo->getQuartersPerSample() : 0.0;
    const double samplesPerQuarter = streamInfo ? streamInfo->getSamplesPerQuarter() : 22050.0;
    const double end = pos + double(frames) * quarters;
    int32_t done = 0;
    while (nextSlice < end && done < frames) {
        // Frames until the slice. The voices render up to it, and writePosition is set back to the
        // frame written at that moment, so newSlice sees the write head of that instant.
        int32_t n = nextSlice > pos ? int32_t((nextSlice - pos) * samplesPerQuarter) : 0;
        n = std::clamp(n, 0, frames - done);
        for (Voice& v : voices)
            renderVoice(v, left + done, right + done, n);
        writePosition = wrapRead(writePosition - 2 * n);
        pos += double(n) * quarters;
        done += n;
        newSlice(pos);
    }
    for (Voice& v : voices)
        renderVoice(v, left + done, right + done, frames - done);
    // Restores the head after the whole piece.
    writePosition = w;
}

void BeatCutter::silentChunk(int32_t frames, double pos)
{
    float* r = ring.data;
    int32_t w = writePosition;
    for (int32_t i = 0; i < frames; ++i) {
        r[w] = r[w - 1] = 0.0f;
        w -= 2;
        if (w < 0) {
            w += ringLength;
            r[ringLength] = r[0];
            r[ringLength + 1] = r[1];
        }
    }
    writePosition = w;
    // Forgets slice history, keeps position on the grid, and silences both voices at once.
    recorded = 0;
    const int32_t perCycle = slicesPerCycle;
    const double length = double(sliceLength.load());
    const int64_t k = int64_t(std::floor((length + pos - barStartEarly()) / length + 0.1));
    position = StepMath::wrap(k, perCycle);
    shownSource = StepMath::wrap(int64_t(position) + perCycle - 1, perCycle);
    for (Voice& v : voices) {
        v.active = false;
        v.remaining = 0;
        v.envelope = 0.0f;
    }
}

int64_t BeatCutter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    adoptGroove();
    // Adopts the latest published activity before any newSlice reads it.
    shared.take();
    const double quarters = streamInfo ? streamInfo->getQuartersPerSample() : 0.0;
    const double pos = streamInfo ? streamInfo->getPosition() + double(offset) * quarters : 0.0;
    const bool sounding = runTail(flags, frames);
    // The ring holds one prepared block ahead of its four seconds: longer
    // blocks go in pieces.
    for (int32_t at = 0; at < frames; at += chunkFrames) {
        const int32_t n = std::min(chunkFrames, frames - at);
        const double p = pos + double(at) * quarters;
        if (sounding)
            processChunk(inputs[0] + offset + at, inputs[1] + offset + at, outputs[0] + offset + at,
                         outputs[1] + offset + at, n, p);
        else
            silentChunk(n, p);
    }
    return 0;
}

} // namespace Zel::Q2
