/*
 * A monophonic bass synthesizer. Notes go onto a note stack whose newest entry sets the pitch
 * target, and the first note, or any note when retrigger is on, loads the per-note envelopes in
 * trigger. Each sample then runs through the morphing oscillators, an optional sine blend, a peak
 * boost tuned to a multiple of the pitch, the three-pole low-pass driven by a decaying cutoff
 * envelope, the amplitude envelope, drive or clipping, and a one-pole high-pass. setParameter only
 * writes settings, which process reads each block. The name and path are text properties, and a
 * fixed-size chunk carries the path.
 */
#include "BasslineMKII.h"

#include "SamplePlayback.h"
#include "FilterMath.h"
#include "RecordFields.h"
#include "qxSharedTypes.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

constexpr float kBasslineTwoPi = 6.2831855f;
// The pitch in Hz held before any note arrives.
constexpr float kBasslineRestIncrement = 65.406395f;
// Boost coefficients are recomputed every 8 samples and ramped linearly to the new set over those
// 8 samples.
constexpr int32_t kBoostRamp = 8;



float softClip1(float x)
{
    const float a = std::fabs(x);
    const float y = a < 0.8f ? a : a < 1.2f ? (-1.25f * a + 3.0f) * a - 0.8f : 1.0f;
    return x < 0.0f ? -y : y;
}

// The same shape on m·x, with knees at 0.9 and 1.1. The output is not divided back by m, so it
// stays within ±1.
float softClip2(float x, float m)
{
    const float a = std::fabs(m * x);
    const float y = a < 0.9f ? a : a < 1.1f ? (-a / 0.4f + 5.5f) * a - 2.025f : 1.0f;
    return x < 0.0f ? -y : y;
}

// Zero at p = 0 and ±1, with peaks of about ±0.33 near p = ±0.51, so one sweep of p over −1..1 is
// one cycle.
float sinePolynomial(float p) { return (0.5f * p * p - 1.5f) * p * p * p + p; }

// A single subtraction keeps the phase within −1..1 as long as each increment added stays below 2.
float wrapBipolar(float p) { return p > 1.0f ? p - 2.0f : p; }

} // namespace

const qxParameterDescriptor* BasslineMKII::table()
{
    using namespace ModuleTypes;
    static const qxParameterDescriptor rows[kParameterCount] = {
        {Wave, "Wave", 0, 0.5f, "Waveform", &basslineMKIIWave(), nullptr, 0},
        {Sub, "Sub", 0, 0.0f, "Sub-Octave", &basslineMKIIPercent(), nullptr, 0},
        {Fifth, "Fifth", 0, 0.0f, "Fifth", &basslineMKIIPercent(), nullptr, 0},
        {StartPhaseMode, "StartPhaseMode", 0, 0.0f, "Start Phase", &basslineMKIIStartPhaseMode(), nullptr, 0},
        {Glide, "Glide", 0, 0.5f, "Glide Time", &basslineMKIIGlide(), nullptr, 0},
        {EQGain, "EQGain", 0, 0.0f, "Boost", &basslineMKIIEqGain(), nullptr, 0},
        {EQFreq, "EQFreq", 0, 0.5f, "Boost Freq", &basslineMKIIEqFreq(), nullptr, 0},
        {EQEnv, "EQEnv", 0, 0.5f, "Boost Env", &basslineMKIIEqEnv(), nullptr, 0},
        {Cutoff, "Cutoff", 0, 0.5f, "Cutoff", &basslineMKIICutoff(), nullptr, 0},
        {Reso, "Reso", 0, 0.5f, "Reso", &basslineMKIIPercent(), nullptr, 0},
        {EnvMod, "EnvMod", 0, 0.75f, "Filter Env", &basslineMKIIEnvMod(), nullptr, 0},
        {HPFCutoff, "HPFCutoff", 0, 0.0f, "HP Cutoff", &basslineMKIIHpfCutoff(), nullptr, 0},
        {Attack, "Attack", 0, 0.5f, "Attack", &basslineMKIIAttack(), nullptr, 0},
        {AmpDecay, "AmpDecay", 0, 0.88413f, "Amp Decay", &basslineMKIIPercent(), nullptr, 0},
        {FilterDecay, "FilterDecay", 0, 0.5f, "Filter Decay", &basslineMKIIPercent(), nullptr, 0},
        {PitchAttack, "PitchAttack", 0, 0.0f, "Pitch Mod", &basslineMKIIPercent(), nullptr, 0},
        {Drive, "Drive", 0, 0.0f, "Drive", &basslineMKIIPercent(), nullptr, 0},
        {DriveType, "DriveType", 0, 0.0f, "Drive Type", &basslineMKIIDriveType(), nullptr, 0},
        {VeloToAmp, "VeloToAmp", 0, 0.5f, "Velo-Amp", &basslineMKIIPercent(), nullptr, 0},
        {VeloToFilter, "VeloToFilter", 0, 0.0f, "Velo-Filter", &basslineMKIIPercent(), nullptr, 0},
        {VeloToEQ, "VeloToEQ", 0, 0.0f, "Velo-Boost", &basslineMKIIPercent(), nullptr, 0},
        {RetriggerEnv, "RetriggerEnv", 0, 0.0f, "Env Retrigger", &basslineMKIIRetrigger(), nullptr, 0},
        {PitchBendRange, "PitchBendRange", 0, 0.2f, "Bend Range", &basslineMKIIPitchBendRange(), nullptr, 0},
        {Level, "Level", 0, 0.7071f, "Level", &basslineMKIILevel(), nullptr, 0},
    };
    return rows;
}

