#pragma once
#include <cstdint>

namespace Zel::Q2 {

// Onsets of a signal sample by sample and, after the whole signal, its bar
// length and tempo. One large object with fixed arrays (windows sized for
// 192 kHz): construct and init on the analysing thread; process and
// estimateTempo allocate nothing. One thread at a time.
class BeatTracker {
public:
    static constexpr int kStages = 7;
    static constexpr int kDetectors = 8;
    static constexpr int kMaxOnsets = 128;
    static constexpr int kMaxCandidates = 16;
    static constexpr double kMaxRate = 192000.0;

    struct TrackerOnset {
        int32_t frame;
        double bands[kDetectors]; // short-window sums at the peak, detector 0 (8 kHz up) first
        float strength;
    };

    struct BarCandidate {
        int32_t phase;
        float period; // bar length in frames
        float score;
        float weight;
    };

    // Constants, crossover coefficients and delay lengths for the rate, then
    // reset. False (and nothing set) for rates the windows cannot hold:
    // above 192 kHz, or too low for a one-sample window.
    bool init(double sampleRate);
    void reset();

    // One sample. Returns true when an onset is emitted by this call, with
    // its frame in `frame` and its strength (0.009 .. 0.9999). The caller
    // passes each sample's frame number and flush = false, then once value 0,
    // the frame count and flush = true.
    bool process(float value, int32_t& frame, float& strength, bool flush);

    // Bar length over the stored onsets: beats per second = 4 x rate / bar.
    // Beats per bar and beat unit are always 4.
    void estimateTempo(int32_t& phase, double& beatsPerSecond, double& confidence, int32_t& beatsPerBar,
                       int32_t& beatUnit);

    // Halves a bar while above maxBar and doubles it while below minBar.
    static double foldBar(double bar, double minBar, double maxBar);

    // Index of the first onset at or after the frame; the last index when none.
    int32_t firstOnsetFrom(int32_t frame) const;
    // Index of the nearest onset (the later of two equally near); 0 when empty.
    int32_t nearestOnset(int32_t frame) const;
    int32_t analysedLength() const { return counter - 1; }

    int32_t onsetCount() const { return onsets; }
    const TrackerOnset& onset(int32_t i) const { return table[i]; }
    int32_t candidateCount() const { return candidates; }
    const BarCandidate& candidate(int32_t i) const { return bars[i]; }
    double detectionValue() const { return detection; }
    int32_t shortLength(int detector) const { return det[detector].shortLength; }
    int32_t mergeDistance() const { return mergeFrames; }
    int32_t delayLength(int stage) const { return delay[stage]; }

private:
    static constexpr int kRing = 1024;
    static constexpr int kLongCapacity = 5760;
    static constexpr int kShortCapacity = 2304;

    struct Detector {
        double longWindow[kLongCapacity];
        double shortWindow[kShortCapacity];
        double longSum, shortSum;
        int32_t shortLength, shortPosition;
        double expectedRatio;
        double weight;
    };

    struct Peak {
        int32_t frame;
        double value;
        double bands[kDetectors];
    };

    void resetFilters();
    void initDetectors();
    void feed(int detector, double v);
    bool emit(const Peak& p, int32_t& frame, float& strength);
    void pick(int32_t frame, bool flush, bool& emitted, int32_t& outFrame, float& outStrength);

    int32_t frameOf(int32_t i) const { return i >= 0 && i < onsets ? table[i].frame : 0; }
    float strengthOf(int32_t i) const { return i >= 0 && i < onsets ? table[i].strength : 0.0f; }
    int32_t lastBefore(int32_t frame) const;
    bool profileAt(int32_t frame, double* out) const;
    double scoreBar(int32_t a, double bar) const;
    bool isFourOnFloor(int32_t a, double bar) const;
    double gridFit(double period, int32_t origin, int32_t last) const;
    double repetitionScore(int32_t first, int32_t end, int32_t divisor) const;
    void collectCandidates(int32_t minBar, int32_t maxBar);
    void tryBarDivisions(int32_t origin, double bar, double weight, int32_t last);
    void addBarCandidates(double score, double weight, double beat, int32_t phase, int32_t e0, int32_t minBar,
                          int32_t maxBar);
    void addCandidate(double period, double score, double weight, int32_t phase);
    void penaliseDenseOnsets();
    double chooseCandidate(int32_t& phase, double& period) const;

    double rate = 44100.0;

    // Crossover bank, stage 0 = 8 kHz.
    double ring[kStages][kRing];
    int32_t ringPosition[kStages];
    int32_t delay[kStages];
    double b0[kStages], b1[kStages], b2[kStages], a1[kStages], a2[kStages], c0[kStages], c1[kStages], d1[kStages];
    double x1[kStages], x2[kStages], y1[kStages], y2[kStages], yPrev[kStages], zPrev[kStages];

    Detector det[kDetectors];
    int32_t longLength = 1;
    int32_t longPosition = 0;

    // Peak picking.
    double detection = 0.0;
    int32_t state = 0;
    Peak cand{-1, 0.0, {}};
    Peak pend{-1, 0.0, {}};
    int32_t confirmDelay = 0;
    int32_t mergeFrames = 0;
    int32_t lastEmitted = 0;
    int32_t snapLimit = 0;
    int32_t closenessSpan = 1;
    int32_t profileReach = 1;
    int32_t counter = 0;

    TrackerOnset table[kMaxOnsets];
    int32_t onsets = 0;
    BarCandidate bars[kMaxCandidates];
    int32_t candidates = 0;
};

} // namespace Zel::Q2
