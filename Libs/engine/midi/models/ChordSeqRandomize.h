#pragma once
// The chord sequencer's randomizer: rebuilds a chord pattern from
// generated rhythm tracks blended with its chords, and varies velocities
// and play styles. Owned by the sequencer, set from its parameters, run by
// the chord pattern model on the editor's thread. One generator each.

#include "ChordSeqHost.h"
#include "zelRandom.h"

#include <cstdint>

namespace Zel::Q2 {

// Chords of one class or one generated rhythm, at most 150.
struct ChordTrack {
    static constexpr int32_t kCapacity = 150;

    struct Entry {
        float time = 0.0f;   // beats
        float length = 0.0f; // beats
        int32_t code = 0;
        int32_t velocity = 0;
        int32_t mode = 0;
        uint32_t flags = 0;
    };

    int32_t count = 0;
    Entry entries[kCapacity];

    // False (nothing added) when full.
    bool append(const Entry& e);
    // The entry nearest in time (the first on ties), or null when empty.
    const Entry* nearest(float time) const;
    // Same-code entries at one time or starting inside another go.
    void cleanUp();
};

class ChordSeqRandomize {
public:
    static constexpr int32_t kInputTracks = 5;
    static constexpr int32_t kGeneratedTracks = 7;

    explicit ChordSeqRandomize(uint32_t seed = 1);
    virtual ~ChordSeqRandomize() = default;

    // The depth parameter: depth, and the variation level it selects.
    void setDepth(float value);
    // Rebuilds the record's chords (when regeneratePattern is set, the
    // model calls it).
    void apply(ChordRecord& record);
    // The velocity and style variation of the real chords.
    void vary(ChordRecord& record);
    zel::Random15& random() { return generator; }

    const ChordTrack& inputTrack(int32_t c) const { return input[c]; }
    const ChordTrack& generatedTrack(int32_t t) const { return generated[t]; }

    float variation = 0.1f;
    float depth = 0.5f;
    bool regeneratePattern = true;
    bool varyVelocity = false;
    bool varyStyle = false;
    float loopStart = 0.0f;
    float loopEnd = 0.0f;

private:
    float draw() { return generator.nextUnit(); }
    void lock(ChordTrack& a, const ChordTrack& b);
    void blend(ChordTrack& a, const ChordTrack& b, float x);

    zel::Random15 generator;
    ChordTrack input[kInputTracks];
    ChordTrack generated[kGeneratedTracks];
};

} // namespace Zel::Q2
