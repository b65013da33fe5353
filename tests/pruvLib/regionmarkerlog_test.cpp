// Region and marker commands in command logs: their registry rows and
// written arguments, and seeded random edits of a clip's regions and marker
// lists that must replay into the clip held in memory.

#include <gtest/gtest.h>

#include <random>

#include "Doc/CommandRegistry.h"
#include "Doc/MarkerCommands.h"
#include "Doc/RegionCommands.h"
#include "clipcommandtestsupport.h"

namespace regionmarkerlog_test {

using namespace commandtest;
using namespace clipcommandtest;

namespace {

// Each row gives a command's numeric id, its element name, its display text and the names of its
// written arguments in order. expectRegistryRow checks the rows one at a time, so one wrong row
// does not stop the rows after it from being checked.
TEST(RegionMarkerRegistry, RowsTextsAndWrittenArguments)
{
    // The names must match the written spelling exactly. The stretch, xfade, gain, pitch and
    // reverse setters write "doc" first where the others write "clip", "tmlist" or "vmlist", and
    // "Pitch" and "Reverse" keep their capitals.
    const RegistryRow rows[] = {
        {26, "AddRegion", "Add Region", {"clip", "idx", "filename", "firstsample", "length"}},
        {27, "RemoveRegion", "Remove Region", {"clip", "idx"}},
        {28, "AddMarker", "Add Marker", {"tmlist", "pos", "text"}},
        {29, "RemoveMarker", "Remove Marker", {"tmlist", "idx"}},
        {30, "AddVolumeMarker", "Add VolumeMarker", {"vmlist", "pos", "gain", "type"}},
        {31, "RemoveVolumeMarker", "Remove VolumeMarker", {"vmlist", "idx"}},
        {42, "SetVolumeMarkerType", "Set VolumeMarker Type", {"vmlist", "idx", "type"}},
        {43, "SetVolumeMarkerGain", "Set VolumeMarker Gain", {"vmlist", "idx", "gain"}},
        {44, "SetVolumeMarkerLocator", "Set VolumeMarker Locator", {"vmlist", "idx", "loc"}},
        {45, "SetVolumeMarkerStretchHor", "Set VolumeMarker stretch horizontal", {"doc", "idx", "stretchHor"}},
        {46, "SetVolumeMarkerStretchVer", "Set VolumeMarker stretch vertical", {"doc", "idx", "stretchVer"}},
        {47, "SetMarkerLocator", "Set Marker Locator", {"tmlist", "idx", "loc"}},
        {48, "SetMarkerText", "Set Marker Text", {"tmlist", "idx", "text"}},
        {49, "SetRegionLength", "Set Region Length", {"clip", "idx", "length"}},
        {50, "SetRegionStart", "Set Region Start", {"clip", "idx", "firstsample"}},
        {51, "SetRegionFilename", "Set Region Filename", {"clip", "idx", "filename", "firstsample", "length"}},
        {52,
         "SetRegionXFade",
         "Set Region XFade",
         {"doc", "idx", "inlen", "outlen", "equalpower", "steep", "offcenter"}},
        {53, "SetRegionGain", "Set Region Gain", {"doc", "idx", "gain"}},
        {54, "SetRegionPitch", "Set Region Pitch", {"doc", "idx", "Pitch"}},
        {55, "SetRegionReverse", "Set Region Reverse", {"doc", "idx", "Reverse"}},
        {56, "MoveMarkers", "Move Markers", {"tmlist", "pos", "diff"}},
        {57, "MoveVolumeMarkers", "Move VolumeMarkers", {"vmlist", "pos", "diff"}},
    };
    for (const RegistryRow& row : rows)
        expectRegistryRow(row);
}

// A session whose clip (on track 10) has three regions over memory files of
// 1000 frames and a manager that logs it.
class LoggedRegions : public LoggedSession {
protected:
    // The three regions are inserted before LoggedSession::SetUp runs. They are therefore already
    // in the clip when the base setup starts, rather than arriving through logged commands.
    void SetUp() override
    {
        // The generator ignores its first argument and gives frame i the value i % 7. All three
        // files hold the same samples and differ only in their names.
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            names.push_back(files.make(name, 1, 1000, [](int32_t, int32_t i) { return float(i % 7); }));
        // Region i goes to index i over file i, and every region gets the same two values, 100 and
        // 600. A nonzero return aborts SetUp through ASSERT_EQ.
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(clip->_insertRegion(i, names[size_t(i)], 100, 600), 0);
        LoggedSession::SetUp();
    }
    // Commands go through the manager rather than Command::execute, so each one is logged and kept
    // for undo. The code is returned so a test can check it or ignore it.
    ErrorCode run(std::unique_ptr<Command> command) { return manager.executeCommand(std::move(command)); }
    // Replays the log at path into a new clip and returns that clip's XML. When the replay yields
    // no clip, the text "no clip" makes the later comparison fail instead of dereferencing null.
    QByteArray replayedXml()
    {
        ref_ptr<ClipDoc> replayed = replayedClip(path);
        return replayed ? markertest::xmlOf(*replayed) : QByteArray("no clip");
    }

