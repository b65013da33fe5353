/*
 * Builds harmony voices over a sung input. applyParameter turns each parameter change into
 * per-voice note values, gains, formant factors and delay lengths held in atomics, and process
 * reads them on the audio thread. For each sample, process pushes the mono input into the shared
 * history and ticks each AutoTuneVoice, whose analysis calls back correctFrequency for the retuned
 * frequency from targetShift. Each voice then runs through its own delay line and is panned into
 * the harmony sum, which passes three peaking bands whose gain and frequency glide toward their
 * targets before the dry lead is mixed back. midiEvent feeds the chord used by the Triad and Root
 * modes, and prepare with stream info must run before process does any work, since it allocates
 * the buffers process checks for.
 */
#include "VocalHarmonizer.h"

#include "PitchCorrection.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// Option strings list labels from the highest value to the lowest, so option index 0 is the top
// note or interval; noteOf turns an index back into a value.
ZEL_SHARED_TYPE(qxParameterTypeExp, smoothTime, 5.0f, 200.0f, "ms", "%.0f")
ZEL_SHARED_TYPE(qxParameterTypeString, modeOptions, "Scale|Chroma|Fixed|Triad|Root|Root+Scale")
ZEL_SHARED_TYPE(qxParameterTypeString, scaleNotes,
                "Oct+|7th+|6th+|5th+|4th+|3rd+|2nd+|Unison|7th-|6th-|5th-|4th-|3rd-|2nd-|Oct-")
ZEL_SHARED_TYPE(qxParameterTypeString, semitoneNotes,
                "+24|+23|+22|+21|+20|+19|+18|+17|+16|+15|+14|+13|+12|+11|+10|+9|+8|+7|+6|+5|+4|+3|+2|+1|0|-1|-2|-3|"
                "-4|-5|-6|-7|-8|-9|-10|-11|-12|-13|-14|-15|-16|-17|-18|-19|-20|-21|-22|-23|-24")
ZEL_SHARED_TYPE(qxParameterTypeString, fixedNotes,
                "G#6|G6|F#6|F6|E6|D#6|D6|C#6|C6|B5|A#5|A5|G#5|G5|F#5|F5|E5|D#5|D5|C#5|C5|B4|A#4|A4|G#4|G4|F#4|F4|E4|"
                "D#4|D4|C#4|C4|B3|A#3|A3|G#3|G3|F#3|F3|E3|D#3|D3|C#3|C3|B2|A#2|A2|G#2|G2|F#2|F2|E2|D#2|D2|C#2|C2|B1|"
                "A#1|A1|G#1|G1")
ZEL_SHARED_TYPE(qxParameterTypeString, triadNotes, "Highest|Higher|High|Unison|Low|Lower|Lowest")
ZEL_SHARED_TYPE(qxParameterTypeFloat, formantShift, "%.1f", "", -7.0f, 7.0f)
ZEL_SHARED_TYPE(qxParameterTypeSquared, freeDelay, "%.1f", "ms", 0.0f, 1000.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, syncedDelay,
                "0|1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|5/8|3/4|7/8|4/4")
ZEL_SHARED_TYPE(qxParameterTypeFloat, bandGainType, "%.1f", "dB", -12.0f, 12.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, highFrequency, "%.0f", "Hz", 1000.0f, 20000.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, midFrequency, "%.0f", "Hz", 200.0f, 4000.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, lowFrequency, "%.0f", "Hz", 20.0f, 800.0f)

// The note type of each mode (both Root modes share one).
const qxParameterType* noteType(int32_t mode)
{
    using namespace VocalHarmonizerParameters;
    // Chroma, Root and Root+Scale all present the 49 semitone labels; any other mode value falls
    // back to the scale intervals.
    switch (mode) {
    case ChromaMode:
        return &semitoneNotes();
    case FixedMode:
        return &fixedNotes();
    case TriadMode:
        return &triadNotes();
    case RootMode:
    case RootScaleMode:
        return &semitoneNotes();
    default:
        return &scaleNotes();
    }
}

// Semitone steps for the 15 scaleNotes options in label order: index 0 "Oct+" is 12, index 7
// "Unison" is 0, index 14 "Oct-" is -12.
constexpr int32_t kScaleSteps[15] = {12, 10, 8, 7, 5, 3, 1, 0, -2, -4, -5, -7, -9, -11, -12};

