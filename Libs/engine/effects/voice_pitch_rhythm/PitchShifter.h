#pragma once
#include "ModulationEffect.h"
#include "PeriodTracker.h"
#include "Q2StreamManager.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace PitchShifterParameters {
enum Index : int32_t { Shift = 0, Mode, Mix, Count };
enum ShiftMode : int32_t { Vocal = 0, Instrument, Bass, Beats, Chords, Textures, FSU, ModeCount };
} // namespace PitchShifterParameters

// Stereo pitch shift by a splicing delay line: the read position moves
// through a short history at the shifted rate and, before it leaves the
// history, jumps by whole input periods (zero crossings of a band-limited
// mono sum) with a smoothstep cross-fade. A change of shift direction
// cross-fades through the dry signal.
//
// A mode change fades out, then hands the histories to the idle thread:
// process publishes state Silent (release) and never touches them again
// until idle, three calls later, has reallocated them and published
// Reinitialised (release); process acquires it and fades in.
//
// Threads: setParameter on one control thread, idle on the UI thread,
// process on the audio thread, prepare while nothing processes.
class PitchShifter : public ModulationEffect {
public:
    enum State : int32_t { Running = 0, FadingOut, Silent, Reinitialised, FadingIn };

    PitchShifter(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void idle() override;

    // For tests.
    State state() const { return State(modeState.load(std::memory_order_acquire)); }
    int32_t historyLength() const { return length; }
    float measuredPeriod() const { return tracker.period; }
    bool inTransition() const { return transition.active; }
    float spliceLength() const { return splice; }

private:
    struct Transition {
        bool active = false;
        bool up = true;
        float position = 0.0f;
        float rate = 0.0f;
        float offset = 0.0f;
    };

    void applyParameter(int32_t index, float x) override;
    // Sizes and clears the histories and the reader for a mode (idle or
    // prepare, never while process may touch them).
    void reinitialise(int32_t mode);
    // One shifted sample of both channels at rate offset e.
    void readUp(float e, float& left, float& right);
    void readDown(float e, float& left, float& right);
    void read(float at, float width, float& left, float& right) const;
    void endSplice(float e);
    // While a splice cross-fades: the read at the moving target mixed in.
    void crossFade(float e, float width, float& left, float& right);
    bool silenceFrom(float** outputs, int32_t from, int32_t frames, int32_t offset);

    // Control side.
    zel::RelaxedAtomic<float> shiftTarget{0.0f};
    zel::RelaxedAtomic<float> dryTarget{0.0f};
    zel::RelaxedAtomic<float> wetTarget{0.5f};
    zel::RelaxedAtomic<int32_t> requestedMode{0};
    // Mode hand-over between the audio and the idle thread.
    std::atomic<int32_t> modeState{FadingIn};
    std::atomic<int32_t> idleCountdown{0};
    int32_t appliedMode = 0; // written by idle before it publishes Reinitialised

    // Audio side (and reinitialise while the audio side keeps off).
    AudioBuffer history[2];
    int32_t length = 1;
    int32_t writeIndex = 0;
    PeriodTracker tracker;
    float splice = 0.0f;
    bool periodMultiple = false;
    float readDelay = 0.0f, spliceTarget = 0.0f, fadeIncrement = 0.0f, fadePosition = 1.0f;
    float rateOffset = 0.0f;  // current rate offset (ratio - 1)
    float offsetInUse = 0.0f; // remembered every block outside transitions
    bool directionUp = true;
    Transition transition;
    float dry = 1.0f, wet = 0.0f;
    float modeGain = 0.0f, modeRate = 0.0f, modeIncrement = 0.0f;
};

} // namespace Zel::Q2
