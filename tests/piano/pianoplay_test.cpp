// The whole road: WAVs made here, the content builder, the archive's program
// in a "ProSampler" part of an engine instance's patch, MIDI through the
// instance, stereo blocks out.
#include "PianoRig.h"

#include "AllocationCounter.h"
#include "FileFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

namespace pianoplay_test {

namespace {

using fixtures::Bytes;
using piano::PianoRig;
using piano::PianoSettings;

constexpr int kRate = 48000;
constexpr int32_t kLength = 2 * kRate;
constexpr int32_t kAttack = 2400; // past the envelope's attack and the first control periods

// One channel of a fixture, in -1..1.
using Wave = std::vector<double>;

struct Fixture {
    const char* file;
    int bits;
    std::vector<Wave> channels;
};

Wave sine(double hz, double level)
{
    Wave w(static_cast<size_t>(kLength));
    for (int32_t i = 0; i < kLength; ++i)
        w[size_t(i)] = level * std::sin(2.0 * M_PI * hz * i / kRate);
    return w;
}

// Three decaying partials, slightly stretched, the upper ones faster.
Wave partials(double hz, double level)
{
    Wave w(static_cast<size_t>(kLength));
    for (int32_t i = 0; i < kLength; ++i) {
        const double t = double(i) / kRate;
        double v = 0.0;
        for (int k = 1; k <= 3; ++k)
            v += std::exp(-t * 0.8 * k) / k * std::sin(2.0 * M_PI * hz * k * (1.0 + 0.0004 * k) * t);
        w[size_t(i)] = level * v * 0.6;
    }
    return w;
}

Bytes pcm(const Fixture& f)
{
    Bytes data;
    const double full = f.bits == 24 ? 8388607.0 : 32767.0;
    for (int32_t i = 0; i < kLength; ++i)
        for (const Wave& c : f.channels) {
            const auto v = uint32_t(int32_t(std::lround(c[size_t(i)] * full)));
            for (int b = 0; b < f.bits / 8; ++b)
                data.push_back(uint8_t(v >> (8 * b)));
        }
    return fixtures::riff({{"fmt ", fixtures::fmt(1, int(f.channels.size()), kRate, f.bits)}, {"data", data}});
}

// What the program holds: key zones 0-63 (two velocity layers) and 64-127.
const std::vector<Fixture>& fixtureSamples()
{
    static const std::vector<Fixture> samples = {
        {"soft.wav", 16, {sine(200.0, 0.5)}},
        {"loud.wav", 24, {partials(300.0, 0.7), partials(300.5, 0.6)}},
        {"high.wav", 16, {sine(250.0, 0.4), sine(250.0, 0.2)}},
    };
    return samples;
}
const char* const kMapping = "soft.wav\t60\t0\t63\t0\t79\tsustain\n"
                             "loud.wav\t60\t0\t63\t80\t127\tsustain\n"
                             "high.wav\t72\t64\t127\t0\t127\tsustain\n";

class PianoPlay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new fixtures::TempFolder;
        for (const Fixture& f : fixtureSamples())
            folder->write("in/" + std::string(f.file), pcm(f));
        folder->write("map.tsv", fixtures::text(kMapping));
        for (const char* options : {"", "--wav-members"}) {
            const std::string out = folder->file(*options ? "pcm.big" : "packed.big");
            const std::string command = std::string(MKBIG_PATH) + " " + options + " " + folder->file("in") + " " +
                                        folder->file("map.tsv") + " " + out;
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
    static void TearDownTestSuite()
    {
        piano::endSamplerProcess();
        delete folder;
        folder = nullptr;
    }
    static std::string archive(bool packed = false) { return folder->file(packed ? "packed.big" : "pcm.big"); }

    struct Take {
        Wave left, right;
        std::vector<int32_t> voices; // per block
        int64_t lateFrames = 0;
    };
    // key/velocity on at frame 0, off at offFrame (-1: never), rendered in
    // blocks of `block` for `frames`.
    static Take play(PianoRig& rig, int32_t key, int32_t velocity, int32_t offFrame, int32_t frames, int32_t block,
                     bool stream = false)
    {
        Take t;
        for (int32_t at = 0; at < frames; at += block) {
            if (at == 0)
                rig.midi(0x90, key, velocity);
            if (offFrame >= at && offFrame < at + block) {
                rig.midi(0x80, key, 0);
            }
            if (stream)
                rig.part->refillStreams();
            const int32_t n = std::min(block, frames - at);
            rig.render(n);
            t.left.insert(t.left.end(), rig.out[0].begin(), rig.out[0].begin() + n);
            t.right.insert(t.right.end(), rig.out[1].begin(), rig.out[1].begin() + n);
            t.voices.push_back(rig.voiceCount());
        }
        t.lateFrames = rig.lateFrames();
        return t;
    }

    static fixtures::TempFolder* folder;
};
fixtures::TempFolder* PianoPlay::folder = nullptr;

double correlation(const Wave& a, const Wave& b, size_t from, size_t to)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = from; i < to; ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

double rms(const Wave& a, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += a[i] * a[i];
    return std::sqrt(s / double(to - from));
}

// Frequency from the rising zero crossings (linearly placed) over [from, to).
double frequency(const Wave& a, size_t from, size_t to)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (a[i - 1] < 0.0 && a[i] >= 0.0) {
            const double x = double(i - 1) + a[i - 1] / (a[i - 1] - a[i]);
            if (first < 0.0)
                first = x;
            else
                ++crossings;
            last = x;
        }
    return crossings > 0 ? crossings * double(kRate) / (last - first) : 0.0;
}

double largestStep(const Wave& a, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < to && i < a.size(); ++i)
        m = std::max(m, std::fabs(a[i] - a[i - 1]));
    return m;
}

