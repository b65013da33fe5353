// A sampler part and a synthesizer in one instance share its voice slots
// while the real streaming thread refills the sampler's voices: a slot that
// one instrument gives up is rebuilt by the other, then by the sampler
// again, and no refill pass reads a slot while it is rebuilt.
#include "ProgramFixtures.h"

#include "../../../engine/SynthProbe.h"

#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include <cmath>
#include <string>

namespace voiceslots_threads_test {

namespace {

using namespace Zel::Q2;
using namespace Pellory;
using namespace Pellory::test;

constexpr int32_t kBlock = 256;
constexpr int32_t kInMemory = 1024; // frames of each sample read when it opens
constexpr int32_t kFrames = 8192;
constexpr int kRounds = 24;

// How a sampler voice gives up its slot.
enum class GiveUp {
    Ends,   // All Sound Off: it fades and ends; the slot goes back to the pool
    Stolen, // the instance holds one voice: the synthesizer's note steals it
};

std::string nameOf(const testing::TestParamInfo<GiveUp>& info)
{
    return info.param == GiveUp::Ends ? "Ends" : "Stolen";
}

class VoiceSlots : public testing::Test {
protected:
    void SetUp() override
    {
        // One cell per round, on a key of its own, whose sample is in memory
        // only for its first kInMemory frames: what a voice plays beyond
        // them was read by the streaming thread.
        for (int r = 0; r < kRounds; ++r) {
            const int32_t key = 36 + r;
            ref_ptr<CellDoc> c =
                rig.rig.cell(1, channelDC(1, kFrames), 48000, key, Ranges{}, kInMemory);
            ASSERT_TRUE(c);
            c->insertDimensionRange(0, dimRange("Key", key, key));
            c->insertDimensionRange(1, dimRange("Layer", 0, 127));
            rig.program()->insertCell(c, -1);
        }
        rig.publish();
        const std::string xml = patchtest::partXml("ProbeSynth");
        ASSERT_TRUE(patch().insertPartFromXml(1, xml.c_str(), int32_t(xml.size()), false));
        synth = dynamic_cast<synthprobe::ProbeSynth*>(patch().getPart(1));
        ASSERT_NE(synth, nullptr);
    }

    Q2Patch& patch() { return *rig.rig.sampler.patch; }
    Q2Instance& instance() { return *rig.rig.sampler.instance; }
    ProSamplerPart& sampler() { return rig.part(); }

    // One block of the instance; answers the largest magnitude of its left channel.
    float block()
    {
        uint32_t flags = zelPlugin::kProcessClearOutputs;
        instance().process(nullptr, rig.rig.host, kBlock, &flags, 0);
        float peak = 0.0f;
        for (int32_t i = 0; i < kBlock; ++i)
            peak = std::max(peak, std::fabs(rig.rig.host[0][i]));
        return peak;
    }
    void synthMidi(uint8_t status, int d1, int d2)
    {
        const uint8_t bytes[3] = {status, uint8_t(d1), uint8_t(d2)};
        synth->midiEvent(bytes, 0, 0);
    }
    // Renders until the instrument has no voice left; false when it keeps one.
    template <class Voices>
    bool renderUntilNone(Voices&& voices)
    {
        for (int b = 0; b < 1000 && voices(); ++b)
            block();
        return !voices();
    }
    // Waits until a refill pass has started and ended after this call.
    static bool waitForAWholePass()
    {
        return samplerrig::waitForRefillPasses(StreamingThread::instance().passes() + 2);
    }

