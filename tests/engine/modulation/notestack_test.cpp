/*
 * Tests MonoNoteStack, the list of held keys for mono playing. push reports whether the new note
 * should sound under the current priority, and release returns the note to fall back to, or null
 * when none is left. Scripts drive push and release with expected results, including overflow past
 * 16 held keys and unknown priorities. Further tests check that whole note records are kept in
 * arrival order and that push and release make no heap allocation.
 */
#include "AllocationCounter.h"
#include "zelMonoNoteStack.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace notestack_test {

using Zel::Q2::MonoNoteStack;

namespace {

MonoNoteStack::Note noteOf(int key, int velocity = 100)
{
    MonoNoteStack::Note n{};
    n.status = 0x10;
    n.key = uint8_t(key);
    n.velocity = uint8_t(velocity);
    // Gain is set to 1 so that only fields a test sets on purpose differ between notes.
    n.gain = 1.0f;
    return n;
}

// Runs a script of "+K:T" / "+K:F" (push key K, expected result) and
// "-K:R" / "-K:-" (release key K, expected key R or none).
void runScript(MonoNoteStack& s, const std::string& script, const std::string& label)
{
    std::istringstream in(script);
    std::string op;
    while (in >> op) {
        const char kind = op[0];
        // A token such as "-62:64" yields kind '-', key 62 from the digits between the sign and
        // the colon, and expected result "64".
        const size_t colon = op.find(':');
        const int key = std::stoi(op.substr(1, colon - 1));
        const std::string expect = op.substr(colon + 1);
        if (kind == '+') {
            EXPECT_EQ(s.push(noteOf(key)), expect == "T") << label << ": " << op;
        } else {
            const MonoNoteStack::Note* n = s.release(key);
            if (expect == "-")
                EXPECT_EQ(n, nullptr) << label << ": " << op;
            else if (!n)
                ADD_FAILURE() << label << ": " << op << " returned none";
            else
                EXPECT_EQ(n->key, std::stoi(expect)) << label << ": " << op;
        }
    }
}

// Pushes of keys from..to, each expecting the given result ('T' or 'F').
std::string pushes(int from, int to, char result)
{
    // For example, pushes(40, 42, 'T') gives "+40:T +41:T +42:T ".
    std::string s;
    for (int k = from; k <= to; ++k)
        s += "+" + std::to_string(k) + ":" + result + " ";
    return s;
}

} // namespace

TEST(MonoNoteStackTest, PriorityCases)
{
    // 17 pushes (keys 40..56): the 17th drops the oldest (40); releasing a
    // dropped key later changes nothing.
    const std::string all17 = pushes(40, 56, 'T');
    const std::string first17 = "+40:T " + pushes(41, 56, 'F');
    const struct {
        const char* label;
        int priority;
        std::string script;
        int count;
    } cases[] = {
        {"last", MonoNoteStack::Last, "+60:T +64:T +62:T -62:64 -64:60 -60:-", 0},
        {"last, repeated key moves to the newest place", MonoNoteStack::Last, "+60:T +64:T +60:T -60:64 -64:-", 0},
        {"last, repeated key is held once", MonoNoteStack::Last, "+60:T +60:T +60:T", 1},
        {"last, release of a key not held", MonoNoteStack::Last, "+60:T +64:T -70:64", 2},
        {"first", MonoNoteStack::First, "+60:T +64:F -60:64 +67:F -64:67 -67:-", 0},
        {"first, releasing a later note keeps the first", MonoNoteStack::First, "+60:T +64:F -64:60", 1},
        {"lowest", MonoNoteStack::Lowest, "+64:T +60:T -60:64 +67:F +62:T -62:64 -64:67", 1},
        {"lowest, repeated low key", MonoNoteStack::Lowest, "+60:T +64:F +60:T -64:60", 1},
        {"highest", MonoNoteStack::Highest, "+60:T +64:T +62:F -64:62 -62:60 -60:-", 0},
        {"highest, repeated key", MonoNoteStack::Highest, "+64:T +60:F +64:T -60:64", 1},
        {"unknown priority acts as last", 7, "+60:T +50:T -50:60", 1},
        {"release of the only key", MonoNoteStack::Highest, "+60:T -60:-", 0},
        {"release on an empty stack", MonoNoteStack::Last, "-60:-", 0},
        {"overflow, last", MonoNoteStack::Last, all17 + "-40:56", 16},
        {"overflow, first", MonoNoteStack::First, first17 + "-40:41 -56:41 -41:42", 14},
        {"overflow, lowest", MonoNoteStack::Lowest, first17 + "-41:42", 15},
        {"overflow, highest", MonoNoteStack::Highest, all17 + "-56:55 -40:55", 15},
    };
    for (const auto& c : cases) {
        MonoNoteStack s;
        // Priority is set straight on the member before any push.
        s._priority = c.priority;
        runScript(s, c.script, c.label);
        EXPECT_EQ(s.count(), c.count) << c.label;
    }
}

TEST(MonoNoteStackTest, KeepsWholeRecordsInArrivalOrder)
{
    // An engine record longer than the note record (a step record) is kept
    // without its tail.
    struct StepRecord {
        MonoNoteStack::Note note;
        float pan, tone, decay, length;
    };
    StepRecord r{noteOf(62, 90), 0.2f, 1.5f, 0.5f, 1.0f};
    r.note.keyOffset = -12;
    r.note.pitchOffset = 0.25f;
    r.note.gain = 0.5f;
    r.note.choke = 1;
    r.note.slice = 7;

    MonoNoteStack s;
    EXPECT_TRUE(s.push(noteOf(60, 10)));
    // push accepts the larger record and stores only its Note part.
    EXPECT_TRUE(s.push(r));
    EXPECT_TRUE(s.push(noteOf(64, 30)));
    ASSERT_EQ(s.count(), 3);
    EXPECT_EQ(s.note(0).key, 60);
    EXPECT_EQ(s.note(1).key, 62);
    EXPECT_EQ(s.note(2).key, 64);

    // Releasing the sounding 64 falls back to 62 with every Note field as pushed, not just key and
    // velocity.
    const MonoNoteStack::Note* n = s.release(64);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->key, 62);
    EXPECT_EQ(n->velocity, 90);
    EXPECT_EQ(n->keyOffset, -12);
    EXPECT_EQ(n->pitchOffset, 0.25f);
    EXPECT_EQ(n->gain, 0.5f);
    EXPECT_EQ(n->choke, 1);
    EXPECT_EQ(n->slice, 7);

    // remove drops a held key without returning a fallback note.
    s.remove(99); // not held: nothing happens
    EXPECT_EQ(s.count(), 2);
    s.remove(60);
    EXPECT_EQ(s.count(), 1);
    EXPECT_EQ(s.note(0).key, 62);
}

TEST(MonoNoteStackTest, PushAndReleaseDoNotAllocate)
{
    MonoNoteStack s;
    s._priority = MonoNoteStack::Lowest;
    // Fifty pushes exceed the 16-key capacity. Releasing all fifty keys still leaves the stack
    // empty, with no allocation in either loop.
    EXPECT_NO_ALLOCATION({
        for (int k = 30; k < 80; ++k)
            s.push(noteOf(k));
        for (int k = 30; k < 80; ++k)
            s.release(k);
    });
    EXPECT_EQ(s.count(), 0);
}

} // namespace notestack_test
