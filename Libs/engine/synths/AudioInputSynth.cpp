/*
 * Turns the module's audio input into a playable polyphonic instrument. At the start of each block
 * process copies the chosen input channels, or noise, into inputCopy, then mixes in the smoothed
 * thru signal. Each voice then shapes those copies with its own envelope and per-tick gain ramps.
 * The control thread changes parameters through atomics and bumps version, and each voice notices
 * the bump at its next render and refreshes its gain and envelope rates. Notes arrive either as
 * raw MIDI or as note and step records; both go through startNote, and voices are released or
 * killed by key or by controller.
 */
#include "AudioInputSynth.h"

#include "Q2ModuleFactory.h"
#include "Q2VoiceManager.h"
#include "SamplePlayback.h"
#include "SynthTypes.h"
#include "UtilityEffects.h"
#include "Q2StreamManager.h"
#include "qxSharedTypes.h"
#include "zelCurves.h"
#include "zelEnvelopeTime.h"
#include "zelMonoNoteStack.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

constexpr float kTwoPi = 6.2831855f;
// A per-sample one-pole step, so the thru gain covers about 63% of a change in roughly 500
// samples.
constexpr float kThruSmoothing = 0.002f; // per sample
using NoteRecord = MonoNoteStack::Note;

// Step records carry pan, tone, decay and length after the note record.
struct StepExtras {
    // In a step record these follow the NoteRecord bytes. startNote clamps pan to 0..1 and turns
    // decay into an offset on the decay stage time.
    float pan;
    float tone;
    float decay;
    float length;
};

} // namespace

const qxParameterDescriptor* AudioInputSynth::table()
{
    using namespace SynthTypes;
    // Built once on first call. Each row's first field is its Index value, and Input alone carries
    // the routing flag.
    static const qxParameterDescriptor rows[kParameterCount] = {
        {Pitch, "Pitch", 0, 0.5f, "Pitch", &audioInputPitch(), nullptr, 0},
        {Fine, "Fine", 0, 0.5f, "Fine Tune", &audioInputFine(), nullptr, 0},
        {Polyphony, "Polyphony", 0, 0.44f, "Polyphony", &audioInputPolyphony(), nullptr, 0},
        {Input, "Input", 0, 0.0f, "Input", &audioInputSource(), nullptr, kParameterRouting},
        {Mode, "Mode", 0, 0.0f, "Mode", &audioInputMode(), nullptr, 0},
        {Thru, "Thru", 0, 0.5f, "Thru", &levelTo12dB(), nullptr, 0},
        {Attack, "Attack", 0, 0.0f, "Attack", &Q2EnvelopeTime::upTo100s(), nullptr, 0},
        {Hold, "Hold", 0, 0.1f, "Hold", &audioInputHold(), nullptr, 0},
        {Decay, "Decay", 0, 0.5f, "Decay", &Q2EnvelopeTime::upTo100s(), nullptr, 0},
        {Sustain, "Sustain", 0, 1.0f, "Sustain", &percent(), nullptr, 0},
        {Release, "Release", 0, 0.1f, "Release", &Q2EnvelopeTime::upTo100s(), nullptr, 0},
        {Level, "Level", 0, 0.5f, "Level", &levelTo12dB(), nullptr, 0},
        {VelSens, "VelSens", 0, 0.5f, "Vel Sens", &percent(), nullptr, 0},
    };
    return rows;
}

// prepare(nullptr) runs here so the buffers, envelope settings and derived gains exist before any
// block.
AudioInputSynth::AudioInputSynth(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    bindParameterTable(table(), kParameterCount, kParameterCount);
    Q2Factory::attachVoiceUser(this, parent);
    streams = patchServicesOf(parent).streams;
    prepare(nullptr);
}

AudioInputSynth::~AudioInputSynth() { releaseAllVoices(); }

qxDSP* AudioInputSynth::create(qxDSP* parent, qxStreamInfo* info) { return new AudioInputSynth(parent, info); }

