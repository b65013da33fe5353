// A "ProSampler" part playing a content archive's program: loaded on the
// idle step, its samples built by the loader, played from memory and from
// disk through the streaming thread; and program changes published while
// another thread plays notes.
#include "ProgramFixtures.h"

#include "ArchiveTests.h"
#include "LoaderThread.h"
#include "StreamSettings.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/SegmentDoc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace programstreaming_test {

namespace {

using namespace Pellory;
using namespace Pellory::test;
using samplerrig::SamplerRig;
namespace P = SamplerParameters;

constexpr int kRate = 44100;
constexpr int32_t kFrames = 3 * kRate; // longer than the second a segment of this program preloads
constexpr int32_t kBlock = 512;

class ProgramStreaming : public fixtures::SamplerRegistryTest {
protected:
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        samplerrig::registerSamplerPart();
        fillSamplerCellDefaults();
        fixtures::Frames tone(1);
        for (int32_t i = 0; i < kFrames; ++i)
            tone[0].push_back(int32_t(12000.0 * std::sin(2.0 * M_PI * 220.0 * i / kRate)));
        folder.write("in/grand.wav", fixtures::wav16(tone, kRate));
        const std::string mapping = "grand.wav\t60\t0\t127\t0\t127\tsustain\n";
        folder.write("map.tsv", fixtures::Bytes(mapping.begin(), mapping.end()));
        std::filesystem::create_directories(folder.file("F"));
        const std::string command = std::string(MKBIG_PATH) + " " + folder.file("in") + " " + folder.file("map.tsv") +
                                    " " + folder.file("F/Grand.big");
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void TearDown() override
    {
        ProSamplerPart::programLoadGate = false;
        streamSettings().globalPreloadFactor = 1.0f;
        SamplerRegistryTest::TearDown();
    }

    struct Run {
        std::vector<float> out;
        int32_t preloadFrames = 0;
        int32_t length = 0;
        int32_t failedReads = 0;
    };

