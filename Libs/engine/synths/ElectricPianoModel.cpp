/*
 * Runs a tine electric piano as a polyphonic voice user. setParameter may run on any thread: it
 * clamps and stores each value and derives coefficients into relaxed atomics. On the audio thread,
 * midiEvent allocates voices, and startVoice copies those coefficients into each voice, so most
 * later changes reach only new notes; bend and BellKey2Tune are still read while rendering.
 * process cuts the block into chunks for renderBlock, which refills the shared noise columns and
 * renders or retires each voice. The summed voices then pass through the tremolo in place. A
 * polyphony change reaches the audio thread only through the _releaseAll flag.
 */
#include "ElectricPianoModel.h"

#include "Q2ModuleFactory.h"
#include "Q2VoiceManager.h"
#include "RecordFields.h"
#include "SamplePlayback.h"
#include "VintageTremolo.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

constexpr float kPianoSemitone = 0.0577622f; // ln 2 / 12
constexpr float kPianoVelocityScale = 0.0048664f;
// Level below which a voice, a fading tail, or the bell and noise envelopes count as silent.
constexpr float kEnd = 1e-6f;
// The noise buffers interleave four columns, and each sounding voice rendered in a block advances
// to the next column, so up to four voices hear different noise.
constexpr int32_t kColumns = 4;
constexpr int32_t kPianoDisplayInfo[5] = {2, 2, 1, 1, 5};

// The tine's sine-like wave over -1..1.
inline float tineShape(float x)
{
    // Odd polynomial, zero at 0 and at ±1, so the wrap from 1 to -1 adds no jump; for example 0.5
    // maps to about 0.328.
    const float x2 = x * x;
    return x - 1.5f * x2 * x + 0.5f * x2 * x2 * x;
}

// NaN and infinities become 0 rather than being clamped.
inline float pianoClamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

} // namespace

