/*
 * Simulates a tape delay: the summed stereo input plus filtered feedback is saturated, filtered
 * and written onto a ring of tape whose speed wow and flutter modulate, and each tap reads it back
 * at its own delay, gain, pan and feedback. setParameter stores a 0..1 value and apply turns it
 * into atomic targets; process ramps its working copies toward them once per block and then runs
 * frame by frame. The tape runs at the stream rate halved until it is at most 65000 Hz, so delays
 * count in those samples. prepare must run before process, as it sizes the tape and resets filters
 * and playback state.
 */
#include "TapeDelay.h"

#include "DelayCurves.h"
#include "DelayTimeTypes.h"
#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// Display types local to this effect, each built on first use.
const qxParameterTypeSquared& freeTime()
{
    static const qxParameterTypeSquared t("%.0f", "ms", 1.0f, 4000.0f);
    return t;
}
const qxParameterTypeFloat& tapeSpeed()
{
    static const qxParameterTypeFloat t("%.1f", "ips", 0.0f, 15.0f);
    return t;
}
const qxParameterTypeExp& lowCut()
{
    static const qxParameterTypeExp t(20.0f, 2000.0f, "Hz", "%.0f");
    return t;
}
const qxParameterTypeExp& highCut()
{
    static const qxParameterTypeExp t(1000.0f, 16000.0f, "Hz", "%.0f");
    return t;
}
const qxParameterTypeExp& flutterRate()
{
    static const qxParameterTypeExp t(10.0f, 1000.0f, "Hz", "%.0f");
    return t;
}
const qxParameterTypeString& tapePresetOptions()
{
    static const qxParameterTypeString t("Single|Swing|Panning|Chaos|Space Echo");
    return t;
}

// For each head: on, delay, mix, pan, feedback (the values of rows 13 to 32).
constexpr float kTapePresetRows[TapeDelay::kPresets][20] = {
    {0, 0.25f, 1, 0.5f, 0.5f, 0, 0.5f, 1, 0.5f, 0.5f, 0, 0.75f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 1},
    {0, 0.25f, 1, 0.5f, 0.5f, 1, 0.67f, 1, 0.5f, 0.5f, 0, 0.75f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 1},
    {1, 0.25f, 1, 0, 0.5f, 1, 0.5f, 1, 0.3f, 0.5f, 1, 0.75f, 1, 0.7f, 0.5f, 1, 1, 1, 1, 1},
    {1, 0.37f, 1, 0.9f, 1, 1, 0.41f, 1, 0.3f, 1, 1, 0.79f, 1, 0.7f, 1, 1, 1, 1, 0.1f, 1},
    {1, 0.362f, 1, 0.5f, 0.6f, 1, 0.69f, 1, 0.5f, 0.6f, 1, 1, 1, 0.5f, 1, 0, 1, 1, 0.1f, 0.5f},
};

