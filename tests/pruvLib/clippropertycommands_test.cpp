// Clip property commands: the ten setters of a clip, a sequence clip and a
// sequence, which of them announce every call, merging, and the log forms
// of colours and creation times.

#include <gtest/gtest.h>

#include <functional>

#include "clipcommandtestsupport.h"

namespace clippropertycommands_test {

using namespace commandtest;
using namespace clipcommandtest;

namespace {

// One row per setter: a command setting the current value again (same) or
// a new one, and how often the target has announced the property.
struct Setter {
    // The name shows up in the SCOPED_TRACE output when a check fails.
    const char* name;
    // Called with changed false, it builds a command that sets the current value again. Called
    // with true, it sets a different value. Boolean setters get this with n != current: false
    // yields the current value and true yields its opposite.
    std::function<std::unique_ptr<Command>(SequenceClipDoc&, SequenceDoc&, bool changed)> make;
    // Counts the events announcing this property on one recorded target.
    std::function<int(const EventRecorder&)> events;
    // True when the setter sends an event on every call, even if the value stays the same.
    bool always;
};

ref_ptr<SequenceClipDoc> ref(SequenceClipDoc& clip) { return ref_ptr<SequenceClipDoc>(&clip); }

const Setter kSetters[] = {
    {"gain",
     [](SequenceClipDoc& c, SequenceDoc&, bool n) {
         return std::make_unique<SetClipGainCommand>(ref(c), n ? 0.5f : c.Gain);
     },
     [](const EventRecorder& e) { return e.count<ClipGainChangedEvent>(); }, false},
    {"pan",
     [](SequenceClipDoc& c, SequenceDoc&, bool n) {
         return std::make_unique<SetClipPanCommand>(ref(c), n ? -0.5f : c.Pan());
     },
     [](const EventRecorder& e) { return e.count<ClipPanChangedEvent>(); }, false},
    {"mic",
     [](SequenceClipDoc& c, SequenceDoc&, bool n) {
         return std::make_unique<SetSequenceClipMicOnCommand>(ref(c), n != c.micOn());
     },
     [](const EventRecorder& e) { return e.count<SequenceClipMicOnChangedEvent>(); }, false},
    {"title",
     [](SequenceClipDoc& c, SequenceDoc&, bool n) {
         return std::make_unique<SetClipTitleCommand>(ref(c), n ? "new" : c.Title());
     },
     [](const EventRecorder& e) { return e.count<ClipTitleChangedEvent>(); }, true},
    {"colour",
     [](SequenceClipDoc& c, SequenceDoc&, bool n) {
         return std::make_unique<SetClipColorCommand>(ref(c), ClipColor{n ? 0xff123456u : c.Color});
     },
     [](const EventRecorder& e) { return e.count<ClipColorChangedEvent>(); }, true},
    {"text",
     [](SequenceClipDoc& c, SequenceDoc&, bool n) {
         return std::make_unique<SetClipTextCommand>(ref(c), n ? "t" : c.Text);
     },
     [](const EventRecorder& e) { return e.count<ClipTextChangedEvent>(); }, true},
    {"text before audio",
     [](SequenceClipDoc& c, SequenceDoc&, bool n) {
         return std::make_unique<SetClipTextBeforeAudioCommand>(ref(c), n != c.TextBeforeAudio);
     },
     [](const EventRecorder& e) { return e.count<ClipTextBeforeAudioChangedEvent>(); }, true},
    {"take",
     [](SequenceClipDoc& c, SequenceDoc&, bool n) {
         return std::make_unique<SetClipIsTakeCommand>(ref(c), n != c.isTake);
     },
     [](const EventRecorder& e) { return e.count<ClipIsTakeChangedEvent>(); }, true},
    {"creation",
     [](SequenceClipDoc& c, SequenceDoc&, bool n) {
         return std::make_unique<SetClipCreationTimeCommand>(ref(c), n ? c.Creation.addSecs(60) : c.Creation);
     },
     [](const EventRecorder& e) { return e.count<ClipCreationTimeChangedEvent>(); }, true},
    {"first text",
     [](SequenceClipDoc&, SequenceDoc& s, bool n) {
         // The first-text setter targets the sequence rather than the clip. This is why the test
         // adds up the events of both recorders.
         return std::make_unique<SetSequenceFirstTextCommand>(ref_ptr<SequenceDoc>(&s), n ? "first" : s.FirstText());
     },
     [](const EventRecorder& e) { return e.count<FirstTextChangedEvent>(); }, true},
};

TEST(ClipProperties, TheCurrentValueAnnouncesOnlyWhereEveryCallIsAnnounced)
{
    for (const Setter& s : kSetters) {
        SCOPED_TRACE(s.name);
        ref_ptr<SequenceClipDoc> clip = makeClip<SequenceClipDoc>(0x100);
        ref_ptr<SequenceDoc> sequence(new SequenceDoc);
        EventRecorder clipEvents(clip.get());
        EventRecorder sequenceEvents(sequence.get());
        // The events of the clip and of the sequence are summed, so one count works for every
        // setter, whichever object it targets.
        auto events = [&] { return s.events(clipEvents) + s.events(sequenceEvents); };
        const QByteArray before = markertest::xmlOf(*clip);

        std::unique_ptr<Command> same = s.make(*clip, *sequence, false);
        ASSERT_EQ(same->execute(), 0);
        EXPECT_EQ(same->undo(), 0);
        // Setting the same value and undoing it sends 2 events for setters that always announce,
        // and 0 for the others.
        EXPECT_EQ(events(), s.always ? 2 : 0);
        EXPECT_EQ(markertest::xmlOf(*clip), before);

        std::unique_ptr<Command> changed = s.make(*clip, *sequence, true);
        ASSERT_EQ(changed->execute(), 0);
        // A real change adds one event on execute and one on undo, counted on top of the earlier
        // same-value pair. Undo returns the clip to its original XML.
        EXPECT_EQ(events(), s.always ? 3 : 1);
        ASSERT_EQ(changed->undo(), 0);
        EXPECT_EQ(events(), s.always ? 4 : 2);
        EXPECT_EQ(markertest::xmlOf(*clip), before);
    }
}

TEST(ClipProperties, TwoTitlesOfOneClipInAGroupMergeAndUndoToTheFirst)
{
    ref_ptr<ClipDoc> clip = makeClip(0x100);
    ref_ptr<ClipDoc> other = makeClip(0x110);
    ASSERT_EQ(clip->_setTitle("before"), 0);
    CommandManager manager;
    ASSERT_EQ(manager.startGroup("titles"), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetClipTitleCommand>(clip, "one")), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetClipTitleCommand>(clip, "two")), 0);
    // The two titles of the same clip merged, so the stack holds the group start and one command.
    EXPECT_EQ(manager._undoStack.size(), 2u);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetClipTitleCommand>(other, "three")), 0);
    EXPECT_EQ(manager._undoStack.size(), 3u); // another clip: kept apart
    ASSERT_EQ(manager.endGroup(), 0);
    // The three undos take back the group end, the other clip's title and the merged title. Each
    // clip returns to its starting title.
    ASSERT_EQ(manager._undoSingle(), 0);
    ASSERT_EQ(manager._undoSingle(), 0);
    ASSERT_EQ(manager._undoSingle(), 0);
    EXPECT_EQ(clip->Title(), "before");
    EXPECT_EQ(other->Title(), "");

    SetClipTitleCommand empty;
    // A default-constructed command has no clip and fails to execute, yet it still reports its
    // display text.
    EXPECT_EQ(empty.execute(), Err::InvalidArgument);
    EXPECT_EQ(empty.text(), "Set Clip Title");
}