BasslineMKII::BasslineMKII(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    bindParameterTable(table(), kParameterCount, kParameterCount);
    // A default path, so the chunk and path properties have text before any is set.
    path = "Default";
    prepare(nullptr);
}

qxDSP* BasslineMKII::create(qxDSP* parent, qxStreamInfo* info) { return new BasslineMKII(parent, info); }

bool BasslineMKII::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    sampleRate = sampleRateOf(streamInfo);
    T = 1.0f / sampleRate;
    const int32_t blockSize = streamInfo && streamInfo->getBlockSize() > 0 ? streamInfo->getBlockSize() : 512;
    notes.clear();
    main.clear();
    fifth.clear();
    filter.clear();
    std::memset(sinePhase, 0, sizeof sinePhase);
    currentInc = targetInc = kBasslineRestIncrement * T;
    bendFactor = 1.0f;
    pitchEnv = y = previousX = previousAmp = previousBoost = 0.0f;
    filterEnv = filterGoal = cutoffRatio = modController = modTerm = 0.0f;
    filterReference = 1.0f;
    boostGoal = boostGain = 0.0f;
    std::memset(bqStep, 0, sizeof bqStep);
    std::memset(bqState, 0, sizeof bqState);
    bq[0] = 1.0f;
    bq[1] = bq[2] = bq[3] = bq[4] = 0.0f;
    bqCountdown = 0;
    attackValue = 1.0f;
    attackRate = 0.0f;
    attacking = false;
    amplitude = envelope = 0.0f;
    decayMultiplier = 1.0f;
    fastRise = false;
    velocityGain = 1.0f;
    highpassState = tail = 0.0f;
    // K is a one-pole coefficient near 100 Hz; at 44.1 kHz K ≈ 0.99773. The other rates scale its
    // distance from 1: fastRiseK, for example, is 25 times quicker, at about 0.943.
    K = std::exp(-100.12f * T);
    fastRiseK = 1.0f - 25.0f * (1.0f - K);
    releaseSmoothing = 1.0f - 8.0f * (1.0f - K);
    releaseMultiplier = 1.0f - 0.01f * (1.0f - K);
    quietK = 1.0f - 2.0f * (1.0f - K);
    decayFactor = smoothing = quietK;
    s = 1.0f - std::exp(-48.42422f * T);
    pitchEnvDecay = std::exp(-89.38f * T);
    tailFactor = 1.0f - 0.2f * (1.0f - K);
    // Parameters are applied only after T is known, because many settings scale with it.
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, values[i]);
    rampStep = zel::fadeStep(sampleRate, blockSize);
    // The smoothed values start at their targets. The exception is outputGain, which starts at 0
    // so the first block fades in.
    currentDrive = settings.driveGain;
    currentSoftClip = settings.softClipGain;
    currentClip = settings.clipGain;
    outputGain = 0.0f;
    noteCutoff = settings.baseCutoff;
    seenCutoffVersion = settings.cutoffVersion;
    boostFrequencyFactor = settings.boostFrequency;
    return true;
}

