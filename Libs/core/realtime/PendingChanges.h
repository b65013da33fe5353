#pragma once
#include <atomic>
#include <cstdint>

namespace zel {

// Parameter changes waiting for the audio thread: whoever sets a parameter
// stores its value and then marks what it changed; the audio thread takes
// every mark at a block start and derives its designs from the stored
// values itself. So each design has one writer, the audio thread, however
// many threads set parameters (the editor and the patch's assignments).
//
// Guarantees: a mark made after a value was stored is taken together with
// that value or a later one; marks from several threads are never lost.
//
// Threads: mark and pending from any thread; take on the audio thread only
// (or while it does not process).
class PendingChanges {
public:
    void mark(uint32_t bits) { marks.fetch_or(bits, std::memory_order_release); }
    uint32_t take() { return marks.exchange(0, std::memory_order_acquire); }
    bool pending() const { return marks.load(std::memory_order_acquire) != 0; }

private:
    std::atomic<uint32_t> marks{0};
};

} // namespace zel