using ClipPropertyLog = LoggedSession;

// Colours travel without alpha: an invalid colour as opaque black, a
// missing one reads as opaque black.
TEST_F(ClipPropertyLog, ColoursAreLoggedOpaque)
{
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetClipColorCommand>(clip, ClipColor{0xffff0000u})), 0);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetClipColorCommand>(clip, ClipColor{})), 0); // no colour
    EXPECT_EQ(clip->Color, 0u);
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetClipColorCommand>(clip, ClipColor{0x80336699u})), 0);
    EXPECT_EQ(clip->Color, 0x80336699u);
    const QByteArray log = fileText(path);
    // 0xffff0000 written as a signed 32-bit number is -65536.
    EXPECT_TRUE(log.contains("<SetClipColor>\n <clip>100:0:0:0</clip>\n <Color>-65536</Color>\n</SetClipColor>\n"));
    // The empty colour sets the clip's value to 0 but is logged as 0xff000000, which is -16777216
    // and is opaque black.
    EXPECT_TRUE(log.contains(" <Color>-16777216</Color>\n"));
    ref_ptr<ClipDoc> replayed = replayedClip(path);
    ASSERT_TRUE(replayed);
    // The clip keeps alpha 0x80, but the log carries only opaque colours, so the replay gives
    // 0xff336699.
    EXPECT_EQ(replayed->Color, 0xff336699u);

    replayed =
        replayedClip(handWrittenLog(dir, "missing.log", session, element("SetClipColor", {{"clip", "100:0:0:0"}})));
    ASSERT_TRUE(replayed);
    // When the Color element is missing, the colour reads as 0xff000000.
    EXPECT_EQ(replayed->Color, 0xff000000u);
}

