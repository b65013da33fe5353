/*
 * Lock-free hand-over of matrix rows, one sequence count per row. publish writes one row's fields
 * between an odd and an even count and then sets _changed. adopt copies each row whose count was
 * even and unchanged across the read, and skips torn rows. If any row was skipped it sets _changed
 * again so a later call retries. The count is a load followed by a store, so publish calls must
 * not overlap.
 */
#include "ModMatrixHandOver.h"

#include <algorithm>

namespace Pellory {

using Zel::Q2::ModMatrix;
using Zel::Q2::ModMatrixRow;

void ModMatrixHandOver::publish(const ModMatrix& settings, int32_t r)
{
    // An out-of-range row is ignored, and _changed is left alone.
    if (r < 0 || r >= ModMatrix::kRows)
        return;
    const ModMatrixRow& from = settings._rows[r];
    Row& row = _rows[r];
    const uint32_t s = row.sequence.load(std::memory_order_relaxed);
    row.sequence.store(s + 1, std::memory_order_relaxed);
    // The odd count is seen before any field of the new row.
    std::atomic_thread_fence(std::memory_order_release);
    row.source.store(from._source, std::memory_order_relaxed);
    row.modifier.store(from._modifier, std::memory_order_relaxed);
    row.destination.store(from._destination, std::memory_order_relaxed);
    row.kind.store(from._kind, std::memory_order_relaxed);
    row.amount.store(from._amount, std::memory_order_relaxed);
    row.depth.store(from._depth, std::memory_order_relaxed);
    row.sequence.store(s + 2, std::memory_order_release);
    _activeRows.store(settings._activeRows, std::memory_order_relaxed);
    // This is set last with release, so an adopt that sees true also sees the rows stored before
    // it.
    _changed.store(true, std::memory_order_release);
}

bool ModMatrixHandOver::adopt(ModMatrix& matrix)
{
    // The flag is cleared before the scan, so a publish during the scan raises it again for the
    // next call.
    if (!_changed.exchange(false, std::memory_order_acq_rel))
        return false;
    bool complete = true;
    for (int32_t r = 0; r < ModMatrix::kRows; ++r) {
        Row& row = _rows[r];
        const uint32_t before = row.sequence.load(std::memory_order_acquire);
        if (before & 1) {
            complete = false;
            continue;
        }
        // Starts from the current row, so any field not handed over keeps its value.
        ModMatrixRow copy = matrix._rows[r];
        copy._source = row.source.load(std::memory_order_relaxed);
        copy._modifier = row.modifier.load(std::memory_order_relaxed);
        copy._destination = row.destination.load(std::memory_order_relaxed);
        copy._kind = row.kind.load(std::memory_order_relaxed);
        copy._amount = row.amount.load(std::memory_order_relaxed);
        copy._depth = row.depth.load(std::memory_order_relaxed);
        // The fields are read before the count is read again.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (row.sequence.load(std::memory_order_relaxed) != before) {
            complete = false;
            continue;
        }
        matrix._rows[r] = copy;
    }
    matrix._activeRows = std::clamp(_activeRows.load(std::memory_order_relaxed), 0, int32_t(ModMatrix::kRows));
    // Bumped even when some rows were torn, because the rows that were copied may have changed.
    ++matrix._changeCount;
    if (!complete)
        _changed.store(true, std::memory_order_release);
    return true;
}

} // namespace Pellory
