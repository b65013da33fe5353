// The piano end to end: the content file found, the factory sounds loaded
// by idle, every one of the 14 patches playing A4 at its pitch in stereo,
// the room adding a tail, the editor keyboard's ring playing in the next
// block, and a held key sounding as a struck string does.
#include "BrevandoRig.h"

#include "PianoSamples.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace brevando_test;
using namespace brevando;

[[maybe_unused]] const int kProcess = registerProductProcess();

constexpr double kRate = 48000.0;

class Sound : public LoadedPianoSuite {
protected:
    void SetUp() override
    {
        LoadedPianoSuite::SetUp();
        dsp->setParameter(RoomMix, 0.33f);
    }

    // Renders seconds of audio (whole blocks) and answers it. The render
    // runs far faster than real time: a refill pass before each block keeps
    // the voices' streams as full as the streaming thread keeps them in a
    // real-time host, however late that thread runs on a loaded machine.
    static std::vector<float> render(double seconds, std::vector<float>* right = nullptr)
    {
        const int32_t blocks = int32_t(std::ceil(seconds * kRate / kBlock));
        std::vector<float> left;
        for (int32_t b = 0; b < blocks; ++b) {
            StreamingThread::instance().refillClients();
            block();
            left.insert(left.end(), out[0], out[0] + kBlock);
            if (right)
                right->insert(right->end(), out[1], out[1] + kBlock);
        }
        return left;
    }
    // Everything quiet again (the room's tail included).
    static void silence()
    {
        midi(0xB0, 123, 0);
        render(4.0);
    }
};

