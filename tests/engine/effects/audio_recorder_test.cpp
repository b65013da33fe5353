// The bar-synchronised recorder (loop, overview, WAV export) and the audio
// input's host-channel map, DC blocker and meter.
#include "AudioRecorder.h"
#include "EffectPatchRig.h"
#include "EffectSignals.h"
#include "FileFixtures.h"
#include "Q2Instance.h"
#include "q2File.h"
#include "q2Sample.h"
#include "q2SampleFile.h"
#include "zelByteOrder.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <tuple>
#include <vector>

namespace audio_recorder_test {

using namespace Zel::Q2;
namespace P = AudioRecorderParameters;

namespace {

constexpr float kRate = 44100.0f;
constexpr float kPause = 0.5f, kPlay = 1.0f, kRecord = 0.0f;

// Frame t of the input: a ramp left, its negative right (every frame distinct).
float inputLeft(int64_t t) { return float(t + 1) * 1e-6f; }
float inputRight(int64_t t) { return -float(t + 1) * 1e-6f; }

struct RecorderRig {
    explicit RecorderRig(double bpm = 120.0)
    {
        effecttest::setStream(info, kRate, 512);
        info.setTempo(bpm);
        rec = std::make_unique<AudioRecorder>(nullptr, &info);
        rec->transportChanged(0, 0.0);
    }
    // Runs frames through in blocks from the current song position; the
    // output of every frame is kept.
    void run(int64_t frames, int32_t block = 512, float (*left)(int64_t) = inputLeft,
             float (*right)(int64_t) = inputRight)
    {
        std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
        for (int64_t done = 0; done < frames;) {
            const int32_t n = int32_t(std::min<int64_t>(block, frames - done));
            for (int32_t i = 0; i < n; ++i) {
                l[size_t(i)] = left(clock + i);
                r[size_t(i)] = right(clock + i);
            }
            float* channels[2] = {l.data(), r.data()};
            uint32_t flags = 0;
            rec->process(channels, channels, n, &flags, 0);
            outLeft.insert(outLeft.end(), l.begin(), l.begin() + n);
            outRight.insert(outRight.end(), r.begin(), r.begin() + n);
            info.advance(n);
            clock += n;
            done += n;
        }
    }
    qxStreamInfo info;
    std::unique_ptr<AudioRecorder> rec;
    int64_t clock = 0;
    std::vector<float> outLeft, outRight;
};

} // namespace

TEST(AudioRecorder, PauseMidBarRecordsOnToTheBarLine)
{
    for (int32_t block : {512, 100, 4096}) {
        SCOPED_TRACE(block);
        RecorderRig rig;
        rig.run(100000, block); // bar 2 runs from 88200 to 176400
        rig.rec->setParameter(P::Mode, kPause);
        rig.run(150000, block);
        EXPECT_EQ(rig.rec->writeIndex(), 2 * 176400);
        EXPECT_EQ(rig.rec->ringValue(2 * 176399), inputLeft(176399));
        EXPECT_EQ(rig.rec->ringValue(2 * 176399 + 1), inputRight(176399));
        EXPECT_EQ(rig.rec->ringValue(2 * 176400), 0.0f);
        EXPECT_EQ(rig.outLeft[200000], inputLeft(200000)); // "Pause" passes the input
    }
}

TEST(AudioRecorder, PlayLoopsTheLastBars)
{
    struct Case {
        double bpm;
        float bars; // option value
        int64_t recorded; // frames recorded before "Play"
        int64_t stop;     // the bar line where recording stops
        int64_t loop;     // frames that loop
    };
    const Case cases[] = {
        {120.0, 0.5f, 200000, 264600, 176400}, // 2 bars
        {120.0, 0.0f, 200000, 264600, 88200},  // 1 bar
        {60.0, 1.0f, 710000, 882000, 705600},  // 4 bars just fit the ring
        {50.0, 1.0f, 850000, 1058400, 423360}, // 4 bars do not: 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " bpm, loop " << c.loop);
        RecorderRig rig(c.bpm);
        rig.rec->setParameter(P::Bars, c.bars);
        rig.run(c.recorded);
        rig.rec->setParameter(P::Mode, kPlay);
        rig.run(c.stop - c.recorded + c.loop + 5000);
        EXPECT_EQ(rig.outLeft[size_t(c.stop - 1)], inputLeft(c.stop - 1));
        int32_t wrong = 0;
        for (int64_t t = c.stop; t < int64_t(rig.outLeft.size()); ++t) {
            const int64_t source = c.stop - c.loop + (t - c.stop) % c.loop;
            wrong += rig.outLeft[size_t(t)] != inputLeft(source) || rig.outRight[size_t(t)] != inputRight(source);
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(AudioRecorder, PlaybackPositionAndRecordAfterPlayClearsTheTake)
{
    RecorderRig rig;
    int32_t size = 0;
    auto position = [&] { return *static_cast<float*>(rig.rec->getProperty(AudioRecorder::kPlaybackPosition, &size)); };
    rig.run(50000);
    EXPECT_EQ(position(), -1.0f);
    EXPECT_EQ(size, 4);
    rig.rec->setParameter(P::Mode, kPlay);
    rig.run(88200 - 50000 + 44100); // stops at 88200, then plays a quarter of two bars
    EXPECT_NEAR(position(), 44100.0f / 176400.0f, 1e-4f);

    rig.rec->setParameter(P::Mode, kRecord);
    int32_t nonZero = 0;
    for (int32_t i = 0; i < rig.rec->ringFloats(); ++i)
        nonZero += rig.rec->ringValue(i) != 0.0f;
    EXPECT_EQ(nonZero, 0);
    for (int32_t level = 0; level < 3; ++level)
        for (int32_t k = 0; k < AudioRecorder::kOverviewCapacity; ++k) {
            int16_t lo, hi;
            rig.rec->overviewPoint(level, k, lo, hi);
            ASSERT_EQ(lo, 0);
            ASSERT_EQ(hi, 0);
        }
    rig.run(1000);
    EXPECT_EQ(position(), -1.0f);
    EXPECT_NE(rig.rec->ringValue(rig.rec->writeIndex() - 2), 0.0f);
}

namespace {
float quarterLevel(int64_t t) { return t < 88200 ? 0.25f : 0.5f; }
float quarterLevelNegative(int64_t t) { return t < 88200 ? -0.25f : 0.5f; }
} // namespace

TEST(AudioRecorder, OverviewPointsAreShapedAndPagedByBar)
{
    RecorderRig rig;
    rig.rec->setParameter(P::Bars, 0.0f); // one bar: level 0
    int32_t size = 0;
    const int32_t counter0 = *static_cast<int32_t*>(rig.rec->getProperty(AudioRecorder::kChangeCounter, &size));
    EXPECT_EQ(size, 4);
    // Bar 1: mean 0 (max 0.25, min -0.25 of (L + R) / 2 is 0); use the same sign.
    rig.run(88200 + 44100, 512, quarterLevel, quarterLevel);
    const int32_t counter1 = *static_cast<int32_t*>(rig.rec->getProperty(AudioRecorder::kChangeCounter, &size));
    // Counted: every level-0 point (N = 160 per bar) and every level-2 point.
    EXPECT_EQ(counter1 - counter0, 240 + 60);

    int16_t lo, hi;
    rig.rec->overviewPoint(0, 100, lo, hi); // bar 1
    EXPECT_EQ(hi, int16_t((1.0 - std::pow(0.75, 8)) * 32767.0));
    EXPECT_EQ(lo, 0);
    rig.rec->overviewPoint(0, 100 + 320, lo, hi); // the second copy
    EXPECT_EQ(hi, int16_t((1.0 - std::pow(0.75, 8)) * 32767.0));
    rig.rec->overviewPoint(0, 200, lo, hi); // bar 2
    EXPECT_EQ(hi, int16_t((1.0 - std::pow(0.5, 8)) * 32767.0));
    // Each new point clears the one N ahead: bar 1's first half is gone.
    rig.rec->overviewPoint(0, 10, lo, hi);
    EXPECT_EQ(hi, 0);
    // Level 1 holds the larger of each pair of level-0 points.
    rig.rec->overviewPoint(1, 50, lo, hi);
    EXPECT_EQ(hi, int16_t((1.0 - std::pow(0.75, 8)) * 32767.0));

    // Per bar: the page starts at this bar's first point (160); continuous:
    // the last N points (from 80).
    const auto* paged = static_cast<const uint32_t*>(rig.rec->getProperty(AudioRecorder::kOverview, &size));
    EXPECT_EQ(size, 4 * 160);
    std::vector<uint32_t> perBar(paged, paged + 160);
    rig.rec->setParameter(P::OverviewScrollMode, 1.0f);
    const auto* scrolled = static_cast<const uint32_t*>(rig.rec->getProperty(AudioRecorder::kOverview, &size));
    std::vector<uint32_t> continuous(scrolled, scrolled + 160);
    auto packed = [&](int32_t k) {
        int16_t a, b;
        rig.rec->overviewPoint(0, k, a, b);
        return uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16;
    };
    EXPECT_EQ(perBar[0], packed(160));
    EXPECT_EQ(perBar[79], packed(239));
    EXPECT_EQ(continuous[0], packed(80));
    EXPECT_EQ(continuous[159], packed(239));
    EXPECT_NE(perBar[0], continuous[0]);

    // The minimum side: (1 + m)^8 - 1.
    RecorderRig negative;
    negative.rec->setParameter(P::Bars, 0.0f);
    negative.run(44100, 512, quarterLevelNegative, quarterLevelNegative);
    negative.rec->overviewPoint(0, 10, lo, hi);
    EXPECT_EQ(lo, int16_t((std::pow(0.75, 8) - 1.0) * 32767.0));
    EXPECT_EQ(hi, 0);
}

namespace {
// Both channels v on even frames and -v on odd ones: each overview point
// sees a mean of v for its maximum and of -v for its minimum.
float loudLevel = 0.0f;
float alternatingLevel(int64_t t) { return t % 2 == 0 ? loudLevel : -loudLevel; }
} // namespace

// Means beyond full scale and non-finite ones: the maximum 1 - (1 - M)^8 is
// monotone on [0, 1] only, the minimum (1 + m)^8 - 1 on [-1, 0]; a louder
// mean gives full scale, NaN none, and nothing wraps or overflows the
// conversion to 16 bits (the memory pass's UndefinedBehaviorSanitizer).
TEST(AudioRecorder, OverviewOfLoudAndNonFiniteInputStaysInRange)
{
    const float inf = INFINITY;
    struct Case {
        float mean;
        int16_t maximum; // at |mean| for the maximum, -|mean| for the minimum
    };
    const Case cases[] = {
        {0.5f, int16_t((1.0 - std::pow(0.5, 8)) * 32767.0)},
        {1.0f, 32767},
        {2.5f, 32767},
        {3.0f, 32767},
        {8.0f, 32767},
        {inf, 32767},
        {-inf, 32767},
        {NAN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mean " << c.mean);
        RecorderRig rig;
        rig.rec->setParameter(P::Bars, 0.0f); // one bar: level 0
        loudLevel = c.mean;
        rig.run(44100, 512, alternatingLevel, alternatingLevel); // 80 points
        int16_t lo, hi;
        rig.rec->overviewPoint(0, 10, lo, hi);
        EXPECT_EQ(hi, c.maximum);
        EXPECT_EQ(lo, -c.maximum);
        // Every point of every level: the maximum never negative nor below
        // the minimum, the minimum never positive.
        for (int32_t level = 0; level < 3; ++level) {
            int32_t wrong = 0;
            for (int32_t k = 0; k < AudioRecorder::kOverviewCapacity; ++k) {
                rig.rec->overviewPoint(level, k, lo, hi);
                wrong += hi < 0 || lo > 0 || hi < lo;
            }
            EXPECT_EQ(wrong, 0) << "level " << level;
        }
    }
}

namespace {

std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(AudioRecorder, WritesTheLastBarsAsTwentyFourBitWave)
{
    RecorderRig rig;
    rig.run(100000);
    rig.rec->setParameter(P::Mode, kPause);
    rig.run(100000); // stopped at 176400
    fixtures::TempFolder folder;
    const std::string path = folder.file("take.wav");
    ASSERT_TRUE(rig.rec->setProperty(AudioRecorder::kWriteFile, path.c_str(), uint32_t(path.size() + 1)));

    const std::vector<uint8_t> b = readBytes(path);
    const int32_t frames = 176400; // two bars
    ASSERT_EQ(b.size(), size_t(44 + 6 * frames + 32));
    EXPECT_EQ(zel::loadLE32(&b[4]), uint32_t(b.size() - 8));
    EXPECT_EQ(zel::loadLE16(&b[20]), 1);      // PCM
    EXPECT_EQ(zel::loadLE16(&b[22]), 2);      // stereo
    EXPECT_EQ(zel::loadLE32(&b[28]), 264600u); // byte rate
    EXPECT_EQ(zel::loadLE16(&b[32]), 6);
    EXPECT_EQ(zel::loadLE16(&b[34]), 24);
    const size_t acid = 44 + 6 * size_t(frames);
    EXPECT_EQ(std::string(b.begin() + long(acid), b.begin() + long(acid) + 4), "acid");
    EXPECT_EQ(zel::loadLE32(&b[acid + 4]), 24u);
    EXPECT_EQ(zel::loadLE32(&b[acid + 8]), 5u);
    EXPECT_EQ(zel::loadLE16(&b[acid + 24]), 4);
    EXPECT_EQ(zel::loadLE16(&b[acid + 26]), 4);
    EXPECT_EQ(std::bit_cast<float>(zel::loadLE32(&b[acid + 28])), 120.0f);

    // The engine's reader opens it; its samples are the ring's within two steps.
    std::unique_ptr<Q2File> file(Q2File_stdio::open(path.c_str(), false));
    ASSERT_TRUE(file);
    Sample back(path.c_str());
    SampleFile parser;
    ASSERT_TRUE(parser.parse(&back, file.get(), 0, true, 0.0f));
    EXPECT_EQ(back.frames, frames);
    EXPECT_EQ(back.channels, 2);
    int32_t far = 0;
    for (int32_t i = 0; i < 2 * frames; ++i) {
        const uint8_t* p = &b[44 + 3 * size_t(i)];
        const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        const double expected = double(rig.rec->ringValue(i)) * 8388608.0;
        far += std::fabs(double(v) - expected) > 2.0;
    }
    EXPECT_EQ(far, 0);

    EXPECT_FALSE(rig.rec->setProperty(AudioRecorder::kWriteFile, "/nonexistent-folder/x.wav", 26));
}

// A tempo of 0 makes the samples per quarter infinite: the bar keeps the
// length of the last usable tempo (the song position stands, so the bar line
// that ends a take waits for the tempo to return), and without one there is
// no bar at all (recording stops at once, the loop has no length).
TEST(AudioRecorder, TempoZeroKeepsTheLastUsableBar)
{
    fixtures::TempFolder folder;
    {
        SCOPED_TRACE("120 bpm, 0, then 120 again");
        RecorderRig rig;
        rig.rec->setParameter(P::Bars, 0.0f); // 1 bar
        rig.run(100000);
        rig.info.setTempo(0.0);
        rig.rec->transportChanged(0, 0.0);
        rig.rec->setParameter(P::Mode, kPlay);
        rig.run(100000);
        EXPECT_EQ(rig.rec->writeIndex(), 2 * 200000) << "still recording towards the bar line";
        EXPECT_EQ(rig.outLeft[150000], inputLeft(150000));
        const int64_t loop = 88200;
        const std::string path = folder.file("kept.wav");
        ASSERT_TRUE(rig.rec->setProperty(AudioRecorder::kWriteFile, path.c_str(), uint32_t(path.size() + 1)));
        EXPECT_EQ(readBytes(path).size(), size_t(44 + 6 * loop + 32)) << "the kept bar";

        rig.info.setTempo(120.0);
        rig.rec->transportChanged(0, 0.0);
        rig.run(200000);
        // The standing position was 0.535 quarters into its bar: 76400 frames to go.
        const int64_t stop = 200000 + 76400;
        EXPECT_EQ(rig.outLeft[size_t(stop - 1)], inputLeft(stop - 1));
        int32_t wrong = 0;
        for (int64_t t = stop; t < int64_t(rig.outLeft.size()); ++t)
            wrong += rig.outLeft[size_t(t)] != inputLeft(stop - loop + (t - stop) % loop);
        EXPECT_EQ(wrong, 0);
    }
    {
        SCOPED_TRACE("0 bpm from the start");
        RecorderRig rig(0.0);
        rig.run(1000);
        rig.rec->setParameter(P::Mode, kPlay);
        rig.run(5000);
        EXPECT_EQ(rig.rec->writeIndex(), 2 * 1000) << "stopped where Play came";
        int32_t sounding = 0;
        for (size_t t = 1000; t < rig.outLeft.size(); ++t)
            sounding += rig.outLeft[t] != 0.0f;
        EXPECT_EQ(sounding, 0) << "the loop starts at the write position, in the empty ring";
        const std::string path = folder.file("none.wav");
        rig.rec->setProperty(AudioRecorder::kWriteFile, path.c_str(), uint32_t(path.size() + 1));
        for (double bpm : {0.0, 1e-300}) {
            rig.info.setTempo(bpm);
            rig.rec->transportChanged(0, 0.0);
            rig.run(512);
        }
    }
}

// AudioInput

namespace {

constexpr float kInputRate = 48000.0f; // the instance rig's rate

struct InputRig {
    explicit InputRig(int32_t hostInputs)
    {
        patch = rig.load(effecttest::InstanceRig::patchXml("AudioInput"));
        input = patch ? patch->getPart(1) : nullptr;
        streams = rig.instance->getStreamManager();
        streams->numInputs = hostInputs;
        for (int32_t c = 0; c < 8; ++c) {
            host[c].assign(512, 0.0f);
            hostChannels[c] = host[c].data();
            out[c].assign(512, 7.0f);
            channels[c] = out[c].data();
        }
        streams->context = hostChannels;
    }
    ~InputRig()
    {
        streams->context = nullptr;
        streams->numInputs = 2;
    }
    uint32_t block(int32_t frames = 512, uint32_t flags = 0)
    {
        input->process(channels, channels, frames, &flags, 0);
        return flags;
    }
    effecttest::InstanceRig rig;
    effecttest::PatchPtr patch;
    qxDSP* input = nullptr;
    Q2StreamManager* streams = nullptr;
    std::vector<float> host[8], out[8];
    float* hostChannels[8];
    float* channels[8];
};

} // namespace

TEST(AudioInput, HostInputsFollowTheChannelMap)
{
    struct Case {
        int32_t inputs;
        int32_t map[8]; // host input of each engine channel; -1 zero, -2 untouched
    };
    const Case cases[] = {
        {1, {0, -2, -2, -2, -2, -2, -2, -2}}, {2, {0, 1, -2, -2, -2, -2, -2, -2}},
        {3, {0, 2, -1, -1, 1, -2, -2, -2}},   {4, {0, 1, 2, 3, -2, -2, -2, -2}},
        {5, {0, 2, 3, 4, 1, -2, -2, -2}},     {6, {0, 2, 3, 4, 1, 5, -2, -2}},
        {7, {0, 4, 5, 6, 2, -1, 1, 3}},       {8, {0, 4, 5, 6, 2, 7, 1, 3}},
        {10, {0, 4, 5, 6, 2, 7, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs);
        InputRig r(c.inputs);
        ASSERT_NE(r.input, nullptr);
        for (int32_t k = 0; k < 8; ++k)
            r.host[k].assign(512, 0.1f * float(k + 1));
        // The patch's own signal: 0.01 on every channel.
        for (auto& o : r.out)
            o.assign(512, 0.01f);
        r.block(1);
        const float keep = 1.0f - 125.0f / kInputRate;
        for (int32_t j = 0; j < 8; ++j) {
            SCOPED_TRACE(j);
            if (c.map[j] == -2)
                EXPECT_EQ(r.out[j][0], 0.01f);
            else if (c.map[j] == -1)
                EXPECT_NEAR(r.out[j][0], 0.01f * keep, 1e-6f);
            else
                EXPECT_NEAR(r.out[j][0], (0.1f * float(c.map[j] + 1) + 0.01f) * keep, 1e-5f);
        }
    }
    InputRig none(0);
    none.block();
    EXPECT_EQ(none.out[0][0], 7.0f);
}

TEST(AudioInput, DcBlockerKeepsTheBandAndCutsTwoHertz)
{
    for (auto [hz, lowest, highest] : {std::tuple{1000.0, -0.1, 0.1}, {2.0, -100.0, -15.0}}) {
        SCOPED_TRACE(hz);
        InputRig r(1);
        const int32_t frames = 4 * 48000;
        const std::vector<float> tone = effecttest::sine(hz, kInputRate, frames, 0.5);
        std::vector<float> result;
        for (int32_t at = 0; at < frames; at += 512) {
            std::copy(tone.begin() + at, tone.begin() + at + 512, r.host[0].begin());
            r.out[0].assign(512, 0.0f);
            r.block();
            result.insert(result.end(), r.out[0].begin(), r.out[0].end());
        }
        const double db = effecttest::toDb(effecttest::amplitudeAt(result, hz, kInputRate, 48000) / 0.5);
        EXPECT_GE(db, lowest);
        EXPECT_LE(db, highest);
    }
}

TEST(AudioInput, MeterReadsThePeakOnce)
{
    struct Case {
        float peak;
        float meter;
        float tolerance;
    };
    for (const Case& c : {Case{1.0f, 1.0f, 1e-6f}, Case{0.00127f, 0.0f, 1e-3f}, Case{0.1f, 0.6546f, 1e-3f}}) {
        SCOPED_TRACE(c.peak);
        InputRig r(2);
        r.host[0].assign(512, 0.0f);
        r.host[0][100] = -c.peak;
        r.block();
        int32_t size = 0;
        const float first = *static_cast<float*>(r.input->getProperty(AudioInput::kMeter, &size));
        EXPECT_EQ(size, 4);
        EXPECT_NEAR(first, c.meter, c.tolerance);
        EXPECT_EQ(*static_cast<float*>(r.input->getProperty(AudioInput::kMeter, &size)), first);
    }
}

TEST(AudioInput, ChannelBitsOnlyWithSurroundInputsAndSignal)
{
    struct Case {
        int32_t inputs;
        float level;
        bool bits;
    };
    for (const Case& c : {Case{3, 0.5f, true}, Case{2, 0.5f, false}, Case{3, 0.0f, false}}) {
        SCOPED_TRACE(testing::Message() << c.inputs << " inputs, " << c.level);
        InputRig r(c.inputs);
        for (auto& h : r.host)
            h.assign(512, c.level);
        const uint32_t flags = r.block(512, zelPlugin::kProcessInputSilent | zelPlugin::kProcessOutputSilent);
        EXPECT_EQ((flags & kProcessChannelMask) == kProcessChannelMask, c.bits);
        EXPECT_EQ((flags & zelPlugin::kProcessOutputSilent) == 0, c.level > 0.0f);
    }
}

} // namespace audio_recorder_test
