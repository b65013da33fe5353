#pragma once
#include "PhraseEvents.h"
#include "Q2MidiPartArp.h"
#include "realtime/PublishExchange.h"
#include "realtime/RelaxedAtomic.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace DrumPlayerParameters {
constexpr int32_t kCount = 28;
constexpr int32_t kPublic = 4;
enum Index : int32_t { Latch = 0, TriggerOctave, SwingDepth, SwingMode, Phrase1, PhraseName1 = 16 };
const qxParameterDescriptor* table();
} // namespace DrumPlayerParameters

// Twelve looping drum phrases started and stopped by an octave of trigger
// keys; every other message passes through to the children.
//
// Threads: process, midiEvent and onQueuedEvent on the audio thread,
// allocating nothing; phrase and name properties on the setting thread,
// which builds each phrase and hands it over whole.
class DrumPlayer : public Q2MidiPartArp {
public:
    static constexpr int32_t kPhrases = 12;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    DrumPlayer(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    // Audio thread (tests): the state of phrase p.
    bool isPlaying(int32_t p) const { return voices[p].playing; }
    float phraseLength(int32_t p) const;

    // Loads "0.mid" … "9.mid" of folder into phrases 1 to 10 (construction).
    void loadPhraseFiles(const std::string& folder);

protected:
    void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) override;

private:
    struct Voice {
        bool playing = false;
        PhraseCursor cursor;
        HeldNotes sounding;
    };

    void adoptPhrases();
    void readTiming();
    void schedule(int32_t p, int32_t offset);
    void stopAll();
    void forward(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }

    zel::PublishExchange<Phrase> exchanges[kPhrases];
    PhraseStore store{kPhrases};

    zel::RelaxedAtomic<bool> latch{true};
    zel::RelaxedAtomic<int32_t> triggerBaseKey{36};
    zel::RelaxedAtomic<float> swingDepth{0.0f};
    zel::RelaxedAtomic<float> swingStep{0.125f};
    zel::RelaxedAtomic<float> barLength{4.0f};
    std::atomic<bool> latchChanged{false};

    // Audio thread.
    Voice voices[kPhrases];
    HeldNotes triggers;
    double quartersPerSample = 0.5 / 44100.0;
    double samplesPerQuarter = 22050.0;
};

} // namespace Zel::Q2