// Releasing voices first stops any voice from running on after the rate or block size changes.
bool AudioInputSynth::prepare(qxStreamInfo* info)
{
    releaseAllVoices();
    qxDSP::prepare(info);
    sampleRate = sampleRateOf(streamInfo);
    inverseRate = 1.0f / sampleRate;
    // inputCopy holds two channels of the block size, or 4096 frames when the stream reports none.
    // process trims longer blocks to this.
    const int32_t block = streamInfo && streamInfo->getBlockSize() > 0 ? streamInfo->getBlockSize() : 4096;
    inputCopy.assign(size_t(block) * 2, 0.0f);
    envelope._tickRate = sampleRate / float(zel::kControlTickFrames);
    envelope._velCurve = EnvelopeParams::VelSquared;
    envelope._stages[EnvelopeParams::Fadeout].time = 0.05f;
    envelope.touch(2);
    // Re-applying every stored value recomputes the rate-dependent and derived settings.
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, values[i]);
    // Jumping straight to the target avoids a fade-in on the first block.
    thruGain = thruTarget;
    return true;
}

// Coarse and fine semitones plus the bend, as a frequency ratio: +12 semitones gives 2.
void AudioInputSynth::updatePitchRatio() { pitchRatio = std::exp2((semitones + bend) / 12.0f); }

void AudioInputSynth::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = zel::clamp01(value);
    if (index == Thru && thruOff)
        value = 0.0f;
    qxDSP::setParameter(index, value);
    switch (index) {
    case Pitch:
    case Fine: {
        // Pitch covers ±24 semitones in whole steps, with 0.5 giving 0. Fine adds −1 to +1
        // semitone. For example, Pitch 1 gives 24 − 24... more precisely int(48.5) = 48, so +24.
        const int32_t coarse = std::min(int32_t(48.0f * values[Pitch] + 0.5f), 48) - 24;
        semitones = float(coarse) + 2.0f * values[Fine] - 1.0f;
        updatePitchRatio();
        break;
    }
    // The voice count runs from 1 to 8. The default of 0.44 gives int(3.58) = 3, so 4 voices.
    case Polyphony: setMaxVoices(std::min(int32_t(7.0f * value + 0.5f), 7) + 1); break;
    case Input: source = SynthTypes::audioInputSource().getIndex(value); break;
    case Mode: mode = SynthTypes::audioInputMode().getIndex(value); break;
    // A square law: 0.5 gives unity gain and 1 gives 4. Level below uses the same mapping.
    case Thru: thruTarget = thruOff ? 0.0f : 4.0f * value * value; break;
    case Attack: envelope._stages[EnvelopeParams::Attack].time = value; break;
    case Hold: envelope._stages[EnvelopeParams::Hold].time = 0.35356f * value; break;
    case Decay: envelope._stages[EnvelopeParams::Decay].time = value; break;
    case Sustain: envelope._sustainLevel = value; break;
    case Release: envelope._stages[EnvelopeParams::Release].time = value; break;
    case Level: levelGain = 4.0f * value * value; break;
    case VelSens:
        // This sets the lowest velocity gain. VelSens 1 gives exp(−11.05) ≈ 1.6e-5, about −96 dB,
        // and 0 gives 1.
        envelope._velRangeLog = -11.0524f * value * value;
        envelope._velMinGain = std::exp(envelope._velRangeLog);
        break;
    default: break;
    }
    // Only envelope-related changes need the envelope parameters refreshed.
    if ((index >= Attack && index <= Release) || index == VelSens)
        envelope.touch();
    // Voices compare this counter in renderVoice to pick up the new level and envelope rates.
    version.fetch_add(1, std::memory_order_release);
}

bool AudioInputSynth::setProperty(uint32_t id, const void*, uint32_t)
{
    if (id != kThruOffId)
        return false;
    // Only this property is accepted, and nothing here clears it again. From then on setParameter
    // forces Thru to 0.
    thruOff = true;
    thruTarget = 0.0f;
    return true;
}

void* AudioInputSynth::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    // Callers may pass a null size. The byte count then goes to a local.
    int32_t& n = size ? *size : unused;
    n = 0;
    switch (id) {
    case kDisplayInfoId: {
        const int32_t info[5] = {0, 0, 1, 1, 1};
        std::memcpy(propertyInts, info, sizeof info);
        // Five 4-byte ints, so 20 bytes.
        n = 20;
        return propertyInts;
    }
    case kDisplayStateId:
        propertyInts[0] = displayFrame;
        n = 4;
        return propertyInts;
    case kInputMeterId: {
        const float peak = heldPeak.load();
        // A log meter: a peak of 1 reads 1, and the 4.5e-5 floor reads about 0. For example, a
        // peak of 0.1 reads 1 − 0.23 = 0.77.
        propertyFloat = std::min(std::log(std::max(peak, 4.5e-5f)) * 0.1f + 1.0f, 1.0f);
        // Each read halves the held peak, so the meter falls between blocks unless process raises
        // it again.
        heldPeak = peak * 0.5f;
        n = 4;
        return &propertyFloat;
    }
    case kVoiceLevelId:
        propertyFloat = firstVoiceLevel;
        n = 4;
        return &propertyFloat;
    default: return nullptr;
    }
}

