/*
 * Implements a stereo octave graphic EQ in which each channel sums ten parallel two-pole
 * resonators and a one-pole low path, then applies an output gain. setUpBanks derives the
 * coefficients and per-band normalisations from the sample rate. It must run before the values are
 * replayed, since every target includes a normalisation. setParameter publishes target gains, and
 * process glides each channel's gains toward them one slot per sample.
 */
#include "GraphicEQ.h"

#include "EqDynamicsTypes.h"
#include "qxSharedTypes.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* graphicTable()
{
    using namespace GraphicParameters;
    namespace T = EqDynamicsTypes;
    static const qxParameterDescriptor rows[Count] = {
        {Band31, "Band31", 0, 0.5f, "31 Hz", &T::graphicEqBand(), nullptr, 0},
        {Band63, "Band63", 0, 0.5f, "63 Hz", &T::graphicEqBand(), nullptr, 0},
        {Band125, "Band125", 0, 0.5f, "125 Hz", &T::graphicEqBand(), nullptr, 0},
        {Band250, "Band250", 0, 0.5f, "250 Hz", &T::graphicEqBand(), nullptr, 0},
        {Band500, "Band500", 0, 0.5f, "500 Hz", &T::graphicEqBand(), nullptr, 0},
        {Band1k, "Band1k", 0, 0.5f, "1 kHz", &T::graphicEqBand(), nullptr, 0},
        {Band2k, "Band2k", 0, 0.5f, "2 kHz", &T::graphicEqBand(), nullptr, 0},
        {Band4k, "Band4k", 0, 0.5f, "4 kHz", &T::graphicEqBand(), nullptr, 0},
        {Band8k, "Band8k", 0, 0.5f, "8 kHz", &T::graphicEqBand(), nullptr, 0},
        {Band16k, "Band16k", 0, 0.5f, "16 kHz", &T::graphicEqBand(), nullptr, 0},
        {Output, "Output", 0, 0.5f, "Output", &EffectTypes::outputGain(), nullptr, 0},
    };
    return rows;
}

// Corrections of the two top bands per rate row: T0..T4.
constexpr float kCorrections[6][5] = {
    {0.86f, 1.27f, 0.78f, 0.91f, 1.8f}, {0.86f, 1.27f, 0.78f, 0.91f, 1.8f}, {0.98f, 0.96f, 0.9f, 0.93f, 2.5f},
    {0.98f, 0.96f, 0.9f, 0.93f, 2.5f},  {1.0f, 1.0f, 1.0f, 0.93f, 2.5f},    {1.0f, 1.0f, 1.0f, 0.91f, 2.5f},
};

} // namespace

GraphicEQ::GraphicEQ(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    using namespace GraphicParameters;
    bindParameterTable(graphicTable(), Count, Count);
    GraphicEQ::prepare(info);
}

qxDSP* GraphicEQ::create(qxDSP* parent, qxStreamInfo* info) { return new GraphicEQ(parent, info); }

// Each halving above 65000 Hz adds two rows, at most twice, and a rate still above 46000 adds one:
// 44100 gives 0, 48000 gives 1, 96000 gives 3 and 192000 gives 5.
int32_t GraphicEQ::rateRow(float sampleRate)
{
    int32_t h = 0;
    float rate = sampleRate;
    while (rate > 65000.0f && h < 4) {
        rate *= 0.5f;
        h += 2;
    }
    return rate > 46000.0f ? h + 1 : h;
}

void GraphicEQ::setUpBanks()
{
    Bank b;
    const float a = 156.25f * inverseSampleRate;
    b.lowCoefficient = 0.2f * a;
    b.glide = 4.0f * a;
    const float* t = kCorrections[rateRow(sampleRate)];
    // w and v start from a = 156.25/sampleRate and double every band, and the factors applied at
    // band 8 carry into band 9.
    float w = a;
    float v = a * 0.5f;
    for (int32_t k = 0; k < kBands; ++k) {
        if (k == 8) {
            v *= t[0];
            w *= t[1];
        } else if (k == 9) {
            v *= t[2];
            w *= t[3];
        }
        b.d[k] = -(1.0f - v) * (1.0f - v);
        b.c[k] = 4.0f * std::cos(w) * b.d[k] / (b.d[k] - 1.0f);
        norms[k] = (1.0f - 0.33f * w) * w;
        w *= 2.0f;
        v *= 2.0f;
    }
    // The top band takes one more rate factor, and slot 10, the output, takes a fixed 0.318.
    norms[9] *= t[4];
    norms[10] = 0.318f;
    banks[0] = banks[1] = b;
}