// The note value n of option i in a mode. Chroma and Triad count so that the
// option's label holds ("0" is the sung note, "Highest" walks up).
int32_t noteOf(int32_t mode, int32_t i)
{
    using namespace VocalHarmonizerParameters;
    // Indices are clamped to each list's size, so an out-of-range index picks an end option.
    // Chroma index 24 ("0") gives 0; Fixed index 0 ("G#6") gives 59 and index 61 ("G1") gives -2;
    // Triad index 3 ("Unison") gives 0; the Root modes give 36 - i, so index 24 gives 12, which
    // targetShift adds to the chord root.
    switch (mode) {
    case ChromaMode:
        return 24 - std::clamp(i, 0, 48);
    case FixedMode:
        return 59 - std::clamp(i, 0, 61);
    case TriadMode:
        return 3 - std::clamp(i, 0, 6);
    case RootMode:
    case RootScaleMode:
        return 36 - std::clamp(i, 0, 48);
    default:
        return kScaleSteps[std::clamp(i, 0, 14)];
    }
}

// Delay lengths in quarter notes, one per syncedDelay label in the same order: "1/16" is 0.25,
// "1/4" is 1, "4/4" is 4.
constexpr float kVocalSyncedQuarters[21] = {0.0f,        1.0f / 16.0f, 1.0f / 12.0f, 3.0f / 32.0f, 1.0f / 8.0f,
                                       1.0f / 6.0f, 3.0f / 16.0f, 0.25f,        1.0f / 3.0f,  0.375f,
                                       0.5f,        2.0f / 3.0f,  0.75f,        1.0f,         4.0f / 3.0f,
                                       1.5f,        2.0f,         2.5f,         3.0f,         3.5f,
                                       4.0f};

constexpr float kModulationPeriods[VocalHarmonizer::kVoices] = {2.0f, 3.0f, 4.0f, 1.5f};
// Frequency ratio of one equal-tempered semitone; pow(kVocalSemitone, s) turns a shift of s
// semitones into a ratio, so 12 gives 2.
constexpr float kVocalSemitone = 1.0594631f;

// Expands to four rows for voices 1 to 4, ids and labels suffixed with the voice number, all with
// the same default and type.
#define ZEL_VOICE_ROWS(base, id, label, value, type)                                                                   \
    {base, id "1", 0, value, label " 1", type, nullptr, 0}, {base + 1, id "2", 0, value, label " 2", type, nullptr, 0}, \
        {base + 2, id "3", 0, value, label " 3", type, nullptr, 0},                                                    \
        {base + 3, id "4", 0, value, label " 4", type, nullptr, 0}

