#pragma once
#include <cstddef>

namespace zel::test {

// Counts heap allocations and frees made while armed, on any thread.
// Global operator new/delete are replaced in this test support library.
class AllocationCounter {
public:
    static void arm();
    // Thread-scoped mode: counts only what the calling thread allocates and
    // frees, while other threads go on allocating.
    static void armThisThread();
    static void disarm();
    static size_t allocations();
    static size_t deallocations();
    // The largest single request counted since arming, in bytes.
    static size_t largestAllocation();
    // For a test's own malloc and free interposers: counted under the same rules.
    static void noteMalloc(size_t size);
    static void noteFree();
};

// Arms the counter for its lifetime; on destruction adds a test failure if
// anything was allocated or freed in between.
class NoAllocationScope {
public:
    explicit NoAllocationScope(const char* what = "audio-thread code", bool thisThreadOnly = false);
    ~NoAllocationScope();
    NoAllocationScope(const NoAllocationScope&) = delete;
    NoAllocationScope& operator=(const NoAllocationScope&) = delete;
    // Ends the scope early; returns the number of allocations plus frees.
    size_t finish();

private:
    const char* _what;
    bool _done = false;
};

} // namespace zel::test

// Runs a statement and fails the test if it allocated or freed.
#define EXPECT_NO_ALLOCATION(statement)                          \
    do {                                                         \
        ::zel::test::NoAllocationScope zelNoAllocScope_(#statement); \
        statement;                                               \
    } while (0)
