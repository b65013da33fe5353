#pragma once
#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// Base of the stream manager and of the engine effects. Logical channel
// order of every bus: left, right, surround left, surround right, centre,
// low-frequency effects, left centre, right centre.
class Q2Surround {
public:
    static constexpr int32_t MAX_SURROUND_CHANNELS = 8;
    virtual ~Q2Surround();
};

// One block buffer: frames + extraFrames floats, owned.
struct AudioBuffer {
    float* data = nullptr;
    int32_t frames = 0;
    int32_t extraFrames = 0;
    int32_t used = 0;

    AudioBuffer() = default;
    ~AudioBuffer();
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    // Reallocates only when frames + extraFrames is positive and differs from
    // the current size; then zeroes the whole array and sets used to 0.
    void resize(int32_t frames, int32_t extraFrames);
    int32_t size() const { return frames + extraFrames; }
};

// destination[i] += source[i] * gain for i below count.
void mixAdd(float* destination, const float* source, int32_t count, float gain);
// destination[i] += source[i] * gain, gain += step after every sample.
void addRampedBuffer(float* destination, const float* source, int32_t count, float gain, float step);

// The instance's buses for one block: the main bus, 31 auxiliary stereo
// buses on the host's further outputs, four send buses, scratch buffers for
// patches and parts, and the fold-down of centre and low-frequency channels
// that the host layout lacks.
//
// configure runs on the UI thread while nothing is processed; every other
// operation belongs to the audio thread and allocates nothing. Between
// beginBlock and endBlock the callers add audio into the buses from the
// block's offset for its frames, which must lie within the configured block
// size.
class Q2StreamManager : public Q2Surround {
public:
    static constexpr int32_t kChannels = MAX_SURROUND_CHANNELS;
    static constexpr int32_t kSendBuses = 4;
    static constexpr int32_t kBuses = 32; // 0 = main, 1-31 auxiliary
    static constexpr float kCentreFold = 0.7071067f;
    static constexpr float kLfeFold = 0.1f;

    struct SendBus {
        float* channels[kChannels] = {};
        AudioBuffer buffers[kChannels];
        int32_t channelsUsed = 0;
    };

    struct OutputBus {
        float* channels[kChannels] = {};
        AudioBuffer own[2]; // logical centre and low-frequency channels
        std::atomic<bool> enabled{false};
        int32_t channelsUsed = 0;
        // This block: points at its own host channels (set by beginBlock).
        bool mapped = false;
        // This block: its pointers were taken from the main bus.
        bool redirected = false;
    };

    struct ScratchSet {
        AudioBuffer buffers[kChannels];
        float* channels[kChannels] = {};
    };

    Q2StreamManager();
    ~Q2StreamManager() override;
    Q2StreamManager(const Q2StreamManager&) = delete;
    Q2StreamManager& operator=(const Q2StreamManager&) = delete;

    // UI thread: stores the channel counts and sizes every buffer to
    // blockSize frames, zeroed.
    void configure(int32_t blockSize, int32_t numInputs, int32_t numOutputs);

    // hostChannels holds one pointer per host output channel (main channels
    // first, then the auxiliary pairs). Clears what the send buses received
    // in the previous block.
    void beginBlock(float** context, float** hostChannels, int32_t frames, int32_t offset);
    // The 8 channel pointers of a bus; raises its used-channel count. Bus 0
    // (or below) is the main bus, or scratch set C while capture is on.
    float** getBusBuffers(int32_t bus, int32_t channels);
    // The 8 channel pointers of send bus 0-3; raises its used-channel count.
    float** getSendBusBuffers(int32_t send, int32_t channels);
    // Folds centre and low-frequency channels that have no host channel.
    void endBlock(int32_t frames, int32_t offset);

    void setAuxMode(bool on) { auxMode.store(on, std::memory_order_relaxed); }
    // Auxiliary buses 1-31; others are ignored.
    void setBusEnabled(int32_t bus, bool enabled);

    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t mainChannels = 2;
    bool surround = false;
    float** context = nullptr;
    SendBus sendBuses[kSendBuses];
    OutputBus buses[kBuses];
    std::atomic<bool> auxMode{false};
    ScratchSet scratchA;
    ScratchSet scratchB;
    ScratchSet scratchC;
    bool capture = false;
    int32_t captureChannels = 0;
    AudioBuffer extraBuffer;

private:
    // Main-bus channels the host has no output for play into this buffer,
    // cleared every block and never heard.
    AudioBuffer _unheard;
    float* hostOrUnheard(float** hostChannels, int32_t index) const;
    void _foldInto(OutputBus& bus, int32_t channel, float gain, int32_t frames, int32_t offset);
    int32_t _blockSize = 0;
    bool _auxModeThisBlock = false;
    // The span the send buses were written over in the last block.
    int32_t _lastFrames = 0;
    int32_t _lastOffset = 0;
};

} // namespace Zel::Q2
