// The sampler part at the edges of what it was prepared for: samples wider
// than its mix buffer, blocks longer than the prepared size, and MIDI key
// bytes that name no key. Real voices throughout.
#include "ProgramFixtures.h"

#include "AllocationCounter.h"
#include "Q2Effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace samplerlimits_test {

namespace {

using namespace Pellory;
using namespace Pellory::test;
using Zel::Q2::processFlagsWithChannels;

constexpr uint32_t kSilent = zelPlugin::kProcessOutputSilent;
constexpr int32_t kOutputs = 8;

// Channel c of frame f: a sine at a level of its own, so that every
// channel and every frame differ.
std::vector<float> distinctChannels(int channels, int32_t frames)
{
    return sampleData(channels, frames,
                      [](int32_t f, int c) { return float(c + 1) / 10.0f * float(std::sin(0.05 * double(f))); });
}

// Eight host channels of a given length.
struct HostOutputs {
    explicit HostOutputs(int32_t frames)
    {
        for (auto& c : data)
            c.assign(size_t(frames), 0.0f);
    }
    // The channel pointers from frame `from` on.
    float** at(int32_t from)
    {
        for (int c = 0; c < kOutputs; ++c)
            pointers[c] = data[c].data() + from;
        return pointers;
    }
    std::vector<float> data[kOutputs];
    float* pointers[kOutputs] = {};
};

// The allocation counter counts every thread: the streaming thread, which
// the part started, finishes its start-up first.
void letTheStreamingThreadSettle() { samplerrig::waitForRefillPasses(2); }

// --- wide samples -----------------------------------------------------------------------

struct WidePlay {
    std::vector<float> out[kOutputs];
    uint32_t flags = 0;
    int32_t voiceChannels = 0;
    int32_t oscillatorChannels = 0;
    int32_t outputChannels = 0;
    int32_t usedChannels = 0;
    int32_t wideReports = 0;
};

// One note on a cell of `channels` channels, four blocks through the part.
WidePlay playSampleOf(int channels)
{
    NoteRig rig;
    rig.addCellOf(channels, distinctChannels(channels, 8000));
    rig.part()._maxChannels = channels; // what the program reports for such cells
    rig.publish();
    WidePlay p;
    EXPECT_TRUE(rig.note(60));
    const auto voices = rig.voices();
    EXPECT_EQ(voices.size(), 1u);
    if (voices.size() != 1)
        return p;
    p.voiceChannels = voices[0]->_channels;
    p.oscillatorChannels = voices[0]->_osc.channelCount();
    p.outputChannels = voices[0]->outputChannels();
    letTheStreamingThreadSettle();
    for (int block = 0; block < 4; ++block) {
        uint32_t flags = 0;
        EXPECT_NO_ALLOCATION(flags = rig.rig.sampler.render(256));
        p.flags |= flags;
        p.usedChannels = std::max(p.usedChannels, rig.part()._usedChannels);
        for (int c = 0; c < kOutputs; ++c)
            p.out[c].insert(p.out[c].end(), rig.rig.sampler.out[c].begin(), rig.rig.sampler.out[c].begin() + 256);
    }
    p.wideReports = rig.part().assertionCount(0);
    return p;
}

TEST(SamplerWideSamples, TenChannelsPlayAsTheirFirstEight)
{
    const WidePlay eight = playSampleOf(8);
    const WidePlay ten = playSampleOf(10);
    EXPECT_EQ(ten.voiceChannels, 8);
    EXPECT_EQ(ten.oscillatorChannels, 8);
    EXPECT_EQ(ten.outputChannels, 8);
    EXPECT_EQ(ten.usedChannels, 8);
    EXPECT_EQ(ten.flags, processFlagsWithChannels(0, 8));
    EXPECT_EQ(ten.wideReports, 4); // once per block, as the part reports a wide program
    EXPECT_EQ(eight.wideReports, 0);
    for (int c = 0; c < kOutputs; ++c) {
        SCOPED_TRACE(c);
        ASSERT_EQ(ten.out[c].size(), eight.out[c].size());
        EXPECT_GT(*std::max_element(eight.out[c].begin(), eight.out[c].end()), 0.0f); // every channel sounds
        for (size_t i = 0; i < ten.out[c].size(); ++i)
            ASSERT_EQ(ten.out[c][i], eight.out[c][i]) << "frame " << i;
    }
}

TEST(SamplerWideSamples, AWindowReadsTheFirstEightChannelsOfEachFrame)
{
    SegmentRig segments;
    const std::vector<float> frames = sampleData(10, 200, rampAt);
    Ranges ranges;
    ranges.attack[1] = 180;
    ref_ptr<StreamSegment> s = segments.segment(10, frames, ranges);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->channels(), 10); // the segment keeps the file's width
    StreamWindow window;
    window.clear();
    window.setStream(s.get());
    EXPECT_EQ(window.channels, 8);
    window.setRegion(fixedFromParts(0, 0), fixedFromParts(180, 0));
    for (int32_t f : {0, 1, 57, 95})
        for (int c = 0; c < 8; ++c)
            ASSERT_EQ(window.buffer[f * 8 + c], rampAt(f, c)) << f << " " << c;
    // A reader wider than the segment gets nothing.
    std::vector<float> wider(12 * 4, 1.0f);
    EXPECT_EQ(s->read(wider.data(), 0, 0, 4, 12), 0);
    EXPECT_EQ(wider[0], 0.0f);
}

