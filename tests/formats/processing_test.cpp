/*
 * Drives the processor wrapper against the rig's fake DSP and checks what the DSP receives. It
 * covers the render slices a block is cut into, the four MIDI bytes made from note events and
 * MIDI-mapping parameters, and the merged order of renders, MIDI and parameter points. It also
 * covers silence while inactive, input copying, transport flags, and the absence of heap
 * allocation in process. Each test builds an Instance on the shared host, starts it, fills a
 * Block, calls process, and reads the DSP's record back through renders() or takeItems().
 */
#include "AllocationCounter.h"
#include "VstRig.h"
#include "ZelVstMidi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace processing_test {

namespace {

using namespace vsttest;

// Frames handed to process, and the render lengths the DSP must then see, in order.
struct SliceCase {
    int32 frames;
    std::vector<int32_t> slices;
};

class SliceTest : public VstTest, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(SliceTest, BlockWithoutEventsReachesTheDspInSlices)
{
    Instance vst(host);
    vst.start();
    Block block;
    // Empties what start() left in the DSP's record, so renders() reflects this block alone.
    vst.dsp().takeItems();
    ASSERT_EQ(vst.processor->process(block.frames(GetParam().frames)), kResultOk);
    EXPECT_EQ(vst.dsp().renders(), GetParam().slices);
}

// The expectations fit taking 1024-frame slices while more than 1536 frames remain, then the rest
// at once. For 4000, the remainders after each slice are 2976, 1952 and then 928. 1537 gives 1024
// and 513, while 1536 and 1 arrive whole.
INSTANTIATE_TEST_SUITE_P(Frames, SliceTest,
                         ::testing::Values(SliceCase{4000, {1024, 1024, 1024, 928}}, SliceCase{1536, {1536}},
                                           SliceCase{1537, {1024, 513}}, SliceCase{1, {1}},
                                           SliceCase{3072, {1024, 1024, 1024}}));

struct MidiCase {
    const char* what;
    int32_t id; // a mapping parameter, or -1 for a note event
    double value;
    // The bytes the conversion must produce; the fourth is 0 in every case here.
    std::array<uint8_t, 4> bytes;
};

// Values scale to 0..127 for notes and controllers, and to 0..16383 for pitch bend, written low
// seven bits first. For example, 0.5 gives 63 for a controller and 0x7F, 0x3F (8191) for bend. A
// value below the range such as -3.0 gives a bend of 0.
const MidiCase kMidiCases[] = {
    {"note-on velocity 1", -1, 1.0, {0x90, 60, 127, 0}},
    {"note-on velocity 0.5", -1, 0.5, {0x90, 60, 63, 0}},
    {"CC 7 channel 0 at 1", zelVst::midiMappingId(0, 7), 1.0, {0xB0, 7, 127, 0}},
    {"CC 0 channel 15 at 0.5", 11949, 0.5, {0xBF, 0, 63, 0}},
    {"channel pressure at 1", zelVst::midiMappingId(2, 128), 1.0, {0xD2, 127, 0, 0}},
    {"pitch bend at 1", zelVst::midiMappingId(0, 129), 1.0, {0xE0, 0x7F, 0x7F, 0}},
    {"pitch bend at 0.5", zelVst::midiMappingId(0, 129), 0.5, {0xE0, 0x7F, 0x3F, 0}},
    {"pitch bend below range", zelVst::midiMappingId(1, 129), -3.0, {0xE1, 0, 0, 0}},
    // A host's n / 127 is controller value n, in double and in float.
    {"CC 14 at 100 / 127", zelVst::midiMappingId(0, 14), 100.0 / 127.0, {0xB0, 14, 100, 0}},
    {"CC 91 at 10 / 127 in float", zelVst::midiMappingId(0, 91), double(10.0f / 127.0f), {0xB0, 91, 10, 0}},
    {"note-on velocity 100 / 127 in float", -1, double(100.0f / 127.0f), {0x90, 60, 100, 0}},
    {"pitch bend at 9000 / 16383", zelVst::midiMappingId(0, 129), 9000.0 / 16383.0, {0xE0, 9000 & 0x7F, 9000 >> 7, 0}},
    {"NaN is 0", zelVst::midiMappingId(0, 7), std::nan(""), {0xB0, 7, 0, 0}},
};

TEST(MidiBytes, EventsAndMappingParametersBecomeFourBytes)
{
    for (const MidiCase& c : kMidiCases) {
        // Prefilled with 1 so that any byte the conversion leaves unwritten, such as the trailing
        // 0, shows as a mismatch.
        uint8_t bytes[4] = {1, 1, 1, 1};
        if (c.id < 0) {
            Event e{};
            e.type = Event::kNoteOnEvent;
            // NoteOnEvent fields in order: channel 0, pitch 60, tuning 0, the case's velocity,
            // length 0 and note id -1.
            e.noteOn = {0, 60, 0.0f, float(c.value), 0, -1};
            ASSERT_TRUE(zelVst::eventToMidi(e, bytes)) << c.what;
        } else {
            ASSERT_TRUE(zelVst::mappingToMidi(c.id, c.value, bytes)) << c.what;
        }
        EXPECT_EQ((std::array<uint8_t, 4>{bytes[0], bytes[1], bytes[2], bytes[3]}), c.bytes) << c.what;
    }
    uint8_t bytes[4];
    // Ids the conversion does not accept return false, meaning no bytes are to be sent.
    EXPECT_FALSE(zelVst::mappingToMidi(9998, 1.0, bytes));
    EXPECT_FALSE(zelVst::mappingToMidi(9999 + 2080, 1.0, bytes));
    Event pressure{};
    pressure.type = Event::kPolyPressureEvent;
    EXPECT_FALSE(zelVst::eventToMidi(pressure, bytes)) << "unknown events send nothing";
}

// Flattens the DSP record into text: R and a frame count per render, M and the three MIDI bytes, P
// and id=value per parameter point. std::to_string prints six decimals, as in "P5=0.750000 ".
std::string describe(const std::vector<Item>& items)
{
    std::string s;
    for (const Item& i : items) {
        if (i.kind == 'R')
            s += "R" + std::to_string(i.a) + " ";
        else if (i.kind == 'M')
            s += "M" + std::to_string(i.a) + "," + std::to_string(i.b) + "," + std::to_string(i.c) + " ";
        else
            s += "P" + std::to_string(i.a) + "=" + std::to_string(i.value) + " ";
    }
    return s;
}

// One 512-frame block mixing note events, points in several queues and a mapping parameter; each
// must arrive at its frame, with renders filling the gaps.
TEST_F(VstTest, EventsAndPointsAreAppliedAtTheirFramesInMergeOrder)
{
    Instance vst(host);
    vst.start();
    Block block;
    block.events.noteOn(100, 60, 1.0f);
    block.changes.add(5, 100, 0.75);
    block.changes.add(4, 300, 0.5);
    block.changes.add(4, 200, 0.25); // out of order in its queue: taken in queue order
    block.changes.add(zelVst::midiMappingId(0, 64), 50, 1.0);
    block.changes.add(6, 9000, 1.0); // beyond the block: after rendering
    block.events.noteOff(400, 60);
    vst.dsp().takeItems();
    vst.processor->process(block.frames(512));
    // The CC 64 mapping point at frame 50 splits off R50 and becomes M176,64,127, then R50 reaches
    // frame 100, where the note-on comes before P5. Queue 4's next point is at 300, so R200
    // follows, and then both of its points come in queue order. R100 reaches the note-off at 400,
    // R112 reaches 512, and the point at 9000 follows the last render.
    EXPECT_EQ(describe(vst.dsp().takeItems()),
              "R50 M176,64,127 R50 M144,60,127 P5=0.750000 R200 P4=0.500000 P4=0.250000 R100 M128,60,0 "
              "R112 P6=1.000000 ");
}

TEST_F(VstTest, InactiveProcessorIsSilentButZeroFrameCallsApplyParameters)
{
    Instance vst(host);
    // setup() without start() leaves the processor inactive, which the later setActive(true)
    // relies on.
    vst.setup();
    Block block;
    std::fill(block.left.begin(), block.left.end(), 0.3f);
    block.events.noteOn(0, 60, 1.0f);
    vst.dsp().takeItems();
    // The note-on produces no render, and the output prefilled with 0.3 must come back zeroed.
    vst.processor->process(block.frames(256));
    EXPECT_TRUE(vst.dsp().renders().empty());
    EXPECT_EQ(block.left[0], 0.0f);
    EXPECT_EQ(block.left[255], 0.0f);

    vst.processor->setActive(true);
    block.events.clear();
    block.changes.add(3, 0, 0.5);
    // A zero-frame call with no buses at all must still deliver the parameter point.
    block.data.numInputs = block.data.numOutputs = 0;
    block.data.inputs = block.data.outputs = nullptr;
    vst.processor->process(block.frames(0));
    // Only the point, with no R entry, because zero frames are not rendered.
    EXPECT_EQ(describe(vst.dsp().takeItems()), "P3=0.500000 ");

    vst.processor->setActive(false);
    Block after;
    std::fill(after.right.begin(), after.right.end(), 0.3f);
    vst.processor->process(after.frames(64));
    EXPECT_EQ(after.right[63], 0.0f) << "after deactivation";
}

TEST_F(VstTest, InputsAreCopiedWhereTheHostGivesFewerThanTwoChannels)
{
    Instance vst(host);
    vst.start();
    // With passInput at 1, the outputs checked below equal the inputs the DSP was handed.
    vst.dsp().passInput = 1.0f;
    {
        // The arguments are frames, input channels and output channels, as the uses below show.
        Block mono(512, 1, 2);
        for (size_t i = 0; i < 512; ++i)
            mono.inL[i] = float(i) / 512.0f;
        vst.processor->process(mono.frames(512));
        EXPECT_NE(vst.dsp().inputs[0], mono.inL.data());
        EXPECT_EQ(mono.left, mono.right) << "mono input reaches both channels";
        EXPECT_EQ(mono.left[511], 511.0f / 512.0f);
    }
    {
        Block none(512, 0, 2);
        std::fill(none.left.begin(), none.left.end(), 0.7f);
        vst.processor->process(none.frames(512));
        EXPECT_EQ(none.left[100], 0.0f) << "no input bus: silent inputs";
    }
    {
        Block stereo(512, 2, 1);
        std::fill(stereo.inL.begin(), stereo.inL.end(), 0.25f);
        std::fill(stereo.inR.begin(), stereo.inR.end(), 0.5f);
        vst.processor->process(stereo.frames(512));
        EXPECT_EQ(vst.dsp().inputs[0], stereo.inL.data()) << "two channels are used in place";
        EXPECT_EQ(stereo.left[10], 0.25f);
        EXPECT_NE(vst.dsp().outputs[1], stereo.right.data()) << "a missing right channel renders into scratch";
    }
}

TEST_F(VstTest, BlocksLongerThanTheBuffersAreCutToFit)
{
    // Once announcing 512 as the largest block and once announcing the full 12000; either way
    // process must render all 12000 frames, in however many slices.
    for (int32 announced : {512, 12000}) {
        Instance vst(host);
        vst.start(44100.0, announced);
        vst.dsp().passInput = 1.0f;
        Block block(12000, 1, 1);
        std::fill(block.inL.begin(), block.inL.end(), 0.5f);
        block.events.noteOn(0, 69, 1.0f);
        vst.dsp().takeItems();
        vst.processor->process(block.frames(12000));
        const std::vector<int32_t> renders = vst.dsp().renders();
        EXPECT_EQ(std::accumulate(renders.begin(), renders.end(), 0), 12000) << announced;
        // A value compares equal to itself only when it is not NaN.
        EXPECT_EQ(block.left[11999], block.left[11999]) << "finite";
        EXPECT_NEAR(block.left[0], 0.5f, 1e-6f);
    }
}

TEST_F(VstTest, TransportChangesReachTheDspWithTheirFlags)
{
    Instance vst(host);
    vst.start();
    Block block;
    block.context.state |= ProcessContext::kPlaying;
    block.context.projectTimeMusic = 8.0;
    block.context.barPositionMusic = 8.0;
    vst.processor->process(block.frames(64));
    EXPECT_EQ(vst.dsp().lastTransportFlags, 0x04u | 0x20u | 0x40u | 0x08u);
    EXPECT_DOUBLE_EQ(vst.dsp().lastJump, 8.0) << "from position 0 to bar 3";

    // Cleared so that the next check sees only the flags from the second call.
    vst.dsp().lastTransportFlags = 0;
    // Tempo and numerator change while playback stops; a numerator of 3 yields a bar length of
    // 3.0.
    block.context.tempo = 90.0;
    block.context.timeSigNumerator = 3;
    block.context.state &= ~uint32(ProcessContext::kPlaying);
    vst.processor->process(block.frames(64));
    EXPECT_EQ(vst.dsp().lastTransportFlags, 0x02u | 0x20u | 0x40u);
    EXPECT_DOUBLE_EQ(vst.dsp().streamInfo->getBarLength(), 3.0);
    EXPECT_DOUBLE_EQ(vst.dsp().streamInfo->getTempo(), 90.0);
}

TEST_F(VstTest, ProcessAllocatesNothingAtAnyRateAndBlockSize)
{
    Instance vst(host);
    Block block(4096);
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        // Deactivated before start() at each new rate, so setup happens outside the scope below,
        // which covers only process.
        vst.processor->setActive(false);
        vst.start(rate, 4096);
        for (int32 frames : {1, 3, 33, 100, 441, 1000, 1537, 2048, 4096}) {
            block.events.clear();
            block.changes.clear();
            block.events.noteOn(0, 60, 0.8f);
            // With 1 frame, the note-off shares frame 0 with the note-on.
            block.events.noteOff(frames - 1, 60);
            block.changes.add(1, frames / 2, 0.5);
            block.changes.add(zelVst::midiMappingId(0, 1), 0, 0.5);
            vst.dsp().takeItems();
            zel::test::NoAllocationScope scope("process", true);
            vst.processor->process(block.frames(frames));
            scope.finish();
        }
    }
}

} // namespace

} // namespace processing_test
