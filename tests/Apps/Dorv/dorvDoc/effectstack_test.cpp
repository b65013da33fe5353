// Effect stacks and effects: list changes and their events, rendering with
// latency compensation, parameter values from automation, copies, and the
// XML with its reading faults.

#include <gtest/gtest.h>

#include <typeinfo>

#include "doctestsupport.h"
#include "dorvDoc/EffectStackControl.h"
#include "dorvDoc/EffectStackDoc.h"

namespace effectstack_test {

using namespace dorvtest;

namespace {

// A stack that lets its control go at the end of the test.
struct Stack {
    // Wrapper for a stack whose control holds a reference to it (refCount 2, tested below). The
    // destructor releases it.
    Stack() : doc(new EffectStackDoc) {}
    ~Stack() { doc->release(); }
    EffectStackDoc* operator->() const { return doc.get(); }
    ref_ptr<EffectStackDoc> doc;
};

// Names list events by kind. Any EffectListEvent that is neither an added nor a remove event is
// counted as "removed".
std::string listEventName(ObservedSubject*, Event* e)
{
    auto* l = dynamic_cast<EffectListEvent*>(e);
    if (!l)
        return {};
    const char* kind = dynamic_cast<EffectAddedEvent*>(e)    ? "added "
                       : dynamic_cast<EffectRemoveEvent*>(e) ? "remove "
                                                             : "removed ";
    return kind + l->effect->name.toStdString();
}

// A bare effect that is bypassed and takes every channel by default.
ref_ptr<EffectDoc> named(const char* name, bool bypass = true, uint64_t channels = ~uint64_t(0))
{
    ref_ptr<EffectDoc> e(new EffectDoc);
    e->name = name;
    e->bypass = bypass;
    e->channels = channels;
    return e;
}

// An effect with three parameters read from its XML (the only way
// parameters come in without a plug-in).
const QByteArray kThreeParams = "<Effect><Name>Delay</Name><Channels>3</Channels>"
                                "<Param><idx>0</idx><value>0.25</value><name>time</name></Param>"
                                "<Param><idx>2</idx><value>0.75</value><name>mix</name></Param>"
                                "<Param><idx>1</idx><value>0.5</value><name>feedback</name></Param></Effect>";

// The order builds as a; then a, b; then c, a, b. Index 4 with three effects and -1 are refused.
// The refused effect's refCount of 1 shows the stack kept no reference. Inserted effects get the
// stack's control.
TEST(EffectStack, InsertAtTheCountAppendsAndOutsideIsRefusedWithoutEvents)
{
    Stack stack;
    EventLog log(*stack.doc, &listEventName);
    EXPECT_EQ(stack->insertEffect(0, named("a")), 0);
    EXPECT_EQ(stack->insertEffect(1, named("b")), 0);
    EXPECT_EQ(stack->insertEffect(0, named("c")), 0);
    ref_ptr<EffectDoc> refused = named("x");
    EXPECT_EQ(stack->insertEffect(4, refused), Err::InvalidArgument);
    EXPECT_EQ(stack->insertEffect(-1, refused), Err::InvalidArgument);
    EXPECT_EQ(refused->refCount(), 1); // given back
    EXPECT_FALSE(stack->removeEffect(5));
    EXPECT_FALSE(stack->removeEffect(-1));
    ASSERT_EQ(stack->EffectCount(), 3);
    EXPECT_EQ(stack->Effects()[0]->name, "c");
    EXPECT_EQ(stack->Effects()[2]->name, "b");
    EXPECT_EQ(stack->Effects()[1]->control(), stack->control());

    // Removal posts "remove" before and "removed" after. It clears the effect's control and its
    // observers.
    ref_ptr<EffectDoc> removed = stack->removeEffect(1);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->name, "a");
    EXPECT_EQ(removed->control(), nullptr);
    EXPECT_EQ(removed->observerCount(), 0);
    EXPECT_EQ(log.names, (std::vector<std::string>{"added a", "added b", "added c", "remove a", "removed a"}));
}

// An effect's events reach the stack's observers wrapped in ChildChangedEvent. A matrix event is
// wrapped twice: in the effect, then in the stack.
TEST(EffectStack, EffectEventsReachTheStacksObserversWrapped)
{
    Stack stack;
    ref_ptr<EffectDoc> e = readNew<EffectDoc>(kThreeParams);
    stack->insertEffect(0, e);
    std::vector<std::string> seen;
    EventLog log(*stack.doc, [&](ObservedSubject*, Event* event) -> std::string {
        auto* child = dynamic_cast<ChildChangedEvent*>(event);
        if (!child)
            return {};
        if (auto* p = dynamic_cast<EffectParamChangedEvent*>(child->childEvent))
            return "param " + std::to_string(p->index);
        if (auto* inner = dynamic_cast<ChildChangedEvent*>(child->childEvent))
            return dynamic_cast<EffectMatrixParamChangedEvent*>(inner->childEvent) ? "matrix" : "?";
        return "other";
    });
    // Setting the value a parameter already has posts nothing. Index 3 of three parameters is
    // refused without an event.
    EXPECT_EQ(e->setParam(2, 0.75f), 0); // unchanged
    EXPECT_EQ(e->setParam(2, 0.8f), 0);
    EXPECT_EQ(e->setParam(3, 0.8f), Err::InvalidArgument);
    e->matrix(1)->setPoint(60, 0, 0.5f);
    EXPECT_EQ(log.names, (std::vector<std::string>{"param 2", "matrix"}));
}

TEST(EffectStack, CopyToPostsTheTargetsRemovalsThenTheAdditions)
{
    Stack source;
    source->insertEffect(0, named("a"));
    source->insertEffect(1, readNew<EffectDoc>(kThreeParams));
    Stack target;
    target->insertEffect(0, named("old"));
    EventLog log(*target.doc, &listEventName);
    // All of the target's removals are posted before any addition.
    source->copyTo(target.doc);
    EXPECT_EQ(log.names, (std::vector<std::string>{"remove old", "removed old", "added a", "added Delay"}));
    EXPECT_TRUE(source->isEqual(*target.doc));
    EXPECT_NE(target->Effects()[1], source->Effects()[1]); // copies, not shared

    target->Effects()[1]->setParam(0, 0.9f);
    EXPECT_FALSE(source->isEqual(*target.doc));
    // copyTo(nullptr) returns a new stack, which must be released like the wrapped ones.
    ref_ptr<EffectStackDoc> fresh = source->copyTo(nullptr);
    EXPECT_TRUE(fresh->isEqual(*source.doc));
    fresh->release();
}

// Source and destination are the same buffer at offset 0, so the check shows both effects leave
// the samples untouched.
TEST(EffectStack, BypassedEffectsAndEffectsWithoutChannelsPassTheAudio)
{
    Stack stack;
    stack->insertEffect(0, named("bypassed", true));
    stack->insertEffect(1, named("no channels", false, 0));
    ChannelBuffer buffer(8);
    buffer.setChannels(2);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 8; ++k)
            buffer.channel(c)[k] = float(c * 10 + k);
    EXPECT_EQ(stack->apply(8, &buffer, 0, &buffer, 0, 2), 0);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(buffer.channel(c)[k], float(c * 10 + k));
}

