#pragma once
// The mono piano roll's phrase generator: a new phrase built from built-in
// rhythm rows and pitch contours that resemble the base phrase, matched to
// its key and mixed with it; then velocity, filter, decay, pan and glide are
// scattered. The rhythm rows and contours are the phrase randomizer's
// tables; their statistics are computed once.
// Editor thread; allocates nothing.

#include "PianoRollRecords.h"
#include "zelRandom.h"

#include <cstdint>

namespace Zel::Q2 {

class PianoRollGenerator {
public:
    static constexpr int32_t kRhythms = 22;
    static constexpr int32_t kContours = 32;
    static constexpr int32_t kPairs = 16;

    PianoRollGenerator();

    // The depth parameter: depth and the step it selects (0.1, 0.5, 1).
    void setDepth(float value);

    // Statistics of rhythm row a and contour row b.
    float rhythmDensity(int32_t a) const { return density[a]; }
    float rhythmMeanLength(int32_t a) const { return meanLength[a]; }
    float contourMovement(int32_t b) const { return movement[b]; }
    float contourRange(int32_t b) const { return range[b]; }

    // One run: the base with the switches applied, into out (sorted, free
    // of overlaps, at most 64 notes, starts before its length).
    void run(const PianoRollPhrase& base, PianoRollPhrase& out, zel::Random15& random, float grid);

    // The pieces of a run (tests).
    void regenerate(const PianoRollPhrase& base, PianoRollPhrase& out, zel::Random15& random, float grid);
    void build(int32_t rhythm, int32_t contour, const PianoRollPhrase& base, PianoRollPhrase& out, float grid) const;
    int32_t chooseRhythm(const PianoRollPhrase& base, float x, zel::Random15& random) const;
    int32_t chooseContour(const PianoRollPhrase& base, float x, zel::Random15& random) const;
    static void mix(const PianoRollPhrase& first, const PianoRollPhrase& other, float p, PianoRollPhrase& out,
                    zel::Random15& random, float grid);
    static void repeatFrom(PianoRollPhrase& p, float x, float grid);
    static void matchKey(const PianoRollPhrase& base, PianoRollPhrase& c, zel::Random15& random);
    // Drops the notes from `end` on and ends the note before it there.
    static void cutAt(PianoRollPhrase& p, float end);

    float depth = 0.5f;
    float step = 0.5f;
    bool phrase = true;
    bool level = false;
    bool filter = false;
    bool decay = false;
    bool pan = false;
    bool glide = false;

private:
    float density[kRhythms] = {};
    float meanLength[kRhythms] = {};
    float movement[kContours] = {};
    float range[kContours] = {};
};

} // namespace Zel::Q2
