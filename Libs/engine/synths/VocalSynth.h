#pragma once
// "VocalSynth": a MIDI part that makes its child instruments sing. The first
// child is the consonant source (each phoneme that starts sends it a note);
// the following children are the voice source, heard through a 20-stage
// formant lattice whose coefficients follow a sequence of phonemes. Notes
// below key 79 start the part's phoneme sequence; keys 79..121 speak single
// phonemes.

#include "LatticeFilter.h"
#include "Q2MidiPart.h"
#include "realtime/PublishExchange.h"
#include "realtime/RelaxedAtomic.h"

#include <atomic>
#include <string>
#include <vector>

namespace Zel::Q2 {

struct PhonemeRow {
    const char* name;
    int32_t duration; // ms; positive for stops and unvoiced consonants
    int32_t locus;    // +120 "oo" before the consonant, -120 "y", 0 none
    float gain;       // 0: no formants
    const float* coefficients; // 20 reflection coefficients, or null
};

struct PhonemeStep {
    int32_t delay = 0;      // ms before this step
    int32_t transition = 0; // ms
    int32_t phoneme = -1;   // -1 ends the sequence
};

// A parsed phoneme text, published whole to the audio thread.
struct PhonemeSequence {
    static constexpr int32_t kSlots = 64; // 63 steps and the end mark
    PhonemeStep steps[kSlots];
    PhonemeSequence* nextRetired = nullptr;
};

class VocalSynth : public Q2MidiPart {
public:
    enum Index : int32_t { Stereo = 0, Body, Formant, Fricatives, StopLength, Test1, Test2, Test3, PhonemeText,
                           kParameterCount };
    static constexpr int32_t kPhonemes = 43;
    static constexpr int32_t kOrder = 20;
    static constexpr int32_t kQueueSize = 64;
    static constexpr int32_t kFirstPhonemeKey = 79;
    static constexpr int32_t kLastPhonemeKey = 121;
    static constexpr int32_t kConsonantKeyOffset = 67;

    static const PhonemeRow& phoneme(int32_t index);
    // The row with exactly that name, or 0 ("STOP").
    static int32_t findPhoneme(const char* word, size_t length);
    // Parses a text over a previous sequence (fields a short step leaves
    // out keep that sequence's values).
    static void parse(const char* text, size_t size, PhonemeSequence& into);

    // Control thread.
    VocalSynth(qxDSP* parent, qxStreamInfo* streamInfo);
    ~VocalSynth() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* table();

    bool prepare(qxStreamInfo* streamInfo) override;
    // Any thread.
    void setParameter(int32_t index, float value) override;
    // Control thread: the phoneme text (index 8) and 'Q2pc'.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    // Audio thread.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    // Control side: the sequence the next parse starts from.
    const PhonemeSequence* latestSequence() const { return sequences.latest(); }
    // Any thread: the phoneme applied last (in place of a debug line).
    int32_t getLastApplied() const { return lastApplied.load(std::memory_order_relaxed); }
    int32_t getRateDivisions() const { return divisions; }
    float getFormantFactor() const { return formantFactor; }
    int32_t pendingEntries() const { return (writeIndex - readIndex + kQueueSize) % kQueueSize; }
    float getGate() const { return gate; }

private:
    struct QueueEntry {
        int32_t frames;
        int32_t transition;
        int32_t phoneme;
    };

    void queuePhoneme(int32_t delay, int32_t transition, int32_t phoneme);
    void push(int32_t frames, int32_t transition, int32_t phoneme);
    void applyPhoneme(int32_t transition, int32_t phoneme);
    void clearQueue() { writeIndex = readIndex = 0; }
    int32_t framesOf(int32_t ms) const { return int32_t(sampleRate * 0.001f * float(ms)); }
    void renderSegment(float** channels, int32_t frames, uint32_t* flags, int32_t offset);

    float sampleRate = 44100.0f;
    int32_t blockSize = 512;
    std::string text; // control thread
    zel::PublishExchange<PhonemeSequence> sequences;

    QueueEntry queue[kQueueSize] = {};
    int32_t writeIndex = 0;
    int32_t readIndex = 0;
    int32_t lastPhoneme = 0;
    HeldNotes held;
    std::atomic<int32_t> lastApplied{-1};

    std::vector<float> scratch[4]; // consonant left, right; voice left, right
    float gain = 0.0f;
    float coefficients[kOrder] = {};
    float targetGain = 0.0f;
    float targets[kOrder] = {};
    float smoothing = 0.05f;
    int32_t interval = 44;
    int32_t countdown = 44;
    LatticeFilter lattice[2];
    int32_t divisions = 3;
    bool silence = false;
    float gate = 1.0f;
    float dryGain = 1.0f;
    float filteredGain = 1.0f;
    float highpass[2] = {};
    zel::RelaxedAtomic<float> bodyCoefficient{0.0f};
    zel::RelaxedAtomic<float> formantFactor{1.0f};
    float rateFactor = 1.0f;
    zel::RelaxedAtomic<bool> stereo{false};
    bool lastStereo = false;
    int32_t outputActive = 0;
};

} // namespace Zel::Q2