const qxParameterDescriptor* vocalHarmonizerTable()
{
    using namespace VocalHarmonizerParameters;
    using namespace PitchCorrection;
    // Built once and shared by every instance; the array is indexed by parameter, so rows must
    // stay in Index order. The Note and Delay rows here only supply defaults;
    // getParameterDescriptor serves per-instance copies whose type follows the voice's mode and
    // Sync.
    static const qxParameterDescriptor rows[Count] = {
        {Range, "Range", 0, 0.5f, "Voice Range", &rangeOptions(), nullptr, 0},
        {Key, "Key", 0, 0.64f, "Key", &keyOptions(), nullptr, 0},
        {Scale, "Scale", 0, 0.08f, "Scale", &scaleOptions(), nullptr, 0},
        {TimeHumanize, "TimeHumanize", 0, 0.4f, "Timing Humanize", &EffectTypes::percent(), nullptr, 0},
        {TuneHumanize, "TuneHumanize", 0, 0.2f, "Tuning Humanize", &EffectTypes::percent(), nullptr, 0},
        {Smooth, "Smooth", 0, 0.5f, "Smooth", &smoothTime(), nullptr, 0},
        {Reference, "Reference", 0, 0.5f, "Reference", &PitchCorrection::reference(), nullptr, 0},
        {Sync, "Sync", 0, 1.0f, "Delay Sync", &EffectTypes::onOff(), nullptr, 0},
        {RootOctSplit, "RootOctSplit", 0, 0.64f, "Root Mode Split", &keyOptions(), nullptr, 0},
        {LeadVol, "LeadVol", 0, 1.0f, "LeadVol", &EffectTypes::levelTo0dB(), nullptr, 0},
        {HarmVol, "HarmVol", 0, 0.7f, "HarmVol", &EffectTypes::levelTo0dB(), nullptr, 0},
        ZEL_VOICE_ROWS(On1, "On", "On", 1.0f, &EffectTypes::onOff()),
        ZEL_VOICE_ROWS(Mode1, "Mode", "Mode", 0.0f, &modeOptions()),
        {Note1, "Note1", 0, 0.36f, "Note 1", &scaleNotes(), nullptr, 0},
        {Note1 + 1, "Note2", 0, 0.36f, "Note 2", &scaleNotes(), nullptr, 0},
        {Note1 + 2, "Note3", 0, 0.72f, "Note 3", &scaleNotes(), nullptr, 0},
        {Note1 + 3, "Note4", 0, 0.72f, "Note 4", &scaleNotes(), nullptr, 0},
        ZEL_VOICE_ROWS(Vol1, "Vol", "Vol", 1.0f, &EffectTypes::levelTo0dB()),
        {Pan1, "Pan1", 0, 0.0f, "Pan 1", &EffectTypes::pan(), nullptr, 0},
        {Pan1 + 1, "Pan2", 0, 1.0f, "Pan 2", &EffectTypes::pan(), nullptr, 0},
        {Pan1 + 2, "Pan3", 0, 0.0f, "Pan 3", &EffectTypes::pan(), nullptr, 0},
        {Pan1 + 3, "Pan4", 0, 1.0f, "Pan 4", &EffectTypes::pan(), nullptr, 0},
        ZEL_VOICE_ROWS(Formant1, "Formant", "Formant", 0.5f, &formantShift()),
        ZEL_VOICE_ROWS(Delay1, "Delay", "Delay", 0.0f, &syncedDelay()),
        {EQOn, "EQOn", 0, 0.0f, "EQ On", &EffectTypes::onOff(), nullptr, 0},
        {EQHigh, "EQHigh", 0, 0.5f, "EQ High", &bandGainType(), nullptr, 0},
        {EQHighF, "EQHighF", 0, 0.5f, "EQ High F", &highFrequency(), nullptr, 0},
        {EQMid, "EQMid", 0, 0.5f, "EQ Mid", &bandGainType(), nullptr, 0},
        {EQMidF, "EQMidF", 0, 0.5f, "EQ Mid Freq", &midFrequency(), nullptr, 0},
        {EQLow, "EQLow", 0, 0.5f, "EQ Low", &bandGainType(), nullptr, 0},
        {EQLowF, "EQLowF", 0, 0.5f, "EQ Low Freq", &lowFrequency(), nullptr, 0},
    };
    return rows;
}

#undef ZEL_VOICE_ROWS

} // namespace

VocalHarmonizer::VocalHarmonizer(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace VocalHarmonizerParameters;
    // One copy of each voice's Note row per mode and two copies of its Delay row (free, synced)
    // are made, so a row whose type matches the current state can be handed out without writing to
    // the shared table.
    const qxParameterDescriptor* rows = vocalHarmonizerTable();
    for (int32_t v = 0; v < kVoices; ++v) {
        for (int32_t mode = 0; mode < ModeCount; ++mode) {
            noteRows[v][mode] = rows[Note1 + v];
            noteRows[v][mode].type = noteType(mode);
        }
        delayRows[v][0] = delayRows[v][1] = rows[Delay1 + v];
        delayRows[v][0].type = &freeDelay();
        delayRows[v][1].type = &syncedDelay();
    }
    bindParameterTable(rows, Count, Count);
    // process skips every block until the input history and delay lines exist, and this call
    // allocates them when stream info is given.
    VocalHarmonizer::prepare(info);
}

qxDSP* VocalHarmonizer::create(qxDSP* parent, qxStreamInfo* info) { return new VocalHarmonizer(parent, info); }

const qxParameterDescriptor* VocalHarmonizer::getParameterDescriptor(int32_t index)
{
    using namespace VocalHarmonizerParameters;
    // A Note row's type follows its voice's mode, clamped into range; a Delay row's type follows
    // Sync.
    if (index >= Note1 && index < Note1 + kVoices)
        return &noteRows[index - Note1][std::clamp(modes[index - Note1].load(), 0, ModeCount - 1)];
    if (index >= Delay1 && index < Delay1 + kVoices)
        return &delayRows[index - Delay1][sync ? 1 : 0];
    return ModulationEffect::getParameterDescriptor(index);
}

