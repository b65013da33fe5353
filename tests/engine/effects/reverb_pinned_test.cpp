// The stereo reverb's output, bit for bit: the early-reflection and tail
// blocks are shared with the surround reverb, and serving five channels must
// not change a single sample of the stereo road. The digests were taken from
// the stereo-only blocks before they served both.
#include "reverb_fixtures.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace reverb_pinned_test {

using namespace Zel::Q2;
using reverb_test::noise;
using reverb_test::ReverbRig;
using reverb_test::Stereo;

namespace {

// FNV-1a over the bit patterns of both channels.
uint64_t digest(const Stereo& s)
{
    uint64_t h = 1469598103934665603ull;
    for (const std::vector<float>* channel : {&s.left, &s.right})
        for (float v : *channel) {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int b = 0; b < 4; ++b) {
                h ^= (bits >> (8 * b)) & 0xffu;
                h *= 1099511628211ull;
            }
        }
    return h;
}

struct Scenario {
    float rate;
    int32_t block;
    int32_t roomType;
    uint64_t expected;
};

// Noise through a reverb whose settings change while it runs: room size,
// pre-delay, pattern, length and density behind the fades, decays, widths,
// ambience and cut-offs at once, a clear and a fade-out cap.
uint64_t run(const Scenario& s)
{
    ReverbRig rig(s.rate, s.block);
    rig.set({{StereoReverb::ERType, float(s.roomType) / 15.0f},
             {StereoReverb::PreDelay, 0.3f},
             {StereoReverb::ReverbDelay, 0.2f},
             {StereoReverb::Mix, 0.35f},
             {StereoReverb::InWidth, 0.8f},
             {StereoReverb::OutWidth, 0.3f},
             {StereoReverb::Ambience, 0.4f},
             {StereoReverb::RTimeLow, 0.7f},
             {StereoReverb::RTimeHigh, 0.2f}});
    const int32_t length = int32_t(s.rate) / 4;
    Stereo all;
    auto stage = [&](uint32_t seed, uint32_t flags = 0) {
        const Stereo out = rig.run({noise(length, seed), noise(length, seed + 7)}, s.block, flags);
        all.left.insert(all.left.end(), out.left.begin(), out.left.end());
        all.right.insert(all.right.end(), out.right.begin(), out.right.end());
    };
    stage(1);
    rig.reverb.setParameter(StereoReverb::RoomSize, 0.45f);
    rig.reverb.setParameter(StereoReverb::PreDelay, 0.6f);
    stage(2);
    rig.reverb.setParameter(StereoReverb::ERType, float((s.roomType % 15) + 1) / 15.0f);
    rig.reverb.setParameter(StereoReverb::ERSpread, 0.55f);
    rig.reverb.setParameter(StereoReverb::RTimeMain, 0.85f);
    rig.reverb.setParameter(StereoReverb::HighCut, 0.4f);
    rig.reverb.setParameter(StereoReverb::RTFreqLow, 0.3f);
    rig.reverb.setParameter(StereoReverb::RTFreqHigh, 0.7f);
    rig.reverb.setParameter(StereoReverb::ERGain, 0.25f);
    stage(3);
    rig.reverb.setParameter(StereoReverb::Density, 0.5f);
    rig.reverb.setParameter(StereoReverb::ERType, 0.0f);
    rig.reverb.setProperty(zel::fourCC("Q2zz"), nullptr, 0);
    stage(4);
    rig.reverb.setProperty(StereoReverb::kClearProperty, nullptr, 0);
    stage(5);
    EXPECT_GT(reverb_test::peak(all.left, all.left.size() / 2), 1e-3f);
    return digest(all);
}

} // namespace

TEST(StereoReverbPinned, OutputIsBitIdenticalToTheStereoOnlyBlocks)
{
    const Scenario scenarios[] = {
        {44100.0f, 512, 3, 0x0a5d21dd49a45bb7ull},
        {48000.0f, 301, 12, 0xa3c9f0863ce6cd68ull},
        {22050.0f, 64, 14, 0xa1ff72de5add5d01ull},
        {96000.0f, 1024, 15, 0x840fa987f53942caull},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.rate);
        EXPECT_EQ(run(s), s.expected) << std::hex << run(s);
    }
}

} // namespace reverb_pinned_test
