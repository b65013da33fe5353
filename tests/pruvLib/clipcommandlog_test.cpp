// The clip commands in the registry and in command logs: one table over
// their registry rows and written arguments, hand-written bad logs, and
// random edits of each family that must replay to the state in memory.

#include <gtest/gtest.h>

#include <random>

#include "Doc/CommandRegistry.h"
#include "clipcommandtestsupport.h"
#include "qtmessages.h"

namespace clipcommandlog_test {

using namespace commandtest;
using namespace clipcommandtest;

namespace {

TEST(ClipCommandRegistry, RowsTextsAndWrittenArguments)
{
    // Each row gives a numeric registry code, the element name, the display text and the names of
    // the argument elements the command writes.
    const RegistryRow rows[] = {
        {4, "AddClip", "Add Clip", {"Clip", "track", "loc"}},
        {5, "MoveClip", "Move Clip", {"track", "clip", "pos", "toTrack"}},
        {6, "RemoveClip", "Remove Clip", {"clip", "track"}},
        {13, "AddClipboardClip", "Add Clipboard Clip", {"Clip", "cbdoc", "idx"}},
        {14, "RemoveClipboardClip", "Remove Clipboard Clip", {"clip", "cbdoc"}},
        {15, "MoveClipboardClip", "Move Clipboard Clip", {"cbdoc", "nidx", "oidx"}},
        {16, "SetClipGain", "Set Clip Gain", {"clip", "gain"}},
        {17, "SetClipPan", "Set Clip Pan", {"doc", "pan"}},
        {18, "SetClipTitle", "Set Clip Title", {"clip", "title"}},
        {19, "SetClipColor", "Set Clip Color", {"clip", "Color"}},
        {20, "SetClipText", "Set Clip Text", {"clip", "text"}},
        {21, "SetClipTextBeforeAudio", "Set Clip Text before Audio", {"clip", "tba"}},
        {22, "SetClipIsTake", "Mark Clip as Take", {"clip", "isTake"}},
        {23, "SetClipCreationTime", "Set Clip Creation Time", {"clip", "creationTime"}},
        {24, "SetSequenceFirstText", "Set Sequence First Text", {"seq", "text"}},
        {25, "SetSequenceClipMicOn", "Set Sequence Clip Micro", {"clip", "micOn"}},
        {32, "SetFadeinPosition", "Set Fadein Position", {"doc", "position"}},
        {33, "SetFadeinLength", "Set Fadein Length", {"clip", "length"}},
        {34, "SetFadeinType", "Set Fadein Type", {"clip", "type"}},
        {35, "SetFadeinStretchHor", "Set Fadein stretch horizontal", {"doc", "stretch"}},
        {36, "SetFadeinStretchVer", "Set Fadein stretch vertical", {"doc", "stretch"}},
        {37, "SetFadeoutPosition", "Set Fadeout Position", {"doc", "position"}},
        {38, "SetFadeoutType", "Set Fadeout Type", {"clip", "type"}},
        {39, "SetFadeoutLength", "Set Fadeout Length", {"clip", "length"}},
        {40, "SetFadeoutStretchHor", "Set Fadeout stretch horizontal", {"doc", "stretch"}},
        {41, "SetFadeoutStretchVer", "Set Fadeout stretch vertical", {"doc", "stretch"}},
        {58, "SetTrackClipFadein", "Set Clip Crossfade fadein", {"doc", "clip", "len", "stretchhor", "stretchver"}},
        {59, "SetTrackClipFadeout", "Set Clip Crossfade fadeout", {"doc", "clip", "len", "stretchhor", "stretchver"}},
        {60, "SetTrackFreezeClip", "Freeze/Unfreeze Clip position", {"doc", "clip", "freeze"}},
        {61, "SetDuckingTrackClip", "Set Ducking Clip", {"track", "clip", "state"}},
        {62, "SetDuckingTrack", "Set Ducking Track", {"track", "state"}},
        {63, "Ducking", "Set Arranger Ducking", {"arranger", "duckingOn", "duckingLevel", "duckingLength"}},
        {64,
         "SetTrackClipDuckin",
         "Set Clip ducking fadein",
         {"doc", "clip", "start", "len", "stretchhor", "stretchver"}},
        {65,
         "SetTrackClipDuckout",
         "Set Clip ducking fadeout",
         {"doc", "clip", "end", "len", "stretchhor", "stretchver"}},
        {66, "SetTrackClipDuckDepth", "Set Clip ducking depth", {"doc", "clip", "depth"}},
    };
    for (const RegistryRow& row : rows)
        expectRegistryRow(row, [](Command& command) {
            if (auto* add = dynamic_cast<AddClipCommand*>(&command))
                add->_request.clip = makeClip(0x100);
            if (auto* add = dynamic_cast<AddClipboardClipCommand*>(&command))
                add->_request.clip = makeClip(0x100);
        });
}

// Hand-written log elements after a snapshot with one clip (uid 100) on
// track 10 and an empty clipboard (c0).
TEST(ClipCommandLogs, BadElements)
{
    registerClipTypes();
    struct Case {
        const char* name;
        QByteArray body;
        ErrorCode code;
        float gain;      // of the clip afterwards
        int32_t locator; // of its entry on track 10, -1 when gone
    };
    // Builds a SetClipGain element from raw clip uid text and raw gain text, so malformed values
    // can be written as they are.
    auto gain = [](const char* uid, const char* value) {
        return element("SetClipGain", {{"clip", uid}, {"gain", value}});
    };
    // A parse error leaves the gain at 1, even when a valid SetClipGain comes before the bad
    // element. A missing gain gives 0, and a MoveClip without a position puts the entry at locator
    // 0.
    const Case cases[] = {
        {"a valid gain", gain("100:0:0:0", "0.5"), 0, 0.5f, 40},
        {"uid text that is not a uid", gain("100:0:0:0", "0.5") + gain("clip", "0.25") + gain("100:0:0:0", "2"),
         Err::XmlParse, 1.0f, 40},
        {"an empty uid", element("RemoveClip", {{"clip", ""}, {"track", "10:0:0:0"}}), Err::XmlParse, 1.0f, 40},
        {"a missing value keeps the constructor's", element("SetClipGain", {{"clip", "100:0:0:0"}}), 0, 0.0f, 40},
        {"a missing position moves to 0", element("MoveClip", {{"track", "10:0:0:0"}, {"clip", "100:0:0:0"}}), 0, 1.0f,
         0},
        {"a uid naming nothing", gain("ff:0:0:0", "0.5"), Err::UnknownUid, 1.0f, 40},
        {"a track where a clip belongs", gain("10:0:0:0", "0.5"), Err::UnknownUid, 1.0f, 40},
        {"a clip where a track belongs", element("RemoveClip", {{"clip", "100:0:0:0"}, {"track", "100:0:0:0"}}),
         Err::UnknownUid, 1.0f, 40},
        {"a missing track uid", element("RemoveClip", {{"clip", "100:0:0:0"}}), Err::UnknownUid, 1.0f, 40},
        {"a clipboard that is an arranger", element("MoveClipboardClip", {{"cbdoc", "a0:0:0:0"}}), Err::UnknownUid,
         1.0f, 40},
        {"an arranger that is a track", element("Ducking", {{"arranger", "10:0:0:0"}}), Err::UnknownUid, 1.0f, 40},
        {"an entry setter's clip as track",
         element("SetTrackClipDuckDepth", {{"doc", "100:0:0:0"}, {"clip", "100:0:0:0"}, {"depth", "1"}}),
         Err::UnknownUid, 1.0f, 40},
        {"a removal that runs", element("RemoveClip", {{"clip", "100:0:0:0"}, {"track", "10:0:0:0"}}), 0, 1.0f, -1},
    };
    ref_ptr<Session> session(new Session(1));
    // The snapshot that every log starts from: clip 0x100 at locator 40 on track 0.
    ASSERT_EQ(session->arranger->Track(0)->_addClip(makeClip(0x100), 40), 0);
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own log, made of the session snapshot followed by the case body.
        const QString path = handWrittenLog(dir, "bad.log", session, c.body);
        QtMessages messages;
        FailureLog failures;
        CommandManager manager;
        // Each case replays into a new Session(0) with a new manager, so no state carries over
        // between cases.
        ref_ptr<Session> read(new Session(0));
        EXPECT_EQ(replaySession(manager, path, read), c.code);
        ASSERT_EQ(read->arranger->trackCount(), 1);
        const ref_ptr<TrackDoc> track = read->arranger->Track(0);
        // -1 stands for a track with no entry, as after the removal case. The gain is read only
        // when an entry exists.
        const int32_t index = track->childCount() > 0 ? 0 : -1;
        EXPECT_EQ(index < 0 ? -1 : track->Clip(0)->Locator, c.locator);
        if (index >= 0) {
            EXPECT_EQ(track->Clip(0)->clip->Gain, c.gain);
        }
    }
}

// ---------------------------------------------------------------- random runs

enum class Family { Placement, Clipboard, Properties, TrackClips, Fades };

// Gives the family its part of the generated test names. The final return only covers values
// outside the enum.
const char* familyName(Family family)
{
    switch (family) {
    case Family::Placement: return "Placement";
    case Family::Clipboard: return "Clipboard";
    case Family::Properties: return "Properties";
    case Family::TrackClips: return "TrackClips";
    case Family::Fades: return "Fades";
    }
    return "";
}

// Random edits of one family among adds, moves across tracks, removals,
// groups, cancels, undos and redos, on a manager that logs them.
class RandomClipRun {
public:
    // Clip types are registered in the constructor body, before any step makes a clip. The seed
    // fixes every draw, so a failing run repeats exactly.
    RandomClipRun(Family family, unsigned seed) : family(family), random(seed) { registerClipTypes(); }

