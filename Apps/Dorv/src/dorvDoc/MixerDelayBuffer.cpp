/*
 * Turns each mixer strip's gain, pans and channel mask into per-output gains, and mixes input
 * channels into outputs through a delay ring. panLawGain shapes each pan share. outputGains
 * spreads a strip over the outputs its mask selects. process writes each block into the ring,
 * reads it back at the strip's delay and adds it with those gains. The write position persists
 * between calls, so blocks must be passed in playback order.
 */
#include "dorvDoc/MixerDelayBuffer.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "File/FileContext.h"

double panLawGain(double x, int32_t law)
{
    switch (law) {
    case 0:
        // Example: x = 0.25 gives 0.5, and any share from the centre up gives full gain.
        return x >= 0.5 ? 1.0 : 2.0 * x;
    case 1:
        return std::sqrt(x);
    case 2:
        return std::pow(x, 0.7474338213496565);
    default:
        return x;
    }
}

void MixerChannel::outputGains(float* gains, int32_t m) const
{
    // All m gains start at 0, so every early return leaves the strip silent on each output.
    std::fill(gains, gains + std::max(m, 0), 0.0f);
    const float g = gain;
    if (mute || g == 0.0f || m <= 0)
        return;
    // A single output takes the strip's gain whatever the mask selects.
    if (m == 1) {
        gains[0] = g;
        return;
    }
    const int k = std::popcount(chmask);
    if (k == 0)
        return; // feeds no output
    // One selected output gets the plain gain with no panning; a bit at or past m is dropped.
    if (k == 1) {
        const int i0 = std::countr_zero(chmask);
        if (i0 < m)
            gains[i0] = g;
        return;
    }
    if (k >= 8)
        return; // no layout for 8 or more outputs
    const auto L = [this](float x) { return float(panLawGain(double(x), panLaw)); };
    const float p = panLR;
    const float f = panFB;
    float left = 0.0f;
    float centre = 0.0f;
    float right = 0.0f;
    // Odd counts have a centre: with the square-root law, p = 0.5 gives centre and right about
    // 0.71 each and left 0. Even counts split between left and right, so p = 0 gives both about
    // 0.71.
    if (k % 2 == 1) {
        if (p >= 0.0f) {
            centre = L(1.0f - p);
            right = L(p);
        } else {
            left = L(-p);
            centre = L(1.0f + p);
        }
    } else {
        left = L((1.0f - p) / 2.0f);
        right = L((1.0f + p) / 2.0f);
    }
    // Side shares for the rear pair of five outputs and the middle and rear pairs of seven always
    // use the even left-right split.
    const float sl = L((1.0f - p) / 2.0f);
    const float sr = L((1.0f + p) / 2.0f);
    float front = 0.0f;
    float middle = 0.0f;
    float back = 0.0f;
    // Four and five outputs have only front and back rows, split like left and right; six and
    // seven add a middle row, panned the way the centre is.
    if (k == 4 || k == 5) {
        front = L((1.0f - f) / 2.0f);
        back = L((1.0f + f) / 2.0f);
    } else if (f >= 0.0f) {
        middle = L(1.0f - f);
        back = L(f);
    } else {
        front = L(-f);
        middle = L(1.0f + f);
    }
    float values[7] = {};
    switch (k) {
    case 2:
        values[0] = g * left, values[1] = g * right;
        break;
    case 3:
        values[0] = g * left, values[1] = g * centre, values[2] = g * right;
        break;
    case 4:
        values[0] = g * left * front, values[1] = g * right * front, values[2] = g * left * back,
        values[3] = g * right * back;
        break;
    case 5:
        values[0] = g * left * front, values[1] = g * centre * front, values[2] = g * right * front,
        values[3] = g * sl * back, values[4] = g * sr * back;
        break;
    case 6:
        values[0] = g * left * front, values[1] = g * right * front, values[2] = g * left * middle,
        values[3] = g * right * middle, values[4] = g * left * back, values[5] = g * right * back;
        break;
    default: // 7
        values[0] = g * left * front, values[1] = g * centre * front, values[2] = g * right * front,
        values[3] = g * sl * middle, values[4] = g * sr * middle, values[5] = g * sl * back,
        values[6] = g * sr * back;
        break;
    }
    // Mask bits are taken in ascending order, the lowest set bit getting values[0]. Example: mask
    // 0b1010 sends left to output 1 and right to output 3. A bit at or beyond m still uses up its
    // slot but is dropped.
    int slot = 0;
    for (int bit = 0; bit < 64 && slot < k; ++bit) {
        if (!((chmask >> bit) & 1))
            continue;
        if (bit < m)
            gains[bit] = values[slot];
        ++slot;
    }
}

MixerDelayBuffer::MixerDelayBuffer(int32_t length) : _ring(length), _length(length) { _ring.setChannels(2); }