const qxParameterDescriptor* ElectricPianoModel::table()
{
    using namespace ModuleTypes;
    static const qxParameterDescriptor rows[kParameterCount] = {
        {PickupOn, "PickupOn", 0, 1.0f, "Pickup On", &electricPianoSwitch(), nullptr, 0},
        {PickupType, "PickupType", 0, 0.0f, "Pickup Type", &electricPianoPickupType(),
         "Electromagnetic / electrostatic mix", 0},
        {PickupHeight, "PickupHeight", 0, 1.0f, "Pickup Height", &electricPianoPickupHeight(), "Even/odd harmonics", 0},
        {PickupDistance, "PickupDistance", 0, 0.5f, "Pickup Distance", &electricPianoPickupDistance(), "Brightness", 0},
        {PickupKeytrack, "PickupKeytrack", 0, 0.5f, "Pickup Keytrack", &electricPianoPercent(),
         "Brightness across keyboard", 0},
        {VeloToLevel, "VeloToLevel", 0, 0.3f, "Velocity To Level", &electricPianoPercent(), nullptr, 0},
        {VeloToCharacter, "VeloToCharacter", 0, 1.0f, "Velocity To Character", &electricPianoPercent(), nullptr, 0},
        {Decay, "Decay", 0, 0.5f, "Decay", &electricPianoDecay(), "Decay time", 0},
        {DecayKeytrack, "DecayKeytrack", 0, 0.5f, "Decay Keytrack", &electricPianoPercent(), "Decay time across keyboard",
         0},
        {Attack, "Attack", 0, 0.5f, "Attack", &electricPianoAttack(), "Soft/Hard attack", 0},
        {AttackMode, "AttackMode", 0, 0.1f, "Peak Length", &electricPianoAttackMode(), "Peak Length", 0},
        {AttackVelo, "AttackVelo", 0, 0.0f, "Velocity To Attack", &electricPianoPercent(), "Velocity to attacke", 0},
        {Release, "Release", 0, 0.1f, "Release", &electricPianoRelease(), "Length of release", 0},
        {BellOn, "BellOn", 0, 1.0f, "Bell On", &electricPianoSwitch(), nullptr, 0},
        {BellMix, "BellMix", 0, 0.0f, "Bell Mix", &electricPianoMix(), nullptr, 0},
        {BellPUMix, "BellPUMix", 0, 0.0f, "Bell Dry/Pickup", &electricPianoBipolar(), nullptr, 0},
        {BellKeytrack, "BellKeytrack", 0, 0.5f, "Bell Keytracking", &electricPianoBipolar(), nullptr, 0},
        {BellDecay, "BellDecay", 0, 0.2f, "Bell Decay", &electricPianoBellDecay(), nullptr, 0},
        {BellTune, "BellTune", 0, 0.5f, "Bell Tuning", &electricPianoBellTune(), nullptr, 0},
        {BellKey2Tune, "BellKey2Tune", 0, 1.0f, "Bell Tune Keytracking", &electricPianoPercent(), nullptr, 0},
        {NoiseOn, "NoiseOn", 0, 1.0f, "Noise On", &electricPianoSwitch(), nullptr, 0},
        {NoiseMix, "NoiseMix", 0, 0.0f, "Noise Mix", &electricPianoMix(), nullptr, 0},
        {NoiseDecay, "NoiseDecay", 0, 0.5f, "Noise Decay", &electricPianoNoiseDecay(), nullptr, 0},
        {NoiseFreq, "NoiseFreq", 0, 0.8f, "Noise Frequency", &electricPianoNoiseFreq(), nullptr, 0},
        {NoiseRand, "NoiseRand", 0, 0.0f, "Noise Random", &electricPianoPercent(), nullptr, 0},
        {NoiseFreqKeytrack, "NoiseFreqKeytrack", 0, 0.5f, "Noise Frequency Keytrack", &electricPianoPercent(), nullptr,
         0},
        {NoiseAttack, "NoiseAttack", 0, 1.0f, "Noise Attack", &electricPianoNoiseAttack(), nullptr, 0},
        {TremoloOn, "TremoloOn", 0, 1.0f, "Tremolo On", &electricPianoSwitch(), nullptr, 0},
        {TremoloDepth, "TremoloDepth", 0, 0.0f, "Tremolo Depth", &electricPianoPercent(), nullptr, 0},
        {TremoloSync, "TremoloSync", 0, 1.0f, "Tremolo Sync", &electricPianoSwitch(), nullptr, 0},
        {TremoloRate, "TremoloRate", 0, 0.78f, "Tremolo Rate", &electricPianoTremoloRate(), nullptr, 0},
        {TremoloMode, "TremoloMode", 0, 1.0f, "Tremolo Mode", &electricPianoTremoloMode(), nullptr, 0},
        {Polyphony, "Polyphony", 0, 0.25f, "Polyphony", &electricPianoPolyphony(), nullptr, 3},
    };
    return rows;
}

ElectricPianoModel::ElectricPianoModel(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    _tremolo = std::make_unique<VintageTremolo>(nullptr, info);
    // Each buffer holds kColumns × kColumnFrames = 80000 floats, enough for the longest chunk
    // process gives renderBlock.
    for (auto& n : _noise)
        n.assign(size_t(kColumns * kColumnFrames), 0.0f);
    bindParameterTable(table(), kParameterCount, kParameterCount);
    _randomizer = std::make_unique<ElectricPianoRandomizer>(this);
    Q2Factory::attachVoiceUser(this, parent);
    // Runs last so that the derived settings are computed from the values that were just bound.
    prepare(nullptr);
}

ElectricPianoModel::~ElectricPianoModel() { Q2VoiceUser::releaseAllVoices(); }

qxDSP* ElectricPianoModel::create(qxDSP* parent, qxStreamInfo* info) { return new ElectricPianoModel(parent, info); }

