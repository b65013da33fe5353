// Patch text converted from Talmaro and EXS programs, built by a real
// engine instance: every sampler part installs its embedded program, a
// note in a zone's range plays that zone's 440 Hz sample, and a group
// switched by the sustain pedal sounds only with the pedal down.
#include "ProgramFixtures.h"

#include "ArchiveTests.h"
#include "EXSFixtures.h"
#include "EXSImport.h"
#include "ForeignPrograms.h"
#include "KontaktFixtures.h"
#include "LoaderThread.h"
#include "MidiPartsLibrary.h"
#include "TalmaroFixtures.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/SegmentDoc.h"

#include <gtest/gtest.h>

#include <cmath>

namespace convertedpatchplay_test {

namespace {

using namespace Pellory;
using namespace Pellory::test;
using namespace fixtures;
namespace ef = fixtures::exs;
namespace tf = fixtures::talmaro;

// Rate of the engine's stream and length of the measured render in played().
constexpr int kRate = 44100;
// Frames per process call, and the size of each output buffer.
constexpr int32_t kBlock = 512;

// Each test writes a converted program into patch text, builds a Q2Instance from it and plays
// notes through MIDI.
class ConvertedPatchPlay : public SamplerRegistryTest {
protected:
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        samplerrig::registerSamplerPart();
        // The static local makes the MIDI modules register once per process rather than once per
        // test.
        static const bool midiParts = (Zel::Q2::registerMidiModules(), true);
        (void)midiParts;
        fillSamplerCellDefaults();
    }
    void TearDown() override
    {
        // Parts drop their programs before the patch and instance go. Both deletion queues are
        // drained afterwards, so objects queued during teardown are freed before the next test.
        for (ProSamplerPart* part : parts)
            part->initialise(nullptr);
        if (patch)
            instance->removePatch(patch, true);
        instance.reset();
        StreamingThread::instance().drainBetweenPasses(deferredDeletionQueue());
        StreamingThread::instance().drainBetweenPasses(samplerDeletionQueue());
        // Closes the load gate again for tests that follow.
        ProSamplerPart::programLoadGate = false;
        SamplerRegistryTest::TearDown();
    }

    // Builds the patch and loads every sampler part's program; answers the
    // cell count of each part.
    std::vector<size_t> build(const QString& text)
    {
        info.setSampleRate(float(kRate));
        info.setBlockSize(kBlock);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        info.setTempo(120.0);
        instance = std::make_unique<Zel::Q2::Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        instance->setMaxCpuUsage(1.0e6f);
        const QByteArray bytes = text.toUtf8();
        patch = instance->createPatch(bytes.constData(), uint32_t(bytes.size()));
        // A patch that fails to parse yields an empty list, which fails the cell-count checks.
        if (!patch)
            return {};
        instance->addPatch(patch);
        std::vector<size_t> cells;
        for (int32_t i = 0; i < patch->getPartCount(); ++i) {
            auto* part = dynamic_cast<ProSamplerPart*>(patch->getPart(i));
            if (!part)
                continue;
            parts.push_back(part);
            // One program load per idle step in the process.
            ProSamplerPart::programLoadGate = true;
            part->idle();
            cells.push_back(part->program() ? part->program()->Cells().size() : 0);
            if (!part->program())
                continue;
            for (const ref_ptr<CellDoc>& cell : part->program()->Cells())
                if (const ref_ptr<SegmentDoc>& s = cell->Segment())
                    for (int k = 0; k < 8 && s->loadState.load() != LoaderSegment::kLoaded; ++k)
                        loader->work();
            part->idle();
        }
        for (auto& c : out) {
            c.assign(size_t(kBlock), 0.0f);
        }
        // process() writes the two channels through these pointers.
        pointers[0] = out[0].data();
        pointers[1] = out[1].data();
        return cells;
    }
    void midi(uint8_t status, int d1, int d2)
    {
        const uint8_t m[3] = {status, uint8_t(d1), uint8_t(d2)};
        instance->midiEvent(m, 0, 0);
    }
    // Renders a second; answers the frequency of the left output (0 for
    // silence).
    double played()
    {
        std::vector<float> all;
        // 87 blocks of 512 frames, 44544 frames in all.
        for (int32_t done = 0; done < kRate; done += kBlock) {
            // Streams are refilled before every block, since the loader does not run during
            // rendering.
            for (ProSamplerPart* part : parts)
                part->refillStreams();
            for (auto& c : out)
                std::fill(c.begin(), c.end(), 0.0f);
            uint32_t flags = 0;
            instance->process(nullptr, pointers, kBlock, &flags, 0);
            all.insert(all.end(), out[0].begin(), out[0].end());
        }
        int crossings = 0, first = -1, last = -1;
        // The first 4 blocks, 2048 frames, are skipped before counting.
        for (size_t i = kBlock * 4; i < all.size(); ++i)
            if (all[i - 1] < 0.0f && all[i] >= 0.0f && std::fabs(all[i] - all[i - 1]) > 1e-4f) {
                first = first < 0 ? int(i) : first;
                last = int(i);
                ++crossings;
            }
        // For example, 401 crossings spread over 40000 frames give 400 · 44100 / 40000 = 441 Hz.
        // Ten crossings or fewer count as silence.
        return crossings > 10 ? double(crossings - 1) * kRate / double(last - first) : 0.0;
    }

