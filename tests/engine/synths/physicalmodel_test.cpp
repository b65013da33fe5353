/*
 * Tests the PhysicalModel part through StringRig, an InstrumentRig that keeps a typed pointer to
 * the model and can load a decaying click WAV as its content. The checks cover the parameter table
 * and buffer pool, how parameters map to derived settings, tuning of the loop to the key, the ways
 * a voice is released, and voices waiting for buffers until idle() tops up the pool. They also
 * cover key range limits, the patch XML round trip, content swaps from another thread during
 * rendering, and allocation-free processing. Voices are reached through the model's
 * head/nextInUser list.
 */
#include "../InstrumentRig.h"

#include "AllocationCounter.h"
#include "PhysicalModel.h"
#include "SynthTypes.h"
#include "SynthsLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace physicalmodel_test {

using namespace Zel::Q2;
using instrumentrig::InstrumentRig;
using P = PhysicalModel;

namespace {

struct StringRig : InstrumentRig {
    // model stays null if the registered part is not a PhysicalModel, which the Table test
    // asserts.
    StringRig() : InstrumentRig(&registerSynths, "PhysicalModel") { model = dynamic_cast<PhysicalModel*>(part); }
    // A short decaying click as the excitation.
    bool loadPluck()
    {
        // 400 samples follow a period-7 pattern of 3 high and 4 low, scaled by 0.5·exp(−i/60). At
        // i = 60 the amplitude has fallen to about 0.18.
        std::vector<float> v(400);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = float((i % 7) < 3 ? 1.0 : -1.0) * std::exp(-double(i) / 60.0) * 0.5f;
        return setText(P::Content, instrumentrig::writeFloatWav(folder, "pluck.wav", v));
    }
    // Returns the first voice in the model's list, or null when none plays.
    PhysicalModelVoice* voice() const { return static_cast<PhysicalModelVoice*>(model->head); }
    PhysicalModel* model = nullptr;
};

TEST(PhysicalModel, Table)
{
    StringRig rig;
    ASSERT_NE(rig.model, nullptr);
    EXPECT_EQ(rig.part->getNumParameters(false), 3);
    // Content (index 3) is the fourth parameter, counted only when hidden ones are included.
    EXPECT_EQ(rig.part->getNumParameters(true), 4);
    const struct {
        const char* id;
        float defaultValue;
        const char* help;
    } rows[] = {{"Formant", 0.5f, "e.g. Body size"}, {"Damping", 0.95f, "e.g. String thickness"},
                {"Inharmonic", 0.0f, "Harmonic stretch amount"}};
    for (int32_t i = 0; i < 3; ++i) {
        const qxParameterDescriptor* d = rig.part->getParameterDescriptor(i);
        EXPECT_STREQ(d->id, rows[i].id);
        EXPECT_STREQ(d->label, rows[i].id);
        EXPECT_EQ(d->defaultValue, rows[i].defaultValue);
        EXPECT_STREQ(d->help, rows[i].help);
        EXPECT_EQ(d->type, &SynthTypes::percent());
    }
    EXPECT_STREQ(rig.part->getParameterDescriptor(3)->id, "Content");
    // Each pooled buffer holds 2205 frames, which is 50 ms at 44100 Hz. The pool starts with 8
    // free buffers.
    EXPECT_EQ(rig.model->getBufferCache().bufferLength(), 2205);
    EXPECT_EQ(rig.model->getBufferCache().freeCount(), 8);
}

TEST(PhysicalModel, DerivedSettingsAreClamped)
{
    StringRig rig;
    const struct {
        int32_t index;
        float value;
        float formant, damping, inharmonic;
    } cases[] = {{P::Formant, 1.0f, 24.0f, 0.955f, 0.0f},
                 {P::Damping, 0.0f, 24.0f, 0.1f, 0.0f},
                 {P::Inharmonic, 1.0f, 24.0f, 0.1f, 0.5f},
                 {P::Formant, std::nanf(""), -24.0f, 0.1f, 0.5f},
                 {P::Damping, 9.0f, -24.0f, 1.0f, 0.5f}};
    for (const auto& c : cases) {
        rig.part->setParameter(c.index, c.value);
        EXPECT_FLOAT_EQ(rig.model->getFormantOffset(), c.formant);
        EXPECT_FLOAT_EQ(rig.model->getDamping(), c.damping);
        EXPECT_FLOAT_EQ(rig.model->getInharmonicity(), c.inharmonic);
    }
}

TEST(PhysicalModel, TheLoopIsTunedToTheKey)
{
    StringRig rig;
    ASSERT_TRUE(rig.loadPluck());
    // Full damping keeps the loop ringing for the whole second analysed below.
    rig.part->setParameter(P::Damping, 1.0f);
    rig.note(69, 127);
    const std::vector<float> s = rig.collect(44100);
    ASSERT_NE(rig.voice(), nullptr);
    EXPECT_EQ(rig.voice()->loopLength, 99);
    EXPECT_NEAR(rig.voice()->loopDelay, 44100.0f / 440.0f, 1e-3f);
    double best = 0.0, bestLevel = 0.0;
    // Scans 420–460 Hz in 0.05 Hz steps for the strongest component, using a 2048-frame window. It
    // must peak within 0.88 Hz of 440.
    for (double f = 420.0; f <= 460.0; f += 0.05) {
        const double level = instrumentrig::componentAt(s, f, 44100.0, 2048);
        if (level > bestLevel) {
            bestLevel = level;
            best = f;
        }
    }
    EXPECT_NEAR(best, 440.0, 0.88);

    // Damping 0 takes the damping filter's delay of 9 frames off the loop.
    rig.part->setParameter(P::Damping, 0.0f);
    // A render lets the new damping setting reach the running voice.
    rig.render(64);
    EXPECT_NEAR(rig.voice()->loopDelay, 44100.0f / 440.0f - 9.0f, 1e-3f);
}

TEST(PhysicalModel, ReleasesAndKills)
{
    StringRig rig;
    ASSERT_TRUE(rig.loadPluck());
    const struct {
        uint8_t status, velocity;
        float multiplier;
    } offs[] = {{0x80, 0x80, 0.99f}, {0x80, 64, 0.999f}, {0x90, 0, 0.999f}};
    for (const auto& o : offs) {
        rig.note(60);
        rig.render(64);
        EXPECT_EQ(rig.voice()->gainMultiplier, 0.99999f);
        rig.midi(o.status, 60, o.velocity);
        // Releasing a voice clears its key to 0.
        EXPECT_EQ(rig.voice()->key, 0);
        EXPECT_EQ(rig.voice()->gainMultiplier, o.multiplier) << int(o.status) << " " << int(o.velocity);
        rig.collect(44100 * 2);
        EXPECT_EQ(rig.model->count, 0);
    }
    // After every voice has died, each buffer taken from the pool has been returned to it.
    EXPECT_EQ(rig.model->getBufferCache().freeCount(), rig.model->getBufferCache().allocatedCount());
    EXPECT_FALSE(rig.midi(0xB0, 123, 0));
}

TEST(PhysicalModel, VoicesWaitSilentlyForIdlesTopUp)
{
    StringRig rig;
    ASSERT_TRUE(rig.loadPluck());
    // Nine notes against a pool of 8 buffers, so exactly one voice starts without a buffer. It
    // still counts as a voice.
    for (int k = 0; k < 9; ++k)
        rig.note(50 + k);
    rig.render(64);
    int32_t waiting = 0;
    for (Q2Voice* v = rig.model->head; v; v = v->nextInUser)
        waiting += static_cast<PhysicalModelVoice*>(v)->buffer ? 0 : 1;
    EXPECT_EQ(waiting, 1);
    EXPECT_EQ(rig.model->count, 9);
    rig.render(64);
    // Rendering alone does not refill the pool; after idle() and one more block, every voice holds
    // a buffer.
    rig.part->idle();
    rig.render(64);
    for (Q2Voice* v = rig.model->head; v; v = v->nextInUser)
        EXPECT_NE(static_cast<PhysicalModelVoice*>(v)->buffer, nullptr);
}

TEST(PhysicalModel, NotesOutsideTheModelStartNothing)
{
    StringRig rig;
    // Without content, a note starts no voice.
    rig.note(60); // no content yet
    EXPECT_EQ(rig.model->count, 0);
    ASSERT_TRUE(rig.loadPluck());
    // Key 15 is about 19.4 Hz, a period of about 2268 frames, which exceeds the 2205-frame buffer.
    // Key 16 is about 20.6 Hz, about 2141 frames, and fits.
    rig.note(15); // a period longer than the 50 ms buffer
    EXPECT_EQ(rig.model->count, 0);
    rig.note(16);
    EXPECT_EQ(rig.model->count, 1);
    // Loading a missing file fails, and the content text stays set.
    EXPECT_FALSE(rig.setText(P::Content, rig.folder.file("missing.wav")));
    EXPECT_NE(rig.getText(P::Content), "");
}

TEST(PhysicalModel, PatchXmlKeepsValuesAndContent)
{
    StringRig rig;
    ASSERT_TRUE(rig.loadPluck());
    rig.part->setParameter(P::Inharmonic, 0.25f);
    const std::string xml = rig.partState();
    StringRig copy;
    ASSERT_TRUE(copy.patch->setPartState(0, xml.data(), int32_t(xml.size()), false, false, false)) << xml;
    EXPECT_EQ(copy.part->getParameter(P::Inharmonic), 0.25f);
    // The round trip restores the content path as well as the parameter value.
    EXPECT_EQ(copy.getText(P::Content), rig.getText(P::Content));
}

TEST(PhysicalModel, ContentSwapsFromAnotherThreadDuringProcess)
{
    StringRig rig;
    const std::string paths[2] = {
        instrumentrig::writeFloatWav(rig.folder, "a.wav", instrumentrig::sine(300.0, 44100.0, 600)),
        instrumentrig::writeFloatWav(rig.folder, "b.wav", instrumentrig::sine(900.0, 44100.0, 600))};
    ASSERT_TRUE(rig.setText(P::Content, paths[0]));
    std::atomic<bool> stop{false};
    // The control thread swaps between two 600-sample sines 200 times. Meanwhile the main thread
    // plays, renders and releases keys 40 to 90 in a cycle, until the swaps end.
    std::thread control([&] {
        for (int i = 0; i < 200; ++i)
            rig.setText(P::Content, paths[i & 1]);
        stop = true;
    });
    int key = 40;
    while (!stop) {
        rig.note(key);
        rig.render(64);
        rig.midi(0x80, uint8_t(key), 0x80);
        key = key == 90 ? 40 : key + 1;
    }
    control.join();
    // Voices started while the pool ran dry wait for the idle's top-up, as
    // the host's idle gives it between blocks.
    for (int i = 0; i < 16; ++i) {
        rig.part->idle();
        rig.render(64);
    }
    rig.collect(44100);
    // All voices must have finished after the swaps, with no voice left stuck.
    EXPECT_EQ(rig.model->count, 0);
}

TEST(PhysicalModel, ProcessAndEventsAllocateNothing)
{
    StringRig rig;
    ASSERT_TRUE(rig.loadPluck());
    rig.render();
    // Twelve notes exceed the 8-buffer pool, so starting voices that must wait for a buffer must
    // not allocate either.
    EXPECT_NO_ALLOCATION(for (int k = 0; k < 12; ++k) rig.note(40 + k));
    EXPECT_NO_ALLOCATION(for (int i = 0; i < 10; ++i) rig.render());
    // Changing a parameter between checked renders must not make the following renders allocate.
    rig.part->setParameter(P::Damping, 0.5f);
    EXPECT_NO_ALLOCATION(for (int i = 0; i < 10; ++i) rig.render());
    EXPECT_NO_ALLOCATION(for (int k = 0; k < 12; ++k) rig.off(40 + k));
}

} // namespace

} // namespace physicalmodel_test
