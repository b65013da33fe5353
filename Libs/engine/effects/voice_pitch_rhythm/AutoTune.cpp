/*
 * Corrects a monophonic voice toward the notes of a key and scale. applyParameter stores settings
 * in relaxed atomics on the control thread. At each block start, process applies a changed range
 * or detection to the voice. It then pushes the mono mix into the PitchInput history, ticks the
 * voice, and filters the result through a biquad shelf. The voice calls correctFrequency once per
 * analysed period; that method picks a target note with hysteresis and moves the applied
 * correction toward it through retuneStep. prepare, which the constructor runs, allocates the
 * history and connects the voice.
 */
#include "AutoTune.h"

#include "PitchCorrection.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Zel::Q2 {

namespace {

ZEL_SHARED_TYPE(qxParameterTypeExp, retuneTime, 1.0f, 1000.0f, "ms", "%.0f")
ZEL_SHARED_TYPE(qxParameterTypeString, detectionOptions, "Unworried|Default|Seletive|Picky|Blind")

const qxParameterDescriptor* autoTuneTable()
{
    using namespace AutoTuneParameters;
    using namespace PitchCorrection;
    // Rows follow the AutoTuneParameters order, Count entries, so rows[index] matches a parameter
    // index. The array is static, so the returned pointer stays valid.
    static const qxParameterDescriptor rows[Count] = {
        {RetuneTime, "RetuneTime", 0, 0.5f, "Retune Time", &retuneTime(), nullptr, 0},
        {Detection, "Detection", 0, 0.33f, "Detection", &detectionOptions(), nullptr, 0},
        {Range, "Range", 0, 0.5f, "Voice Range", &rangeOptions(), nullptr, 0},
        {Key, "Key", 0, 0.0f, "Key", &keyOptions(), nullptr, 0},
        {Scale, "Scale", 0, 0.08f, "Scale", &scaleOptions(), nullptr, 0},
        {Reference, "Reference", 0, 0.5f, "Reference", &PitchCorrection::reference(), nullptr, 0},
    };
    return rows;
}

constexpr float kSemitone = 1.0594631f;

} // namespace

AutoTune::AutoTune(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace AutoTuneParameters;
    bindParameterTable(autoTuneTable(), Count, Count);
    // Calls this class's prepare by name; it allocates the voice and history and pushes every
    // stored value through setParameter.
    AutoTune::prepare(info);
}

qxDSP* AutoTune::create(qxDSP* parent, qxStreamInfo* info) { return new AutoTune(parent, info); }

void AutoTune::applyParameter(int32_t index, float x)
{
    using namespace AutoTuneParameters;
    using namespace PitchCorrection;
    const qxParameterDescriptor* rows = autoTuneTable();
    // Computed for every index but used only by the option cases; RetuneTime and Reference read
    // plain values instead.
    const int32_t option = rows[index].type->getIndex(x);
    switch (index) {
    case RetuneTime: {
        const float t = rows[RetuneTime].type->getPlainValue(x);
        onsetTime = t;
        sustainTime = sustainedTime(t);
        break;
    }
    case Detection:
        detection = option;
        break;
    case Range:
        rangeIndex = std::clamp(option, 0, kRanges - 1);
        // Only flags the change: applyRange writes the voice's search bounds, so process runs it
        // on the audio thread at the next block start.
        rangeChanged = true;
        break;
    case Key:
        key = std::clamp(option, 0, 11);
        break;
    case Scale:
        scale = std::clamp(option, 0, kScales - 1);
        break;
    case Reference:
        referenceHz = rows[Reference].type->getPlainValue(x);
        break;
    }
}

bool AutoTune::prepare(qxStreamInfo* info)
{
    using namespace AutoTuneParameters;
    ModulationEffect::prepare(info);
    if (info) {
        voice.reset(sampleRate, true, 0.0f);
        // The history holds 0.1 s, and tailLength is set to its full length.
        input.allocate(int32_t(0.1f * sampleRate), sampleRate);
        tailLength = input.fullLength;
        // Re-applies the stored values so that derived settings match the new rate.
        for (int32_t i = 0; i < Count; ++i)
            setParameter(i, values[i]);
    } else {
        // Without stream info the voice is cleared at the current rate and nothing is allocated.
        voice.reset(sampleRate, false, 0.0f);
    }
    input.clear();

    // +3.5 dB high shelf at 8 kHz, Q 0.7.
    const float w0 = 6.2831855f * 8000.0f / sampleRate;
    const float cs = std::cos(w0), s = 1.5809742f * std::sin(w0);
    const float a0 = 2.2247448f - 0.22474487f * cs + s;
    output.b0 = 1.2247449f * (2.2247448f + 0.22474487f * cs + s) / a0;
    output.b1 = (-0.5505102f - 2.4494898f * 2.2247448f * cs) / a0;
    output.b2 = 1.2247449f * (2.2247448f + 0.22474487f * cs - s) / a0;
    output.a1 = 2.0f * (0.22474487f - 2.2247448f * cs) / a0;
    output.a2 = (2.2247448f - 0.22474487f * cs - s) / a0;
    output.w1 = output.w2 = 0.0f;

    voicedTime = applied = 0.0f;
    // -100 marks "no earlier choice"; correctFrequency skips the hysteresis while it holds.
    lastChoice = -100.0f;
    displayed = 0.0f;
    maximumStep = 2.0f;
    // -1 never matches an option, so the first process call always passes detection to the voice.
    appliedDetection = -1;
    voice.connect(0, this, &input);
    return true;
}