    qxStreamInfo info;
    std::unique_ptr<Zel::Q2::Q2Instance> instance;
    Zel::Q2::Q2Patch* patch = nullptr;
    std::vector<ProSamplerPart*> parts;
    std::vector<float> out[2];
    float* pointers[2] = {};
};

TEST_F(ConvertedPatchPlay, TalmaroZonePlaysItsSample)
{
    folder.write("lib/a.wav", sineWav(2 * kRate));
    tf::Layer layer;
    // Root key 69 is MIDI A4 at 440 Hz, so note 69 plays the sample at its own pitch.
    layer.root = 69;
    tf::SampleRecord record;
    record.length = 2 * kRate;
    std::vector<tf::Chunk> chunks = {tf::version(), tf::fileList({"a.wav"}), tf::sampleList({record}),
                                     tf::keyZones({{80, 0, {layer}}})};
    const QString text = talmaroProgramToPatchXml(q(folder.write("lib/Keys.prg", tf::file("TMin", chunks))));
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(build(text), std::vector<size_t>({1}));
    midi(0x90, 69, 100);
    EXPECT_NEAR(played(), 440.0, 440.0 * 0.005);
    midi(0x80, 69, 0);
    // Four more seconds let the released note die away before the next note.
    for (int i = 0; i < 4; ++i)
        played();
    midi(0x90, 90, 100); // above the zone
    EXPECT_EQ(played(), 0.0);
}

TEST_F(ConvertedPatchPlay, ExsGroupSwitchedByThePedal)
{
    folder.write("I/S/a.wav", sineWav(2 * kRate));
    ef::Zone main, pedal;
    // The main zone in group 0 covers keys up to 71. The pedal zone in group 1 covers keys 72 to
    // 84.
    main.root = 69, main.keyHigh = 71, main.end = 2 * kRate - 1, main.group = 0;
    pedal.root = 72, pedal.keyLow = 72, pedal.keyHigh = 84, pedal.end = 2 * kRate - 1, pedal.group = 1;
    ef::Group switched;
    // Group 1 sounds only while controller 64, the sustain pedal, is between 64 and 127.
    switched.selectType = 3, switched.controller = 64, switched.selectLow = 64, switched.selectHigh = 127;
    const std::string path =
        folder.write("I/Grand.exs", ef::file({ef::instrument(2, 2, 1), ef::group("Main", {}), ef::group("Pedal", switched),
                                              ef::zone(main), ef::zone(pedal), ef::sample("a.wav", "S")}));
    QString error;
    const QString text = convertEXSToPatch(q(path), &error);
    ASSERT_FALSE(text.isEmpty()) << error.toStdString();
    // Each group becomes its own sampler part with one cell.
    EXPECT_EQ(build(text), std::vector<size_t>({1, 1}));

    midi(0x90, 69, 100);
    EXPECT_NEAR(played(), 440.0, 440.0 * 0.005);
    midi(0x80, 69, 0);
    for (int i = 0; i < 4; ++i)
        played();
    // Pedal up: the pedal group stays silent.
    midi(0xB0, 64, 0);
    midi(0x90, 72, 100);
    EXPECT_EQ(played(), 0.0);
    midi(0x80, 72, 0);
    // Pedal down: it sounds at the sample's own pitch.
    midi(0xB0, 64, 127);
    midi(0x90, 72, 100);
    EXPECT_NEAR(played(), 440.0, 440.0 * 0.005);
}

} // namespace

} // namespace convertedpatchplay_test