    // Returns 0 to n - 1. n must be at least 1, which is why callers pass count + 1 or count + 2,
    // or check count first.
    int pick(int n) { return int(random() % unsigned(n)); }
    // One of 17 values from -1 to 1 in eighths: draw 0 gives -1, draw 8 gives 0 and draw 16 gives
    // 1.
    float value() { return float(pick(17) - 8) / 8.0f; }

    // A new clip: every third one a sequence clip, the others of 1000 frames.
    ref_ptr<ClipDoc> newClip()
    {
        // Each new clip takes the next uid, 0x10 above the last. A one-in-three draw makes it a
        // sequence clip, otherwise a 1000-frame clip backed by files.
        const uint32_t base = nextUid;
        nextUid += 0x10;
        if (pick(3) == 0)
            return makeClip<SequenceClipDoc>(base);
        return clipOfLength(files, 1000, base);
    }
    ref_ptr<TrackDoc> anyTrack() { return session->arranger->Track(pick(session->arranger->trackCount())); }
    // A clip on a track, with its track; none when the tracks are empty.
    std::pair<ref_ptr<TrackDoc>, ref_ptr<ClipDoc>> placedClip()
    {
        // At most six random tracks are tried, so this can return nothing even when some track
        // holds a clip.
        for (int tries = 0; tries < 6; ++tries) {
            ref_ptr<TrackDoc> track = anyTrack();
            if (track->childCount() > 0)
                return {track, track->Clip(pick(track->childCount()))->clip};
        }
        return {nullptr, nullptr};
    }
    // A clip on a track or on the clipboard.
    ref_ptr<ClipDoc> someClip()
    {
        ref_ptr<ClipBoardDoc> clipboard = session->clipboard;
        // When the clipboard has clips, one draw in three takes one from there. Otherwise it falls
        // back to a placed clip, which may be null.
        if (clipboard->clipCount() > 0 && pick(3) == 0)
            return clipboard->Clip(pick(clipboard->clipCount()));
        return placedClip().second;
    }