// An effect read with Channels but no bypass element is treated as bypassed. With bypass False it
// must process. Its failure is logged by the effect, then by the stack, and returned.
TEST(EffectStack, AnEffectSwitchedOnCannotProcessAndStopsTheStack)
{
    FailureLog failures;
    Stack stack;
    // "Channels" 3 without "bypass": bypassed, applies.
    readInto(*stack.doc,
             "<EffectStack><Effect><Channels>3</Channels></Effect></EffectStack>", "EffectStack");
    ChannelBuffer buffer(4);
    buffer.setChannels(2);
    EXPECT_EQ(stack->apply(4, &buffer, 0, &buffer, 0, 2), 0);
    EXPECT_TRUE(failures.messages().empty());

    Stack on;
    readInto(*on.doc,
             "<EffectStack><Effect><Channels>3</Channels><bypass>False</bypass></Effect></EffectStack>",
             "EffectStack");
    EXPECT_EQ(on->apply(4, &buffer, 0, &buffer, 0, 2), Err::InvalidArgument);
    EXPECT_EQ(failures.messages(),
              (std::vector<std::string>{
                  "Apps/Dorv/src/dorvDoc/EffectDoc(710):EffectDoc::apply(): _load( effneeded ) fails with rc=-971",
                  "Apps/Dorv/src/dorvDoc/EffectStackDoc(183):EffectStackDoc::apply(): Effects()[i]->apply( length, "
                  "srcchannels, srcoffset, srcchannels, srcoffset, channelcnt ) fails with rc=-971"}));

    EffectDelayStates states;
    EXPECT_EQ(on->initDelayStates(states), 0);
    // With delay states, the stack fails on a different path, seen in the last logged message.
    EXPECT_EQ(on->apply(4, &buffer, 0, &buffer, 0, 2, &states), Err::InvalidArgument);
    EXPECT_EQ(failures.messages().back(),
              "Apps/Dorv/src/dorvDoc/EffectStackDoc(151):EffectStackDoc::apply(): eff->apply( length, srcchannels, "
              "srcoffset, srcchannels, srcoffset, channelcnt ) fails with rc=-971");
}

