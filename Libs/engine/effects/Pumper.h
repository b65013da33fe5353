#pragma once
#include "Q2Effect.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace PumperParameters {
enum Index : int32_t { Depth = 0, AttackTime, HoldTime, ReleaseTime, ReleaseShape, AutoOn, Shift, Speed, Trigger, Count };
} // namespace PumperParameters

// Rhythmic ducking of a stereo signal: at each trigger the gain falls to a
// floor (attack), stays (hold) and recovers along a shaped curve (release).
// Triggers come from a tempo grid locked to the song position, from note-ons
// sent to midiEvent, or from "Manual Trigger". Always processes; never
// reports silence.
//
// Threads: process, midiEvent and transportChanged on the audio thread;
// setParameter and getProperty on one control thread at a time (a manual
// trigger and the grid restart of "Auto Trigger" are requests the next block
// takes); prepare while the audio thread does not process.
class Pumper : public Q2Effect {
public:
    enum Phase : int32_t { Attack = 0, Hold, Release, Idle };

    Pumper(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    void transportChanged(uint32_t flags, double amount) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    // 10 or 'chgd': the change counter; 11 or 'crps': seconds since the last
    // trigger (4 bytes each).
    void* getProperty(uint32_t id, int32_t* size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Frames to the next grid trigger from frame `offset` of this block.
    int32_t nextTriggerDistance(int32_t offset) const;
    float gain() const { return g; }
    int32_t phase() const { return phaseIndex; }
    int32_t countdown() const { return countdownFrames; }

private:
    void trigger();
    void restartGrid();

    // Derived values: written by setParameter, read by the audio thread.
    std::atomic<float> floorTarget{0.04f};
    std::atomic<float> rates[3] = {};     // attack, hold, release per sample
    std::atomic<float> shape{1.0f};
    std::atomic<bool> autoOn{true};
    std::atomic<float> offsetMs{0.0f};
    std::atomic<float> triggerRate{1.0f}; // triggers per quarter note
    std::atomic<int32_t> changeCounter{0};
    std::atomic<bool> triggerRequest{false};
    std::atomic<bool> restartRequest{false};
    std::atomic<float> secondsSince{0.0f};
    float answer = 0.0f;
    int32_t answerCount = 0;

    // Envelope state (audio thread).
    float capturedFloor = 0.04f;
    int32_t phaseIndex = Idle;
    double position = 1.0; // a double: a long release adds 16000 steps
    float g = 1.0f, span = 1.0f, u = 1.0f;
    float curveA = 0.01f, curveW = 0.01f, curveV = 1.0f;
    int32_t countdownFrames = 22050;
    int32_t samplesSince = 10000000;
    double samplesPerQuarter = 22050.0;
};

} // namespace Zel::Q2
