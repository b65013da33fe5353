// Segment documents: creation from an audio file's header values, range and
// crossfade mutators, copies, differences and the XML with its reading
// rules.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Doc/SamplerLibrary.h"
#include "LibraryStateScope.h"
#include "File/AudioFactory.h"
#include "doctestsupport.h"
#include "dorvDoc/SegmentDoc.h"
#include "segmentfixtures.h"

namespace segmentdoc_test {

using namespace dorvtest;

namespace {

// over builds a segment over a generated file from header text lines; open and close pair the
// audio factory's open and release calls.
class Segments : public ::testing::Test {
protected:
    // A segment over one test file of the given length.
    ref_ptr<SegmentDoc> over(int32_t length, const char* name = "s")
    {
        return dorvtest::segmentOver(files, name, "Channels=1\nLength=" + QByteArray::number(length));
    }
    AudioFile* open(const QString& path)
    {
        return FileContext::instance().audioFactory->openAudioFile(path, true, true);
    }
    void close(AudioFile* f) { FileContext::instance().audioFactory->releaseAudioFile(f); }

    TempDataFolder data; // new segments from files are modified: their logs go there
    TestSamples files;
};

// The end is checked as start + length, both compared as doubles.
void expectRange(const SegmentDoc& s, int32_t idx, double start, double end, const char* what)
{
    EXPECT_DOUBLE_EQ(s.range(idx).start, start) << what << " range " << idx;
    EXPECT_DOUBLE_EQ(s.range(idx).start + s.range(idx).length, end) << what << " range " << idx;
}

TEST_F(Segments, CreatedFromAnAudioFileTakesRangesAndTagsFromItsHeader)
{
    // The file's markers are shifted by the offset given to createFromAudioFile: with an offset of
    // 1000, a start marker of 1100 becomes 100 and a loop of 5000 to 7000 becomes 4000 to 6000.
    AudioFile* file = open(files.write("Piano C4", "Channels=1\nLength=10000\nStartMarker=1100\nEndMarker=8000\n"
                                                   "LoopStartMarker=5000\nLoopEndMarker=7000\nBaseKey=60\n"
                                                   "Detune=-12\n"));
    ASSERT_NE(file, nullptr);
    ref_ptr<SegmentDoc> s = SegmentDoc::createFromAudioFile(file, 1000, 8000);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Length(), 8000);
    // The attack range runs up to the loop start, sustain from there to the end marker, and
    // release is empty at 7000.
    expectRange(*s, SegmentDoc::SampleRange, 100, 7000, "markers");
    expectRange(*s, SegmentDoc::AttackRange, 100, 4000, "markers");
    expectRange(*s, SegmentDoc::SustainRange, 4000, 7000, "markers");
    expectRange(*s, SegmentDoc::ReleaseRange, 7000, 7000, "markers");
    expectRange(*s, SegmentDoc::LoopRange, 4000, 6000, "markers");
    EXPECT_EQ(s->Tags()->baseKey, 60);
    EXPECT_EQ(s->Tags()->detune, -12);
    EXPECT_TRUE(s->Title().startsWith("Piano C4"));
    EXPECT_TRUE(s->modified);
    close(file);

