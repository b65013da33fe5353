// Foreign units into cell values and segment ranges.
#include "ImportHelpers.h"
#include "UtilTests.h"

#include "doctestsupport.h"
#include "dorvDoc/SegmentDoc.h"

#include <clocale>
#include <gtest/gtest.h>

namespace importhelpers_test {

using namespace fixtures;

namespace {

TEST(ImportUnits, SemitonesSplitIntoOctaveSemitoneAndFineDetune)
{
    // Each parameter is centred at 0.5. For 13.5 semitones: one octave adds 0.125 (0.625), one
    // semitone adds 1/24 (0.5416667), and the remaining half semitone gives detune 0.6020621. For
    // 7 semitones the semitone parameter is 0.5+7/24 = 0.7916667. For -25: two octaves down (0.25)
    // and one semitone down.
    const struct {
        double semitones, detune, semitone, octave;
    } cases[] = {
        {0.0, 0.5, 0.5, 0.5},
        {13.5, 0.6020621, 0.5416667, 0.625},
        {-13.5, 0.3979379, 0.4583333, 0.375},
        {7.0, 0.5, 0.7916667, 0.5},
        {-0.25, 0.4278312, 0.5, 0.5},
        {60.0, 0.5, 0.5, 1.125}, // not clamped
        {-25.0, 0.5, 0.4583333, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.semitones);
        // Starts at -1 so any slot the function leaves unwritten fails its check.
        double out[3] = {-1, -1, -1};
        semitonesToPitchParams(c.semitones, out);
        EXPECT_NEAR(out[0], c.detune, 5e-7);
        EXPECT_NEAR(out[1], c.semitone, 5e-7);
        EXPECT_NEAR(out[2], c.octave, 5e-7);
    }
}

TEST(ImportUnits, GainsAndEnvelopeTimes)
{
    const struct {
        double gain, level;
    } gains[] = {{1.0, 0.5011872}, {0.25, 0.2505936}, {3.981, 0.99999}, {0.0, 0.0}};
    for (const auto& g : gains)
        EXPECT_NEAR(gainToAmpLevel(g.gain), g.level, 5e-6) << g.gain;

    const struct {
        double ms, time;
    } times[] = {{0.0, 0.0},     {1.0, 0.0158114},  {10.0, 0.05},      {100.0, 0.1581139}, {1000.0, 0.50001},
                 {5000.0, 0.7589064}, {100000.0, 1.0}, {250000.0, 1.0}, {-5.0, 0.0},        {0.0004, 0.0}};
    for (const auto& t : times)
        EXPECT_NEAR(msToEnvelopeTime(t.ms), t.time, 5e-6) << t.ms;
    // The six-decimal rounding does not follow the process locale.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // German formatting uses a comma as the decimal separator, so getting the same result under it
    // shows the rounding ignores the locale. Without that locale installed, the check is skipped.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        EXPECT_NEAR(msToEnvelopeTime(5000.0), 0.7589064, 5e-6);
        // Restored only here, since the locale changed only if the call above succeeded.
        std::setlocale(LC_NUMERIC, previous.c_str());
    }
}

class SegmentRanges : public SamplerRegistryTest {
protected:
    ref_ptr<SegmentDoc> segment(int32_t frames)
    {
        // Writes a 16-bit ramp WAV with the requested frame count, opens it through the registry
        // and makes a segment from it.
        AudioFileRef file(registry().openAudioFile(qs(folder.write("s.wav", wav16(rampFrames(1, frames, 1)))), true, true));
        EXPECT_TRUE(file);
        return SegmentDoc::createFromAudioFile(file.get(), 0, -1);
    }
    static std::vector<std::pair<double, double>> ranges(const SegmentDoc& s)
    {
        std::vector<std::pair<double, double>> out;
        for (int32_t i = 0; i < SegmentDoc::RangeCount; ++i)
            out.emplace_back(s.range(i).start, s.range(i).start + s.range(i).length);
        return out;
    }
    // Names events for EventLog: a range change becomes its range index, and any other event
    // becomes the empty string.
    static std::string rangeEvents(ObservedSubject*, Event* e)
    {
        auto* r = dynamic_cast<SegmentRangeChangedEvent*>(e);
        return r ? std::to_string(r->index) : "";
    }
};

TEST_F(SegmentRanges, ThePlayRangeIsAllSustain)
{
    ref_ptr<SegmentDoc> s = segment(10000);
    ASSERT_TRUE(s);
    const auto loop = ranges(*s)[SegmentDoc::LoopRange];
    {
        dorvtest::EventLog log(*s, &rangeEvents);
        setSegmentPlayRange(s, 100, 5000);
        // Ranges 0 to 3 are each notified twice, in index order, and the loop range is never
        // notified.
        EXPECT_EQ(log.names, (std::vector<std::string>{"0", "0", "1", "1", "2", "2", "3", "3"}));
    }
    using R = std::vector<std::pair<double, double>>;
    // Ranges 0 and 2 span the whole play range, range 1 is empty at the start, range 3 is empty at
    // the end, and the loop keeps its earlier value.
    EXPECT_EQ(ranges(*s), (R{{100, 5000}, {100, 100}, {100, 5000}, {5000, 5000}, loop}));

    // A negative start keeps the three starts; the Attack end is refused.
    setSegmentPlayRange(s, -1, 6000);
    EXPECT_EQ(ranges(*s), (R{{100, 6000}, {100, 100}, {100, 6000}, {6000, 6000}, loop}));
    // An end past the sample moves nothing of the Release range.
    setSegmentPlayRange(s, 200, 12000);
    // The start moves to 200. The ends stay at 6000 because 12000 lies past the 10000-frame
    // sample.
    EXPECT_EQ(ranges(*s), (R{{200, 6000}, {200, 200}, {200, 6000}, {6000, 6000}, loop}));
}

TEST_F(SegmentRanges, TheLoopComesFirstThenItsCrossfade)
{
    ref_ptr<SegmentDoc> s = segment(10000);
    ASSERT_TRUE(s);
    setSegmentLoop(s, 2000, 6000, 500);
    EXPECT_EQ(ranges(*s)[SegmentDoc::LoopRange], (std::pair<double, double>{2000, 6000}));
    // Both crossfade sides take the given length of 500, and the remaining fields are 0.
    EXPECT_EQ(s->loopXFade(), (SegmentDoc::LoopXFade{500, 500, 0, 0, 0}));
    // A negative start changes nothing.
    setSegmentLoop(s, -1, 3000, 100);
    EXPECT_EQ(ranges(*s)[SegmentDoc::LoopRange], (std::pair<double, double>{2000, 6000}));
    EXPECT_EQ(s->loopXFade().leftLength, 500);
    // A crossfade longer than the new loop is refused; the loop is set.
    setSegmentLoop(s, 3000, 3600, 700);
    EXPECT_EQ(ranges(*s)[SegmentDoc::LoopRange], (std::pair<double, double>{3000, 3600}));
    // The loop moves to 3000–3600, but 700 exceeds its 600 frames, so the earlier crossfade of 500
    // stays.
    EXPECT_EQ(s->loopXFade().leftLength, 500);
}

} // namespace

} // namespace importhelpers_test
