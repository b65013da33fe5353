/*
 * Keeps a piecewise-linear curve as an array of records behind an atomic pointer. The control
 * thread copies blobs into new arrays and installs them, and the audio thread reads the current
 * array through a cursor. Each install bumps a publication count. A replaced array waits in
 * retired until adopt has stored a count at or past its replacement; the next install then frees
 * it. The destructor frees the current array and all retired ones.
 */
#include "WarpMap.h"

#include "zelByteOrder.h"

#include <cstring>

namespace Zel::Q2 {

namespace {

// Record 0's position field holds the count, so its position reads as 0.
int32_t positionOf(const WarpMap::Record* list, int32_t k) { return k == 0 ? 0 : list[k].position; }

float slopeAt(const WarpMap::Record* list, int32_t i)
{
    const int32_t last = list[0].position - 1;
    // The last record begins no segment, so the curve stays flat from its last point on.
    if (i >= last)
        return 0.0f;
    const int32_t span = positionOf(list, i + 1) - positionOf(list, i);
    // Equal positions give slope 0 rather than a division by zero.
    return span > 0 ? (list[i + 1].value - list[i].value) / float(span) : 0.0f;
}

} // namespace

WarpMap::WarpMap() { reset(); }

WarpMap::~WarpMap()
{
    delete[] points.load(std::memory_order_relaxed);
    for (const Retired& r : retired)
        delete[] r.list;
}

void WarpMap::reset()
{
    defaultValue = 0.5f;
    setData(nullptr, 0);
}

void WarpMap::freeRetired()
{
    const uint32_t now = seen.load(std::memory_order_acquire);
    std::erase_if(retired, [now](const Retired& r) {
        // A signed difference compares the counters across wrap-around. A list is kept while seen
        // is still before the publication that replaced it.
        if (int32_t(now - r.replacedAt) < 0)
            return false;
        delete[] r.list;
        return true;
    });
}

void WarpMap::install(Record* list)
{
    freeRetired();
    // The pointer is swapped before the count rises, so any adopt that sees the new count also
    // loads the new list.
    Record* old = points.exchange(list, std::memory_order_acq_rel);
    const uint32_t at = published.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (old)
        retired.push_back({old, at});
}

bool WarpMap::setData(const void* blob, int32_t size)
{
    if (!blob || size == 0) {
        // One record: a count of 1 and the default value at every position.
        install(new Record[1]{{1, defaultValue}});
        return true;
    }
    if (size < 8 || size > kMaxRecords * 8 || size % 8 != 0)
        return false;
    const int32_t count = size / 8;
    const auto* bytes = static_cast<const uint8_t*>(blob);
    // Little-endian as stored, else every word byte-swapped.
    const bool swapped = int32_t(zel::loadLE32(bytes)) != count;
    if (swapped && int32_t(zel::loadBE32(bytes)) != count)
        return false;
    auto* copy = new Record[size_t(count)];
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* at = bytes + 8 * i;
        const uint32_t position = swapped ? zel::loadBE32(at) : zel::loadLE32(at);
        const uint32_t value = swapped ? zel::loadBE32(at + 4) : zel::loadLE32(at + 4);
        copy[i].position = int32_t(position);
        // The stored bits are taken as the float's bits.
        std::memcpy(&copy[i].value, &value, sizeof value);
    }
    install(copy);
    return true;
}

const WarpMap::Record* WarpMap::data(int32_t* size) const
{
    const Record* list = points.load(std::memory_order_acquire);
    if (size)
        *size = list[0].position * 8;
    return list;
}

void WarpMap::startCursor(Cursor& cursor) const
{
    const Record* list = points.load(std::memory_order_acquire);
    cursor.index = 0;
    cursor.slope = list[0].position > 1 && list[1].position != 0 ? slopeAt(list, 0) : 0.0f;
}

float WarpMap::valueAt(Cursor& cursor, double x) const
{
    const Record* list = points.load(std::memory_order_acquire);
    const int32_t last = list[0].position - 1;
    int32_t i = cursor.index;
    bool moved = false;
    // A cursor outside the list, such as one left over from a longer list, moves to the last
    // record with slope 0.
    if (i > last || i < 0) {
        i = last;
        cursor.slope = 0.0f;
    }
    // The search walks from the cursor's segment, so reads that advance steadily move only a step
    // at a time. Negative x is clamped to 0.
    if (x >= double(positionOf(list, i))) {
        while (i < last && x > double(positionOf(list, i + 1))) {
            ++i;
            moved = true;
        }
    } else {
        if (x < 0.0)
            x = 0.0;
        while (i != 0 && x < double(positionOf(list, i))) {
            --i;
            moved = true;
        }
    }
    if (moved)
        cursor.slope = slopeAt(list, i);
    cursor.index = i;
    return float(x - double(positionOf(list, i))) * cursor.slope + list[i].value;
}

} // namespace Zel::Q2
