// The oscilloscope's triggered trace and the chord display's analysis.
#include "AllocationCounter.h"
#include "DebugCapture.h"
#include "EffectSignals.h"
#include "Oscilloscope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace scope_chord_test {

using namespace Zel::Q2;
using effecttest::EffectRig;
using effecttest::StereoRun;

namespace {

// Asks the scope through property 0 for a trace of the given number of points and returns its
// 2*points values, two per point. The tests read each pair as low, then high. The buffer starts
// filled with 99, so entries left unwritten stand out.
std::vector<int16_t> trace(Oscilloscope& scope, int32_t points)
{
    std::vector<int16_t> pairs(size_t(2 * points), 99);
    Oscilloscope::Request request{points, 0, pairs.data()};
    EXPECT_TRUE(scope.setProperty(0, &request, sizeof request));
    return pairs;
}

} // namespace

TEST(Oscilloscope, HundredPointsCoverTwentyMillisecondsEndingAtTheRisingCrossing)
{
    EffectRig<Oscilloscope> rig(44100.0f);
    // A ramp through zero: x rises past 0 at frame 3000 and the feed stops
    // one frame later, so the trigger is frame 3001 and the ring rises.
    const int32_t crossing = 3000, frames = crossing + 2;
    // x(t) = 0.5*(t-3000)*1e-4, which is 0 at frame 3000 and 5e-5 at the last frame, 3001.
    std::vector<float> half(static_cast<size_t>(frames), 0.0f);
    for (int32_t t = 0; t < frames; ++t)
        half[size_t(t)] = 0.5f * float(t - crossing) * 1e-4f;
    StereoRun run(half, half);
    run.through(*rig.fx, 256);
    EXPECT_EQ(rig.fx->triggerIndex(), crossing + 1);
    EXPECT_EQ(run.left, half); // audio unchanged

    const std::vector<int16_t> pairs = trace(*rig.fx, 100);
    // Ring value of frame t: x(t - 1) + x(t).
    auto ringAt = [](int32_t t) { return float(2 * (t - 3000) - 1) * 1e-4f; };
    // Peak below 1: 34398 / (peak + 0.05); the peak is the first frame's magnitude.
    const int32_t firstFrame = crossing + 1 - 881;
    const float peak = -ringAt(firstFrame);
    const float expectedScale = 34398.0f / (peak + 0.05f);
    // The rightmost point ends at the trigger; point 0 starts 882 frames back.
    EXPECT_NEAR(pairs[199], expectedScale * ringAt(crossing + 1), 2.0f);
    EXPECT_NEAR(pairs[0], expectedScale * ringAt(firstFrame), 2.0f * expectedScale * 1e-4f + 2.0f);
    // Each point spans 8.82 frames: 8 or 9 ring values.
    for (int32_t j = 1; j < 99; ++j) {
        // The ring rises by 2e-4 per frame, so a point's high minus low, measured in ring steps,
        // is one less than its value count. That gives 7 or 8, hence the bounds 6.9..8.1, which
        // allow for rounding.
        const double span = double(pairs[size_t(2 * j + 1)] - pairs[size_t(2 * j)]) / (2e-4 * expectedScale);
        EXPECT_GE(span, 6.9) << j;
        EXPECT_LE(span, 8.1) << j;
    }
}

TEST(Oscilloscope, SineIsScaledToFullTraceAndSilenceToZero)
{
    EffectRig<Oscilloscope> rig(44100.0f);
    const std::vector<float> half = effecttest::sine(100.0, 44100.0, 20000, 0.5);
    StereoRun run(half, half);
    run.through(*rig.fx, 512);
    const std::vector<int16_t> pairs = trace(*rig.fx, 100);
    // Ring values reach 2 (two neighbouring sums of 1): scale 16380.
    const int16_t top = *std::max_element(pairs.begin(), pairs.end());
    const int16_t bottom = *std::min_element(pairs.begin(), pairs.end());
    // 2 * 16380 = 32760, and one count below that allows for rounding.
    EXPECT_GE(top, 32759);
    EXPECT_LE(top, 32760);
    EXPECT_LE(bottom, -32755);
    // A request over more points than 20 ms of frames: one frame per point.
    const std::vector<int16_t> wide = trace(*rig.fx, 1000);
    // Even with one frame per point, the peak must not pass 32760.
    EXPECT_LE(*std::max_element(wide.begin(), wide.end()), 32760);

    EffectRig<Oscilloscope> quiet(48000.0f);
    // 12000 frames is 0.25 s at 48 kHz.
    EXPECT_EQ(quiet.fx->ringLength(), 12000);
    StereoRun silence(std::vector<float>(4096), std::vector<float>(4096));
    silence.through(*quiet.fx, 512);
    // Silence must give exactly zero everywhere, including the entries first filled with 99.
    for (int16_t v : trace(*quiet.fx, 250))
        ASSERT_EQ(v, 0);
}

