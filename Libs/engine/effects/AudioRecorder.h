#pragma once
#include "Q2Effect.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Zel::Q2 {

namespace AudioRecorderParameters {
enum Index : int32_t { Bars = 0, Mode, CompensateVolume, OverviewScrollMode, Count };
} // namespace AudioRecorderParameters

// Records the stereo signal into a 16-second ring, bar-synchronised to the
// song position: "Pause" stops at the next bar line, "Play" loops the last
// one, two or four bars. Keeps minimum and maximum overview points at three
// zoom levels for an editor and writes the last bars to a 24-bit WAV file
// with an "acid" tempo chunk.
//
// Threads: process and transportChanged on the audio thread; setParameter,
// getProperty and setProperty on one editor thread at a time; prepare while
// the audio thread does not process. Everything both sides touch is atomic.
class AudioRecorder : public Q2Effect {
public:
    enum ModeIndex : int32_t { Record = 0, Pause, Play };
    static constexpr int32_t kOverviewCapacity = 1280; // points per level
    static constexpr int32_t kMaxPointsPerBar = kOverviewCapacity / 4;
    enum Property : uint32_t {
        kChangeCounter = 5,
        kOverview = 6,
        kPlaybackPosition = 7,
        kWriteFile = 8,
        kPointsPerBar = 9,
    };

    AudioRecorder(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    void transportChanged(uint32_t flags, double amount) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Writes the last bars as a 24-bit stereo WAV file with an "acid" chunk;
    // false when the file cannot be written completely.
    bool writeFile(const char* path);

    int32_t ringFloats() const { return ringLength; }
    int32_t writeIndex() const { return w.load(std::memory_order_relaxed); }
    int32_t barStartIndex() const { return barStart.load(std::memory_order_relaxed); }
    float ringValue(int32_t index) const;
    int32_t pointsPerBar() const { return points.load(std::memory_order_relaxed); }
    // Point k of an overview level as (minimum, maximum).
    void overviewPoint(int32_t level, int32_t k, int16_t& minimum, int16_t& maximum) const;

private:
    void clearRecording();
    void makePoint(int32_t frame);
    void storePoint(int32_t level, int32_t at, int32_t n2, int16_t minimum, int16_t maximum);
    uint32_t pointAt(int32_t level, int32_t at) const;
    double positionInBar() const;

    std::unique_ptr<float[]> ring;
    int32_t ringLength = 0;
    std::atomic<int32_t> w{0}, r{0}, barStart{0};
    std::atomic<int32_t> bars{2};
    std::atomic<bool> recordingOff{false};
    std::atomic<bool> previousOff{false}; // recording-off as the last block left it
    std::atomic<bool> play{false};
    std::atomic<bool> playingLast{false};
    std::atomic<bool> continuous{false};
    std::atomic<double> samplesPerBar{0.0};
    std::atomic<float> gain{1.0f}, inverseGain{1.0f};
    std::atomic<float> pointsPerSample{0.0f};
    std::atomic<int32_t> points{160};

    // Overview: per level a ring of 2N points stored twice; a point packs
    // the minimum in its low and the maximum in its high 16 bits.
    std::unique_ptr<std::atomic<uint32_t>[]> overview; // 3 × kOverviewCapacity
    std::atomic<int32_t> heads[3] = {};                // H, Q, Z
    std::atomic<int32_t> changeCounter{0};
    std::atomic<double> barPositionAtPoint{0.0};
    // Audio thread.
    float runningMax = 0.0f, runningMin = 0.0f, pointFraction = 0.0f;
    int32_t overviewSize = 320; // 2N the heads were made for
    double usableQuarter = 0.0; // the last usable samples per quarter (none at 0 bpm)

    // Editor thread: property answers.
    int32_t counterAnswer = 0;
    float positionAnswer = -1.0f;
    uint32_t overviewAnswer[kMaxPointsPerBar] = {};
};

// Adds the host's audio inputs, scaled by a level, to the patch's channels,
// removes DC from the sum and keeps the block's peak for an editor's meter.
//
// Threads: process on the audio thread; setParameter and getProperty on one
// editor thread at a time; prepare while the audio thread does not process.
class AudioInput : public Q2Effect {
public:
    static constexpr uint32_t kMeter = 2;

    AudioInput(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    // Id 2: the meter value of the latest peak (float).
    void* getProperty(uint32_t id, int32_t* size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Engine channels a count of host inputs feeds; the host input of each
    // (-1: the zero buffer).
    static int32_t hostMap(int32_t hostInputs, const int8_t** row);

private:
    Q2StreamManager* streams = nullptr;
    std::atomic<float> target{1.0f};
    std::atomic<float> peak{0.0f};
    float meter = 0.0f; // editor thread
    // Audio thread.
    float current = 1.0f;
    float coefficient = 0.0f;
    float states[8] = {};
};

} // namespace Zel::Q2