void AudioInputSynth::startNote(const uint8_t* bytes, bool step)
{
    NoteRecord record;
    std::memcpy(&record, bytes, sizeof record);
    // A choking note releases the playing voices that were themselves started by a choking note.
    if (record.choke) {
        for (Q2Voice* v = head; v; v = v->nextInUser) {
            auto* a = static_cast<AudioInputVoice*>(v);
            if (a->state == AudioInputVoice::Playing && a->flagged)
                releaseVoice(*a);
        }
    }
    Q2Voice* raw = allocateVoice(0, nullptr);
    // If construction fails, the raw voice is returned through the base's kill so it is not lost.
    AudioInputVoice* v = raw ? voiceManager->emplace<AudioInputVoice>(raw) : nullptr;
    if (!v) {
        if (raw)
            Q2VoiceUser::killVoice(raw, nullptr);
        return;
    }
    v->state = AudioInputVoice::Playing;
    v->key = record.key;
    v->flagged = record.choke != 0;
    // Frequency in cycles per sample, with key 69 and no offset giving 440 · inverseRate.
    v->frequency = 440.0f * std::exp2(float(int32_t(record.key) + record.keyOffset - 69) / 12.0f) * inverseRate;
    v->pan = 0.5f;
    for (float& t : v->envelope._timeOffset)
        t = 0.0f;
    if (step) {
        StepExtras extras;
        std::memcpy(&extras, bytes + sizeof(NoteRecord), sizeof extras);
        v->pan = zel::clamp01(extras.pan);
        // A decay of 1 leaves the decay time as set. For example, 0.5 shortens it by half the
        // decay stage time.
        v->envelope._timeOffset[EnvelopeParams::Decay] =
            (extras.decay - 1.0f) * envelope._stages[EnvelopeParams::Decay].time;
    }
    v->noteGain = record.gain;
    v->voiceGain = record.gain * levelGain;
    v->seenVersion = version.load(std::memory_order_acquire);
    const float e = v->envelope.start(envelope, float(record.velocity) / 127.0f, 0.0f);
    // The envelope's first level is split by pan, gain[1] = pan share and gain[0] = the rest, so
    // pan 0.5 gives two equal halves.
    v->gain[1] = e * v->voiceGain * v->pan;
    v->gain[0] = e * v->voiceGain - v->gain[1];
    v->ramp[0] = v->ramp[1] = 0.0f;
    v->tickCountdown = 0;
    v->phase = 0.0f;
    v->low[0] = v->low[1] = v->band[0] = v->band[1] = 0.0f;
}

void AudioInputSynth::releaseVoice(AudioInputVoice& v)
{
    v.state = AudioInputVoice::Released;
    // A one-shot envelope keeps running its stages rather than jumping to release.
    if (!v.envelope._oneShot)
        v.envelope.enterStage(EnvelopeParams::Release);
}

void AudioInputSynth::killVoice(Q2Voice* voice, float*)
{
    auto* v = static_cast<AudioInputVoice*>(voice);
    v->state = AudioInputVoice::Killed;
    // A zero offset runs the fadeout stage at its full 0.05 s from wherever the envelope is now.
    v->envelope._timeOffset[EnvelopeParams::Fadeout] = 0.0f;
    v->envelope.enterStage(EnvelopeParams::Fadeout);
}

