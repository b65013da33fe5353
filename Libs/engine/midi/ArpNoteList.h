#pragma once
#include "MidiRecords.h"

#include <cstdint>

namespace Zel::Q2 {

// The held notes of an arpeggiator: up to 16 note records in arrival order,
// each with a released flag (kept by a latch), and their order by key.
class ArpNoteList {
public:
    static constexpr int32_t kCapacity = 16;

    // Enters the record (a held key gets the new record and is no longer
    // released); with dropReleased, released entries leave on the way. A
    // 17th key is ignored. True when exactly one entry is held afterwards.
    bool add(const NoteRecord& record, bool dropReleased);
    // With latch the key's entry is only marked released (false; true when
    // the list is empty); otherwise it leaves, true when the list became empty.
    bool remove(int32_t key, bool latch);
    // Removes every released entry.
    void dropReleased();
    void clear() { n = 0; }

    int32_t count() const { return n; }
    bool empty() const { return n == 0; }
    // i-th entry by ascending key, or by arrival.
    const NoteRecord& byKey(int32_t i) const { return entries[order[i]].record; }
    const NoteRecord& byArrival(int32_t i) const { return entries[i].record; }
    bool isReleased(int32_t arrival) const { return entries[arrival].released; }

private:
    struct Entry {
        NoteRecord record;
        bool released = false;
    };
    void erase(int32_t arrival);
    void sortOrder();

    Entry entries[kCapacity];
    int8_t order[kCapacity] = {};
    int32_t n = 0;
};

} // namespace Zel::Q2
