#pragma once
#include <atomic>
#include <cstdint>

namespace zel {

// Lets any thread change an object that allows one writer at a time,
// without a lock and without waiting: a writer first stores its inputs
// where every thread may read them (atomics), then calls write with marks
// of what it changed (32 bits). Whoever finds the gate free takes every
// mark and applies it, deriving the object from the latest inputs; a writer
// that finds the gate taken leaves its marks to the holder, which looks
// again after it lets go. The object's readers on other threads read only
// what it keeps atomic.
//
// Guarantees: apply runs on one thread at a time, each run seeing what the
// run before wrote; a mark is applied after the inputs stored before it
// were, by this writer or by the holder, unless writers kept marking
// through kRounds applies of one holder: then what is left waits for the
// next write or catchUp (the owner's audio thread calls it every block).
// Nothing waits, locks or allocates.
//
// Threads: write and catchUp from any thread; apply runs inside them.
class CombiningWriter {
public:
    static constexpr int kRounds = 4;

    template <class Apply>
    void write(uint32_t marks, Apply&& apply)
    {
        _marks.fetch_or(marks, std::memory_order_seq_cst);
        catchUp(apply);
    }

    // Applies the marks left, when the gate is free.
    template <class Apply>
    void catchUp(Apply&& apply)
    {
        // seq_cst throughout: a writer that finds the gate taken marked
        // before the holder lets go, so the holder's next look sees it.
        for (int round = 0; round < kRounds && _marks.load(std::memory_order_seq_cst) != 0; ++round) {
            if (_held.exchange(true, std::memory_order_seq_cst))
                return;
            if (const uint32_t taken = _marks.exchange(0, std::memory_order_seq_cst))
                apply(taken);
            _held.store(false, std::memory_order_seq_cst);
        }
    }

    bool pending() const { return _marks.load(std::memory_order_seq_cst) != 0; }

private:
    std::atomic<uint32_t> _marks{0};
    std::atomic<bool> _held{false};
};

} // namespace zel