    // Result codes are ignored, because steps may fail on purpose, for example with a wrong track
    // or an index past the count. Only memory and replay have to agree.
    ErrorCode run(std::unique_ptr<Command> command) { return manager.executeCommand(std::move(command)); }

    void placementStep()
    {
        auto [track, clip] = placedClip();
        switch (pick(4)) {
        // New and moved entries land anywhere from locator 0 to 4999, on any track.
        case 0: run(std::make_unique<AddClipCommand>(anyTrack(), newClip(), uint32_t(pick(5000)))); break;
        case 1:
            if (clip)
                run(std::make_unique<MoveClipCommand>(track, anyTrack(), clip, uint32_t(pick(5000))));
            break;
        case 2:
            if (clip)
                run(std::make_unique<RemoveClipCommand>(pick(4) == 0 ? anyTrack() : track, clip)); // may miss
            break;
        default:
            if (clip)
                run(std::make_unique<SetClipGainCommand>(clip, value()));
            break;
        }
    }

    void clipboardStep()
    {
        ref_ptr<ClipBoardDoc> clipboard = session->clipboard;
        const int count = clipboard->clipCount();
        switch (pick(4)) {
        // The index goes up to count + 1, one past the end, which the command rejects.
        case 0: run(std::make_unique<AddClipboardClipCommand>(clipboard, newClip(), uint32_t(pick(count + 2)))); break;
        case 1:
            if (count > 0)
                run(std::make_unique<RemoveClipboardClipCommand>(clipboard, clipboard->Clip(pick(count))));
            break;
        // from goes up to count and to goes up to count + 1, so valid and rejected moves both
        // occur, including moves on an empty clipboard.
        case 2: run(std::make_unique<MoveClipboardClipCommand>(clipboard, pick(count + 1), pick(count + 2))); break;
        default:
            if (ref_ptr<ClipDoc> clip = someClip())
                run(std::make_unique<SetClipTitleCommand>(clip, QString("t%1 <&>").arg(pick(9))));
            break;
        }
    }

