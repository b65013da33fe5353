/*
 * Turns normalized parameters into per-sample coefficients, renders a pool of singing voices and
 * routes note, pedal, bend and pressure events to them. setParameter stores each derived value in
 * an atomic and bumps changeCount. Each voice compares that count with its own seenChange at the
 * start of a render and only then re-copies the settings, so setting changes reach voices once per
 * block. midiEvent starts voices from engine note records and keeps a note stack, so mono mode can
 * retune the sounding voice instead of starting another. process renders every voice additively
 * into both channels and kills a voice once its gain and level target have decayed.
 */
#include "VocalCords.h"

#include "FilterMath.h"
#include "Q2ModuleFactory.h"
#include "Q2VoiceManager.h"
#include "SamplePlayback.h"
#include "RecordFields.h"
#include "qxSharedTypes.h"
#include "zelCurves.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

constexpr float kVocalTwoPi = 6.2831855f;
constexpr float kVocalPi = 3.14159265f;
// Frequency in Hz of note 0, which is key 60 with no octave shift.
constexpr float kMiddleC = 261.62558f;
constexpr float kVocalVelocityScale = 0.000062000123f; // 1 / 127²
// Gain slew per frame for fast releases: the gain loses 1% of its distance to zero each frame.
constexpr float kFastRate = 0.01f;
// renderVoice reports a voice finished once gain plus level target fall to this value or below.
constexpr float kFinished = 0.000001f;



} // namespace

const qxParameterDescriptor* VocalCords::table()
{
    using namespace ModuleTypes;
    // Each row's first field is its Index value and the array is sized kParameterCount, so a new
    // parameter needs both an enum entry and a row here.
    static const qxParameterDescriptor rows[kParameterCount] = {
        {Mono, "Mono", 0, 0.0f, "Mode", &vocalCordsMono(), nullptr, 0},
        {Octave, "Octave", 0, 0.5f, "Octave", &vocalCordsOctave(), nullptr, 0},
        {Scoop, "Scoop", 0, 0.5f, "Pitch Scoop", &vocalCordsPercent(), nullptr, 0},
        {Jitter, "Jitter", 0, 0.5f, "Pitch Jitter", &vocalCordsPercent(), nullptr, 0},
        {VibRate, "VibRate", 0, 0.5f, "Vib Rate", &vocalCordsVibRate(), nullptr, 0},
        {VibDepth, "VibDepth", 0, 0.2f, "Vib Depth", &vocalCordsPercent(), nullptr, 0},
        {VibAT, "VibAT", 0, 0.4f, "AT>Vib", &vocalCordsPercent(), nullptr, 0},
        {Bright, "Bright", 0, 0.5f, "Bright", &vocalCordsPercent(), nullptr, 0},
        {KeyBright, "KeyBright", 0, 0.5f, "Key>Bright", &vocalCordsBipolar(), nullptr, 0},
        {VelBright, "VelBright", 0, 1.0f, "Vel>Bright", &vocalCordsPercent(), nullptr, 0},
        {VelLevel, "VelLevel", 0, 0.25f, "Vel>Level", &vocalCordsPercent(), nullptr, 0},
        {Breath, "Breath", 0, 0.5f, "Breath", &vocalCordsPercent(), nullptr, 0},
        {Buzz, "Buzz", 0, 0.5f, "Buzz", &vocalCordsPercent(), nullptr, 0},
        {Nose, "Nose", 0, 0.5f, "Nose", &vocalCordsBipolar(), nullptr, 0},
        {Body, "Body", 0, 0.5f, "Body", &vocalCordsBipolar(), nullptr, 0},
    };
    return rows;
}

VocalCords::VocalCords(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    // Bound before prepare(nullptr), which replays values[] through setParameter to derive every
    // setting.
    bindParameterTable(table(), kParameterCount, kParameterCount);
    Q2Factory::attachVoiceUser(this, parent);
    prepare(nullptr);
}

VocalCords::~VocalCords() { releaseAllVoices(); }

qxDSP* VocalCords::create(qxDSP* parent, qxStreamInfo* info) { return new VocalCords(parent, info); }