void BasslineMKII::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    switch (index) {
    case Wave:
        // The top quarter of the range fades in a sine blend of up to 2.5 while the saw drops as
        // (1 − k)².
        if (value >= 0.75f) {
            const float k = (value - 0.75f) * 4.0f;
            settings.wave = 0.0f;
            settings.sineBlend = 2.5f * k;
            settings.sawScale = (1.0f - k) * (1.0f - k);
        } else {
            const float y_ = 1.3333334f * value;
            // Below 0.75 the mix goes from doubled saw (1.5) through saw (1) to square (0). For
            // example, value 0.5 gives y_ = 0.667 and wave 0.667.
            settings.wave = y_ < 0.5f ? 1.5f - y_ : 2.0f - 2.0f * y_;
            settings.sineBlend = 0.0f;
            settings.sawScale = 1.0f;
        }
        // Level depends on wave, so it is recomputed.
        setParameter(Level, values[Level]);
        break;
    case Sub: settings.subLevel = 0.71f * value; break;
    case Fifth: settings.fifthLevel = value; break;
    case StartPhaseMode: settings.startPhase = ModuleTypes::basslineMKIIStartPhaseMode().getIndex(value); break;
    // Glide rate falls exponentially with the value, from about 245 per second at 0 to about 4.5
    // at 1, as a one-pole step per sample.
    case Glide: settings.glide = 1.0f - std::exp(-std::exp(5.5f - 4.0f * value) * T); break;
    // Boost covers 0 to 48 dB, shifted by EQEnv's offset.
    case EQGain: settings.boost = std::clamp(value + settings.boostGainOffset, 0.0f, 1.0f) * 48.0f; break;
    case EQFreq:
        settings.boostFrequency = ModuleTypes::basslineMKIIEqFreq().getPlainValue(
            std::clamp(value + settings.boostFrequencyOffset, 0.0f, 1.0f));
        break;
    case EQEnv: {
        // Above 0.5 the knob lowers the boost frequency and adds a frequency sweep. Below it, it
        // lowers the boost gain and adds a gain sweep. For example, 0.25 gives an offset of −0.25
        // and a sweep of 24 dB.
        const float h = value > 0.5f ? 2.0f * value - 1.0f : 0.0f;
        settings.boostFrequencyOffset = -0.5f * h * h;
        settings.boostFrequencyEnv = 100.0f * h * h * h * h;
        const float g = value < 0.5f ? 0.5f - value : 0.0f;
        settings.boostGainOffset = -g;
        settings.boostGainEnv = 96.0f * g;
        // Both rows read the offsets set above, so they are recomputed.
        setParameter(EQFreq, values[EQFreq]);
        setParameter(EQGain, values[EQGain]);
        break;
    }
    case Cutoff:
        // The cutoff is exponential in the value: 0.5 with no offset gives 220 · e³ ≈ 4419 Hz, as
        // a fraction of the sample rate. The version bump makes process take the new cutoff.
        settings.baseCutoff = 220.0f * std::exp((value + settings.cutoffOffset) * 6.0f) * T;
        settings.cutoffVersion = settings.cutoffVersion + 1;
        break;
    // Damping falls from 1.5 at 0 to 0.02 at full resonance.
    case Reso: settings.damping = (1.0f - value) * (1.0f - value) * 1.48f + 0.02f; break;
    case EnvMod: {
        // Below 0.5 the envelope sweeps downward, to at most −0.99, and the base cutoff rises.
        // Above 0.5 it sweeps upward, to at most 100. The default of 0.75 gives h = 0.5, an offset
        // of −0.125 and an amount of 6.25.
        const float h = std::fabs(2.0f * value - 1.0f);
        if (value < 0.5f) {
            settings.cutoffOffset = 0.5f * h * h;
            settings.envAmount = -0.99f * h;
        } else {
            settings.cutoffOffset = -0.5f * h * h;
            settings.envAmount = 100.0f * h * h * h * h;
        }
        setParameter(Cutoff, values[Cutoff]);
        break;
    }
    case HPFCutoff: settings.highpass = warpCoefficient(ModuleTypes::basslineMKIIHpfCutoff().getPlainValue(value) * T); break;
    case Attack:
        if (value > 0.5f) {
            // Above 0.5 the attack starts up to 8 times too loud. The negative rate tells trigger
            // to derive the real rate from the pitch.
            settings.attackStart = 1.0f + 7.0f * (2.0f * value - 1.0f);
            settings.attackRate = -0.1f;
        } else if (value < 0.5f) {
            settings.attackStart = 0.0f;
            // Below 0.5 the attack rises from 0 in 0.05 − 0.1·value seconds, so value 0 gives 50
            // ms and 0.25 gives 25 ms.
            settings.attackRate = T / (0.05f - 0.1f * value);
        } else {
            settings.attackStart = 1.0f;
            settings.attackRate = 0.0f;
        }
        break;
    // At the top of the range a factor of 1 means the amplitude does not decay.
    case AmpDecay: settings.ampDecay = value > 0.995f ? 1.0f : std::exp(-std::exp(4.5f - 5.7f * value) * T); break;
    case FilterDecay:
        // At the top of the range a step of 0 holds the filter envelope and the boost sweep where
        // trigger left them.
        settings.filterDecay = value > 0.995f ? 0.0f : 1.0f - std::exp(-std::exp(4.8f - 4.6f * value) * T);
        break;
    case PitchAttack: settings.pitchEnvAmount = 7.0f * value * value; break;
    case Drive: {
        settings.driveGain = 8.0f * value * value + 1.0f;
        settings.knee = value >= 0.01f ? 4.0f : 40.0f;
        const float m = 20.0f * value * value * value + 0.125f;
        settings.softClipGain = m;
        // Below 0.21, clipGain = 2.5/m offsets the soft-clip gain. At 0.21, m ≈ 0.31, so 2.5/m ≈
        // 8.06, which joins the fixed value.
        settings.clipGain = value < 0.21f ? 2.5f / m : 8.058798f;
        break;
    }
    case DriveType: settings.clip = value > 0.5f; break;
    case VeloToAmp: settings.veloAmp = value; break;
    case VeloToFilter: settings.veloFilter = value; break;
    case VeloToEQ: settings.veloBoost = value; break;
    case RetriggerEnv: settings.retrigger = value > 0.5f; break;
    case PitchBendRange: settings.bendRange = ModuleTypes::basslineMKIIPitchBendRange().getIndex(value); break;
    // The level is scaled up for mixes nearer the doubled saw.
    case Level: settings.level = 0.015f * value * value * settings.wave + 0.06f * value * value; break;
    default: break;
    }
}

