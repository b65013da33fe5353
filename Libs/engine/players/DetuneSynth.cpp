/*
 * Adds three own parameters (0 to 2) in front of the synthesizer base. The base's range goes
 * straight through, while own indices are stored here and raise settingsVersion. Voices compare
 * that counter in beginControlStep to retake Detune. Each control step resets modulatedDetune, so
 * the "Detune" destination modulates from the voice's own value afresh.
 */
#include "DetuneSynth.h"

#include "SamplePlayback.h"
#include "zelCurves.h"

#include <cmath>

namespace Zel::Q2 {

namespace {
// Field 3 of every matrix row is its destination, and its type is swapped for one that offers
// "Detune".
constexpr int32_t kMatrixDestinationField = 3;
} // namespace

DetuneSynth::DetuneSynth(qxDSP* parent, qxStreamInfo* info, const qxParameterDescriptor* ownTable)
    : Q2Synth(parent, info)
{
    bindSynthParameterTable(ownTable);
}

bool DetuneSynth::prepare(qxStreamInfo* info)
{
    Q2Synth::prepare(info);
    // sampleRate is set by the base's prepare, so this line must follow it.
    cutoffBase = std::log(523.25116f * (1.0f / sampleRate));
    // Replaying every public parameter rebuilds derived values such as Sub² after a rate change.
    for (int32_t i = 0; i < publicCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void DetuneSynth::setParameter(int32_t index, float value)
{
    value = zel::clamp01(value);
    // The base's range is checked before the bounds test, so indices 3 up to OwnText never reach
    // this class's fields.
    if (index >= SynthParameters::kOwnLeadingCount && index < SynthParameters::OwnText) {
        Q2Synth::setParameter(index, value);
        return;
    }
    if (index < 0 || index >= totalCount)
        return;
    qxDSP::setParameter(index, value);
    if (index == 0)
        detune = value;
    else if (index == 1)
        shape = value;
    else if (index == 2)
        sub = value * value;
    settingsVersion.fetch_add(1, std::memory_order_relaxed);
}

const qxParameterType* DetuneSynth::getParameterTypeFor(int32_t n)
{
    if (n % ModMatrix::kFieldsPerRow == kMatrixDestinationField)
        return &detuneDestinationType();
    return Q2Synth::getParameterTypeFor(n);
}

float* DetuneSynth::getExtraModDestination(Q2SynthVoice* voice, int32_t destination)
{
    // Any other destination gives null.
    return destination == kDetuneDestination ? &static_cast<DetuneVoice*>(voice)->modulatedDetune : nullptr;
}

void DetuneSynth::beginControlStep(DetuneVoice& v) const
{
    if (v.seenSettingsVersion != settingsVersion.load(std::memory_order_relaxed))
        v.detune = detune;
    v.modulatedDetune = v.detune;
}

} // namespace Zel::Q2
