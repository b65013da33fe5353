#pragma once
#include "LatestValue.h"
#include "Q2Effect.h"
#include "WarpedHalfbandFilter.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace GateParameters {
enum Index : int32_t { Thresh = 0, Attack, Hold, Release, Range, Highpass, Lowpass, KeyFilter, Count };
enum KeyMode : int32_t { KeyOut = 0, KeyIn = 1, KeyListen = 2 };
} // namespace GateParameters

namespace DeEsserParameters {
enum Index : int32_t { Mode = 0, Freq, Thresh, Pressure, Count };
} // namespace DeEsserParameters

// A stereo-linked noise gate (or ducker, with a negative range) keyed by the
// input, optionally band-limited by a low-pass and a half-band high-pass.
//
// Threads: process on the audio thread; setParameter on one control thread
// at a time; the state property on the editor thread; prepare while the
// audio thread does not process.
class Gate : public Q2Effect {
public:
    static constexpr uint32_t kStateProperty = 9;

    struct Design {
        float threshold = 1.0f;
        float attack = 1.0f;
        float release = 1.0f;
        float openTarget = 1.0f;
        float closedTarget = 1.0f;
        int32_t holdLength = 0;
        float highpassTuning = 0.5f;
        float lowpassCoefficient = 1.0f;
        int32_t keyMode = GateParameters::KeyOut;
    };

    Gate(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    const Design& design() const { return control; }
    // Audio side, read by tests between blocks.
    float gain() const { return current; }
    int32_t holdCounter() const { return hold; }

private:
    Design control;
    LatestValue<Design> handover;
    float current = 0.0f;
    float rampedOpen = 1.0f, rampedClosed = 1.0f;
    int32_t hold = 0;
    float lastTuning = -1.0f;
    float keyBand[2] = {}, keyLow[2] = {};
    WarpedHalfbandFilter keyFilters[2];
    std::atomic<int32_t> state{0};
    int32_t stateAnswer = 0; // editor side
};

// A split-band de-esser: a tunable half-band crossover separates the high
// band, which is driven by the pressure into a limiter against the
// threshold; the low band passes. Key listen outputs the high band.
//
// Threads: as the gate; the meter property on the editor thread.
class DeEsser : public Q2Effect {
public:
    static constexpr uint32_t kMeterProperty = 5;

    struct Design {
        int32_t mode = 1; // 1 split band, 2 key listen
        float tuning = 0.5f;
        float inverseThreshold = 1.0f;
        float pressure = 1.0f;
    };

    DeEsser(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    const Design& design() const { return control; }
    float gain() const { return current; }

private:
    Design control;
    LatestValue<Design> handover;
    float current = 1.0f;
    float attack = 1.0f, release = 1.0f;
    float lastTuning = -1.0f;
    WarpedHalfbandFilter filters[2];
    std::atomic<float> meterMinimum{2.0f};
    float meterValue = 1.0f; // editor side
};

} // namespace Zel::Q2
