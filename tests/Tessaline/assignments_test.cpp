/*
 * Checks the MIDI assignments of one plug-in instance through the Rig fixture. Table-driven
 * sequences of controller, note and program messages, mixed with learn and fold steps, are sent,
 * and the logged events are compared as text. Further tests cover relearning, the program-change
 * suspension, allocation-free audio-thread paths, the byte layout of saved records, reading
 * records back, and the 'midi' chunk round trip. Each test calls toolkittest::application() and
 * builds a fresh Rig; Rig::learn empties the log, so expectations see only events after the last
 * learn.
 */
#include "AllocationCounter.h"
#include "AssignmentFixtures.h"
#include "QtApplication.h"
#include "zelFourCC.h"

#include "CaseNames.h"
#include "Eventually.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QElapsedTimer>
#include <QThread>

#include <limits>
#include <memory>

namespace assignments_test {

namespace {

using namespace assignmenttest;
using Strings = std::vector<std::string>;

// One existing assignment: slot, target (0 DSP, 1 child), parameter, flat index, range.
struct Existing {
    // Controller number whose list the assignment joins, and the index into
    // AssignmentTable::heads.
    uint8_t slot;
    int which;
    int32_t parameter;
    int32_t flat;
    float min = 0.0f;
    float max = 1.0f;
};

// A step: a message (handled or not), or a learn of (which, parameter, flat, replace).
struct Step {
    enum Kind { Midi, Unhandled, Learn, Fold } kind;
    uint8_t bytes[3] = {0, 0, 0};
    int which = 0;
    int32_t parameter = 0;
    // -1 sets the target directly (logged as "P"); a flat index sends the value through the host
    // instead, as "host C <flat>".
    int32_t flat = -1;
    bool replace = false;
};

Step midi(uint8_t a, uint8_t b, uint8_t c) { return {Step::Midi, {a, b, c}}; }
Step unhandled(uint8_t a, uint8_t b, uint8_t c) { return {Step::Unhandled, {a, b, c}}; }
// The learn's range is whatever CTessalineAssignment starts with, because min and max are not set
// here.
Step learn(int which, int32_t parameter, int32_t flat, bool replace)
{
    return {Step::Learn, {0, 0, 0}, which, parameter, flat, replace};
}
Step fold() { return {Step::Fold}; }

struct MidiCase {
    const char* name;
    std::vector<Existing> existing;
    std::vector<Step> steps;
    Strings expected;
};

// Worked values: a range of 0.2..0.6 turns value 127 into 0.6 and 0 into 0.2, and 1..0 inverts it.
// Two assignments on controller 7 fire the later-learned child first, so each list runs from its
// newest entry. While a learn is pending, controllers 123 and 120 reach the DSP through midiEvent
// and leave the learn open. Controller 74 then completes it.
std::vector<MidiCase> midiCases()
{
    return {
        {"UnassignedControllerReachesTheDsp", {}, {midi(0xB0, 64, 127)}, {"dsp E b0 40 7f"}},
        {"UnhandledControllerGoesToSendMidi", {{64, 0, 1, -1}}, {unhandled(0xB0, 64, 127)}, {"dsp S b0 40 7f"}},
        {"NotesPassUnchanged", {{64, 0, 1, -1}}, {midi(0x90, 60, 100), midi(0x80, 60, 0)},
         {"dsp S 90 3c 64", "dsp S 80 3c 00"}},
        {"RangeMapsTheEnds", {{11, 0, 3, -1, 0.2f, 0.6f}}, {midi(0xB0, 11, 127), midi(0xB0, 11, 0)},
         {"dsp P 3 0.600000", "dsp P 3 0.200000"}},
        {"InvertedRange", {{11, 1, 2, -1, 1.0f, 0.0f}}, {midi(0xB0, 11, 127), midi(0xB0, 11, 0)},
         {"child P 2 0.000000", "child P 2 1.000000"}},
        {"FlatIndexGoesThroughTheHost", {{11, 0, 3, 5}}, {midi(0xB0, 11, 127)}, {"host C 5 1.000000"}},
        {"EveryAssignmentOfTheListFromTheHead", {{7, 0, 1, -1}, {7, 1, 4, -1}}, {midi(0xB0, 7, 127)},
         {"child P 4 1.000000", "dsp P 1 1.000000"}},
        {"AnyChannel", {{11, 0, 3, -1}}, {midi(0xBF, 11, 127), midi(0xB5, 11, 0)},
         {"dsp P 3 1.000000", "dsp P 3 0.000000"}},
        {"ProgramChangeNeverReachesTheDsp", {}, {midi(0xC3, 5, 0), unhandled(0xC0, 6, 0)}, {}},
        {"PendingLearnPassesAllNotesOffAndTakesTheNextController", {},
         {learn(1, 2, -1, false), midi(0xB0, 123, 0), midi(0xB0, 120, 0), midi(0xB0, 74, 127), midi(0xB0, 74, 0)},
         {"dsp E b0 7b 00", "dsp E b0 78 00", "child P 2 1.000000", "child P 2 0.000000"}},
        {"LearnedBeforeTheFoldHidesTheReplacedOnes", {{1, 1, 2, -1}},
         {learn(1, 2, -1, true), midi(0xB0, 74, 127), midi(0xB0, 1, 127), fold(), midi(0xB0, 1, 64),
          midi(0xB0, 74, 0)},
         {"child P 2 1.000000", "dsp E b0 01 7f", "dsp E b0 01 40", "child P 2 0.000000"}},
        {"LearnWithoutReplaceKeepsTheOldController", {{1, 1, 2, -1}},
         {learn(1, 2, -1, false), midi(0xB0, 74, 127), fold(), midi(0xB0, 1, 0)},
         {"child P 2 1.000000", "child P 2 0.000000"}},
        {"LearnThroughTheHost", {}, {learn(0, 6, 9, false), midi(0xB2, 20, 127)}, {"host C 9 1.000000"}},
    };
}

class AssignmentMidi : public ::testing::TestWithParam<MidiCase> {};

// Existing assignments are learned through Rig::learn, which folds them and clears the log. Learn
// steps go straight to startLearn without folding, unless a Fold step follows.
TEST_P(AssignmentMidi, MessagesReachWhatTheAssignmentsSay)
{
    toolkittest::application();
    const MidiCase& c = GetParam();
    Rig rig;
    for (const Existing& e : c.existing)
        rig.learn(e.which, e.parameter, e.flat, e.slot, e.min, e.max);
    for (const Step& s : c.steps) {
        switch (s.kind) {
        case Step::Midi:
        case Step::Unhandled:
            // Only Midi steps pass handle = 1; Unhandled steps pass 0, which sends the message to
            // the DSP's sendMidi ("S") instead of midiEvent ("E").
            rig.send(s.bytes[0], s.bytes[1], s.bytes[2], s.kind == Step::Midi);
            break;
        case Step::Learn:
            rig.assignments->startLearn(new CTessalineAssignment(rig.target(s.which), s.parameter, s.flat),
                                        s.replace);
            break;
        case Step::Fold:
            rig.assignments->foldLearned();
            break;
        }
    }
    EXPECT_EQ(rig.take(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sequences, AssignmentMidi, ::testing::ValuesIn(midiCases()), tessalinetest::caseName<MidiCase>);

TEST(Assignments, RelearningMovesTheParameterToTheNewControllerOnly)
{
    toolkittest::application();
    Rig rig;
    // Controller 1 takes the child's parameter 2 first. The relearn on 74 with replace = true must
    // leave slot 1 empty and exactly one assignment in the table.
    rig.learn(1, 2, -1, 1);
    rig.learn(1, 2, -1, 74, 0.0f, 1.0f, true);
    const AssignmentTable* t = rig.assignments->table();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->heads[1], nullptr);
    ASSERT_NE(t->heads[74], nullptr);
    EXPECT_EQ(t->heads[74]->next(), nullptr);
    EXPECT_EQ(t->count(), 1);
    EXPECT_EQ(rig.assignments->lastTarget(), rig.child);
    EXPECT_EQ(rig.assignments->lastParameter(), 2);
    EXPECT_TRUE(rig.assignments->isChanged());
}

TEST(Assignments, ProgramChangeIsAnnouncedAtIdleAndSuspendsControllersForHalfASecond)
{
    toolkittest::application();
    Rig rig;
    rig.learn(0, 3, -1, 11);
    std::vector<int> announced;
    QObject::connect(rig.assignments, &InstanceAssignments::programChange,
                     [&](int program) { announced.push_back(program); });
    // The program change is only stored while handling the message. It is not announced until
    // idle() runs, and it produces no DSP event.
    rig.send(0xC0, 5, 0);
    EXPECT_EQ(rig.assignments->pendingProgramChange(), 5);
    EXPECT_TRUE(rig.take().empty());
    EXPECT_TRUE(announced.empty());

    QElapsedTimer suspendedFor;
    suspendedFor.start();
    // The clock starts just before idle(), so its elapsed time can only be at least the
    // suspension's, and the check against 500 ms below stays sound.
    rig.plugin.idle();
    EXPECT_EQ(announced, std::vector<int>{5});
    EXPECT_EQ(rig.assignments->pendingProgramChange(), -1);
    EXPECT_TRUE(rig.assignments->isSuspended());
    EXPECT_TRUE(rig.assignments->suspensionTimer().isActive());
    EXPECT_EQ(rig.assignments->suspensionTimer().interval(), 500);
    rig.send(0xB0, 11, 127);
    rig.send(0xB0, 64, 127); // unassigned ones are dropped too
    EXPECT_TRUE(rig.take().empty());
    rig.plugin.idle();
    // The pending program change was reset to -1 by the first idle(), so a second idle() must not
    // announce it again.
    EXPECT_EQ(announced.size(), 1u) << "announced once";

    QCoreApplication::processEvents();
    // The event loop may run late, so the still-suspended check is made only while less than 500
    // ms have passed.
    if (suspendedFor.elapsed() < 500) {
        EXPECT_TRUE(rig.assignments->isSuspended());
        rig.send(0xB0, 11, 127);
        EXPECT_TRUE(rig.take().empty());
    }
    // The suspension ends once half a second has passed, however late the loop runs.
    EXPECT_TRUE(tessalinetest::eventually([&] { return !rig.assignments->isSuspended(); },
                                          [] { QCoreApplication::processEvents(); }));
    EXPECT_GE(suspendedFor.elapsed(), 500);
    rig.send(0xB0, 11, 127);
    EXPECT_EQ(rig.take(), (Strings{"dsp P 3 1.000000"}));
}

TEST(Assignments, AudioThreadPathsNeitherAllocateNorFree)
{
    toolkittest::application();
    Rig rig;
    // Controller 11 gets two assignments: the DSP's parameter 3, then the child's parameter 2
    // through the host with flat index 4. The later one heads the list.
    rig.learn(0, 3, -1, 11);
    rig.learn(1, 2, 4, 11);
    rig.assignments->startLearn(new CTessalineAssignment(rig.child, 5, -1), true);
    const uint8_t cc[3] = {0xB0, 11, 100}, learnIt[3] = {0xB1, 30, 7}, note[3] = {0x90, 60, 1};
    const uint8_t pc[3] = {0xC0, 9, 0};
    EXPECT_NO_ALLOCATION({
        rig.assignments->sendMidi(learnIt, 0, 1); // completes the learn
        rig.assignments->sendMidi(learnIt, 0, 1);
        rig.assignments->sendMidi(cc, 0, 1);
        rig.assignments->applyControlChange(cc);
        rig.assignments->sendMidi(note, 0, 1);
        rig.assignments->sendMidi(pc, 0, 1);
    });
    // A table published by the UI thread is adopted without allocating either.
    rig.assignments->foldLearned();
    // Expected trace: value 7 maps to 7/127 = 0.055118 for each learnIt message. Value 100 maps to
    // 100/127 = 0.787402, once for sendMidi and once for applyControlChange, head first. The note
    // goes out through sendMidi, and the program change logs nothing.
    EXPECT_NO_ALLOCATION(rig.assignments->sendMidi(learnIt, 0, 1));
    EXPECT_EQ(rig.take(), (Strings{"child P 5 0.055118", "child P 5 0.055118", "host C 4 0.787402",
                                   "dsp P 3 0.787402", "host C 4 0.787402", "dsp P 3 0.787402", "dsp S 90 3c 01",
                                   "child P 5 0.055118"}));
}

// Records: count, then slot, path, parameter, mode, min, max, flat index.
std::string recordBytes(const QByteArray& block) { return block.toStdString(); }

// Big-endian 32-bit bytes, the byte order the records use.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// A string as its byte length (two bytes per UTF-16 unit) followed by each unit high byte first.
// For example, u"ab" gives a length of 4 and then 00 61 00 62.
std::string qstring(const std::u16string& s)
{
    std::string out = be32(uint32_t(s.size() * 2));
    for (char16_t ch : s)
        out += {char(ch >> 8), char(ch & 0xFF)};
    return out;
}
// The float's raw bit pattern in big-endian order.
std::string f32(float v) { return be32(std::bit_cast<uint32_t>(v)); }
// One record in written order: slot, target path relative to the instance, parameter, mode, min,
// max, flat index.
std::string record(int32_t slot, const std::u16string& path, int32_t parameter, int32_t mode, float min, float max,
                   int32_t flat)
{
    return be32(uint32_t(slot)) + qstring(path) + be32(uint32_t(parameter)) + be32(uint32_t(mode)) + f32(min)
           + f32(max) + be32(uint32_t(flat));
}

TEST(AssignmentRecords, WriteGoesSlotBySlotEachListFromItsHead)
{
    toolkittest::application();
    Rig rig;
    // With no assignments, write() gives no bytes at all, not even a count.
    EXPECT_TRUE(rig.assignments->write().isEmpty());
    rig.learn(0, 1, -1, 74);
    rig.learn(1, 2, 6, 74, 0.25f, -0.5f);
    rig.learn(0, 3, -1, 7);
    const std::string bytes = recordBytes(rig.assignments->write());
    // Slot 7 is written before 74. Inside slot 74, the later-learned child record ("Reverb/", from
    // ChildDSP's name) comes first. The inverted range 0.25..-0.5 is written as learned, unlike
    // reading, which limits ranges.
    EXPECT_EQ(bytes, be32(3) + record(7, u"", 3, 0, 0.0f, 1.0f, -1) + record(74, u"Reverb/", 2, 0, 0.25f, -0.5f, 6)
                         + record(74, u"", 1, 0, 0.0f, 1.0f, -1));
}

struct ReadCase {
    const char* name;
    // Raw records only; the test prefixes count itself, so count and records are set
    // independently.
    std::string records; // after the count
    int32_t count;
    bool ok;
    Strings lists; // "slot:target.parameter" in list order
};

Strings lists(const Rig& rig)
{
    Strings out;
    const AssignmentTable* t = rig.assignments->table();
    for (int s = 0; t && s < AssignmentTable::kSlots; ++s)
        for (const CTessalineAssignment* a = t->heads[size_t(s)]; a; a = a->next())
            out.push_back(std::to_string(s) + ":" + (a->target == rig.child ? "child." : "dsp.")
                          + std::to_string(a->parameter) + (a->flatIndex >= 0 ? "@" + std::to_string(a->flatIndex) : "")
                          + " " + std::to_string(a->min) + ".." + std::to_string(a->max) + " m"
                          + std::to_string(a->mode));
    return out;
}

std::vector<ReadCase> readCases()
{
    // Slot 131 is the highest slot these cases read successfully, since 132 fails. Path "Reverb"
    // without the slash still resolves to the child in case c.
    const std::string a = record(131, u"", 1, 2, 0.5f, 0.25f, -1);
    const std::string b = record(3, u"Reverb/", 4, 0, 0.0f, 1.0f, 8);
    const std::string c = record(3, u"Reverb", 9, 1, 1.0f, 0.0f, -1);
    return {
        {"AppendsInRecordOrder", a + b + c, 3, true,
         {"3:child.4@8 0.000000..1.000000 m0", "3:child.9 1.000000..0.000000 m1", "131:dsp.1 0.500000..0.250000 m2"}},
        {"SlotBeyondTheListsFails", b + record(132, u"", 1, 0, 0, 1, -1) + c, 3, false,
         {"3:child.4@8 0.000000..1.000000 m0"}},
        {"NegativeSlotFails", record(-1, u"", 1, 0, 0, 1, -1), 1, false, {}},
        {"PathToNoDspFails", b + record(5, u"Nowhere/", 1, 0, 0, 1, -1), 2, false,
         {"3:child.4@8 0.000000..1.000000 m0"}},
        {"PathAboveTheInstanceFails", record(5, u"../", 1, 0, 0, 1, -1), 1, false, {}},
        {"ShortRecordFails", b + a.substr(0, 10), 2, false, {"3:child.4@8 0.000000..1.000000 m0"}},
        // A module keeps what it is given: a range from outside is limited.
        {"NaNInTheRangeFails", b + record(9, u"Reverb/", 2, 0, std::numeric_limits<float>::quiet_NaN(), 1, -1), 2,
         false, {"3:child.4@8 0.000000..1.000000 m0"}},
        {"RangeIsLimitedToTheUnit",
         record(9, u"Reverb/", 2, 0, -std::numeric_limits<float>::infinity(), 3.0e38f, -1)
             + record(9, u"", 1, 0, 1.5f, -0.25f, -1),
         2, true, {"9:child.2 0.000000..1.000000 m0", "9:dsp.1 1.000000..0.000000 m0"}},
        {"ZeroRecordsEmptyTheLists", "", 0, true, {}},
    };
}

class AssignmentRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(AssignmentRead, ReadsRecordsUntilTheFirstBadOne)
{
    toolkittest::application();
    const ReadCase& c = GetParam();
    Rig rig;
    // Every case's expected lists omit this assignment, so even a failed read drops what was there
    // before.
    rig.learn(0, 7, -1, 20); // replaced by any read
    const std::string bytes = be32(uint32_t(c.count)) + c.records;
    EXPECT_EQ(rig.assignments->readFromBytes(QByteArray(bytes.data(), int(bytes.size()))), c.ok);
    EXPECT_EQ(lists(rig), c.lists);
}

INSTANTIATE_TEST_SUITE_P(Records, AssignmentRead, ::testing::ValuesIn(readCases()), tessalinetest::caseName<ReadCase>);

TEST(AssignmentRecords, TooManyRecordsAreNotReadAndVetoedOnesAreDropped)
{
    toolkittest::application();
    Rig rig;
    rig.learn(0, 7, -1, 20);
    // A count of 4097 is refused before any record is read, so the earlier list survives
    // untouched.
    const std::string many = be32(4097) + record(1, u"", 1, 0, 0, 1, -1);
    EXPECT_FALSE(rig.assignments->readFromBytes(QByteArray(many.data(), int(many.size()))));
    EXPECT_EQ(lists(rig), (Strings{"20:dsp.7 0.000000..1.000000 m0"}));

    struct Vetoing : InstanceAssignments {
        using InstanceAssignments::InstanceAssignments;
        bool vetoAssignment(CTessalineAssignment* a) override { return a->parameter == 2; }
    };
    // The replacement is handed to the plug-in object, which owns the assignments. rig.assignments
    // is redirected so lists() and later calls reach the new object.
    auto* vetoing = new Vetoing(&rig.host, rig.router, rig.dsp, rig.plugin.getDspCell());
    rig.plugin.setAssignments(vetoing);
    rig.assignments = vetoing;
    const std::string three =
        be32(3) + record(1, u"", 1, 0, 0, 1, -1) + record(1, u"", 2, 0, 0, 1, -1) + record(2, u"", 3, 0, 0, 1, -1);
    // The vetoed record (parameter 2) is dropped without failing the read; the records around it
    // stay.
    EXPECT_TRUE(vetoing->readFromBytes(QByteArray(three.data(), int(three.size()))));
    EXPECT_EQ(lists(rig), (Strings{"1:dsp.1 0.000000..1.000000 m0", "2:dsp.3 0.000000..1.000000 m0"}));
}

TEST(AssignmentRecords, MidiChunkRoundTripRestoresTheLists)
{
    toolkittest::application();
    Strings saved;
    QByteArray chunk;
    {
        Rig rig;
        rig.learn(1, 2, 6, 74, 0.25f, 0.75f);
        rig.learn(0, 1, -1, 7);
        saved = lists(rig);
        // The first Rig goes out of scope before the second is built, so only the chunk bytes
        // carry the lists across.
        auto block = rig.plugin.getChunk(int32_t(zel::fourCC("midi")));
        ASSERT_TRUE(block);
        chunk = *block;
    }
    Rig rig;
    EXPECT_TRUE(rig.plugin.setChunk(int32_t(zel::fourCC("midi")), chunk.constData(), chunk.size()));
    EXPECT_EQ(lists(rig), saved);
    EXPECT_FALSE(rig.assignments->isChanged()) << "reading records is no change";

    // A count of 4097 fails only the assignments' part.
    QByteArray records;
    {
        QDataStreamQt43 out(&records, QIODevice::WriteOnly);
        out << qint32(4097);
    }
    QByteArray bad;
    {
        QDataStreamQt43 out(&bad, QIODevice::WriteOnly);
        // A full chunk whose only fault is the records' count of 4097, framed by version, name, a
        // zero field, the DSP's data and the trailer.
        out << qint32(CTessalinePlugin::kChunkVersion) << QStringLiteral("Brevando") << qint32(0) << QByteArray("dsp")
            << records << quint32(CTessalinePlugin::kTrailer);
    }
    // This DSP keeps no 'midi' data of its own, so nothing accepted the chunk.
    EXPECT_FALSE(rig.plugin.setChunk(int32_t(zel::fourCC("midi")), bad.constData(), bad.size()));
    // The failed chunk leaves the lists read from the good chunk in place.
    EXPECT_EQ(lists(rig), saved);
}

} // namespace

} // namespace assignments_test
