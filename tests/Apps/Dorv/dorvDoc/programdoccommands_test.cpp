// Program-document commands: one table of edits of a segment's loop range
// and crossfade, its tags and an effect's parameters, each with its code,
// the documents afterwards, the commands kept, the events and the state
// after one undo; their texts; and their absence from a segment's own log.

#include <gtest/gtest.h>

#include <functional>

#include "Doc/ClipPropertyCommands.h"
#include "Doc/CommandManager.h"
#include "Doc/CommandRegistry.h"
#include "doctestsupport.h"
#include "dorvDoc/ProgramDocCommands.h"
#include "dorvDoc/ReferenceObject.h"
#include "segmentfixtures.h"

namespace programdoccommands_test {

using namespace dorvtest;

namespace {

// An effect with four parameters read from its XML.
const QByteArray kFourParams = "<Effect><Name>Delay</Name>"
                               "<Param><idx>0</idx><value>0.25</value><name>time</name></Param>"
                               "<Param><idx>1</idx><value>0.5</value><name>feedback</name></Param>"
                               "<Param><idx>2</idx><value>0.75</value><name>mix</name></Param>"
                               "<Param><idx>3</idx><value>1</value><name>width</name></Param></Effect>";

// A segment of 10000 frames whose loop runs from 1000 to 5000 with a
// crossfade of 100 frames on each side, and an effect.
struct Documents {
    // Each case gets its own segment and effect. The logs turn effect events into parameter
    // indices and tag events into tag codes.
    explicit Documents(TestSamples& files)
        : segment(segmentOver(files, "loop", "Channels=1\nLength=10000")),
          effect(readNew<EffectDoc>(kFourParams)),
          effectEvents(*effect,
                       [](ObservedSubject*, Event* e) {
                           auto* p = dynamic_cast<EffectParamChangedEvent*>(e);
                           return p ? "param " + std::to_string(p->index) : std::string();
                       }),
          tagEvents(*segment->Tags(), [](ObservedSubject*, Event* e) {
              auto* t = dynamic_cast<TagInfoChangedEvent*>(e);
              return t ? "tag " + std::to_string(t->code) : std::string();
          })
    {
        // The loop and crossfade are set by direct calls, not through a CommandManager, so the
        // setup leaves nothing on any undo stack.
        EXPECT_EQ(segment->_setRangeStart(SegmentDoc::LoopRange, 1000), 0);
        EXPECT_EQ(segment->_setRangeEnd(SegmentDoc::LoopRange, 5000), 0);
        EXPECT_EQ(segment->setLoopXFade(100, 100, 0.0, 0.5, 0.0), 0);
    }
    ~Documents() { segment->EffectStack()->release(); }

    // The loop, its crossfade, the parameters and the tags as text.
    std::string state() const
    {
        // The end is printed as start + length, so the text shows a range and not a length.
        const SegmentDoc::RangeValue loop = segment->range(SegmentDoc::LoopRange);
        const SegmentDoc::LoopXFade& x = segment->loopXFade();
        QString out = QString("loop %1..%2 xfade %3/%4 %5 %6 %7 | params")
                          .arg(loop.start)
                          .arg(loop.start + loop.length)
                          .arg(x.leftLength)
                          .arg(x.rightLength)
                          .arg(x.equalPower)
                          .arg(x.steep)
                          .arg(x.offCenter);
        for (const EffectParam& p : effect->params)
            out += QString(" %1").arg(p.value);
        const TagInfo& tags = *segment->Tags();
        out += QString(" | key %1 '%2' '%3' '%4'").arg(tags.baseKey).arg(tags.instrument, tags.playstyle,
                                                                       tags.dynamicLevel);
        return out.toStdString();
    }
    std::vector<std::string> events() const
    {
        // Effect events come first, then tag events, not in time order. The expected lists are
        // written in that order.
        std::vector<std::string> all = effectEvents.names;
        all.insert(all.end(), tagEvents.names.begin(), tagEvents.names.end());
        return all;
    }