bool ElectricPianoModel::prepare(qxStreamInfo* info)
{
    _tremolo->prepare(info);
    Q2VoiceUser::releaseAllVoices();
    // Voices are released before the stream info changes, so none carries coefficients made for
    // the old rate.
    qxDSP::prepare(info);
    _sampleRate = sampleRateOf(streamInfo);
    // At 44100 Hz this is about 0.99097 per sample, so a full-scale tail falls below kEnd in
    // roughly 1500 samples (about 35 ms).
    _fadeFactor = std::exp(-400.0f / _sampleRate);
    _bend = 1.0f;
    // Re-applying every stored value recomputes the rate-dependent coefficients, so it must follow
    // the assignment of _sampleRate.
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, values[i]);
    // A polyphony flag raised by the loop is already handled by the next line, so the pending
    // handover is dropped.
    _releaseAll.store(false, std::memory_order_relaxed);
    setMaxVoices(_polyphony);
    return true;
}

void ElectricPianoModel::updateBell()
{
    const float on = stored(BellOn);
    const float m = stored(BellMix);
    const float p = stored(BellPUMix);
    // Mix is squared. Below 0.5, BellPUMix keeps the dry gain at 2.5 and raises the pickup gain as
    // 2p. Above 0.5 the pickup gain stays 1 and the dry gain falls to 0 at p = 1; for example, p =
    // 0.75 with full mix gives 1.25 dry and 1 pickup.
    _bellDry = on * m * m * (p > 0.5f ? 2.5f - (p - 0.5f) * 5.0f : 2.5f);
    _bellPickup = on * m * m * (p >= 0.5f ? 1.0f : 2.0f * p);
}

void ElectricPianoModel::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= kParameterCount)
        return;
    // Every value is stored clamped, so stored() always reads 0..1.
    x = pianoClamp01(x);
    qxDSP::setParameter(index, x);
    const float sr = _sampleRate;
    switch (index) {
    case PickupOn: _pickupOn = x; break;
    case PickupType: _pickupType = x; break;
    case Attack: _hardness = 1.0f - x; break;
    // Per-sample factor pulling a hard attack's peak back toward 1: at x = 0 the rate is about
    // 440/sr, and at x = 1 it is 44/sr.
    case AttackMode: _peakCoefficient = std::exp(-std::exp(2.3f - 2.3f * x) * 44.0f / sr); break;
    // At x = 1 the time constant is one second; at x = 0 the rate is about 403/sr, a time constant
    // near 2.5 ms.
    case Release: _release = std::exp(-std::exp(6.0f - 6.0f * x) / sr); break;
    case BellOn:
    case BellMix:
    case BellPUMix: updateBell(); break;
    case BellKeytrack: _bellKeytrack = 2.0f * x - 1.0f; break;
    case BellDecay: _bellDecay = std::exp(-std::exp(6.0f - 6.0f * x) * 0.75f / sr); break;
    case BellTune: _bellTune = ModuleTypes::electricPianoBellTune().getIndex(x); break;
    case NoiseOn:
    // Both switch and mix rows recompute from the stored pair, so either change takes effect; for
    // example, mix 0.5 gives 3 × 0.25 = 0.75.
    case NoiseMix: _noiseGain = 3.0f * stored(NoiseMix) * stored(NoiseMix) * stored(NoiseOn); break;
    case NoiseDecay: _noiseDecay = std::exp(-std::exp(5.0f - 5.0f * x) / sr); break;
    case TremoloOn:
    // The tremolo's depth is the product of the switch and depth values, recomputed from both.
    case TremoloDepth: _tremolo->setParameter(0, stored(TremoloOn) * stored(TremoloDepth)); break;
    case TremoloSync:
        _tremolo->setParameter(1, x);
        // After a sync change the stored rate is sent again, always in that order.
        _tremolo->setParameter(2, stored(TremoloRate));
        break;
    case TremoloRate: _tremolo->setParameter(2, x); break;
    case TremoloMode: _tremolo->setParameter(5, x); break;
    case Polyphony: {
        const int32_t n = ModuleTypes::electricPianoPolyphony().getIndex(x);
        // Only a real change raises the flag, so re-sending the same value leaves the voices
        // alone.
        if (n != _polyphony.load()) {
            _polyphony = n;
            // Release ordering pairs with the acquire exchange in process, which releases all
            // voices and applies the new limit on the audio thread.
            _releaseAll.store(true, std::memory_order_release);
        }
        break;
    }
    default: break;
    }
    // Any accepted change, even one that derives nothing here, invalidates the randomizer's base.
    if (_randomizer)
        _randomizer->invalidateBase();
}