// At each rate, the first analysis must come exactly on frame 1024*factor and the second
// 1024*factor frames later, with the audio passed through unchanged. At 44.1 kHz those are frames
// 6144 and 12288.
TEST(ChordDisplay, DecimationAndAnalysisSchedule)
{
    for (auto [rate, factor] : {std::pair{44100.0f, 6}, {48000.0f, 6}, {96000.0f, 12}}) {
        SCOPED_TRACE(rate);
        EffectRig<ChordDisplay> rig(rate);
        EXPECT_EQ(rig.fx->decimation(), factor);
        const int32_t first = 1024 * factor;
        const std::vector<float> tone = effecttest::sine(220.0, rate, first + 1024 * factor, 0.3);
        // Feeds one frame short of the first analysis, in blocks of 512, with no allocation
        // allowed.
        std::vector<float> a(tone.begin(), tone.begin() + first - 1);
        StereoRun before(a, a);
        {
            zel::test::NoAllocationScope noAllocation("chord display blocks");
            before.through(*rig.fx, 512);
        }
        EXPECT_EQ(rig.fx->analyses(), 0);
        std::vector<float> b(tone.begin() + first - 1, tone.begin() + first);
        StereoRun one(b, b);
        // The final frame alone, in a block of 1, must trigger the first analysis.
        one.through(*rig.fx, 1);
        EXPECT_EQ(rig.fx->analyses(), 1);
        std::vector<float> c(tone.begin() + first, tone.end());
        StereoRun rest(c, c);
        rest.through(*rig.fx, 512);
        EXPECT_EQ(rig.fx->analyses(), 2);
        EXPECT_EQ(rest.left, c);
    }
}

namespace {

// A tone of eight partials at 1/k of the first.
void addTone(std::vector<float>& x, double frequency, double rate)
{
    for (int k = 1; k <= 8; ++k)
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += float(0.05 / k * std::sin(2.0 * effecttest::kPi * frequency * k * double(i) / rate));
}

// Converts a MIDI note to Hz with note 69 at 440 Hz; note 48 gives about 130.8 Hz.
double noteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Returns the last captured line without trailing newline or carriage-return characters. An empty
// capture gives an empty string.
std::string lastLine(const zel::test::DebugCapture& capture)
{
    if (capture.lines().empty())
        return "";
    std::string s = capture.lines().back();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

} // namespace

// Each triad of harmonic tones, 2 s at 44.1 kHz, must run more than five analyses without
// printing. One idle call must then print a single line ending in the chord name, and a second
// idle call must print nothing.
TEST(ChordDisplay, NamesTriadsInTheDebugOutputFromIdle)
{
    struct Case {
        const char* name;
        int notes[3];
        const char* ending;
    };
    // Each ending includes the leading space that separates the name from the chroma digits.
    const Case cases[] = {{"C E G", {48, 52, 55}, " C"}, {"A C E", {57, 60, 64}, " Am"}, {"G B D", {55, 59, 62}, " G"},
                          {"D F A", {50, 53, 57}, " Dm"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectRig<ChordDisplay> rig(44100.0f);
        std::vector<float> x(88200);
        for (int note : c.notes)
            addTone(x, noteHz(note), 44100.0);
        zel::test::DebugCapture capture;
        StereoRun run(x, x);
        run.through(*rig.fx, 512);
        EXPECT_TRUE(capture.lines().empty()); // nothing printed on the audio thread
        EXPECT_GT(rig.fx->analyses(), 5);
        rig.fx->idle();
        ASSERT_EQ(capture.lines().size(), 1u);
        const std::string line = lastLine(capture);
        EXPECT_NE(line.find("[Q2] "), std::string::npos) << line;
        ASSERT_GE(line.size(), std::string(c.ending).size());
        EXPECT_EQ(line.substr(line.size() - std::string(c.ending).size()), c.ending) << line;
        // Only the newest reading is printed; no new reading, no line.
        rig.fx->idle();
        EXPECT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(run.left, x);
    }
}

TEST(ChordDisplay, QuietInputMakesNoLine)
{
    EffectRig<ChordDisplay> rig(44100.0f);
    // A 2e-4 amplitude sine lasting 2 s must produce no analysis, and so no line even after idle.
    const std::vector<float> quiet = effecttest::sine(261.6, 44100.0, 88200, 2e-4);
    zel::test::DebugCapture capture;
    StereoRun run(quiet, quiet);
    run.through(*rig.fx, 512);
    rig.fx->idle();
    EXPECT_EQ(rig.fx->analyses(), 0);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(ChordDisplay, LineFormat)
{
    // The reading is value-initialised, so the other nine chroma bins are 0 and print as 0.
    ChordDisplay::Reading reading{};
    reading.chroma[0] = 1.0f;
    reading.chroma[4] = 0.64f;
    reading.chroma[7] = 0.5f;
    reading.root = 0;
    reading.minor = false;
    char line[128];
    // Bins 0, 4 and 7 give 9, 9*0.8 = 7.2 and 9*0.707 = 6.36, printed as 9, 7 and 6.
    ChordDisplay::formatLine(reading, line, sizeof line);
    // 9 * sqrt(v), "%.0f" each, no separator.
    EXPECT_STREQ(line, "900070060000 C");
    // The chroma stays the same with root 9 and minor set, so only the name changes, to Am.
    reading.root = 9;
    reading.minor = true;
    ChordDisplay::formatLine(reading, line, sizeof line);
    EXPECT_STREQ(line, "900070060000 Am");
}

} // namespace scope_chord_test