// Level is squared (Vol 0.5 gives 0.25) and is 0 while the voice is off. Pan keeps the nearer side
// at full gain and fades the other linearly: p 0 gives left g, right 0; p 0.5 gives g on both; p
// 0.75 gives left 0.5 g, right g.
void VocalHarmonizer::applyVoiceGains(int32_t v)
{
    using namespace VocalHarmonizerParameters;
    const float vol = values[Vol1 + v];
    const float g = values[On1 + v] > 0.5f ? vol * vol : 0.0f;
    const float p = values[Pan1 + v];
    voiceLeft[v] = p >= 0.5f ? g * (1.0f - (2.0f * p - 1.0f)) : g;
    voiceRight[v] = p > 0.5f ? g : 2.0f * p * g;
}

void VocalHarmonizer::applyNote(int32_t v)
{
    using namespace VocalHarmonizerParameters;
    const int32_t mode = std::clamp(modes[v].load(), 0, ModeCount - 1);
    const int32_t n = noteOf(mode, noteType(mode)->getIndex(values[Note1 + v]));
    notes[v] = n;
    // Triad mode resets the applied shift to n, so the next retune in correctFrequency starts from
    // there; the other modes keep the shift they had.
    if (mode == TriadMode)
        applied[v] = float(n);
}

void VocalHarmonizer::applyDelay(int32_t v)
{
    using namespace VocalHarmonizerParameters;
    // Synced: x is rounded to one of the 21 options, so x 0.5 gives index 10, half a quarter,
    // 11025 samples at 22050 samples per quarter. Free: x is squared onto 0 to 1000 ms and turned
    // into samples, so x 0.5 is 250 ms.
    const float x = values[Delay1 + v];
    float delay;
    if (sync) {
        const int32_t i = std::min(int32_t(20.0f * x + 0.5f), 20);
        delay = float(double(kVocalSyncedQuarters[i]) * samplesPerQuarter.load());
    } else {
        delay = 1000.0f * x * x * sampleRate / 1000.0f;
    }
    // Delays longer than the 3 s line are halved until they fit: 4/4 at 48000 samples per quarter
    // and a 48 kHz rate is 192000 samples, halved once to 96000.
    while (delay > 3.0f * sampleRate)
        delay *= 0.5f;
    lines[v].requested = delay;
}

void VocalHarmonizer::applyParameter(int32_t index, float x)
{
    using namespace VocalHarmonizerParameters;
    using namespace PitchCorrection;
    const qxParameterDescriptor* rows = vocalHarmonizerTable();
    // Per-voice rows form seven groups of four (On, Mode, Note, Vol, Pan, Formant, Delay), so the
    // group is (index - On1) / 4 and the voice is the remainder: Pan1 + 2 is group 4, voice 2.
    if (index >= On1 && index < Delay1 + kVoices) {
        const int32_t v = (index - On1) % kVoices;
        switch ((index - On1) / kVoices) {
        case 0: // On
        case 3: // Vol
        case 4: // Pan
            applyVoiceGains(v);
            break;
        case 1: // Mode
            // A new mode changes how the stored Note value is read, so the note is recomputed with
            // it.
            modes[v] = std::clamp(modeOptions().getIndex(x), 0, ModeCount - 1);
            applyNote(v);
            break;
        case 2:
            applyNote(v);
            break;
        case 5:
            // The Formant value in semitones (-7 to 7) becomes a frequency ratio: 0 gives 1, -7
            // about 0.667.
            formantFactor[v] = std::pow(kVocalSemitone, formantShift().getPlainValue(x));
            break;
        case 6:
            applyDelay(v);
            break;
        }
        return;
    }
    switch (index) {
    case Range:
        rangeIndex = std::clamp(rows[Range].type->getIndex(x), 0, kRanges - 1);
        // The voices' lag bounds are changed in process, on the audio thread, when it sees this
        // flag.
        rangeChanged = true;
        break;
    case Key:
        key = std::clamp(rows[Key].type->getIndex(x), 0, 11);
        break;
    case Scale:
        scale = std::clamp(rows[Scale].type->getIndex(x), 0, kScales - 1);
        break;
    case RootOctSplit:
        split = std::clamp(rows[RootOctSplit].type->getIndex(x), 0, 11);
        break;
    case TimeHumanize:
        delayDepthTarget = x;
        break;
    case TuneHumanize:
        // Scaled to at most 0.04 before process hands it to every voice.
        pitchDepthTarget = 0.04f * x;
        break;
    case Smooth: {
        const float t = smoothTime().getPlainValue(x);
        onsetTime = t;
        sustainTime = sustainedTime(t);
        break;
    }
    case Reference:
        referenceHz = PitchCorrection::reference().getPlainValue(x);
        break;
    case LeadVol:
        // Levels are squared: 0.7 gives 0.49, the same as harmonyTarget's initial value.
        leadTarget = x * x;
        break;
    case HarmVol:
        harmonyTarget = x * x;
        break;
    case Sync:
        // The Delay values are read as synced or free from now on, so every voice's delay is
        // recomputed.
        sync = x > 0.5f;
        for (int32_t v = 0; v < kVoices; ++v)
            applyDelay(v);
        break;
    case EQOn:
        eqMixTarget = x > 0.5f ? 1.0f : 0.0f;
        break;
    case EQHigh:
    case EQMid:
    case EQLow:
        // The High, Mid and Low rows are two apart, so (index - EQHigh) / 2 gives band 0, 1 or 2;
        // the gain in dB becomes a linear factor, +6 dB about 2.
        bandGainTarget[(index - EQHigh) / 2] = std::pow(10.0f, bandGainType().getPlainValue(x) / 20.0f);
        break;
    case EQHighF:
    case EQMidF:
    case EQLowF:
        bandFrequencyTarget[(index - EQHighF) / 2] = rows[index].type->getPlainValue(x);
        break;
    }
}