    AudioFile* plain = open(files.write("plain", "Channels=2\nLength=3000\n"));
    // Without markers, sample and sustain span the whole 3000 frames, release and loop are empty,
    // and the base key is 64.
    ref_ptr<SegmentDoc> p = SegmentDoc::createFromAudioFile(plain, 0, -1);
    ASSERT_TRUE(p);
    expectRange(*p, SegmentDoc::SampleRange, 0, 3000, "no markers");
    expectRange(*p, SegmentDoc::SustainRange, 0, 3000, "no markers");
    expectRange(*p, SegmentDoc::ReleaseRange, 3000, 3000, "no markers");
    expectRange(*p, SegmentDoc::LoopRange, 0, 0, "no markers");
    EXPECT_EQ(p->Tags()->baseKey, 64);
    // An offset of 5000 past a 3000-frame file and a null file are both refused.
    EXPECT_FALSE(SegmentDoc::createFromAudioFile(plain, 5000, 10));
    EXPECT_FALSE(SegmentDoc::createFromAudioFile(nullptr, 0, -1));
    close(plain);
}

// Header values that are no finite number, or integers outside int32, are
// refused with a logged reason; the segment keeps what it has without them.
TEST_F(Segments, HeaderValuesOutsideTheirRangeAreRefused)
{
    const std::string prefix = "Apps/Dorv/src/dorvDoc/SegmentDoc:SegmentDoc::createFromAudioFile(): header value ";
    const struct {
        const char* header;
        int32_t baseKey, detune;
        double sampleStart;
        const char* failure; // nullptr: none
    } cases[] = {
        {"BaseKey=1e10", 64, 0, 0, "BaseKey 10000000000 refused: outside the integer range"},
        {"BaseKey=-2147483649", 64, 0, 0, "BaseKey -2147483649 refused: outside the integer range"},
        {"BaseKey=nan", 64, 0, 0, "BaseKey \"nan\" refused: not a finite number"},
        {"Detune=inf", 64, 0, 0, "Detune \"inf\" refused: not a finite number"},
        {"Detune=2147483648", 64, 0, 0, "Detune 2147483648 refused: outside the integer range"},
        {"StartMarker=-nan", 64, 0, 0, "StartMarker \"-nan\" refused: not a finite number"},
        {"Detune=-2147483648", 64, INT32_MIN, 0, nullptr},
        {"Detune=2147483647.9", 64, INT32_MAX, 0, nullptr},
        {"BaseKey=60.9", 60, 0, 0, nullptr},
        {"StartMarker=1e300", 64, 0, 1000, nullptr}, // clamped to the length
    };
    // Fractional values are truncated toward zero, as 60.9 gives 60 and 2147483647.9 gives
    // INT32_MAX, while 1e300 as a start marker is clamped to the 1000-frame length.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // failures collects the messages logged while it exists; each refusal must produce exactly
        // one message.
        FailureLog failures;
        AudioFile* file = open(files.write("h", QByteArray("Channels=1\nLength=1000\n") + c.header + "\n"));
        ASSERT_NE(file, nullptr);
        ref_ptr<SegmentDoc> s = SegmentDoc::createFromAudioFile(file, 0, -1);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->Tags()->baseKey, c.baseKey);
        EXPECT_EQ(s->Tags()->detune, c.detune);
        EXPECT_EQ(s->range(SegmentDoc::SampleRange).start, c.sampleStart);
        EXPECT_EQ(failures.messages(),
                  c.failure ? std::vector<std::string>{prefix + c.failure} : std::vector<std::string>{});
        close(file);
    }
}

