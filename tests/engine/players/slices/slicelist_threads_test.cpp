/*
 * Checks how slice lists are handed to a reading thread: each edit installs a SliceSnapshot, and
 * adopt returns the newest one. One test runs adopt under NoAllocationScope and compares the
 * snapshot with the list's own entries. The other reads snapshots on a second thread while the
 * main thread reads text, splits, merges, crops and resets the content. It counts every entry that
 * falls outside the sample or has its beats out of order.
 */
#include "SliceFixtures.h"

#include "AllocationCounter.h"
#include "SliceList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace slicelist_threads_test {

using namespace slicetest;
using Zel::Q2::SliceList;
using Zel::Q2::SliceSnapshot;

namespace {

constexpr double kRate = 44100.0;

std::string fourSlices()
{
    // Four one-beat slices of 22050 frames each, over a 4-beat loop.
    return sliceText({{0, 0, 0, 22050, 22050, 100, 0, 500, 0},
                      {1000000, 22050, 22050, 44100, 44100, 100, 1, 500, 0},
                      {2000000, 44100, 44100, 66150, 66150, 100, 2, 500, 0},
                      {3000000, 66150, 66150, 88200, 88200, 100, 1, 500, 0}},
                     4000000);
}

} // namespace

TEST(SliceListThreads, AdoptingTheNewestListAllocatesAndFreesNothing)
{
    SamplePtr sample = makeMonoSample(fourHitLoop(kRate), kRate);
    SliceList list;
    list.setContent(sample.get());
    const std::string text = fourSlices();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(list.readText(text.c_str(), int32_t(text.size() + 1)));
        ASSERT_TRUE(list.split(0.6));
        const SliceSnapshot* seen = nullptr;
        {
            zel::test::NoAllocationScope scope("adopt");
            seen = list.adopt();
            EXPECT_EQ(list.adopt(), seen) << "nothing new: the same list";
        }
        ASSERT_NE(seen, nullptr);
        // Four slices read from text plus one split give five.
        EXPECT_EQ(seen->count, 5) << "entries and count of one install";
        EXPECT_EQ(seen->entries.get(), list.entries());
    }
}

TEST(SliceListThreads, EditsWhileTheAudioThreadReadsTheList)
{
    SamplePtr sample = makeMonoSample(fourHitLoop(kRate), kRate);
    SliceList list;
    list.setContent(sample.get());
    const std::string text = fourSlices();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> blocks{0}, faults{0};
    std::thread audio([&] {
        while (!stop.load(std::memory_order_acquire)) {
            const SliceSnapshot* s = list.adopt();
            // adopt can return null, and the reader then simply tries again.
            if (!s)
                continue;
            for (int32_t i = 0; i < s->count; ++i) {
                const auto& e = s->entries[size_t(i)];
                if (e.start < 0 || e.end > sample->frames || e.start >= e.end || e.sample != sample.get())
                    faults.fetch_add(1, std::memory_order_relaxed);
            }
            // The end entry's beat must not fall before the first entry's beat; a NaN beat also
            // counts as a fault.
            if (s->count > 0 && !(s->entries[size_t(s->count)].beat >= s->entries[0].beat))
                faults.fetch_add(1, std::memory_order_relaxed);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    int32_t deleted = 0;
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(list.readText(text.c_str(), int32_t(text.size() + 1)));
        list.split(0.1 + 0.8 * (i % 7) / 7.0);
        list.merge(0.3, &deleted);
        list.crop(0.1, 0.9);
        if (i % 50 == 0)
            list.setContent(sample.get());
    }
    // At least ten snapshot reads must happen before stopping, so a fault count of zero actually
    // tested something.
    while (blocks.load() < 10)
        std::this_thread::yield();
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_EQ(faults.load(), 0);
}

} // namespace slicelist_threads_test