void VocalHarmonizer::designBands(bool reset)
{
    // Each band's left and right filters get the same coefficients; reset is passed through to
    // PeakingBiquad::design.
    for (int32_t b = 0; b < 3; ++b)
        for (PeakingBiquad& channel : bands[b])
            channel.design(bandFrequency[b], bandGain[b], sampleRate, reset);
}

bool VocalHarmonizer::prepare(qxStreamInfo* info)
{
    using namespace VocalHarmonizerParameters;
    ModulationEffect::prepare(info);
    if (info) {
        for (int32_t v = 0; v < kVoices; ++v)
            voices[v].reset(sampleRate, true, kModulationPeriods[v]);
        // Each line holds 3 s, the limit applyDelay halves delays to fit.
        const int32_t length = int32_t(3.0f * sampleRate);
        for (DelayLine& line : lines) {
            line.buffer.resize(length, 2);
            line.length = length;
            line.current = line.position = 0.0f;
            // A delay change crossfades over 1 / increment samples, which is 20 ms at any rate.
            line.increment = 50.0f / sampleRate;
            // A line made shorter by a lower rate: the kept write index and
            // delays come back inside it.
            line.write = PitchInput::wrap(line.write, length);
            line.previous = std::clamp(line.previous, 0.0f, float(length - 1));
        }
        // The shared input history holds 0.4 s.
        input.allocate(int32_t(0.4f * sampleRate), sampleRate);
        tailLength = input.fullLength;
        // Without a host tempo, half a second per quarter is assumed.
        samplesPerQuarter = info->getSamplesPerQuarter() > 0.0 ? info->getSamplesPerQuarter() : 0.5 * sampleRate;
        // Every stored value is passed to setParameter again; applyDelay and the other steps above
        // read the new sampleRate.
        for (int32_t i = 0; i < Count; ++i)
            setParameter(i, values[i]);
    } else {
        // Without stream info the buffers are kept and only state is reset; each line jumps
        // straight to its requested delay with no crossfade.
        for (int32_t v = 0; v < kVoices; ++v)
            voices[v].reset(sampleRate, false, kModulationPeriods[v]);
        for (DelayLine& line : lines) {
            line.current = line.requested;
            line.position = 0.0f;
        }
    }
    // Requested and current delays are clamped into the line, so renderDelay stays inside the
    // buffer even after the length shrank.
    for (DelayLine& line : lines) {
        if (line.buffer.data)
            std::memset(line.buffer.data, 0, sizeof(float) * size_t(line.buffer.size()));
        line.requested = std::clamp(line.requested.load(), 0.0f, float(line.length - 1));
        line.current = std::clamp(line.current, 0.0f, float(line.length - 1));
    }
    input.clear();
    for (AutoTuneVoice& voice : voices) {
        voice.formantPreserving = true;
        voice.refinement = false;
        voice.setDetection(0);
    }
    // The EQ and the mix levels snap to their targets, so the first block starts without a glide.
    for (int32_t b = 0; b < 3; ++b) {
        bandGain[b] = bandGainTarget[b];
        bandFrequency[b] = bandFrequencyTarget[b];
    }
    designBands(true);
    eqCounter = 1;
    // EQ coefficients are updated about once per millisecond: 44 samples at 44.1 kHz, and never
    // less than 1.
    eqInterval = std::max(int32_t(0.001f * sampleRate), 1);
    displayed = 0.0f;
    harmony = harmonyTarget;
    lead = leadTarget;
    eqMix = eqMixTarget;
    maximumStep = 2.0f;
    for (int32_t v = 0; v < kVoices; ++v) {
        voicedTime[v] = 0.0f;
        // Each voice's shift restarts at its note value.
        applied[v] = float(notes[v].load());
        voices[v].connect(v, this, &input);
    }
    return true;
}

