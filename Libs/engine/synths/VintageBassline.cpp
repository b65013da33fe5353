/*
 * A monophonic bass voice. setParameter turns the 0..1 values into cached coefficients in
 * settings, and some parameters re-run others they depend on. midiEvent keeps a note stack, sets
 * glide targets and triggers the envelopes. process glides the pitch, then runs the band-limited
 * oscillator, a leaky integrator, the filter, the smoothed amplitude envelope, the drive shaper,
 * the level and drive ramps, a DC-blocking high-pass and pan smoothing. It also publishes a
 * display frame that getProperty("CADs") returns.
 */
#include "VintageBassline.h"

#include "Q2ModuleFactory.h"
#include "SamplePlayback.h"
#include "RecordFields.h"
#include "qxSharedTypes.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// process skips a block when envelope plus smoothing is below this.
constexpr float kSilent = 1e-6f;
constexpr float kAccentFreeRate = 0.583f; // amplitude decay without accent, 1/s
constexpr float kVintageRestIncrement = 65.406395f; // C2 before the first note, Hz
constexpr int32_t kVintageDisplayInfo[5] = {1, 1, 1, 1, 4};


} // namespace

const qxParameterDescriptor* VintageBassline::table()
{
    using namespace ModuleTypes;
    static const qxParameterDescriptor rows[kParameterCount] = {
        {Wave, "Wave", 0, 0.5f, "Waveform", &basslineBipolar(), "Saw Octaves...Saw ... Square", 0},
        {Sub, "Sub", 0, 0.0f, "Sub-Octave", &basslinePercent(), nullptr, 0},
        {Glide, "Glide", 0, 0.5f, "Glide Time", &basslineGlide(), nullptr, 0},
        {Cutoff, "Cutoff", 0, 0.5f, "Cutoff", &basslineCutoff(), nullptr, 0},
        {Reso, "Reso", 0, 0.5f, "Reso", &basslinePercent(), nullptr, 0},
        {EnvMod, "EnvMod", 0, 0.5f, "Env Mod", &basslinePercent(), nullptr, 0},
        {Invert, "Invert", 0, 0.0f, "Env Invert", &basslineSwitch(), nullptr, 0},
        {Decay, "Decay", 0, 0.5f, "Decay", &basslinePercent(), nullptr, 0},
        {AccentDecay, "AccentDecay", 0, 0.35f, "Accent Decay", &basslineBipolar(), "Accent to Filt Env Decay", 0},
        {AccentLevel, "AccentLevel", 0, 0.5f, "Accent Level", &basslinePercent(), "Accent to Amp Env Level", 0},
        {Drive, "Drive", 0, 0.0f, "Drive", &basslinePercent(), nullptr, 0},
        {DriveType, "DriveType", 0, 0.0f, "Drive Type", &basslineDriveType(), nullptr, 0},
        {Level, "Level", 0, 0.7071f, "Level", &basslineLevel(), nullptr, 0},
    };
    return rows;
}

VintageBassline::VintageBassline(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    bindParameterTable(table(), kParameterCount, kParameterCount);
    // The randomizer is made before prepare, so the setParameter calls inside prepare already
    // reach invalidateBase.
    _randomizer = std::make_unique<VintageBasslineRandomizer>(this);
    prepare(nullptr);
}

VintageBassline::~VintageBassline() = default;

qxDSP* VintageBassline::create(qxDSP* parent, qxStreamInfo* info) { return new VintageBassline(parent, info); }

bool VintageBassline::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    sampleRate = sampleRateOf(streamInfo);
    T = 1.0f / sampleRate;
    blockSize = streamInfo && streamInfo->getBlockSize() > 0 ? streamInfo->getBlockSize() : 512;
    osc.clear();
    filter.clear();
    notes.clear();
    y = highpass = 0.0f;
    envelope = smoothing = cutoffValue = 0.0f;
    // Before any note, the oscillator sits at C2, as a per-sample phase increment.
    currentInc = targetInc = kVintageRestIncrement * T;
    bendFactor = 0.5f;
    pan = panTarget = 0.5f;
    panCoefficient = 200.0f * T;
    // A per-sample amplitude factor; at 44100 Hz it is exp(−0.583 / 44100).
    accentFreeDecay = amplitudeDecay = std::exp(-kAccentFreeRate * T);
    overshootDecay = std::exp(-10.0f * T);
    leak = 440.0f * T;
    retrigger = portamentoSource = false;
    // Runs in index order. Cutoff reads EnvMod and Invert before they are set, but the EnvMod case
    // calls Cutoff again, and Drive re-runs Reso, so the final settings are consistent.
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, values[i]);
    // Copies the settings into the running state so the first block starts with no ramp.
    filterDecay = settings.decay;
    amplitudeSmoothing = settings.release;
    rampStep = zel::fadeStep(sampleRate, blockSize);
    currentDrive = settings.driveGain;
    currentLevel = masterGain * settings.level;
    // A large silence time keeps the display frame at 0 until a note arrives.
    silenceSeconds = 100.0f;
    return true;
}

