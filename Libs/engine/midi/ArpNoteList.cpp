/*
 * Keeps held notes in entries by arrival, with order holding entry indexes sorted by key. erase
 * shifts later entries down, keeping arrival order. Each mutator except clear rebuilds order
 * afterwards.
 */
#include "ArpNoteList.h"

#include <cstring>

namespace Zel::Q2 {

void ArpNoteList::erase(int32_t i)
{
    for (int32_t j = i + 1; j < n; ++j)
        entries[j - 1] = entries[j];
    --n;
}

// Insertion sort of arrival indexes by key. The strict comparison keeps equal keys in arrival
// order. Keys 64, 60, 67 give order 1, 0, 2.
void ArpNoteList::sortOrder()
{
    for (int32_t i = 0; i < n; ++i) {
        int32_t j = i;
        while (j > 0 && entries[order[j - 1]].record.key > entries[i].record.key) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = int8_t(i);
    }
}

bool ArpNoteList::add(const NoteRecord& record, bool dropReleasedEntries)
{
    bool found = false;
    for (int32_t i = 0; i < n;) {
        Entry& e = entries[i];
        if (e.record.key == record.key) {
            e.record = record;
            e.released = false;
            found = true;
        } else if (dropReleasedEntries && e.released) {
            erase(i);
            // i stays put because erase shifted the next entry into slot i.
            continue;
        }
        ++i;
    }
    // With 16 entries a new key is dropped, yet order is still rebuilt.
    if (!found && n < kCapacity) {
        entries[n].record = record;
        entries[n].released = false;
        ++n;
    }
    sortOrder();
    return n == 1;
}

bool ArpNoteList::remove(int32_t key, bool latch)
{
    for (int32_t i = 0; i < n; ++i) {
        if (entries[i].record.key != key)
            continue;
        if (latch) {
            entries[i].released = true;
            return false;
        }
        erase(i);
        sortOrder();
        return n == 0;
    }
    // A latched release of an absent key reports only whether the list is empty.
    return latch ? n == 0 : false;
}

void ArpNoteList::dropReleased()
{
    for (int32_t i = 0; i < n;) {
        if (entries[i].released)
            erase(i);
        else
            ++i;
    }
    sortOrder();
}

} // namespace Zel::Q2