// A note at the root key reproduces the sample of its key zone and
// velocity layer: the same shape and a steady level over the sustain, on
// both channels, from both member kinds.
TEST_F(PianoPlay, RootKeyNotesReproduceTheirZonesSample)
{
    struct Case {
        int32_t key, velocity;
        size_t sample;
    };
    const Case cases[] = {{60, 40, 0}, {60, 79, 0}, {60, 80, 1}, {60, 127, 1}, {72, 100, 2}};
    for (const bool packed : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "key " << c.key << " velocity " << c.velocity
                                            << (packed ? " compressed" : " pcm"));
            PianoRig rig(archive(packed), PianoSettings{});
            ASSERT_TRUE(rig.load());
            const int32_t frames = kRate; // within the sample, before its end
            const Take t = play(rig, c.key, c.velocity, -1, frames, 64);
            const Fixture& f = fixtureSamples()[c.sample];
            const Wave& left = f.channels[0];
            const Wave& right = f.channels.size() > 1 ? f.channels[1] : f.channels[0];
            const size_t from = kAttack, to = size_t(frames);
            EXPECT_GT(correlation(t.left, left, from, to), 0.999);
            EXPECT_GT(correlation(t.right, right, from, to), 0.999);
            // Against every other sample the match is poor.
            for (size_t other = 0; other < fixtureSamples().size(); ++other) {
                if (other != c.sample) {
                    EXPECT_LT(correlation(t.left, fixtureSamples()[other].channels[0], from, to), 0.9) << other;
                }
            }
            // Gain over consecutive quarters of the sustain stays within 0.1 dB.
            std::vector<double> gains;
            for (size_t q = 0; q < 4; ++q) {
                const size_t a = from + (to - from) * q / 4, b = from + (to - from) * (q + 1) / 4;
                gains.push_back(20.0 * std::log10(rms(t.left, a, b) / rms(left, a, b)));
            }
            for (double g : gains)
                EXPECT_NEAR(g, gains[0], 0.1);
            EXPECT_EQ(t.lateFrames, 0);
        }
}

// Off the root key the sample is transposed: one and three semitones up,
// two down, each within a cent.
TEST_F(PianoPlay, TransposedNotesHaveTheirPitch)
{
    for (const int32_t shift : {1, 3, -2}) {
        SCOPED_TRACE(shift);
        PianoRig rig(archive(), PianoSettings{});
        ASSERT_TRUE(rig.load());
        const Take t = play(rig, 60 + shift, 40, -1, kRate / 2, 64);
        const double hz = frequency(t.left, kAttack, t.left.size());
        const double expected = 200.0 * std::pow(2.0, shift / 12.0);
        EXPECT_NEAR(1200.0 * std::log2(hz / expected), 0.0, 1.0) << hz;
    }
}