// The effect processes only channel 0 (mask 0x1), so channel 1 is delayed by state.delay to stay
// in step. Left samples pass unchanged because the effect is bypassed.
TEST(EffectStack, UnprocessedChannelsAreDelayedAcrossBlocks)
{
    Stack stack;
    stack->insertEffect(0, named("left only", true, 0x1));
    EffectDelayStates states;
    stack->initDelayStates(states);
    ASSERT_EQ(states.size(), 1u);
    EffectDelayState& state = *states[0];
    EXPECT_EQ(state.work.channels(), 2);
    EXPECT_EQ(state.work.frames(), 4096);
    // The delay and the tail sizes are set by hand, so no plug-in is needed.
    state.delay = 4;
    for (ChannelBuffer* tail : {&state.tailA, &state.tailB}) {
        tail->setChannels(2);
        tail->setFrames(4);
    }
    const int total = 15;
    std::vector<float> left;
    std::vector<float> right;
    // Blocks of 3 frames at offset 1 of a 5-frame buffer.
    ChannelBuffer buffer(5);
    buffer.setChannels(2);
    // Five blocks of 3 frames, each at offset 1 of the 5-frame buffer, so a block runs shorter
    // than the 4-frame delay.
    for (int start = 0; start < total; start += 3) {
        for (int k = 0; k < 3; ++k) {
            buffer.channel(0)[1 + k] = float(start + k + 1);
            buffer.channel(1)[1 + k] = float(100 + start + k + 1);
        }
        ASSERT_EQ(stack->apply(3, &buffer, 1, &buffer, 1, 2, &states), 0);
        for (int k = 0; k < 3; ++k) {
            left.push_back(buffer.channel(0)[1 + k]);
            right.push_back(buffer.channel(1)[1 + k]);
        }
    }
    for (int k = 0; k < total; ++k) {
        EXPECT_EQ(left[size_t(k)], float(k + 1)) << k;
        // Right input at position k is 100 + k + 1, and the output is the input 4 frames earlier:
        // 100 + (k - 4) + 1 = 100 + k - 3. The first 4 frames are 0.
        EXPECT_EQ(right[size_t(k)], k < 4 ? 0.0f : float(100 + k - 3)) << k;
    }

    // Blocks longer than the delay take the other path: the same delay.
    state.tailA.clear(0, 4);
    state.tailB.clear(0, 4);
    ChannelBuffer block(6);
    block.setChannels(2);
    std::vector<float> out;
    for (int start = 0; start < 12; start += 6) {
        for (int k = 0; k < 6; ++k)
            block.channel(1)[k] = float(start + k + 1);
        stack->apply(6, &block, 0, &block, 0, 2, &states);
        out.insert(out.end(), block.channel(1), block.channel(1) + 6);
    }
    // Blocks of 6 are longer than the delay, yet they give the same shift: 4 zeros, then 1 to 8.
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// Records are matched by position. The first keeps its delay of 7, a new effect adds a record with
// 0, and an empty stack empties the list.
TEST(EffectStack, InitDelayStatesKeepsExistingRecords)
{
    Stack stack;
    stack->insertEffect(0, named("a"));
    EffectDelayStates states;
    stack->initDelayStates(states);
    states[0]->delay = 7;
    stack->insertEffect(1, named("b"));
    stack->initDelayStates(states);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0]->delay, 7);
    EXPECT_EQ(states[1]->delay, 0);
    stack->removeEffect(0);
    stack->removeEffect(0);
    stack->initDelayStates(states);
    EXPECT_TRUE(states.empty());
}

