// After the library's start-up for the sampler, a track read back from a
// command log keeps its clips, each of its class.

#include <gtest/gtest.h>

#include "Doc/SamplerLibrary.h"
#include "Doc/SequenceClipDoc.h"
#include "Doc/WritableClipDoc.h"
#include "LibraryStateScope.h"
#include "commandtestsupport.h"

namespace replayclips_test {

using namespace commandtest;

namespace {

TEST(SamplerLibraryReplay, AReplayedTrackKeepsPlainWritableAndSequenceClips)
{
    // The scope object lives to the end of the test, so it spans the registration and the replay
    // below.
    const zeltest::LibraryStateScope library;
    ASSERT_TRUE(registerSamplerLibraryTypes());
    // After registration, the "SequenceClip" element name must map to createClipDocFromXml.
    EXPECT_EQ(findDocumentCreator("SequenceClip"), &createClipDocFromXml);

    QTemporaryDir dir;
    const QString path = dir.filePath("clips.log");
    ref_ptr<ArrangerDoc> arranger = makeArranger(0);
    CommandManager manager;
    ASSERT_EQ(manager.startLogging(path, arranger, false), 0);
    ref_ptr<TrackDoc> track = makeTrack(0x30);
    // The three clips are added to the track directly, not through commands, before AddTrack runs.
    // The log can only carry them inside the AddTrack entry.
    ASSERT_EQ(track->_addClip(ref_ptr<ClipDoc>(new ClipDoc), 0), 0);
    ASSERT_EQ(track->_addClip(ref_ptr<ClipDoc>(new WritableClipDoc), 100), 0);
    ASSERT_EQ(track->_addClip(ref_ptr<ClipDoc>(new SequenceClipDoc), 200), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<AddTrackCommand>(arranger, 0, track)), 0);

    CommandManager replaying;
    ref_ptr<ArrangerDoc> replayed(new ArrangerDoc);
    // The replay uses its own manager and an empty arranger, so every object read back comes from
    // the log alone.
    ASSERT_EQ(replayInto(replaying, path, replayed), 0);
    ASSERT_EQ(replayed->trackCount(), 1);
    const ref_ptr<TrackDoc> read = replayed->Track(0);
    ASSERT_EQ(read->childCount(), 3);
    // Element names and dynamic_cast are both checked, so each replayed clip has the right class
    // and not just the right name. The writable clip also keeps its uid.
    EXPECT_STREQ(read->Clip(0)->clip->elementName(), "Clip");
    EXPECT_STREQ(read->Clip(1)->clip->elementName(), "WritableClip");
    EXPECT_TRUE(dynamic_cast<WritableClipDoc*>(read->Clip(1)->clip.get()));
    EXPECT_STREQ(read->Clip(2)->clip->elementName(), "SequenceClip");
    EXPECT_TRUE(dynamic_cast<SequenceClipDoc*>(read->Clip(2)->clip.get()));
    EXPECT_EQ(read->Clip(2)->Locator, 200);
    EXPECT_EQ(read->Clip(1)->clip->uid, track->Clip(1)->clip->uid);
}

} // namespace

} // namespace replayclips_test
