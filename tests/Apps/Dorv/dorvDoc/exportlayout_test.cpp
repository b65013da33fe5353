// A segment's layout in exported files: ranges moved to the new file's
// positions, output names, loop markers.
#include "dorvDoc/ExportLayout.h"
#include "dorvDoc/ExportProgramSettings.h"
#include "segmentfixtures.h"

#include <gtest/gtest.h>

namespace exportlayout_test {

namespace {

using Ranges = std::vector<std::pair<double, double>>; // start, end

class ExportLayout : public ::testing::Test {
protected:
    ref_ptr<SegmentDoc> segment(const QString& name, int32_t frames, int32_t rate)
    {
        // The header text gives two channels and the requested length and rate, so a target of
        // 5000 frames at 22050 stands for the 10000-frame source at 44100, halved.
        return dorvtest::segmentOver(files, name,
                                     "Channels=2\nLength=" + QByteArray::number(frames) +
                                         "\nSampleRate=" + QByteArray::number(rate));
    }
    // Sample 1000..9000, Attack from attackStart to 2000, Sustain
    // 2000..7000, Release 7000..9000, Loop 3000..6000 with a 200 + 100
    // crossfade, alternative start 1500, base key 64, second channel only.
    ref_ptr<SegmentDoc> source(int32_t rate, double attackStart = 1000)
    {
        ref_ptr<SegmentDoc> s = segment("source", 10000, rate);
        // One start/end pair per range index, in the order the comment above lists them. The loop
        // reads one pair for each of the RangeCount ranges, and a nonzero return from either
        // setter fails the test.
        const Ranges ranges = {{1000, 9000}, {attackStart, 2000}, {2000, 7000}, {7000, 9000}, {3000, 6000}};
        for (int32_t i = 0; i < SegmentDoc::RangeCount; ++i) {
            EXPECT_EQ(s->_setRangeStart(i, ranges[size_t(i)].first), 0);
            EXPECT_EQ(s->_setRangeEnd(i, ranges[size_t(i)].second), 0);
        }
        // The first two arguments are the left and right crossfade lengths, 200 and 100 frames.
        // The half-rate test reads them back as leftLength 100 and rightLength 50.
        EXPECT_EQ(s->setLoopXFade(200, 100, 0.5, 0.25, -0.5), 0);
        s->setAltSampleStart(1500);
        s->Tags()->setBaseKey(64);
        s->setMasterChannels(2);
        s->_setTitle("Grand C4");
        return s;
    }
    static Ranges ranges(const SegmentDoc& s)
    {
        // Turns each start and length into a start/end pair, so expectations read like the comment
        // on source(). A range with start 2000 and length 5000 gives {2000, 7000}.
        Ranges out;
        for (int32_t i = 0; i < SegmentDoc::RangeCount; ++i)
            out.emplace_back(s.range(i).start, s.range(i).start + s.range(i).length);
        return out;
    }

