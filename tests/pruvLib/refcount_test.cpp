/*
 * Tests ref_ptr and ref_base with Tracked, whose destructor raises a counter owned by the test, so
 * each case can see when deletion happens and how often. The cases cover copies, assignment
 * ordering, conversion to the base and narrowing back, pins and the free release, and concurrent
 * copying.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "File/RefCount.h"

namespace refcount_test {

namespace {

struct Tracked : ref_base {
    explicit Tracked(int* deaths) : deaths(deaths) {}
    ~Tracked() override { ++*deaths; }
    int* deaths;
};

struct Derived : Tracked {
    using Tracked::Tracked;
};

TEST(RefPtr, LastOfThreeCopiesDeletes)
{
    int deaths = 0;
    auto* object = new Tracked(&deaths);
    // A new object starts at zero; the first ref_ptr raises it to one.
    EXPECT_EQ(object->refCount(), 0);
    {
        ref_ptr<Tracked> a(object);
        {
            ref_ptr<Tracked> b = a;
            ref_ptr<Tracked> c(b);
            EXPECT_EQ(object->refCount(), 3);
        }
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(object->refCount(), 1);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(RefPtr, AssignmentCountsNewBeforeReleasingOld)
{
    int deaths = 0;
    ref_ptr<Tracked> p(new Tracked(&deaths));
    Tracked* raw = p.get();

    p = p; // self-assignment keeps the object
    EXPECT_EQ(raw->refCount(), 1);
    p = raw; // the held pointer again
    EXPECT_EQ(raw->refCount(), 1);
    EXPECT_EQ(deaths, 0);

    // An object reachable only through the old one stays alive while the
    // assignment runs.
    ref_ptr<Tracked> q(new Tracked(&deaths));
    // The old object is deleted once its count drops, so deaths is 1, while q's object is now held
    // by both p and q.
    p = q;
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(q->refCount(), 2);

    p.reset();
    p.reset(); // an empty pointer releases nothing
    EXPECT_EQ(q->refCount(), 1);
    q = nullptr;
    EXPECT_EQ(deaths, 2);
}

TEST(RefPtr, ConvertsToBaseAndNarrowsByTypeCheck)
{
    int deaths = 0;
    ref_ptr<Derived> derived(new Derived(&deaths));
    ref_ptr<Tracked> base = derived;
    EXPECT_EQ(derived->refCount(), 2);
    EXPECT_TRUE(base == derived);

    ref_ptr<Derived> back = ref_dynamic_cast<Derived>(base);
    EXPECT_EQ(back.get(), derived.get());
    ref_ptr<Tracked> plain(new Tracked(&deaths));
    EXPECT_FALSE(ref_dynamic_cast<Derived>(plain));

    derived.reset();
    back.reset();
    base.reset();
    plain.reset();
    EXPECT_EQ(deaths, 2);
}

TEST(RefPtr, FreeReleaseAndPinCounting)
{
    int deaths = 0;
    auto* pinned = new Tracked(&deaths);
    // Pins leave refCount unchanged, and unpinning down to zero deletes nothing.
    pinned->pin();
    pinned->pin();
    pinned->unpin();
    pinned->unpin(); // pins never delete
    EXPECT_EQ(pinned->refCount(), 0);
    EXPECT_EQ(deaths, 0);

    pinned->addRef();
    // release returns the remaining count, which is 0 after the object is deleted, and it also
    // accepts null.
    EXPECT_EQ(ref_base::release(pinned), 0);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(ref_base::release(nullptr), 0);
}

TEST(RefPtr, CopiesOnManyThreadsDeleteExactlyOnce)
{
    int deaths = 0;
    ref_ptr<Tracked> shared(new Tracked(&deaths));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([copy = shared]() mutable {
            for (int i = 0; i < 20000; ++i) {
                ref_ptr<Tracked> local = copy;
                local.reset();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared->refCount(), 1);
    shared.reset();
    EXPECT_EQ(deaths, 1);
}

} // namespace

} // namespace refcount_test