bool VocalHarmonizer::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    if (!bytes)
        return false;
    const uint8_t type = bytes[0];
    // Status bytes 0x10 to 0x1F count as note messages too, alongside 0x9n on any channel.
    const bool note = (type >= 0x10 && type <= 0x1F) || (type & 0xF0) == 0x90;
    // A note-on with velocity 0 falls through and removes the note, as a note-off does.
    if (note && bytes[2] != 0) {
        triad.addNote(bytes[1] & 0x7F);
        chordChanged();
        return true;
    }
    if (note || (type & 0xF0) == 0x80)
        triad.removeNote(bytes[1] & 0x7F);
    else if ((type & 0xF0) == 0xB0 && (bytes[1] == 120 || bytes[1] == 123))
        triad.clear();
    else
        return false;
    chordChanged();
    // Removals and clears report false; only an added note returns true.
    return false;
}

// Copies the chord index into an atomic that getProperty reads on the control thread.
void VocalHarmonizer::chordChanged() { chordShown = triad.chordIndex; }

void VocalHarmonizer::transportChanged(uint32_t flags, double)
{
    // Tempo only matters with Delay Sync on; a non-positive samples-per-quarter keeps the old
    // value, but the delays are still recomputed.
    if (!sync || !(flags & zelPlugin::kTransportTempoChanged) || !streamInfo)
        return;
    const double q = streamInfo->getSamplesPerQuarter();
    if (q > 0.0)
        samplesPerQuarter = q;
    for (int32_t v = 0; v < kVoices; ++v)
        applyDelay(v);
}

void* VocalHarmonizer::getProperty(uint32_t id, int32_t* size)
{
    if (id == zel::fourCC("gTxt")) {
        // The buffer is zeroed and strncpy copies at most its size less one, so the name is always
        // terminated; with no chord yet (index -1) the text stays empty.
        std::memset(chordText, 0, sizeof chordText);
        const int32_t chord = chordShown;
        if (chord >= 0)
            std::strncpy(chordText, CurrentOrLastTriad::chordNameOf(chord), sizeof chordText - 1);
        if (size)
            *size = int32_t(sizeof chordText);
        return chordText;
    }
    if (id == zel::fourCC("tune")) {
        // Maps the latest displayed offset from the voice's note into 0 to 1, with 0.5 for no
        // offset; offsets beyond half a semitone are clamped.
        tuneAnswer = std::clamp(displayed + 0.5f, 0.0f, 1.0f);
        if (size)
            *size = int32_t(sizeof tuneAnswer);
        return &tuneAnswer;
    }
    return ModulationEffect::getProperty(id, size);
}