bool VocalCords::prepare(qxStreamInfo* info)
{
    // Voices hold coefficients derived from T, so none are kept across a rate change.
    releaseAllVoices();
    qxDSP::prepare(info);
    sustain = false;
    aftertouch = 0.0f;
    bendFactor = 1.0f;
    notes.clear();
    sampleRate = sampleRateOf(streamInfo);
    T = 1.0f / sampleRate;
    // Both depend on T; at 48000 Hz resonance is 12000 / 48000 = 0.25.
    coefficient2800 = warpCoefficient(2800.0f * T);
    resonance = 12000.0f * T;
    // Replaying the stored values recomputes the rate-dependent settings, VibRate and Body, for
    // the new T.
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void VocalCords::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    switch (index) {
    case Mono: mono = value > 0.5f; break;
    case Octave: octave = ModuleTypes::vocalCordsOctave().getIndex(value); break;
    // Scoop 0.5 gives exp(-0.015) ≈ 0.985; startVoice begins at target × 0.985², about half a
    // semitone flat, and releaseVoice lowers the target by one more factor.
    case Scoop: scoop = std::exp(-0.03f * value); break;
    case Jitter: jitter = 0.7f * value * value * value; break;
    case VibRate:
        // This value scales both the vibrato phase step and the pitch and brightness glides in
        // renderVoice, so VibRate also changes how fast pitch settles.
        vibratoIncrement = ModuleTypes::vocalCordsVibRate().getPlainValue(value) * kVocalTwoPi * 32.0f * T;
        break;
    case VibDepth: vibratoDepth = 0.06f * value * value; break;
    case VibAT: aftertouchDepth = 0.06f * value * value; break;
    case Bright: brightness = 2.0f * value; break;
    // Maps 0..1 to -0.1155..0 per semitone in copySettings' exponent; the default 0.5 gives
    // -0.05775.
    case KeyBright: keyBrightness = 0.1155f * (value - 1.0f); break;
    case VelBright: velocityBrightness = 3.0f * value; break;
    // Maps 0..1 to -0.3..1.0; retune uses it both to scale the level and to weight velocity.
    case VelLevel: velocityToLevel = 1.3f * value - 0.3f; break;
    // Divided by 32767 to match the range renderVoice assumes for the _random.next() samples these
    // scale.
    case Breath: breathScale = (0.06f * value * value + 0.000001f) / 32767.0f; break;
    case Buzz: buzzScale = (0.12f * value * value + 0.000001f) / 32767.0f; break;
    case Nose: nose = 0.7f * value - 0.5f; break;
    case Body: bodyCoefficient = warpCoefficient(std::exp(6.4f - 2.2f * value) * T); break;
    default: break;
    }
    // Bumping the count makes every voice re-copy its settings on its next render.
    changed();
}

void VocalCords::retune(VocalCordsVoice& v, int32_t key, int32_t velocity)
{
    v.key = key;
    // Key 69 with octave 0 gives note 9 and a target of 261.63 × 2^(9/12) ≈ 440 Hz times T, about
    // 0.00998 cycles per frame at 44100 Hz.
    v.note = float(key + 12 * octave - 60);
    v.velocity2 = float(velocity * velocity) * kVocalVelocityScale;
    v.target = kMiddleC * std::exp2(v.note / 12.0f) * T;
    const float vl = velocityToLevel;
    // With VelLevel 1 (vl = 1), velocity 127 gives 0.5. With VelLevel 0 (vl = -0.3), velocity 127
    // gives 0.24 and velocity 0 gives 0.24 × 1.3 = 0.312, so low settings make soft notes louder.
    v.levelTarget = (0.2f * vl + 0.3f) * ((v.velocity2 - 1.0f) * vl + 1.0f);
    v.state = VocalCordsVoice::Playing;
    // One behind the current count forces copySettings on the next render, including when an
    // already sounding mono voice is retuned.
    v.seenChange = changeCount.load(std::memory_order_acquire) - 1;
}

void VocalCords::startVoice(VocalCordsVoice& v, int32_t key, int32_t velocity)
{
    retune(v, key, velocity);
    const float sc = scoop;
    // Frequency starts scoop² below the target, and the control-rate glide in renderVoice pulls it
    // up.
    v.frequency = v.target * sc * sc;
    v.s1 = v.pulse = v.glottal = v.bright = v.previousBright = 0.0f;
    v.brightCoefficient = v.crossover = v.low = v.band = v.body = 0.0f;
    v.blep.clear();
    v.gain = 0.0f;
    // Random start phase over about -3..3 radians, given the 0..32767 scaling this file uses for
    // _random.next().
    v.vibratoPhase = float(_random.next()) * 6.0f / 32767.0f - 3.0f;
    // At 44100 Hz this is about 0.00227 per frame, a gain time constant near 10 ms.
    v.levelRate = 100.0f * T;
    // Zero makes the first rendered frame run a control update.
    v.countdown = 0;
}

void VocalCords::releaseVoice(VocalCordsVoice& v, bool fast)
{
    v.state = VocalCordsVoice::Released;
    if (fast)
        v.levelRate = kFastRate;
    v.levelTarget = 0.0f;
    // Lowers the pitch by the scoop factor while the voice fades; each further release of the same
    // voice lowers it again.
    v.target *= scoop;
}

