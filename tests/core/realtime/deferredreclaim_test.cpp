#include "realtime/AtomicAccess.h"
#include "realtime/DeferredReclaim.h"

#include "AllocationCounter.h"
#include "RealtimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace deferredreclaim_test {

namespace {

constexpr uint32_t kLive = 0x600DF00Du;

struct Node {
    explicit Node(uint32_t v) : value(v) {}
    uint32_t magic = kLive;
    uint32_t value;
    Node* next = nullptr;
};

std::vector<std::pair<uint32_t, bool>> g_freed; // value, tag

struct RecordFree {
    void operator()(Node* node, bool tag) const
    {
        g_freed.push_back({node->value, tag});
        delete node;
    }
};

struct QuietFree {
    void operator()(Node* node, bool) const
    {
        node->magic = 0;
        delete node;
    }
};

} // namespace

TEST(DeferredReclaim, RetiredObjectsWaitForABlockToFinish)
{
    g_freed.clear();
    zel::BlockCounter blocks;
    zel::RetiredList<Node, RecordFree> list;
    const struct {
        const char* step;
        uint32_t retireValue; // 0: none
        bool tag;
        int32_t blocksBefore; // finished blocks before the step
        bool release;
        std::vector<std::pair<uint32_t, bool>> freedAfter;
        int32_t countAfter;
    } steps[] = {
        {"retire 1 in block 0", 1, false, 0, false, {}, 1},
        {"release in the same block frees nothing", 0, false, 0, true, {}, 1},
        {"retire 2 (tagged) in block 0", 2, true, 0, false, {}, 2},
        {"a block finished: both go", 0, false, 1, true, {{1, false}, {2, true}}, 0},
        {"retire 3 in block 1", 3, false, 0, false, {{1, false}, {2, true}}, 1},
        {"retire 4 after another block", 4, false, 1, false, {{1, false}, {2, true}}, 2},
        {"release frees 3, keeps 4", 0, false, 0, true, {{1, false}, {2, true}, {3, false}}, 1},
        {"null is not retired", 0, false, 0, false, {{1, false}, {2, true}, {3, false}}, 1},
    };
    for (const auto& s : steps) {
        for (int32_t i = 0; i < s.blocksBefore; ++i)
            blocks.finishBlock();
        if (s.retireValue)
            list.retire(new Node(s.retireValue), s.tag, blocks.stamp());
        else if (!s.release)
            list.retire(nullptr, false, blocks.stamp());
        if (s.release)
            list.release(blocks.count());
        EXPECT_EQ(g_freed, s.freedAfter) << s.step;
        EXPECT_EQ(list.count(), s.countAfter) << s.step;
    }
    list.releaseAll();
    EXPECT_EQ(g_freed.back().first, 4u);
    EXPECT_EQ(list.count(), 0);
}

TEST(DeferredReclaim, WalksCountWhileTheyLastAndBlocksOnEveryWayOut)
{
    zel::WalkCounter walks;
    zel::BlockCounter blocks;
    EXPECT_NO_ALLOCATION({
        {
            const zel::WalkCounter::Walk outer(walks);
            const zel::WalkCounter::Walk nested(walks);
            EXPECT_EQ(walks.walking(), 2);
        }
        EXPECT_EQ(walks.walking(), 0);
        walks.waitForWalks(); // none: returns at once
        auto block = [&](bool early) {
            const zel::BlockCounter::Scope scope(blocks);
            if (early)
                return;
        };
        block(true);
        block(false);
    });
    EXPECT_EQ(blocks.count(), 2u);
}

// The control thread keeps replacing the head of a two-node list (retiring
// it, to be freed after a block) and now and then the tail (freed after the
// walks that may have seen it); the real-time thread walks the list in blocks.
// No walk ever stands on a freed node (the sanitizer builds see it too).
TEST(DeferredReclaim, TwoThreadsNeverWalkOntoAFreedNode)
{
    constexpr uint32_t kChanges = 4000;
    Node* head = new Node(0);
    head->next = new Node(100000);
    zel::WalkCounter walks;
    zel::BlockCounter blocks;
    zel::RetiredList<Node, QuietFree> retired;
    std::atomic<bool> done{false};
    bool allLive = true;
    zel::test::runTwoThreads(
        [&] {
            for (uint32_t i = 1; i <= kChanges; ++i) {
                Node* old = head;
                Node* replacement = new Node(i);
                replacement->next = old->next;
                zel::publish(head, replacement);
                // The old head keeps its link, so a walk on it goes on into the live rest.
                retired.retire(old, false, blocks.stamp());
                if (i % 16 == 0) {
                    // Replace the tail too; it is freed once no walk can have seen it.
                    Node* tail = head->next;
                    zel::publish(head->next, new Node(i + 100000));
                    walks.waitForWalks();
                    QuietFree{}(tail, false);
                }
                retired.release(blocks.count());
            }
            done.store(true, std::memory_order_release);
        },
        [&] {
            while (!done.load(std::memory_order_acquire)) {
                const zel::BlockCounter::Scope block(blocks);
                const zel::WalkCounter::Walk walk(walks);
                for (const Node* n = zel::follow(head); n; n = zel::follow(n->next))
                    allLive = allLive && n->magic == kLive;
            }
        },
        false);
    EXPECT_TRUE(allLive);
    retired.releaseAll();
    while (head) {
        Node* next = head->next;
        delete head;
        head = next;
    }
}

} // namespace deferredreclaim_test