void AutoTune::applyRange()
{
    using namespace PitchCorrection;
    const VoiceRange& range = voiceRange(rangeIndex);
    // Bounds are in decimated samples: rate over frequency over 4. For example, a 100 Hz low at 48
    // kHz gives a largest lag of 120. The base delay is two periods of the lowest frequency plus
    // 10 samples.
    voice.setLagBounds(sampleRate / range.low / 4.0f, sampleRate / range.high / 4.0f);
    voice.baseDelay = 2.0f * sampleRate / range.low + 10.0f;
}

float AutoTune::correctFrequency(int32_t, bool voiced, float f, float periodMs)
{
    using namespace PitchCorrection;
    // In unvoiced periods the display and hysteresis are cleared, and the correction halves each
    // period, so it decays rather than snapping to zero.
    if (!voiced) {
        displayed = 0.0f;
        lastChoice = -100.0f;
        voicedTime = 0.0f;
        applied *= 0.5f;
        return f;
    }
    // q is the distance from the reference in semitones, plus 120 so that q stays positive and the
    // int cast floors. For example, 880 Hz with a 440 Hz reference gives log 2 times 17.312326,
    // which is 12, so q is 132.
    const float q = std::log(f / referenceHz) * 17.312326f + 120.0f;
    const float fr = q - float(int32_t(q));
    // dv is the deviation from the nearest semitone n, within -0.5..0.5. For example, q = 132.7
    // gives fr = 0.7, dv = -0.3 and n = 133.
    const float dv = fr > 0.5f ? fr - 1.0f : fr;
    const int32_t n = int32_t(q) + (fr > 0.5f ? 1 : 0);
    const int32_t p = pitchClass(pitchClass(n) - key);
    const int32_t s = scale;
    const float g = float(scaleOffset(s, p));
    // g is the scale offset for the note's own class. h is the offset of the next class up plus
    // one when the input is at or above n, else the offset of the class below minus one.
    const float h = dv >= 0.0f ? float(scaleOffset(s, (p + 1) % 12) + 1) : float(scaleOffset(s, (p + 11) % 12) - 1);

    // Hysteresis: after a correction in one direction, candidates in that
    // direction count 0.2 semitones nearer.
    float o = g - dv, m = h - dv;
    auto nearer = [](float c, bool negative) {
        if (negative && c < 0.0f)
            return std::min(c + 0.2f, 0.0f);
        if (!negative && c > 0.0f)
            return std::max(c - 0.2f, 0.0f);
        return c;
    };
    // Hysteresis applies only after a nonzero correction.
    if (lastChoice != -100.0f && lastChoice != 0.0f) {
        o = nearer(o, lastChoice < 0.0f);
        m = nearer(m, lastChoice < 0.0f);
    }
    // Candidates are compared after hysteresis, but the chosen value uses the raw distance. On a
    // tie, g wins.
    const float chosen = (std::fabs(o) > std::fabs(m) ? h : g) - dv;
    lastChoice = chosen;

    // retuneStep moves applied toward chosen, given the voiced time so far, the onset and sustain
    // times, the period, and a limit of 2.
    applied += retuneStep(chosen - applied, voicedTime, onsetTime, sustainTime, periodMs, maximumStep);
    voicedTime += periodMs;
    displayed = applied;
    // Scales the frequency by 2 to the power applied/12.
    return f * std::pow(kSemitone, applied);
}

void* AutoTune::getProperty(uint32_t id, int32_t* size)
{
    if (id != zel::fourCC("tune"))
        return ModulationEffect::getProperty(id, size);
    // Maps -0.5..0.5 semitones onto 0..1; for example, a displayed value of -0.3 answers 0.2.
    tuneAnswer = std::clamp(displayed + 0.5f, 0.0f, 1.0f);
    if (size)
        *size = int32_t(sizeof tuneAnswer);
    return &tuneAnswer;
}

int64_t AutoTune::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Nothing runs until prepare has allocated the history.
    if (!usableBlock(inputs, outputs, frames, offset) || !input.full.data)
        return 0;
    if (rangeChanged.load()) {
        rangeChanged = false;
        applyRange();
    }
    if (const int32_t d = detection; d != appliedDetection) {
        appliedDetection = d;
        voice.setDetection(d);
    }
    // When runTail answers false, the outputs are left unwritten.
    if (!runTail(flags, frames))
        return 0;
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    Shelf& sh = output;
    for (int32_t i = 0; i < frames; ++i) {
        // The history must hold this sample before tick, because the voice's analysis reads it.
        input.push(0.5f * (in[0][i] + in[1][i]));
        const float y = voice.tick();
        // Direct form II: w holds the recursive part, and the two state values serve both the
        // feedback and the feedforward taps.
        const float w = y - sh.a1 * sh.w1 - sh.a2 * sh.w2;
        const float v = sh.b0 * w + sh.b1 * sh.w1 + sh.b2 * sh.w2;
        sh.w2 = sh.w1;
        sh.w1 = w;
        out[0][i] = v;
        out[1][i] = v;
    }
    return 0;
}

} // namespace Zel::Q2