    dorvtest::TestSamples files;
};

TEST_F(ExportLayout, WithoutTrimTheTargetGetsTheSourcesLayout)
{
    ref_ptr<SegmentDoc> s = source(48000);
    ref_ptr<SegmentDoc> t = segment("target", 10000, 48000);
    ExportProgramSettings settings;
    settings.trim = false;
    copySegmentLayout(t, s, settings);
    EXPECT_EQ(ranges(*t), ranges(*s));
    EXPECT_EQ(t->loopXFade(), s->loopXFade());
    EXPECT_EQ(t->altSampleStart(), 1500.0);
    EXPECT_EQ(t->Tags()->baseKey, 64);
    EXPECT_EQ(t->masterChannels(), 2u);
    EXPECT_EQ(t->ClipDoc::Title(), "Grand C4");
    // The fade-in lands on the Sample start, 1000. The fade-out is the Sample end's distance from
    // the file end, 10000 - 9000 = 1000. With trim, the same rule gives 0 and 10000 - 8000 = 2000.
    EXPECT_EQ(t->FadeinPosition, 1000);
    EXPECT_EQ(t->FadeoutPosition, 1000);
}

TEST_F(ExportLayout, TrimMovesEveryRangeToTheSampleStart)
{
    // The Attack range starts before the Sample range: its start stays.
    ref_ptr<SegmentDoc> s = source(48000, 500);
    ref_ptr<SegmentDoc> t = segment("target", 10000, 48000);
    ASSERT_EQ(t->_setFadeinPosition(700), 0);
    // Default settings trim, so every position drops by the Sample start of 1000. Loop 3000..6000
    // becomes 2000..5000 and the alternative start 1500 becomes 500. Attack, which starts at 500,
    // is held at 0 rather than -500.
    copySegmentLayout(t, s, ExportProgramSettings{});
    EXPECT_EQ(ranges(*t), (Ranges{{0, 8000}, {0, 1000}, {1000, 6000}, {6000, 8000}, {2000, 5000}}));
    EXPECT_EQ(t->loopXFade(), s->loopXFade());
    EXPECT_EQ(t->altSampleStart(), 500.0);
    // The fade-in follows the shifted Sample start.
    EXPECT_EQ(t->FadeinPosition, 0);
    EXPECT_EQ(t->FadeoutPosition, 2000);
}

TEST_F(ExportLayout, AnExportAtHalfTheRateHalvesEveryPosition)
{
    ref_ptr<SegmentDoc> s = source(44100);
    ref_ptr<SegmentDoc> t = segment("target", 5000, 22050);
    ExportProgramSettings settings;
    settings.trim = false;
    copySegmentLayout(t, s, settings);
    // Positions scale by 22050 / 44100 = 0.5. Sample 1000..9000 becomes 500..4500, the 200 + 100
    // crossfade becomes 100 + 50, and the alternative start 1500 becomes 750.
    EXPECT_EQ(ranges(*t), (Ranges{{500, 4500}, {500, 1000}, {1000, 3500}, {3500, 4500}, {1500, 3000}}));
    EXPECT_EQ(t->loopXFade().leftLength, 100);
    EXPECT_EQ(t->loopXFade().rightLength, 50);
    EXPECT_EQ(t->altSampleStart(), 750.0);
}

TEST_F(ExportLayout, FileNamesFillInThePartAndTheIndex)
{
    const struct {
        const char* pattern;
        const char* part;
        int index;
        QString name;
    } cases[] = {
        {"/out/Piano-%R.wav", "loop", -1, "/out/Piano-loop.wav"},
        {"/out/Piano-%R.wav", "loop", 2, "/out/Piano-loop-3.wav"},
        {"/out/Piano-%R.aif", "rel", 0, "/out/Piano-rel-1.wav"},
        {"/out/%R/%R.x.wav", "full", -1, "/out/full/full.x.wav"},
        {"/out/%r.wav", "full", -1, "/out/%r.wav"},
        {"rel-%R", "full", 9, QDir::currentPath() + "/rel-full-10.wav"},
    };
    // The cases show the rules. Every %R takes the part, and a lower-case %r stays literal. Index
    // n appends -(n+1), while -1 appends nothing. The extension becomes .wav even for .aif or for
    // no extension. A relative pattern is resolved against the current directory.
    for (const auto& c : cases)
        EXPECT_EQ(exportFileName(c.pattern, c.part, c.index), c.name) << c.pattern << " " << c.index;
}

TEST_F(ExportLayout, LoopPositionsInTheExportedFile)
{
    ref_ptr<SegmentDoc> s = source(48000);
    struct Positions {
        int startOffset, length, loopOn;
        double loopStart, loopEnd;
        int crossfade;
        bool operator==(const Positions&) const = default;
    };
    const auto positions = [](ref_ptr<SegmentDoc> segment, const ExportProgramSettings& settings) {
        // All outputs start at -1, so any value the call leaves unset shows up as a mismatch.
        Positions p{-1, -1, -1, -1, -1, -1};
        EXPECT_TRUE(exportLoopPositions(segment, settings, p.startOffset, p.length, p.loopOn, p.loopStart, p.loopEnd,
                                        p.crossfade));
        return p;
    };
    ExportProgramSettings trimmed, whole, noLoops, ownRate;
    whole.trim = false;
    noLoops.loopMode = 1;
    ownRate.sampleRate = 0;
    // With trim, the file begins at the Sample start: offset 0, length 8000, Loop 2000..5000.
    // Without trim, the offset is 1000 and the length is the Sample end, 9000. The crossfade count
    // is 200 + 100 = 300.
    EXPECT_EQ(positions(s, trimmed), (Positions{0, 8000, 1, 2000, 5000, 300}));
    EXPECT_EQ(positions(s, whole), (Positions{1000, 9000, 1, 3000, 6000, 300}));
    // loopMode 1 changes only loopOn. sampleRate 0 keeps the source's 48 kHz, so it matches the
    // defaults here.
    EXPECT_EQ(positions(s, noLoops), (Positions{0, 8000, 0, 2000, 5000, 300}));
    EXPECT_EQ(positions(s, ownRate), positions(s, trimmed));

    // Markers round half up to whole frames, unless asked not to.
    ASSERT_EQ(s->_setRangeStart(SegmentDoc::LoopRange, 2234.5), 0);
    whole.roundMarker = false;
    EXPECT_EQ(positions(s, whole).loopStart, 2234.5);
    whole.roundMarker = true;
    EXPECT_EQ(positions(s, whole).loopStart, 2235.0);
    ExportProgramSettings half;
    half.trim = false;
    half.sampleRate = 24000;
    // At 24000 the untrimmed positions halve. 2234.5 becomes 1117.25 and rounds to 1117, and the
    // Loop end 6000 becomes 3000.
    EXPECT_EQ(positions(s, half), (Positions{500, 4500, 1, 1117, 3000, 300}));

    // An empty loop is no loop, whatever the mode.
    ASSERT_EQ(s->setLoopXFade(0, 0, 0, 0, 0), 0);
    ASSERT_EQ(s->_setRangeEnd(SegmentDoc::LoopRange, 2234.5), 0);
    EXPECT_EQ(positions(s, trimmed).loopOn, 0);
}

} // namespace

} // namespace exportlayout_test
