#pragma once
#include "PeriodSearch.h"
#include "Q2StreamManager.h"

#include <cstdint>

namespace Zel::Q2 {

struct PitchInput;

// The owner of pitch-correction voices: answers at which frequency a period
// the voice found should sound. For an unvoiced period the voice passes
// voiced = false and frequency -1 and ignores the answer. Audio thread.
class AutoTuneVoiceUser {
public:
    virtual ~AutoTuneVoiceUser() = default;
    virtual float correctFrequency(int32_t voice, bool voiced, float frequency, float periodMs) = 0;
};

// One captured input period (plus its continuation) played in a loop.
struct AutoTuneGrain {
    int32_t length = 0; // period P in samples; 0: silent
    int32_t capacity = 0;
    float readPosition = 0.0f;
    float ratio = 1.0f; // target frequency / captured frequency
    float step = 1.0f;  // read increment per output sample
    float frequency = 0.0f;
    bool locked = false;
    int32_t overlap = 0; // seam cross-fade length X
    bool wrapped = false;
    AudioBuffer samples; // capacity + 2 guard floats

    // One sample; after a wrap the first X samples fade from the
    // continuation behind the period into its start.
    float read();
};

// Turns a monophonic input into a copy whose pitch follows the target its
// owner chooses: finds the period on the owner's decimated history about
// once per output period, captures one period from the full-rate history
// into a grain and loops it, resampled to the target pitch or (formant
// mode) restarted at the target period. Two grains alternate with
// cross-fades.
//
// Threads: reset while nothing processes; tick, setDetection and the
// owner's direct settings on the audio thread.
class AutoTuneVoice {
public:
    AutoTuneVoice() = default;
    virtual ~AutoTuneVoice() = default;
    AutoTuneVoice(const AutoTuneVoice&) = delete;
    AutoTuneVoice& operator=(const AutoTuneVoice&) = delete;

    // With allocate: sizes for the rate (allocates); without: clears the
    // grains. Then restarts lock, grains, countdown and modulation; a
    // modulation period p <= 0 (seconds) stops the drift.
    void reset(float sampleRate, bool allocate, float modulationPeriod);
    // Options 0..4 set the detection thresholds; others change nothing.
    void setDetection(int32_t option);
    // Owner, histories (written before every tick) and this voice's index.
    void connect(int32_t voiceIndex, AutoTuneVoiceUser* user, const PitchInput* histories);
    // Lag bounds in decimated samples; restarts the adaptive range.
    void setLagBounds(float largest, float smallest) { search.setBounds(largest, smallest); }
    // One output sample.
    float tick();

    // Set by the owner.
    float baseDelay = 0.0f; // samples into the full-rate history
    float delayDepth = 0.0f, pitchDepth = 0.0f;
    bool formantPreserving = false;
    float formantStep = 1.0f;
    bool refinement = true;

    // For tests and owners.
    bool locked() const { return lockCount == lockTarget; }
    int32_t lockCount = 0;
    int32_t lockTarget = 10;
    float detectionLow = 0.7f, detectionHigh = 1.1f;
    float analysisDelay = 0.0f, targetDelay = 0.0f;
    float fadeIncrement = 0.0f;
    int32_t countdown = 0, interval = 0;
    const AutoTuneGrain& currentGrain() const { return grains[current]; }
    const PeriodSearch& periodSearch() const { return search; }

    // The full-rate AMDF around P; answers the best lag and sets the rate
    // correction.
    int32_t refinePeriod(int32_t period, float delay, float& correction) const;

private:
    void analyse();
    float stepFor(float ratio) const;

    int32_t index = 0;
    AutoTuneGrain grains[2];
    AutoTuneVoiceUser* owner = nullptr;
    const PitchInput* input = nullptr;
    float sampleRate = 44100.0f;
    PeriodSearch search;
    int32_t minimumDistance = 44;
    float modulationSpan = 4410.0f;
    int32_t current = 0, previous = 1;
    float fadePosition = 1.0f;
    float rateCorrection = 1.0f;
    float formantFade = 0.5f;
    float phase = 0.0f, phaseIncrement = 0.0f;
    bool started = false; // the first analysis starts at the target delay
};

} // namespace Zel::Q2
