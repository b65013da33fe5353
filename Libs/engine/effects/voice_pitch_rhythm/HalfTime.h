#pragma once
#include "BlockRamp.h"
#include "EQBandFilter.h"
#include "ModulationEffect.h"
#include "SongClock.h"
#include "SplicePair.h"
#include "WetDryMix.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace HalfTimeParameters {
enum Index : int32_t { On = 0, LoopLength, Mode, FadeInTime, FadeOutTime, Smooth, HPF, LPF, Band, Mix, Count };
} // namespace HalfTimeParameters

// While on, replays each loop period of the song grid slowed down (half,
// quarter or three-quarter speed), restarting on the live input at every
// loop boundary with a crossfade. The loop can be limited to a band between
// a high-pass and a low-pass corner, the input's content outside it added
// back unless Band is on. Switching fades over a chosen time.
//
// Threads: setParameter on one control thread at a time; process and
// transportChanged on the audio thread; prepare while nothing processes.
// Switch changes and filter corners reach the audio thread through change
// counts and are taken at the next block start.
class HalfTime : public ModulationEffect {
public:
    static constexpr int32_t kChunk = 4096;

    HalfTime(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // For tests (audio side, between blocks).
    float fadePhase() const { return fade; }
    float loopPosition() const { return p1; }
    int32_t bufferLength() const { return ring.length; }

private:
    void applyParameter(int32_t index, float x) override;
    void takeChanges(bool atOnce);
    void takeTempo();
    int32_t countdownAt(int32_t i);
    float fadeIncrement(int32_t option) const;
    void chunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, int32_t at);

    // Control side.
    zel::RelaxedAtomic<bool> on{false}, band{false};
    std::atomic<int32_t> onChanges{0}, cornerChanges{0};
    zel::RelaxedAtomic<int32_t> fadeInOption{0}, fadeOutOption{0};
    AtomicFloat loopQuarters{1.0f}, speedOffset{0.5f}, xfadeMs{5.0f};
    AtomicFloat highPassHz{20.0f}, lowPassHz{20000.0f}, highPassX{0.0f}, lowPassX{1.0f};

    // Audio side.
    SplicePair ring;
    AudioBuffer work;
    float* loop[2] = {};
    float* above[2] = {}; // input copy through the high-pass at the low-pass corner
    float* below[2] = {}; // input copy through the low-pass at the high-pass corner
    EQBandFilter loopHighPass, loopLowPass, inputHighPass, inputLowPass;
    int32_t seenOn = 0, seenCorners = -1;
    bool audioOn = false;
    float fade = 1.0f, fadeStep = 0.0f;
    float p1 = 0.0f, p2 = 0.0f, s = 0.5f;
    float xfade = 1.0f, xfadeStep = 0.0f;
    int32_t countdown = 0;
    bool justRestarted = false, waiting = false;
    double factor = 1.0, samplesPerQuarter = 22050.0;
    SongClock clock;
    float loopLength = 1.0f;
    WetDryMix mix;
    SmoothedValue lowEnable, highEnable;
};

} // namespace Zel::Q2
