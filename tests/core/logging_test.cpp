/*
 * Tests the logging layer: console streams that write a prefixed line to standard error and the
 * debugger, logger keys packed from short names, the global LoggerRegistry with its stream slots,
 * and the level-masked Q2 print functions. Constructing a LoggerRegistry makes it the global one;
 * a later registry takes over the earlier one's slots, and deleting the global registry deletes
 * its streams and clears the global pointer. The Registries fixture recreates a global registry
 * after each test, and the Q2Print fixture resets the level mask.
 */
#include "DebugCapture.h"
#include "zelLogging.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace logging_test {

using zel::LoggerRegistry;

namespace {

TEST(ConsoleOutputStream, WritesOneLineToBothOutputsUnlessMuted)
{
    zel::ConsoleOutputStream stream("[Q2] ");
    EXPECT_EQ(stream.getMuted(), 0);
    {
        zel::test::DebugCapture debugger;
        ::testing::internal::CaptureStderr();
        // One write gives one line: the prefix, the text and an added newline.
        stream.write("hello");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Q2] hello\n");
        EXPECT_EQ(debugger.lines(), std::vector<std::string>{"[Q2] hello\n"});
    }
    // Muting silences standard error only; the debugger still receives the line.
    stream.setMuted(1);
    {
        zel::test::DebugCapture debugger;
        ::testing::internal::CaptureStderr();
        stream.write("quiet");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(debugger.lines(), std::vector<std::string>{"[Q2] quiet\n"});
    }
}

TEST(LoggerKeys, NamesReadFromTheKeyBytes)
{
    // The first character goes above the next, so "Q2" packs as 'Q' << 8 | '2'.
    static_assert(LoggerRegistry::makeKey("Q2") == ('Q' << 8 | '2'));
    // The name is the run of nonzero bytes counted up from the low byte; a zero byte ends it and
    // higher bytes are ignored. Names longer than eight characters keep their first eight.
    const struct {
        int64_t key;
        const char* name;
    } cases[] = {
        {LoggerRegistry::makeKey("Q2"), "Q2"},
        {LoggerRegistry::makeKey("Engine"), "Engine"},
        {LoggerRegistry::makeKey("ABCDEFGH"), "ABCDEFGH"},
        {LoggerRegistry::makeKey("ABCDEFGHIJ"), "ABCDEFGH"},
        {0x41004242, "BB"}, // a zero byte ends the name
        {0, ""},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(LoggerRegistry::keyName(tc.key), tc.name) << tc.name;
}

// Tells the test when it is deleted.
class TrackedStream : public zel::IDebugStream {
public:
    explicit TrackedStream(bool* deleted) : _deleted(deleted) {}
    ~TrackedStream() override { *_deleted = true; }
    void write(const char*) override {}

private:
    bool* _deleted;
};

// Each test leaves a fresh global registry behind.
struct Registries : ::testing::Test {
    // Tests may delete the global registry; a new one is made here so the next test finds a global
    // registry.
    ~Registries() override
    {
        if (!LoggerRegistry::global())
            new LoggerRegistry;
    }
};

TEST_F(Registries, CreatedStreamsCarryTheBracketedName)
{
    auto* registry = new LoggerRegistry;
    EXPECT_EQ(LoggerRegistry::global(), registry);
    // The created stream is a ConsoleOutputStream prefixed with the bracketed key name; the caller
    // owns it and deletes it below.
    zel::IDebugStream* stream = registry->createStream(LoggerRegistry::makeKey("Q2"));
    auto* console = dynamic_cast<zel::ConsoleOutputStream*>(stream);
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->getPrefix(), "[Q2] ");
    {
        zel::test::DebugCapture debugger;
        // Muted, so only the debugger capture sees the line.
        console->setMuted(1);
        console->write("ready");
        EXPECT_EQ(debugger.all(), "[Q2] ready\n");
    }
    EXPECT_TRUE(registry->getStreams().empty()) << "creating a stream does not register it";
    delete stream;

    // The first request for a key creates an empty slot and registers it; later requests return
    // the same slot.
    zel::DebugStreamSlot* slot = registry->getStreamSlot(7);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->stream, nullptr);
    EXPECT_EQ(registry->getStreamSlot(7), slot);
    EXPECT_EQ(registry->getStreams().size(), 1u);
    // Deleting the global registry clears the global pointer.
    delete registry;
    EXPECT_EQ(LoggerRegistry::global(), nullptr);
}