float VocalHarmonizer::targetShift(int32_t v, float f, int32_t m, int32_t pc) const
{
    using namespace VocalHarmonizerParameters;
    using namespace PitchCorrection;
    const int32_t n = notes[v];
    // A chord index is root * 3 + kind, where kind 0, 1 or 2 picks a third of 4, 3 or 5 semitones;
    // with no chord (-1) it reads as index 0.
    const int32_t chord = std::clamp(triad.chordIndex, 0, 35);
    const int32_t root = chord / 3, kind = chord % 3;
    const int32_t k = key, s = scale;
    switch (modes[v].load()) {
    case ScaleMode:
        // Adds a semitone when scaleOffset is nonzero for the target's pitch class taken relative
        // to the key; the +12 keeps n + 12 + pc non-negative for the lowest step, -12.
        return float(n + (scaleOffset(s, pitchClass(pitchClass(n + 12 + pc) - k)) != 0 ? 1 : 0));
    case ChromaMode:
        return float(n);
    case FixedMode:
        // The absolute target is n semitones above referenceHz / 8 (n 0 at 440 Hz is 55 Hz); its
        // log distance from f is scaled the same way as q in correctFrequency.
        return 17.312326f * std::log(std::pow(kVocalSemitone, float(n)) * referenceHz * 0.125f / f);
    case TriadMode: {
        if (n == 0)
            return 0.0f;
        const int32_t third = kind == 0 ? 4 : kind == 1 ? 3 : 5;
        auto tone = [&](int32_t c) {
            return c == root || c == pitchClass(root + third) || c == pitchClass(root + 7);
        };
        const int32_t direction = n > 0 ? 1 : -1;
        int32_t d = 0;
        // Counts chord tones outward from the sung pitch class in n's direction, skipping that
        // class itself. With chord tones 0, 4, 7 and sung class 2, n 1 stops at d 2 and n -1 at d
        // -2. Each octave holds three tones, so the walk ends.
        for (int32_t counted = 0; counted < std::abs(n);) {
            d += direction;
            if (tone(pitchClass(pc + d)))
                ++counted;
        }
        return float(d);
    }
    case RootMode:
        // (root - split + 12) / 12 is 1 when root is at or above split and 0 otherwise, so those
        // roots sound an octave lower. The target n + root + 36, minus that octave and the sung
        // note m, is the shift: n 12, root 0, split 7, m 60 gives -12.
        return float(n + root + 36 - 12 * ((root - split + 12) / 12) - m);
    case RootScaleMode: {
        // The target e + 24 equals Root mode's, plus a semitone where scaleOffset marks e's pitch
        // class relative to the key.
        const int32_t e = n + root + 12 - 12 * ((root - split + 12) / 12);
        return float(e + 24 - m + (scaleOffset(s, pitchClass(pitchClass(e - 12) - k)) != 0 ? 1 : 0));
    }
    default:
        return 0.0f;
    }
}

float VocalHarmonizer::correctFrequency(int32_t v, bool voiced, float f, float periodMs)
{
    using namespace PitchCorrection;
    if (v < 0 || v >= kVoices)
        return f;
    // Unvoiced input restarts the voice's retune time and passes the frequency through unchanged.
    if (!voiced) {
        voicedTime[v] = 0.0f;
        return f;
    }
    // q is the sung pitch with 60 at referenceHz and one unit per semitone; m rounds it, so 61.6
    // gives 62 and 61.5 gives 61.
    const float q = std::log(f / referenceHz) * 17.312326f + 60.0f;
    const int32_t m = int32_t(q) + (q - float(int32_t(q)) > 0.5f ? 1 : 0);
    const float d = targetShift(v, f, m, pitchClass(m));
    float shift = applied[v];
    // The applied shift moves toward the target by retuneStep, given how long the voice has been
    // voiced, and is stored so the next period continues from it.
    shift += retuneStep(d - shift, voicedTime[v], onsetTime, sustainTime, periodMs, maximumStep);
    applied[v] = shift;
    voicedTime[v] += periodMs;
    // Holds the offset of whichever voice ran last, which getProperty 'tune' reports.
    displayed = shift - float(notes[v].load());
    return f * std::pow(kVocalSemitone, shift);
}

float VocalHarmonizer::renderDelay(DelayLine& line, float y)
{
    // Position runs from 0 to 1 at increment per sample; when it passes 1 the old target becomes
    // previous and the requested delay, clamped to the line, becomes current.
    line.position += line.increment;
    if (line.position > 1.0f) {
        line.previous = line.current;
        line.current = std::clamp(line.requested.load(), 0.0f, float(line.length - 1));
        line.position = 0.0f;
    }
    float* b = line.buffer.data;
    // The sample is written before the reads, so a delay of 0 returns it unchanged; delays are
    // truncated to whole samples.
    b[line.write] = y;
    const float out = (1.0f - line.position) * b[PitchInput::wrap(line.write - int32_t(line.previous), line.length)] +
                      line.position * b[PitchInput::wrap(line.write - int32_t(line.current), line.length)];
    if (++line.write >= line.length)
        line.write = 0;
    return out;
}