TEST_F(Segments, RangeAndCrossfadeMutators)
{
    ref_ptr<SegmentDoc> s = over(10000);
    // Range 4 gets a start of 2000 and a length of 1000, and a left crossfade of 500 is set, which
    // fixes the bounds the cases probe.
    ASSERT_EQ(s->setRangeStartEnd(SegmentDoc::LoopRange, 2000, 1000), 0); // loop 2000 .. 3000
    ASSERT_EQ(s->setLoopXFade(500, 0, 0.0, 0.0, 0.0), 0);
    struct Case {
        const char* what;
        std::function<ErrorCode(SegmentDoc&)> call;
        ErrorCode rc;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The left crossfade puts a floor of 500 under the loop start, and each crossfade length may
    // reach the loop length of 1000 but not exceed it. Steepness above 1 and off-centre below -1
    // are refused, but equal power of 7.0 is accepted. Only indices 0 to 4 are valid.
    const Case cases[] = {
        {"loop start below the left crossfade", [](SegmentDoc& d) { return d._setRangeStart(4, 499); },
         Err::InvalidArgument},
        {"loop start at the left crossfade", [](SegmentDoc& d) { return d._setRangeStart(4, 500); }, 0},
        {"negative start", [](SegmentDoc& d) { return d._setRangeStart(0, -1); }, Err::InvalidArgument},
        {"NaN start", [nan](SegmentDoc& d) { return d._setRangeStart(0, nan); }, Err::InvalidArgument},
        {"end at the length", [](SegmentDoc& d) { return d._setRangeEnd(0, 10000); }, 0},
        {"end past the length", [](SegmentDoc& d) { return d._setRangeEnd(0, 10001); }, Err::InvalidArgument},
        {"index 5", [](SegmentDoc& d) { return d._setRangeStart(5, 10); }, Err::InvalidArgument},
        {"index -1", [](SegmentDoc& d) { return d._setRangeEnd(-1, 10); }, Err::InvalidArgument},
        {"left = loop length", [](SegmentDoc& d) { return d.setLoopXFade(1000, 0, 0, 0, 0); }, 0},
        {"left = loop length + 1", [](SegmentDoc& d) { return d.setLoopXFade(1001, 0, 0, 0, 0); },
         Err::InvalidArgument},
        {"right = loop length", [](SegmentDoc& d) { return d.setLoopXFade(0, 1000, 0, 0, 0); }, 0},
        {"right past the loop length", [](SegmentDoc& d) { return d.setLoopXFade(0, 1001, 0, 0, 0); },
         Err::InvalidArgument},
        {"steep above 1", [](SegmentDoc& d) { return d.setLoopXFade(0, 0, 0, 1.5, 0); }, Err::InvalidArgument},
        {"off-centre below -1", [](SegmentDoc& d) { return d.setLoopXFade(0, 0, 0, 0, -1.5); },
         Err::InvalidArgument},
        {"equal power unbounded", [](SegmentDoc& d) { return d.setLoopXFade(0, 0, 7.0, 1, -1); }, 0},
    };
    // Each case runs on a fresh copy. A success must raise exactly one range or crossfade event; a
    // failure must raise none and leave the copy equal to s.
    for (const Case& c : cases) {
        ref_ptr<SegmentDoc> copy = s->copyInto(nullptr);
        EventLog log(*copy, [](ObservedSubject*, Event* e) {
            return dynamic_cast<SegmentRangeChangedEvent*>(e) || dynamic_cast<SampleCrossFadeChangedEvent*>(e)
                       ? std::string("changed")
                       : std::string();
        });
        EXPECT_EQ(c.call(*copy), c.rc) << c.what;
        EXPECT_EQ(log.names.size(), c.rc == 0 ? 1u : 0u) << c.what;
        if (c.rc != 0) {
            EXPECT_TRUE(copy->equals(s)) << c.what;
        }
    }

    // The start moves, the end stays (no check against the end).
    ref_ptr<SegmentDoc> r = over(1000, "r");
    // Range 1 runs from 100 to 150, so a new start of 120 leaves length 30 and a start of 200
    // leaves length -50.
    r->setRangeStartEnd(1, 100, 50);
    ASSERT_EQ(r->_setRangeStart(1, 120), 0);
    EXPECT_EQ(r->range(1).length, 30);
    ASSERT_EQ(r->_setRangeStart(1, 200), 0);
    EXPECT_EQ(r->range(1).length, -50);
    // A loop start far past the end saturates the frame counts instead of overflowing them.
    ASSERT_EQ(r->_setRangeStart(SegmentDoc::LoopRange, 1e300), 0);
    EXPECT_EQ(r->maxRightLength(), 0);
    EXPECT_EQ(r->setLoopXFade(1, 0, 0, 0, 0), Err::InvalidArgument);

    // The right crossfade is bounded by the room after the loop.
    ref_ptr<SegmentDoc> late = over(10000, "late");
    // The loop runs from 5000 to 9800, leaving 10000 - 9800 = 200 frames.
    late->setRangeStartEnd(4, 5000, 4800); // 200 frames after the loop
    EXPECT_EQ(late->maxRightLength(), 200);
    EXPECT_EQ(late->setLoopXFade(0, 201, 0, 0, 0), Err::InvalidArgument);
    EXPECT_EQ(late->setLoopXFade(0, 200, 0, 0, 0), 0);
    EXPECT_EQ(late->_setRangeEnd(4, 9801), Err::InvalidArgument); // end + right past the length
}

TEST_F(Segments, SetRangeStartEndLogsItsFailingStep)
{
    FailureLog failures;
    ref_ptr<SegmentDoc> s = over(100);
    // A start of -5 fails at the start step, and 50 + 60 = 110 past the 100-frame length fails at
    // the end step; each failure logs a message naming its step.
    EXPECT_EQ(s->setRangeStartEnd(0, -5, 10), Err::InvalidArgument);
    EXPECT_EQ(s->setRangeStartEnd(0, 50, 60), Err::InvalidArgument);
    EXPECT_EQ(failures.messages(),
              (std::vector<std::string>{"Apps/Dorv/src/dorvDoc/SegmentDoc(1089):SegmentDoc::setRangeStartEnd(): "
                                        "_setRangeStart( idx, locator ) fails with rc=-971",
                                        "Apps/Dorv/src/dorvDoc/SegmentDoc(1090):SegmentDoc::setRangeStartEnd(): "
                                        "_setRangeEnd( idx, locator + length ) fails with rc=-971"}));
}

// A segment with something in every part.
ref_ptr<SegmentDoc> full(Segments& t, TestSamples& files)
{
    // Every part of the segment gets a non-default value so that XML round trips, differences and
    // copies have all of it to compare: two regions, a gain, ranges, a crossfade, markers, an
    // effect and frequency markers.
    ref_ptr<SegmentDoc> s(new SegmentDoc);
    s->_insertRegion(0, files.write("a", "Channels=1\nLength=4000"), 0, -1);
    s->_insertRegion(1, files.write("b", "Channels=1\nLength=3000"), 100, 2000);
    s->_setRegionGain(1, 0.5f);
    s->setRangeStartEnd(0, 10, 5000);
    s->setRangeStartEnd(4, 1000, 2000);
    s->setLoopXFade(100, 50, 0.5, 0.25, -0.5);
    s->setAltSampleStart(12.5);
    s->setMasterChannels(5);
    s->level = -6.0f;
    s->setBaseKey(62);
    s->Tags()->setInstrument("Grand");
    s->EnvelopeMarkers()->_addMarker(100, 0.5f, 0);
    s->PitchMarkers()->_addMarker(200, 1.5f, 0);
    s->PitchEnvelope()->_addMarker(300, 0.75f, 0);
    ref_ptr<EffectDoc> effect(new EffectDoc);
    effect->name = "fx";
    s->EffectStack()->insertEffect(0, effect);
    ref_ptr<FreqMarkerDoc> marker(new FreqMarkerDoc);
    marker->length = 500;
    marker->freqLength = 0.25f;
    s->FreqMarkers()->insertMarker(marker);
    s->FreqMarkers()->setFftWidth(1024);
    (void)t;
    return s;
}

TEST_F(Segments, XmlRoundTripAlsoAsADifference)
{
    ref_ptr<SegmentDoc> s = full(*this, files);
    const QByteArray xml = xmlOf(*s);
    EXPECT_TRUE(xml.startsWith("<Segment uid="));
    ref_ptr<SegmentDoc> back(new SegmentDoc);
    readInto(*back, xml, "Segment");
    EXPECT_TRUE(back->equals(s)) << xml.constData();

    // After a predecessor with the same region gain, pitch and fftWidth.
    ref_ptr<SegmentDoc> previous = s->copyInto(nullptr);
    previous->setMasterChannels(9);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlWriter writer(&buffer);
    writer.startElement("SegmentDiff");
    s->writeDiffAttributes(writer, previous);
    writer.endElement();
    ref_ptr<SegmentDoc> rebuilt = previous->copyDiffBaseTo(nullptr);
    readInto(*rebuilt, buffer.data(), "SegmentDiff");
    EXPECT_TRUE(rebuilt->equals(s)) << buffer.data().constData();
    // Values equal in s and previous must still come out right in the rebuilt segment.
    EXPECT_EQ(rebuilt->Region(1)->Gain, 0.5f);
    EXPECT_EQ(rebuilt->FreqMarkers()->fftWidth(), 1024);
}

TEST_F(Segments, DifferenceAgainstAnIdenticalBaseWritesOnlyContent)
{
    ref_ptr<SegmentDoc> s = over(1000);
    s->setRangeStartEnd(2, 10, 100);
    s->setLoopXFade(0, 0, 0.5, 0, 0);
    s->setMasterChannels(3);
    ref_ptr<SegmentDoc> base = s->copyInto(nullptr);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlWriter writer(&buffer);
    s->writeDiffAttributes(writer, base);
    const QByteArray text = buffer.data();
    // Each of these parts equals the base, so none of their elements may appear in the text.
    for (const char* absent : {"SustainStart", "LoopXFade", "MasterChannels", "TagInfo", "EffectStack",
                               "FreqMarkerList", "EnvelopeMarkerList"})
        EXPECT_FALSE(text.contains(absent)) << absent << "\n" << text.constData();
    EXPECT_TRUE(text.contains("<Region>")); // the reader starts without regions
}

TEST_F(Segments, ReadingRules)
{
    struct EqualPower {
        const char* text;
        double expected;
    };
    // TRUE and False are read as 1 and 0 whatever their case, a number as itself, and junk keeps
    // the 0.25 set before.
    for (const EqualPower& c : {EqualPower{"TRUE", 1.0}, EqualPower{"False", 0.0}, EqualPower{"0.5", 0.5},
                                EqualPower{"junk", 0.25}}) {
        ref_ptr<SegmentDoc> s = over(1000);
        s->setRangeStartEnd(4, 100, 200);
        s->setLoopXFade(0, 0, 0.25, 0, 0);
        readInto(*s, QByteArray("<Segment><LoopXFade_EqualPower>") + c.text + "</LoopXFade_EqualPower></Segment>",
                 "Segment");
        EXPECT_EQ(s->loopXFade().equalPower, c.expected) << c.text;
    }
    ref_ptr<SegmentDoc> s = over(1000);
    s->setMasterChannels(6);
    readInto(*s, "<Segment></Segment>", "Segment");
    EXPECT_EQ(s->masterChannels(), 6u); // absent keeps
    // Junk reads as 0, and the largest uint64 value is kept whole.
    readInto(*s, "<Segment><MasterChannels>junk</MasterChannels></Segment>", "Segment");
    EXPECT_EQ(s->masterChannels(), 0u);
    readInto(*s, "<Segment><MasterChannels>18446744073709551615</MasterChannels></Segment>", "Segment");
    EXPECT_EQ(s->masterChannels(), ~uint64_t(0));

    // Ranges, crossfade and sample start are brought into the clip.
    readInto(*s,
             "<Segment><SampleStart>900</SampleStart><SampleLength>500</SampleLength>"
             "<AttackStart>-5</AttackStart><AttackLength>20</AttackLength>"
             "<LoopStart>nan</LoopStart><LoopLength>100</LoopLength>"
             "<LoopXFade_leftLength>400</LoopXFade_leftLength><LoopXFade_rightLength>-3</LoopXFade_rightLength>"
             "<AltSampleStart>5000</AltSampleStart></Segment>",
             "Segment");
    // A start of 900 with a length of 500 is cut at the 1000-frame end, and a negative or NaN
    // start becomes 0. A left crossfade of 400 is held to the loop length of 100, and an
    // alternative start of 5000 is held to 1000.
    expectRange(*s, 0, 900, 1000, "cut");
    expectRange(*s, 1, 0, 20, "negative start");
    expectRange(*s, 4, 0, 100, "NaN start");
    EXPECT_EQ(s->loopXFade().leftLength, 100);
    EXPECT_EQ(s->loopXFade().rightLength, -3); // no lower bound
    EXPECT_EQ(s->altSampleStart(), 1000.0);
}

TEST_F(Segments, PlainSegments)
{
    ref_ptr<SegmentDoc> s = over(1000);
    s->_setGain(0.5f);
    s->setRangeStartEnd(4, 10, 100);
    // A single region with a gain and a loop still counts as plain; a second region, a pitch
    // marker, a fade-in, an effect, or a null segment each do not.
    EXPECT_TRUE(isPlainSegment(s));
    ref_ptr<SegmentDoc> two = s->copyInto(nullptr);
    two->_insertRegion(1, files.write("second", "Channels=1\nLength=10"), 0, -1);
    EXPECT_FALSE(isPlainSegment(two));
    ref_ptr<SegmentDoc> pitched = s->copyInto(nullptr);
    pitched->PitchMarkers()->_addMarker(5, 2.0f, 0);
    EXPECT_FALSE(isPlainSegment(pitched));
    ref_ptr<SegmentDoc> faded = s->copyInto(nullptr);
    faded->_setFadeinLength(10);
    EXPECT_FALSE(isPlainSegment(faded));
    ref_ptr<SegmentDoc> effected = s->copyInto(nullptr);
    effected->EffectStack()->insertEffect(0, new EffectDoc);
    EXPECT_FALSE(isPlainSegment(effected));
    EXPECT_FALSE(isPlainSegment(nullptr));
}

TEST_F(Segments, ChildrenReachTheSegmentsObserversAndCopiesCarryEverything)
{
    ref_ptr<SegmentDoc> s = full(*this, files);
    int children = 0;
    EventLog log(*s, [&](ObservedSubject*, Event* e) {
        if (dynamic_cast<ChildChangedEvent*>(e))
            ++children;
        return std::string();
    });
    s->Tags()->setPlaystyle("soft");
    s->EffectStack()->Effects()[0]->setEffect("x");
    s->FreqMarkers()->removeMarker(0);
    // Tag and effect changes each raise one child event, and removing the frequency marker raises
    // two.
    EXPECT_EQ(children, 1 + 1 + 2);

    ref_ptr<SegmentDoc> copy = s->copyInto(nullptr);
    EXPECT_TRUE(copy->equals(s));
    // The copy owns its own effect stack, whose command manager is the copy itself.
    EXPECT_NE(copy->EffectStack(), s->EffectStack());
    EXPECT_EQ(copy->EffectStack()->commandManager(), static_cast<CommandManager*>(copy.get()));
    ref_ptr<DocumentObject> viaCopy = s->copy(nullptr);
    EXPECT_TRUE(ref_dynamic_cast<SegmentDoc>(viaCopy));

    ref_ptr<SegmentDoc> other = over(10, "other");
    other->level = 3.0f;
    other->Tags()->keywords = "k";
    other->_setTitle("Other");
    // Level, tags and title come from the other segment, while regions stay.
    s->copyMetadataFrom(other);
    EXPECT_EQ(s->level, 3.0f);
    EXPECT_EQ(s->Tags()->keywords, "k");
    EXPECT_TRUE(s->Title().startsWith("Other"));
    EXPECT_EQ(s->RegionCount(), 2); // the sound stays

    // reset empties the loop, effects and envelope markers and sets the FFT width back to 2048,
    // but keeps the regions.
    s->reset();
    EXPECT_EQ(s->range(4).length, 0.0);
    EXPECT_EQ(s->EffectStack()->EffectCount(), 0);
    EXPECT_EQ(s->EnvelopeMarkers()->MarkerCount(), 0);
    EXPECT_EQ(s->FreqMarkers()->fftWidth(), 2048);
    EXPECT_EQ(s->RegionCount(), 2);
}

TEST(SegmentStartUp, TheDocumentTypeRegistryReadsSegments)
{
    const zeltest::LibraryStateScope library;
    registerSegmentDocumentHooks();
    ASSERT_TRUE(registerSamplerLibraryTypes());
    // Once the hooks and library types are registered, the creator found for "Segment" builds a
    // SegmentDoc from an XML root, with SegmentLevel setting its level.
    DocumentCreator creator = findDocumentCreator("Segment");
    ASSERT_NE(creator, nullptr);
    QBuffer buffer;
    buffer.setData("<Segment><SegmentLevel>-3</SegmentLevel></Segment>");
    buffer.open(QIODevice::ReadOnly);
    XmlReader reader(&buffer, false);
    ref_ptr<SegmentDoc> s = ref_dynamic_cast<SegmentDoc>(creator(reader.root()));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->level, -3.0f);
}

} // namespace

} // namespace segmentdoc_test
