#pragma once
#include "Q2Voice.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace Zel::Q2 {

class Q2VoiceUser;

// The instance's pool of 1024 voice slots. Every slot holds one voice object
// of the process-wide voice size; slots are free or active with an owner.
// Allocation, stealing and freeing only relink lists.
class Q2VoiceManager {
public:
    static constexpr int32_t kSlotCount = 1024;
    static constexpr size_t kDefaultVoiceSize = 2048;
    static constexpr size_t kMaxVoiceSize = 64 * 1024;
    static constexpr size_t kVoiceAlignment = 64;

    static_assert(sizeof(Q2Voice) <= kDefaultVoiceSize, "the voice base must fit a slot");
    static_assert(alignof(Q2Voice) <= kVoiceAlignment, "slots are not aligned for the voice base");

    // Checks at compile time that a voice class can live in a slot.
    template <class V>
    static constexpr void checkVoiceClass()
    {
        static_assert(std::is_base_of_v<Q2Voice, V>, "voice classes derive from Q2Voice");
        static_assert(sizeof(V) <= kMaxVoiceSize, "voice class larger than any slot");
        static_assert(alignof(V) <= kVoiceAlignment, "voice class needs a stricter alignment than slots give");
    }

    // Process-wide slot size for managers made from now on (2048 by default).
    // Raised, never lowered, at start-up before an instance exists.
    static size_t voiceSize();
    static void raiseVoiceSize(size_t bytes);
    template <class V>
    static void raiseVoiceSizeFor()
    {
        checkVoiceClass<V>();
        raiseVoiceSize(sizeof(V));
    }

    Q2VoiceManager();
    virtual ~Q2VoiceManager();
    Q2VoiceManager(const Q2VoiceManager&) = delete;
    Q2VoiceManager& operator=(const Q2VoiceManager&) = delete;

    // Owner of voice and slot become null; the slot goes back to the free list.
    void freeVoice(Q2Voice* voice);

    // CPU guard: without guard lifts the CPU cap; with it caps at 16 or ends
    // the quietest voice (moderate: its owner kills it; severe: it is stolen
    // and freed at once) and caps at the remaining count.
    void limitVoices(bool guard, bool moderate, int32_t frames);

    // The instance's MaxPolyphony.
    void setUserLimit(int32_t value);

    int32_t activeCount() const { return _activeCount; }
    int32_t effectiveLimit() const { return _effectiveLimit; }
    int32_t userLimit() const { return _userLimit; }
    int32_t cpuCap() const { return _cpuCap; }
    size_t slotSize() const { return _slotSize; }
    Q2Voice* voiceAt(int32_t index) const;
    Q2VoiceUser* slotOwner(int32_t index) const;

    // Replaces the object in a voice's slot by a V made from args, keeping
    // the bookkeeping fields. Null when V is larger than this manager's
    // slots (the slot then keeps its object). V must have Q2Voice as its
    // first base. Allocates nothing.
    template <class V, class... Args>
    V* emplace(Q2Voice* voice, Args&&... args)
    {
        checkVoiceClass<V>();
        if (!voice || sizeof(V) > _slotSize)
            return nullptr;
        const int32_t index = voice->slotIndex;
        Q2Voice saved;
        Q2Voice::copyFields(saved, *voice);
        void* memory = slotMemory(index);
        voice->~Q2Voice();
        V* made = ::new (memory) V(std::forward<Args>(args)...);
        Q2Voice* base = made;
        assert(static_cast<void*>(base) == memory && "Q2Voice must be the first base");
        Q2Voice::copyFields(*base, saved);
        _slots[index].voice = base;
        return made;
    }

private:
    friend class Q2VoiceUser;

    struct Slot {
        Q2Voice* voice = nullptr; // lives in the slot's memory
        Q2VoiceUser* owner = nullptr;
        Slot* next = nullptr;
        Slot* previous = nullptr;
        bool active = false;
    };

    void* slotMemory(int32_t index) const { return _storage + size_t(index) * _slotSize; }
    Slot& slotOf(const Q2Voice* voice) { return _slots[voice->slotIndex]; }
    // Moves the first free slot to the head of the active list; null when none.
    Q2Voice* activateFreeSlot();
    // The active voice with the lowest level, the newest among equals.
    Q2Voice* quietestActiveVoice() const;
    void updateEffectiveLimit();

    Slot _slots[kSlotCount];
    Slot* _freeHead = nullptr;
    Slot* _activeHead = nullptr;
    int32_t _activeCount = 0;
    int32_t _effectiveLimit = kSlotCount;
    int32_t _userLimit = kSlotCount;
    int32_t _cpuCap = kSlotCount;
    size_t _slotSize;
    unsigned char* _storage;
};

} // namespace Zel::Q2
