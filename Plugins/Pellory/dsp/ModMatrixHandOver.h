#pragma once
// The modulation-matrix rows of a sampler part as its note path and voices
// read them: the thread that sets the matrix parameters publishes each row
// it changed, the audio thread adopts the published rows into a matrix of
// its own.
//
// Guarantees: a row is adopted whole (every field from one publication) or
// not at all. adopt never waits, locks or allocates: a row caught while it
// is being written keeps its previous copy, and the next adopt takes it.
//
// Threads: publish from one thread at a time (the one that derives the
// matrix settings); adopt from the audio thread.
#include "zelModMatrix.h"

#include <atomic>
#include <cstdint>

namespace Pellory {

class ModMatrixHandOver {
public:
    // Row r and the active-row count of settings.
    void publish(const Zel::Q2::ModMatrix& settings, int32_t r);
    // Copies what was published since the last adopt into matrix; true
    // when anything was taken (the voices rebuild their slots).
    bool adopt(Zel::Q2::ModMatrix& matrix);

private:
    // A sequence lock per row: odd while the row is being written.
    struct Row {
        std::atomic<uint32_t> sequence{0};
        std::atomic<int32_t> source{0};
        std::atomic<int32_t> modifier{0};
        std::atomic<int32_t> destination{0};
        std::atomic<int32_t> kind{0};
        std::atomic<float> amount{0.5f};
        std::atomic<float> depth{0.0f};
    };
    Row _rows[Zel::Q2::ModMatrix::kRows];
    std::atomic<int32_t> _activeRows{0};
    std::atomic<bool> _changed{false};
};

} // namespace Pellory