// The 34 rows follow the order apply switches on: 0 to 12 global, five rows per tap from 13, and
// Preset last.
const qxParameterDescriptor* buildTapeTable()
{
    const qxParameterType* onOff = &EffectTypes::onOff();
    const qxParameterType* percent = &EffectTypes::percent();
    const qxParameterType* level = &EffectTypes::levelTo0dB();
    const qxParameterType* pan = &EffectTypes::pan();
    const qxParameterType* bipolar = &EffectTypes::bipolarPercent();
    static const qxParameterDescriptor table[TapeDelay::kParameterCount] = {
        {0, "Sync", 0, 0.0f, "Sync", onOff, nullptr, 0},
        {1, "Time", 0, 0.25f, "Delay", &freeTime(), nullptr, 0},
        {2, "Speed", 0, 1.0f, "Tape Speed", &tapeSpeed(), nullptr, 0},
        {3, "Input", 0, 0.5f, "Tape Input", &EffectTypes::levelTo12dB(), nullptr, 0},
        {4, "Output", 0, 0.5f, "Tape Output", &EffectTypes::levelTo12dB(), nullptr, 0},
        {5, "Feedback", 0, 0.5f, "Feedback", percent, nullptr, 0},
        {6, "Highpass", 0, 0.5f, "Low Cut", &lowCut(), nullptr, 0},
        {7, "Lowpass", 0, 0.75f, "High Cut", &highCut(), nullptr, 0},
        {8, "FlutRate", 0, 0.5f, "Flutter Rate", &flutterRate(), nullptr, 0},
        {9, "Flutter", 0, 0.5f, "Flutter Depth", percent, nullptr, 0},
        {10, "WowRate", 0, 0.5f, "Wow Rate", &RateTypes::wowRate(), nullptr, 0},
        {11, "Wow", 0, 0.0f, "Wow Depth", percent, nullptr, 0},
        {12, "Mix", 0, 0.5f, "Mix", percent, nullptr, 0},
        {13, "On1", 0, 0.0f, "Tap 1", onOff, nullptr, 0},
        {14, "Del1", 0, 0.25f, "Tap 1 Delay", percent, nullptr, 0},
        {15, "Mix1", 0, 1.0f, "Tap 1 Mix", level, nullptr, 0},
        {16, "Pan1", 0, 0.5f, "Tap 1 Pan", pan, nullptr, 0},
        {17, "Fbk1", 0, 0.5f, "Tap 1 Feedback", bipolar, nullptr, 0},
        {18, "On2", 0, 0.0f, "Tap 2", onOff, nullptr, 0},
        {19, "Del2", 0, 0.5f, "Tap 2 Delay", percent, nullptr, 0},
        {20, "Mix2", 0, 1.0f, "Tap 2 Mix", level, nullptr, 0},
        {21, "Pan2", 0, 0.5f, "Tap 2 Pan", pan, nullptr, 0},
        {22, "Fbk2", 0, 0.5f, "Tap 2 Feedback", bipolar, nullptr, 0},
        {23, "On3", 0, 0.0f, "Tap 3", onOff, nullptr, 0},
        {24, "Del3", 0, 0.75f, "Tap 3 Delay", percent, nullptr, 0},
        {25, "Mix3", 0, 1.0f, "Tap 3 Mix", level, nullptr, 0},
        {26, "Pan3", 0, 0.5f, "Tap 3 Pan", pan, nullptr, 0},
        {27, "Fbk3", 0, 0.5f, "Tap 3 Feedback", bipolar, nullptr, 0},
        {28, "On4", 0, 1.0f, "Tap 4", onOff, nullptr, 0},
        {29, "Del4", 0, 1.0f, "Tap 4 Delay", percent, nullptr, 0},
        {30, "Mix4", 0, 1.0f, "Tap 4 Mix", level, nullptr, 0},
        {31, "Pan4", 0, 0.5f, "Tap 4 Pan", pan, nullptr, 0},
        {32, "Fbk4", 0, 1.0f, "Tap 4 Feedback", bipolar, nullptr, 0},
        {33, "Preset", 0, 0.0f, "Preset", &tapePresetOptions(), nullptr, 0},
    };
    return table;
}

// Builds the static table during static initialisation instead of on first use.
[[maybe_unused]] const qxParameterDescriptor* const tapeTableAtLoad = buildTapeTable();

// Asymmetric tape saturation: a clip to -2..2 after 2x - 0.6, then a soft
// cubic-quintic bend; 0 at x = 0.
inline float saturate(float x)
{
    // z is 2x - 0.6 between x = -0.7 and 1.3 and held at ±2 outside, so the output spans about
    // -0.695 (z = -2) to 1.851 (z = 2).
    const float z = std::fabs(x + 0.7f) - std::fabs(x - 1.3f);
    const float z2 = z * z;
    return z + z * z2 * (0.002914f * z2 - 0.1025f) + 0.57809f;
}

inline float ramp(float& current, float target, float step)
{
    // process adds the returned value once per frame over the block.
    return smoothIncrement(current, target, step);
}

} // namespace

const qxParameterDescriptor* TapeDelay::parameterTable() { return buildTapeTable(); }

qxDSP* TapeDelay::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new TapeDelay(parent, streamInfo); }