float VintageBassline::accentDecayCoefficient() const
{
    const float d = values[Decay];
    const float a = values[AccentDecay];
    // A one-pole coefficient from a rate in 1/s. At AccentDecay 0.5 the accent term is zero and it
    // equals the Decay coefficient; higher values decay faster.
    return 1.0f - std::exp(-std::exp(4.8f - 4.6f * d - (a - 0.5f) * 3.0f) * T);
}

void VintageBassline::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    switch (index) {
    case Wave: {
        // Maps the value to 1.5 at 0, 1.0 at 0.5 and 0 at 1. The release rate runs from 1600/s at
        // value 0 down to 400/s at value 1.
        settings.wave = value < 0.5f ? 1.5f - value : 2.0f - 2.0f * value;
        const float r = 1.0f - value;
        settings.release = std::exp(-(400.0f + 1200.0f * r * r) * T);
        // Level's formula uses wave, so it is recomputed.
        setParameter(Level, values[Level]);
        break;
    }
    case Sub: settings.subLevel = 0.71f * value; break;
    // The glide rate is exp(5.5 − 4v) per second: about 245/s at 0 and about 4.5/s at 1.
    case Glide: settings.glide = 1.0f - std::exp(-std::exp(5.5f - 4.0f * value) * T); break;
    case Cutoff: {
        const float e = values[EnvMod];
        const float s = values[Invert] >= 0.5f ? 0.5f : -0.5f;
        // Example: EnvMod 0.5 with Invert off (s = −0.5) and Cutoff 0.5 → 220 × exp(2.25) ≈ 2087
        // Hz, stored in cycles per sample.
        settings.baseCutoff = 220.0f * std::exp((e * s * e + value) * 6.0f) * T;
        break;
    }
    case Reso: {
        const float d = values[Drive];
        const float b = (1.48f - 0.296f * d) * value;
        // Damping depends on Drive, which is why the Drive case re-runs Reso.
        settings.damping = 1.48f - b - (1.0f - (1.0f - 0.2f * d) * value) * b + 0.02f;
        break;
    }
    case EnvMod:
    case Invert: {
        const float e = values[EnvMod];
        // Example: EnvMod 0.5 without invert → 6.25, so a note starts its cutoff at 7.25 × base.
        // With invert the amount goes down to −0.99.
        settings.envAmount = values[Invert] >= 0.5f ? -0.99f * e : 100.0f * e * e * e * e;
        setParameter(Cutoff, values[Cutoff]);
        break;
    }
    case Decay:
        settings.decay = 1.0f - std::exp(-std::exp(4.8f - 4.6f * value) * T);
        settings.accentDecay = accentDecayCoefficient();
        break;
    case AccentDecay: settings.accentDecay = accentDecayCoefficient(); break;
    case AccentLevel: settings.accentBoost = 3.0f * value; break;
    case Drive:
        settings.driveGain = 8.0f * value * value + 1.0f;
        // The knee is the clip level of the drive shaper.
        settings.knee = value >= 0.01f ? 4.0f : 40.0f;
        setParameter(Reso, values[Reso]);
        break;
    case DriveType: settings.bright = value >= 0.5f; break;
    // Example: default 0.7071 (v² ≈ 0.5) with wave 1 → 0.0075 + 0.03 = 0.0375.
    case Level: settings.level = 0.015f * value * value * settings.wave + 0.06f * value * value; break;
    default: break;
    }
    if (_randomizer)
        _randomizer->invalidateBase();
}

void* VintageBassline::getProperty(uint32_t id, int32_t* size)
{
    int32_t n = 0;
    void* answer = nullptr;
    if (id == zel::fourCC("rand")) {
        answer = static_cast<AbstractRandomizerModel*>(_randomizer.get());
        // The size reported is that of the derived randomizer, while the pointer is to its
        // AbstractRandomizerModel base.
        n = int32_t(sizeof(VintageBasslineRandomizer));
    } else if (id == zel::fourCC("CADi")) {
        answer = const_cast<int32_t*>(kVintageDisplayInfo);
        n = int32_t(sizeof kVintageDisplayInfo);
    } else if (id == zel::fourCC("CADs")) {
        // Copies the atomic into a member so the caller gets a stable pointer.
        displayAnswer = displayFrame.load(std::memory_order_relaxed);
        answer = &displayAnswer;
        n = 4;
    }
    if (size)
        *size = n;
    return answer;
}

