#pragma once
#include "ChordVocabulary.h"
#include "PhraseEvents.h"
#include "Q2MidiPartArp.h"
#include "realtime/PublishExchange.h"
#include "realtime/RelaxedAtomic.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace ChordDetectionParameters {
constexpr int32_t kCount = 31;
constexpr int32_t kPublic = 7;
enum Index : int32_t {
    TriggerMode = 0,
    Latency,
    SequencerOn,
    CurPhrase,
    Latch,
    SwingDepth,
    SwingMode,
    Phrase1,
    PhraseName1 = 19,
};
constexpr uint32_t kChordText = 32;
const qxParameterDescriptor* table();
} // namespace ChordDetectionParameters

// Recognises the chord of the held keys. With the sequencer off it sends
// one note per onset, the chord's root in the octave of the lowest key with
// the chord type in byte 24, a trigger window after the onset's first key.
// With the sequencer on it loops one of twelve phrases and moves every
// phrase note onto the chord.
//
// Threads: process, midiEvent, transportChanged and onQueuedEvent on the
// audio thread, allocating nothing; parameters and properties on the
// setting thread, which builds each phrase and hands it over whole; the
// changes that need audio-thread work are flags taken at the next block.
class ChordDetection : public Q2MidiPartArp {
public:
    static constexpr int32_t kPhrases = 12;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    ChordDetection(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    // Any thread: the recognised chord.
    Chords::Chord chord() const;
    // Audio thread (tests).
    bool isRunning() const { return running; }
    int32_t triggerWindow() const { return window; }
    // A phrase key moved onto the chord (type, root); keys above 119 and
    // any key while no chord is recognised stay.
    static int32_t mapKeyToChord(int32_t key, Chords::Chord chord);
    // The chord text: root name and the suffix padded to nine characters.
    static void composeText(Chords::Chord chord, char* out16);
    // The chord of held keys (distinct, any order).
    static Chords::Chord detect(const int32_t* keys, int32_t count);

    // Loads "0.mid" … "9.mid" of folder into phrases 1 to 10 (construction).
    void loadPhraseFiles(const std::string& folder);

protected:
    void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) override;

private:
    void takeRequests();
    void readTiming();
    const Phrase* currentPhrase() const;
    void recognise();
    void triggerChord();
    void releaseTrigger();
    void startPhrase(double position, uint8_t code);
    void stopPhrase();
    void schedule(int32_t offset);
    void clearQueue();
    void forward(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }

    zel::PublishExchange<Phrase> exchanges[kPhrases];
    PhraseStore store{kPhrases};
    char textOut[16] = {};

    zel::RelaxedAtomic<bool> noteOffMode{false};
    zel::RelaxedAtomic<bool> sequencerOn{true};
    zel::RelaxedAtomic<bool> latch{false};
    zel::RelaxedAtomic<int32_t> phraseIndex{0};
    zel::RelaxedAtomic<int32_t> latencyMs{0};
    zel::RelaxedAtomic<float> swingDepth{0.0f};
    zel::RelaxedAtomic<float> swingGrid{0.125f};
    zel::RelaxedAtomic<float> barLength{4.0f};
    zel::RelaxedAtomic<float> sampleRate{44100.0f};
    zel::RelaxedAtomic<int32_t> window{0}; // frames
    std::atomic<int32_t> chordCode{-1}; // type × 16 + root, -1 none
    std::atomic<bool> sequencerChanged{false};
    std::atomic<bool> phraseChanged{false};
    std::atomic<bool> latchChanged{false};

    // Audio thread.
    HeldNotes held;
    Chords::Chord current;
    int32_t octave = 0;
    int32_t lastTriggered = -1;
    int32_t maxVelocity = 0;
    int64_t frameCounter = 0;
    bool running = false;
    bool wasSequencerOn = true;
    PhraseCursor cursor;
    double quartersPerSample = 0.5 / 44100.0;
    double samplesPerQuarter = 22050.0;
};

} // namespace Zel::Q2