    cliptest::MemoryFiles files;
    std::vector<QString> names;
};

// A length of -1 takes the rest of the file. With a start of 250 in a 1000-frame file the region
// becomes 1000 - 250 = 750 long, and the log must hold that resolved 750 rather than -1.
TEST_F(LoggedRegions, AnAddToTheFilesEndIsLoggedWithItsLengthAndReplaysTheSameRegion)
{
    ASSERT_EQ(run(std::make_unique<AddRegionCommand>(clip, 1, names[2], 250, -1)), 0);
    EXPECT_EQ(clip->Region(1)->Length, 750);
    EXPECT_TRUE(fileText(path).contains("<length>750</length>"));
    // The reversed flag is written as "True". The replayed clip must then equal the live clip in
    // full XML, not only in the two checked fields.
    ASSERT_EQ(run(std::make_unique<SetRegionReverseCommand>(clip, 1, true)), 0);
    EXPECT_TRUE(fileText(path).contains("<Reverse>True</Reverse>"));
    const QByteArray live = markertest::xmlOf(*clip);
    EXPECT_EQ(replayedXml(), live);
}

// One instance runs per seed. Commands here may fail, for example on an index one past the end,
// and their codes are ignored, because only agreement between the replayed log and memory is
// checked.
class RandomRegionRun : public LoggedRegions, public ::testing::WithParamInterface<unsigned> {
protected:
    // Yields 0 to n-1. n stays positive because every caller passes a constant or a count plus
    // one.
    int pick(int n) { return int(random() % unsigned(n)); }
    int32_t regionIndex() { return pick(clip->RegionCount() + 1); } // one past the end now and then
    template <class List>
    int32_t markerIndex(const List& list)
    {
        return pick(list->MarkerCount() + 1);
    }
    // Gives multiples of 0.25 from 0 to 2 (pick(9) is 0..8, divided by 4). These values are
    // exactly representable in binary.
    float value() { return float(pick(9)) / 4.0f; }
    // Locators reach up to 99 frames past the clip's length, so markers are also placed beyond the
    // clip end.
    int32_t locator() { return pick(clip->Length() + 100); }

    void regionStep()
    {
        // Nine cases with one weight each; the default handles only the ninth value, 8.
        switch (pick(9)) {
        case 0:
            // The start is 0..399 and an explicit length is 1..500, so an explicit region ends by
            // 399 + 500 = 899, inside a 1000-frame file. One add in three passes -1 instead.
            run(std::make_unique<AddRegionCommand>(clip, regionIndex(), names[size_t(pick(3))], pick(400),
                                                   pick(3) == 0 ? -1 : 1 + pick(500)));
            break;
        case 1: run(std::make_unique<RemoveRegionCommand>(clip, regionIndex())); break;
        case 2: run(std::make_unique<SetRegionStartCommand>(clip, regionIndex(), pick(500))); break;
        case 3: run(std::make_unique<SetRegionLengthCommand>(clip, regionIndex(), 1 + pick(700))); break;
        case 4:
            // Start 0..299 plus length 1..600 ends by 899. Half of the calls pass -1 for the
            // length.
            run(std::make_unique<SetRegionFilenameCommand>(clip, regionIndex(), names[size_t(pick(3))], pick(300),
                                                           pick(2) == 0 ? -1 : 1 + pick(600)));
            break;
        case 5:
            // The two lengths are 0..149. The last two values range from 0 to 1 and from -0.5 to
            // 0.5.
            run(std::make_unique<SetRegionXFadeCommand>(
                clip, regionIndex(), RegionXFade{pick(150), pick(150), pick(2) == 0, value() / 2, value() / 2 - 0.5}));
            break;
        case 6: run(std::make_unique<SetRegionGainCommand>(clip, regionIndex(), value())); break;
        case 7: run(std::make_unique<SetRegionPitchCommand>(clip, regionIndex(), value())); break;
        default: run(std::make_unique<SetRegionReverseCommand>(clip, regionIndex(), pick(2) == 0)); break;
        }
    }