void VintageBassline::trigger(const uint8_t* record, bool stepRecord, int32_t velocity)
{
    // Normally the pitch jumps to the new note; after CC 84 it glides from the key that CC set.
    if (!portamentoSource)
        currentInc = targetInc;
    amplitudeDecay = accentFreeDecay;
    // The filter envelope starts at base × (envAmount + 1) and decays back to base in process.
    cutoffValue = settings.baseCutoff * (settings.envAmount + 1.0f);
    if (stepRecord) {
        // Step records carry a tone at byte 36 (squared into the cutoff) and a decay at byte 40. d
        // = 0 → a rate of exp(3.96) ≈ 52/s; d = 1 would give exactly the 0.583/s default.
        const float tone = recordFloat(record, 36, 1.0f);
        cutoffValue *= tone * tone;
        const float d = recordFloat(record, 40, 1.0f);
        if (d < 1.0f)
            amplitudeDecay = std::exp(-std::exp(-0.5396f - (d - 1.0f) * 4.5f) * T);
    }
    filterDecay = settings.decay;
    envelope = 1.0f;
    const float c = settings.release;
    // Below velocity 50 the smoothing moves closer to 1, which slows the attack: at velocity 0
    // only about 3% of (1 − c) is left. Above 100 the note is accented.
    if (velocity < 50) {
        amplitudeSmoothing = 1.0f - std::exp(float(velocity - 50) * 0.07f) * (1.0f - c);
    } else {
        amplitudeSmoothing = c;
        if (velocity > 100) {
            filterDecay = settings.accentDecay;
            envelope = 1.0f + settings.accentBoost;
        }
    }
}

void VintageBassline::startRelease()
{
    // The release uses one coefficient both for the decay and for the smoothing.
    amplitudeDecay = settings.release;
    amplitudeSmoothing = settings.release;
}

void VintageBassline::noteOff(int32_t key)
{
    // When another note is still held, only the pitch target changes; the envelopes are not
    // retriggered.
    if (const MonoNoteStack::Note* next = notes.release(key))
        targetInc = basslineIncrement(float(next->key + next->keyOffset) + next->pitchOffset - 69.0f, T);
    else
        startRelease();
}

bool VintageBassline::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    const uint8_t status = bytes[0];
    const uint8_t kind = status & 0xF0;
    const bool raw = kind == 0x90;
    if (status == 0x10 || status == 0x60 || raw) {
        const int32_t key = bytes[1];
        const int32_t velocity = bytes[2];
        const bool step = status == 0x60;
        // A step record whose float at byte 44 is below −0.02 is consumed without sounding.
        if (step && recordFloat(bytes, 44) < -0.02f)
            return true;
        MonoNoteStack::Note note = {};
        // A raw 0x9n event is turned into the internal note layout with gain 1; the other note
        // statuses are copied whole, with a non-finite pitchOffset replaced by 0.
        if (raw) {
            note.status = 0x10;
            note.key = bytes[1];
            note.velocity = bytes[2];
            note.gain = 1.0f;
        } else {
            std::memcpy(&note, bytes, sizeof note);
            note.pitchOffset = finiteOr(note.pitchOffset, 0.0f);
        }
        // Velocity 0, keys 0 and 1, and a step note with choke set and velocity below 2 all act as
        // note-offs.
        if (velocity == 0 || key < 2 || (step && velocity < 2 && note.choke)) {
            noteOff(key);
            return true;
        }
        notes.push(note);
        targetInc = basslineIncrement(float(key + note.keyOffset) + note.pitchOffset - 69.0f, T);
        // Triggers only when this note is the only one held, or when the previous non-step note
        // asked for a retrigger; otherwise the new pitch is played legato.
        const bool only = notes.count() == 1 && notes.note(0).key == key;
        if (only || retrigger)
            trigger(bytes, step, velocity);
        if (step)
            panTarget = std::clamp(recordFloat(bytes, 32, 0.5f), 0.0f, 1.0f);
        else
            retrigger = note.choke != 0; // for the next note
        // Any note ends the glide source that CC 84 set.
        portamentoSource = false;
        return true;
    }
    if (kind == 0x80) {
        noteOff(bytes[1]);
        return true;
    }
    if (status == 0x30) {
        // Example: +12 semitones → 0.5 × 2 = 1.0.
        bendFactor = 0.5f * std::exp2(bendSemitones(bytes) / 12.0f);
        return true;
    }
    if (kind == 0xB0) {
        const int32_t controller = bytes[1];
        const int32_t value = bytes[2];
        if (controller == 7) {
            // Value 127 → 16129 × 6.200012e-5 ≈ 1.0.
            masterGain = float(value * value) * 6.200012e-5f;
        } else if (controller == 84 && value < 128) {
            // Sets both the current and the target increment, so the next triggered note glides
            // from this key.
            targetInc = currentInc = basslineIncrement(float(value) - 69.0f, T);
            portamentoSource = true;
        } else if (controller == 120 || controller == 123) {
            notes.clear();
            startRelease();
        }
        return true;
    }
    return false;
}