bool AudioInputSynth::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    const uint8_t status = bytes[0];
    // Records 0x10 (note) and 0x60 (step, with StepExtras) start a voice when their third byte,
    // the velocity, is above 0.
    if (status == 0x10 || status == 0x60) {
        if (bytes[2] > 0) {
            startNote(bytes, status == 0x60);
            return true;
        }
    }
    // A plain note-on is wrapped in a note record with unit gain, so both paths share startNote.
    if ((status & 0xF0) == 0x90 && bytes[2] > 0) {
        NoteRecord record = {};
        record.status = 0x10;
        record.key = bytes[1];
        record.velocity = bytes[2];
        record.gain = 1.0f;
        startNote(reinterpret_cast<const uint8_t*>(&record), false);
        return true;
    }
    // Note-offs, zero-velocity note-ons and zero-velocity records all end voices on that key. A
    // note-off whose third byte is 0x80 kills instead of releasing.
    if ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90 || status == 0x10 || status == 0x60) {
        for (Q2Voice* v = head; v; v = v->nextInUser) {
            auto* a = static_cast<AudioInputVoice*>(v);
            if (a->key != bytes[1])
                continue;
            if ((status & 0xF0) == 0x80 && bytes[2] == 0x80)
                killVoice(a, nullptr);
            else if (a->state == AudioInputVoice::Playing)
                releaseVoice(*a);
        }
        return true;
    }
    if (status == 0x30) {
        float b = 0.0f;
        std::memcpy(&b, bytes + 4, 4);
        std::memcpy(&bendOffset, bytes + 8, 4);
        // The bend amount at byte 4 scales the up range in bytes[1] when positive and the down
        // range in bytes[2] otherwise. For example, 0.5 with an up range of 2 adds 1 semitone,
        // before the offset read from byte 8.
        const float range = float(b > 0.0f ? bytes[1] : bytes[2]);
        bend = range * b + bendOffset;
        updatePitchRatio();
        return true;
    }
    if ((status & 0xF0) == 0xB0) {
        // Controller 121 drops the bend back to its offset. Controllers 120 and 123 release every
        // voice rather than killing it.
        if (bytes[1] == 121) {
            bend = bendOffset;
            updatePitchRatio();
        } else if (bytes[1] == 120 || bytes[1] == 123) {
            for (Q2Voice* v = head; v; v = v->nextInUser)
                releaseVoice(*static_cast<AudioInputVoice*>(v));
        }
        return true;
    }
    return false;
}

void AudioInputSynth::renderVoice(AudioInputVoice& v, const float* const inputs[2], float** channels, int32_t frames,
                                  int32_t offset)
{
    const int32_t now = version.load(std::memory_order_acquire);
    // Picks up level and envelope changes made since this voice last rendered.
    if (v.seenVersion != now) {
        v.seenVersion = now;
        v.voiceGain = levelGain * v.noteGain;
        v.envelope.updateRates();
    }
    const int32_t voiceMode = mode;
    const float smoothing = 125.0f * inverseRate;
    for (int32_t i = 0; i < frames; ++i) {
        // Pitch, resonance and gain targets are recomputed once per control tick. Between ticks
        // the gains move linearly, so each tick's ramp lands on its new target.
        if (--v.tickCountdown < 0) {
            v.tickCountdown = zel::kControlTickFrames - 1;
            const float f = pitchRatio * v.frequency;
            const float w = std::min(kTwoPi * f, 1.0f);
            // w − w³/24 approximates 2·sin(w/2), the state-variable filter's frequency
            // coefficient. Clamping w at 1 bounds it for high pitches.
            v.resonance = w - 0.0416f * w * w * w;
            float g = v.envelope.tick() * v.voiceGain;
            // The resonant mode is halved against its higher output.
            if (voiceMode == Reso)
                g *= 0.5f;
            v.ramp[0] = ((1.0f - v.pan) * g - v.gain[0]) * (1.0f / float(zel::kControlTickFrames));
            v.ramp[1] = (v.pan * g - v.gain[1]) * (1.0f / float(zel::kControlTickFrames));
        }
        float y = 0.0f;
        if (voiceMode == Ring) {
            // Phase runs from −1 to 1, so adding 2·f per sample gives f cycles per sample.
            v.phase += 2.0f * pitchRatio * v.frequency;
            if (v.phase > 1.0f)
                v.phase -= 2.0f;
            const float p = v.phase, p3 = p * p * p;
            // A sine-like polynomial that is 0 at p = 0 and at ±1 and about ±0.98 at p = ±0.5.
            y = 1.5f * p3 * p * p - 4.5f * p3 + 3.0f * p;
        }
        for (int side = 0; side < 2; ++side) {
            const float x = inputs[side][i];
            v.gain[side] += v.ramp[side];
            float out;
            if (voiceMode == Gate) {
                // A one-pole low-pass at 125 · T per sample. Subtracting it leaves a high-passed
                // copy of the input.
                v.low[side] += (x + 1e-8f - v.low[side]) * smoothing;
                out = x + 1e-8f - v.low[side];
            } else if (voiceMode == Ring) {
                out = y * x;
            } else {
                // A state-variable filter with fixed damping 0.01. Its band output rings at the
                // note's pitch.
                v.band[side] += (x - 0.01f * v.band[side] - v.low[side] + 1e-8f) * v.resonance;
                v.low[side] += v.band[side] * v.resonance;
                out = v.band[side];
            }
            channels[side][offset + i] += out * v.gain[side];
        }
    }
    v.level = std::fabs(v.gain[0]) + std::fabs(v.gain[1]) + v.stamp;
}

