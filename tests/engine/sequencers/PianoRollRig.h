#pragma once
// The mono piano roll in the sequencer harness (8000 Hz, 120 bpm: 4000
// frames per beat at "1/4 Note"), phrase fixtures of (start, length, key,
// flags) notes, and what the child received.

#include "MonoPianoRoll.h"
#include "PhraseSeqRig.h"

#include <initializer_list>
#include <vector>

namespace pianorollrig {

using namespace Zel::Q2;
using phraserig::Message;
using seqharness::HostEvent;
namespace MP = MonoPianoRollParameters;

constexpr int64_t kBeat = 4000;

struct N {
    float start;
    float length;
    int32_t key; // stored key: MIDI key - 48
    int32_t flags = 0;
    float velocity = 1.0f;
};

inline PianoRollPhrase makePhrase(std::initializer_list<N> notes, float length = 8.0f, float loopStart = 0.0f)
{
    PianoRollPhrase p;
    p.length = length;
    p.loopStart = loopStart;
    for (const N& n : notes) {
        PianoRollNote& note = p.notes[p.noteCount++];
        note = PianoRollNote{};
        note.start = n.start;
        note.length = n.length;
        note.key = n.key;
        note.velocity = n.velocity;
        note.flags = n.flags;
    }
    return p;
}

// Phrase p through its blob property, as the patch state loads it.
inline bool loadPhrase(MonoPianoRoll& part, int32_t p, const PianoRollPhrase& r)
{
    return part.setProperty(uint32_t(MP::Phrase1 + p), r.bytes(), uint32_t(r.blobSize()));
}

// Sets a list parameter to option i of n.
inline void option(MonoPianoRoll& part, int32_t index, int32_t i, int32_t n)
{
    part.setParameter(index, float(i) / float(n - 1));
}

class Rig : public seqharness::Harness {
public:
    explicit Rig(InstanceMaker maker = nullptr) : Harness((registerSequencers(), 8000.0f), 120.0, "MonoPianoRoll", maker)
    {
    }

    MonoPianoRoll& roll() { return part<MonoPianoRoll>(); }

    void key(int64_t frame, uint8_t k, uint8_t v = 100)
    {
        at({HostEvent::Midi, frame, 0.0, {uint8_t(v ? 0x90 : 0x80), k, v}});
    }
    // Every message the child received, optionally of one status only.
    std::vector<Message> received(int32_t status = -1) const
    {
        std::vector<Message> out;
        for (const seqharness::Step& s : state.steps)
            if (s.kind == seqharness::Step::Receive && (status < 0 || s.value == status))
                out.push_back({s.frame, s.value, s.owner, s.data2});
        return out;
    }
    std::vector<Message> notes() const { return received(0x60); }
    std::vector<Message> offs() const { return received(0x80); }
};

} // namespace pianorollrig
