#include "Q2StreamManager.h"

#include <algorithm>
#include <cstring>

namespace Zel::Q2 {

Q2Surround::~Q2Surround() = default;

// --- AudioBuffer and mixing --------------------------------------------------

AudioBuffer::~AudioBuffer() { delete[] data; }

void AudioBuffer::resize(int32_t newFrames, int32_t newExtraFrames)
{
    const int64_t total = int64_t(newFrames) + int64_t(newExtraFrames);
    if (total > 0 && total <= INT32_MAX) {
        if (total != int64_t(size()) || !data) {
            delete[] data;
            data = nullptr;
            data = new float[size_t(total)];
        }
        frames = newFrames;
        extraFrames = newExtraFrames;
    }
    if (data && size() > 0)
        std::memset(data, 0, sizeof(float) * size_t(size()));
    used = 0;
}

void mixAdd(float* __restrict destination, const float* __restrict source, int32_t count, float gain)
{
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        destination[i] += source[i] * gain;
        destination[i + 1] += source[i + 1] * gain;
        destination[i + 2] += source[i + 2] * gain;
        destination[i + 3] += source[i + 3] * gain;
    }
    for (; i < count; ++i)
        destination[i] += source[i] * gain;
}

void addRampedBuffer(float* __restrict destination, const float* __restrict source, int32_t count, float gain,
                     float step)
{
    for (int32_t i = 0; i < count; ++i) {
        destination[i] += source[i] * gain;
        gain += step;
    }
}

// --- Q2StreamManager ---------------------------------------------------------

namespace {

constexpr int32_t kCentre = 4;
constexpr int32_t kLfe = 5;

// Host channel of each logical channel for main outputs of 3 to 8 channels;
// -1: the layout has no such channel and the logical channel keeps its own
// buffer.
constexpr int8_t kLayout[6][Q2StreamManager::kChannels] = {
    {0, 2, 0, 2, 1, -1, 0, 2}, // L C R
    {0, 1, 2, 3, -1, -1, 0, 1}, // L R Ls Rs
    {0, 2, 3, 4, 1, -1, 0, 2}, // L C R Ls Rs
    {0, 2, 3, 4, 1, 5, 0, 2},  // L C R Ls Rs LFE
    {0, 4, 5, 6, 2, -1, 1, 3}, // L Lc C Rc R Ls Rs
    {0, 4, 5, 6, 2, 7, 1, 3},  // L Lc C Rc R Ls Rs LFE
};

// Logical channels that take the left and the right side of a stereo pair.
constexpr int32_t kLeftSide[3] = {0, 2, 6};
constexpr int32_t kRightSide[3] = {1, 3, 7};

void clearSpan(float* channel, int32_t frames, int32_t offset)
{
    if (channel && frames > 0)
        std::memset(channel + offset, 0, sizeof(float) * size_t(frames));
}

void pointOwnBuffers(Q2StreamManager::OutputBus& bus)
{
    bus.channels[kCentre] = bus.own[0].data;
    bus.channels[kLfe] = bus.own[1].data;
}

} // namespace

Q2StreamManager::Q2StreamManager() { buses[0].enabled.store(true, std::memory_order_relaxed); }

Q2StreamManager::~Q2StreamManager() = default;

void Q2StreamManager::configure(int32_t blockSize, int32_t inputs, int32_t outputs)
{
    numInputs = inputs;
    numOutputs = outputs;
    mainChannels = std::max(2, inputs);
    surround = mainChannels > 2;
    _blockSize = std::max(0, blockSize);
    _lastFrames = 0;
    _lastOffset = 0;

    for (ScratchSet* set : {&scratchA, &scratchB, &scratchC}) {
        for (int32_t c = 0; c < kChannels; ++c) {
            set->buffers[c].resize(_blockSize, 0);
            set->channels[c] = set->buffers[c].data;
        }
    }
    for (SendBus& bus : sendBuses) {
        for (int32_t c = 0; c < kChannels; ++c) {
            bus.buffers[c].resize(_blockSize, 0);
            bus.channels[c] = bus.buffers[c].data;
        }
        bus.channelsUsed = 0;
    }
    for (OutputBus& bus : buses) {
        bus.own[0].resize(_blockSize, 0);
        bus.own[1].resize(_blockSize, 0);
        pointOwnBuffers(bus);
        bus.channelsUsed = 0;
    }
    extraBuffer.resize(_blockSize, 0);
    _unheard.resize(_blockSize, 0);
}

float* Q2StreamManager::hostOrUnheard(float** hostChannels, int32_t index) const
{
    return index < numOutputs ? hostChannels[index] : _unheard.data;
}

void Q2StreamManager::setBusEnabled(int32_t bus, bool enabled)
{
    if (bus >= 1 && bus < kBuses)
        buses[bus].enabled.store(enabled, std::memory_order_relaxed);
}

