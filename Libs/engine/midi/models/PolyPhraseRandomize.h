#pragma once
// The phrase sequencer's randomizer: recomposes a phrase from rhythm and
// melody presets chosen by likeness to its lines, fitted to its key, and
// varies each note's level, cutoff, decay and pan. Owned by the sequencer,
// set from its parameters, run by the pattern model on the editor's
// thread. One generator per randomizer.

#include "PhraseRecord.h"
#include "zelRandom.h"

#include <cstdint>
#include <vector>

namespace Zel::Q2 {

// Notes with a loop: the working form of lines, layers and bars.
struct PhraseLine {
    float loopStart = 0.0f;
    float loopEnd = 0.0f;
    std::vector<PhraseNote> notes;
};

class PolyPhraseRandomize {
public:
    static constexpr int32_t kRhythmRows = 22;
    static constexpr int32_t kMelodyRows = 32;
    static constexpr int32_t kScaleCount = 14;

    struct Features {
        float density = 0.0f;
        float meanLength = 0.0f;
        float motion = 0.0f;
        float range = 0.0f;
    };

    using Line = PhraseLine;

    explicit PolyPhraseRandomize(uint32_t seed = 1);
    virtual ~PolyPhraseRandomize() = default;

    // The depth parameter: depth, and the variation level it selects.
    void setDepth(float value);
    void apply(PhraseRecord& phrase);

    // Preset features by slot (rhythm features for rows 0..21).
    const Features& presetFeatures(int32_t slot) const { return presets[slot]; }
    static Features lineFeatures(const Line& line);
    static bool inScale(int32_t scale, int32_t pitchClass);
    zel::Random15& random() { return generator; }

    float variation = 0.1f;
    float depth = 0.5f;
    bool reorderPhrase = true;
    bool varyLevel = false;
    bool varyCutoff = false;
    bool varyDecay = false;
    bool varyPan = false;

    float loopStart = 0.0f;
    float loopEnd = 0.0f;
    int32_t scaleRoot = 0;
    int32_t scaleIndex = 0;
    // The rows the last picks took (positions in their sorted lists).
    int32_t lastRhythmPosition = -1;
    int32_t lastMelodyPosition = -1;

private:
    float draw() { return generator.nextUnit(); }
    float perturb(float v);
    void recompose(PhraseRecord& phrase);
    void detectKey(const PhraseRecord& phrase);
    void reinvent(Line& line);
    int32_t pickRhythm(const Features& line, float x);
    int32_t pickMelody(const Features& line, float x);
    Line build(int32_t rhythm, int32_t melody);
    Line mix(const Line& a, const Line& b, float amount);
    void fitKeys(const Line& line, Line& fresh);
    void snapToScale(std::vector<PhraseNote>& notes);

    zel::Random15 generator;
    Features presets[kMelodyRows];
    const PhraseRecord* source = nullptr;
};

// Helpers of the recomposition, pure functions of their arguments.
namespace phrase_randomize {
// Stable sort by start.
void sortByStart(std::vector<PhraseNote>& notes);
// Inserts after the notes starting at or before the new one.
void insertSorted(std::vector<PhraseNote>& notes, const PhraseNote& note);
// Same-key notes at one start or starting inside another: the later goes.
// Then ends are cut at 16 and notes starting at 16 or later dropped.
void cleanUp(std::vector<PhraseNote>& notes);
// Drops the notes from x on and appends each remaining one moved by x,
// when some note starts before x.
void repeatAt(PhraseLine& line, float x);
} // namespace phrase_randomize

} // namespace Zel::Q2