TEST_F(ClipPropertyLog, ACreationTimeRoundTripsAndAnEmptyOneReadsAsNull)
{
    const QDateTime time(QDate(2024, 3, 5), QTime(7, 8, 9));
    ASSERT_EQ(manager.executeCommand(std::make_unique<SetClipCreationTimeCommand>(clip, time)), 0);
    // The time is logged in ISO form with no zone suffix, and it reads back equal to the original.
    EXPECT_TRUE(fileText(path).contains(" <creationTime>2024-03-05T07:08:09</creationTime>\n"));
    ref_ptr<ClipDoc> replayed = replayedClip(path);
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replayed->Creation, time);

    // Empty text and unparseable text both read back as a null time, and the replay itself still
    // succeeds.
    for (const QByteArray& text : {QByteArray(""), QByteArray("not a time")}) {
        replayed = replayedClip(
            handWrittenLog(dir, "empty.log", session,
                           element("SetClipCreationTime", {{"clip", "100:0:0:0"}, {"creationTime", text}})));
        ASSERT_TRUE(replayed);
        EXPECT_TRUE(replayed->Creation.isNull()) << text.toStdString();
    }
}

TEST(ClipProperties, UidArgumentsAndTargetClassesAreChecked)
{
    registerClipTypes();
    ref_ptr<Session> session(new Session(1));
    ASSERT_EQ(session->arranger->Track(0)->_addClip(makeClip(0x100), 0), 0);
    ASSERT_EQ(session->arranger->Track(0)->_addClip(makeClip<SequenceClipDoc>(0x110), 10), 0);
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray element;
        ErrorCode rc;
    };
    // Each case sets the argument name, so each uid element is accepted only under the name its
    // command expects. Pan is found under "doc" only. The micOn command needs a sequence clip, and
    // SetSequenceFirstText rejects a clip's uid under "seq".
    const Case cases[] = {
        {"pan by doc", element("SetClipPan", {{"doc", "100:0:0:0"}, {"pan", "0.5"}}), 0},
        {"pan by clip", element("SetClipPan", {{"clip", "100:0:0:0"}, {"pan", "0.5"}}), Err::UnknownUid},
        {"gain by clip", element("SetClipGain", {{"clip", "100:0:0:0"}, {"gain", "0.5"}}), 0},
        {"mic on a sequence clip", element("SetSequenceClipMicOn", {{"clip", "110:0:0:0"}, {"micOn", "True"}}), 0},
        {"mic on a plain clip", element("SetSequenceClipMicOn", {{"clip", "100:0:0:0"}, {"micOn", "True"}}),
         Err::UnknownUid},
        {"first text by seq", element("SetSequenceFirstText", {{"seq", "d0:0:0:0"}, {"text", "a &amp; b"}}), 0},
        {"first text of a clip", element("SetSequenceFirstText", {{"seq", "100:0:0:0"}, {"text", "x"}}),
         Err::UnknownUid},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString path = handWrittenLog(dir, "case.log", session, k.element);
        CommandManager manager;
        ref_ptr<Session> read(new Session(0));
        EXPECT_EQ(replaySession(manager, path, read), k.rc);
    }
    const QString path = handWrittenLog(dir, "text.log", session, cases[5].element);
    CommandManager manager;
    ref_ptr<Session> read(new Session(0));
    ASSERT_EQ(replaySession(manager, path, read), 0);
    // The text was logged with "&amp;", and the replayed first text holds a plain "&".
    EXPECT_EQ(read->sequence->FirstText(), "a & b");
}

} // namespace

} // namespace clippropertycommands_test
