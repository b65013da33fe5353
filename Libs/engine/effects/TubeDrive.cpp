/*
 * Runs the tube saturator. applyParameter turns each of the four controls into targets for four
 * smoothed pairs: drive, output gain, emphasis coefficient and de-emphasis coefficient. process
 * ramps those pairs across each block while it shapes both channels sample by sample. Headroom
 * sets headroom and inverseScale, which applyDrive reads, so both must be set before the
 * fallthrough. prepare resets the filter and DC states, reapplies every parameter and snaps the
 * pairs, so a new stream starts without a ramp.
 */
#include "TubeDrive.h"

#include "FilterMath.h"
#include "SlewClipper.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

ZEL_SHARED_TYPE(qxParameterTypeFloat, tubeHeadroom, "%+.1f", "dB", -30.0f, 0.0f)

const qxParameterDescriptor* tubeTable()
{
    using namespace TubeDriveParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Drive, "Drive", 0, 0.0f, "Drive", &EffectTypes::percent(), nullptr, 0},
        {Headroom, "Headroom", 0, 0.5f, "Headroom", &tubeHeadroom(), nullptr, 0},
        {Saturation, "Saturation", 0, 0.5f, "Saturation", &EffectTypes::percent(), nullptr, 0},
        {Output, "Output", 0, 0.5f, "Output", &EffectTypes::outputGain(), nullptr, 0},
    };
    return rows;
}

} // namespace

TubeDrive::TubeDrive(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace TubeDriveParameters;
    bindParameterTable(tubeTable(), Count, Count);
    // Fills targets, filter states and pairs before the first process call.
    TubeDrive::prepare(info);
}

qxDSP* TubeDrive::create(qxDSP* parent, qxStreamInfo* info) { return new TubeDrive(parent, info); }

float TubeDrive::loudness(float d)
{
    const float b = d * d * d + 0.5f * d + 0.072f;
    // The two branches meet at b = 0.1, where both give 1.5. Examples: d = 0 gives b = 0.072 and
    // 0.15 / 0.072 ≈ 2.08; d = 0.5 gives b = 0.447 and about 0.85; d = 1 gives b = 1.572 and about
    // 0.30.
    return b >= 0.1f ? 0.5f - std::log10(b) : 0.15f / b;
}

float TubeDrive::shape(float v)
{
    v = clamp2(v);
    // The polynomial is odd, so the asymmetry comes only from the bias in process. At v = 2 it
    // gives about 1.273, and past ±2 it stays there.
    return v + v * v * v * (0.002914f * v * v - 0.1025f);
}

void TubeDrive::applyDrive()
{
    using namespace TubeDriveParameters;
    const float d = values[Drive];
    const float hr = values[Headroom];
    const float o = values[Output];
    const float b = d * d * d + 0.5f * d + 0.072f;
    // (o - 0.5) * 4.6 maps Output 0, 0.5 and 1 to about 0.1, 1 and 10 before the headroom and
    // loudness factors. At Output 0.5, Drive 0 and Headroom 0.5 the target is 1 * 0.278 * 2.08 ≈
    // 0.58.
    targets[OutputPair] = std::exp((o - 0.5f) * 4.6f) * inverseScale * loudness(d);
    // At Drive 0 this reduces to 0.072 * headroom, for example 1.728 at Headroom 0.5.
    targets[DrivePair] = (2.0f * (b - 0.072f) * hr + 0.072f) * headroom;
}

void TubeDrive::applyParameter(int32_t index, float x)
{
    using namespace TubeDriveParameters;
    switch (index) {
    case Headroom:
        // Headroom 0, 0.5 and 1 give about 177, 24 and 3.25. inverseScale moves the other way, so
        // the output gain falls as the drive gain rises.
        headroom = 24.0f * std::exp(2.0f - 4.0f * x);
        inverseScale = 6.66667f / headroom;
        [[fallthrough]];
    case Output:
        // Parameter 0 is stored and reported again with its value.
        qxDSP::setParameter(Drive, values[Drive]);
        applyDrive();
        break;
    case Drive:
        applyDrive();
        break;
    case Saturation: {
        // The corner is about 19.9 kHz at 0, 2.2 kHz at 0.5 and 250 Hz at 1. It is divided by the
        // sample rate before warping.
        const float k = warpCoefficient(std::exp(9.9f - 4.38f * x) * inverseSampleRate);
        targets[EmphasisPair] = k;
        // The polynomial has no constant term, so k = 0 also gives a de-emphasis coefficient of 0.
        targets[DeEmphasisPair] = ((((k - 0.862f) * k + 0.4452f) * k + 0.1599f) * k + 0.25f) * k;
        break;
    }
    default:
        break;
    }
}

bool TubeDrive::prepare(qxStreamInfo* info)
{
    using namespace TubeDriveParameters;
    Q2Effect::prepare(info);
    dcCoefficient = 250.0f * inverseSampleRate;
    for (int32_t c = 0; c < 2; ++c) {
        emphasis[c] = deEmphasis[c] = 0.0f;
        // Silence gives v ≈ -0.22 and shape(-0.22) ≈ -0.21891. Starting the DC estimate there
        // keeps it from ramping on the first samples.
        dc[c] = kRestingLevel;
    }
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    // setParameter has just rewritten the targets, so snapping makes the pairs start exactly on
    // them.
    for (int32_t p = 0; p < kPairs; ++p)
        pairs[p].snap(targets[p]);
    return true;
}

int64_t TubeDrive::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    if (!runTail(flags, frames)) {
        for (int32_t p = 0; p < kPairs; ++p)
            pairs[p].snap(targets[p]);
        // When runTail reports no work, the pairs and the DC estimates are put back to their
        // settled values for the next active block.
        dc[0] = dc[1] = kRestingLevel;
        return 0;
    }
    for (int32_t p = 0; p < kPairs; ++p)
        pairs[p].start(targets[p], smoothingStep);
    for (int32_t i = 0; i < frames; ++i) {
        const float drive = pairs[DrivePair].current;
        const float gain = pairs[OutputPair].current;
        const float emph = pairs[EmphasisPair].current;
        const float deEmph = pairs[DeEmphasisPair].current;
        for (int32_t c = 0; c < 2; ++c) {
            const float x = inputs[c][offset + i] + 1e-8f;
            // The emphasis state is a one-pole low pass, so x - emphasis is the high part. That
            // part is weighted four times against the lows before the drive and the -0.22 bias.
            emphasis[c] += emph * (x - emphasis[c]);
            const float v = ((x - emphasis[c]) * 3.0f + x) * drive - 0.22f;
            float y = shape(v);
            // A one-pole low pass at about 250 Hz tracks the offset that the bias leaves, and it
            // is subtracted before the gain.
            dc[c] += dcCoefficient * (y - dc[c]);
            y = (y - dc[c]) * gain;
            deEmphasis[c] += deEmph * (y - deEmphasis[c]);
            // This equals 0.25 y + 0.75 of the low-passed y, which takes back most of the high
            // boost after shaping.
            outputs[c][offset + i] = y - 0.75f * (y - deEmphasis[c]);
        }
        for (SmoothedValue& p : pairs)
            p.advance();
    }
    return 0;
}

} // namespace Zel::Q2