    void propertiesStep()
    {
        ref_ptr<ClipDoc> clip = someClip();
        if (!clip)
            return;
        switch (pick(10)) {
        case 0: run(std::make_unique<SetClipGainCommand>(clip, value())); break;
        case 1: run(std::make_unique<SetClipPanCommand>(clip, value())); break;
        case 2: run(std::make_unique<SetClipTitleCommand>(clip, QString("t%1").arg(pick(9)))); break;
        // Any 32-bit colour value, taken straight from the generator.
        case 3: run(std::make_unique<SetClipColorCommand>(clip, ClipColor{uint32_t(random())})); break;
        case 4: run(std::make_unique<SetClipTextCommand>(clip, QString("x%1 & y").arg(pick(9)))); break;
        case 5: run(std::make_unique<SetClipTextBeforeAudioCommand>(clip, pick(2) == 0)); break;
        case 6: run(std::make_unique<SetClipIsTakeCommand>(clip, pick(2) == 0)); break;
        case 7:
            run(std::make_unique<SetClipCreationTimeCommand>(
                clip, QDateTime(QDate(2020, 1, 1 + pick(28)), QTime(pick(24), pick(60), pick(60)))));
            break;
        case 8:
            // Only sequence clips take the mic setting, so if the cast fails the step does
            // nothing.
            if (ref_ptr<SequenceClipDoc> sequenceClip = ref_dynamic_cast<SequenceClipDoc>(clip))
                run(std::make_unique<SetSequenceClipMicOnCommand>(sequenceClip, pick(2) == 0));
            break;
        default:
            run(std::make_unique<SetSequenceFirstTextCommand>(session->sequence, QString("s%1").arg(pick(9))));
            break;
        }
    }

    void trackClipsStep()
    {
        auto [track, clip] = placedClip();
        if (!clip) {
            // When no placed clip is found, a track-level command keeps the step from being empty.
            run(std::make_unique<SetDuckingTrackCommand>(anyTrack(), pick(2) == 0));
            return;
        }
        if (pick(4) == 0) // sometimes a track the clip is not on
            track = anyTrack();
        switch (pick(9)) {
        case 0:
            // Each command takes its values as one tuple: three values for fade in and fade out,
            // two ints and two values for duck in and duck out.
            run(std::make_unique<SetTrackClipFadeinCommand>(track, clip, std::tuple{value(), value(), value()}));
            break;
        case 1:
            run(std::make_unique<SetTrackClipFadeoutCommand>(track, clip, std::tuple{value(), value(), value()}));
            break;
        case 2:
            run(std::make_unique<SetTrackClipDuckinCommand>(track, clip,
                                                            std::tuple{pick(100), pick(100), value(), value()}));
            break;
        case 3:
            run(std::make_unique<SetTrackClipDuckoutCommand>(track, clip,
                                                             std::tuple{pick(100), pick(100), value(), value()}));
            break;
        case 4: run(std::make_unique<SetTrackClipDuckDepthCommand>(track, clip, std::tuple{value()})); break;
        case 5: run(std::make_unique<SetTrackFreezeClipCommand>(track, clip, std::tuple{pick(2) == 0})); break;
        case 6: run(std::make_unique<SetDuckingTrackClipCommand>(track, clip, std::tuple{pick(2) == 0})); break;
        case 7: run(std::make_unique<SetDuckingTrackCommand>(track, pick(2) == 0)); break;
        default:
            // The arranger-wide setting takes an on/off draw and two values.
            run(std::make_unique<DuckingCommand>(session->arranger, DuckingSettings{pick(2) == 0, value(), value()}));
            break;
        }
    }