int64_t VocalHarmonizer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    using namespace PitchCorrection;
    // Returns before touching the outputs until prepare with stream info has allocated the
    // buffers.
    if (!usableBlock(inputs, outputs, frames, offset) || !input.full.data || !lines[0].buffer.data)
        return 0;
    // Range changes are applied here, so the voices are only changed on the audio thread; the lag
    // bounds are a quarter of the range's longest and shortest periods in samples.
    if (rangeChanged.load()) {
        rangeChanged = false;
        const VoiceRange& range = voiceRange(rangeIndex);
        for (AutoTuneVoice& voice : voices) {
            voice.setLagBounds(sampleRate / range.low / 4.0f, sampleRate / range.high / 4.0f);
            voice.baseDelay = 2.0f * sampleRate / range.low + 10.0f;
        }
    }
    for (int32_t v = 0; v < kVoices; ++v) {
        voices[v].delayDepth = delayDepthTarget;
        voices[v].pitchDepth = pitchDepthTarget;
        voices[v].formantStep = formantFactor[v];
    }
    const float harmonyGoal = harmonyTarget, leadGoal = leadTarget, eqGoal = eqMixTarget;
    // When the tail says not to run, the mix levels snap to their targets, so a later block does
    // not glide from stale values.
    if (!runTail(flags, frames)) {
        harmony = harmonyGoal;
        lead = leadGoal;
        eqMix = eqGoal;
        return 0;
    }
    // The step is smoothingStep times the remaining gap and is added on every sample of the block;
    // a gap under 1e-6 snaps and gives no step.
    auto increment = [&](float& current, float goal) {
        if (std::fabs(goal - current) < 1e-6f) {
            current = goal;
            return 0.0f;
        }
        return (goal - current) * smoothingStep;
    };
    const float harmonyStep = increment(harmony, harmonyGoal), leadStep = increment(lead, leadGoal),
                eqStep = increment(eqMix, eqGoal);
    // Gains are read once per block, so the sample loop does not load atomics.
    float gainsLeft[kVoices], gainsRight[kVoices];
    for (int32_t v = 0; v < kVoices; ++v) {
        gainsLeft[v] = voiceLeft[v];
        gainsRight[v] = voiceRight[v];
    }
    float gainGoal[3], frequencyGoal[3];
    for (int32_t b = 0; b < 3; ++b) {
        gainGoal[b] = bandGainTarget[b];
        frequencyGoal[b] = bandFrequencyTarget[b];
    }

    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        harmony += harmonyStep;
        lead += leadStep;
        eqMix += eqStep;
        // Every eqInterval samples each band's gain and frequency move 20% of the way to their
        // goals, snapping once the move is under 1e-6, and only bands that moved are redesigned; a
        // gain of 1 heading for 2 becomes 1.2, then 1.36.
        if (--eqCounter <= 0) {
            eqCounter = eqInterval;
            for (int32_t b = 0; b < 3; ++b) {
                bool moved = false;
                for (auto [value, goal] : {std::pair{&bandGain[b], gainGoal[b]}, {&bandFrequency[b], frequencyGoal[b]}}) {
                    const float move = (goal - *value) * 0.2f;
                    if (move == 0.0f)
                        continue;
                    *value = std::fabs(move) < 1e-6f ? goal : *value + move;
                    moved = true;
                }
                if (moved)
                    for (PeakingBiquad& channel : bands[b])
                        channel.design(bandFrequency[b], bandGain[b], sampleRate, false);
            }
        }
        const float l = in[0][i], r = in[1][i];
        // The voices read the mono mix of both inputs through the shared history.
        input.push(0.5f * (l + r));
        float sum[2] = {0.0f, 0.0f};
        for (int32_t v = 0; v < kVoices; ++v) {
            const float y = renderDelay(lines[v], voices[v].tick());
            sum[0] += y * gainsLeft[v];
            sum[1] += y * gainsRight[v];
        }
        for (int32_t c = 0; c < 2; ++c) {
            float x = sum[c];
            for (int32_t b = 0; b < 3; ++b) {
                PeakingBiquad& q = bands[b][c];
                // Direct form II: w carries the feedback part, and the feedforward taps on w and
                // the two states give the output; the bands run high, mid, low in series.
                const float w = x - q.a1 * q.state1 - q.a2 * q.state2;
                x = q.b0 * w + q.b1 * q.state1 + q.b2 * q.state2;
                q.state2 = q.state1;
                q.state1 = w;
            }
            // eqMix crossfades between the raw and the equalized harmony, so switching EQ On
            // glides.
            const float harmonyOut = (1.0f - eqMix) * sum[c] + eqMix * x;
            // The dry input of the same channel is added as the lead.
            out[c][i] = harmonyOut * harmony + (c == 0 ? l : r) * lead;
        }
    }
    return 0;
}

} // namespace Zel::Q2
