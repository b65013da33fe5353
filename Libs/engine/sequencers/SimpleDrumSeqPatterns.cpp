/*
 * Turns the preset drum patterns, kept as text, into DrumPattern values, and packs a DrumPattern
 * into a compact byte blob and back. The blob starts with the length and reserved fields. Then,
 * for each lane, come its three header fields and two groups of eight steps; each group is led by
 * a bit mask of the steps that follow, and steps equal to the default are left out. Reading checks
 * every field against the remaining bytes and requires the data to be used up exactly. It then
 * repairs the length and the step levels before it replaces the caller's pattern.
 */
#include "SimpleDrumSequencer.h"

#include <cstring>

namespace Zel::Q2 {

namespace {

// One line a pattern, one group of 16 steps a lane (Kick, Snare, Rim, Clap,
// Closed Hihat, Open Hihat, Hi Tom, Lo Tom, Ride, Crash); '1'-'3' is a step
// on at level 0-2, '.' the default step.
constexpr const char* kPresets[DrumSeqHost::kPatternCount] = {
    "3...3...3...3... ....2.......2... .......33....... ....3.......3... 3122312132233121 ................ ..............1. ................ ................ ............3...",
    "3...3...3...3... ....2....1..2... ....32.33....... ....3.......3... 3122312132233121 ................ ..............1. ..1............. ................ ............3...",
    "3...3...3..33... ....2.......22.. .......33....... ....3.......3... 312.312132233121 ..3............. ..............1. ................ ................ ............3...",
    "3...3...3...33.. ....2.......3... 3233.3.33....... ....3.......3... 312.312132233121 ..3....3........ ..............1. ..........1..... ................ ............3...",
    "3...3...3...3... ....2.......2... .......33....... ....3.......3... 3..2...3..3..3.1 ................ ..............1. ................ 3............... ................",
    "3...3...3...3... ....2.......2... ....32.33....... ....3....1..3... 3..3..3..3....22 ................ ..............1. ..1............. ................ ................",
    "3...3..13..23... ....2.......2... .......33....... ....3.......32.. 3.2..3..1..2.3.. ................ ..............1. ................ 3............... ................",
    "3...3...3...3... ....2.......2... 3233.3.33....... ....3.......1..2 3..3.1..3..3..21 ..3....3........ ..............1. ..........1..... 3............... ............2...",
    "3..3.....23..... ....2....2...... .......33....... ....3.......3... ...13..23..12... ................ ..............1. ................ ................ ................",
    "3.......3..3.... ....2.......2... ....32.23....... ....3....1..3... 3.....3..3...... ................ ................ ..3............. ................ ................",
    "3..........23... ....2.......2... ................ ....3.......32.. 3.2......13..3.. ..3............. ..............1. ................ 3............... ................",
    "3.........3..... ....2.......2... 3232.3.33....... ....3.......3... 3....1..3......1 .......1........ ..............1. ..........1..... ................ ................",
    "3.3..3...33..... ....2..2..2..... .123.1233.3..... ....3..2........ 31223121323..... ................ ..............1. ..............1. ................ ................",
    "3.........2.3... ............3... 3122.3.33....... ............3... 3.2.3.2.32233121 ................ ..............1. ..........1..... ................ ............3...",
    "3...3.2.3..3..3. ....2.2..1..3..1 .......33.3..3.. ....3.......3... 3..2.3.3..3..3.1 ................ ..............1. ................ 3............... ................",
    "3..3.....2.3.... ............2... ................ ..........3.3123 .......13.2.2.23 ................ ..............1. ................ ................ ............3...",
};

// An off step at level 2. write omits such steps, and read turns every off step into one, so off
// steps round-trip without taking bytes.
constexpr DrumStep kDefaultStep{0, 2};

bool isDefault(const DrumStep& s) { return s.flags == kDefaultStep.flags && s.level == kDefaultStep.level; }

// Copies four raw bytes in host byte order and advances the caller's cursor, so consecutive calls
// lay fields end to end.
void put32(uint8_t*& out, const void* value)
{
    std::memcpy(out, value, 4);
    out += 4;
}

} // namespace

// Counts the entries that are not negative; for {-1, 0, 2, -1} the answer is 2.
int32_t countActiveSteps(const int32_t* order, int32_t count)
{
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
        if (order[i] >= 0)
            ++n;
    return n;
}

DrumPattern DrumPatternBlob::preset(int32_t index)
{
    DrumPattern p{};
    const char* text = kPresets[index];
    for (int32_t l = 0; l < DrumPattern::kLaneCount; ++l)
        for (int32_t s = 0; s < DrumLane::kStepCount; ++s) {
            // Each lane group is 16 characters plus a space, so lane l, step s sits at l * 17 + s;
            // lane 1, step 4 is character 21.
            const char c = text[l * 17 + s];
            if (c >= '1' && c <= '3') {
                // '1' to '3' become levels 0 to 2. Steps given '.' keep their value-initialised
                // state, and a lane with no digits keeps hasSteps as initialised.
                p.lanes[l].steps[s] = {DrumStep::kOn, c - '1'};
                p.lanes[l].hasSteps = 1;
            }
        }
    return p;
}

// out must have room for the worst case: 8 bytes, plus 142 for each lane (12 header bytes, 2 mask
// bytes and 8 bytes for each of 16 non-default steps). Returns the number of bytes written; a lane
// of default steps takes 14.
int32_t DrumPatternBlob::write(const DrumPattern& pattern, uint8_t* out)
{
    uint8_t* at = out;
    put32(at, &pattern.length);
    put32(at, &pattern.reserved);
    for (const DrumLane& lane : pattern.lanes) {
        put32(at, &lane.stepLength);
        put32(at, &lane.stepCount);
        put32(at, &lane.hasSteps);
        for (int32_t g = 0; g < 2; ++g) {
            uint8_t& mask = *at++;
            mask = 0;
            for (int32_t k = 0; k < 8; ++k) {
                const DrumStep& s = lane.steps[8 * g + k];
                if (isDefault(s))
                    continue;
                // Bit k says that step 8g + k follows, as flags then level. For example, if only
                // step 9 is set, the second group's mask is 0x02.
                mask = uint8_t(mask | (1u << k));
                put32(at, &s.flags);
                put32(at, &s.level);
            }
        }
    }
    return int32_t(at - out);
}

bool DrumPatternBlob::read(const uint8_t* data, int32_t size, DrumPattern& pattern)
{
    // The result is built in a local, so the caller's pattern changes only when the whole blob is
    // valid.
    if (!data || size < kMinSize || size > kMaxSize)
        return false;
    DrumPattern p{};
    const uint8_t* at = data;
    const uint8_t* end = data + size;
    // take refuses to read past end, so a short blob fails instead of overrunning.
    auto take = [&](void* value, int32_t n) {
        if (end - at < n)
            return false;
        std::memcpy(value, at, size_t(n));
        at += n;
        return true;
    };
    if (!take(&p.length, 4) || !take(&p.reserved, 4))
        return false;
    for (DrumLane& lane : p.lanes) {
        if (!take(&lane.stepLength, 4) || !take(&lane.stepCount, 4) || !take(&lane.hasSteps, 4))
            return false;
        for (int32_t g = 0; g < 2; ++g) {
            uint8_t mask = 0;
            if (!take(&mask, 1))
                return false;
            for (int32_t k = 0; k < 8; ++k) {
                DrumStep& s = lane.steps[8 * g + k];
                // Only steps whose mask bit is set are read; the others keep the value-initialised
                // step.
                if ((mask & (1u << k)) && (!take(&s.flags, 4) || !take(&s.level, 4)))
                    return false;
            }
        }
    }
    // Trailing bytes also make the blob invalid.
    if (at != end)
        return false;
    p.reserved = 0;
    // Written as a negation so that a NaN length also falls back to 4.
    if (!(p.length >= 1.0f && p.length <= 16.0f))
        p.length = 4.0f; // the lanes wrap at this length
    for (DrumLane& lane : p.lanes)
        for (DrumStep& s : lane.steps)
            s.level = !(s.flags & DrumStep::kOn) ? 2 : (s.level < -1 ? -1 : (s.level > 2 ? 2 : s.level));
    pattern = p;
    return true;
}

} // namespace Zel::Q2