// Note-off: the voice ends within the release time, and neither its start
// nor its end steps further than the sine itself does.
TEST_F(PianoPlay, ReleaseEndsTheVoiceWithoutClicks)
{
    PianoSettings settings;
    settings.releaseSeconds = 0.3f;
    PianoRig rig(archive(), settings);
    ASSERT_TRUE(rig.load());
    const int32_t off = kRate / 2;
    const Take t = play(rig, 60, 40, off, kRate, 64);
    int32_t ended = -1;
    for (size_t b = 0; b < t.voices.size(); ++b)
        if (t.voices[b] == 0) {
            ended = int32_t(b) * 64;
            break;
        }
    ASSERT_GT(ended, off);
    EXPECT_LE(ended - off, int32_t(0.3 * kRate) + 64);
    EXPECT_GT(ended - off, int32_t(0.1 * kRate)); // a fade, not a cut
    const double peak = rms(t.left, kAttack, size_t(off)) * std::sqrt(2.0);
    const double sineStep = 2.0 * M_PI * 200.0 / kRate * peak;
    EXPECT_LT(largestStep(t.left, 0, 256), 1.5 * sineStep);
    EXPECT_LT(largestStep(t.left, size_t(off) - 256, t.left.size()), 1.5 * sineStep);
    EXPECT_LT(largestStep(t.left, size_t(ended) + 64, t.left.size()), 1e-9);
}

// The host's block size does not change the audio (blocks that split the
// 32-frame control periods round differently, far below 16 bits).
TEST_F(PianoPlay, BlockSizesGiveTheSameAudio)
{
    const int32_t off = 64000; // a boundary of blocks of 1, 64 and 1000
    std::map<int32_t, Take> takes;
    for (const int32_t block : {1, 64, 1000, 4096}) {
        PianoSettings settings;
        settings.block = block;
        PianoRig rig(archive(), settings);
        ASSERT_TRUE(rig.load());
        // 4096 cannot stop at 64000: compared up to its own note-off.
        takes[block] = play(rig, 60, 100, block == 4096 ? 65536 : off, 80000, block);
    }
    const Take& reference = takes[64];
    for (const auto& [block, t] : takes) {
        SCOPED_TRACE(block);
        const size_t n = block == 4096 ? size_t(off) : reference.left.size();
        ASSERT_GE(t.left.size(), n);
        double largest = 0.0;
        for (size_t i = 0; i < n; ++i)
            largest = std::max({largest, std::fabs(t.left[i] - reference.left[i]),
                                std::fabs(t.right[i] - reference.right[i])});
        EXPECT_LT(largest, 1e-6);
    }
}

// From disk with a short head and a cold cache the audio is the memory
// case's, frame for frame, and no frame came late.
TEST_F(PianoPlay, StreamingPlaysWhatMemoryPlays)
{
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "compressed" : "pcm");
        Take takes[2];
        for (int streamed = 0; streamed < 2; ++streamed) {
            PianoSettings settings;
            settings.preloadFactor = streamed ? 1.0f : 100.0f;
            PianoRig rig(archive(packed), settings);
            ASSERT_TRUE(rig.load());
            if (streamed) {
                for (const StreamSegment* s : rig.streams())
                    EXPECT_LT(s->preloadFrames(), kLength);
            }
            takes[streamed] = play(rig, 60, 100, kRate * 3 / 2, kLength, 64, streamed != 0);
        }
        EXPECT_EQ(takes[1].lateFrames, 0);
        ASSERT_EQ(takes[0].left.size(), takes[1].left.size());
        size_t differences = 0;
        for (size_t i = 0; i < takes[0].left.size(); ++i)
            differences += takes[0].left[i] != takes[1].left[i] || takes[0].right[i] != takes[1].right[i];
        EXPECT_EQ(differences, 0u);
        EXPECT_GT(rms(takes[1].left, size_t(kRate), size_t(kRate * 3 / 2)), 0.01);
    }
}

// 1500 blocks of dense random notes and pedal moves, then pedal and keys up
// and 200 blocks more; answers the peak voice count, and whether every
// output frame was finite.
struct DenseRun {
    int32_t peak = 0;
    bool finite = true;
};
DenseRun denseMidi(PianoRig& rig, bool refill)
{
    DenseRun run;
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const auto block = [&] {
        if (refill)
            rig.part->refillStreams();
        rig.render(64);
        run.peak = std::max(run.peak, rig.voiceCount());
        for (int32_t i = 0; i < 64; ++i)
            run.finite = run.finite && std::isfinite(rig.out[0][size_t(i)]) && std::isfinite(rig.out[1][size_t(i)]);
    };
    for (int32_t b = 0; b < 1500; ++b) {
        for (uint32_t e = next(4); e > 0; --e) {
            switch (next(4)) {
            case 0: rig.midi(0xB0, 64, next(2) ? 127 : 0); break;
            case 1: rig.midi(0x80, int32_t(40 + next(50)), 0); break;
            default: rig.midi(0x90, int32_t(40 + next(50)), int32_t(1 + next(127))); break;
            }
        }
        block();
    }
    rig.midi(0xB0, 64, 0);
    for (int32_t key = 0; key < 128; ++key)
        rig.midi(0x80, key, 0);
    for (int32_t b = 0; b < 200; ++b)
        block();
    return run;
}

