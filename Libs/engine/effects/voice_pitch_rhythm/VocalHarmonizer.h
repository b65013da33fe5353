#pragma once
#include "AutoTuneVoice.h"
#include "ModulationEffect.h"
#include "PeakingBiquad.h"
#include "PitchInput.h"
#include "Q2MidiPart.h"

#include <cstdint>

namespace Zel::Q2 {

namespace VocalHarmonizerParameters {
enum Index : int32_t {
    Range = 0, Key, Scale, TimeHumanize, TuneHumanize, Smooth, Reference, Sync, RootOctSplit, LeadVol, HarmVol,
    On1, Mode1 = On1 + 4, Note1 = Mode1 + 4, Vol1 = Note1 + 4, Pan1 = Vol1 + 4, Formant1 = Pan1 + 4,
    Delay1 = Formant1 + 4, EQOn = Delay1 + 4, EQHigh, EQHighF, EQMid, EQMidF, EQLow, EQLowF, Count
};
enum Mode : int32_t { ScaleMode = 0, ChromaMode, FixedMode, TriadMode, RootMode, RootScaleMode, ModeCount };
} // namespace VocalHarmonizerParameters

// Up to four harmony voices over a sung line: formant-preserving
// pitch-correction voices that share one input history, each aimed at an
// interval of the key's scale, a chromatic interval, a fixed note, a tone of
// the chord held on the MIDI input or the chord's root; each with level,
// pan, formant shift and a delay line. The harmony sum passes an optional
// three-band EQ; the dry input is mixed back as the lead.
//
// Threads: setParameter, getParameterDescriptor and getProperty on one
// control thread; process, midiEvent and transportChanged on the audio
// thread; prepare while nothing processes.
class VocalHarmonizer : public ModulationEffect, public AutoTuneVoiceUser {
public:
    static constexpr int32_t kVoices = 4;

    VocalHarmonizer(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // Notes on and off build the chord; controllers 120 and 123 clear it.
    // True for the records that add a note.
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    // Delay Sync on and a tempo change: the delays follow the new tempo.
    void transportChanged(uint32_t flags, double amount) override;
    // 'gTxt': the 16-byte chord name; 'tune': the displayed shift + 0.5.
    void* getProperty(uint32_t id, int32_t* size) override;
    // Note1-4 and Delay1-4 carry the type of their voice's mode and of Sync.
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;

    // Audio thread (the voices' analyses).
    float correctFrequency(int32_t voice, bool voiced, float frequency, float periodMs) override;

    // For tests.
    int32_t noteValue(int32_t voice) const { return notes[voice]; }
    float requestedDelay(int32_t voice) const { return lines[voice].requested; }
    float leftGain(int32_t voice) const { return voiceLeft[voice]; }
    float rightGain(int32_t voice) const { return voiceRight[voice]; }
    int32_t heldNoteCount() const { return triad.count; }
    struct DelayLine {
        AudioBuffer buffer;
        int32_t length = 1, write = 0;
        float current = 0.0f, previous = 0.0f, position = 0.0f, increment = 0.0f;
        zel::RelaxedAtomic<float> requested{0.0f};
    };
    const DelayLine& delayLine(int32_t voice) const { return lines[voice]; }
    const AutoTuneVoice& harmonyVoice(int32_t voice) const { return voices[voice]; }
    // EQ band b (0 high, 1 mid, 2 low) of channel c.
    const PeakingBiquad& band(int32_t b, int32_t c) const { return bands[b][c]; }

private:
    void applyParameter(int32_t index, float x) override;
    void applyNote(int32_t voice);
    void applyDelay(int32_t voice);
    void applyVoiceGains(int32_t voice);
    void chordChanged();
    void designBands(bool reset);
    float renderDelay(DelayLine& line, float y);
    float targetShift(int32_t voice, float frequency, int32_t nearest, int32_t pc) const;

    // Per-instance rows whose type follows a mode or Sync.
    qxParameterDescriptor noteRows[kVoices][VocalHarmonizerParameters::ModeCount];
    qxParameterDescriptor delayRows[kVoices][2];

    // Control side.
    zel::RelaxedAtomic<int32_t> rangeIndex{2}, key{7}, scale{1}, split{7};
    zel::RelaxedAtomic<bool> rangeChanged{true}, sync{true};
    zel::RelaxedAtomic<float> delayDepthTarget{0.4f}, pitchDepthTarget{0.008f};
    zel::RelaxedAtomic<float> onsetTime{31.6f}, sustainTime{80.0f}, referenceHz{440.0f};
    zel::RelaxedAtomic<double> samplesPerQuarter{22050.0};
    zel::RelaxedAtomic<int32_t> modes[kVoices], notes[kVoices];
    zel::RelaxedAtomic<float> voiceLeft[kVoices], voiceRight[kVoices], formantFactor[kVoices];
    zel::RelaxedAtomic<float> applied[kVoices]; // the voice's applied shift (semitones)
    zel::RelaxedAtomic<float> harmonyTarget{0.49f}, leadTarget{1.0f}, eqMixTarget{0.0f};
    zel::RelaxedAtomic<float> bandGainTarget[3], bandFrequencyTarget[3];
    zel::RelaxedAtomic<int32_t> chordShown{-1}; // -1: no text yet
    zel::RelaxedAtomic<float> displayed{0.0f};
    char chordText[CurrentOrLastTriad::kChordNameSize] = {};
    float tuneAnswer = 0.0f;

    // Audio side.
    AutoTuneVoice voices[kVoices];
    CurrentOrLastTriad triad;
    PitchInput input;
    DelayLine lines[kVoices];
    float voicedTime[kVoices] = {};
    float harmony = 0.0f, lead = 1.0f, eqMix = 0.0f;
    float bandGain[3] = {1.0f, 1.0f, 1.0f}, bandFrequency[3] = {};
    PeakingBiquad bands[3][2]; // high, mid, low; left and right
    int32_t eqCounter = 1, eqInterval = 44;
    float maximumStep = 2.0f;
};

} // namespace Zel::Q2
