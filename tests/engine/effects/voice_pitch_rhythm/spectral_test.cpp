// Spectral: latency and the default pass-through, the frequency range and
// its notch, the level ceiling per bin, the dissolve mask, the harmonic
// filter driven by notes through a patch, the stereo phase spread, the
// gain law, the synced LFO and blocks longer than the prepared size.
#include "../EffectSignals.h"
#include "RhythmRig.h"
#include "Spectral.h"
#include "VoiceEffectRig.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace spectral_test {

using namespace Zel::Q2;
using namespace SpectralParameters;
using rhythmtest::TempoRig;
using rhythmtest::tones;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kLatency = 2048;

float hzToX(double hz) { return float(std::log(hz / 20.0) / std::log(1000.0)); }

// Runs the signal through a fresh Spectral set up by `setup`; the left output.
template <class F>
std::vector<float> through(const std::vector<float>& in, F setup, int32_t block = 512)
{
    TempoRig<Spectral> rig(44100.0f, 512);
    setup(*rig.fx);
    std::vector<float> left = in, right = in;
    rig.run(left, right, 0.0, block);
    return left;
}

double level(const std::vector<float>& x, double hz) { return effecttest::amplitudeAt(x, hz, kRate, 8192); }

} // namespace

TEST(Spectral, ReportsItsLatencyOnly)
{
    TempoRig<Spectral> rig;
    int32_t size = -1;
    const void* answer = rig.fx->getProperty(zel::fourCC("ltcy"), &size);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(size, 4);
    int32_t latency = 0;
    std::memcpy(&latency, answer, 4);
    EXPECT_EQ(latency, kLatency);
    for (uint32_t id : {0u, zel::fourCC("lfo "), zel::fourCC("LTCY")}) {
        size = -1;
        EXPECT_EQ(rig.fx->getProperty(id, &size), nullptr);
        EXPECT_EQ(size, 0);
    }
}

// A sine quiet enough for every bin to stay under the 0 dB ceiling comes out
// 2048 samples late at 0.5 x the frame chain's 2.25.
TEST(Spectral, DefaultsPassAQuietInputDelayedByTheLatency)
{
    const std::vector<float> in = effecttest::sine(1000.0, kRate, 32768, 0.05);
    const std::vector<float> out = through(in, [](Spectral&) {});
    EXPECT_NEAR(level(out, 1000.0), 1.125 * 0.05, 0.01 * 1.125 * 0.05);
    double error = 0.0, signal = 0.0;
    for (size_t n = 8192; n < out.size(); ++n) {
        const double d = double(out[n]) - 1.125 * double(in[n - kLatency]);
        error += d * d;
        signal += double(in[n]) * double(in[n]);
    }
    EXPECT_LT(std::sqrt(error / signal), 0.02);
}

TEST(Spectral, FrequencyRangeKeepsOrNotchesTheBand)
{
    const std::vector<float> in = tones({1000.0, 3000.0, 8000.0}, 32768, 0.03);
    const double pass = 1.125 * 0.03;
    const struct {
        double minHz, maxHz;
        bool kept1k, kept3k, kept8k;
    } cases[] = {{2000.0, 5000.0, false, true, false}, {5000.0, 2000.0, true, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minHz);
        const std::vector<float> out = through(in, [&](Spectral& fx) {
            fx.setParameter(MinFreq, hzToX(c.minHz));
            fx.setParameter(MaxFreq, hzToX(c.maxHz));
        });
        const bool kept[3] = {c.kept1k, c.kept3k, c.kept8k};
        const double hz[3] = {1000.0, 3000.0, 8000.0};
        for (int i = 0; i < 3; ++i) {
            const double db = effecttest::toDb(level(out, hz[i]) / pass);
            if (kept[i])
                EXPECT_NEAR(db, 0.0, 0.5) << hz[i];
            else
                EXPECT_LT(db, -40.0) << hz[i];
        }
    }
}

// A bin-centred sine of amplitude A has the peak bin power 256 A^2 and its
// neighbours a quarter of it; above the ceiling of 1 (MaxLev 0 dB) a bin's
// gain becomes 1 / power; quiet bins keep 1.
TEST(Spectral, LoudBinsAreTurnedDownToTheCeilingOverTheirPower)
{
    const int32_t bin = 100;
    const double hz = bin * kRate / 2048.0;
    TempoRig<Spectral> rig;
    std::vector<float> left = effecttest::sine(hz, kRate, 16384, 0.5), right = left;
    rig.run(left, right, 0.0, 512);
    const SpectralOverlapFFT& p = rig.fx->processor(0);
    EXPECT_NEAR(p.smoothedGain(bin), 1.0 / 64.0, 0.02 / 64.0);
    EXPECT_NEAR(p.smoothedGain(bin - 1), 1.0 / 16.0, 0.03 / 16.0);
    EXPECT_NEAR(p.smoothedGain(bin + 1), 1.0 / 16.0, 0.03 / 16.0);
    EXPECT_FLOAT_EQ(p.smoothedGain(300), 1.0f);
}