const qxParameterDescriptor* ElectricPianoModel::getParameterDescriptor(int32_t index)
{
    if (index == TremoloRate)
        return _tremolo->getParameterDescriptor(2);
    return qxDSP::getParameterDescriptor(index);
}

void* ElectricPianoModel::getProperty(uint32_t id, int32_t* size)
{
    int32_t n = 0;
    void* answer = nullptr;
    if (id == zel::fourCC("rand")) {
        answer = static_cast<AbstractRandomizerModel*>(_randomizer.get());
        n = 56;
    } else if (id == zel::fourCC("CADi")) {
        answer = const_cast<int32_t*>(kPianoDisplayInfo);
        n = int32_t(sizeof kPianoDisplayInfo);
    } else if (id == zel::fourCC("CADs")) {
        // Reports the block's peak activity as a rounded 0..16 integer.
        _meterAnswer = int32_t(_meter * 16.0f + 0.5f);
        answer = &_meterAnswer;
        n = 4;
    }
    if (size)
        *size = n;
    return answer;
}

void ElectricPianoModel::transportChanged(uint32_t flags, double amount) { _tremolo->transportChanged(flags, amount); }

// Copies raw values only: no clamping, no derived settings and no randomizer invalidation; prepare
// or setParameter must follow for the coefficients to match.
void ElectricPianoModel::restoreValues(const float* v)
{
    for (int32_t i = 0; i < kParameterCount; ++i)
        values[i] = v[i];
}

// Doesn't silence at once: state 0 sends renderVoice down its fade path, which shrinks the last
// output sample by _fadeFactor each frame.
void ElectricPianoModel::killVoice(Q2Voice* voice, float*)
{
    if (!voice)
        return;
    auto* v = static_cast<ElectricPianoVoice*>(voice);
    v->state = 0;
    v->fade = _fadeFactor;
}

