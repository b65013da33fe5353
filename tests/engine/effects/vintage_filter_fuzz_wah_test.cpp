// The vintage filter (slopes of its responses, the response walk, the
// coefficient limit, self-oscillation and its tail) and the fuzz-wah (the
// wah's band-pass peaks, drive, the fuzz fade, envelope rate, 'PTCC' and
// the bar-locked LFO).
#include "DriveRig.h"
#include "FuzzWah.h"
#include "VintageFilter.h"
#include "zelFourCC.h"
#include "zelPluginInterfaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vintage_filter_fuzz_wah_test {

using namespace Zel::Q2;
using drivetest::expValue;
using drivetest::gainAt;
using drivetest::made;
using effecttest::StereoRun;
namespace VF = VintageFilterParameters;
namespace FW = FuzzWahParameters;

TEST(VintageFilter, ResponsesFallAtTheirSlopesAboveTheCutoff)
{
    // Normalized Cutoff for 1000 Hz on the 20 Hz to 20 kHz range; the self-oscillation test below
    // relies on the same value ringing near 1000 Hz.
    const float cutoff = expValue(1000.0, 20.0, 20000.0);
    // Each quarter step of Mode takes 6 dB per octave off the slope, from 24 dB at Mode 0 down to
    // 6 dB at Mode 0.75.
    const struct {
        float mode;
        double slope;
    } cases[] = {{0.0f, 24.0}, {0.25f, 18.0}, {0.5f, 12.0}, {0.75f, 6.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto settings = {std::pair{int32_t(VF::Mode), c.mode}, {VF::Cutoff, cutoff}, {VF::Resonance, 0.0f},
                               {VF::Fat, 0.0f}};
        // 4 kHz and 8 kHz are two and three octaves above the 1 kHz cutoff, so both sit on the
        // asymptote and their ratio is one octave of slope.
        const double a4 = gainAt<VintageFilter>(settings, 4000.0);
        const double a8 = gainAt<VintageFilter>(settings, 8000.0);
        // For the 24 dB case, a4 / a8 is about 15.8, which is 24 dB; the tolerance is 2 dB.
        EXPECT_NEAR(effecttest::toDb(a4 / a8), c.slope, 2.0);
    }
    // Mode 1.0 passes the top of the band: three octaves above the cutoff the gain stays within 1
    // dB of unity.
    const double hp = gainAt<VintageFilter>(
        {{VF::Mode, 1.0f}, {VF::Cutoff, cutoff}, {VF::Resonance, 0.0f}, {VF::Fat, 0.0f}}, 8000.0);
    EXPECT_NEAR(effecttest::toDb(hp), 0.0, 1.0);
}

TEST(VintageFilter, AResponseChangeWalksThroughTheOnesBetween)
{
    qxStreamInfo info;
    auto fx = made<VintageFilter>(info, {});
    std::vector<float> l(256, 0.1f), r(256, 0.1f);
    // Mode jumps from the default 0 straight to 1.0, yet the effect must step through every
    // response in between rather than switching at once.
    fx->setParameter(VF::Mode, 1.0f);
    // seen starts with the response before any block and gains an entry only when it changes, so
    // the expected list also shows that no step is skipped or repeated.
    std::vector<int32_t> seen{fx->currentResponse()};
    // 400 blocks of 256 frames leave enough time for all four crossfades to finish.
    for (int32_t b = 0; b < 400; ++b) {
        float* ch[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        fx->process(ch, ch, 256, &flags, 0);
        if (fx->currentResponse() != seen.back())
            seen.push_back(fx->currentResponse());
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    // A crossfade value of exactly 0 shows the walk has settled on the last response.
    EXPECT_EQ(fx->crossfadeValue(), 0.0f);
}

TEST(VintageFilter, TheCoefficientNeverExceedsItsLimit)
{
    qxStreamInfo info;
    // Full Cutoff plus full envelope and LFO depth, with the fastest LFO and zero attack, push the
    // coefficient as high as modulation can take it; 32-frame blocks re-check it often.
    auto fx = made<VintageFilter>(info, {{VF::Cutoff, 1.0f},
                                         {VF::EnvDepth, 1.0f},
                                         {VF::LfoDepth, 1.0f},
                                         {VF::LfoRate, 1.0f},
                                         {VF::Attack, 0.0f}},
                                  32);
    const std::vector<float> in = effecttest::sine(200.0, 44100.0, 32 * 2000, 0.9);
    std::vector<float> l = in, r = in;
    float highest = 0.0f;
    for (int32_t at = 0; at < int32_t(in.size()); at += 32) {
        float* ch[2] = {l.data() + at, r.data() + at};
        uint32_t flags = 0;
        fx->process(ch, ch, 32, &flags, 0);
        highest = std::max(highest, fx->coefficient());
        // Checked after every block, so one overshoot fails at once; 1e-6 allows only float
        // rounding.
        ASSERT_LE(fx->coefficient(), VintageFilter::kMaxCoefficient + 1e-6f);
    }
    // Without this check the limit test could pass with a coefficient that never comes near the
    // cap.
    EXPECT_GT(highest, 0.4f) << "the modulation reaches the limit";
}

TEST(VintageFilter, FullResonanceOscillatesAtTheCutoffAndKeepsTheTailRunning)
{
    qxStreamInfo info;
    auto fx = made<VintageFilter>(info, {{VF::Cutoff, expValue(1000.0, 20.0, 20000.0)}, {VF::Resonance, 1.0f}});
    // One second of silence: any output has to come from the filter's own ringing.
    StereoRun run(std::vector<float>(44100, 0.0f), std::vector<float>(44100, 0.0f));
    run.through(*fx, 512);
    float peak = 0.0f;
    int32_t crossings = 0;
    // 33075 is 0.75 s at 44100 Hz, so only the last 0.25 s (11025 samples) is measured, once the
    // oscillation has grown.
    for (size_t i = 33075; i < run.left.size(); ++i) {
        peak = std::max(peak, std::fabs(run.left[i]));
        if ((run.left[i - 1] < 0.0f) != (run.left[i] < 0.0f))
            ++crossings;
    }
    EXPECT_GT(peak, 0.1f) << "above -20 dBFS within a second";
    // Two sign changes make one cycle: for example 500 crossings in 0.25 s are 250 cycles, which
    // is 1000 Hz.
    const double frequency = crossings / 2.0 / 0.25;
    EXPECT_NEAR(frequency, 1000.0, 100.0);

    // Silent input: the ringing restarts the tail block after block.
    std::vector<float> l(512), r(512);
    // 100 blocks of 512 frames, about 1.16 s of input flagged as silent.
    for (int32_t b = 0; b < 100; ++b) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        float* ch[2] = {l.data(), r.data()};
        uint32_t flags = zelPlugin::kProcessInputSilent;
        fx->process(ch, ch, 512, &flags, 0);
        // The output-silent flag must stay clear on every block, because the ringing keeps the
        // tail alive even with no input.
        ASSERT_FALSE(flags & zelPlugin::kProcessOutputSilent) << b;
    }
}

TEST(FuzzWah, TheBandPassWahPeaksAtThePedalFrequency)
{
    const struct {
        float pedal;
        double peak;
    } cases[] = {{0.0f, 428.0}, {0.5f, 942.0}, {1.0f, 2073.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pedal);
        double best = 0.0, where = 0.0;
        // A 1/24-octave grid from 200 Hz to 5 kHz; best and where keep the loudest gain and its
        // frequency.
        for (double f = 200.0; f < 5000.0; f *= std::pow(2.0, 1.0 / 24.0)) {
            const double g = gainAt<FuzzWah>({{FW::Pedal, c.pedal}}, f);
            if (g > best) {
                best = g;
                where = f;
            }
        }
        // The found peak must lie within a sixth of an octave of the expected one.
        EXPECT_LT(std::fabs(std::log2(where / c.peak)), 1.0 / 6.0) << where;
    }
}

TEST(FuzzWah, DriveZeroInvertsTheEmphasis)
{
    qxStreamInfo info;
    auto fx = made<FuzzWah>(info, {{FW::Drive, 0.0f}});
    // Drive 0 gives a negative target, which inverts the emphasis.
    EXPECT_FLOAT_EQ(fx->driveTarget(), -0.5f);
    fx->setParameter(FW::Drive, 1.0f);
    // At Drive 1 the target is e^4.6 - 1.5, about 99.48 - 1.5 = 97.98.
    EXPECT_NEAR(fx->driveTarget(), std::exp(4.6f) - 1.5f, 1e-3f);
}

TEST(FuzzWah, FuzzOffFadesOutThenClearsItsStates)
{
    qxStreamInfo info;
    auto fx = made<FuzzWah>(info, {{FW::Fuzz, 1.0f}}, 256);
    std::vector<float> in = effecttest::sine(300.0, 44100.0, 256, 0.5);
    auto block = [&] {
        std::vector<float> l = in, r = in;
        float* ch[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        fx->process(ch, ch, 256, &flags, 0);
    };
    // Twenty 256-frame blocks of a 300 Hz sine let the fuzz stages fill up, so the cleared states
    // checked at the end start out nonzero.
    for (int i = 0; i < 20; ++i)
        block();
    EXPECT_NE(fx->fuzzToneLow(), 0.0f);
    EXPECT_FLOAT_EQ(fx->fuzzMixCurrent(), 1.0f);
    fx->setParameter(FW::Fuzz, 0.0f);
    // One block after Fuzz is switched off, the mix has moved down but is still above 0.5, so the
    // change is a fade and not a jump.
    block();
    EXPECT_LT(fx->fuzzMixCurrent(), 1.0f);
    EXPECT_GT(fx->fuzzMixCurrent(), 0.5f) << "a fade, not a jump";
    EXPECT_TRUE(fx->fuzzRunning());
    // Counts the block already processed after the switch; the loop runs until the fuzz stops,
    // capped at 1000 blocks.
    int32_t blocks = 1;
    while (fx->fuzzRunning() && blocks < 1000) {
        block();
        ++blocks;
    }
    EXPECT_FALSE(fx->fuzzRunning());
    // More than 5 blocks means the fade lasts at least 6 blocks, 1536 frames.
    EXPECT_GT(blocks, 5);
    // Once stopped, level, tone state and mix are exactly zero rather than merely small.
    EXPECT_EQ(fx->fuzzLevel(), 0.0f);
    EXPECT_EQ(fx->fuzzToneLow(), 0.0f);
    EXPECT_EQ(fx->fuzzMixCurrent(), 0.0f);
}

TEST(FuzzWah, EnvelopeRateAndThePtccNotice)
{
    qxStreamInfo info;
    auto fx = made<FuzzWah>(info, {});
    // ModRate 1 in the default mode (the LFO) leaves slowFactor at 0; the 16 strings are the note
    // list.
    fx->setParameter(FW::ModRate, 1.0f);
    EXPECT_EQ(fx->slowFactor(), 0.0f);
    int32_t options = -1;
    fx->getParameterDescriptor(FW::ModRate)->type->getStrings(&options);
    EXPECT_EQ(options, 16) << "LFO mode shows the note list";

    auto* reports = new drivetest::ReportCounter;
    // counts is copied out before the counter is handed to the effect, so the tallies can still be
    // read through it.
    const auto counts = reports->counts;
    fx->setObserver(reports);
    // FuzzWah does not accept 'Q2zz' (the flanger and vinyl below do), but it takes 'PTCC' with no
    // data.
    EXPECT_FALSE(fx->setProperty(zel::fourCC("Q2zz"), nullptr, 0));
    EXPECT_TRUE(fx->setProperty(zel::fourCC("PTCC"), nullptr, 0));
    // 'PTCC' switches ModMode to 1 and reports that change to the observer exactly once.
    EXPECT_EQ(fx->getParameter(FW::ModMode), 1.0f);
    EXPECT_EQ((*counts)[FW::ModMode], 1) << "reported";
    // The same ModRate descriptor now has no string list, because the envelope rate is shown as a
    // percent.
    fx->getParameterDescriptor(FW::ModRate)->type->getStrings(&options);
    EXPECT_EQ(options, 0) << "envelope mode shows a percent";
}

TEST(FuzzWah, TheSyncedLfoMovesAlikeAtEqualBarPositions)
{
    qxStreamInfo a, b;
    auto one = made<FuzzWah>(a, {{FW::ModDepth, 1.0f}}, 256);
    auto two = made<FuzzWah>(b, {{FW::ModDepth, 1.0f}}, 256);
    // Both instances share tempo and bar start and differ only in song position.
    for (qxStreamInfo* info : {&a, &b}) {
        info->setTempo(120.0);
        info->setBarStart(0.0);
    }
    // transportChanged makes each instance pick up the new tempo before the first block.
    one->transportChanged(zelPlugin::kTransportTempoChanged, 0.0);
    two->transportChanged(zelPlugin::kTransportTempoChanged, 0.0);
    a.setPosition(0.0);
    b.setPosition(8.0); // two bars later
    const std::vector<float> in = effecttest::sine(500.0, 44100.0, 256, 0.2);
    float lowest = 1.0f, highest = 0.0f;
    for (int32_t k = 0; k < 400; ++k) {
        for (auto [fx, info] : {std::pair{one.get(), &a}, {two.get(), &b}}) {
            std::vector<float> l = in, r = in;
            float* ch[2] = {l.data(), r.data()};
            uint32_t flags = 0;
            fx->process(ch, ch, 256, &flags, 0);
            // Moves each position on by one block in quarters, so the two stay exactly two bars
            // apart.
            info->setPosition(info->getPosition() + 256.0 * info->getQuartersPerSample());
        }
        // The phases must match on every block; the coefficients are compared only after 100
        // blocks, once smoothing has settled, within 0.1 %.
        ASSERT_NEAR(one->lfoPhase(), two->lfoPhase(), 1e-4f) << k;
        if (k > 100) {
            ASSERT_NEAR(one->frequencyCoefficient(), two->frequencyCoefficient(),
                        1e-3f * one->frequencyCoefficient())
                << k;
            lowest = std::min(lowest, one->frequencyCoefficient());
            highest = std::max(highest, one->frequencyCoefficient());
        }
    }
    // Without this spread, matching coefficients could simply mean the LFO had no effect.
    EXPECT_GT(highest, 1.5f * lowest) << "the LFO moves the wah";
}

} // namespace vintage_filter_fuzz_wah_test