TEST(EffectStack, ApplyMatricesTakesAutomatedValuesFromTheSourceWhenTheStacksMatch)
{
    Stack program;
    ref_ptr<EffectDoc> source = readNew<EffectDoc>(kThreeParams);
    source->matrix(1)->automation = EffectMatrixDoc::ByKey;
    source->matrix(1)->setPoint(0, 0, 0.2f);
    source->matrix(1)->setPoint(64, 0, 0.6f);
    program->insertEffect(0, source);

    Stack rendered;
    ref_ptr<EffectDoc> target = source->copyTo(nullptr);
    target->setParam(0, 0.0f);
    target->setParam(1, 0.0f);
    rendered->insertEffect(0, target);
    Stack longer;
    longer->insertEffect(0, source->copyTo(nullptr));
    longer->insertEffect(1, named("extra"));

    // The effect counts differ, so nothing is taken, and the 0.5 read from XML stays.
    longer->applyMatrices(*program.doc, 32, 0); // counts differ: nothing
    EXPECT_FLOAT_EQ(longer->Effects()[0]->params[1].value, 0.5f);
    // Key 32 with expression 5. Effects that are by key ignore the expression.
    rendered->applyMatrices(*program.doc, 32, 5);
    EXPECT_FLOAT_EQ(target->params[0].value, 0.25f); // not automated: the source's value
    // The new matrix interpolates linearly: 0.2 + 0.4 * 32/64 = 0.4.
    EXPECT_FLOAT_EQ(target->params[1].value, 0.4f);  // the matrix at key 32
    EXPECT_FLOAT_EQ(target->params[2].value, 0.75f);

    // Another plug-in takes nothing.
    ref_ptr<EffectDoc> other = readNew<EffectDoc>(kThreeParams);
    other->params[1].value = 0.0f;
    // Once the source names another plug-in, the effects no longer match and nothing is copied.
    source->setEffect("other");
    other->applyMatrices(*source, 32, 0);
    EXPECT_EQ(other->params[1].value, 0.0f);
}

TEST(EffectStack, CommandManagerBindsTheControlUntilItIsUnbound)
{
    ref_ptr<EffectStackDoc> stack(new EffectStackDoc);
    EffectStackControl* control = stack->control();
    EXPECT_EQ(control->stack(), stack);
    EXPECT_EQ(stack->refCount(), 2); // the control's reference
    EXPECT_EQ(control->CmdMgr(), nullptr);
    stack->insertEffect(0, named("a"));
    // Never dereferenced. closeEffectParamGroup with no open group does not call the manager.
    auto* manager = reinterpret_cast<CommandManager*>(0x1000); // only compared
    stack->setCommandManager(manager);
    EXPECT_EQ(control->CmdMgr(), manager);
    EXPECT_EQ(stack->Effects()[0]->control(), control);
    EXPECT_EQ(control->closeEffectParamGroup(), 0);

    // Binding nullptr drops the control's reference to the stack for good. A later manager is not
    // taken.
    stack->setCommandManager(nullptr);
    EXPECT_FALSE(control->stack());
    EXPECT_EQ(stack->refCount(), 1);
    EXPECT_EQ(stack->Effects()[0]->control(), control); // effects keep the pointer
    stack->setCommandManager(manager);
    EXPECT_FALSE(control->stack()); // not bound again
    EXPECT_EQ(control->CmdMgr(), nullptr);
}

TEST(EffectXml, ParamsAreWrittenFromTheLastAndReadBackInIndexOrder)
{
    ref_ptr<EffectDoc> effect = readNew<EffectDoc>(kThreeParams);
    ASSERT_EQ(effect->ParamCount(), 3);
    EXPECT_EQ(effect->GetParamName(1), "feedback");
    EXPECT_EQ(effect->GetParamName(3), "");
    EXPECT_EQ(effect->MatrixCount(), 3); // every parameter has its matrix
    // Only matrix 2 gets a point, yet all three matrices are written.
    effect->matrix(2)->setPoint(10, 0, 0.0f);
    const QByteArray xml = xmlOf(*effect);
    const int i2 = xml.indexOf("<idx>2</idx>");
    const int i1 = xml.indexOf("<idx>1</idx>");
    const int i0 = xml.indexOf("<idx>0</idx>");
    // Parameters are written from the last index down to 0.
    EXPECT_TRUE(i2 >= 0 && i2 < i1 && i1 < i0) << xml.constData();
    EXPECT_EQ(xml.count("<EffectMatrixDoc>"), 3);

    ref_ptr<EffectDoc> back = readNew<EffectDoc>(xml);
    ASSERT_EQ(back->ParamCount(), 3);
    EXPECT_EQ(back->params[0].name, "time");
    EXPECT_EQ(back->params[2].value, 0.75f);
    EXPECT_TRUE(back->hasAutomation(2));
    EXPECT_TRUE(back->isEqual(*effect));
    EXPECT_EQ(back->uid, effect->uid);
}