void ElectricPianoModel::startVoice(ElectricPianoVoice& v, int32_t k, int32_t velocity, float c, float b, float e)
{
    const float sr = _sampleRate;
    const float key = float(k);
    v.key = k;
    // The phase spans -1..1, a width of 2, hence the factor 2; key 69 at 44100 Hz steps about
    // 0.01995 per sample.
    v.increment = 2.0f * 440.0f * std::exp2((key - 69.0f) / 12.0f) / sr;
    v.phase = 0.5f;
    v.pitchFactor = 1.0f;
    // Starts at the current bend so the note doesn't glide in.
    v.pitch = v.pitchTarget = _bend;
    const float key2Tune = stored(BellKey2Tune);
    // Bell frequency is 440 Hz shifted by BellTune semitones plus the keytracked key offset; with
    // a tune index of 30 at key 69 that is 440 × 2^2.5, about 2489 Hz.
    v.bellIncrement = 880.0f * std::exp((key2Tune * (key - 69.0f) + float(_bellTune.load())) * kPianoSemitone) / sr;
    v.bellPhase = 0.0f;

    const float kt = _bellKeytrack;
    float g;
    // Negative keytrack cuts keys below 70 and boosts those above, over 35 and 140 keys; positive
    // keytrack cuts keys above 24. For example, kt = -1 at key 35 gives g = 0, while kt = 1 at key
    // 75 gives about 0.0097, squared to about 0.0001.
    if (kt < 0.0f)
        g = 1.0f + (70.0f - key) * kt * (k < 70 ? 1.0f / 35.0f : 1.0f / 140.0f);
    else
        g = 1.0f - kt * (key - 24.0f) * (k < 25 ? 0.004854369f : 0.019417476f);
    // Gains below 1 are squared for a steeper fade, negative ones become 0, and boosts above 1
    // stay linear.
    if (g <= 0.0f)
        g = 0.0f;
    else if (g < 1.0f)
        g *= g;
    v.bellDry = g * _bellDry;
    v.bellPickup = g * _bellPickup;
    v.bellOn = v.bellDry > 0.01f || v.bellPickup > 0.01f;
    v.bellEnvelope = 1.0f;
    v.bellCoefficient = _bellDecay;

    // At velocity 127, u is about 0.618 and vv = u(u+1) is about 1.0; at velocity 0, vv is 0.
    const float u = float(velocity) * kPianoVelocityScale;
    const float vv = u * (u + 1.0f);
    const float a0 = _hardness;
    // Softer velocities pull the attack hardness down by AttackVelo; at vv = 1 it stays at its set
    // value.
    const float A = a0 - (1.0f - vv) * stored(AttackVelo) * a0;
    v.hard = A >= 0.5f;
    if (v.hard) {
        // A hard attack starts with a peak of 1 to 5 that renderVoice shrinks back toward 1.
        v.peak = (A - 0.5f) * 8.0f + 1.0f;
        v.peakCoefficient = _peakCoefficient;
    } else {
        const float q = 2.0f * (0.5f - A);
        // A soft attack ramps linearly to 1 over q⁴·0.2·sr + 1 samples, at most 0.2 s when A = 0.
        v.rampStep = 1.0f / (q * q * q * q * sr * 0.2f + 1.0f);
        v.ramp = v.rampStep;
    }
    const float y = stored(NoiseAttack);
    v.noiseRampStep = 1.0f / (y * y * y * y * sr * 0.1f + 1.0f);
    v.noiseRamp = v.noiseRampStep;

    const float vtc = stored(VeloToCharacter);
    const float vtl = stored(VeloToLevel);
    // vc sets the tine's amplitude (vc², which drives the pickups' nonlinearity), while the output
    // is scaled by levelFactor / vc; vc = 0 mutes the voice.
    const float vc = vtc * vv + (1.0f - vtc) * 0.5f;
    v.levelFactor = vtl * vv + (1.0f - vtl);
    const float scale = vc > 0.0f ? v.levelFactor / vc : 0.0f;
    v.panLeft = scale * c;
    v.panRight = scale * (1.0f - c);
    v.amplitude = v.amplitude0 = vc * vc;

    const float r = std::exp(5.5f - 5.5f * b * stored(Decay));
    const float cd = std::exp(-0.3f * r / sr);
    const float ek = std::exp(stored(DecayKeytrack) * 0.05f * (key - 60.0f));
    // Each 20 keys above 60 multiply the decay rate by e^DecayKeytrack. For example, Decay 0.5 at
    // key 60 and 44100 Hz gives about 0.999894 per sample.
    v.decay = 1.0f - ek * (1.0f - cd);

    const float h = stored(PickupHeight);
    const float dd = 1.0f - (1.0f - stored(PickupDistance)) * e;
    const float on = _pickupOn;
    const float t = _pickupType;
    v.offsetS = 0.07f * h * h;
    v.offsetM = 0.7f * v.offsetS;
    // Electromagnetic and electrostatic branches share this keytracked, distance-scaled
    // denominator; PickupType t weights them, and PickupOn enters squared.
    v.denomM = std::exp((key - 48.0f) * stored(PickupKeytrack) * 0.15f) * (0.1f * dd * dd * dd + 0.002f);
    v.denomS = 0.25f * v.denomM;
    v.gainM = on * on * t * v.denomM;
    v.gainS = on * on * (0.2f * v.denomM + 0.002f) * (1.0f - t);
    v.highpassS = 0.0f;
    // Set to the electromagnetic output for a tine at rest, so its high-pass starts settled and
    // the note begins without a step.
    v.highpassM = -1.0f / (v.offsetS * v.offsetS + v.denomM);

    const float noiseGain = _noiseGain;
    v.noiseOn = noiseGain > 0.01f;
    if (v.noiseOn) {
        v.noiseGain = noiseGain;
        v.noiseCoefficient =
            880.0f * std::exp(stored(NoiseFreqKeytrack) * kPianoSemitone * (key - 69.0f) + stored(NoiseFreq) * 3.3f) /
            sr;
        v.noiseEnvelope = 1.0f;
        v.noiseDecay = _noiseDecay;
        v.noiseLow[0] = v.noiseLow[1] = 0.0f;
        v.noisePhase = 0.0f;
        v.noiseRandom = stored(NoiseRand);
        // Randomises the noise level down by up to NoiseRand, using next() scaled by 1/32767.
        v.noiseFactor = 1.0f - v.noiseRandom + v.noiseRandom * float(_random.next()) / 32767.0f;
    }
    v.lastLeft = v.lastRight = 0.0f;
    v.fade = 1.0f;
}