void Q2StreamManager::beginBlock(float** hostContext, float** hostChannels, int32_t frames, int32_t offset)
{
    // Whatever was sent in the last block has been heard by now: every module
    // may feed a send bus (voices write into it directly, a send-return patch
    // processes in it), so all eight channels are cleared over that block.
    const int32_t clearFrames = std::min(_lastFrames, _blockSize - _lastOffset);
    if (clearFrames > 0 && _lastOffset >= 0) {
        for (SendBus& bus : sendBuses)
            for (float* channel : bus.channels)
                clearSpan(channel, clearFrames, _lastOffset);
    }
    _lastFrames = frames;
    _lastOffset = offset;

    // The main bus has max(2, inputs) channels; only those the host has
    // outputs for are the host's.
    if (hostChannels)
        for (int32_t c = 0; c < std::min(mainChannels, numOutputs); ++c)
            clearSpan(hostChannels[c], frames, offset);
    if (offset >= 0 && offset < _blockSize)
        clearSpan(_unheard.data, std::min(frames, _blockSize - offset), offset);
    context = hostContext;
    for (SendBus& bus : sendBuses)
        bus.channelsUsed = 0;
    captureChannels = 0;
    _auxModeThisBlock = auxMode.load(std::memory_order_relaxed);

    for (int32_t k = 1; k < kBuses; ++k) {
        OutputBus& bus = buses[k];
        const int32_t left = mainChannels + 2 * (k - 1);
        bus.mapped = hostChannels && bus.enabled.load(std::memory_order_relaxed) && left + 1 < numOutputs;
        bus.redirected = false;
        bus.channelsUsed = 0;
        // A bus that was redirected earlier still holds the main bus's
        // centre and low-frequency buffers.
        pointOwnBuffers(bus);
        if (!bus.mapped)
            continue;
        for (int32_t c : kLeftSide)
            bus.channels[c] = hostChannels[left];
        for (int32_t c : kRightSide)
            bus.channels[c] = hostChannels[left + 1];
        clearSpan(hostChannels[left], frames, offset);
        clearSpan(hostChannels[left + 1], frames, offset);
    }

    OutputBus& main = buses[0];
    main.mapped = true;
    pointOwnBuffers(main);
    if (!hostChannels)
        return;
    if (!surround) {
        main.channelsUsed = 2;
        for (int32_t c : kLeftSide)
            main.channels[c] = hostOrUnheard(hostChannels, 0);
        for (int32_t c : kRightSide)
            main.channels[c] = hostOrUnheard(hostChannels, 1);
        return;
    }
    // Layouts above eight channels use the eight-channel map.
    const int32_t layoutChannels = std::min(mainChannels, kChannels);
    main.channelsUsed = layoutChannels;
    const int8_t* row = kLayout[layoutChannels - 3];
    for (int32_t c = 0; c < kChannels; ++c)
        if (row[c] >= 0)
            main.channels[c] = hostOrUnheard(hostChannels, row[c]);
}

float** Q2StreamManager::getBusBuffers(int32_t bus, int32_t channels)
{
    if (bus <= 0 || bus >= kBuses) {
        if (bus == 0 && capture) {
            captureChannels = std::max(captureChannels, channels);
            return scratchC.channels;
        }
        bus = 0;
    }
    OutputBus& target = buses[bus];
    if (bus > 0 && target.channelsUsed == 0 && (!target.mapped || _auxModeThisBlock)) {
        std::memcpy(target.channels, buses[0].channels, sizeof target.channels);
        target.redirected = true;
    }
    target.channelsUsed = std::max(target.channelsUsed, channels);
    // Audio routed to the main bus through an auxiliary bus must also be
    // folded there.
    if (target.redirected)
        buses[0].channelsUsed = std::max(buses[0].channelsUsed, channels);
    return target.channels;
}

float** Q2StreamManager::getSendBusBuffers(int32_t send, int32_t channels)
{
    if (send < 0 || send >= kSendBuses)
        return nullptr;
    SendBus& bus = sendBuses[send];
    bus.channelsUsed = std::max(bus.channelsUsed, channels);
    return bus.channels;
}

void Q2StreamManager::_foldInto(OutputBus& bus, int32_t channel, float gain, int32_t frames, int32_t offset)
{
    float* source = bus.channels[channel];
    if (!source || frames <= 0)
        return;
    if (bus.channels[0])
        mixAdd(bus.channels[0] + offset, source + offset, frames, gain);
    if (bus.channels[1])
        mixAdd(bus.channels[1] + offset, source + offset, frames, gain);
    clearSpan(source, frames, offset);
}

void Q2StreamManager::endBlock(int32_t frames, int32_t offset)
{
    OutputBus& main = buses[0];
    if (!surround) {
        if (main.channelsUsed > 3)
            _foldInto(main, kCentre, kCentreFold, frames, offset);
        if (main.channelsUsed > 5)
            _foldInto(main, kLfe, kLfeFold, frames, offset);
    } else if (main.channels[kLfe] == main.own[1].data) {
        _foldInto(main, kLfe, kLfeFold, frames, offset);
        if (mainChannels == 4)
            _foldInto(main, kCentre, kCentreFold, frames, offset);
    }

    if (_auxModeThisBlock)
        return;
    for (int32_t k = 1; k < kBuses; ++k) {
        OutputBus& bus = buses[k];
        if (!bus.mapped || bus.redirected || bus.channelsUsed <= 3)
            continue;
        _foldInto(bus, kCentre, kCentreFold, frames, offset);
        // Any source with a low-frequency channel (six channels or more).
        if (bus.channelsUsed > 5)
            _foldInto(bus, kLfe, kLfeFold, frames, offset);
    }
}

} // namespace Zel::Q2