TEST(EffectXml, ChannelMaskAndFlags)
{
    struct Case {
        const char* element;
        uint64_t mask;
    };
    // -1 means every channel. A missing or non-numeric element gives 0. The int64 minimum gives
    // only the top bit, because the mask is read as a signed 64-bit number.
    const Case cases[] = {
        {"<Effect><Channels>-1</Channels></Effect>", ~uint64_t(0)},
        {"<Effect><Channels>5</Channels></Effect>", 5},
        {"<Effect></Effect>", 0},
        {"<Effect><Channels>three</Channels></Effect>", 0},
        {"<Effect><Channels>-9223372036854775808</Channels></Effect>", uint64_t(1) << 63},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readNew<EffectDoc>(c.element)->channels, c.mask) << c.element;

    // The characters <, & and > in the name must be escaped when written and restored when read.
    ref_ptr<EffectDoc> all = named("all <&>");
    all->automationEffect = true;
    const QByteArray xml = xmlOf(*all);
    EXPECT_TRUE(xml.contains("<Channels>-1</Channels>"));
    EXPECT_TRUE(xml.contains("<bypass>True</bypass>"));
    EXPECT_TRUE(xml.contains("<AutomationEffect>True</AutomationEffect>"));
    EXPECT_TRUE(xml.contains("<InterpolationPoint>False</InterpolationPoint>"));
    ref_ptr<EffectDoc> back = readNew<EffectDoc>(xml);
    EXPECT_EQ(back->channels, ~uint64_t(0));
    EXPECT_EQ(back->name, "all <&>");
    EXPECT_TRUE(back->isEqual(*all));
}

// The first effect names a plug-in that cannot be loaded. It drops its parameters and matrices and
// raises one alert. The plain second effect raises none.
TEST(EffectXml, AnIdentifiedEffectKeepsNoParametersAndAlertsOnce)
{
    Alerts alerts;
    Stack stack;
    readInto(*stack.doc,
             "<EffectStack><Effect><Effect>Reverb X</Effect><Name>Hall</Name>"
             "<Param><idx>0</idx><value>0.5</value><name>size</name></Param></Effect>"
             "<Effect><Name>plain</Name></Effect></EffectStack>",
             "EffectStack");
    ASSERT_EQ(stack->EffectCount(), 2);
    const ref_ptr<EffectDoc>& e = stack->Effects()[0];
    EXPECT_EQ(e->Effect(), "Reverb X");
    EXPECT_EQ(e->Name(), "Hall");
    EXPECT_EQ(e->ParamCount(), 0);
    EXPECT_EQ(e->MatrixCount(), 0);
    EXPECT_EQ(Alerts::lines(),
              (std::vector<std::string>{"Effect|cannot init vst effect Reverb X. Please check installation!"}));
    // The identifier is kept for the next save.
    EXPECT_TRUE(xmlOf(*e).contains("<Effect>Reverb X</Effect>"));
}

// Indexes 2000000000 and -1 are ignored, while 65535 is taken, which makes 65536 parameters. A
// Param without idx leaves index 0 at 0.
TEST(EffectXml, ParameterIndexesAboveTheLimitAreIgnored)
{
    ref_ptr<EffectDoc> e = readNew<EffectDoc>(
        "<Effect><Param><idx>2000000000</idx><value>1</value></Param>"
        "<Param><idx>-1</idx><value>1</value></Param>"
        "<Param><idx>65535</idx><value>0.5</value></Param><Param><value>1</value></Param></Effect>");
    EXPECT_EQ(e->ParamCount(), 65536);
    EXPECT_EQ(e->params[65535].value, 0.5f);
    EXPECT_EQ(e->params[0].value, 0.0f);
}