// --- blocks longer than the prepared size -------------------------------------------------

// Process calls over one host buffer: the channel pointers from `base` on,
// the part's offset and frame count.
struct Call {
    int32_t base, offset, frames;
};

std::vector<float> playBlocks(std::initializer_list<Call> calls, int32_t total, bool checkAllocation)
{
    constexpr int32_t kPrepared = 256;
    NoteRig rig(true, kPrepared);
    rig.addCellOf(2, distinctChannels(2, 8000));
    rig.publish();
    EXPECT_TRUE(rig.note(60));
    HostOutputs host(total);
    if (checkAllocation)
        letTheStreamingThreadSettle();
    for (const Call& c : calls) {
        uint32_t flags = kSilent;
        float** pointers = host.at(c.base);
        if (checkAllocation)
            EXPECT_NO_ALLOCATION(rig.part().process(nullptr, pointers, c.frames, &flags, c.offset));
        else
            rig.part().process(nullptr, pointers, c.frames, &flags, c.offset);
        EXPECT_EQ(flags, processFlagsWithChannels(0, 2));
    }
    // The two channels one after the other.
    std::vector<float> out = host.data[0];
    out.insert(out.end(), host.data[1].begin(), host.data[1].end());
    return out;
}

TEST(SamplerPartLongBlocks, ABlockLongerThanPreparedSoundsAsShortBlocksDo)
{
    constexpr int32_t kTotal = 1000;
    const std::vector<float> shortBlocks =
        playBlocks({{0, 0, 250}, {250, 0, 250}, {500, 0, 250}, {750, 0, 250}}, kTotal, false);
    const std::vector<float> oneBlock = playBlocks({{0, 0, kTotal}}, kTotal, true);
    // The same note from frame 100 on: a block that starts past the
    // buffer's room, then a long one.
    const std::vector<float> offset = playBlocks({{0, 100, 300}, {400, 0, 600}}, kTotal, true);
    ASSERT_EQ(oneBlock.size(), shortBlocks.size());
    EXPECT_GT(*std::max_element(shortBlocks.begin(), shortBlocks.end()), 0.01f);
    for (size_t i = 0; i < shortBlocks.size(); ++i)
        ASSERT_NEAR(oneBlock[i], shortBlocks[i], 1e-6f) << "frame " << i % kTotal << " channel " << i / kTotal;
    for (int32_t c = 0; c < 2; ++c) {
        for (int32_t i = 0; i < 100; ++i)
            ASSERT_EQ(offset[size_t(c * kTotal + i)], 0.0f);
        for (int32_t i = 0; i + 100 < kTotal; ++i)
            ASSERT_NEAR(offset[size_t(c * kTotal + 100 + i)], shortBlocks[size_t(c * kTotal + i)], 1e-6f)
                << "frame " << i << " channel " << c;
    }
}

// --- key bytes ------------------------------------------------------------------------------

TEST(SamplerNoteBytes, AKeyByteAbove127IsIgnored)
{
    NoteRig rig;
    rig.addCell();
    rig.publish();
    // Byte 200 is not key 72.
    EXPECT_TRUE(rig.note(200));
    EXPECT_TRUE(rig.voices().empty());
    NoteEventRecord e{};
    e.status = 0x10;
    e.key = 200;
    e.velocity = 100;
    e.keyOffset = -128; // would bring it back into range
    e.gain = 1.0f;
    EXPECT_TRUE(rig.part().midiEvent(reinterpret_cast<const uint8_t*>(&e), 0, 0));
    EXPECT_TRUE(rig.voices().empty());
    EXPECT_EQ(rig.part()._monoStack.count(), 0);

    // Neither a note-off nor poly pressure on byte 200 reaches key 72.
    ASSERT_TRUE(rig.note(72));
    ASSERT_EQ(rig.voices().size(), 1u);
    ProSamplerVoice* v = rig.voices()[0];
    EXPECT_TRUE(rig.midi(0xA0, 200, 127));
    EXPECT_EQ(v->_polyPressure, 0.0f);
    EXPECT_TRUE(rig.off(200));
    EXPECT_TRUE(rig.midi(0x90, 200, 0));
    EXPECT_EQ(v->state, 4); // still held
    EXPECT_TRUE(rig.off(72));
    EXPECT_EQ(v->state, 1);
}

} // namespace

} // namespace samplerlimits_test