void VocalCords::copySettings(VocalCordsVoice& v)
{
    v.bodyCoefficient = bodyCoefficient;
    v.nose = nose;
    v.breath = breathScale;
    v.buzz = buzzScale;
    v.vibratoIncrement = vibratoIncrement;
    const float depth = vibratoDepth;
    // Aftertouch 0..1 fades the depth from the VibDepth value to the VibAT value.
    v.vibratoDepth = depth + (aftertouchDepth - depth) * aftertouch;
    v.jitter = jitter;
    // With Bright 0.5, KeyBright 0.5, velocity 127 and note 9, the exponent is -0.05775 × 9 + 1 ≈
    // 0.48 and exp gives 1.616. Times the target 0.00998 this is 0.0161, below 0.5, so
    // warpCoefficient(0.0161) is used. The exponential term is floored at 0.5.
    const float d =
        std::max(std::exp(keyBrightness * v.note + brightness + (v.velocity2 - 1.0f) * velocityBrightness), 0.5f) *
        v.target;
    v.brightTarget = d >= 0.5f ? 0.929f : warpCoefficient(d);
    // Only the first copy jumps straight to the target; later copies glide at control rate.
    if (v.brightCoefficient == 0.0f)
        v.brightCoefficient = v.brightTarget;
}

bool VocalCords::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    const uint8_t status = bytes[0];
    const uint8_t kind = status & 0xF0;
    // Engine note record: bytes[1] is the key and bytes[2] the velocity.
    if (status == 0x10) {
        const int32_t key = bytes[1];
        const int32_t velocity = bytes[2];
        if (mono) {
            MonoNoteStack::Note note;
            // The whole record goes onto the stack, so a later release can fall back to this note.
            std::memcpy(&note, bytes, sizeof note);
            notes.push(note);
            // Mono mode with a sounding voice retunes it in place, keeping its phase, filter
            // states and gain.
            if (head) {
                retune(*static_cast<VocalCordsVoice*>(head), key, velocity);
                return true;
            }
        }
        Q2Voice* raw = allocateVoice(0, nullptr);
        VocalCordsVoice* v = raw ? voiceManager->emplace<VocalCordsVoice>(raw) : nullptr;
        // When no voice can be had, the note is dropped but still reported as handled.
        if (!v) {
            if (raw)
                Q2VoiceUser::killVoice(raw, nullptr);
            return true;
        }
        startVoice(*v, key, velocity);
        return true;
    }
    // A raw note-on is a release here too. The stack is updated before the voice loop, so next is
    // the note to fall back to.
    if (kind == 0x80 || kind == 0x90) {
        const int32_t key = bytes[1];
        const MonoNoteStack::Note* next = notes.release(key);
        // A note-off whose velocity byte is 0x80 asks for the fast release.
        const bool fast = kind == 0x80 && bytes[2] == 0x80;
        for (Q2Voice* q = head; q; q = q->nextInUser) {
            auto* v = static_cast<VocalCordsVoice*>(q);
            if (v->key != key)
                continue;
            // Precedence is fast release, then sustain holding, then mono fallback to the previous
            // held note, then a normal release.
            if (fast)
                releaseVoice(*v, true);
            else if (sustain)
                v->state = VocalCordsVoice::Held;
            else if (mono && next)
                retune(*v, next->key, next->velocity);
            else
                releaseVoice(*v, false);
        }
        return true;
    }
    if (status == 0x30) {
        // Engine bend record; bendFactor multiplies each voice's target in renderVoice.
        bendFactor = std::exp2(bendSemitones(bytes) / 12.0f);
        return true;
    }
    if (kind == 0xD0) {
        aftertouch = float(bytes[1]) / 127.0f;
        // Vibrato depth depends on aftertouch, so voices must re-copy their settings.
        changed();
        return true;
    }
    if (kind == 0xB0) {
        const int32_t controller = bytes[1];
        if (controller == 64) {
            const bool on = bytes[2] > 63;
            // Pedal-up releases the held voices fast.
            if (sustain && !on)
                for (Q2Voice* q = head; q; q = q->nextInUser)
                    if (q->state == VocalCordsVoice::Held)
                        releaseVoice(*static_cast<VocalCordsVoice*>(q), true);
            sustain = on;
        } else if (controller == 120 || controller == 123) {
            // All sound off and all notes off release every voice fast, held ones included.
            for (Q2Voice* q = head; q; q = q->nextInUser)
                releaseVoice(*static_cast<VocalCordsVoice*>(q), true);
        } else if (controller == 121) {
            // Reset all controllers sends this part a pedal-up on the same channel, then clears
            // pressure.
            const uint8_t pedalUp[3] = {uint8_t(0xB0 | (status & 0x0F)), 64, 0};
            midiEvent(pedalUp, 0, 0);
            aftertouch = 0.0f;
            changed();
        }
        return true;
    }
    return false;
}