// The audio thread's side of the road allocates nothing: note-ons, dense
// random MIDI with pedal, voice stealing at a polyphony of 4, streaming
// refills, note-offs; and the output stays finite.
TEST_F(PianoPlay, DenseMidiAllocatesNothingAndStaysFinite)
{
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "memory");
        PianoSettings settings;
        settings.preloadFactor = streamed ? 1.0f : 100.0f;
        PianoRig rig(archive(), settings);
        ASSERT_TRUE(rig.load());
        const qxParameterType* poly = rig.patch->getParameterDescriptor(Zel::Q2::PatchParameters::MaxPoly)->type;
        float four = 0.0f;
        while (four < 1.0f && poly->getIndex(four) < 4)
            four += 1.0f / 4096.0f;
        ASSERT_EQ(poly->getIndex(four), 4);
        rig.patch->setParameter(Zel::Q2::PatchParameters::MaxPoly, four);
        rig.render(64); // the first block settles the patch's lists
        DenseRun run;
        {
            zel::test::NoAllocationScope scope("the piano's audio thread");
            run = denseMidi(rig, streamed);
        }
        EXPECT_TRUE(run.finite);
        EXPECT_LE(run.peak, 4 + 1); // a stolen voice may end within the block after
        EXPECT_GE(run.peak, 4);
    }
}

// The piano's patch: its MIDI parts before the sampler (filter group,
// sustain and sympathetic resonance) and the room reverb after it. The
// pedal holds a released key; the reverb's tail follows the voice's end;
// dense MIDI through the whole patch allocates nothing and stays finite.
TEST_F(PianoPlay, ThePianosPatchHoldsThePedalAndCarriesTheReverbTail)
{
    PianoSettings settings;
    settings.releaseSeconds = 0.3f;
    settings.patchHead = "<Q2Part Type=\"FilterGroup\"/><Q2Part Type=\"SustainResonance\"/>"
                         "<Q2Part Type=\"SympatheticResonance\"/>";
    for (const bool reverb : {false, true}) {
        SCOPED_TRACE(reverb ? "with reverb" : "dry");
        settings.patchTail = reverb ? "<Q2Part Type=\"StereoReverb\"/>" : "";
        PianoRig rig(archive(), settings);
        ASSERT_TRUE(rig.load());
        ASSERT_EQ(rig.patch->getPartCount(), reverb ? 5 : 4);
        Take t;
        const auto blocks = [&](int32_t n) {
            for (int32_t b = 0; b < n; ++b) {
                rig.render(64);
                t.left.insert(t.left.end(), rig.out[0].begin(), rig.out[0].begin() + 64);
                t.voices.push_back(rig.voiceCount());
            }
        };
        rig.midi(0xB0, 64, 127);
        rig.midi(0x90, 60, 60);
        blocks(200);
        rig.midi(0x80, 60, 0);
        blocks(400); // 0.53 s after the key went up: the pedal holds it
        EXPECT_GT(t.voices.back(), 0);
        EXPECT_GT(rms(t.left, t.left.size() - 4800, t.left.size()), 0.01);
        rig.midi(0xB0, 64, 0);
        const size_t up = t.voices.size();
        blocks(800);
        size_t ended = up;
        while (ended < t.voices.size() && t.voices[ended] > 0)
            ++ended;
        ASSERT_LT(ended, t.voices.size());
        EXPECT_LE((ended - up) * 64, size_t(0.3 * kRate) + 64);
        // After the voice: the dry patch is silent, the reverb rings on.
        const double after = rms(t.left, ended * 64 + 64, ended * 64 + 64 + 2400);
        if (reverb)
            EXPECT_GT(after, 1e-4);
        else
            EXPECT_LT(after, 1e-9);

        DenseRun run;
        {
            zel::test::NoAllocationScope scope("the piano patch's audio thread");
            run = denseMidi(rig, false);
        }
        EXPECT_TRUE(run.finite);
        EXPECT_GT(run.peak, 8);
    }
}

} // namespace

} // namespace pianoplay_test