    synthprobe::ProbeSynth* synth = nullptr;
    bool voiceSizeRaised = synthprobe::raiseVoiceSize(); // before the rig makes its voice manager
    bool registered = (synthprobe::registerProbeSynth(), true);
    NoteRig rig{true, kBlock};
};

class SharedVoiceSlots : public VoiceSlots, public testing::WithParamInterface<GiveUp> {};

// Round after round a streamed sampler note plays until a pass has read its
// voice, gives up its slot, the synthesizer's note takes that slot and gives
// it back, and the sampler's next note is built in it again. The sampler
// streams and sounds every round: the frames past what was in memory arrive
// in time (no late frame) and are heard.
TEST_P(SharedVoiceSlots, ASlotRebuiltByAnotherInstrumentIsNeverReadByARefillPass)
{
    const bool stolen = GetParam() == GiveUp::Stolen;
    if (stolen)
        instance().getVoiceManager()->setUserLimit(1);
    int32_t slot = -1;
    for (int r = 0; r < kRounds; ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        const int32_t key = 36 + r;
        ASSERT_TRUE(rig.note(key));
        ASSERT_NE(sampler().head, nullptr);
        ASSERT_EQ(sampler().head->nextInUser, nullptr);
        auto* voice = static_cast<ProSamplerVoice*>(sampler().head);
        if (slot >= 0) {
            EXPECT_EQ(voice->slotIndex, slot) << "the sampler's note is built in the slot the synthesizer gave back";
        }
        slot = voice->slotIndex;
        StreamSegment* stream = voice->_osc.stream();
        ASSERT_NE(stream, nullptr);

        // Past the frames in memory only once a pass has read the voice.
        float heard = block();
        ASSERT_TRUE(waitForAWholePass()) << "no refill pass within the deadline";
        for (int32_t at = kBlock; at < kInMemory + 2 * kBlock; at += kBlock)
            heard = block();
        EXPECT_GT(heard, 0.0f) << "the streamed frames sound";
        EXPECT_EQ(stream->faults().lateFrames.load(), 0) << "every streamed frame arrived in time";

        if (!stolen) {
            ASSERT_TRUE(rig.cc(120, 0));
            ASSERT_TRUE(renderUntilNone([&] { return sampler().head != nullptr; })) << "the sampler voice ends";
        }
        synthMidi(0x90, 64, 100);
        ASSERT_NE(synth->first(), nullptr);
        EXPECT_EQ(sampler().head, nullptr);
        EXPECT_EQ(synth->first()->slotIndex, slot) << "the synthesizer's note takes the slot the sampler gave up";
        block();
        if (!stolen) {
            synthMidi(0xB0, 120, 0);
            ASSERT_TRUE(renderUntilNone([&] { return synth->first() != nullptr; })) << "the synthesizer voice ends";
        }
    }
    // The last round's voice is stolen by no one: it ends here.
    ASSERT_TRUE(rig.cc(120, 0));
    synthMidi(0xB0, 120, 0);
    EXPECT_TRUE(renderUntilNone([&] { return sampler().head != nullptr || synth->first() != nullptr; }));
}

INSTANTIATE_TEST_SUITE_P(VoiceSlots, SharedVoiceSlots, testing::Values(GiveUp::Ends, GiveUp::Stolen), nameOf);

// A sampler voice that ends while the deferred-deletion ring is busy leaves
// its references with the part, not in its slot: the synthesizer's note
// that rebuilds the slot releases none of them, and once the ring is free
// the next block hands them over.
TEST_F(VoiceSlots, AVoiceEndedWhileTheRingIsBusyLeavesNoReferenceInItsSlot)
{
    DeferredDeletionQueue& ring = deferredDeletionQueue();
    ASSERT_TRUE(rig.note(36));
    block();
    auto* voice = static_cast<ProSamplerVoice*>(sampler().head);
    ASSERT_NE(voice, nullptr);
    const int32_t slot = voice->slotIndex;
    StreamSegment* stream = voice->_osc.stream();
    ASSERT_NE(stream, nullptr);
    const int references = stream->refCount();

    BusyRing busy(ring);
    ASSERT_TRUE(rig.cc(120, 0));
    EXPECT_TRUE(renderUntilNone([&] { return sampler().head != nullptr; }));
    EXPECT_EQ(voice->_osc.parkedCount(), 0) << "nothing stays in the ended voice";
    EXPECT_EQ(sampler().parkedReferenceCount(), 3) << "cell, stream and program wait with the part";
    EXPECT_NO_ALLOCATION(synthMidi(0x90, 64, 100));
    ASSERT_NE(synth->first(), nullptr);
    EXPECT_EQ(synth->first()->slotIndex, slot) << "the synthesizer rebuilds the slot";
    EXPECT_EQ(stream->refCount(), references) << "rebuilding the slot released none of the voice's references";
    block();
    EXPECT_EQ(sampler().parkedReferenceCount(), 3) << "the ring is still busy";
    busy.release();

    block();
    EXPECT_EQ(sampler().parkedReferenceCount(), 0);
    EXPECT_EQ(stream->refCount(), references);
    StreamingThread::instance().drainBetweenPasses(ring);
    EXPECT_EQ(stream->refCount(), references - 1) << "the ring released the stream's reference";
}

} // namespace

} // namespace voiceslots_threads_test