// Dissolve 100 % at the fastest rate removes about 99.9 % of the bins, a new
// random set at every frame.
TEST(Spectral, DissolveRemovesRandomBinsAndRenewsThemEachCycle)
{
    const std::vector<float> in = effecttest::noise(32768, 4);
    std::vector<float> scaled(in.size());
    for (size_t n = kLatency; n < in.size(); ++n)
        scaled[n] = 1.125f * 0.001f * in[n - kLatency];
    const auto quiet = [](Spectral& fx) { fx.setParameter(Gain, 0.0f); }; // x 0.0625: no bin over the ceiling
    const std::vector<float> open = through(in, quiet);
    const std::vector<float> gone = through(in, [&](Spectral& fx) {
        quiet(fx);
        fx.setParameter(Dissolve, 1.0f);
    });
    double a = 0.0, b = 0.0;
    for (size_t n = 8192; n < in.size(); ++n) {
        a += double(open[n]) * open[n];
        b += double(gone[n]) * gone[n];
    }
    // About 1 bin in 1000 survives a frame (-30 dB); the gain written to the
    // mirror of the next bin halves a lone survivor (a further -3 dB).
    EXPECT_NEAR(effecttest::toDb(std::sqrt(b / a)), -33.0, 6.0);

    // At Dissolve 10 % (probability 0.5) the masks of successive frames differ.
    TempoRig<Spectral> rig;
    rig.fx->setParameter(Dissolve, 0.1f);
    std::vector<float> l = effecttest::noise(2048, 5), r = l;
    double pos = rig.run(l, r, 0.0, 512); // the first frames
    std::vector<std::vector<bool>> masks;
    l.resize(1024);
    for (int k = 0; k < 4; ++k) {
        r = l;
        pos = rig.run(l, r, pos, 1024); // at least one frame each
        std::vector<bool> m(SpectralOverlapFFT::kBins);
        int32_t set = 0;
        for (int32_t i = 0; i < SpectralOverlapFFT::kBins; ++i)
            set += (m[size_t(i)] = rig.fx->processor(0).dissolved(i));
        EXPECT_NEAR(set, 512, 80) << k;
        masks.push_back(m);
    }
    for (size_t k = 1; k < masks.size(); ++k)
        EXPECT_NE(masks[k], masks[k - 1]) << k;
}

// HarmOn with Harm 100 % keeps the bins near whole multiples of the root;
// note 69 through the patch sets the root to 440 Hz. Only bin 41 (883 Hz)
// is near 880 Hz; its gain also lands on the mirror of bin 42, which halves
// the lone bin's share (about -9 dB in all).
TEST(Spectral, HarmonicFilterFollowsTheNoteSentThroughThePatch)
{
    voicefx::ModulePatch rig("Spectral", tones({660.0, 880.0}, 44100, 0.03), 44100.0f, 441);
    auto* fx = dynamic_cast<Spectral*>(rig.part);
    ASSERT_NE(fx, nullptr);
    EXPECT_FLOAT_EQ(fx->root(), 220.0f);
    rig.part->setParameter(HarmOn, 1.0f);
    rig.part->setParameter(Harm, 1.0f);
    rig.send(0x90, 69, 100);
    EXPECT_NEAR(fx->root(), 440.0f, 0.01f);
    const std::vector<float> out = rig.run(1.0);
    const double pass = 1.125 * 0.03;
    EXPECT_LT(effecttest::toDb(level(out, 660.0) / pass), -30.0);
    EXPECT_GT(effecttest::toDb(level(out, 880.0) / pass), -10.0);
    EXPECT_GT(level(out, 880.0), 30.0 * level(out, 660.0));
}

