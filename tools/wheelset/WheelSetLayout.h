#pragma once
// The wheel-set content file of the tonewheel organ, and a generator of one.
//
// Layout (little-endian): "TWhl", a float at byte 4 whose exponential is the
// rate of the tones relative to 44100 Hz, 8 reserved bytes, twelve int32
// start offsets at byte 16 and twelve int32 lengths at byte 64, both in
// 16-bit units from the start of the file, then the tones. Group g holds the
// pitch class g (0 = C) in eight octaves, interleaved frame by frame:
// tone k sounds at 32.7032 Hz × 2^(g/12 + k) (k = 0 is C1, key 24).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wheelset {

constexpr int32_t kGroups = 12;
constexpr int32_t kTones = 8;
constexpr int32_t kHeaderBytes = 112;
constexpr int32_t kOffsetsAt = 16;
constexpr int32_t kLengthsAt = 64;
constexpr int32_t kLowestKey = 24; // tone 0 of group 0
constexpr double kLowestFrequency = 32.703196;

inline double toneFrequency(int32_t group, int32_t tone)
{
    return kLowestFrequency * std::exp2(double(group) / 12.0 + double(tone));
}

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A wheel set at 44100 Hz: every group a loop of about `seconds` holding a
// whole number of cycles of its lowest tone (so of every tone), at full scale.
inline std::vector<uint8_t> makeWheelSet(double seconds = 1.0, double rate = 44100.0)
{
    std::vector<int32_t> lengths(kGroups);
    size_t units = size_t(kHeaderBytes / 2);
    for (int32_t g = 0; g < kGroups; ++g) {
        const double cycles = std::round(toneFrequency(g, 0) * seconds);
        lengths[size_t(g)] = int32_t(std::lround(cycles * rate / toneFrequency(g, 0)));
        units += size_t(lengths[size_t(g)]) * kTones;
    }
    std::vector<uint8_t> b(units * 2, 0);
    std::memcpy(b.data(), "TWhl", 4);
    const float logRate = float(std::log(rate / 44100.0));
    uint32_t bits;
    std::memcpy(&bits, &logRate, 4);
    put32(b, 4, bits);
    size_t at = size_t(kHeaderBytes / 2);
    for (int32_t g = 0; g < kGroups; ++g) {
        const int32_t frames = lengths[size_t(g)];
        const double cycles = std::round(toneFrequency(g, 0) * seconds);
        put32(b, size_t(kOffsetsAt + 4 * g), uint32_t(at));
        put32(b, size_t(kLengthsAt + 4 * g), uint32_t(frames * kTones));
        for (int32_t f = 0; f < frames; ++f) {
            for (int32_t k = 0; k < kTones; ++k) {
                // Exactly periodic over the loop: cycles × 2^k turns in `frames`.
                const double phase = 2.0 * M_PI * cycles * std::exp2(double(k)) * double(f) / double(frames);
                const auto v = int16_t(std::lround(32767.0 * std::sin(phase)));
                const size_t i = 2 * (at + size_t(f) * kTones + size_t(k));
                b[i] = uint8_t(uint16_t(v) & 0xff);
                b[i + 1] = uint8_t(uint16_t(v) >> 8);
            }
        }
        at += size_t(frames) * kTones;
    }
    return b;
}

} // namespace wheelset
