/*
 * Tests the surround downmix, channel router and channel tester effects: their parameter tables,
 * the fold-down arithmetic, width, in-place routing with channel flags, and the tester's timed
 * tone slots. Most tests run eight channels of distinct noise in place through an effect via
 * Surround::run and compare them against a second, untouched Surround built with the same seeds.
 * The flags passed in tell the effect which upper channels are present, and the tests read back
 * the flags it returns, masked with kProcessChannelMask.
 */
#include "EqDynamicsSignals.h"
#include "SurroundUtilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace surroundutilities_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace D = Zel::Q2::DownmixParameters;
namespace R = Zel::Q2::RouterParameters;

namespace {

// Input flags for a six-channel stream; the downmix clears them when it folds to the front pair,
// while the router and the identity downmix return them unchanged.
constexpr uint32_t kSixChannels = kProcessChannels4 | kProcessChannels5 | kProcessChannels6;

// Eight channels of `frames`, channel c holding distinct noise.
struct Surround {
    std::vector<float> data[8];
    float* ch[8] = {};
    explicit Surround(int32_t frames)
    {
        for (int c = 0; c < 8; ++c) {
            // Seeds depend only on the channel, so two Surrounds of equal length hold identical
            // data; the `in` copies in the tests rely on this as their reference.
            data[c] = noise(frames, uint32_t(c + 11));
            ch[c] = data[c].data();
        }
    }
    // Input and output are the same arrays, so this also checks in-place processing; the flags the
    // effect writes back are returned.
    uint32_t run(qxDSP& fx, uint32_t flags)
    {
        fx.process(ch, ch, int32_t(data[0].size()), &flags, 0);
        return flags;
    }
};

} // namespace

TEST(SurroundUtilities, Tables)
{
    const float nan = NAN;
    const Row downmix[] = {
        {D::LevelL, "LevelL", "Front Left Level", 1.0f, nan, nan, 0, "dB", 0},
        {D::LevelR, "LevelR", "Front Right Level", 1.0f, nan, nan, 0, "dB", 0},
        {D::WidthLR, "WidthLR", "Front Width", 0.5f, 0.0f, 200.0f, 0, "%", 0},
        {D::LevelLs, "LevelLs", "Rear Left Level", 1.0f, nan, nan, 0, "dB", 0},
        {D::LevelRs, "LevelRs", "Rear Right Level", 1.0f, nan, nan, 0, "dB", 0},
        {D::WidthLsRs, "WidthLsRs", "Rear Width", 0.5f, 0.0f, 200.0f, 0, "%", 0},
        {D::DownmixLsRs, "DownmixLsRs", "Rear Downmix", 1.0f, nan, nan, 0, nullptr, 0},
        {D::LevelC, "LevelC", "Center Level", 0.708f, nan, nan, 0, "dB", 0},
        {D::DownmixC, "DownmixC", "Center Downmix ", 1.0f, nan, nan, 0, nullptr, 0},
        {D::LevelLFE, "LevelLFE", "LFE Level", 0.316f, nan, nan, 0, "dB", 0},
        {D::DownmixLFE, "DownmixLFE", "LFE Downmix", 1.0f, nan, nan, 0, nullptr, 0},
        {D::Output, "Output", "Output", 0.5f, -20.0f, 20.0f, 0, "dB", 0},
    };
    EffectRig<SurroundDownmix> d;
    expectTable(*d.fx, downmix, D::Count, D::Count, "SurroundDownmix");
    // The default (i + 1) / 6 makes source() report input i + 1, an identity map; the router test
    // shows that value 0 selects no source and outputs silence.
    const float defaults[R::Count] = {0.166667f, 0.333333f, 0.5f, 0.666667f, 0.833333f, 1.0f};
    const char* ids[R::Count] = {"OutL", "OutR", "OutLs", "OutRs", "OutC", "OutLFE"};
    const char* labels[R::Count] = {"Left", "Right", "Left Surround", "Right Surround", "Center", "LFE"};
    std::vector<Row> router;
    for (int32_t i = 0; i < R::Count; ++i)
        router.push_back({i, ids[i], labels[i], defaults[i], nan, nan, 7, nullptr, 0});
    EffectRig<ChannelRouter> r;
    expectTable(*r.fx, router.data(), R::Count, R::Count, "ChannelRouter");
    for (int32_t i = 0; i < R::Count; ++i)
        EXPECT_EQ(r.fx->source(i), i + 1) << "identity by default";
    EffectRig<SurroundTester> t;
    EXPECT_EQ(t.fx->getNumParameters(true), 0);
}

