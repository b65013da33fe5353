// The beat analysis of samples: bands, slices, sound classes, tempo, slice ends.
#include "BeatAnalysis.h"
#include "BeatSignals.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace beatanalysis_test {

using namespace Zel::Q2;
using namespace beattest;

namespace {

// Frame count truncates seconds * rate. For example, 0.2 s at 768000 Hz gives 153600 frames, which
// the very-high-rate test then divides into blocks of 1024.
std::vector<float> sine(double hz, double rate, double seconds, double amp = 0.5)
{
    std::vector<float> x(size_t(seconds * rate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float(amp * std::sin(2.0 * kPi * hz * double(i) / rate));
    return x;
}

// Returns the 1-based index of the loudest of the first nine band values in a block. max_element
// returns the first of equal maxima, so a tie goes to the lower band. The octave test expects 5
// for 1000 Hz and 1 for 60 Hz.
int largestWord(const BandBlock& b) { return int(std::max_element(b.bands, b.bands + 9) - b.bands) + 1; }

// Builds an analysis straight from a mono float buffer, with no Sample, passing the frame count as
// int32, the rate as float and nullptr as the last argument.
std::unique_ptr<BeatAnalysis> analyse(const std::vector<float>& x, double rate)
{
    return std::make_unique<BeatAnalysis>(x.data(), int32_t(x.size()), float(rate), nullptr);
}

// A mono float sample with a slice list of the frames and beats given; the
// list's final entry (its length in beats) is `total`.
std::unique_ptr<Sample> slicedSample(const std::vector<float>& x, double rate, const std::vector<int32_t>& frames,
                                     float total)
{
    // makeSample returns a raw owning pointer, and wrapping it at once hands it to the unique_ptr.
    std::unique_ptr<Sample> s(makeSample(x, 1, 32, rate));
    s->allocateMarkers(int(frames.size()));
    // Entry i gets beat i, so beats count the given entries. For example, frames {0, 1000, 10000}
    // get beats 0, 1 and 2.
    for (size_t i = 0; i < frames.size(); ++i)
        s->markers[i] = {frames[i], float(i)};
    // The closing marker sits at the sample's frame count and carries the total length in beats,
    // such as 8.0 in the one-bar loop test.
    s->markers[frames.size()] = {s->frames, total};
    return s;
}

} // namespace

// The expected block size doubles with the rate band: 64 at 22050 Hz, 128 at 44.1 and 48 kHz, and
// 256 at 88.2 and 96 kHz. blockCount is the truncated quotient frames / block, for example 44100 /
// 128 = 344.
TEST(BeatAnalysisBands, BlockSizeFollowsTheRateAndTonesLandInTheirOctave)
{
    struct Case {
        double rate;
        int32_t block;
    };
    for (const Case& c : {Case{22050, 64}, Case{44100, 128}, Case{48000, 128}, Case{88200, 256}, Case{96000, 256}}) {
        SCOPED_TRACE(c.rate);
        struct Tone {
            double hz;
            int word;
        };
        for (const Tone& t : {Tone{1000.0, 5}, Tone{60.0, 1}}) {
            SCOPED_TRACE(t.hz);
            const std::vector<float> x = sine(t.hz, c.rate, 1.0);
            auto a = analyse(x, c.rate);
            ASSERT_EQ(a->blockSize, c.block);
            ASSERT_EQ(a->blockCount, int32_t(x.size()) / c.block);
            EXPECT_NEAR(a->maxPeak, 0.5f, 0.001f);
            // Starting a quarter of the way in skips the opening blocks, and the step of 7 checks
            // one block in seven. With 344 blocks this checks 86, 93, and so on up to 338.
            for (int32_t m = a->blockCount / 4; m < a->blockCount; m += 7)
                ASSERT_EQ(largestWord(a->blocks[size_t(m)]), t.word) << m;
        }
    }
}

TEST(BeatAnalysisBands, VeryHighRatesKeepToTheBandsABlockHolds)
{
    // Above 2^19 Hz a twelfth stage would write past the block: eleven at most.
    for (double rate : {300000.0, 600000.0, 768000.0}) {
        SCOPED_TRACE(rate);
        const std::vector<float> x = sine(3000.0, rate, 0.2);
        auto a = analyse(x, rate);
        // At every rate here the block size is expected to stop at 1024 rather than keep doubling.
        ASSERT_EQ(a->blockSize, 1024);
        ASSERT_EQ(a->blockCount, int32_t(x.size()) / 1024);
        for (int32_t m = 0; m < a->blockCount; ++m)
            for (float v : a->blocks[size_t(m)].bands)
                ASSERT_TRUE(std::isfinite(v) && v >= 0.0f) << m;
        // A single steady sine has no hits, so exactly one slice is expected.
        EXPECT_EQ(a->sliceCount, 1);
    }
}

TEST(BeatAnalysisBands, AttackRisesAtHitsAndIsZeroAtTheEdges)
{
    const double rate = 44100.0;
    std::vector<float> x(size_t(rate), 0.0f);
    // Bursts sit at the very start, just after it, at two middle frames and 600 frames before the
    // end. Each burst takes seed at + 1, so each one has its own noise.
    for (int32_t at : {0, 200, 15000, 30000, int32_t(x.size()) - 600})
        addNoise(x, rate, at, 0.8, 0.01, 0.05, false, uint32_t(at + 1));
    auto a = analyse(x, rate);
    ASSERT_GT(a->blockCount, 12);
    // The first and last six blocks must show zero attack even though bursts lie there, so attack
    // is expected to be cleared at both edges.
    for (int32_t m = 0; m < 6; ++m) {
        EXPECT_EQ(a->blocks[size_t(m)].Att, 0.0f);
        EXPECT_EQ(a->blocks[size_t(a->blockCount - 1 - m)].Att, 0.0f);
    }
    // At 128 frames per block this is 15000 / 128 = 117, and the window 114..120 allows for the
    // onset registering a few blocks off.
    const int32_t hitBlock = 15000 / a->blockSize;
    float top = 0.0f;
    for (int32_t m = hitBlock - 3; m <= hitBlock + 3; ++m)
        top = std::max(top, a->blocks[size_t(m)].Att);
    // The overall maximum must equal the largest attack found around the burst at 15000.
    EXPECT_EQ(top, a->maxAttack);
    EXPECT_GT(a->maxAttack, 3.0f);
}

TEST(BeatAnalysis, RockLoopsSliceAtEveryHitWithKicksAsLowSlices)
{
    struct Case {
        double bpm;
        int bars;
    };
    for (const Case& c : {Case{120.0, 4}, Case{100.0, 3}}) {
        SCOPED_TRACE(c.bpm);
        const double rate = 44100.0;
        std::vector<Hit> hits;
        std::unique_ptr<Sample> sample(makeSample(rockLoop(rate, c.bpm, c.bars, &hits), 1, 32, rate));
        // The second lookup must return the same pointer, and sample->metadata must hold it, so
        // the analysis is expected to be cached on the sample.
        BeatAnalysis* a = findOrMakeBeatAnalysis(*sample);
        ASSERT_EQ(findOrMakeBeatAnalysis(*sample), a);
        EXPECT_EQ(sample->metadata, a);
        EXPECT_EQ(a->next, nullptr);
        EXPECT_NEAR(a->tempo, c.bpm, 1.0);
        // This is the tempo implied by the loop length read as one four-beat bar, doubled until it
        // reaches 60. For example, 4 bars at 120 bpm are 352800 frames, which gives 30 and then
        // 60. 3 bars at 100 bpm give 33.3 and then 66.7.
        double lengthTempo = 240.0 * rate / double(sample->frames);
        while (lengthTempo < 60.0)
            lengthTempo *= 2.0;
        EXPECT_NEAR(a->lengthTempo, lengthTempo, 1e-3);

        // Returns the index of the first slice within 10 ms (441 frames) of the frame, or -1 when
        // there is none.
        auto sliceAt = [&](int32_t frame) {
            for (int32_t i = 0; i < a->sliceCount; ++i)
                if (std::abs(a->slices[size_t(i)].Pos - frame) <= int32_t(0.01 * rate))
                    return i;
            return -1;
        };
        for (const Hit& h : hits) {
            const int32_t i = sliceAt(h.frame);
            ASSERT_GE(i, 0) << h.frame;
            if (h.kick) {
                EXPECT_TRUE(a->slices[size_t(i)].kind & eSliceLow) << h.frame;
            }
        }
        // At least one kick hit must be the slice chosen as the low prototype.
        bool lowIsKick = false;
        for (const Hit& h : hits)
            lowIsKick |= h.kick && sliceAt(h.frame) == a->lowPrototype;
        EXPECT_TRUE(lowIsKick);
        // The first four class-table entries are expected to be the prototype slice indices, in
        // this order.
        const int32_t prototypes[4] = {a->lowPrototype, a->midPrototype, a->shortHighPrototype, a->longHighPrototype};
        EXPECT_TRUE(std::equal(prototypes, prototypes + 4, a->classTable));
        // slices holds sliceCount + 1 entries. The extra entry closes the list at the sample end,
        // with beatPos -1 and a copy of the last slice's peak.
        const SliceAnalysis& end = a->slices[size_t(a->sliceCount)];
        EXPECT_EQ(end.Pos, sample->frames);
        EXPECT_EQ(end.start, sample->frames);
        EXPECT_EQ(end.beatPos, -1.0f);
        EXPECT_EQ(end.Peak, a->slices[size_t(a->sliceCount - 1)].Peak);
        for (int32_t i = 0; i < a->sliceCount; ++i) {
            EXPECT_GE(a->slices[size_t(i)].soundClass, 0);
            EXPECT_LT(a->slices[size_t(i)].soundClass, 16);
        }
    }
}

TEST(BeatAnalysis, FindOnsetFrameFindsAStepAfterSilenceAtItsFrame)
{
    // The signal is silence, then a constant 0.5 from frame 10000. Every case searches a span of
    // 384.
    std::vector<float> x(20000, 0.0f);
    const int32_t step = 10000;
    std::fill(x.begin() + step, x.end(), 0.5f);
    const int32_t n = int32_t(x.size());
    struct Case {
        int32_t centre, span, expected;
    };
    const Case cases[] = {
        {step + 100, 384, step}, // the step inside the search half
        {step - 100, 384, step}, // centre before the step
        {300, 384, 0},           // the window would start before frame 1
        {5000, 384, 5000},       // no rise: the centre
    };
    for (const Case& c : cases)
        EXPECT_EQ(findOnsetFrame(x.data(), n, c.centre, c.span), c.expected) << c.centre;
}

TEST(BeatAnalysis, RatesAboveTheTrackerPickOnsetsAndStartSlicesAtAZeroCrossing)
{
    const double rate = 384000.0;
    std::vector<Hit> hits;
    std::vector<float> x = rockLoop(rate, 120.0, 2, &hits);
    // A 37 Hz hum at 0.05 keeps the signal off zero between hits, so slice starts that move back
    // have sign changes to land on.
    const std::vector<float> hum = sine(37.0, rate, double(x.size()) / rate, 0.05);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += hum[i];
    auto a = analyse(x, rate);
    ASSERT_EQ(a->blockSize, 1024);
    ASSERT_GT(a->sliceCount, 4);
    // 10 ms is 3840 frames at this rate, and a slice start may lie at most that far before its
    // onset.
    const int32_t reach = int32_t(0.01 * rate);
    int moved = 0;
    for (int32_t i = 1; i < a->sliceCount; ++i) {
        const SliceAnalysis& s = a->slices[size_t(i)];
        SCOPED_TRACE(s.Pos);
        // The picking path keeps each refined onset in its block.
        bool inBlock = false;
        for (int32_t m = 0; m < a->blockCount && !inBlock; ++m)
            inBlock = a->blocks[size_t(m)].onsetFrame == s.Pos;
        EXPECT_TRUE(inBlock);
        ASSERT_LE(s.start, s.Pos);
        ASSERT_LE(s.Pos - s.start, reach);
        // When the start moved, the frame before it must change sign against the onset value or be
        // near zero. Every frame from the start up to the onset must share the onset's sign with a
        // magnitude of at least 0.01. So the start is the first frame of that run.
        const float v = x[size_t(s.Pos)];
        if (s.start == s.Pos)
            continue;
        ++moved;
        const float before = x[size_t(s.start - 1)];
        EXPECT_TRUE(before * v < 0.0f || std::fabs(before) < 0.01f);
        for (int32_t k = s.start; k < s.Pos; ++k)
            ASSERT_TRUE(x[size_t(k)] * v >= 0.0f && std::fabs(x[size_t(k)]) >= 0.01f) << k;
    }
    // At least one slice start must actually move, so the zero-crossing path is exercised.
    EXPECT_GT(moved, 0);
    int found = 0;
    for (const Hit& h : hits)
        for (int32_t i = 0; i < a->sliceCount; ++i)
            if (std::abs(a->slices[size_t(i)].Pos - h.frame) <= reach) {
                ++found;
                break;
            }
    // One hit may be missed: of the 8 hits in two bars, at least 7 need a slice within reach.
    EXPECT_GE(found, int(hits.size()) - 1);
}

TEST(BeatAnalysis, ShortSignalsGiveOneSliceAndTempoFromTheirLength)
{
    const double rate = 44100.0;
    struct Case {
        int32_t frames;
        float sampleTempo;
        float tempo;
        int32_t blocks;
    };
    const Case cases[] = {
        {2559, 0.0f, 120.0f, 0},                     // under 20 blocks of 128
        {int32_t(0.75 * rate), 0.0f, 120.0f, 258},   // at most 0.75 s
        {int32_t(2.0 * rate), 0.0f, 120.0f, 689},    // 0.5 s beats
        {int32_t(3.2 * rate), 0.0f, 150.0f, 1102},   // 0.4 s beats
        {int32_t(3.2 * rate), 97.0f, 97.0f, 1102},   // the sample's own tempo
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        // Block counts are frames / 128, truncated: 33075 frames give 258, 88200 give 689 and
        // 141120 give 1102. 2559 frames are under 20 blocks and give none.
        std::vector<float> x(size_t(c.frames), 0.0f);
        std::unique_ptr<Sample> sample(makeSample(x, 1, 32, rate));
        // A zero sample tempo leaves the analysis to derive one from the length. A non-zero tempo,
        // here 97, is expected to pass through unchanged.
        sample->tempo = c.sampleTempo;
        BeatAnalysis* a = findOrMakeBeatAnalysis(*sample);
        EXPECT_EQ(a->blockCount, c.blocks);
        EXPECT_EQ(a->sliceCount, 1);
        EXPECT_EQ(a->frames, c.frames);
        EXPECT_NEAR(a->tempo, c.tempo, 1e-3);
        if (c.blocks == 0) {
            EXPECT_EQ(a->lengthTempo, 120.0f);
        }
        EXPECT_EQ(a->slices[0].Pos, 0);
        EXPECT_EQ(a->slices[1].Pos, c.frames);
        // With one slice, both of the first class entries point at slice 0.
        EXPECT_EQ(a->classTable[0], 0);
        EXPECT_EQ(a->classTable[1], 0);
    }
}

TEST(BeatAnalysis, OwnSliceListIsKeptWithoutEntriesCloserThanFiftyMilliseconds)
{
    const double rate = 44100.0;
    std::vector<float> x = rockLoop(rate, 120.0, 1);
    const int32_t n = int32_t(x.size());
    // 1000 and 11000 follow a kept entry within 50 ms; n + 10 lies past the end.
    auto sample = slicedSample(x, rate, {0, 1000, 10000, 11000, 12206, 30000, n + 10}, 8.0f);
    sample->tempo = 123.0f;
    BeatAnalysis* a = findOrMakeBeatAnalysis(*sample);
    // beatPos follows each marker's index among all the given entries, so dropped entries leave
    // gaps: 10000 was entry 2, 12206 entry 4 and 30000 entry 5. 12206 is 2206 frames past 10000,
    // one frame beyond 50 ms (2205), so it is kept.
    const int32_t kept[] = {0, 10000, 12206, 30000};
    const float beats[] = {0.0f, 2.0f, 4.0f, 5.0f};
    ASSERT_EQ(a->sliceCount, 4);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(a->slices[size_t(i)].Pos, kept[i]);
        EXPECT_EQ(a->slices[size_t(i)].start, kept[i]);
        EXPECT_EQ(a->slices[size_t(i)].beatPos, i == 0 ? 0.0f : beats[i]);
    }
    // The closing slice moves to the real end n rather than n + 10 and keeps the total of 8 beats.
    EXPECT_EQ(a->slices[4].Pos, n);
    EXPECT_EQ(a->slices[4].beatPos, 8.0f);
    EXPECT_EQ(a->tempo, 123.0f);
}

TEST(BeatAnalysis, ReduceWaveformSumsChannelsAndScalesIntegers)
{
    const std::vector<float> mono = {0.0f, 0.5f, -0.25f, 0.999f, -1.0f, 0.125f};
    struct Case {
        int bits;
        float tolerance;
    };
    // Two equal channels are summed, so each expected value is twice the mono one. Each tolerance
    // is one step of the integer format, widened for larger values.
    for (const Case& c : {Case{32, 0.0f}, Case{16, 1.0f / 32768.0f}, Case{24, 1.0f / 8388608.0f}}) {
        SCOPED_TRACE(c.bits);
        std::unique_ptr<Sample> s(makeSample(stereo(mono), 2, c.bits, 44100.0));
        auto r = reduceWaveform(s->data, s->dataFormat, 2, s->frames);
        // The fixture writes full scale as 2^(bits-1) - 1.
        for (size_t i = 0; i < mono.size(); ++i)
            EXPECT_NEAR(r[i], 2.0f * mono[i], 2.0f * c.tolerance * (1.0f + std::fabs(mono[i]))) << i;
    }
    // The 16-bit scale exactly: 16384 is a half.
    const int16_t words[2] = {16384, -32768};
    // Raw 16-bit words are read over 32768, so 16384 gives exactly 0.5 and -32768 gives -1.
    auto r = reduceWaveform(words, 16, 1, 2);
    EXPECT_EQ(r[0], 0.5f);
    EXPECT_EQ(r[1], -1.0f);
}

TEST(BeatAnalysis, StereoSamplesAreAnalysedThroughTheirSum)
{
    const double rate = 44100.0;
    std::vector<float> x = rockLoop(rate, 120.0, 4);
    for (float& v : x)
        v *= 0.5f; // no clipping in 16 bits
    // The same loop is made as mono float and as stereo 16-bit. Summing two equal channels doubles
    // the peak, so b's maxPeak is about twice a's, within 16-bit rounding.
    std::unique_ptr<Sample> mono(makeSample(x, 1, 32, rate)), both(makeSample(stereo(x), 2, 16, rate));
    BeatAnalysis* a = findOrMakeBeatAnalysis(*mono);
    BeatAnalysis* b = findOrMakeBeatAnalysis(*both);
    EXPECT_EQ(a->sliceCount, b->sliceCount);
    EXPECT_NEAR(b->maxPeak, 2.0f * a->maxPeak, 0.0002f);
    EXPECT_NEAR(b->tempo, a->tempo, 0.5f);
}

TEST(BeatAnalysis, QuietSlicesAreSilentAndNeverPrototypes)
{
    const double rate = 44100.0;
    // 86 blocks of 128 are 11008 frames, about 0.25 s at 44.1 kHz, so each part starts on a block
    // boundary.
    const int32_t part = 86 * 128; // slices start on block starts
    std::vector<float> x(size_t(6 * part), 0.0f);
    addKick(x, rate, 0);
    addSnare(x, rate, part, 3);
    addTone(x, rate, 2 * part, 60.0, 0.02, 0.08, 0.25); // a kick at 2 % of the loudest
    addHat(x, rate, 3 * part, 4);
    addNoise(x, rate, 4 * part, 0.4, 0.2, 0.25, true, 5);
    addKick(x, rate, 5 * part);
    auto sample = slicedSample(x, rate, {0, part, 2 * part, 3 * part, 4 * part, 5 * part}, 6.0f);
    BeatAnalysis* a = findOrMakeBeatAnalysis(*sample);
    ASSERT_EQ(a->sliceCount, 6);
    // Only the slice with the 2 % kick is expected to have kind 0.
    EXPECT_EQ(a->slices[2].kind, 0);
    for (int32_t i : {0, 1, 3, 4, 5})
        EXPECT_NE(a->slices[size_t(i)].kind, 0) << i;
    for (int32_t p : {a->lowPrototype, a->midPrototype, a->shortHighPrototype, a->longHighPrototype})
        EXPECT_NE(p, 2);
    EXPECT_TRUE(a->slices[size_t(a->lowPrototype)].kind & eSliceLow);
    // Few classes: the -1 fillers follow every used entry.
    bool filler = false;
    // From entry 4 on, once an entry is -1 every later entry must be -1 as well. The first -1 may
    // appear at any position.
    for (int32_t c = 4; c < 16; ++c) {
        if (filler) {
            EXPECT_EQ(a->classTable[c], -1) << c;
        }
        filler = a->classTable[c] == -1;
    }
    // Every slice's class must map to a real entry, never to a -1 filler.
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_NE(a->classTable[a->slices[size_t(i)].soundClass], -1) << i;
}

TEST(BeatAnalysis, SeventySlicesAllGetOneOfSixteenClassesAndThePrototypesStay)
{
    const double rate = 44100.0;
    // Seventy slices of 0.1 s (4410 frames) each hold a decaying tone that starts at 40 Hz and
    // rises 9 % per slice, so slice 10 is at about 94.7 Hz. Amplitudes cycle over 50 steps.
    const int32_t part = int32_t(0.1 * rate), count = 70;
    std::vector<float> x(size_t(count * part), 0.0f);
    std::vector<int32_t> frames;
    for (int32_t i = 0; i < count; ++i) {
        frames.push_back(i * part);
        addTone(x, rate, i * part, 40.0 * std::pow(1.09, double(i)), 0.2 + 0.01 * double(i % 50), 0.05, 0.1);
    }
    auto sample = slicedSample(x, rate, frames, float(count));
    BeatAnalysis* a = findOrMakeBeatAnalysis(*sample);
    ASSERT_EQ(a->sliceCount, count);
    const int32_t prototypes[4] = {a->lowPrototype, a->midPrototype, a->shortHighPrototype, a->longHighPrototype};
    EXPECT_TRUE(std::equal(prototypes, prototypes + 4, a->classTable));
    std::set<int32_t> entries;
    for (int32_t c = 0; c < 16; ++c) {
        ASSERT_GE(a->classTable[c], 0) << c;
        ASSERT_LT(a->classTable[c], count) << c;
        // Entries 4 to 15 must name distinct slices. The first four are not checked for
        // distinctness.
        if (c >= 4) {
            EXPECT_TRUE(entries.insert(a->classTable[c]).second) << c;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = a->slices[size_t(i)].soundClass;
        ASSERT_GE(k, 0) << i;
        ASSERT_LT(k, 16) << i;
    }
    // A class's representative belongs to its own class.
    for (int32_t c = 4; c < 16; ++c)
        EXPECT_EQ(a->slices[size_t(a->classTable[c])].soundClass, c);
    // Entries 4..15 by low energy, largest first.
    for (int32_t c = 4; c < 15; ++c) {
        const SliceAnalysis& l = a->slices[size_t(a->classTable[c])];
        const SliceAnalysis& r = a->slices[size_t(a->classTable[c + 1])];
        // The sum of the two lowest band values serves as the low energy.
        EXPECT_GE(l.bands[0] + l.bands[1], r.bands[0] + r.bands[1]) << c;
    }
}

TEST(BeatAnalysis, GetDataHandsOutTheTempo)
{
    const std::vector<float> x = rockLoop(44100.0, 120.0, 2);
    auto a = analyse(x, 44100.0);
    int tag = 0, size = -1;
    // The returned pointer must be the address of the analysis's own tempo field, 4 bytes under a
    // four-character tag.
    const void* p = a->getData(&tag, &size);
    EXPECT_EQ(uint32_t(tag), zel::fourCC("B3ta"));
    EXPECT_EQ(size, 4);
    EXPECT_EQ(p, &a->tempo);
    EXPECT_EQ(*static_cast<const float*>(p), a->tempo);
    EXPECT_GT(a->tempo, 0.0f);
}

TEST(BeatAnalysisSliceEnd, EndsWhereTheSignalIsEvenSymmetric)
{
    const double rate = 44100.0;
    // window is 2 * 22 = 44 frames at 44.1 kHz, so h is 22, and every slice starts at a = 1000.
    const int32_t window = 2 * int32_t(0.0005 * rate), h = window / 2, a = 1000;
    struct Case {
        int32_t length;
        int bits;
        int channels;
        bool signal; // the mono signal given, else read from the sample
    };
    const Case cases[] = {{10000, 32, 1, true}, {10000, 32, 1, false}, {10000, 16, 2, false},
                          {10000, 24, 2, false}, {40000, 32, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length + c.bits + c.channels + c.signal);
        // For length 10000 the values are z = 11000, e = 10977, s = 10977 - min(2205, 2494) =
        // 8772, and X = 9874 + 17 = 9891.
        const int32_t z = a + c.length, e = z - h - 1, s = e - std::min(int32_t(0.05 * rate), (e - a) / 4);
        const int32_t X = (s + e) / 2 + 17;
        zel::Random15 random(11);
        std::vector<float> mirror(size_t(c.length + 2 * a));
        for (float& v : mirror)
            v = 0.5f * random.nextBipolar();
        std::vector<float> x(size_t(z + 2000));
        // x mirrors around X, so the end is expected at X + h, where the window is centred on the
        // point of symmetry.
        for (size_t k = 0; k < x.size(); ++k)
            x[k] = mirror[size_t(std::abs(int32_t(k) - X))];
        std::unique_ptr<Sample> sample(makeSample(c.channels == 2 ? stereo(x) : x, c.channels, c.bits, rate));
        int32_t end = z;
        const float fraction = findSliceEnd(c.signal ? x.data() : nullptr, *sample, float(rate), a, end, window);
        EXPECT_EQ(end, X + h);
        // fraction is 0.2 s in frames over the slice length, capped at 0.35. For X + h - a = 8913
        // it is 8820 / 8913, which is above the cap, so 0.35. For the 40000 case it is 8820 /
        // 38913, about 0.227.
        EXPECT_FLOAT_EQ(fraction, std::min(0.2f * float(rate) / float(X + h - a), 0.35f));
        EXPECT_EQ(fraction < 0.35f, c.length > 30000);
    }
}

TEST(BeatAnalysisSliceEnd, SlicesShorterThanThreeWindowsKeepTheirEnd)
{
    std::vector<float> x(1000, 0.25f);
    std::unique_ptr<Sample> sample(makeSample(x, 1, 32, 44100.0));
    // 3 * 44 - 1 frames is one frame short of three windows, so the end is kept and the fraction
    // is 0.
    int32_t end = 100 + 3 * 44 - 1;
    EXPECT_EQ(findSliceEnd(x.data(), *sample, 44100.0f, 100, end, 44), 0.0f);
    EXPECT_EQ(end, 100 + 3 * 44 - 1);
}

} // namespace beatanalysis_test
