// Cells: the parameter table and its names, parameter and range setters
// with their events, segments with loop and detune, copies and the XML in
// full and as differences.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "File/AudioFactory.h"
#include "doctestsupport.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/SegmentDoc.h"
#include "qxParameterType.h"
#include "segmentfixtures.h"

namespace celldoc_test {

using namespace dorvtest;

namespace {

// Turns each event into a short string for EventLog. The kinds are tested in this order, and
// anything unmatched is "other". std::to_string prints floats with six decimals, as in "0.500000".
std::string cellEventName(ObservedSubject*, Event* e)
{
    if (auto* p = dynamic_cast<CellDocParamChangedEvent*>(e))
        return "param " + std::to_string(p->index) + " " + std::to_string(p->oldValue) + "->" +
               std::to_string(p->newValue);
    if (auto* a = dynamic_cast<DimensionRangeAddedEvent*>(e))
        return "range added " + std::to_string(a->index);
    if (auto* c = dynamic_cast<DimensionRangeChangedEvent*>(e))
        return "range changed " + std::to_string(c->index);
    if (dynamic_cast<SegmentChangedEvent*>(e))
        return "segment";
    if (dynamic_cast<ChildChangedEvent*>(e))
        return "child";
    return "other";
}

TEST(CellDoc, NewCellTakesTheDefaultColumn)
{
    ref_ptr<CellDoc> cell(new CellDoc);
    std::array<float, CellDoc::kParamCount> expected{};
    // Every parameter not listed here defaults to 0.
    for (int i : {1, 2, 5, 6, 7, 105, 106})
        expected[size_t(i)] = 0.5f;
    for (int i : {9, 10, 54, 67, 93, 120})
        expected[size_t(i)] = 1.0f;
    for (int i = 14; i <= 45; ++i)
        expected[size_t(i)] = 0.5f;
    // 60 / 127 rounds to 0.47244096 as a float, which is the fact the test checks a few lines
    // below.
    expected[49] = expected[79] = 0.47244096f;
    for (int i = 0; i < CellDoc::kParamCount; ++i)
        EXPECT_EQ(cell->param(i), expected[size_t(i)]) << cellParamName(i);
    EXPECT_EQ(60.0f / 127.0f, 0.47244096f);
    // A new cell has no ranges, no segment and both flags cleared.
    EXPECT_TRUE(cell->Ranges().empty());
    EXPECT_FALSE(cell->Segment());
    EXPECT_FALSE(cell->disableMerge);
    EXPECT_FALSE(cell->played.load());
}

TEST(CellDoc, NamesAndIndexesMeetCaseExactly)
{
    const struct {
        const char* name;
        int32_t index;
    } cases[] = {
        {"Rank", 0},          {"Detune", CellDoc::eCellDetune}, {"nLoopMode", CellDoc::eCellLoopMode},
        {"ChannelGain0", 14}, {"ChannelGain31", 45},            {"FilterMode", 46},
        {"AmpRootKey", 79},   {"ZoneSend4Level", 119},          {"ZoneSendsOn", 120},
        {"channelgain0", -1}, {"NLoopMode", -1},                {"", -1},
        {"ChannelGain32", -1},
    };
    // Lookups are case-exact, and unknown, empty or one-past-the-end names give -1.
    for (const auto& c : cases) {
        EXPECT_EQ(cellParamIndex(c.name), c.index) << c.name;
        // Only names that exist are checked for the reverse lookup.
        if (c.index >= 0) {
            EXPECT_STREQ(cellParamName(c.index), c.name);
        }
    }
    // Every index survives a round trip from index to name and back.
    for (int i = 0; i < CellDoc::kParamCount; ++i)
        ASSERT_EQ(cellParamIndex(cellParamName(i)), i) << i;
    // Index 121 lies past ZoneSendsOn at 120, the last name in the table.
    EXPECT_EQ(cellParamName(121), nullptr);
}

TEST(CellDoc, OptionListsOfTheTenIndexes)
{
    const struct {
        int32_t index;
        int32_t count;
        const char* first;
        const char* last;
    } cases[] = {
        {10, 3, "Off", "Loop in Rel"}, {11, 6, "Always", "Never"}, {46, 22, "OFF", "Zone"},
        {53, 3, "+", "-"},             {54, 3, "Off", "On"},       {75, 7, "Inverse", "Zone"},
        {76, 3, "Off", "On"},          {101, 7, "Inverse", "Zone"}, {102, 3, "Off", "On"},
        {104, 3, "Off", "On"},
    };
    for (const auto& c : cases) {
        // Exactly ten indexes have option lists. The cases give each list's count and its first
        // and last option.
        const qxParameterTypeString* list = cellOptionList(c.index);
        ASSERT_NE(list, nullptr) << c.index;
        int32_t count = 0;
        // getStrings reports the count through its argument, and the first and last entries are
        // compared.
        const char* const* options = list->getStrings(&count);
        ASSERT_EQ(count, c.count) << c.index;
        EXPECT_STREQ(options[0], c.first) << c.index;
        EXPECT_STREQ(options[count - 1], c.last) << c.index;
    }
    // Indexes next to those with lists, such as 9, 12, 47 and 103, have none.
    for (int32_t other : {0, 9, 12, 47, 103, 120})
        EXPECT_EQ(cellOptionList(other), nullptr) << other;
}

TEST(CellDoc, SetParamRefusesOutsideTheTableAndPostsOnlyChanges)
{
    ref_ptr<CellDoc> cell(new CellDoc);
    EventLog log(*cell, cellEventName);
    // Both -1 and 121 are outside the table and are refused with -971.
    EXPECT_EQ(cell->setParam(121, 0.3f), -971);
    EXPECT_EQ(cell->setParam(-1, 0.3f), -971);
    // Setting a value equal to the current one posts nothing.
    EXPECT_EQ(cell->setParam(5, 0.5f), 0);
    // A NaN is accepted with 0 but leaves the value at 0.5 and posts no event.
    EXPECT_EQ(cell->setParam(5, std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(cell->param(5), 0.5f);
    EXPECT_TRUE(log.names.empty());
    // A real change posts one event carrying the index and the old and new values.
    EXPECT_EQ(cell->setParam(5, 0.25f), 0);
    EXPECT_EQ(log.names, std::vector<std::string>{"param 5 0.500000->0.250000"});
}

TEST(CellDoc, RangesInsertAtTheCountAndChangeOnlyWhenDifferent)
{
    ref_ptr<CellDoc> cell(new CellDoc);
    EventLog log(*cell, cellEventName);
    // A range may be inserted at any index from 0 to the current count, so 1 appends after 0.
    EXPECT_EQ(cell->insertDimensionRange(0, {0, 127, 0, 0, "Key"}), 0);
    EXPECT_EQ(cell->insertDimensionRange(1, {10, 20, 0, 0, "Layer"}), 1);
    // 3 is past a count of 2, and -1 is below 0. Both return -1 and add nothing.
    EXPECT_EQ(cell->insertDimensionRange(3, {}), -1);
    EXPECT_EQ(cell->insertDimensionRange(-1, {}), -1);
    EXPECT_EQ(cell->Ranges().size(), 2u);
    // The same values again post no event. Index 2 in the next line is past the two ranges and
    // gives -971.
    EXPECT_EQ(cell->setDimensionRange(1, 10, 20, 0, 0), 0);
    EXPECT_EQ(cell->setDimensionRange(2, 1, 2, 0, 0), -971);
    EXPECT_EQ(cell->setDimensionRangeMax(1, 30), 0);
    EXPECT_EQ(cell->setDimensionRangeMax(-1, 30), -971);
    EXPECT_EQ(cell->Ranges()[1].max, 30);
    // Changing the max keeps the other fields, including the name.
    EXPECT_EQ(cell->Ranges()[1].name, "Layer");
    EXPECT_EQ(cell->findDimensionRange("Layer"), 1);
    // Range names are matched case-exactly.
    EXPECT_EQ(cell->findDimensionRange("layer"), -1);
    EXPECT_EQ(log.names, (std::vector<std::string>{"range added 0", "range added 1", "range changed 1"}));
}

class CellSegments : public ::testing::Test {
protected:
    // Builds a one-channel segment of the given length over the test samples, using the shared
    // fixture.
    ref_ptr<SegmentDoc> over(int32_t length, const char* name = "s")
    {
        return dorvtest::segmentOver(files, name, "Channels=1\nLength=" + QByteArray::number(length));
    }
    TestSamples files;
};

TEST_F(CellSegments, SetSegmentMovesTheObserverAndPostsOnlyOnChange)
{
    ref_ptr<CellDoc> cell(new CellDoc);
    ref_ptr<SegmentDoc> s = over(1000);
    EventLog log(*cell, cellEventName);
    // The second call with the same segment posts nothing, so the log holds one "segment".
    EXPECT_EQ(cell->setSegment(s), 0);
    EXPECT_EQ(cell->setSegment(s), 0);
    // While the cell observes the segment, a tag change arrives as a "child" event.
    s->Tags()->setDetune(5); // forwarded from the segment
    // Clearing posts a second "segment" and stops the observing, so the next detune change adds
    // nothing.
    EXPECT_EQ(cell->setSegment(nullptr), 0);
    s->Tags()->setDetune(6); // no longer observed
    EXPECT_FALSE(cell->Segment());
    EXPECT_EQ(log.names, (std::vector<std::string>{"segment", "child", "segment"}));
}

TEST(CellDoc, DetuneTagToParameter)
{
    const struct {
        int32_t tag;
        float value;
    } cases[] = {{0, 0.5f},       {300, 0.25f},         {-300, 0.75f},       {1200, 0.0f},
                 {5000, 0.0f},    {-2400, 1.0f},        {INT32_MAX, 0.0f},   {INT32_MIN, 1.0f},
                 {INT32_MIN + 1, 1.0f}};
    // The cases fit 0.5 - tag / 1200 held to [0, 1]. For example, 300 gives 0.25, 1200 and more
    // give 0, -2400 gives 1, and the int32 extremes stay clamped.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(s_detuneParam(c.tag), c.value) << c.tag;
}

TEST_F(CellSegments, SetSegmentWithLoopAndDetuneLoopsTheWholeSegmentWhenItHasNoLoop)
{
    ref_ptr<SegmentDoc> plain = over(1000, "plain");
    ASSERT_EQ(plain->range(SegmentDoc::LoopRange).length, 0.0);
    plain->Tags()->setDetune(-300);
    ref_ptr<CellDoc> a(new CellDoc);
    // With no loop, the loop becomes the whole segment (0 to 1000) and the loop mode is 0. Detune
    // -300 maps to 0.75.
    ASSERT_EQ(a->setSegmentWithLoopAndDetune(plain), 0);
    EXPECT_EQ(plain->range(SegmentDoc::LoopRange).start, 0.0);
    EXPECT_EQ(plain->range(SegmentDoc::LoopRange).length, 1000.0);
    EXPECT_EQ(a->param(CellDoc::eCellLoopMode), 0.0f);
    EXPECT_FLOAT_EQ(a->param(CellDoc::eCellDetune), 0.75f);

    ref_ptr<SegmentDoc> looped = over(4000, "looped");
    ASSERT_EQ(looped->setRangeStartEnd(SegmentDoc::LoopRange, 2000, 1000), 0);
    ref_ptr<CellDoc> b(new CellDoc);
    b->setParam(CellDoc::eCellLoopMode, 0.0f);
    // A segment that already loops keeps its loop (start 2000, length 1000) and sets the loop mode
    // to 1, over the 0 preset.
    ASSERT_EQ(b->setSegmentWithLoopAndDetune(looped), 0);
    EXPECT_EQ(b->param(CellDoc::eCellLoopMode), 1.0f);
    EXPECT_EQ(looped->range(SegmentDoc::LoopRange).start, 2000.0);
    EXPECT_EQ(looped->range(SegmentDoc::LoopRange).length, 1000.0);

    ref_ptr<CellDoc> none(new CellDoc);
    // A null segment is accepted, and detune keeps its default of 0.5.
    EXPECT_EQ(none->setSegmentWithLoopAndDetune(nullptr), 0);
    EXPECT_EQ(none->param(CellDoc::eCellDetune), 0.5f);
}

TEST_F(CellSegments, CopyToAppendsRangesCopiesParametersAndTheSegmentButNotTheFlags)
{
    ref_ptr<CellDoc> cell(new CellDoc);
    cell->insertDimensionRange(0, {36, 47, 1, 2, "Key"});
    cell->setParam(3, 0.125f);
    cell->disableMerge = true;
    // With nullptr a new cell is made. It takes the ranges and parameters but neither disableMerge
    // nor a segment the source lacks.
    ref_ptr<CellDoc> copy = cell->copyTo(nullptr);
    EXPECT_EQ(copy->Ranges(), cell->Ranges());
    EXPECT_EQ(copy->Params(), cell->Params());
    EXPECT_FALSE(copy->disableMerge);
    EXPECT_FALSE(copy->Segment());

    ref_ptr<SegmentDoc> s = over(500);
    cell->setSegment(s);
    ref_ptr<CellDoc> target(new CellDoc);
    target->insertDimensionRange(0, {0, 1, 0, 0, "Own"});
    EventLog log(*target, cellEventName);
    // The target keeps its own range. The source's range goes in at the source's index 0, ahead of
    // it, and the segment is copied to a new object of equal length.
    cell->copyTo(target);
    ASSERT_EQ(target->Ranges().size(), 2u);
    EXPECT_EQ(target->Ranges()[0].name, "Key"); // inserted at the source's index
    EXPECT_EQ(target->Ranges()[1].name, "Own");
    ASSERT_TRUE(target->Segment());
    EXPECT_NE(target->Segment().get(), s.get());
    EXPECT_EQ(target->Segment()->Length(), 500);
    // The copy posts one event per inserted range and one for the segment.
    EXPECT_EQ(log.names, (std::vector<std::string>{"range added 0", "segment"}));
}

TEST_F(CellSegments, FullXmlReadsBack)
{
    ref_ptr<CellDoc> cell(new CellDoc);
    cell->insertDimensionRange(0, {36, 47, 0, 3, "Key & Co"});
    cell->setParam(0, 0.75f);
    cell->setParam(120, 0.0f);
    cell->disableMerge = true;
    const QByteArray text = xmlOf(*cell);
    // disableMerge is written as "True", "&" is escaped, a zero parameter is still written, and no
    // Segment element appears without a segment.
    EXPECT_TRUE(text.contains("<disableMerge>True</disableMerge>"));
    EXPECT_TRUE(text.contains("<rangeName>Key &amp; Co</rangeName>"));
    EXPECT_TRUE(text.contains("<ZoneSendsOn>0</ZoneSendsOn>"));
    EXPECT_FALSE(text.contains("<Segment>"));
    ref_ptr<CellDoc> back = readNew<CellDoc>(text);
    EXPECT_EQ(back->uid, cell->uid);
    EXPECT_EQ(back->Ranges(), cell->Ranges());
    EXPECT_EQ(back->Params(), cell->Params());
    EXPECT_TRUE(back->disableMerge);
    // Reading back keeps the uid, and writing again gives the same bytes.
    EXPECT_EQ(xmlOf(*back), text);
}

TEST(CellDoc, ReaderSkipsUnknownNamesAndReadsNonNumbersAsZero)
{
    // "gain" differs in case from "Gain" and is skipped like "Bogus". "abc" reads as 0. A
    // Dimension with only rangeMax gets zeros and an empty name.
    ref_ptr<CellDoc> cell = readNew<CellDoc>("<Cell><Params><Gain>abc</Gain><gain>0.3</gain><Bogus>1</Bogus>"
                                             "<Rank>0.25</Rank></Params><Dimension><rangeMax>64</rangeMax>"
                                             "</Dimension><disableMerge>false</disableMerge></Cell>");
    EXPECT_EQ(cell->param(1), 0.0f);
    EXPECT_EQ(cell->param(0), 0.25f);
    ASSERT_EQ(cell->Ranges().size(), 1u);
    EXPECT_EQ(cell->Ranges()[0], (DimensionRange{0, 64, 0, 0, ""}));
    EXPECT_FALSE(cell->disableMerge);
}

// The program's reader: a new cell takes the previous cell's parameters,
// then reads the difference.
ref_ptr<CellDoc> readDiff(const QByteArray& text, const CellDoc& previous,
                          const std::vector<ref_ptr<SegmentDoc>>& segments)
{
    // The previous cell's parameters are copied first, because a difference carries only the
    // values that changed.
    ref_ptr<CellDoc> cell(new CellDoc);
    for (int i = 0; i < CellDoc::kParamCount; ++i)
        cell->setParam(i, previous.param(i));
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    XmlReader reader(&buffer, true);
    // The reader calls a plain function with a void pointer, so the cell, the previous cell and
    // the segment list travel in this struct.
    struct Context {
        CellDoc* cell;
        const CellDoc* previous;
        const std::vector<ref_ptr<SegmentDoc>>* segments;
        static void read(const Zel::Q2::XmlNode* e, void* c)
        {
            auto& x = *static_cast<Context*>(c);
            x.cell->readDiffXml(e, x.previous, *x.segments);
        }
    } context{cell.get(), &previous, &segments};
    // Only the top "Cell" element is handled, and the end entry closes the table.
    const XML::Handler table[] = {XML::Handler::call("Cell", &Context::read, &context), XML::Handler::end()};
    reader.read(table, &context);
    return cell;
}

QByteArray diffOf(CellDoc& cell, const CellDoc& previous)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlWriter writer(&buffer);
    writer.startElement("Cell");
    // Only the Cell element and the attributes that differ from previous are written.
    cell.writeDiffAttributes(writer, previous);
    writer.endElement();
    return buffer.data();
}

TEST_F(CellSegments, DifferencesOfIdenticalCellsAreEmptyAndReadBackEqual)
{
    ref_ptr<SegmentDoc> s = over(800);
    ref_ptr<CellDoc> first(new CellDoc);
    first->insertDimensionRange(0, {0, 63, 0, 0, "Key"});
    first->insertDimensionRange(1, {0, 127, 0, 0, "Layer"});
    first->setParam(2, 0.125f);
    first->setSegment(s);
    ref_ptr<CellDoc> second = first->copyTo(nullptr);
    second->setSegment(s);

    const QByteArray same = diffOf(*second, *first);
    // Identical cells still write one empty Dimension per range (two here) and an empty Params.
    EXPECT_EQ(same.count("<Dimension/>"), 2) << same.constData();
    EXPECT_TRUE(same.contains("<Params/>")) << same.constData();
    ref_ptr<CellDoc> back = readDiff(same, *first, {s});
    EXPECT_EQ(back->Ranges(), first->Ranges());
    EXPECT_EQ(back->Params(), first->Params());
    // The segment is found again by its uid in the list given to the reader.
    EXPECT_EQ(back->Segment().get(), s.get());

    // A third range, a changed name and a changed value.
    second->insertDimensionRange(2, {5, 6, 0, 0, "Folder"});
    // Range 0's max is raised from 63 to 127.
    second->setDimensionRangeMax(0, 127);
    second->setParam(119, 0.5f);
    const QByteArray changed = diffOf(*second, *first);
    // Only the changed parameter appears under Params.
    EXPECT_TRUE(changed.contains("<Params>\n  <ZoneSend4Level>0.5</ZoneSend4Level>")) << changed.constData();
    // The segment is found by uid wherever it sits in the list.
    ref_ptr<CellDoc> back2 = readDiff(changed, *first, {over(10, "other"), s});
    EXPECT_EQ(back2->Ranges(), second->Ranges());
    EXPECT_EQ(back2->Params(), second->Params());
    EXPECT_EQ(back2->Segment().get(), s.get());

    // A "Segment" uid naming none of the segments leaves the cell without.
    ref_ptr<CellDoc> orphan = readDiff(changed, *first, {});
    EXPECT_FALSE(orphan->Segment());
}

TEST(CellDoc, PlayedFlagIsAtomicAndNotCopied)
{
    ref_ptr<CellDoc> cell(new CellDoc);
    cell->played.store(true);
    EXPECT_FALSE(cell->copyTo(nullptr)->played.load());
    // Lock-freedom is checked at compile time. At run time copyTo leaves played false in the copy.
    static_assert(std::atomic<bool>::is_always_lock_free);
}

} // namespace

} // namespace celldoc_test
