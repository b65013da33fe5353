#pragma once
#include "PhraseEvents.h"
#include "Q2MidiPartArp.h"
#include "realtime/PublishExchange.h"
#include "realtime/RelaxedAtomic.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace PhrasePlayerParameters {
constexpr int32_t kCount = 29;
constexpr int32_t kPublic = 5;
enum Index : int32_t { Latch = 0, CurPhrase, Polyphonic, SwingDepth, SwingMode, Phrase1, PhraseName1 = 17 };
const qxParameterDescriptor* table();
} // namespace PhrasePlayerParameters

// Plays the current of twelve MIDI phrases in a loop while keys are held,
// transposed so that the phrase's key 36 falls on each playing key.
//
// Threads: process, midiEvent and onQueuedEvent on the audio thread,
// allocating nothing; phrase and name properties on the setting thread,
// which builds each phrase and hands it over whole.
class PhrasePlayer : public Q2MidiPartArp {
public:
    static constexpr int32_t kPhrases = 12;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    PhrasePlayer(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    // Audio thread (tests).
    bool isRunning() const { return running; }
    float phraseLength(int32_t p) const;
    // The bend value of event i of phrase p as handed to the audio thread.
    float bendOf(int32_t p, int32_t i) const;

    // Loads "0.mid" … "9.mid" of folder into phrases 1 to 10 (construction).
    void loadPhraseFiles(const std::string& folder);

protected:
    void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) override;

private:
    void adoptPhrases();
    void readTiming();
    const Phrase* currentPhrase() const;
    void resync(double position);
    void schedule(int32_t offset);
    void stop();
    void noteOff(int32_t key);
    void silence(int32_t key);
    PhraseCursor::Timing timing() const;
    void forward(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }

    zel::PublishExchange<Phrase> exchanges[kPhrases];
    PhraseStore store{kPhrases};

    zel::RelaxedAtomic<bool> latch{false};
    zel::RelaxedAtomic<bool> polyphonic{true};
    zel::RelaxedAtomic<int32_t> phraseIndex{0};
    zel::RelaxedAtomic<float> swingDepth{0.0f};
    zel::RelaxedAtomic<float> swingUnit{0.125f};
    zel::RelaxedAtomic<float> barLength{4.0f};
    std::atomic<bool> latchChanged{false};
    std::atomic<bool> phraseChanged{false};

    // Audio thread.
    HeldNotes held;
    HeldNotes playing;
    HeldNotes sounding;
    uint8_t sourceKey[128] = {};
    uint8_t transposition[128] = {};
    uint8_t lastBend[12] = {};
    bool running = false;
    PhraseCursor cursor;
    double quartersPerSample = 0.5 / 44100.0;
    double samplesPerQuarter = 22050.0;
};

} // namespace Zel::Q2
