#pragma once
// The chord sequencer in the harness (8000 Hz, 120 bpm: 4000 frames per
// quarter) with the recorder as its child, and pattern records built from
// (start, end, key) notes.

#include "ChordProcessor.h"
#include "PlayerFixtures.h"

#include <initializer_list>
#include <vector>

namespace chordrig {

using namespace playerfixtures;
namespace CP = Zel::Q2::ChordProcessorParameters;

struct PatternNote {
    float start, end;
    uint8_t key;
    uint8_t velocity = 90;
    uint8_t mode = 0;
    uint8_t flags = 0;
};

inline ChordRecord makePattern(std::initializer_list<PatternNote> notes, float loopStart, float loopEnd)
{
    ChordRecord r;
    r.loopStart = loopStart;
    r.loopEnd = loopEnd;
    for (const PatternNote& n : notes) {
        r.events[r.count++] = {ChordEvent::kStart, n.key, n.velocity, n.mode, n.start, n.flags, {}};
        r.events[r.count++] = {ChordEvent::kEnd, n.key, 0, n.mode, n.end, n.flags, {}};
    }
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int32_t i = 0; i + 1 < r.count; ++i)
            if (r.events[i + 1].position < r.events[i].position) {
                std::swap(r.events[i], r.events[i + 1]);
                swapped = true;
            }
    }
    return r;
}

struct Rig {
    Harness h;
    ChordProcessor* part = nullptr;

    explicit Rig(bool manual = false, Harness::InstanceMaker maker = nullptr) : h(8000.0f, 120.0, "SeqProbe", maker)
    {
        part = static_cast<ChordProcessor*>(hostPart(h, "ChordProcessor"));
        if (!part)
            throw std::runtime_error("no ChordProcessor");
        if (manual)
            part->setParameter(CP::Mode, 0.0f);
    }
    bool setPattern(int32_t p, const ChordRecord& r)
    {
        return part->setProperty(uint32_t(CP::Phrase1 + p), r.bytes(), uint32_t(12 + 12 * r.count));
    }
    void key(uint8_t status, uint8_t k, uint8_t v = 100)
    {
        const uint8_t m[3] = {status, k, v};
        h.instance->midiEvent(m, 0, 0);
    }
    // Parameter index of a list option.
    void option(int32_t index, int32_t i, int32_t n) { part->setParameter(index, float(i) / float(n - 1)); }
    std::string chordName()
    {
        int32_t size = 0;
        return static_cast<const char*>(part->getProperty(41, &size));
    }
    // Engine notes the child received as (frame, key).
    std::vector<std::pair<int64_t, int32_t>> notes() const { return of(received(h), 0x10); }
    std::vector<std::pair<int64_t, int32_t>> offs() const { return of(received(h), 0x80); }
    // Plays keys at a frame and runs on to `end` in blocks of blockSize.
    void chordAt(int64_t frame, std::initializer_list<uint8_t> keys)
    {
        for (uint8_t k : keys)
            h.at(midi(frame, 0x90, k, 100));
    }
    static constexpr int64_t kQuarter = 4000;
};

} // namespace chordrig
