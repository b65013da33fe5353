// The sampler part's modulation-matrix hand-over: rows published by the
// parameter thread, adopted whole by the audio thread.
#include "ProgramFixtures.h"

#include "ModMatrixHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace modmatrixhandover_test {

namespace {

using namespace Pellory;
using namespace Pellory::test;
using Zel::Q2::ModMatrix;
using Zel::Q2::ModMatrixRow;
namespace P = SamplerParameters;

bool sameRow(const ModMatrixRow& a, const ModMatrixRow& b)
{
    return a._source == b._source && a._modifier == b._modifier && a._destination == b._destination &&
           a._kind == b._kind && a._amount == b._amount && a._depth == b._depth;
}

TEST(ModMatrixHandOver, PublishedRowsAreAdoptedOnce)
{
    ModMatrix settings;
    settings.setParameter(5 + ModMatrix::FieldSource, 0.0f, 3);
    settings.setParameter(5 + ModMatrix::FieldDestination, 0.0f, 2);
    settings.setParameter(5 + ModMatrix::FieldDepth, 0.8f, 0);
    ModMatrixHandOver handOver;
    ModMatrix adopted;
    EXPECT_FALSE(handOver.adopt(adopted)); // nothing published yet
    handOver.publish(settings, 1);
    handOver.publish(settings, 99); // no such row: ignored
    EXPECT_TRUE(handOver.adopt(adopted));
    EXPECT_EQ(adopted._activeRows, 2);
    EXPECT_TRUE(sameRow(adopted._rows[1], settings._rows[1]));
    EXPECT_TRUE(sameRow(adopted._rows[0], ModMatrixRow{}));
    EXPECT_FALSE(handOver.adopt(adopted));
}

TEST(ModMatrixHandOver, ARowIsNeverAdoptedHalfWritten)
{
    // Two settings of row 0 that differ in every field.
    ModMatrix a, b;
    a.setParameter(ModMatrix::FieldSource, 0.0f, 1);
    a.setParameter(ModMatrix::FieldModifier, 0.0f, 0);
    a.setParameter(ModMatrix::FieldAmount, 0.25f, 0);
    a.setParameter(ModMatrix::FieldDestination, 0.0f, 2);
    a.setParameter(ModMatrix::FieldDepth, 0.9f, 0);
    b.setParameter(ModMatrix::FieldSource, 0.0f, 7);
    b.setParameter(ModMatrix::FieldModifier, 0.0f, 35);
    b.setParameter(ModMatrix::FieldAmount, 0.75f, 0);
    b.setParameter(ModMatrix::FieldDestination, 0.0f, 5);
    b.setParameter(ModMatrix::FieldDepth, 0.1f, 0);
    ASSERT_FALSE(sameRow(a._rows[0], b._rows[0]));

    ModMatrixHandOver handOver;
    handOver.publish(a, 0);
    // A row caught mid-write keeps its previous copy: start from a whole one.
    ModMatrix adopted;
    ASSERT_TRUE(handOver.adopt(adopted));
    ASSERT_TRUE(sameRow(adopted._rows[0], a._rows[0]));
    // The writer goes on until the reader has taken many publications (or
    // a generous deadline passes), however the two threads are scheduled;
    // b is published last.
    std::atomic<bool> done{false};
    std::atomic<int> adoptions{0};
    std::thread writer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int i = 0; i < 200000 || (adoptions.load() < 1000 && std::chrono::steady_clock::now() < deadline); ++i)
            handOver.publish(i % 2 ? b : a, 0);
        handOver.publish(b, 0);
        done = true;
    });
    bool whole = true;
    while (!done.load() && whole) {
        if (!handOver.adopt(adopted))
            continue;
        ++adoptions;
        const ModMatrixRow& r = adopted._rows[0];
        whole = sameRow(r, a._rows[0]) || sameRow(r, b._rows[0]);
        EXPECT_TRUE(whole) << r._source << " " << r._modifier << " " << r._destination << " " << r._amount << " "
                           << r._depth;
    }
    writer.join();
    EXPECT_GE(adoptions.load(), 1000);
    handOver.adopt(adopted);
    EXPECT_TRUE(sameRow(adopted._rows[0], b._rows[0])); // the last publication
}

TEST(ModMatrixHandOver, AVoiceStartedAfterSetParameterPlaysTheNewRows)
{
    NoteRig rig;
    rig.addCell();
    rig.publish();
    ProSamplerPart& part = rig.part();
    const int32_t row2 = P::ModMatrixSource1 + ModMatrix::kFieldsPerRow;
    part.setParameter(row2 + ModMatrix::FieldSource, 3.0f / 32.0f);
    part.setParameter(row2 + ModMatrix::FieldDestination, 2.0f / 18.0f);
    part.setParameter(row2 + ModMatrix::FieldDepth, 0.9f);
    ASSERT_EQ(part._modMatrix._activeRows, 2);
    EXPECT_EQ(part._voiceMatrix._activeRows, 0); // not adopted before a note or a block
    ASSERT_TRUE(rig.note(60));
    ASSERT_EQ(rig.voices().size(), 1u);
    EXPECT_EQ(rig.voices()[0]->_slotCount, 4);
    EXPECT_TRUE(sameRow(part._voiceMatrix._rows[1], part._modMatrix._rows[1]));
    // A row cleared while the voice plays reaches it with the next block.
    part.setParameter(row2 + ModMatrix::FieldDestination, 0.0f);
    rig.rig.sampler.render(64);
    EXPECT_EQ(rig.voices()[0]->_slotCount, 2);
}

} // namespace

} // namespace modmatrixhandover_test
