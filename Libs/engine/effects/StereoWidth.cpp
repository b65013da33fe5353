/*
 * Widens or narrows a stereo pair in one of three modes, Adjust, Comb or Phase, using per-band
 * widths, a delay of up to 10 ms and a level and pan trim. setParameter builds a Design on the
 * control thread and publishes it through handover. process takes the newest Design and, while
 * changed is set, ramps smoothed values toward it, fading both outputs toward zero before it
 * switches mode. Adjust and Comb split a mid or side signal at two one-pole crossovers and use the
 * delay line; Phase runs each channel through three first-order allpasses and delays the right
 * one. In Phase mode the Low, Mid and High descriptors are swapped for frequency rows.
 */
#include "StereoWidth.h"

#include "EqDynamicsTypes.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

void qxParameterTypeWidthAllpass::getValueText(char* out, size_t size, float x) const
{
    // Above 0.99 the allpass is off: the value text is empty and the unit reads "Off", matching
    // the same threshold in allpassCoefficient.
    if (x > 0.99f) {
        if (out && size > 0)
            out[0] = 0;
        return;
    }
    qxParameterTypeExp::getValueText(out, size, x);
}

void qxParameterTypeWidthAllpass::getUnitText(char* out, size_t size, float x) const
{
    if (x > 0.99f) {
        if (out && size > 0) {
            // At most size − 1 characters are copied and the last byte is always terminated, so a
            // short buffer still ends up with a terminated string.
            std::strncpy(out, "Off", size - 1);
            out[size - 1] = 0;
        }
        return;
    }
    qxParameterTypeExp::getUnitText(out, size, x);
}

namespace {

namespace T {
ZEL_SHARED_TYPE(qxParameterTypeString, mode, "Adjust|Comb|Phase")
ZEL_SHARED_TYPE(qxParameterTypeSquared, delay, "%.1f", "ms", 0.0f, 8.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, lowFrequency, 63.0f, 16000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeWidthAllpass, allpassFrequency, 63.0f, 16000.0f, "Hz", nullptr)
} // namespace T

const qxParameterDescriptor* stereoWidthTable()
{
    using namespace StereoWidthParameters;
    const auto* width = &EffectTypes::width();
    static const qxParameterDescriptor rows[Count] = {
        {Mode, "Mode", 0, 0.0f, "Mode", &T::mode(), nullptr, 0},
        {Width, "Width", 0, 0.5f, "Width", width, nullptr, 0},
        {Low, "Low", 0, 0.5f, "Low", width, nullptr, 0},
        {Mid, "Mid", 0, 0.5f, "Mid", width, nullptr, 0},
        {High, "High", 0, 0.5f, "High", width, nullptr, 0},
        {StereoWidthParameters::Delay, "Delay", 0, 0.0f, "Delay", &T::delay(), nullptr, 0},
        {LevelTrim, "LevelTrim", 0, 0.5f, "Level Trim", &EffectTypes::levelTo12dB(), nullptr, 0},
        {PanTrim, "PanTrim", 0, 0.5f, "Pan Trim", &EffectTypes::pan(), nullptr, 0},
    };
    return rows;
}

// One-pole crossover coefficient of a frequency.
float crossoverCoefficient(float frequency, float sampleRate)
{
    // a is the frequency as a fraction of the rate, and the coefficient is a·(17.7(a² − a) + 2π).
    // For 3600 Hz at 48000 Hz: a = 0.075 and 17.7 × (−0.069375) + 6.2832 = 5.0553, giving 0.379.
    const float a = frequency / sampleRate;
    return a * ((a * a - a) * 17.7f + 6.2831855f);
}

} // namespace