bool ElectricPianoModel::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    const uint8_t status = bytes[0];
    const uint8_t kind = status & 0xF0;
    // The fixed transposition shifts incoming key 60 to 36; results outside 0..127 start no voice.
    const int32_t k = int32_t(bytes[1]) + kTransposition;
    const bool noteRecord = kind == 0x10 || kind == 0x60 || kind == 0x90;
    // Record kinds 0x10, 0x60 and 0x90 with a nonzero third byte start notes; with a zero one they
    // release, as 0x80 does.
    if (noteRecord && bytes[2] != 0) {
        // A 0x60 record whose float at byte 44 is negative is left unhandled.
        if (kind == 0x60 && recordFloat(bytes, 44) < 0.0f)
            return false;
        if (k < 0 || k > 127)
            return true;
        float pan = 0.5f, decayScale = 1.0f, distance = 1.0f;
        if (kind == 0x60) {
            // Only 0x60 records carry pan, pickup distance and decay scale, as floats at bytes 32,
            // 36 and 40.
            pan = recordFloat(bytes, 32, 0.5f);
            distance = recordFloat(bytes, 36, 1.0f);
            decayScale = recordFloat(bytes, 40, 1.0f);
        }
        Q2Voice* raw = allocateVoice(0, nullptr);
        auto* v = raw ? voiceManager->emplace<ElectricPianoVoice>(raw) : nullptr;
        if (!v) {
            if (raw)
                Q2VoiceUser::killVoice(raw, nullptr);
            return true;
        }
        startVoice(*v, k, bytes[2], pan, decayScale, distance);
        return true;
    }
    if (noteRecord || kind == 0x80) {
        const float release = _release;
        for (Q2Voice* q = head; q; q = q->nextInUser) {
            auto* v = static_cast<ElectricPianoVoice*>(q);
            // Release swaps the decay factor for the release coefficient; voices already fading
            // (state ≤ 0) are skipped.
            if (v->key == k && v->state > 0)
                v->decay = release;
        }
        return true;
    }
    if (kind == 0x20) {
        // Per-key pitch in semitones from the float at byte 4; every voice on that key is retuned.
        const float p = std::exp(kPianoSemitone * recordFloat(bytes, 4));
        for (Q2Voice* q = head; q; q = q->nextInUser)
            if (static_cast<ElectricPianoVoice*>(q)->key == k)
                static_cast<ElectricPianoVoice*>(q)->pitchFactor = p;
        return true;
    }
    if (kind == 0x30) {
        _bend = std::exp(bendSemitones(bytes) * 0.057762265f);
        return true;
    }
    if (kind == 0xB0) {
        // Controller 123 releases every voice regardless of key.
        if (bytes[1] == 123) {
            const float release = _release;
            for (Q2Voice* q = head; q; q = q->nextInUser)
                static_cast<ElectricPianoVoice*>(q)->decay = release;
        }
        return true;
    }
    return false;
}