    ref_ptr<SegmentDoc> segment;
    ref_ptr<EffectDoc> effect;
    EventLog effectEvents;
    EventLog tagEvents;
};

using Make = std::function<std::unique_ptr<Command>(Documents&)>;

// Each factory returns a maker, not a command, so a command is built against each case's own
// Documents.
Make rangeStart(double locator)
{
    return [=](Documents& d) {
        return std::make_unique<SetSegmentRangeStartCommand>(d.segment, SegmentDoc::LoopRange, locator);
    };
}
Make rangeEnd(double locator)
{
    return [=](Documents& d) {
        return std::make_unique<SetSegmentRangeEndCommand>(d.segment, SegmentDoc::LoopRange, locator);
    };
}
Make loopXFade(int32_t left, int32_t right, double equalPower, double steep, double offCenter)
{
    return [=](Documents& d) {
        return std::make_unique<setLoopXFadeCommand>(d.segment, left, right, equalPower, steep, offCenter);
    };
}
Make param(int32_t index, float value)
{
    return [=](Documents& d) { return std::make_unique<setEffectParamCommand>(d.effect, index, value); };
}
// C is the tag command class, and V is the value it is built with.
template <class C, class V>
Make tag(V value)
{
    return [=](Documents& d) { return std::make_unique<C>(d.segment->Tags(), value); };
}

struct Case {
    const char* name;
    bool group;
    std::vector<Make> commands;
    ErrorCode code; // of the last command
    std::string after;
    // Only commands that succeed are kept, so a rejected edit counts 0.
    int kept; // commands on the undo stack, the group start not counted
    std::vector<std::string> events; // up to the undo included
    std::string afterUndo;
    // Runs after the edits and before the undo, for cases that change a document behind the
    // manager's back.
    std::function<void(Documents&)> beforeUndo = nullptr;
};

// The state text that Documents sets up, which every rejected edit and most undos must leave or
// bring back.
const std::string kStart = "loop 1000..5000 xfade 100/100 0 0.5 0 | params 0.25 0.5 0.75 1 | key 64 '' '' ''";

TEST(ProgramDocCommands, EditsCodesMergesEventsAndUndo)
{
    // A rejected edit changes nothing and keeps nothing. In a group, two values of one parameter
    // merge into one command, so the single undo returns to 0.75. Values of two parameters stay
    // apart, and the undo reverts only parameter 2. Setting a value a parameter already has is
    // kept but posts no event. In the tag group, each command posts its own code, and the undo
    // reverts only the base key.
    const Case cases[] = {
        {"a loop start inside the left crossfade", false, {rangeStart(50)}, Err::InvalidArgument, kStart, 0, {},
         kStart},
        {"a loop start that keeps the end", false, {rangeStart(200)}, 0,
         "loop 200..5000 xfade 100/100 0 0.5 0 | params 0.25 0.5 0.75 1 | key 64 '' '' ''", 1, {}, kStart},
        {"a loop end whose right crossfade runs past the length", false, {rangeEnd(9950)}, Err::InvalidArgument,
         kStart, 0, {}, kStart},
        {"a loop end that keeps the start", false, {rangeEnd(8000)}, 0,
         "loop 1000..8000 xfade 100/100 0 0.5 0 | params 0.25 0.5 0.75 1 | key 64 '' '' ''", 1, {}, kStart},
        {"a range index outside the ranges", false,
         {[](Documents& d) { return std::make_unique<SetSegmentRangeStartCommand>(d.segment, 5, 10.0); }},
         Err::InvalidArgument, kStart, 0, {}, kStart},
        {"a crossfade steeper than 1", false, {loopXFade(10, 20, 1.0, 1.5, 0.0)}, Err::InvalidArgument, kStart, 0,
         {}, kStart},
        {"a crossfade off-centre by -2", false, {loopXFade(10, 20, 1.0, 0.5, -2.0)}, Err::InvalidArgument, kStart,
         0, {}, kStart},
        {"a crossfade takes the left length first", false, {loopXFade(10, 20, 0.5, 0.25, -0.5)}, 0,
         "loop 1000..5000 xfade 10/20 0.5 0.25 -0.5 | params 0.25 0.5 0.75 1 | key 64 '' '' ''", 1, {}, kStart},
        {"two values of one parameter in a group merge", true, {param(2, 0.1f), param(2, 0.2f)}, 0,
         "loop 1000..5000 xfade 100/100 0 0.5 0 | params 0.25 0.5 0.2 1 | key 64 '' '' ''", 1,
         {"param 2", "param 2", "param 2"}, kStart},
        {"values of two parameters stay apart", true, {param(1, 0.1f), param(2, 0.2f)}, 0,
         "loop 1000..5000 xfade 100/100 0 0.5 0 | params 0.25 0.1 0.2 1 | key 64 '' '' ''", 2,
         {"param 1", "param 2", "param 2"},
         "loop 1000..5000 xfade 100/100 0 0.5 0 | params 0.25 0.1 0.75 1 | key 64 '' '' ''"},
        {"a parameter's current value posts nothing", false, {param(3, 1.0f)}, 0, kStart, 1, {}, kStart},
        {"a parameter outside the effect", false, {param(4, 1.0f)}, Err::InvalidArgument, kStart, 0, {}, kStart},
        {"tag texts in a group", true,
         {tag<SetTagInfoDynamicLevelCommand>(QString("ff")), tag<SetTagInfoPlaystyleCommand>(QString("legato")),
          tag<SetTagInfoInstrumentCommand>(QString("Piano")), tag<SetTagInfoBasekeyCommand>(60)},
         0, "loop 1000..5000 xfade 100/100 0 0.5 0 | params 0.25 0.5 0.75 1 | key 60 'Piano' 'legato' 'ff'", 4,
         {"tag 7", "tag 1", "tag 0", "tag 4", "tag 4"},
         "loop 1000..5000 xfade 100/100 0 0.5 0 | params 0.25 0.5 0.75 1 | key 64 'Piano' 'legato' 'ff'"},
        {"a base key undone onto the key it already has", false, {tag<SetTagInfoBasekeyCommand>(60)}, 0,
         "loop 1000..5000 xfade 100/100 0 0.5 0 | params 0.25 0.5 0.75 1 | key 60 '' '' ''", 1,
         {"tag 4", "tag 4"}, kStart, [](Documents& d) { d.segment->Tags()->setBaseKey(64); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSamples files;
        Documents docs(files);
        CommandManager manager;
        if (c.group) {
            ASSERT_EQ(manager.startGroup("g"), 0);
        }
        ErrorCode rc = 0;
        for (const Make& make : c.commands)
            rc = manager.executeCommand(make(docs));
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(docs.state(), c.after);
        // The group start sits on the undo stack as well, so it is subtracted.
        EXPECT_EQ(int(manager._undoStack.size()) - (c.group ? 1 : 0), c.kept);
        if (c.beforeUndo)
            c.beforeUndo(docs);
        // Exactly one undo is made, and only when something was kept.
        if (c.kept > 0) {
            ASSERT_EQ(manager._undoSingle(), 0);
        }
        EXPECT_EQ(docs.state(), c.afterUndo);
        EXPECT_EQ(docs.events(), c.events);
    }
}

TEST(ProgramDocCommands, TheirTextIsTheFallbackWithTheirTypeName)
{
    // Each command is default-constructed, so it has no target.
    const std::pair<std::unique_ptr<Command>, const char*> commands[] = {
        {std::make_unique<SetSegmentRangeStartCommand>(), "SetSegmentRangeStartCommand"},
        {std::make_unique<SetSegmentRangeEndCommand>(), "SetSegmentRangeEndCommand"},
        {std::make_unique<setLoopXFadeCommand>(), "setLoopXFadeCommand"},
        {std::make_unique<SetTagInfoBasekeyCommand>(), "SetTagInfoBasekeyCommand"},
        {std::make_unique<SetTagInfoDynamicLevelCommand>(), "SetTagInfoDynamicLevelCommand"},
        {std::make_unique<SetTagInfoPlaystyleCommand>(), "SetTagInfoPlaystyleCommand"},
        {std::make_unique<SetTagInfoInstrumentCommand>(), "SetTagInfoInstrumentCommand"},
        {std::make_unique<setEffectParamCommand>(), "setEffectParamCommand"},
    };
    const CommandRegistry& registry = *LibraryContext::instance().commandRegistry;
    for (const auto& [command, name] : commands) {
        // With no registry entry, the text falls back to "unknown command " and the type name.
        EXPECT_STREQ(command->typeName(), name);
        EXPECT_EQ(command->text(), QString("unknown command ") + name);
        EXPECT_FALSE(registry.findByType(name));
        EXPECT_TRUE(command->isMergeable());
        CommandManager manager;
        // A manager is attached so that resolveUids runs, and it fails with UnknownUid because the
        // command has no target.
        command->_manager = &manager;
        EXPECT_EQ(command->resolveUids(), Err::UnknownUid) << name;
        EXPECT_EQ(command->execute(), Err::InvalidArgument) << name;
    }
}

// A segment that logs its own commands runs a tag command: the log is the
// same as before, and a replay of it leaves the tag as it was.
TEST(ProgramDocCommands, ASegmentsOwnLogGetsNoElementForThem)
{
    // The content folder and the logging switch are global, so both are saved here and put back at
    // the end.
    QTemporaryDir dir;
    const QString savedFolder = FileContext::instance().contentFolder;
    const bool savedLogging = LibrarySwitches::referenceCommandLogs.load();
    FileContext::instance().setContentPath(dir.path());
    LibrarySwitches::referenceCommandLogs = true;
    {
        TestSamples files;
        ref_ptr<SegmentDoc> segment = segmentOver(files, "logged", "Channels=1\nLength=1000");
        // The reference is saved before any command so the segment has a file path for its log.
        ASSERT_EQ(segment->saveReference(FileContext::instance().contentFolder, false), 0);
        ASSERT_EQ(segment->executeCommand(std::make_unique<SetClipGainCommand>(
                      ref_ptr<ClipDoc>(static_cast<ClipDoc*>(segment.get())), 0.5f)),
                  0);
        const QString log = segment->filePath(FileContext::instance().contentFolder) + ".log";
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        EXPECT_TRUE(before.contains("<SetClipGain>"));

        // The tag command succeeds and changes the instrument, but the log's bytes stay as they
        // were after the gain command.
        ASSERT_EQ(segment->executeCommand(std::make_unique<SetTagInfoInstrumentCommand>(segment->Tags(), "Harp")), 0);
        EXPECT_EQ(segment->Tags()->instrument, "Harp");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
        file.close();

        // Logging is turned off before the reopen, so the replay adds nothing to the log.
        LibrarySwitches::referenceCommandLogs = false;
        ref_ptr<SegmentDoc> reopened(new SegmentDoc);
        reopened->setReferenceData(*segment);
        // Replaying the log brings back the gain of 0.5 but not the instrument, which was never
        // logged.
        ASSERT_EQ(reopened->openReference(), 0);
        EXPECT_EQ(reopened->Gain, 0.5f);
        EXPECT_EQ(reopened->Tags()->instrument, "");
        // Their histories hold commands on themselves.
        reopened->clear();
        // Both histories are cleared before the effect stacks are released.
        segment->clear();
        reopened->EffectStack()->release();
        segment->EffectStack()->release();
    }
    FileContext::instance().contentFolder = savedFolder;
    LibrarySwitches::referenceCommandLogs = savedLogging;
}

} // namespace

} // namespace programdoccommands_test