TapeDelay::TapeDelay(qxDSP* parent, qxStreamInfo* streamInfo) : Q2Effect(parent, streamInfo)
{
    // syncedTime is the Time row with a note-value type, returned by getParameterDescriptor while
    // sync is on.
    std::memcpy(rows, buildTapeTable(), sizeof rows);
    syncedTime = rows[Time];
    syncedTime.type = &DelayTypes::delayNotes();
    bindParameterTable(rows, Preset, kParameterCount);
}

TapeDelay::~TapeDelay() = default;

bool TapeDelay::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    // 96000 and 192000 both give 48000, 44100 stays; the tape holds 4 s at that rate, which is
    // also the tail length.
    rate = sampleRate;
    while (rate > 65000.0f)
        rate *= 0.5f;
    tapeLength = int32_t(4.0f * rate);
    tailLength = tapeLength;
    tape.resize(tapeLength, 2);
    // process writes the two samples past tapeLength as copies of the first two, so the
    // interpolating read of t[i + 1] never wraps.
    if (tape.data)
        std::memset(tape.data, 0, sizeof(float) * size_t(tape.size()));
    recordIndex = 0;
    recordPosition = 0.0f;
    history[0] = history[1] = history[2] = 0.0f;
    wowPhase = 0.0f;
    highState[0] = highState[1] = highState[2] = 0.0f;
    // -1 forces the first block to set the filter cutoffs.
    lastCutoff = -1.0f;
    flutterState = 1.0f;
    for (WarpedHalfbandFilter* f : {&recordCut, &leftCut, &rightCut, &feedbackCut})
        f->init();
    for (int32_t i = 0; i < publicCount; ++i)
        setParameter(i, values[i]);
    // After the replay the working values jump to their targets, so the first block starts without
    // a glide.
    settle();
    return true;
}

void TapeDelay::settle()
{
    speed = speedTarget.load(std::memory_order_relaxed);
    inputGain = inputTarget.load(std::memory_order_relaxed);
    dry = dryTarget.load(std::memory_order_relaxed);
    for (Head& h : heads)
        for (int32_t v = 0; v < kHeadValues; ++v)
            h.current[v] = h.target[v].load(std::memory_order_relaxed);
}

void TapeDelay::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount || std::isnan(value))
        return;
    // NaN is refused; other values are clamped to 0..1 before storing.
    qxDSP::setParameter(index, zel::clamp01(value));
    apply(index);
}

void TapeDelay::apply(int32_t index)
{
    const float x = values[index];
    switch (index) {
    case Sync:
        sync.store(x >= 0.5f, std::memory_order_relaxed);
        // applyTime then reads Time in the new mode, where the same 0..1 value picks a note
        // instead of a time.
        qxDSP::setParameter(Time, values[Time]);
        applyTime();
        return;
    case Time: applyTime(); return;
    // The ratio gives tape samples per output frame: at 96000 Hz, where the tape runs at 48000,
    // full speed moves 0.5 samples per frame.
    case Speed: speedTarget.store(x * rate / sampleRate, std::memory_order_relaxed); return;
    // 0.5 gives 1 (0 dB) and 1 gives 4 (+12 dB).
    case Input: inputTarget.store(4.0f * x * x, std::memory_order_relaxed); return;
    case Output:
    case Mix: applyMix(); return;
    case Feedback: applyFeedback(); return;
    case Highpass:
        lowCutCoefficient.store(onePoleCoefficient(lowCut().getPlainValue(x) / sampleRate),
                                std::memory_order_relaxed);
        return;
    // process multiplies this by the speed for the high-cut cutoff: x = 1 gives 0.7 and x = 0
    // about 0.044, a ratio of 16 like 1000 to 16000 Hz.
    case Lowpass: highCutFactor.store(0.7f * std::exp((x - 1.0f) * 2.77f), std::memory_order_relaxed); return;
    case FlutRate:
    case Flutter: {
        const float r = values[FlutRate];
        flutterCoefficient.store(2.0f * flutterRate().getPlainValue(r) / sampleRate, std::memory_order_relaxed);
        // Slower flutter gets more depth: rate 0 scales the depth row by 0.5, rate 1 by 0.15 and
        // the default 0.5 by 0.2375.
        flutterDepth.store(((1.0f - r) * (1.0f - r) * 0.35f + 0.15f) * values[Flutter], std::memory_order_relaxed);
        return;
    }
    case WowRate:
        wowIncrement.store(RateTypes::wowRate().getPlainValue(x) / sampleRate, std::memory_order_relaxed);
        return;
    case Wow: wowDepth.store(0.15f * x * x, std::memory_order_relaxed); return;
    case Preset: return;
    default: break;
    }
    // Rows 13 to 32 hold five fields per tap: on, delay, mix, pan, feedback. Index 22 gives head
    // 1, field 4; a feedback row recomputes every tap's feedback, as they share one normalisation.
    const int32_t head = (index - On1) / 5;
    const int32_t field = (index - On1) % 5;
    if (field == 4)
        applyFeedback();
    else
        applyHead(head);
}