double rms(const std::vector<float>& x, double from, double to)
{
    const size_t a = size_t(from * kRate), b = std::min(x.size(), size_t(to * kRate));
    double sum = 0.0;
    for (size_t i = a; i < b; ++i)
        sum += double(x[i]) * x[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
}

// The fundamental near 440 Hz by the autocorrelation peak over the lags of
// 400 to 480 Hz, refined by a parabola through its neighbours.
double pitchNear440(const std::vector<float>& x, double from)
{
    const size_t start = size_t(from * kRate);
    const size_t n = 8192;
    const int lo = int(kRate / 480.0), hi = int(kRate / 400.0) + 1;
    std::vector<double> r(size_t(hi + 2), 0.0);
    for (int lag = lo - 1; lag <= hi + 1; ++lag)
        for (size_t i = start; i < start + n; ++i)
            r[size_t(lag)] += double(x[i]) * x[i + size_t(lag)];
    int best = lo;
    for (int lag = lo; lag <= hi; ++lag)
        if (r[size_t(lag)] > r[size_t(best)])
            best = lag;
    const double a = r[size_t(best - 1)], b = r[size_t(best)], c = r[size_t(best + 1)];
    const double shift = (a - 2.0 * b + c) != 0.0 ? 0.5 * (a - c) / (a - 2.0 * b + c) : 0.0;
    return kRate / (best + shift);
}

// The patch's fine tune in cents, as its row shows it.
double fineTuneCents(Q2Patch* patch)
{
    char text[64] = {};
    patch->getParameterDescriptor(PP::FineTune)->type->getValueText(text, sizeof text, patch->getParameter(PP::FineTune));
    return std::strtod(text, nullptr);
}

TEST_F(Sound, EveryPatchPlaysA4AtItsPitchAndDecaysAfterRelease)
{
    EXPECT_EQ(dsp->countMissingAudio(), 0);
    EXPECT_EQ(dsp->countBusySamplerParts(), 0);
    for (int32_t k = 0; k < 14; ++k) {
        const int32_t model = k % 7, tuning = k / 7;
        SCOPED_TRACE(k);
        dsp->setParameter(Model, float(model) / 6.0f);
        dsp->setParameter(Tuning, float(tuning));
        ASSERT_EQ(soloedPianoPatches(*dsp), std::vector<int32_t>{k});
        silence();
        midi(0x90, 69, 100);
        std::vector<float> right;
        const std::vector<float> left = render(0.6, &right);
        midi(0x80, 69, 0);
        const std::vector<float> after = render(1.5);
        const double held = rms(left, 0.1, 0.5);
        EXPECT_GT(held, 1e-3);
        EXPECT_GT(rms(right, 0.1, 0.5), 1e-3);
        EXPECT_LT(rms(after, 1.2, 1.5), 0.5 * held);
        // Stretched cells raise the A4 root by the generator's stretch;
        // "Dance" is tuned up by its patch's fine tune.
        const double cents = (tuning ? piano::stretchCents(69) : 0) + fineTuneCents(pianoPatch(*dsp, k));
        const double expected = 440.0 * std::pow(2.0, cents / 1200.0);
        EXPECT_NEAR(pitchNear440(left, 0.1), expected, expected * 0.005);
        EXPECT_NEAR(pitchNear440(right, 0.1), expected, expected * 0.005);
    }
}

TEST_F(Sound, RoomMixLeavesATail)
{
    dsp->setParameter(Model, 0.5f);
    dsp->setParameter(Tuning, 0.0f);
    dsp->setParameter(Room, 1.0f);
    dsp->idle();
    ASSERT_STREQ(dsp->getAuxFxPatch()->getPartName(0), "05_Reverb Ambient");
    double tails[2] = {};
    for (int i = 0; i < 2; ++i) {
        dsp->setParameter(RoomMix, float(i));
        silence();
        midi(0x90, 69, 100);
        render(0.3);
        midi(0x80, 69, 0);
        const std::vector<float> after = render(0.7);
        tails[i] = rms(after, 0.5, 0.6);
    }
    EXPECT_GT(tails[1], 2.0 * tails[0] + 1e-6);
}

TEST_F(Sound, AKeyPostedByTheEditorSoundsInTheNextBlock)
{
    dsp->setParameter(Model, 0.5f);
    dsp->setParameter(RoomMix, 0.0f);
    silence();
    const std::vector<float> quiet = render(double(kBlock) / kRate);
    const uint8_t m[3] = {0x90, 69, 100};
    ASSERT_TRUE(dsp->postMidi(m));
    const std::vector<float> block = render(double(kBlock) / kRate);
    // Louder than what is left of the room's tail.
    EXPECT_GT(rms(block, 0.0, 1.0), 4.0 * rms(quiet, 0.0, 1.0) + 1e-4);
    const uint8_t off[3] = {0x80, 69, 0};
    ASSERT_TRUE(dsp->postMidi(off));
    render(0.1);
}

// Every merged segment of the indexed patches' sampler parts.
std::vector<ref_ptr<MergedSegmentDoc>> mergedSegments(const BrevandoDSP& piano)
{
    std::vector<ref_ptr<MergedSegmentDoc>> out;
    for (int32_t s = 0; s < piano.getIndexedPatchCount(); ++s)
        for (int32_t i = 0; piano.getIndexedPatch(s) && i < piano.getIndexedPatch(s)->getPartCount(); ++i)
            if (auto* part = dynamic_cast<Pellory::ProSamplerPart*>(piano.getIndexedPatch(s)->getPart(i)))
                for (const ref_ptr<CellDoc>& cell : part->program()->Cells())
                    if (ref_ptr<MergedSegmentDoc> merged = cell->Segment()->MergedSegment())
                        out.push_back(merged);
    return out;
}

TEST_F(Sound, AbortedLoadsAreRebuiltAndThePianoPlaysOn)
{
    const std::vector<ref_ptr<MergedSegmentDoc>> before = mergedSegments(*dsp);
    ASSERT_FALSE(before.empty());
    dsp->abortSamplerLoading();
    for (const ref_ptr<MergedSegmentDoc>& merged : before)
        EXPECT_TRUE(merged->stale.load());
    ASSERT_TRUE(pumpUntilReady(*dsp));
    silence();
    midi(0x90, 69, 100);
    const std::vector<float> left = render(0.3);
    midi(0x80, 69, 0);
    EXPECT_GT(rms(left, 0.05, 0.25), 1e-3);
}

// A held key of the default patch, measured from the output with the room
// off: levels in dB of the 100 ms around a time.
class StruckPiano : public Sound {
protected:
    void SetUp() override
    {
        Sound::SetUp();
        dsp->setParameter(Model, 0.5f);
        dsp->setParameter(Tuning, 0.0f);
        dsp->setParameter(RoomMix, 0.0f);
    }
    static std::vector<float> hold(int32_t key, int32_t velocity, double seconds)
    {
        silence();
        midi(0x90, key, velocity);
        const std::vector<float> out = render(seconds);
        midi(0x80, key, 0);
        return out;
    }
};

double levelAt(const std::vector<float>& x, double t)
{
    return 20.0 * std::log10(rms(x, t - 0.05, t + 0.05) + 1e-30);
}

// The fundamental near f: the autocorrelation peak over the lags of about
// 10 ms worth of whole periods (so that short treble periods are timed as
// finely as long ones), refined by a parabola through its neighbours.
double pitchNear(const std::vector<float>& x, double from, double f)
{
    const double periods = std::max(1.0, std::round(0.01 * f));
    const int lo = int(periods * kRate / f * 0.97), hi = int(periods * kRate / f * 1.03) + 1;
    const size_t start = size_t(from * kRate), n = 8192;
    if (start + n + size_t(hi) + 2 > x.size())
        return 0.0;
    std::vector<double> r(size_t(hi + 2), 0.0);
    for (int lag = lo - 1; lag <= hi + 1; ++lag)
        for (size_t i = start; i < start + n; ++i)
            r[size_t(lag)] += double(x[i]) * x[i + size_t(lag)];
    int best = lo;
    for (int lag = lo; lag <= hi; ++lag)
        if (r[size_t(lag)] > r[size_t(best)])
            best = lag;
    const double a = r[size_t(best - 1)], b = r[size_t(best)], c = r[size_t(best + 1)];
    const double shift = (a - 2.0 * b + c) != 0.0 ? 0.5 * (a - c) / (a - 2.0 * b + c) : 0.0;
    return periods * kRate / (best + shift);
}

// The share of the power above the fourth harmonic of f (from 4.5 f on) in
// the power from f/2 on, over 4096 Hann-windowed frames from a time.
double shareAboveFourthHarmonic(const std::vector<float>& x, double from, double f)
{
    const size_t n = 4096, start = size_t(from * kRate);
    const double pi = 3.14159265358979323846;
    double high = 0.0, all = 0.0;
    for (size_t bin = 1; bin < n / 2; ++bin) {
        const double hz = double(bin) * kRate / double(n);
        if (hz < 0.5 * f)
            continue;
        // Goertzel over the windowed frames.
        const double w = 2.0 * std::cos(2.0 * pi * double(bin) / double(n));
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double v = x[start + i] * (0.5 - 0.5 * std::cos(2.0 * pi * double(i) / double(n)));
            const double s0 = v + w * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - w * s1 * s2;
        all += power;
        if (hz >= 4.5 * f)
            high += power;
    }
    return all > 0.0 ? high / all : 0.0;
}

TEST_F(StruckPiano, AHeldKeyDecaysInTwoStagesAndKeepsItsPitch)
{
    struct Case {
        int32_t key;
        const char* name;
    };
    const Case cases[] = {{36, "C2"}, {69, "A4"}, {96, "C7"}};
    const double cents = fineTuneCents(pianoPatch(*dsp, 3));
    double fallAt4[3] = {};
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<float> x = hold(c.key, 100, 4.3);
        const double at01 = levelAt(x, 0.1), at1 = levelAt(x, 1.0), at4 = levelAt(x, 4.0);
        std::printf("%s: %.1f dBFS at 0.1 s, %+.1f dB at 1 s, %+.1f dB at 4 s\n", c.name, at01, at1 - at01, at4 - at01);
        EXPECT_GT(at01, -40.0);
        // The prompt drop is no sustain-less blip, the tail no held tone.
        EXPECT_GT(at1 - at01, -30.0);
        EXPECT_LT(at4 - at01, -20.0);
        // Still heard at 4 s.
        EXPECT_GT(at4 - at01, -60.0);
        EXPECT_GT(at4, -90.0);
        fallAt4[i] = at4 - at01;
        const double expected = 440.0 * std::pow(2.0, (c.key - 69 + cents / 100.0) / 12.0);
        for (double t : {0.1, 1.0, 3.0})
            EXPECT_NEAR(pitchNear(x, t, expected), expected, expected * 0.005) << "at " << t << " s";
    }
    // The bass rings longer than the middle, the middle longer than the treble.
    EXPECT_GT(fallAt4[0], fallAt4[1]);
    EXPECT_GT(fallAt4[1], fallAt4[2]);
}

TEST_F(StruckPiano, AHarderStrikeIsLouderAndBrighter)
{
    const std::vector<float> soft = hold(69, 40, 0.4), hard = hold(69, 120, 0.4);
    const double softShare = shareAboveFourthHarmonic(soft, 0.03, 440.0);
    const double hardShare = shareAboveFourthHarmonic(hard, 0.03, 440.0);
    std::printf("A4 velocity 40: %.1f dBFS, %.2f%% above the 4th harmonic; velocity 120: %.1f dBFS, %.2f%%\n",
                levelAt(soft, 0.1), 100.0 * softShare, levelAt(hard, 0.1), 100.0 * hardShare);
    EXPECT_GT(levelAt(hard, 0.1), levelAt(soft, 0.1) + 3.0);
    EXPECT_GT(hardShare, 2.0 * softShare);
}

} // namespace