float StereoWidth::allpassCoefficient(float x, float scale, float sampleRate)
{
    // Above 0.99 the coefficient is fixed at -0.999.
    if (x > 0.99f)
        return -0.999f;
    // f = 150·100^x·scale Hz: x = 0 gives 150, 0.5 gives 1500 and 1 gives 15000, times scale. The
    // ratio is capped at 0.999 before tan, and (1 − t)/(1 + t) becomes the first-order allpass
    // coefficient.
    const float f = 150.0f * std::pow(100.0f, x) * scale;
    const float t = std::tan(1.57f * std::min(f / sampleRate, 0.999f));
    return (1.0f - t) / (1.0f + t);
}

StereoWidth::StereoWidth(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    using namespace StereoWidthParameters;
    const qxParameterDescriptor* rows = stereoWidthTable();
    // The three band rows are copied and given frequency types for Phase mode: Low gets the plain
    // exponential type, and Mid and High get the type that shows Off above 0.99.
    for (int32_t k = 0; k < 3; ++k)
        phaseRows[k] = rows[Low + k];
    phaseRows[0].type = &T::lowFrequency();
    phaseRows[1].type = &T::allpassFrequency();
    phaseRows[2].type = &T::allpassFrequency();
    bindParameterTable(rows, Count, Count);
    StereoWidth::prepare(info);
}

qxDSP* StereoWidth::create(qxDSP* parent, qxStreamInfo* info) { return new StereoWidth(parent, info); }

const qxParameterDescriptor* StereoWidth::getParameterDescriptor(int32_t index)
{
    using namespace StereoWidthParameters;
    // shownMode is an atomic copy of the mode, so the descriptor choice can be read away from
    // setParameter.
    if (table && index >= Low && index <= High && shownMode.load(std::memory_order_relaxed) == Phase)
        return &phaseRows[index - Low];
    return Q2Effect::getParameterDescriptor(index);
}

void StereoWidth::applyBand(int32_t index)
{
    using namespace StereoWidthParameters;
    const float x = values[index];
    const int32_t k = index - Low;
    // The band width is 4·Width·x, so the defaults 0.5 and 0.5 give 1. The right channel's
    // allpasses use frequencies scaled by widthScale.
    control.band[k] = 4.0f * values[Width] * x;
    control.allpass[0][k] = allpassCoefficient(x, 1.0f, sampleRate);
    control.allpass[1][k] = allpassCoefficient(x, widthScale, sampleRate);
}

void StereoWidth::publish()
{
    handover.write() = control;
    handover.publish();
}

void StereoWidth::setParameter(int32_t index, float x)
{
    using namespace StereoWidthParameters;
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    x = values[index];
    switch (index) {
    case Mode:
        control.mode = std::clamp(T::mode().getIndex(x), 0, 2);
        shownMode.store(control.mode, std::memory_order_relaxed);
        // A mode change reapplies Delay, whose minimum depends on Comb, then the bands and Width.
        for (int32_t i : {StereoWidthParameters::Delay, Low, Mid, High, Width})
            setParameter(i, values[i]);
        break;
    case Width:
        // widthScale = 9x² + 1 runs from 1 to 10. comb = 1 − 0.75(2x − x²) gives 1 at x = 0,
        // 0.4375 at 0.5 and 0.25 at 1.
        widthScale = 9.0f * x * x + 1.0f;
        for (int32_t i = Low; i <= High; ++i)
            applyBand(i);
        control.comb = 1.0f - (2.0f * x - x * x) * 0.75f;
        break;
    case Low:
    case Mid:
    case High:
        applyBand(index);
        break;
    case StereoWidthParameters::Delay: {
        // In Comb mode the normalized delay is at least 0.076.
        const float d = control.mode == Comb ? std::max(x, 0.076f) : x;
        // The delay is in whole samples: milliseconds × 0.001 × rate, floored.
        control.delay = std::floor(T::delay().getPlainValue(d) * 0.001f * sampleRate);
        break;
    }
    default: {
        const float l = values[LevelTrim], p = values[PanTrim];
        // b = l²(4 − 2.3432|p − 0.5|). With the defaults (l = 0.5, p = 0.5), b = 1 and each output
        // gets 0.5. At p = 0, b ≈ 0.707 and all of it goes to the left output.
        const float b = l * l * (4.0f - 2.3432f * std::fabs(p - 0.5f));
        control.out[0] = (1.0f - p) * b;
        control.out[1] = p * b;
        break;
    }
    }
    // Every change publishes the whole Design, including each nested call made from Mode.
    publish();
}