int64_t VintageBassline::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    qxDSP::process(context, channels, frames, flags, offset);
    const float level = masterGain * settings.level;
    const float drive = settings.driveGain;
    // A silent voice brings the ramps up to date, counts silence, publishes frame 0 and returns
    // without writing output or clearing the silent flag.
    if (envelope + smoothing < kSilent) {
        currentDrive = drive;
        currentLevel = level;
        silenceSeconds = silenceSeconds + float(frames) * T;
        displayFrame.store(0, std::memory_order_relaxed);
        return 0;
    }
    // Steps that close the level and drive gaps at rampStep per sample; gaps under 1e-8 get no
    // ramp.
    const float levelRamp = std::fabs(level - currentLevel) < 1e-8f ? 0.0f : (level - currentLevel) * rampStep;
    const float driveRamp = std::fabs(drive - currentDrive) < 1e-8f ? 0.0f : (drive - currentDrive) * rampStep;
    const float w = settings.wave;
    const float subLevel = settings.subLevel;
    const float glide = settings.glide;
    const float base = settings.baseCutoff;
    const float damping = settings.damping;
    const float q = settings.knee;
    const bool bright = settings.bright;
    // Caps the filter coefficient, with a lower cap at higher damping.
    const float gMax = 1.95f - 0.8f * damping;
    float* left = channels[0] + offset;
    float* right = channels[1] + offset;
    float inc = currentInc * bendFactor;
    for (int32_t i = 0; i < frames; ++i) {
        currentInc += (targetInc - currentInc) * glide;
        inc = currentInc * bendFactor;
        osc.step(inc, w, subLevel);
        const float previous = y;
        // The band-limited step output, minus the wave-scaled increment, is integrated with a 440
        // Hz leak.
        y = osc.blep.read() - inc * w + y * (1.0f - leak);
        cutoffValue += (base - cutoffValue) * filterDecay;
        const float u = y + previous;
        const float s3 = filter.tick(u, damping, std::min(gMax, cutoffValue));
        smoothing = (smoothing - envelope) * amplitudeSmoothing + envelope;
        const float sig = smoothing * s3;
        // Above 1, which only an accent reaches, the envelope falls at 10/s until it reaches 1,
        // then at the note's own decay.
        envelope *= envelope > 1.0f ? overshootDecay : amplitudeDecay;
        float out;
        if (!bright) {
            const float t = currentDrive * sig;
            // |q + t| − |t − q| equals 2 × clamp(t, −q, q), so this is a hard clip at the knee
            // mixed with the dry signal.
            out = (std::fabs(q + t) - std::fabs(t - q) + sig) * 0.67f;
        } else {
            const float t = currentDrive * filter.s1;
            // The bright type clips the filter's s1 stage instead and subtracts the unclipped
            // part, scaled by the envelope.
            out = 2.0f * sig + ((std::fabs(q + t) - std::fabs(t - q)) * 0.5f - t) * smoothing;
        }
        currentDrive += driveRamp;
        currentLevel += levelRamp;
        const float o = currentLevel * out + 1e-8f - highpass;
        // A one-pole high-pass: highpass tracks the output's DC, and o is what is left after it is
        // removed.
        highpass += o * leak;
        pan += (panTarget - pan) * panCoefficient;
        left[i] += pan * o;
        right[i] += (1.0f - pan) * o;
    }
    if (flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    silenceSeconds = notes.count() > 0 ? 0.0f : silenceSeconds + float(frames) * T;
    int32_t frame = 0;
    if (silenceSeconds < 0.5f) {
        // Brightness from the ratio of cutoff to pitch. Example: a ratio of 200 → b = 0.5 → frame
        // 9, plus 16 for each Wave threshold passed, so frames run 1..48.
        const float b = std::clamp(1.0f - (cutoffValue / inc) * 0.0025f, 0.0f, 1.0f);
        frame = int32_t(b * 15.0f + 0.5f) + 1;
        if (values[Wave] > 0.33f)
            frame += 16;
        if (values[Wave] > 0.66f)
            frame += 16;
    }
    displayFrame.store(frame, std::memory_order_relaxed);
    return 0;
}

} // namespace Zel::Q2