    void textStep()
    {
        // The list is fetched anew on each step, so the step always edits the list the clip holds
        // at that moment.
        const ref_ptr<TextMarkerList> list = clip->TextMarkers();
        switch (pick(5)) {
        // The text carries "&", so the log has to escape it and replay has to restore it for the
        // final XML comparison to pass.
        case 0: run(std::make_unique<AddMarkerCommand>(list, TextMarker{locator(), QString("m%1 &").arg(pick(9))})); break;
        case 1: run(std::make_unique<RemoveMarkerCommand>(list, markerIndex(list))); break;
        case 2: run(std::make_unique<SetMarkerLocatorCommand>(list, markerIndex(list), locator())); break;
        case 3: run(std::make_unique<SetMarkerTextCommand>(list, markerIndex(list), QString("t%1").arg(pick(9)))); break;
        // The shift is -100..99 and applies from a random locator.
        default: run(std::make_unique<MoveMarkersCommand>(list, locator(), pick(200) - 100)); break;
        }
    }

    void volumeStep()
    {
        // One step in three goes to the pan list, typed as a VolumeMarkerList, so the same volume
        // commands edit both lists.
        const ref_ptr<VolumeMarkerList> list =
            pick(3) == 0 ? ref_ptr<VolumeMarkerList>(clip->PanMarkers().get()) : clip->VolMarkers();
        switch (pick(9)) {
        case 0: run(std::make_unique<AddVolumeMarkerCommand>(list, VolumeMarker(locator(), value(), pick(3)))); break;
        case 1: run(std::make_unique<RemoveVolumeMarkerCommand>(list, markerIndex(list))); break;
        // Types run 0..6, while adds only create types 0..2.
        case 2: run(std::make_unique<SetVolumeMarkerTypeCommand>(list, markerIndex(list), pick(7))); break;
        case 3: run(std::make_unique<SetVolumeMarkerGainCommand>(list, markerIndex(list), value())); break;
        case 4: run(std::make_unique<SetVolumeMarkerLocatorCommand>(list, markerIndex(list), locator())); break;
        // Stretch values run from -1 to 1 in steps of 0.25.
        case 5: run(std::make_unique<SetVolumeMarkerStretchHorCommand>(list, markerIndex(list), value() - 1)); break;
        case 6: run(std::make_unique<SetVolumeMarkerStretchVerCommand>(list, markerIndex(list), value() - 1)); break;
        default: run(std::make_unique<MoveVolumeMarkersCommand>(list, locator(), pick(200) - 100)); break;
        }
    }

    // Twelve weights: one each for start, end, cancel and redo, and two each for undo, region,
    // text and volume steps (the default takes 10 and 11). Cancel fires on only a third of its
    // draws, and an end with no open group is still issued with its code ignored.
    void step()
    {
        switch (pick(12)) {
        case 0: manager.startGroup("g"); break;
        case 1: manager.endGroup(); break;
        case 2:
            if (pick(3) == 0)
                manager.cancelGroup();
            break;
        case 3:
        case 4: manager._undoSingle(); break;
        case 5: manager._redoSingle(); break;
        case 6:
        case 7: regionStep(); break;
        case 8:
        case 9: textStep(); break;
        default: volumeStep(); break;
        }
    }

    // Seeded from the test parameter, so a given seed replays the same step sequence and a failure
    // repeats.
    std::mt19937 random{GetParam()};
};

// After 400 steps, groups the walk left open are ended one at a time until _groupDepth is 0. Each
// endGroup must succeed before the replayed XML is compared with memory.
TEST_P(RandomRegionRun, ReplayReachesTheClipInMemory)
{
    for (int i = 0; i < 400; ++i)
        step();
    while (manager._groupDepth > 0)
        ASSERT_EQ(manager.endGroup(), 0);
    EXPECT_EQ(replayedXml(), markertest::xmlOf(*clip));
}

// Seeds 1 through 8; the end value 9 is excluded by Range.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomRegionRun, ::testing::Range(1u, 9u));

} // namespace

} // namespace regionmarkerlog_test
