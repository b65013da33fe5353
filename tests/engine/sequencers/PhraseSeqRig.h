#pragma once
// The phrase sequencer in the sequencer harness: key presses at frames,
// and the messages its child received as (frame, status, key, velocity).

#include "PolyPhraseSeq.h"
#include "SequencerHarness.h"
#include "SequencerRegistry.h"

#include <initializer_list>
#include <ostream>
#include <vector>

namespace phraserig {

using namespace Zel::Q2;
using seqharness::HostEvent;
using seqharness::Step;

// Phrase records for fixtures: notes of (start, length, key, flags) and a loop.
struct N {
    float start;
    float length;
    int32_t key;
    uint32_t flags = 0;
};

inline PhraseRecord makePhrase(std::initializer_list<N> notes, float loopStart = 0.0f, float loopEnd = 4.0f)
{
    PhraseRecord r;
    r.loopStart = loopStart;
    r.loopEnd = loopEnd;
    for (const N& n : notes) {
        PhraseNote& note = r.notes[r.count++];
        note = PhraseNote{n.start, n.length, n.key, 0.7f, 0.5f, 1.0f, 1.0f, n.flags};
    }
    return r;
}

// Loads pattern p through its phrase property (wire form).
inline bool loadPhrase(PolyPhraseSeq& seq, int32_t p, const PhraseRecord& r)
{
    return seq.setProperty(uint32_t(19 + p), r.bytes(), uint32_t(PhraseRecord::kHeaderSize + 32 * r.count));
}

struct Message {
    int64_t frame;
    int32_t status;
    int32_t key;
    int32_t velocity;
    bool operator==(const Message&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Message& m)
{
    return os << "{" << m.frame << ", 0x" << std::hex << m.status << std::dec << ", " << m.key << ", " << m.velocity
              << "}";
}

class Rig : public seqharness::Harness {
public:
    // 8000 Hz at 120 beats per minute: 4000 frames per quarter.
    explicit Rig(InstanceMaker maker = nullptr, float rate = 8000.0f, double bpm = 120.0)
        : Harness((registerSequencers(), rate), bpm, "PolyPhraseSeq", maker)
    {
    }

    PolyPhraseSeq& seq() { return part<PolyPhraseSeq>(); }

    void key(int64_t frame, uint8_t k, uint8_t v = 100)
    {
        at({HostEvent::Midi, frame, 0.0, {uint8_t(v ? 0x90 : 0x80), k, v}});
    }
    void controller(int64_t frame, uint8_t c, uint8_t v) { at({HostEvent::Midi, frame, 0.0, {0xB0, c, v}}); }

    // Every message the child received, optionally of one status only.
    std::vector<Message> received(int32_t status = -1) const
    {
        std::vector<Message> out;
        for (const Step& s : state.steps)
            if (s.kind == Step::Receive && (status < 0 || s.value == status))
                out.push_back({s.frame, s.value, s.owner, s.data2});
        return out;
    }
    // The sequenced notes the child received.
    std::vector<Message> notes() const { return received(0x60); }
};

} // namespace phraserig