void GraphicEQ::setParameter(int32_t index, float x)
{
    using namespace GraphicParameters;
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    // A slider also changes its neighbours' compensation, so slots i-1..i+1 are recomputed. The
    // window is clamped to 0..2 for the first band and to 8..10 for the output.
    const int32_t s = index == Output ? 8 : (index == 0 ? 0 : index - 1);
    for (int32_t k = s; k <= s + 2; ++k) {
        // A missing neighbour counts as 0.5.
        const float left = k >= 1 && k <= 9 ? float(values[k - 1]) : 0.5f;
        const float right = k <= 8 ? float(values[k + 1]) : 0.5f;
        const float m = std::min(left, right);
        // e is the deeper neighbour's cut below 0.5, or 0 if there is none. For example, vk = 0.5
        // with a neighbour at 0 gives e = -0.5, f = 0.7 and G = exp(-0.35 * 3.7) ≈ 0.27.
        const float e = m > 0.5f ? 0.0f : m - 0.5f;
        const float vk = values[k];
        const float f = vk < 0.5f ? 1.4f * vk : 1.0f - 0.6f * vk;
        // With no cut nearby the bands span exp(±1.85), about 0.16 to 6.4, and the output spans
        // exp(±2.3), about 0.1 to 10.
        const float G = std::exp((vk + f * e - 0.5f) * (k == Output ? 4.605f : 3.7f));
        control.targets[k] = G * norms[k];
        if (k == 0)
            control.lowPathGain = G > 1.0f ? -4.0f : -4.0f * G;
    }
    handover.write() = control;
    handover.publish();
}

bool GraphicEQ::prepare(qxStreamInfo* info)
{
    using namespace GraphicParameters;
    Q2Effect::prepare(info);
    setUpBanks();
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    handover.reset(control);
    for (Bank& b : banks) {
        std::copy(control.targets, control.targets + kSlots, b.gains);
        b.lowGain = control.lowPathGain;
    }
    settled = true;
    return true;
}

int64_t GraphicEQ::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    handover.take();
    const Design& d = handover.read();
    if (!runTail(flags, frames)) {
        // When runTail returns false the filters are not run. The gains snap to the targets once,
        // and settled stops repeat copies on later blocks.
        if (!settled) {
            for (Bank& b : banks)
                std::copy(d.targets, d.targets + kSlots, b.gains);
            settled = true;
        }
        return 0;
    }
    settled = false;
    for (int32_t n = 0; n < 2; ++n) {
        Bank& b = banks[n];
        b.lowGain = d.lowPathGain;
        const float* in = inputs[n] + offset;
        float* out = outputs[n] + offset;
        int32_t slot = kSlots - 1;
        for (int32_t i = 0; i < frames; ++i) {
            const float x = in[i];
            const float u = x + 1e-11f - b.x2;
            float sum = 0.0f;
            for (int32_t k = 0; k < kBands; ++k) {
                const float drive = k == kBands - 1 ? x + 1e-11f - b.x1 : u;
                const float y = b.c[k] * b.y1[k] + b.d[k] * b.y2[k] + drive;
                b.y2[k] = b.y1[k];
                b.y1[k] = y;
                sum += y * b.gains[k];
            }
            b.low = b.low + b.lowCoefficient * (x * b.lowGain - b.low);
            b.x2 = b.x1;
            b.x1 = x;
            out[i] = (sum + b.low) * b.gains[kSlots - 1];
            // One slot glides per sample, cycling from 10 down to 0, so each gain moves a fraction
            // glide toward its target every 11 samples. The cycle restarts at slot 10 for each
            // channel and block.
            b.gains[slot] = b.gains[slot] + b.glide * (d.targets[slot] - b.gains[slot]);
            slot = slot == 0 ? kSlots - 1 : slot - 1;
        }
        // The low path is flushed to zero once its magnitude falls below 1e-4.
        if (b.low * b.low < 1e-8f)
            b.low = 0.0f;
    }
    return 0;
}

} // namespace Zel::Q2