// Defaults fold everything into L and R: L + 0.501 C + 0.0999 LFE + Ls.
TEST(SurroundUtilities, DownmixDefaultsFoldIntoTheFrontPair)
{
    EffectRig<SurroundDownmix> r;
    Surround s(256);
    const Surround in(256);
    const uint32_t flags = s.run(*r.fx, kSixChannels);
    EXPECT_EQ(flags & kProcessChannelMask, 0u);
    // The expected fold gains are the squares of the level defaults, 0.708 squared and 0.316
    // squared.
    const float c = 0.708f * 0.708f, e = 0.316f * 0.316f;
    EXPECT_NEAR(c, 0.501f, 1e-3);
    EXPECT_NEAR(e, 0.0999f, 1e-4);
    for (size_t i = 0; i < 256; ++i) {
        // L collects Ls (channel 2) and R collects Rs (channel 3), plus the shared C and LFE
        // terms; channels 2 to 5 are then cleared.
        ASSERT_NEAR(s.data[0][i], in.data[0][i] + c * in.data[4][i] + e * in.data[5][i] + in.data[2][i], 1e-6);
        ASSERT_NEAR(s.data[1][i], in.data[1][i] + c * in.data[4][i] + e * in.data[5][i] + in.data[3][i], 1e-6);
        for (int ch = 2; ch < 6; ++ch)
            ASSERT_EQ(s.data[ch][i], 0.0f) << ch;
        ASSERT_EQ(s.data[6][i], in.data[6][i]) << "untouched";
    }
}

TEST(SurroundUtilities, DownmixWithoutFoldsAtFullLevelIsIdentity)
{
    EffectRig<SurroundDownmix> r;
    for (int32_t i : {D::DownmixLsRs, D::DownmixC, D::DownmixLFE})
        r.fx->setParameter(i, 0.0f);
    // With every fold off and the C and LFE levels at 1, nothing is mixed or scaled, so the output
    // must match the input bit for bit.
    r.fx->setParameter(D::LevelC, 1.0f);
    r.fx->setParameter(D::LevelLFE, 1.0f);
    r.fx->prepare(&r.info);
    Surround s(256);
    const Surround in(256);
    EXPECT_EQ(s.run(*r.fx, kSixChannels) & kProcessChannelMask, kSixChannels);
    for (int ch = 0; ch < 6; ++ch)
        EXPECT_EQ(s.data[ch], in.data[ch]) << ch;

    // A value of 1 is the top of the -20..20 dB Output range, and +20 dB is a factor of 10.
    r.fx->setParameter(D::Output, 1.0f);
    r.fx->prepare(&r.info);
    Surround loud(64);
    const Surround loudIn(64);
    loud.run(*r.fx, kSixChannels);
    EXPECT_NEAR(loud.data[4][10] / loudIn.data[4][10], 10.0f, 0.002f) << "Output at its top: x10";
}

TEST(SurroundUtilities, DownmixWidthNarrowsAndWidens)
{
    struct Case {
        float x;
        float w;
    };
    // Width 0 % gives w = 0.5, so L becomes (L + R) / 2; width 200 % gives w = -0.5, so L becomes
    // 1.5 L - 0.5 R.
    for (const Case c : {Case{0.0f, 0.5f}, Case{1.0f, -0.5f}}) {
        EffectRig<SurroundDownmix> r;
        r.fx->setParameter(D::WidthLR, c.x);
        r.fx->prepare(&r.info);
        Surround s(64);
        const Surround in(64);
        s.run(*r.fx, kSixChannels);
        for (size_t i = 0; i < 64; ++i) {
            const float L = in.data[0][i], R = in.data[1][i];
            const float y = 0.708f * 0.708f * in.data[4][i] + 0.316f * 0.316f * in.data[5][i];
            ASSERT_NEAR(s.data[0][i] - in.data[2][i] - y, L + (R - L) * c.w, 1e-6);
        }
    }
}

