#pragma once
#include "realtime/RelaxedAtomic.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// Held notes of monophonic and legato play, oldest first, with a note
// priority that decides which note sounds.
namespace Zel::Q2 {

class MonoNoteStack {
public:
    // The engine note record as the stack keeps it (32 bytes; the fields a
    // sequencer's step record adds after them are not kept).
    struct Note {
        uint8_t status;
        uint8_t key;
        uint8_t velocity;
        uint8_t reserved0;
        int32_t keyOffset;
        float pitchOffset;
        float gain;
        uint8_t choke;
        uint8_t reserved1[3];
        int32_t slice;
        int32_t word0;
        int32_t word1;
    };
    static_assert(sizeof(Note) == 32, "note record layout");

    enum Priority : int32_t { Last = 0, First = 1, Lowest = 2, Highest = 3 };
    static constexpr int kCapacity = 16;

    // Remembers the note (replacing a held record of the same key, dropping
    // the oldest when 16 are held); true when it takes over the voice.
    bool push(const Note& note);
    // Any engine record whose first 32 bytes are the note record.
    template <class Record>
    bool push(const Record& record)
        requires(!std::is_same_v<Record, Note> && std::is_trivially_copyable_v<Record> && sizeof(Record) >= sizeof(Note))
    {
        Note n;
        std::memcpy(&n, &record, sizeof(Note));
        return push(n);
    }

    // Forgets the key; the held note that should sound now, or null.
    const Note* release(int key);
    // Forgets the first record with the key.
    void remove(int key);
    void clear() { _count = 0; }

    int32_t count() const { return _count; }
    const Note& note(int i) const { return _notes[i]; }

    // Set by the owner's parameter rows on their caller's thread, read by
    // push and release on the audio thread.
    zel::RelaxedAtomic<int32_t> _priority = Last;
    Note _notes[kCapacity] = {};
    int32_t _count = 0;
};

} // namespace Zel::Q2

using Zel::Q2::MonoNoteStack;