    void fadesStep()
    {
        ref_ptr<ClipDoc> clip = someClip();
        if (!clip)
            return;
        const int32_t frames = pick(600); // often too long for what is left
        switch (pick(10)) {
        case 0: run(std::make_unique<SetFadeinPositionCommand>(clip, frames)); break;
        case 1: run(std::make_unique<SetFadeinLengthCommand>(clip, frames)); break;
        // Fade types are drawn from 0 to 6.
        case 2: run(std::make_unique<SetFadeinTypeCommand>(clip, pick(7))); break;
        case 3: run(std::make_unique<SetFadeinStretchHorCommand>(clip, value())); break;
        case 4: run(std::make_unique<SetFadeinStretchVerCommand>(clip, value())); break;
        case 5: run(std::make_unique<SetFadeoutPositionCommand>(clip, frames)); break;
        case 6: run(std::make_unique<SetFadeoutLengthCommand>(clip, frames)); break;
        case 7: run(std::make_unique<SetFadeoutTypeCommand>(clip, pick(7))); break;
        case 8: run(std::make_unique<SetFadeoutStretchHorCommand>(clip, value())); break;
        default: run(std::make_unique<SetFadeoutStretchVerCommand>(clip, value())); break;
        }
    }

    void familyStep()
    {
        switch (family) {
        case Family::Placement: placementStep(); break;
        case Family::Clipboard: clipboardStep(); break;
        case Family::Properties: propertiesStep(); break;
        case Family::TrackClips: trackClipsStep(); break;
        case Family::Fades: fadesStep(); break;
        }
    }

    void step()
    {
        // There are fourteen outcomes: a placement step, a group start, a group end, a cancel in
        // one third of its draws, two chances of undo and one of redo. The remaining seven run a
        // family step.
        switch (pick(14)) {
        case 0: placementStep(); break; // every family also places clips
        case 1: manager.startGroup("g"); break;
        // endGroup and the other manager calls run whether or not a group is open, and their
        // results are ignored.
        case 2: manager.endGroup(); break;
        case 3:
            if (pick(3) == 0)
                manager.cancelGroup();
            break;
        case 4:
        case 5: manager._undoSingle(); break;
        case 6: manager._redoSingle(); break;
        default: familyStep(); break;
        }
    }

    Family family;
    std::mt19937 random;
    // Passed to clipOfLength for each audio clip that newClip makes.
    cliptest::MemoryFiles files;
    // The test adds clips to tracks 0 to 2 through Track(i % 3).
    ref_ptr<Session> session{new Session(3)};
    CommandManager manager;
    // The uid that the next newClip call uses.
    uint32_t nextUid = 0x1000;
};

class RandomClipHistory : public ::testing::TestWithParam<std::tuple<Family, bool, unsigned>> {};

TEST_P(RandomClipHistory, ReplayReachesTheStateInMemory)
{
    const auto [family, reopenOn, seed] = GetParam();
    // The bool picks the CloseAfterFlush setting, named Reopened or KeptOpen in the test names.
    CloseAfterFlush reopen(reopenOn);
    RandomClipRun run(family, seed);
    // The state before logging: clips on tracks 0, 1, 2 and 0 at locators 0, 100, 200 and 300,
    // plus one clip on the clipboard.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(run.session->arranger->Track(i % 3)->_addClip(run.newClip(), 100 * i), 0);
    ASSERT_EQ(run.session->clipboard->_addClip(0, run.newClip()), 0);
    QTemporaryDir dir;
    const QString path = dir.filePath("random.log");
    ASSERT_EQ(run.manager.startLogging(path, run.session, false), 0);
    for (int step = 0; step < 300; ++step)
        run.step();
    // Groups left open by the random steps are closed so every pending command is written before
    // the log is replayed.
    while (run.manager._groupDepth > 0)
        ASSERT_EQ(run.manager.endGroup(), 0);
    // The log's snapshot plus every written command must rebuild the same XML as the session in
    // memory.
    EXPECT_EQ(replayedSessionXml(path), markertest::xmlOf(*run.session));
}

// 5 families times 2 logging modes times 5 seeds gives 50 runs, with names such as
// Clipboard_Reopened_3.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomClipHistory,
                         ::testing::Combine(::testing::Values(Family::Placement, Family::Clipboard,
                                                              Family::Properties, Family::TrackClips, Family::Fades),
                                            ::testing::Bool(), ::testing::Values(1u, 2u, 3u, 4u, 5u)),
                         [](const auto& info) {
                             return std::string(familyName(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "_Reopened_" : "_KeptOpen_") +
                                    std::to_string(std::get<2>(info.param));
                         });

} // namespace

} // namespace clipcommandlog_test