void MixerDelayBuffer::prepare(int32_t inputs, int32_t outputs, bool meters)
{
    inputs = std::clamp(inputs, 2, kMaxChannels);
    // The ring only grows, so a later call with fewer inputs keeps the larger ring and its
    // contents.
    if (inputs > _ring.channels())
        _ring.setChannels(inputs);
    if (meters) {
        inputMeters.resize(size_t(std::clamp(inputs, 0, kMaxChannels)));
        outputMeters.resize(size_t(std::clamp(outputs, 0, kMaxChannels)));
    } else {
        inputMeters.clear();
        outputMeters.clear();
    }
}

ErrorCode MixerDelayBuffer::process(const MixerConfig& config, const ChannelBuffer& input, ChannelBuffer& output,
                                    int32_t index, int32_t count)
{
    // The input is only read; the cast reaches its non-const channel pointers.
    auto& in = const_cast<ChannelBuffer&>(input);
    return process(config, input.channels(), in.data(), output.channels(), output.data(), index, count);
}

ErrorCode MixerDelayBuffer::process(const MixerConfig& config, const ChannelBuffer& input, int32_t endFrame,
                                    int32_t outputs, float* const* output, int32_t index, int32_t count)
{
    auto& in = const_cast<ChannelBuffer&>(input);
    // Clips the block at the output's end frame; a count that becomes zero or negative makes the
    // call return 0 at once.
    return process(config, input.channels(), in.data(), outputs, output, index, std::min(count, endFrame - index));
}

ErrorCode MixerDelayBuffer::process(const MixerConfig& config, int32_t inputs, const float* const* input,
                                    int32_t outputs, float* const* output, int32_t index, int32_t count)
{
    if (count <= 0)
        return 0;
    // A block longer than the ring is shortened to the ring's length.
    count = std::min(count, _length);
    // Channels beyond the prepared ring or the 32 limit are neither stored nor mixed.
    const int32_t n = std::min({inputs, _ring.channels(), kMaxChannels});
    const int32_t m = std::min(outputs, kMaxChannels);
    updateMeters(inputMeters, inputs, input, index, count);
    for (int32_t o = 0; o < m; ++o)
        std::memset(output[o] + index, 0, size_t(count) * sizeof(float));

    bool anySolo = false;
    // Starts at 0, so only negative delays shift the reference. Example: delays -0.01 and 0.02
    // give minDelay -0.01 and effective delays of 0 and 0.03 seconds.
    float minDelay = 0.0f;
    for (int32_t j = 0; j < n; ++j) {
        anySolo = anySolo || config.channels[size_t(j)].solo;
        if (config.enableDelays)
            minDelay = std::min(minDelay, config.channels[size_t(j)].delay);
    }
    const float rate = float(std::atomic_ref<int32_t>(FileContext::instance().settings->defaultSampleRate)
                                 .load(std::memory_order_relaxed));
    const int32_t firstPart = std::min(_length - _writePos, count);
    for (int32_t j = 0; j < n; ++j) {
        float* ring = _ring.channel(j);
        // Each input is stored before mute or solo is checked, so a strip unmuted later has a
        // continuous history; the two copies split the block at the ring's end.
        std::memcpy(ring + _writePos, input[j] + index, size_t(firstPart) * sizeof(float));
        std::memcpy(ring, input[j] + index + firstPart, size_t(count - firstPart) * sizeof(float));
        const MixerChannel& s = config.channels[size_t(j)];
        // Any soloed strip silences every strip that is not soloed.
        if (s.mute || (anySolo && !s.solo))
            continue;
        float gains[kMaxChannels];
        s.outputGains(gains, m);
        const float d = config.enableDelays ? s.delay - minDelay : 0.0f;
        // Limited in floating point first: a huge delay would overflow the
        // conversion to an integer.
        const double limit = double(_length - count);
        const double wanted = std::trunc(double(rate * d));
        // Example at 48000 Hz: 0.03 s gives 1440 frames. The cap at length - count keeps the read
        // block from passing the block just written; NaN means no delay.
        const int32_t frames = int32_t(std::clamp(std::isnan(wanted) ? 0.0 : wanted, 0.0, limit));
        int32_t readPos = _writePos - frames;
        if (readPos < 0)
            readPos += _length;
        // The read wraps too: part1 frames from readPos, the rest from the ring's start.
        const int32_t part1 = std::min(_length - readPos, count);
        for (int32_t o = 0; o < m; ++o) {
            const float gain = gains[o] * config.playbackGain;
            if (gain == 0.0f)
                continue;
            float* out = output[o] + index;
            for (int32_t k = 0; k < part1; ++k)
                out[k] += gain * ring[readPos + k];
            for (int32_t k = part1; k < count; ++k)
                out[k] += gain * ring[k - part1];
        }
    }
    _writePos += count;
    if (_writePos >= _length)
        _writePos -= _length;
    // Output meters see the mixed result, after every strip was added.
    updateMeters(outputMeters, m, output, index, count);
    return 0;
}
