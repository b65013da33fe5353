#pragma once
#include "MidiRecords.h"

#include <cstdint>

namespace Zel::Q2 {

// The filter group's keys that passed: one entry per key in the order they
// were entered, with the time each has been held, plus a repeat timer per
// key. Audio thread only; allocates nothing.
class FilterGroupState {
public:
    static constexpr int32_t kCapacity = MidiRecord::kKeys;
    static constexpr double kTimerLimit = 50.0; // seconds

    struct Entry {
        uint8_t key = 0;
        uint8_t velocity = 0;
        float heldTime = 0.0f; // seconds since the note-on
        float level = 0.0f;    // the range weights at the note-on
        bool hasRecord = false;
        NoteRecord record;     // the note record that started it, when there was one
    };

    FilterGroupState();

    // Index of the key's entry, or -1.
    int32_t indexOf(int32_t key) const;
    const Entry* find(int32_t key) const;
    // A key already in the list only gets held time 0 and the new velocity.
    void enter(int32_t key, int32_t velocity, float level, const NoteRecord* record);
    // Copies the key's entry to lastRemoved and removes it; false when absent.
    bool remove(int32_t key);
    void clear();
    // Held times advance by seconds; the repeat timers too when runTimers.
    void advance(float seconds, bool runTimers);

    int32_t count = 0;
    Entry entries[kCapacity];
    Entry lastRemoved;
    int32_t lastKey = -1; // the last key entered; -1 once the list is empty
    double repeatTimers[kCapacity];
};

} // namespace Zel::Q2