TEST(Spectral, NoteOnsSetTheRootOtherMessagesAreRefused)
{
    TempoRig<Spectral> rig;
    Spectral& fx = *rig.fx;
    const uint8_t refused[][3] = {{0x80, 60, 0}, {0x90, 60, 0}, {0xB0, 1, 64}, {0xE0, 0, 64}, {0x10, 60, 0}};
    for (const auto& m : refused) {
        EXPECT_FALSE(fx.midiEvent(m, 0, 0)) << int(m[0]);
        EXPECT_FLOAT_EQ(fx.root(), 220.0f);
    }
    EXPECT_FALSE(fx.midiEvent(nullptr, 0, 0));
    const struct {
        uint8_t status, note;
        float hz;
    } notes[] = {{0x90, 69, 440.0f}, {0x9F, 21, 27.5f}, {0x10, 81, 880.0f}, {0x13, 57, 220.0f}};
    for (const auto& n : notes) {
        const uint8_t m[3] = {n.status, n.note, 1};
        EXPECT_TRUE(fx.midiEvent(m, 0, 0));
        EXPECT_NEAR(fx.root(), n.hz, n.hz * 1e-5f);
    }
}

// Stereo 100 % turns the phases of the bins above the corner apart between
// the channels: identical channels stay identical below it only.
TEST(Spectral, StereoSpreadDecorrelatesAboveTheCornerOnly)
{
    const std::vector<float> in = tones({300.0, 5000.0}, 32768, 0.03);
    for (float amount : {0.0f, 1.0f}) {
        SCOPED_TRACE(amount);
        TempoRig<Spectral> rig;
        rig.fx->setParameter(Stereo, amount);
        rig.fx->setParameter(StereoLP, hzToX(1000.0));
        std::vector<float> left = in, right = in;
        rig.run(left, right, 0.0, 512);
        std::vector<float> side(left.size());
        for (size_t n = 0; n < side.size(); ++n)
            side[n] = left[n] - right[n];
        EXPECT_LT(level(side, 300.0), 1e-4);
        if (amount == 0.0f)
            EXPECT_EQ(left, right);
        else
            EXPECT_GT(level(side, 5000.0), 0.2 * 1.125 * 0.03);
    }
}

TEST(Spectral, GainHalfIsUnityAndFullIsSixteen)
{
    const std::vector<float> in = effecttest::sine(1000.0, kRate, 32768, 0.002);
    const struct {
        float x;
        double gain;
    } cases[] = {{0.5f, 1.0}, {1.0f, 16.0}, {0.0f, 0.0625}};
    for (const auto& c : cases) {
        const std::vector<float> out = through(in, [&](Spectral& fx) { fx.setParameter(Gain, c.x); });
        EXPECT_NEAR(level(out, 1000.0) / (1.125 * 0.002), c.gain, 0.01 * c.gain) << c.x;
    }
}

// Synced, both LFOs take their phase from the song position at block start;
// Rate shows the note list while Sync is on, for this instance only.
TEST(Spectral, SyncedLfoFollowsTheSongPositionAndRateShowsTheNoteList)
{
    TempoRig<Spectral> rig, other;
    rig.fx->setParameter(Sync, 1.0f);
    rig.fx->setParameter(Rate, 0.3f); // "1/4"
    int32_t options = 0;
    rig.fx->getParameterDescriptor(Rate)->type->getStrings(&options);
    EXPECT_EQ(options, 11);
    other.fx->getParameterDescriptor(Rate)->type->getStrings(&options);
    EXPECT_EQ(options, 0);
    std::vector<float> l(1, 0.1f), r = l;
    rig.run(l, r, 2.5, 1);
    const double step = 682.0 / 22050.0;
    for (int c = 0; c < 2; ++c) {
        const float phase = rig.fx->processor(c).lfoPhase;
        EXPECT_GE(phase, 0.5f - 1e-6f) << c;
        EXPECT_LE(phase, 0.5f + step + 1e-6f) << c;
    }
    rig.run(l, r, -0.75, 1); // before the bar: the phase stays in 0..1
    EXPECT_GE(rig.fx->processor(0).lfoPhase, 0.25f - 1e-6f);
    EXPECT_LE(rig.fx->processor(0).lfoPhase, 0.25f + step + 1e-6f);
}

// The work buffers hold the prepared block size; longer blocks go in pieces.
TEST(Spectral, BlocksLongerThanPreparedGiveTheSameOutput)
{
    const std::vector<float> in = tones({440.0, 2500.0}, 20000, 0.3);
    std::vector<float> outs[2];
    int k = 0;
    for (int32_t block : {3000, 64}) {
        TempoRig<Spectral> rig(44100.0f, 256);
        rig.fx->setParameter(MaxLev, 0.8f);
        rig.fx->setParameter(Release, 0.3f);
        std::vector<float> left = in, right = in;
        rig.run(left, right, 0.0, block);
        outs[k++] = left;
    }
    EXPECT_EQ(outs[0], outs[1]);
}

} // namespace spectral_test