TEST(SurroundUtilities, RouterSwapsInPlaceAndReportsChannels)
{
    EffectRig<ChannelRouter> r;
    // The value k / 6 picks input k, so OutL takes input 2 (R) and OutR takes input 1 (L), which
    // swaps the front pair.
    r.fx->setParameter(R::OutL, 2.0f / 6.0f);
    r.fx->setParameter(R::OutR, 1.0f / 6.0f);
    Surround s(128);
    const Surround in(128);
    EXPECT_EQ(s.run(*r.fx, kSixChannels) & kProcessChannelMask, kSixChannels);
    EXPECT_EQ(s.data[0], in.data[1]);
    EXPECT_EQ(s.data[1], in.data[0]);
    for (int ch = 2; ch < 8; ++ch)
        EXPECT_EQ(s.data[ch], in.data[ch]) << ch;

    for (int32_t i = 0; i < R::Count; ++i)
        r.fx->setParameter(i, 0.0f);
    Surround off(128);
    // With every output set to no source, the channel mask comes back empty and all six channels
    // are zeroed.
    EXPECT_EQ(off.run(*r.fx, kSixChannels) & kProcessChannelMask, 0u);
    for (int ch = 0; ch < 6; ++ch)
        for (float v : off.data[ch])
            ASSERT_EQ(v, 0.0f) << ch;

    // A stereo input routed to the centre from Ls carries nothing there.
    EffectRig<ChannelRouter> stereo;
    // 3 / 6 routes Ls to the centre, but flags of 0 mean a stereo stream, so no upper channel is
    // reported, and silent input yields the output-silent flag.
    stereo.fx->setParameter(R::OutC, 3.0f / 6.0f);
    Surround two(16);
    EXPECT_EQ(two.run(*stereo.fx, 0) & kProcessChannelMask, 0u);
    uint32_t silent = zelPlugin::kProcessInputSilent;
    silent = two.run(*stereo.fx, silent);
    EXPECT_TRUE(silent & zelPlugin::kProcessOutputSilent);
}

// One slot per second: slot s a 250 (s + 1) Hz tone on channel s, slot 8
// silent.
TEST(SurroundUtilities, TesterPlaysEachChannelInTurn)
{
    // 480-frame blocks at 48 kHz; 900 blocks cover nine one-second slots.
    EffectRig<SurroundTester> r(48000.0f, 480);
    std::vector<std::vector<float>> out(8);
    for (int32_t b = 0; b < 100 * 9; ++b) {
        std::vector<float> zero[8];
        float* ch[8];
        for (int c = 0; c < 8; ++c) {
            zero[c].assign(480, 0.0f);
            ch[c] = zero[c].data();
        }
        // The flags start with output-silent set, so the check proves the tester clears it and
        // reports every channel.
        uint32_t flags = zelPlugin::kProcessOutputSilent;
        r.fx->process(ch, ch, 480, &flags, 0);
        EXPECT_EQ(flags & kProcessChannelMask, kProcessChannelMask);
        EXPECT_FALSE(flags & zelPlugin::kProcessOutputSilent);
        for (int c = 0; c < 8; ++c)
            out[size_t(c)].insert(out[size_t(c)].end(), zero[c].begin(), zero[c].end());
    }
    // Blocks of 480: the slot changes once the counter passes 48000, so the
    // first slot lasts 48480 frames, the later ones 48000.
    for (int32_t s = 0; s < 8; ++s) {
        SCOPED_TRACE(s);
        // Slot s starts at 48000 s + 480 because the first slot ran 480 frames long.
        const size_t start = s == 0 ? 0 : size_t(48000 * s + 480);
        const std::vector<float> slot(out[size_t(s)].begin() + long(start), out[size_t(s)].begin() + long(start + 48000));
        EXPECT_NEAR(peakOf(slot), 0.1255f, 0.001f);
        const double f = 250.0 * (s + 1);
        EXPECT_GT(amplitudeAt(slot, f, 48000.0, 0), 0.1) << "the tone is at its frequency";
        // The margins of 10 and 1000 frames keep the check on the next channel clear of slot
        // edges.
        EXPECT_EQ(peakOf(out[size_t((s + 1) % 8)], start + 10, start + 47000), 0.0f) << "others silent";
    }
    EXPECT_EQ(peakOf(out[0], 48000 * 8 + 960, 48000 * 9), 0.0f) << "slot 8 silent";
}

} // namespace surroundutilities_test