void BasslineMKII::setText(std::string& target, const char* data, uint32_t size)
{
    // Null data or fewer than 2 bytes clear the text. Otherwise the copy stops at the first NUL or
    // after size bytes.
    if (!data || size < 2)
        target.clear();
    else
        target.assign(data, strnlen(data, size));
}

bool BasslineMKII::setProperty(uint32_t id, const void* data, uint32_t size)
{
    const char* text = static_cast<const char*>(data);
    if (id == zel::fourCC("chnk") || id == zel::fourCC("chna")) {
        int32_t magic = 0;
        // Only a chunk of exactly kChunkSize bytes that starts with kChunkMagic is accepted. Its
        // remaining bytes set the path.
        if (!data || size != uint32_t(kChunkSize))
            return false;
        std::memcpy(&magic, data, 4);
        if (magic != kChunkMagic)
            return false;
        return setProperty(kPathId, text + 4, uint32_t(kChunkSize - 4));
    }
    if (id != kNameId && id != kPathId)
        return false;
    if (id == kNameId) {
        setText(name, text, size);
    } else {
        setText(path, text, size);
        const size_t slash = path.find_last_of("/\\");
        // Setting the path also sets the name to the part after the last slash or backslash.
        name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    if (observer)
        observer->notify(this, qxObserver::kUserNotification, int32_t(id), 0.0f, nullptr, 0);
    return true;
}

void* BasslineMKII::getProperty(uint32_t id, int32_t* size)
{
    int32_t n = 0;
    void* answer = nullptr;
    if (id == kNameId || id == kPathId) {
        std::string& text = id == kNameId ? name : path;
        // Empty text answers null with size 0. Otherwise the size counts the terminator.
        if (!text.empty()) {
            answer = text.data();
            n = int32_t(text.size()) + 1;
        }
    } else if (id == zel::fourCC("chnk") || id == zel::fourCC("chna")) {
        std::memset(chunk, 0, sizeof chunk);
        const int32_t magic = kChunkMagic;
        std::memcpy(chunk, &magic, 4);
        // The path is cut to kChunkSize − 5 bytes, which keeps at least one zero byte after it.
        std::memcpy(chunk + 4, path.data(), std::min<size_t>(path.size(), kChunkSize - 5));
        answer = chunk;
        n = kChunkSize;
    }
    if (size)
        *size = n;
    return answer;
}

void BasslineMKII::trigger(int32_t velocity, bool retriggered)
{
    const float start = settings.attackStart;
    const float rate = settings.attackRate;
    attackValue = start;
    // A negative setting makes the overshoot fall back at 3 · pitch increment · (start − 1) per
    // sample, so it settles in the same number of samples whatever the start. For example, start 4
    // and an increment of 0.01 give −0.09, which reaches 1 in about 34 samples.
    attackRate = rate < 0.0f ? -3.0f * targetInc * (start - 1.0f) : rate;
    attacking = attackRate != 0.0f && attackValue != 1.0f;
    const float v = float(velocity);
    // A curve with h(0) = 0 and h(127) ≈ 1.
    const float h = (0.0048664f * v + 1.0f) * 0.0048664f * v;
    const float va = settings.veloAmp;
    velocityGain = va * h + 1.0f - va;
    const float vf = settings.veloFilter;
    // Velocity-to-filter scales the Cutoff value by 0.2 to 1 according to velocity. With vf = 0
    // the factor is 1, which matches the base cutoff.
    const float l = 220.0f *
                    std::exp(((vf * 0.8f * v / 127.0f + (1.0f - vf) * 0.8f + 0.2f) * values[Cutoff] +
                              settings.cutoffOffset) * 6.0f) * T;
    noteCutoff = l;
    seenCutoffVersion = settings.cutoffVersion;
    const float amount = settings.envAmount;
    // The filter envelope starts at (amount + 1) times the note cutoff and falls to it. The start
    // is kept as filterReference so process can follow later cutoff changes.
    filterEnv = filterReference = (amount + 1.0f) * l;
    filterGoal = l;
    // The cutoff ratio restarts at 0 and rises with s, so the filter opens from closed on each
    // trigger.
    cutoffRatio = 0.0f;
    // A triggered note jumps to its pitch. Only untriggered legato notes glide.
    currentInc = targetInc;
    pitchEnv = settings.pitchEnvAmount;
    modTerm = modController;
    const float vb = settings.veloBoost;
    const float t = vb * h + 1.0f - vb;
    const float boost = settings.boost;
    boostGoal = t * boost;
    // The boost starts with the envelope gain added, capped at 48 dB, and falls to boostGoal at
    // the filter decay rate.
    boostGain = std::min(t * (boost + settings.boostGainEnv), 48.0f);
    boostFrequencyFactor = (1.0f + settings.boostFrequencyEnv) * settings.boostFrequency;
    envelope = 1.0f;
    decayFactor = settings.ampDecay;
    decayMultiplier = 1.0f;
    smoothing = K;
    // On retrigger the amplitude may rise at the faster rate.
    fastRise = retriggered;
}

void BasslineMKII::startRelease()
{
    // In release the amplitude decays at K, and the multiplier makes that decay faster each
    // sample.
    decayFactor = K;
    decayMultiplier = releaseMultiplier;
    smoothing = releaseSmoothing;
    fastRise = false;
}

bool BasslineMKII::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    const uint8_t status = bytes[0];
    const uint8_t kind = status & 0xF0;
    const bool start = status == 0x10 || kind == 0x90;
    // A note starts only with velocity above 0 and a key above 1.
    if (start && bytes[2] > 0 && bytes[1] > 1) {
        MonoNoteStack::Note note = {};
        if (status == 0x10) {
            std::memcpy(&note, bytes, sizeof note);
            note.pitchOffset = finiteOr(note.pitchOffset, 0.0f);
        } else {
            note.status = 0x10;
            note.key = bytes[1];
            note.velocity = bytes[2];
            note.gain = 1.0f;
        }
        notes.push(note);
        // Pitch always follows the newest note, whether or not it triggers.
        targetInc = basslineIncrement(float(note.key + note.keyOffset) + note.pitchOffset - 69.0f, T);
        if (notes.count() == 1) {
            // Oscillators and filters are reset only when the previous note has died away. Start
            // phase modes 1 and 2 then fix the oscillator and sine phases; other modes keep them
            // running.
            if (amplitude < 0.001f) {
                main.clear();
                fifth.clear();
                filter.clear();
                y = previousX = previousAmp = previousBoost = 0.0f;
                std::memset(bqState, 0, sizeof bqState);
                const int32_t mode = settings.startPhase;
                if (mode == 1 || mode == 2) {
                    const float phase = mode == 1 ? 0.5f : 0.0f;
                    for (BasslineOscillator* o : {&main, &fifth}) {
                        o->phase = phase;
                        o->halfStepDue = mode == 1;
                    }
                    for (float& p : sinePhase)
                        p = mode == 1 ? 0.0f : -1.0f;
                }
            }
            trigger(bytes[2], false);
        } else if (settings.retrigger) {
            trigger(bytes[2], true);
        }
        return true;
    }
    if (start || kind == 0x80) {
        // A release that uncovers an earlier held note glides back to it. When none is left, the
        // amplitude releases.
        if (const MonoNoteStack::Note* next = notes.release(bytes[1]))
            targetInc = basslineIncrement(float(next->key + next->keyOffset) + next->pitchOffset - 69.0f, T);
        else
            startRelease();
        return true;
    }
    if (status == 0x30) {
        // The bend amount times the range, plus an offset, in semitones.
        bendFactor = std::exp2((float(settings.bendRange) * recordFloat(bytes, 4) + recordFloat(bytes, 8)) / 12.0f);
        return true;
    }
    if (kind == 0xB0) {
        const int32_t value = bytes[2];
        if (bytes[1] == 1) {
            // The mod wheel raises the cutoff by up to 20 times its own value.
            modController = float(value) * 20.0f / 127.0f;
        } else if (bytes[1] == 7) {
            // Volume is square-law: 127 gives 127² · 6.2e-5 ≈ 1.
            masterGain = float(value * value) * 6.200012e-5f;
        } else if (bytes[1] == 120 || bytes[1] == 123) {
            notes.clear();
            // All-notes-off fades at K without the release's speed-up.
            decayFactor = smoothing = K;
            fastRise = false;
        }
        return true;
    }
    return false;
}

