/*
 * Checks the state stream shared by processor and controller: a count, that many little-endian
 * float parameter values, then length-prefixed records. Restoring a stream reports its records to
 * the DSP as properties tagged with four characters. le32 and lef build streams byte by byte, save
 * and restore pass them through a MemoryStream, and tags prints the DSP's property log. The tests
 * cover round trips, older layouts starting with "CcnK" or "VstW", truncation at every offset,
 * malformed and random input, and clamping of stored values for the host.
 */
#include "AllocationCounter.h"
#include "VstRig.h"
#include "ZelVstState.h"
#include "zelRandom.h"

#include "public.sdk/source/common/memorystream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace state_test {

namespace {

using namespace vsttest;

// Four bytes, least significant first, whatever the machine's order; le32(8) is byte 8 followed by
// three zero bytes.
std::string le32(int32_t v)
{
    const uint32_t u = uint32_t(v);
    return {char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
}
// Copies the float's bit pattern through memcpy and writes it like an int.
std::string lef(float f)
{
    int32_t v;
    std::memcpy(&v, &f, 4);
    return le32(v);
}

std::string save(IComponent* component)
{
    IPtr<MemoryStream> stream = owned(new MemoryStream);
    // A failed getState is reported, but whatever was written is still returned.
    EXPECT_EQ(component->getState(stream), kResultOk);
    return std::string(stream->getData(), size_t(stream->getSize()));
}
std::string save(IEditController* controller)
{
    IPtr<MemoryStream> stream = owned(new MemoryStream);
    EXPECT_EQ(controller->getState(stream), kResultOk);
    return std::string(stream->getData(), size_t(stream->getSize()));
}
tresult restore(IComponent* component, const std::string& bytes)
{
    IPtr<MemoryStream> stream = owned(new MemoryStream(const_cast<char*>(bytes.data()), TSize(bytes.size())));
    return component->setState(stream);
}
tresult restore(IEditController* controller, const std::string& bytes)
{
    IPtr<MemoryStream> stream = owned(new MemoryStream(const_cast<char*>(bytes.data()), TSize(bytes.size())));
    return controller->setState(stream);
}

// Prints each id high byte first. An id from zel::fourCC therefore reads as its four letters, as
// the expected strings here require.
std::string tags(const std::vector<uint32_t>& log)
{
    std::string s;
    for (uint32_t id : log)
        s += std::string{char(id >> 24), char(id >> 16), char(id >> 8), char(id)} + " ";
    return s;
}

// A stream of N values and the five records, with the offsets where a
// stream may end.
struct Stream {
    std::string bytes;
    // Prefix lengths at which a truncated copy is still a complete stream: after the values and
    // after each record.
    std::vector<size_t> boundaries;
    // Appends a 32-bit length and then the payload; an empty payload adds only its length.
    void record(const std::string& payload)
    {
        bytes += le32(int32_t(payload.size())) + payload;
        boundaries.push_back(bytes.size());
    }
};

// Eight values 0, 0.125 … 0.875, so parameter 7 is 0.875 after any accepted restore. The first
// boundary is 4 + 8 * 4 = 36, and the next is 36 + 4 + 11 = 51.
Stream sample()
{
    Stream s;
    s.bytes = le32(8);
    for (int i = 0; i < 8; ++i)
        s.bytes += lef(0.125f * float(i));
    s.boundaries.push_back(s.bytes.size());
    s.record("chunk bytes");
    s.record("");
    s.record("editor");
    s.record("/Presets/Warm");
    return s;
}

class StateTest : public VstTest {
protected:
    // Passes only if nothing was announced and every parameter still holds the 0.25 of a fresh
    // Instance.
    void expectUntouched(Instance& vst)
    {
        EXPECT_TRUE(vst.dsp().propertyLog.empty()) << tags(vst.dsp().propertyLog);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(vst.dsp().getParameter(i), 0.25f) << i;
    }
};

TEST_F(StateTest, StateWrittenByOneInstanceRestoresAnotherByteForByte)
{
    Instance a(host), b(host);
    for (int i = 0; i < 8; ++i)
        a.dsp().setParameter(i, 0.1f * float(i));
    a.dsp().properties[zel::fourCC("chnk")] = "engine state";
    a.dsp().properties[zel::fourCC("prst")] = "/Presets/Warm";
    const std::string saved = save(a.processor);
    EXPECT_EQ(save(a.controller), saved) << "the controller writes the same stream";

    b.dsp().propertyLog.clear();
    ASSERT_EQ(restore(b.processor, saved), kResultOk);
    // Restoring into the processor announces these properties in this order, starting with "sess".
    EXPECT_EQ(tags(b.dsp().propertyLog), "sess chna midi prst plfi ");
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(b.dsp().getParameter(i), 0.1f * float(i));
    EXPECT_EQ(b.dsp().properties[zel::fourCC("prst")], "/Presets/Warm");
    // Saving the restored instance gives back identical bytes.
    EXPECT_EQ(save(b.processor), saved);

    b.dsp().propertyLog.clear();
    ASSERT_EQ(restore(b.controller, saved), kResultOk);
    EXPECT_EQ(tags(b.dsp().propertyLog), "chna midi prst plfi ") << "no 'sess' from the controller";
}

TEST_F(StateTest, EmptyStateStillAnnouncesSessionAndPreset)
{
    Instance vst(host);
    vst.dsp().propertyLog.clear();
    // A zero count followed by empty records.
    ASSERT_EQ(restore(vst.processor, le32(0) + le32(0) + le32(0) + le32(0) + le32(0)), kResultOk);
    EXPECT_EQ(tags(vst.dsp().propertyLog), "sess plfi ");
}

TEST_F(StateTest, OlderLayoutsAreRecognisedByTheirFirstBytes)
{
    Instance vst(host);
    // The values 0.5 and 0.75 sit after a 76-byte bank header.
    const std::string values = le32(2) + lef(0.5f) + lef(0.75f);
    const std::string bank = "CcnK" + std::string(72, 'x') + values;
    ASSERT_EQ(restore(vst.processor, bank), kResultOk);
    EXPECT_FLOAT_EQ(vst.dsp().getParameter(1), 0.75f);

    // The processor finds wrapped values after 192 bytes; the controller, below, finds them after
    // 64.
    const std::string wrapped = "VstW" + std::string(188, 'y') + values;
    ASSERT_EQ(restore(vst.processor, wrapped), kResultOk);
    EXPECT_FLOAT_EQ(vst.dsp().getParameter(0), 0.5f);
    vst.dsp().setParameter(0, 0.0f);
    ASSERT_EQ(restore(vst.controller, "VstW" + std::string(60, 'y') + le32(1) + lef(0.5f)), kResultOk);
    EXPECT_FLOAT_EQ(vst.dsp().getParameter(0), 0.5f);
    // The bank header at the wrapped position still counts from byte 76.
    const std::string both = "VstW" + std::string(60, 'z') + "CcnK" + std::string(8, 'z') + values;
    ASSERT_EQ(both.substr(76, 4), le32(2));
    ASSERT_EQ(restore(vst.controller, both), kResultOk);
}

TEST_F(StateTest, EveryCutOfAStreamEndsAtARecordBoundaryOrIsRefused)
{
    const Stream s = sample();
    // Every prefix from empty to one byte short. Cut 0 is not a boundary, so an empty stream must
    // be refused.
    for (size_t cut = 0; cut < s.bytes.size(); ++cut) {
        Instance vst(host);
        vst.dsp().propertyLog.clear();
        const bool boundary = std::find(s.boundaries.begin(), s.boundaries.end(), cut) != s.boundaries.end();
        const tresult result = restore(vst.processor, s.bytes.substr(0, cut));
        if (boundary) {
            EXPECT_EQ(result, kResultOk) << "cut at " << cut;
            EXPECT_FLOAT_EQ(vst.dsp().getParameter(7), 0.875f);
        } else {
            EXPECT_EQ(result, kResultFalse) << "cut at " << cut;
            expectUntouched(vst);
        }
    }
}

struct BadCase {
    const char* what;
    std::string bytes;
};

TEST_F(StateTest, MalformedStatesAreRefusedWithNothingChangedOrAllocatedForTheirClaims)
{
    const std::string values = le32(1) + lef(0.5f);
    const BadCase cases[] = {
        {"negative count", le32(-1)},
        {"count past the end", le32(0x10000000) + lef(0.5f)},
        {"negative record size", values + le32(-5) + "abc"},
        {"huge record size", values + le32(0x7FFFFFF0) + "abc"},
        {"record past the end", values + le32(0) + le32(10) + "short"},
        {"short VstW", "VstW" + std::string(40, '\0')},
        {"short CcnK", "CcnK" + std::string(40, '\0')},
        {"three bytes", "abc"},
    };
    for (const BadCase& c : cases) {
        Instance vst(host);
        vst.dsp().propertyLog.clear();
        // Counts allocations across both restores. The largest must stay under 1 MiB, so nothing
        // is allocated for a claimed count of 0x10000000 or a size of 0x7FFFFFF0.
        zel::test::AllocationCounter::armThisThread();
        const tresult processorResult = restore(vst.processor, c.bytes);
        const tresult controllerResult = restore(vst.controller, c.bytes);
        zel::test::AllocationCounter::disarm();
        EXPECT_EQ(processorResult, kResultFalse) << c.what;
        EXPECT_EQ(controllerResult, kResultFalse) << c.what;
        EXPECT_LT(zel::test::AllocationCounter::largestAllocation(), size_t(1) << 20) << c.what;
        expectUntouched(vst);
    }
}

TEST_F(StateTest, RandomBytesNeverChangeStateUnlessTheyFormAStream)
{
    Instance vst(host);
    // Seeded, so every run sees the same 300 inputs of 0 to 199 bytes.
    zel::Random15 random(47);
    for (int round = 0; round < 300; ++round) {
        std::string bytes(size_t(random.next() % 200), '\0');
        for (char& c : bytes)
            c = char(random.next());
        QByteArray copy(bytes.data(), int(bytes.size()));
        zelVst::ParsedState parsed;
        // parseState at the processor's wrapped offset decides validity. restore must accept
        // exactly the streams it accepts, and announce nothing otherwise.
        const bool valid = zelVst::parseState(copy, zelVst::kProcessorVstwOffset, 1, parsed);
        vst.dsp().propertyLog.clear();
        EXPECT_EQ(restore(vst.processor, bytes), valid ? kResultOk : kResultFalse);
        if (!valid) {
            EXPECT_TRUE(vst.dsp().propertyLog.empty());
        }
    }
}

TEST_F(StateTest, BadValuesInAStateNeverReachTheHostOutsideTheUnitRange)
{
    struct Case {
        float stored;   // in the stream
        float dsp;      // what the DSP then holds (it keeps what it is given)
        double host;    // what the host reads back
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN is not taken, so the DSP keeps its 0.25. The other values reach the DSP as stored, while
    // the host reads them clamped to 0..1.
    const Case cases[] = {
        {nan, 0.25f, 0.25}, {inf, inf, 1.0}, {-inf, -inf, 0.0}, {1.75e28f, 1.75e28f, 1.0},
        {-2.0f, -2.0f, 0.0}, {0.5f, 0.5f, 0.5}, {1.0f, 1.0f, 1.0}, {0.0f, 0.0f, 0.0},
    };
    std::string bytes = le32(8);
    for (const Case& c : cases)
        bytes += lef(c.stored);
    // The processor and controller restore paths must give the same result.
    for (bool processor : {true, false}) {
        Instance vst(host);
        ASSERT_EQ(processor ? restore(vst.processor, bytes) : restore(vst.controller, bytes), kResultOk);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(vst.dsp().getParameter(i), cases[i].dsp) << i;
            EXPECT_EQ(vst.controller->getParamNormalized(ParamID(i)), cases[i].host) << i;
        }
    }
}

TEST_F(StateTest, UnboundControllerRefusesAState)
{
    // A controller created alone, with no instance bound to it.
    IPtr<ZelVstController> controller = owned(new ZelVstController);
    EXPECT_EQ(restore(controller, le32(0)), kResultFalse);
    // Saving still writes a zero count and empty records.
    EXPECT_EQ(save(controller), le32(0) + le32(0) + le32(0) + le32(0));
}

} // namespace

} // namespace state_test
