#pragma once
#include "LatestValue.h"
#include "Q2Effect.h"
#include "WarpedHalfbandFilter.h"
#include "q2Chromagram.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace zel::signal {
struct RealFftSpec;
}

namespace Zel::Q2 {

// Keeps the last quarter second of L + R and the position of its last
// rising zero crossing, and fills an editor's request with a triggered,
// auto-scaled trace of minimum and maximum points. The audio passes
// unchanged.
//
// Threads: process on the audio thread; setProperty (display requests) on
// one editor thread at a time; prepare while neither runs.
class Oscilloscope : public Q2Effect {
public:
    static constexpr int32_t kMaxPoints = 1000;
    // The display request of setProperty id 0 (16 bytes).
    struct Request {
        int32_t points;
        int32_t reserved;
        int16_t* pairs; // points pairs of (minimum, maximum)
    };

    Oscilloscope(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    // Id 0 with a Request of 1 to 1000 points fills it; anything else
    // answers false and changes nothing.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t ringLength() const { return length; }
    int32_t triggerIndex() const { return trigger.load(std::memory_order_relaxed); }

private:
    std::unique_ptr<std::atomic<float>[]> ring;
    int32_t length = 0;
    std::atomic<int32_t> writeIndex{0};
    std::atomic<int32_t> trigger{0};
    float previous = 0.0f;   // audio thread
    float scratch[2 * kMaxPoints] = {}; // editor thread
};

// Low-passes and decimates L + R, takes 2048-point Hann-windowed spectra
// every 1024 decimated samples, builds a chromagram from them and names the
// chord. The audio passes unchanged; idle writes each result as one line of
// the debug output (twelve chroma values, then the chord name).
//
// Threads: process on the audio thread; idle on one other thread; prepare
// while neither runs.
class ChordDisplay : public Q2Effect {
public:
    static constexpr int32_t kFrame = 2048;
    static constexpr int32_t kBins = 820;
    struct Reading {
        float chroma[Chromagram::kClasses];
        int32_t root;
        bool minor;
    };

    ChordDisplay(qxDSP* parent, qxStreamInfo* streamInfo);
    ~ChordDisplay() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void idle() override;

    int32_t decimation() const { return factor; }
    int32_t analyses() const { return analysisCount.load(std::memory_order_relaxed); }
    // Formats a reading as the debug line (without the "[Q2] " prefix).
    static void formatLine(const Reading& reading, char* out, size_t size);

private:
    void analyse(float* frame);

    WarpedHalfbandFilter filter;
    int32_t factor = 6;
    int32_t countdown = 6;
    float decimatedRate = 7350.0f;
    float window[kFrame] = {};
    float frames[2][kFrame] = {};
    int32_t positions[2] = {kFrame / 2, 0};
    float peaks[2] = {};
    zel::signal::RealFftSpec* fft = nullptr;
    std::unique_ptr<double[]> spectrum; // kFrame + 2
    Chromagram chromagram;
    LatestValue<Reading> mailbox;
    std::atomic<int32_t> analysisCount{0};
};

} // namespace Zel::Q2