void BasslineMKII::updateBoostCoefficients(float frequencyFactor, float gainDb, float u)
{
    // The peak sits at frequencyFactor times the pitch in Hz, capped at 20 kHz and at 0.49 of the
    // sample rate. A = 10^(dB/40), and Q is fixed through alpha = 0.1·sin(w0).
    const float f = std::min(frequencyFactor * u / T, 20000.0f);
    const float w0 = kBasslineTwoPi * std::min(f * T, 0.49f);
    const float alpha = 0.1f * std::sin(w0);
    const float A = std::sqrt(std::pow(10.0f, gainDb / 20.0f));
    const float c = std::cos(w0);
    const float a0 = 1.0f + alpha / A;
    // Peaking coefficients normalised by a0, in the order b0, b1, b2, a1, a2. The feedback ones
    // are negated in process.
    const float next[5] = {(1.0f + alpha * A) / a0, -2.0f * c / a0, (1.0f - alpha * A) / a0, -2.0f * c / a0,
                           (1.0f - alpha / A) / a0};
    for (int32_t i = 0; i < 5; ++i)
        bqStep[i] = (next[i] - bq[i]) / float(kBoostRamp);
}

int64_t BasslineMKII::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    qxDSP::process(context, channels, frames, flags, offset);
    float* left = channels[0] + offset;
    float* right = channels[1] + offset;
    // Once the note is nearly silent, the decay and smoothing switch to the quiet rate.
    if (!attacking && amplitude + envelope < 0.01f) {
        decayFactor = smoothing = quietK;
        fastRise = false;
    }
    if (attacking || amplitude + envelope >= 0.001f) {
        currentSoftClip += (settings.softClipGain - currentSoftClip) * s;
        currentClip += (settings.clipGain - currentClip) * s;
        const float drive = settings.driveGain;
        const float driveRamp = (drive - currentDrive) * rampStep;
        const float gainTarget = settings.level * masterGain * velocityGain;
        const float gainRamp = (gainTarget - outputGain) * rampStep;
        const float w = settings.wave;
        const float blend = settings.sineBlend;
        const float sawScale = settings.sawScale;
        const float subLevel = settings.subLevel;
        const float fifthLevel = settings.fifthLevel;
        const float glide = settings.glide;
        const float hp = settings.highpass;
        const float boostFrequencySetting = settings.boostFrequency;
        const float filterDecay = settings.filterDecay;
        const float damping = settings.damping;
        const float gMax = 1.95f - 0.8f * damping;
        const float amount = settings.envAmount;
        const float q = settings.knee;
        const bool clip = settings.clip;
        // A Cutoff change replaces the note's velocity-scaled cutoff.
        const int32_t version = settings.cutoffVersion;
        if (version != seenCutoffVersion) {
            seenCutoffVersion = version;
            noteCutoff = settings.baseCutoff;
        }
        // Right after trigger with no cutoff change this is 1. Later cutoff changes scale the
        // envelope through it.
        const float ratioTarget = (amount + 1.0f) * noteCutoff / filterReference;
        for (int32_t i = 0; i < frames; ++i) {
            currentInc += (targetInc - currentInc) * glide;
            // The pitch envelope, bend and glide all act on the increment itself.
            const float u = (1.0f + pitchEnv) * bendFactor * currentInc;
            pitchEnv *= pitchEnvDecay;
            main.step(u, w, subLevel);
            // The fifth runs at 1.5 times the pitch with no sub step.
            fifth.step(1.5f * u, w, 0.0f);
            // Sine phases run from −1 to 1: 2u gives the fundamental, 3u the fifth and u the
            // sub-octave.
            sinePhase[0] = wrapBipolar(sinePhase[0] + 2.0f * u);
            sinePhase[1] = wrapBipolar(sinePhase[1] + 3.0f * u);
            sinePhase[2] = wrapBipolar(sinePhase[2] + u);
            // A leaky integrator turns the band-limited steps into the waveform, with the ramp
            // slope w·u taken out so the output does not drift. hp sets the leak.
            y = (fifth.blep.read() - 1.5f * w * u) * fifthLevel + (main.blep.read() - w * u) - y * hp + y;
            float x = y;
            if (blend > 0.0f) {
                x = sinePolynomial(sinePhase[0]) * blend + y * sawScale;
                if (subLevel > 0.0f || fifthLevel > 0.0f)
                    x += (sinePolynomial(sinePhase[2]) * subLevel + sinePolynomial(sinePhase[1]) * fifthLevel) * blend;
            }
            // Peak boost at a multiple of the pitch.
            boostFrequencyFactor += (boostFrequencySetting - boostFrequencyFactor) * filterDecay;
            boostGain += (boostGoal - boostGain) * filterDecay;
            if (--bqCountdown < 0) {
                bqCountdown = kBoostRamp - 1;
                updateBoostCoefficients(boostFrequencyFactor, boostGain, u);
            }
            for (int32_t k = 0; k < 5; ++k)
                bq[k] += bqStep[k];
            const float b = bq[0] * x + bq[1] * bqState[0] + bq[2] * bqState[1] - bq[3] * bqState[2] - bq[4] * bqState[3];
            bqState[1] = bqState[0];
            bqState[0] = x;
            bqState[3] = bqState[2];
            bqState[2] = b;
            // Soft-clipping both the midpoint and the sample, then averaging, softens the clip's
            // harsh edges.
            const float boosted = (softClip1((b + previousBoost) * 0.5f) + softClip1(b)) * 0.5f;
            previousBoost = b;
            // Filter.
            filterEnv += (filterGoal - filterEnv) * filterDecay;
            cutoffRatio += (ratioTarget - cutoffRatio) * s;
            modTerm += (modController - modTerm) * s;
            const float cutoff = cutoffRatio * filterEnv * (1.0f + modTerm);
            // The filter takes the sum of this input and the last one, as tick expects. gMax keeps
            // g below 1.95 − 0.8·damping, for example 1.934 at full resonance.
            const float filtered = filter.tick(boosted + previousX, damping, std::min(gMax, cutoff));
            previousX = boosted;
            // Amplitude.
            if (attacking) {
                attackValue += attackRate;
                // The attack ends when it crosses 1 from either side.
                if ((attackRate > 0.0f && attackValue >= 1.0f) || (attackRate < 0.0f && attackValue <= 1.0f)) {
                    attackValue = 1.0f;
                    attacking = false;
                }
            }
            const float target = envelope * attackValue;
            // The faster coefficient applies only while rising on a retrigger.
            const float k = fastRise && target > amplitude ? fastRiseK : smoothing;
            amplitude += (target - amplitude) * k;
            // The multiplier is 1 except in release, where it makes the envelope fall ever faster.
            decayFactor *= decayMultiplier;
            envelope *= decayFactor;
            const float a = filtered * amplitude;
            // Drive.
            const float mean = (a + previousAmp) * 0.5f;
            float driven;
            if (clip) {
                driven = (softClip2(mean, currentSoftClip) + softClip2(a, currentSoftClip)) * currentClip * 0.5f;
            } else {
                const float t = currentDrive * mean;
                // |q + t| − |t − q| is 2t clamped to ±2q. For example, t = 1 with q = 4 gives 2. A
                // knee of 40 at near-zero drive keeps this part linear.
                driven = (std::fabs(q + t) + mean - std::fabs(t - q)) * 0.804f + 1.2f * softClip2(a, currentSoftClip);
            }
            previousAmp = a;
            currentDrive += driveRamp;
            outputGain += gainRamp;
            // A one-pole high-pass at the HPFCutoff coefficient.
            const float o = outputGain * driven + 1e-8f - highpassState;
            highpassState += o * hp;
            left[i] += o;
            right[i] += o;
            // The last output is kept so a decaying tail can follow once the voice is silent.
            tail = o;
        }
    } else if (std::fabs(tail) >= 1e-8f) {
        // The tail avoids a step when rendering stops.
        for (int32_t i = 0; i < frames; ++i) {
            tail *= tailFactor;
            left[i] += tail;
            right[i] += tail;
        }
    }
    // The silent flag is cleared on every call, even when only the tail or nothing was written.
    if (flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    return 0;
}

} // namespace Zel::Q2