    // Key 60 for 1.5 s through the part's process, refilling the streams
    // before every block (the streaming thread runs as well).
    Run play(float globalPreloadFactor)
    {
        Run run;
        streamSettings().globalPreloadFactor = globalPreloadFactor;
        {
            SamplerRig rig(float(kRate), kBlock);
            ProSamplerPart& part = *rig.part;
            const QByteArray path = QByteArray::fromStdString(folder.file("F/Grand.big"));
            part.setProperty(P::MultiSampleName, path.constData(), uint32_t(path.size()));
            ProSamplerPart::programLoadGate = true;
            part.idle();
            EXPECT_TRUE(part.program());
            if (!part.program())
                return run;
            EXPECT_EQ(part.program()->Cells().size(), 1u) << part.program()->Name().toStdString();
            if (part.program()->Cells().size() != 1)
                return run;
            const ref_ptr<CellDoc>& cell = part.program()->Cells()[0];
            const ref_ptr<SegmentDoc> segment = cell->Segment();
            for (int i = 0; i < 8 && segment->loadState.load() != LoaderSegment::kLoaded; ++i)
                loader->work();
            EXPECT_EQ(segment->loadState.load(), LoaderSegment::kLoaded);
            const ref_ptr<MergedSegmentDoc> merged = segment->MergedSegment();
            auto* stream = merged ? static_cast<StreamSegment*>(merged->streamSegment().get()) : nullptr;
            EXPECT_NE(stream, nullptr);
            if (!stream)
                return run;
            run.preloadFrames = stream->preloadFrames();
            run.length = stream->length();

            // Through the patch, which hands the part a note event record.
            const uint8_t on[3] = {0x90, 60, 100};
            EXPECT_TRUE(rig.patch->midiEvent(on, 0, 0));
            EXPECT_NE(part.head, nullptr);
            for (int32_t done = 0; done < kRate * 3 / 2; done += kBlock) {
                part.refillStreams();
                rig.render();
                run.out.insert(run.out.end(), rig.out[0].begin(), rig.out[0].end());
            }
            run.failedReads = stream->faults().failedReads.load();
        }
        StreamingThread::instance().drainBetweenPasses(deferredDeletionQueue());
        StreamingThread::instance().drainBetweenPasses(samplerDeletionQueue());
        return run;
    }
};

TEST_F(ProgramStreaming, TheArchivesProgramPlaysFromMemoryAndFromDisk)
{
    const Run streamed = play(1.0f);
    const Run memory = play(100.0f);
    ASSERT_EQ(streamed.length, kFrames);
    EXPECT_LT(streamed.preloadFrames, kFrames / 2);
    EXPECT_GE(memory.preloadFrames, kFrames);
    EXPECT_EQ(streamed.failedReads, 0);
    ASSERT_EQ(streamed.out.size(), memory.out.size());
    // Beyond the preloaded head the streamed voice still sounds, and both
    // give the same frames.
    double tail = 0.0;
    for (size_t i = size_t(streamed.preloadFrames) + kBlock; i < streamed.out.size(); ++i)
        tail += std::fabs(streamed.out[i]);
    EXPECT_GT(tail, 100.0);
    size_t differences = 0;
    for (size_t i = 0; i < streamed.out.size(); ++i)
        differences += streamed.out[i] != memory.out[i];
    EXPECT_EQ(differences, 0u);
}

// The UI thread installs 100 programs while the audio thread plays notes
// and renders: every map is taken over or freed, none is lost, no voice
// plays a cell of another program's map (sanitizers check the hand-over).
TEST(ProgramHandOver, RapidProgramChangesAgainstANoteOnThread)
{
    std::vector<ref_ptr<QeltProgramDoc>> programs;
    auto rig = std::make_unique<NoteRig>();
    for (int i = 0; i < 100; ++i) {
        ref_ptr<QeltProgramDoc> p = QeltProgramDoc::createWithDefaultDimensions();
        for (int c = 0; c <= i % 3; ++c) {
            ref_ptr<CellDoc> cell = rig->rig.cell(1, channelDC(1, 2000));
            cell->insertDimensionRange(0, dimRange("Key", 0, 127));
            cell->setParam(P::VariationMode, 2.0f / 5.0f);
            p->insertCell(cell, -1);
        }
        programs.push_back(p);
    }
    ProSamplerPart& part = rig->part();
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> played{0};
    std::thread audio([&] {
        for (int key = 0; !done.load(); key = (key + 1) % 128, ++played) {
            rig->note(key);
            for (Zel::Q2::Q2Voice* v = part.head; v; v = v->nextInUser) {
                auto* voice = static_cast<ProSamplerVoice*>(v);
                if (voice->_serial != part._noteCounter)
                    continue;
                const auto& cells = part._dimensionMap->program()->Cells();
                bool found = false;
                for (const auto& c : cells)
                    found = found || c.get() == voice->_osc.cell();
                mismatches += found ? 0 : 1;
            }
            rig->rig.sampler.render(64);
            rig->off(key);
        }
    });
    for (const auto& p : programs) {
        part._installProgram(p);
        // A few notes between changes, so some maps are taken and some not.
        const int until = played.load() + int(p->Cells().size());
        for (int tick = 0; tick < 100000 && played.load() < until; ++tick) {
            part.idle();
            StreamingThread::instance().drainBetweenPasses(deferredDeletionQueue());
            std::this_thread::yield();
        }
    }
    done = true;
    audio.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GT(part._noteCounter, 0);
    rig.reset();
    StreamingThread::instance().drainBetweenPasses(deferredDeletionQueue());
    StreamingThread::instance().drainBetweenPasses(samplerDeletionQueue());
    // No map outlived the part: each program is held by this test only.
    for (size_t i = 0; i < programs.size(); ++i)
        EXPECT_EQ(programs[i]->refCount(), 1) << "program " << i;
}

} // namespace

} // namespace programstreaming_test