bool StereoWidth::prepare(qxStreamInfo* info)
{
    using namespace StereoWidthParameters;
    Q2Effect::prepare(info);
    writeIndex = 0;
    // The line is 10 ms long, with at least one sample.
    len = std::max(1, int32_t(0.01f * sampleRate));
    line.resize(len, 1);
    std::fill(line.data, line.data + line.size(), 0.0f);
    l1 = l2 = 0.0f;
    std::memset(chain, 0, sizeof(chain));
    crossover3600 = crossoverCoefficient(3600.0f, sampleRate);
    crossover280 = crossoverCoefficient(280.0f, sampleRate);
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    // With all stored values applied, the handover is reset and every smoothed value snapped, so
    // processing starts at the targets with changed false.
    handover.reset(control);
    active = control.mode;
    currentDelay = std::min(control.delay, float(len - 1));
    for (int32_t k = 0; k < 3; ++k)
        band[k].snap(control.band[k]);
    for (int32_t c = 0; c < 2; ++c) {
        out[c].snap(control.out[c]);
        for (int32_t k = 0; k < 3; ++k)
            allpass[c][k].snap(control.allpass[c][k]);
    }
    comb.snap(control.comb);
    changed = false;
    return true;
}

void StereoWidth::startRamps(const Design& d)
{
    const float target = std::min(d.delay, float(len - 1));
    // A delay within 0.01 samples of its target snaps to it and clears changed; the ramps below
    // can set changed again.
    if (std::fabs(currentDelay - target) < 0.01f) {
        currentDelay = target;
        changed = false;
    }
    const float step = smoothingStep;
    for (int32_t k = 0; k < 3; ++k)
        changed = band[k].start(d.band[k], step) || changed;
    changed = comb.start(d.comb, step) || changed;
    // On a mode change both outputs fade toward zero. The active mode switches only once each
    // output is below 1% of its new target plus a tiny floor, and changed stays set so the fade
    // continues into later blocks.
    if (d.mode != active) {
        changed = true;
        out[0].start(0.0f, step);
        out[1].start(0.0f, step);
        if (out[0].current < 0.01f * d.out[0] + 1e-6f && out[1].current < 0.01f * d.out[1] + 1e-6f)
            active = d.mode;
    } else {
        for (int32_t c = 0; c < 2; ++c)
            changed = out[c].start(d.out[c], step) || changed;
    }
    // Allpass coefficients ramp only in Phase mode; in the other modes process snaps them at the
    // end of the block.
    if (active == Phase)
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t k = 0; k < 3; ++k)
                changed = allpass[c][k].start(d.allpass[c][k], step) || changed;
}

