#pragma once
#include <cstdint>
#include <vector>

#include "File/ChannelBuffer.h"
#include "dorvDoc/MixerDoc.h"
#include "dorvDoc/PeakMeter.h"

// Applies a program's mixer configuration block by block: each input
// channel (one per strip) is delayed by its strip's delay through a ring,
// weighted with the strip's output gains and added into the outputs.
//
// prepare runs off the audio thread and sizes the ring and the meters;
// process then runs on the audio thread without allocating or locking and
// leaves out channels beyond what was prepared.
class MixerDelayBuffer {
public:
    static constexpr int32_t kMaxChannels = 32;

    // A ring of length frames for two channels.
    explicit MixerDelayBuffer(int32_t length);

    // Ring channels for inputs (2 .. 32, kept when there are more) and,
    // with meters, one input meter per input and one output meter per
    // output (new meters at zero); without, the meter lists are emptied.
    void prepare(int32_t inputs, int32_t outputs, bool meters);

    // Mixes input frames index .. index + count - 1 into the same frames of
    // output (cleared first). count at most length. Answers 0.
    ErrorCode process(const MixerConfig& config, const ChannelBuffer& input, ChannelBuffer& output, int32_t index,
                      int32_t count);
    // The sampler's form: the output is described by its end frame (frames
    // per channel), its used channel count and its channel pointers; frames
    // beyond endFrame are left out.
    ErrorCode process(const MixerConfig& config, const ChannelBuffer& input, int32_t endFrame, int32_t outputs,
                      float* const* output, int32_t index, int32_t count);
    // The same on plain channel arrays.
    ErrorCode process(const MixerConfig& config, int32_t inputs, const float* const* input, int32_t outputs,
                      float* const* output, int32_t index, int32_t count);

    int32_t length() const { return _length; }
    int32_t ringChannels() const { return _ring.channels(); }

    std::vector<PeakMeter> inputMeters;
    std::vector<PeakMeter> outputMeters;

private:
    ChannelBuffer _ring;
    int32_t _writePos = 0;
    int32_t _length;
};