// A chunk is written as base64 of its qCompress form and read back to the same bytes. With no
// chunk, no element is written.
TEST(EffectXml, AChunkReadIsWrittenBackInTheSameForm)
{
    ref_ptr<EffectDoc> e(new EffectDoc);
    e->chunk = QByteArray("plug-in state \x01\x02\x00\xff", 18);
    const QByteArray xml = xmlOf(*e);
    EXPECT_TRUE(xml.contains("<chunk>" + qCompress(e->chunk).toBase64() + "</chunk>"));
    ref_ptr<EffectDoc> back = readNew<EffectDoc>(xml);
    EXPECT_EQ(back->chunk, e->chunk);
    // An effect with no chunk writes no chunk element at all.
    EXPECT_FALSE(xmlOf(*ref_ptr<EffectDoc>(new EffectDoc)).contains("<chunk>"));
}

// A stored chunk is its length (4 bytes, big-endian) and a zlib stream; a
// length that the stream cannot hold, or that it does not give, refuses the
// chunk with a logged reason, and the effect keeps the chunk it had.
TEST(EffectXml, ChunksThatClaimAnotherSizeAreRefused)
{
    const QByteArray state("plug-in state \x01\x02\x00\xff", 18);
    const QByteArray packed = qCompress(state);
    const QByteArray stream = packed.mid(4);
    // Builds a stored chunk: a 4-byte big-endian length followed by a body.
    auto claiming = [&](uint32_t length, const QByteArray& body) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char(length >> (24 - 8 * i));
        return b + body;
    };
    const std::string prefix = "Apps/Dorv/src/dorvDoc/EffectDoc:EffectDoc::readXml(): effect state chunk refused: ";
    const int n = int(stream.size());
    // Lengths above 1032 times the compressed size are refused before any decompression. Lengths
    // within that bound are refused when the decompressed size differs. Fewer than 4 bytes cannot
    // hold a length at all.
    const struct {
        const char* what;
        QByteArray stored;
        std::string reason;
    } cases[] = {
        {"the int32 maximum", claiming(0x7fffffff, stream),
         "2147483647 bytes claimed from " + std::to_string(n) + " compressed bytes"},
        {"the uint32 maximum", claiming(0xffffffff, stream),
         "4294967295 bytes claimed from " + std::to_string(n) + " compressed bytes"},
        {"more than deflate gives", claiming(uint32_t(1032 * n + 1), stream),
         std::to_string(1032 * n + 1) + " bytes claimed from " + std::to_string(n) + " compressed bytes"},
        {"more than the stream holds", claiming(1000, stream), "1000 bytes claimed, 18 decompressed"},
        {"less than the stream holds", claiming(3, stream), "3 bytes claimed, 18 decompressed"},
        {"no stream", claiming(5, QByteArray()), "5 bytes claimed from 0 compressed bytes"},
        {"a broken stream", claiming(18, QByteArray(12, 'x')), "18 bytes claimed, 0 decompressed"},
        {"no length", QByteArray("ab"), "2 bytes are too few"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FailureLog failures;
        ref_ptr<EffectDoc> e(new EffectDoc);
        e->chunk = "kept";
        // Reads into the effect that already holds "kept", so the test can check that a refused
        // chunk leaves the old one. The Name element is still read.
        readNew<EffectDoc>("<Effect><Name>Delay</Name><chunk>" + c.stored.toBase64() + "</chunk></Effect>", e);
        EXPECT_EQ(e->chunk, QByteArray("kept"));
        EXPECT_EQ(e->name, "Delay");
        EXPECT_EQ(failures.messages(), std::vector<std::string>{prefix + c.reason});
    }
    // The stored form itself is read.
    FailureLog failures;
    EXPECT_EQ(readNew<EffectDoc>("<Effect><chunk>" + packed.toBase64() + "</chunk></Effect>")->chunk, state);
    EXPECT_TRUE(failures.messages().empty());
}

// Reading the XML into a fresh stack posts one addition per effect, and keeps the uid.
TEST(EffectXml, StackRoundTrip)
{
    Stack stack;
    stack->insertEffect(0, readNew<EffectDoc>(kThreeParams));
    stack->insertEffect(1, named("second", false, 6));
    stack->Effects()[0]->matrix(0)->setPoint(1, 2, 0.5f);
    const QByteArray xml = xmlOf(*stack.doc);
    EXPECT_TRUE(xml.startsWith("<EffectStack>"));
    Stack back;
    EventLog log(*back.doc, &listEventName);
    readInto(*back.doc, xml, "EffectStack");
    EXPECT_EQ(log.names, (std::vector<std::string>{"added Delay", "added second"}));
    EXPECT_TRUE(back->isEqual(*stack.doc));
    EXPECT_EQ(back->uid, stack->uid);
}

} // namespace

} // namespace effectstack_test