TEST_F(Registries, ANewRegistryTakesOverTheStreams)
{
    bool deleted = false;
    auto* first = new LoggerRegistry;
    zel::DebugStreamSlot* slot = first->getStreamSlot(LoggerRegistry::makeKey("Q2"));
    // The slot's stream is owned by whichever registry holds the slot.
    slot->stream = new TrackedStream(&deleted);

    // The new registry becomes global, takes over the first registry's slots and deletes it
    // without deleting their streams.
    auto* second = new LoggerRegistry; // deletes first
    EXPECT_FALSE(deleted) << "the stream changed hands";
    EXPECT_EQ(LoggerRegistry::global(), second);
    EXPECT_EQ(second->getStreamSlot(LoggerRegistry::makeKey("Q2")), slot) << "the same slot";

    delete second;
    // Deleting the registry that now holds the slot deletes its stream.
    EXPECT_TRUE(deleted) << "the global registry deletes what it holds";
    EXPECT_EQ(LoggerRegistry::global(), nullptr);
}

TEST_F(Registries, DeletingTheGlobalRegistryDeletesItsStreams)
{
    bool deleted = false;
    auto* registry = new LoggerRegistry;
    registry->getStreamSlot(LoggerRegistry::makeKey("Q2"))->stream = new TrackedStream(&deleted);
    // A slot with a null stream must not upset the registry's destruction.
    registry->getStreamSlot(LoggerRegistry::makeKey("Empty")); // a slot holding null
    delete registry;
    EXPECT_TRUE(deleted);
}

struct Q2Print : ::testing::Test {
    ~Q2Print() override { Zel::Q2::setQ2DebugLevelMask(0); }
    zel::test::DebugCapture debugger;
};

// Level 0 always prints; any other level prints only when it shares a bit with the mask. With mask
// 3, level 4 stays hidden (4 & 3 is 0) while level 1 shows; with mask 4, levels 4 and 6 show and
// level 1 does not.
TEST_F(Q2Print, LevelZeroAlwaysOtherLevelsByMask)
{
    Zel::Q2::setQ2DebugLevelMask(0);
    Zel::Q2::q2Print(0, "instance %p", static_cast<void*>(nullptr));
    Zel::Q2::q2Print(4, "hidden %d", 4);
    Zel::Q2::setQ2DebugLevelMask(3);
    Zel::Q2::q2Print(4, "still hidden");
    Zel::Q2::q2Print(1, "level %d", 1);
    Zel::Q2::setQ2DebugLevelMask(4);
    Zel::Q2::q2Print(4, "shown %s", "now");
    Zel::Q2::q2Print(6, "shared bit");
    Zel::Q2::q2Print(1, "off again");

    const std::vector<std::string> expected = {
        "[Q2] instance (nil)\n", "[Q2] level 1\n", "[Q2] shown now\n", "[Q2] shared bit\n"};
    EXPECT_EQ(debugger.lines(), expected);
}

TEST_F(Q2Print, LongMessagesAreCutAndKeepTheirLineEnd)
{
    // 3000 characters are cut to 1023, and the line end is still added after the cut.
    const std::string longText(3000, 'x');
    Zel::Q2::q2Print(0, "%s", longText.c_str());
    ASSERT_EQ(debugger.lines().size(), 1u);
    EXPECT_EQ(debugger.lines()[0], "[Q2] " + std::string(1023, 'x') + "\n");

    debugger.clear();
    // Unformatted output gets the same prefix and newline.
    Zel::Q2::q2DebugOutput("direct");
    EXPECT_EQ(debugger.all(), "[Q2] direct\n");
}

} // namespace

} // namespace logging_test