bool VocalCords::renderVoice(VocalCordsVoice& v, float* left, float* right, int32_t frames)
{
    // The acquire load pairs with the release increment in changed().
    const int32_t now = changeCount.load(std::memory_order_acquire);
    if (v.seenChange != now) {
        v.seenChange = now;
        copySettings(v);
    }
    // Bend and vibrato increment are read once per block, so their changes land at block
    // boundaries.
    const float F = bendFactor * v.target;
    const float m = v.vibratoIncrement;
    const float k = resonance;
    for (int32_t i = 0; i < frames; ++i) {
        // Control-rate updates run once every zel::kControlTickFrames frames for each voice.
        if (--v.countdown < 0) {
            v.countdown = zel::kControlTickFrames - 1;
            const float r = float(_random.next());
            v.vibratoPhase += m;
            if (v.vibratoPhase > kVocalPi)
                v.vibratoPhase -= 2.0f * kVocalPi;
            const float p = v.vibratoPhase;
            // A cubic in the phase with zeros at 0 and ±π, used as the vibrato wave.
            const float S = p - 0.101324f * p * p * p;
            // Second-order glide: s1 is the pitch velocity, damped by 0.7 × s1 and driven toward F
            // with vibrato and jitter added, and frequency follows s1. The same step m scales
            // both.
            v.s1 += m * (F * (1.0f + v.vibratoDepth * S) + F * v.jitter * (r / 32767.0f - 0.5f) - 0.7f * v.s1 -
                         v.frequency);
            v.frequency += m * v.s1;
            v.brightCoefficient += m * (v.brightTarget - v.brightCoefficient);
        }
        const float f = v.frequency;
        // pulse counts down by the frequency. On wrapping, a band-limited step is inserted at
        // fraction -pulse/f of the frame, clamped to 1, or at 0 when f is not positive.
        v.pulse -= f;
        if (v.pulse < 0.0f) {
            v.blep.addScaledStep(f > 0.0f ? std::min(-v.pulse / f, 1.0f) : 0.0f, 1.0f);
            v.pulse += 1.0f;
        }
        const float x = v.blep.read();
        // Leaky integrator of the step train with f removed; the leak coefficient is the frequency
        // itself, so it tracks pitch.
        v.glottal = v.glottal + (x - f) - v.glottal * f;
        v.bright += (v.glottal - v.bright) * v.brightCoefficient;
        // Buzz is added only while pulse is below 0.25, which is the last quarter of each cycle
        // before the wrap.
        const float n = v.breath + (v.pulse < 0.25f ? v.buzz : 0.0f);
        const float noise = float(_random.next()) * n;
        // One-pole at coefficient2800 driven by the noise minus the voiced signal; e is the noise
        // with that smoothed part removed.
        v.crossover += (noise - v.crossover - v.bright) * coefficient2800;
        const float e = noise - v.crossover;
        // The sum of two successive samples cancels the Nyquist frequency and feeds a resonator
        // with the fixed coefficient k.
        const float q = v.bright + v.previousBright;
        v.previousBright = v.bright;
        v.low += k * v.band;
        v.band += k * (q - v.low - v.band);
        // body is a one-pole state that tracks o, so subtracting it forms a high-pass whose corner
        // bodyCoefficient sets.
        const float o = v.band * v.nose + e - v.body;
        v.body += o * v.bodyCoefficient;
        // The output uses the gain from before this frame's slew.
        const float out = o * v.gain;
        v.gain += (v.levelTarget - v.gain) * v.levelRate;
        left[i] += out;
        right[i] += out;
    }
    v.level = float(v.state) + v.reportedValue2 + v.gain;
    // Either a nonzero gain or a nonzero level target keeps the voice alive.
    return v.gain + v.levelTarget > kFinished;
}

int64_t VocalCords::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    qxDSP::process(context, channels, frames, flags, offset);
    for (Q2Voice* q = head; q;) {
        // The next pointer is saved first because killVoice may unlink q.
        Q2Voice* after = q->nextInUser;
        auto* v = static_cast<VocalCordsVoice*>(q);
        if (!renderVoice(*v, channels[0] + offset, channels[1] + offset, frames))
            Q2VoiceUser::killVoice(v, nullptr);
        q = after;
    }
    // Any voice still in the list marks the output as not silent.
    if (head && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    return 0;
}

} // namespace Zel::Q2