void TapeDelay::applyTime()
{
    float t;
    if (sync.load(std::memory_order_relaxed)) {
        const DelayNoteList& notes = DelayNotes::quarters();
        const double tempo = streamInfo ? streamInfo->getTempo() : 0.0;
        // Samples per beat times the note's value: at 120 BPM and 48000 Hz a value of 1 gives
        // 24000 samples. A tempo of 0 gives an infinite time, which is refused.
        t = float(double(rate) * 60.0 / tempo) * notes.values[notes.index(values[Time])];
        if (!std::isfinite(t) || !(t > 0.0f))
            return; // no usable tempo: the delay stays
        // A note longer than the tape is halved until it fits: 384000 samples on a 192000-sample
        // tape gives 96000.
        while (t >= float(tapeLength) && t > 4.0f)
            t *= 0.5f;
    } else {
        const float x = values[Time];
        // Squared taper from 0.001 s to 4 s: the default 0.25 gives about 0.251 s, 12045 samples
        // at 48000 Hz.
        t = (3.999f * x * x + 0.001f) * rate;
    }
    // Every tap's delay target derives from base, so all heads are recomputed.
    base.store(t - 3.0f, std::memory_order_relaxed);
    for (int32_t h = 0; h < kHeads; ++h)
        applyHead(h);
}

void TapeDelay::applyMix()
{
    const float o = values[Output], m = values[Mix];
    // From mix 0.5 up the dry falls to 0 at mix 1 and the wet stays 2 o²; below it the dry stays 1
    // and the wet is 4 o² m². With output 0.5, mix 0.25 gives wet 0.0625 and mix 1 gives wet 0.5.
    dryTarget.store(m >= 0.5f ? 2.0f * (1.0f - m) : 1.0f, std::memory_order_relaxed);
    wetFactor.store(m >= 0.5f ? 4.0f * o * o * 0.5f : 4.0f * o * o * m * m, std::memory_order_relaxed);
    for (int32_t h = 0; h < kHeads; ++h)
        applyHead(h);
}