int64_t AudioInputSynth::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames <= 0)
        return 0;
    // Half the copy buffer, one side each.
    const int32_t capacity = int32_t(inputCopy.size() / 2);
    if (frames > capacity)
        frames = capacity; // never more than prepare sized for

    // 1.-2. The inputs, copied before the outputs are written. Inside an
    // engine instance they are the host's inputs, which the stream manager
    // holds for the block (the patch hands its parts cleared buses); a
    // module without an instance takes what its channels hold.
    float* sides[2] = {inputCopy.data(), inputCopy.data() + capacity};
    const int32_t from = source;
    float** input = channels;
    // Inside an instance, the stream manager's inputs replace the channels. A null context there
    // means no inputs.
    int32_t inputChannels = streamInfo ? streamInfo->getNumInputs() : 2;
    if (streams) {
        input = streams->context;
        inputChannels = input ? streams->numInputs : 0;
    }
    // The same noise feeds both sides.
    if (from == Noise) {
        for (int32_t i = 0; i < frames; ++i)
            sides[0][i] = float(random.next()) / 65536.0f - 0.25f;
        std::memcpy(sides[1], sides[0], sizeof(float) * size_t(frames));
    } else {
        // With fewer than 2 inputs both sides read channel 0. LeftOnly reads 0 twice, RightOnly
        // reads 1 twice, and Stereo reads 0 and 1.
        const int32_t first = inputChannels < 2 ? 0 : (from == RightOnly ? 1 : 0);
        const int32_t second = inputChannels < 2 ? 0 : (from == LeftOnly ? 0 : 1);
        for (int32_t side = 0; side < 2; ++side) {
            const float* x = inputChannels > 0 ? input[side == 0 ? first : second] : nullptr;
            if (x)
                std::memcpy(sides[side], x + offset, sizeof(float) * size_t(frames));
            else
                std::memset(sides[side], 0, sizeof(float) * size_t(frames));
        }
    }
    // The base call comes after the copy because the copied inputs must be taken before any output
    // is written.
    qxDSP::process(context, channels, frames, flags, offset);

    // Thru.
    const float target = thruTarget;
    // Snapping to the target lets the loop below be skipped once thru has fully faded out.
    if (std::fabs(target - thruGain) < 1e-8f)
        thruGain = target;
    if (thruGain != 0.0f || target != 0.0f) {
        for (int32_t i = 0; i < frames; ++i) {
            thruGain += (target - thruGain) * kThruSmoothing;
            channels[0][offset + i] += thruGain * sides[0][i];
            channels[1][offset + i] += thruGain * sides[1][i];
        }
    }

    // 3. Voices.
    const float* const inputs[2] = {sides[0], sides[1]};
    // The next pointer is saved first because killing a voice can unlink it from the list.
    for (Q2Voice* v = head; v;) {
        Q2Voice* after = v->nextInUser;
        auto* a = static_cast<AudioInputVoice*>(v);
        renderVoice(*a, inputs, channels, frames, offset);
        if (a->envelope.finished())
            Q2VoiceUser::killVoice(a, nullptr);
        v = after;
    }
    // Output is audible while any voice exists or thru is up.
    if (flags && (head || thruGain > 0.0f))
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);

    // 4. Meter and display.
    float peak = 4.5e-5f;
    for (int c = 0; c < 2; ++c)
        for (int32_t i = 0; i < frames; ++i)
            peak = std::max(peak, std::fabs(channels[c][offset + i]));
    if (peak > heldPeak.load(std::memory_order_relaxed))
        heldPeak.store(peak, std::memory_order_relaxed);
    const float meter = std::min(std::log(heldPeak.load(std::memory_order_relaxed)) * 0.1f + 1.0f, 1.0f);
    const auto* first = static_cast<const AudioInputVoice*>(head);
    const float voiceLevel = first ? first->gain[0] + first->gain[1] : 0.0f;
    firstVoiceLevel.store(voiceLevel, std::memory_order_relaxed);
    // The frame runs from 0 to 31 and mixes the meter with a tenth of the first voice's gain. For
    // example, a meter of 0.5 and a voice level of 1 give frame 18.
    displayFrame.store(int32_t(std::min(meter + 0.1f * voiceLevel, 1.0f) * 31.0f), std::memory_order_relaxed);
    return 0;
}

} // namespace Zel::Q2