bool ElectricPianoModel::renderVoice(ElectricPianoVoice& v, float* left, float* right, int32_t frames)
{
    // Fade path: only the last output is shrunk each frame, and the voice ends once both sides
    // fall below kEnd.
    if (v.state <= 0) {
        for (int32_t i = 0; i < frames; ++i) {
            if (std::fabs(v.lastLeft) < kEnd && std::fabs(v.lastRight) < kEnd)
                return false;
            v.lastLeft *= v.fade;
            v.lastRight *= v.fade;
            left[i] += v.lastLeft;
            right[i] += v.lastRight;
        }
        return std::fabs(v.lastLeft) >= kEnd || std::fabs(v.lastRight) >= kEnd;
    }
    const float sr = _sampleRate;
    const float smoothing = 200.0f / sr;
    const float noiseStep = 20.0f / sr;
    const float key2Tune = stored(BellKey2Tune);
    v.pitchTarget = _bend * v.pitchFactor;
    if (std::fabs(v.pitchTarget - v.pitch) < 1e-5f)
        v.pitch = v.pitchTarget;
    // An increment of 1 on the -1..1 phase is half a cycle per sample, the Nyquist limit, so a
    // bell pitched that high is switched off for the rest of the note.
    if (((1.0f - v.pitchTarget) * key2Tune + 1.0f) * v.bellIncrement > 1.0f)
        v.bellOn = false;
    // Reads this voice's column; the column advances at the end, so the next voice reads another.
    const int32_t column = _column;
    const float* n0 = _noise[0].data() + column;
    const float* n1 = _noise[1].data() + column;
    float gain = v.hard ? v.peak : v.ramp;
    for (int32_t i = 0; i < frames; ++i) {
        float nl = 0.0f, nr = 0.0f;
        if (v.noiseOn) {
            v.noisePhase += noiseStep;
            // noiseStep is 20/sr, so the random noise level is redrawn about twenty times a
            // second.
            if (v.noisePhase > 1.0f) {
                v.noisePhase -= 1.0f;
                v.noiseFactor = 1.0f - v.noiseRandom + v.noiseRandom * float(_random.next()) / 32767.0f;
            }
            const float ng = v.amplitude * v.noiseEnvelope * v.noiseRamp * v.noiseGain * v.noiseFactor;
            const int32_t at = i * kColumns;
            // One-pole low-pass per channel; its coefficient decays with the envelope, so the
            // noise grows darker as it fades.
            v.noiseLow[0] += (n0[at] - v.noiseLow[0]) * v.noiseCoefficient;
            v.noiseLow[1] += (n1[at] - v.noiseLow[1]) * v.noiseCoefficient;
            nl = v.noiseLow[0] * ng;
            nr = v.noiseLow[1] * ng;
            v.noiseEnvelope *= v.noiseDecay;
            v.noiseCoefficient *= v.noiseDecay;
            if (v.noiseRamp < 1.0f)
                v.noiseRamp += v.noiseRampStep;
        }
        // Pitch moves toward its target at 200/sr per sample, about 4.5 ms at 44100 Hz.
        v.pitch += (v.pitchTarget - v.pitch) * smoothing;
        v.phase += v.pitch * v.increment;
        if (v.phase > 1.0f)
            v.phase -= 2.0f;
        float bell = 0.0f;
        float bellIn = 0.0f;
        if (v.bellOn) {
            v.bellPhase += ((1.0f - v.pitch) * key2Tune + 1.0f) * v.bellIncrement;
            if (v.bellPhase > 1.0f)
                v.bellPhase -= 2.0f;
            bell = tineShape(v.bellPhase) * v.amplitude * v.bellEnvelope;
            v.bellEnvelope *= v.bellCoefficient;
            bellIn = bell * v.bellPickup;
        }
        // The next amplitude feeds the electrostatic term before it replaces the current one.
        const float aNew = v.amplitude * v.decay;
        if (v.hard) {
            if (v.peak > 1.0f)
                v.peak *= v.peakCoefficient;
            gain = v.peak;
        } else {
            if (v.ramp < 1.0f)
                v.ramp += v.rampStep;
            gain = v.ramp;
        }
        // The phase shifted by 0.5, a quarter of the 2-wide cycle, wrapped back into -1..1.
        const float q = v.phase > 0.5f ? v.phase - 1.5f : v.phase + 0.5f;
        const float xm = tineShape(v.phase) * v.amplitude + bellIn + v.offsetM;
        const float xs = tineShape(q) * aNew + bellIn;
        // Both pickup outputs pass a one-pole high-pass: the 0.01 state update removes their
        // slowly changing offset.
        const float ys = xs / (xm * xm + v.denomS) - v.highpassS;
        v.highpassS += 0.01f * ys;
        const float sm = xs + v.offsetS;
        const float ym = -1.0f / (sm * sm + v.denomM) - v.highpassM;
        v.highpassM += 0.01f * ym;
        const float tine = (ym * v.gainM + ys * v.gainS + bell * v.bellDry) * gain;
        v.amplitude = aNew;
        float l = tine * v.panLeft;
        float r = tine * v.panRight;
        if (v.noiseOn) {
            const float w = v.hard ? 1.0f : v.ramp;
            // Noise is cross-mixed 80/20 into the opposite side and, on soft attacks, scaled by
            // the ramp.
            l = (0.2f * w * nr + 0.8f * w * nl + tine) * v.panLeft;
            r = (0.8f * w * nr + 0.2f * w * nl + tine) * v.panRight;
        }
        left[i] += l;
        right[i] += r;
        v.lastLeft = l;
        v.lastRight = r;
    }
    // Relative level at block end; activity 1 − (1 − g)² maps g = 0.5 to 0.75, and the module
    // keeps the largest across voices.
    const float g = v.amplitude0 > 0.0f ? (v.amplitude / v.amplitude0) * gain * v.levelFactor : 0.0f;
    const float activity = 1.0f - (1.0f - g) * (1.0f - g);
    if (activity > _meter)
        _meter = activity;
    v.level = v.amplitude + v.reportedValue2;
    if (v.noiseEnvelope <= kEnd)
        v.noiseOn = false;
    if (v.bellEnvelope <= kEnd)
        v.bellOn = false;
    // Advances only for voices that rendered sound; faded voices return earlier.
    _column = (_column + 1) % kColumns;
    // A voice stays alive while its tine amplitude is above kEnd, whatever the bell or noise still
    // hold.
    return v.amplitude > kEnd;
}