int64_t StereoWidth::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    if (handover.take())
        changed = true;
    if (!runTail(flags, frames) && !changed)
        return 0;
    const Design& d = handover.read();
    bool ramping = false;
    if (changed) {
        startRamps(d);
        ramping = true;
    }
    const float delayTarget = std::min(d.delay, float(len - 1));
    // The delay glides exponentially, closing 0.3·smoothingStep of the remaining gap per sample,
    // unlike the other values.
    const float delayStep = smoothingStep * 0.3f;
    float* buf = line.data;
    // The read index lies whole slots above the write index. Because both indices count down, that
    // slot was written whole samples earlier, and fraction blends it with the next older slot.
    const auto readAt = [this](int32_t w, float delay, int32_t& r, float& fraction) {
        const int32_t whole = int32_t(delay);
        r = w + whole;
        if (r >= len)
            r -= len;
        fraction = delay - float(whole);
    };
    int32_t r = 0;
    float fraction = 0.0f;
    readAt(writeIndex, currentDelay, r, fraction);
    // The delay line: writes v, answers the delayed value and moves both
    // indices down.
    const auto delayLine = [&](float v) {
        buf[writeIndex] = v;
        if (--writeIndex < 0) {
            writeIndex = len - 1;
            // Right after buf[0] is written, the index wraps and buf[0] is copied to buf[len], so
            // buf[r + 1] at r = len − 1 reads that sample.
            buf[len] = buf[0];
        }
        const float delayed = buf[r] + (buf[r + 1] - buf[r]) * fraction;
        if (--r < 0)
            r = len - 1;
        return delayed;
    };
    // The mode is read once per block, so a switch made in startRamps takes effect from this
    // block's first sample onward.
    const int32_t mode = active;
    for (int32_t i = offset; i < offset + frames; ++i) {
        if (ramping) {
            for (auto& v : band)
                v.advance();
            out[0].advance();
            out[1].advance();
            comb.advance();
            if (mode == Phase)
                for (auto& c : allpass)
                    for (auto& v : c)
                        v.advance();
            currentDelay += (delayTarget - currentDelay) * delayStep;
            readAt(writeIndex, currentDelay, r, fraction);
        }
        const float L = inputs[0][i], R = inputs[1][i];
        if (mode == Adjust) {
            const float M = L + R, S = L - R;
            l1 += crossover3600 * (S + 1e-8f - l1);
            l2 += crossover280 * (l1 - l2);
            // The side signal is split at the crossovers: below 280 Hz (l2) it is scaled by Low,
            // between them (l1 − l2) by Mid, and above 3600 Hz (S − l1) by High.
            const float side = (l1 - l2) * band[1].current + l2 * band[0].current + (S - l1) * band[2].current;
            // The left output is undelayed mid plus side; the right output is mid minus side,
            // taken through the delay line.
            const float delayed = delayLine(M - side);
            outputs[0][i] = (M + side) * out[0].current;
            outputs[1][i] = delayed * out[1].current;
        } else if (mode == Comb) {
            const float M = (L + R) * comb.current, S = (L - R) * comb.current;
            l1 += crossover3600 * (M + 1e-8f - l1);
            l2 += crossover280 * (l1 - l2);
            // The banded mid passes through the delay line and is added to the side, and the
            // outputs are M ± that sum.
            const float S2 =
                S + delayLine((l1 - l2) * band[1].current + l2 * band[0].current + (M - l1) * band[2].current);
            outputs[0][i] = (M + S2) * out[0].current;
            outputs[1][i] = (M - S2) * out[1].current;
        } else {
            float y[2];
            // Each doubled channel runs through three cascaded allpasses. s[k] holds stage k's
            // previous input, and s[k + 1] its previous output, which is also stage k + 1's
            // previous input.
            const float in[2] = {2.0f * L + 1e-8f, 2.0f * R + 1e-8f};
            for (int32_t c = 0; c < 2; ++c) {
                float* s = chain[c];
                float x = in[c];
                for (int32_t k = 0; k < 3; ++k) {
                    const float yk = allpass[c][k].current * (s[k + 1] - x) + s[k];
                    s[k] = x;
                    x = yk;
                }
                s[3] = x;
                y[c] = x;
            }
            outputs[0][i] = y[0] * out[0].current;
            outputs[1][i] = delayLine(y[1]) * out[1].current;
        }
    }
    // At the end of the block, values the current mode does not use snap to their targets, so
    // switching to that mode starts from them; the allpass states are zeroed outside Phase.
    if (mode == Phase)
        for (int32_t k = 0; k < 3; ++k)
            band[k].snap(d.band[k]);
    if (mode != Comb)
        comb.snap(d.comb);
    if (mode != Phase)
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t k = 0; k < 3; ++k)
                allpass[c][k].snap(d.allpass[c][k]);
    if (mode != Phase)
        std::memset(chain, 0, sizeof(chain));
    return 0;
}

} // namespace Zel::Q2