void TapeDelay::applyHead(int32_t h)
{
    const float p = values[row(h, 3)];
    const float v = values[row(h, 0)] >= 0.5f ? float(values[row(h, 2)]) : 0.0f;
    // process splits this into gain × (1 - pan) and gain × pan, so each side gets 0.5 at centre
    // and one side 0.7071 at an edge; an off tap gets gain 0, which process skips.
    heads[h].target[Gain].store((0.7071f + 1.1716f * (p - p * p)) * v * v * wetFactor.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
    heads[h].target[Pan].store(p, std::memory_order_relaxed);
    // Delay 0 reads 1 sample behind the write point, delay 1 reads base + 1, the full time minus
    // 2.
    heads[h].target[Delay].store(values[row(h, 1)] * base.load(std::memory_order_relaxed) + 1.0f,
                                 std::memory_order_relaxed);
}

void TapeDelay::applyFeedback()
{
    float b[kHeads];
    float s = 0.0f;
    for (int32_t h = 0; h < kHeads; ++h) {
        // Each feedback row maps to -1..1.
        b[h] = 2.0f * values[row(h, 4)] - 1.0f;
        s += std::fabs(b[h]);
    }
    // If the magnitudes sum above 1 they are scaled to sum to 0.7 × Feedback; by default only tap
    // 4 is at 1, so s = 1 and tap 4 gets 0.35.
    const float f = values[Feedback] * (s > 1.0f ? 0.7f / s : 0.7f);
    for (int32_t h = 0; h < kHeads; ++h)
        heads[h].target[Fbk].store(f * b[h], std::memory_order_relaxed);
}

const qxParameterDescriptor* TapeDelay::getParameterDescriptor(int32_t index)
{
    if (index == Time && sync.load(std::memory_order_relaxed))
        return &syncedTime;
    return qxDSP::getParameterDescriptor(index);
}

void TapeDelay::transportChanged(uint32_t flags, double)
{
    // Only synced times depend on tempo.
    if (flags & zelPlugin::kTransportTempoChanged)
        applyTime();
}

bool TapeDelay::setProperty(uint32_t id, const void*, uint32_t)
{
    if (id != zel::fourCC("Q2zz"))
        return false;
    // Caps each feedback target at ±0.25 so the echoes die away; the next feedback change
    // recomputes the targets from the stored values and lifts the cap.
    for (Head& h : heads)
        h.target[Fbk].store(std::clamp(h.target[Fbk].load(std::memory_order_relaxed), -0.25f, 0.25f),
                            std::memory_order_relaxed);
    return true;
}

void* TapeDelay::getProperty(uint32_t id, int32_t* size)
{
    if (id != kPresetProperty) {
        if (size)
            *size = 0;
        return nullptr;
    }
    if (size)
        *size = int32_t(sizeof kTapePresetRows[0]);
    // The preset row picked by the stored Preset value: 20 floats, five per tap in row order 13 to
    // 32.
    return const_cast<float*>(kTapePresetRows[tapePresetOptions().getIndex(values[Preset])]);
}

int64_t TapeDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!tape.data || frames <= 0 || !inputs || !outputs)
        return 0;
    uint32_t noFlags = 0;
    if (!flags)
        flags = &noFlags;
    // When runTail reports nothing to run, the working values jump to their targets so a restart
    // does not glide, and the outputs are left unwritten.
    if (!runTail(flags, frames)) {
        settle();
        return 0;
    }

    const float step = smoothingStep;
    // Ramps are fixed once per block; speed and delay move at 0.3 times the increment.
    const float speedInc = 0.3f * ramp(speed, speedTarget.load(std::memory_order_relaxed), step);
    const float inputInc = ramp(inputGain, inputTarget.load(std::memory_order_relaxed), step);
    const float dryInc = ramp(dry, dryTarget.load(std::memory_order_relaxed), step);
    float headInc[kHeads][kHeadValues];
    for (int32_t h = 0; h < kHeads; ++h)
        for (int32_t v = 0; v < kHeadValues; ++v) {
            const float inc = ramp(heads[h].current[v], heads[h].target[v].load(std::memory_order_relaxed), step);
            headInc[h][v] = v == Delay ? 0.3f * inc : inc;
        }

    // The high cut follows the speed at block start, and the four filters are retuned only when
    // the product changes.
    const float cutoff = highCutFactor.load(std::memory_order_relaxed) * speed;
    if (cutoff != lastCutoff) {
        for (WarpedHalfbandFilter* f : {&recordCut, &leftCut, &rightCut, &feedbackCut})
            f->setCutoff(cutoff);
        lastCutoff = cutoff;
    }
    const float lc = lowCutCoefficient.load(std::memory_order_relaxed);
    const float flutter = flutterDepth.load(std::memory_order_relaxed);
    const float flutterK = flutterCoefficient.load(std::memory_order_relaxed);
    const float wow = wowDepth.load(std::memory_order_relaxed);
    const float wowInc = wowIncrement.load(std::memory_order_relaxed);
    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    float* t = tape.data;
    const int32_t length = tapeLength;

    for (int32_t k = 0; k < frames; ++k) {
        float left = 0.0f, right = 0.0f, fb = 0.0f;
        for (int32_t h = 0; h < kHeads; ++h) {
            float* c = heads[h].current;
            c[Gain] += headInc[h][Gain];
            // A head whose gain is not above zero adds neither output nor feedback.
            if (!(c[Gain] > 0.0f))
                continue;
            // The tape is written toward lower indices, so older samples lie above recordIndex;
            // the fraction of the position interpolates between two neighbours.
            const float position = recordPosition + c[Delay];
            const int32_t whole = int32_t(position);
            int32_t i = recordIndex + whole;
            if (i >= length)
                i -= length;
            const float s = t[i] + (t[i + 1] - t[i]) * (position - float(whole));
            const float pan = c[Pan];
            c[Delay] += headInc[h][Delay];
            c[Pan] += headInc[h][Pan];
            c[Fbk] += headInc[h][Fbk];
            fb += s * c[Fbk];
            left += s * c[Gain] * (1.0f - pan);
            right += s * c[Gain] * pan;
        }
        const float l = in0[k], r = in1[k];
        // After the high cut, each side runs a one-pole high-pass: the state follows the signal at
        // rate lc, the difference is the output, added to the dry input.
        const float u0 = leftCut.tick(left);
        const float y0 = u0 - highState[0];
        highState[0] += y0 * lc;
        const float u1 = rightCut.tick(right);
        const float y1 = u1 - highState[1];
        highState[1] += y1 * lc;
        out0[k] = dry * l + y0;
        out1[k] = dry * r + y1;

        // Both inputs share one track; feedback is high-cut before joining, then saturated,
        // high-cut and high-passed.
        const float x = (l + r) * inputGain + feedbackCut.tick(fb);
        const float w = recordCut.tick(saturate(x));
        const float y2 = w - highState[2];
        highState[2] += y2 * lc;
        // Three recorded values are kept for the interpolated write below.
        history[2] = history[1];
        history[1] = history[0];
        history[0] = y2;

        wowPhase += wowInc;
        if (wowPhase > 1.0f)
            wowPhase -= 2.0f;
        // Flutter low-passes random noise of the set depth around 1 with coefficient flutterK; wow
        // adds a phase - phase³ wobble, and v is the tape movement this frame.
        flutterState += (random.nextBipolar() * flutter + 1.0f - flutterState) * flutterK;
        const float v = ((wowPhase - wowPhase * wowPhase * wowPhase) * wow + flutterState) * speed;

        recordPosition -= v;
        // Each time the position falls below 0 one slot is written, interpolated from the history
        // back = -recordPosition / v frames ago. At v = 0.5, 0 becomes -0.5, back = 1 takes
        // history[1] and the position returns to 0.5, so one slot is written every second frame.
        // With v ≤ 0 nothing is written.
        while (recordPosition < 0.0f && v > 0.0f) {
            const float back = -recordPosition / v;
            const int32_t j = std::min(int32_t(back), 1); // the history holds three values
            const float sample = history[j] + (history[j + 1] - history[j]) * (back - float(j));
            t[recordIndex] = sample;
            if (recordIndex < 2)
                t[length + recordIndex] = sample;
            recordPosition += 1.0f;
            // Wraps from slot 0 to the last, so writing moves backward around the ring.
            recordIndex = recordIndex == 0 ? length - 1 : recordIndex - 1;
        }
        speed += speedInc;
        inputGain += inputInc;
        dry += dryInc;
    }

    // With silent input the tail restarts while the output exceeds 1e-6 or whenever the target
    // speed is 0.
    if (*flags & zelPlugin::kProcessInputSilent) {
        bool sounding = speedTarget.load(std::memory_order_relaxed) == 0.0f;
        for (int32_t k = 0; k < frames && !sounding; ++k)
            sounding = std::fabs(out0[k]) > 1e-6f || std::fabs(out1[k]) > 1e-6f;
        if (sounding)
            tailCounter = tailLength;
    }
    return 0;
}

} // namespace Zel::Q2