void ElectricPianoModel::renderBlock(float* left, float* right, int32_t frames)
{
    int32_t noiseVoices = 0;
    for (Q2Voice* q = head; q; q = q->nextInUser)
        noiseVoices += q->state > 0 && static_cast<ElectricPianoVoice*>(q)->noiseOn ? 1 : 0;
    // Every column a voice may read is refreshed, whatever its list position.
    const int32_t columns = noiseVoices > 0 ? std::min(count, kColumns) : 0;
    for (int a = 0; a < 2; ++a) {
        float* n = _noise[a].data();
        for (int32_t i = 0; i < frames; ++i)
            for (int32_t c = 0; c < columns; ++c)
                n[i * kColumns + c] = float(_random.next()) * 2.0f / 32767.0f - 1.0f;
    }
    // The first voice rendered always reads column 0.
    _column = 0;
    for (Q2Voice* q = head; q;) {
        // The next pointer is taken first so the loop can go on after q is killed.
        Q2Voice* after = q->nextInUser;
        if (!renderVoice(*static_cast<ElectricPianoVoice*>(q), left, right, frames))
            Q2VoiceUser::killVoice(q, nullptr);
        q = after;
    }
}

int64_t ElectricPianoModel::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    qxDSP::process(context, channels, frames, flags, offset);
    // The exchange clears the flag and acquires the polyphony that setParameter stored before
    // raising it.
    if (_releaseAll.exchange(false, std::memory_order_acquire)) {
        Q2VoiceUser::releaseAllVoices();
        setMaxVoices(_polyphony);
    }
    // Reset each call, so the reported meter covers only this block.
    _meter = 0.0f;
    if (frames <= 0 || !channels || !channels[0] || !channels[1])
        return 0;
    if (head && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    float* left = channels[0] + offset;
    float* right = channels[1] + offset;
    // Chunks stay within the kColumnFrames frames that each noise column holds; a 512-frame block
    // is one chunk.
    for (int32_t done = 0; done < frames; done += kColumnFrames) {
        const int32_t n = std::min(frames - done, kColumnFrames);
        renderBlock(left + done, right + done, n);
    }
    // Checked after rendering, so if every voice died in this block the flags are left as the base
    // set them.
    if (head && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessInputSilent | zelPlugin::kProcessClearOutputs);
    // The tremolo then runs in place over the whole block, with the same offset.
    return _tremolo->process(channels, channels, frames, flags, offset);
}

} // namespace Zel::Q2
