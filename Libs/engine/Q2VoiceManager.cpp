/*
 * Keeps a per-instance pool of fixed-size voice slots carved from one aligned block, whose slot
 * size is read from a process-wide value when the manager is built. Each slot sits either on the
 * free list or on a doubly linked active list that has the newest allocation at its head.
 * Allocation, freeing and stealing only relink these lists and adjust the active count. The CPU
 * guard and the user limit each set a cap, and the smaller of the two is the effective limit that
 * Q2VoiceUser::allocateVoice checks before it takes a free slot.
 */
#include "Q2VoiceManager.h"

#include "Q2VoiceUser.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Zel::Q2 {
namespace {
std::atomic<size_t> g_voiceSize{Q2VoiceManager::kDefaultVoiceSize};

constexpr int32_t kGuardFloor = 16;
} // namespace

size_t Q2VoiceManager::voiceSize() { return g_voiceSize.load(std::memory_order_relaxed); }

void Q2VoiceManager::raiseVoiceSize(size_t bytes)
{
    bytes = std::min(bytes, kMaxVoiceSize);
    // Rounds up to a multiple of the 64-byte alignment after the clamp, so 2100 becomes 2112.
    bytes = (bytes + kVoiceAlignment - 1) / kVoiceAlignment * kVoiceAlignment;
    size_t current = g_voiceSize.load(std::memory_order_relaxed);
    // compare_exchange_weak reloads current when it fails, so the loop ends once the stored size
    // already covers bytes or the swap succeeds; the size can only grow.
    while (bytes > current && !g_voiceSize.compare_exchange_weak(current, bytes)) {
    }
}

Q2VoiceManager::Q2VoiceManager()
    : _slotSize(voiceSize())
    , _storage(static_cast<unsigned char*>(
          ::operator new(_slotSize * size_t(kSlotCount), std::align_val_t(kVoiceAlignment))))
{
    std::memset(_storage, 0, _slotSize * size_t(kSlotCount));
    // Every slot starts as a plain Q2Voice that knows its index, and the free list runs in index
    // order, so slot 0 is handed out first.
    for (int32_t i = 0; i < kSlotCount; ++i) {
        Q2Voice* voice = ::new (slotMemory(i)) Q2Voice;
        voice->slotIndex = i;
        _slots[i].voice = voice;
        _slots[i].next = i + 1 < kSlotCount ? &_slots[i + 1] : nullptr;
    }
    _freeHead = &_slots[0];
}

Q2VoiceManager::~Q2VoiceManager()
{
    // The destructor is virtual, so this ends whatever voice class emplace last left in each slot
    // before the block is released.
    for (Slot& slot : _slots)
        slot.voice->~Q2Voice();
    ::operator delete(_storage, std::align_val_t(kVoiceAlignment));
}

Q2Voice* Q2VoiceManager::voiceAt(int32_t index) const
{
    return index >= 0 && index < kSlotCount ? _slots[index].voice : nullptr;
}

Q2VoiceUser* Q2VoiceManager::slotOwner(int32_t index) const
{
    return index >= 0 && index < kSlotCount ? _slots[index].owner : nullptr;
}

Q2Voice* Q2VoiceManager::activateFreeSlot()
{
    Slot* slot = _freeHead;
    if (!slot)
        return nullptr;
    _freeHead = slot->next;
    slot->active = true;
    slot->previous = nullptr;
    slot->next = _activeHead;
    if (_activeHead)
        _activeHead->previous = slot;
    _activeHead = slot;
    ++_activeCount;
    return slot->voice;
}

Q2Voice* Q2VoiceManager::quietestActiveVoice() const
{
    const Slot* choice = _activeHead;
    if (!choice)
        return nullptr;
    for (const Slot* s = choice->next; s; s = s->next) {
        if (s->voice->level < choice->voice->level)
            choice = s;
    }
    return choice->voice;
}

void Q2VoiceManager::freeVoice(Q2Voice* voice)
{
    if (!voice)
        return;
    Slot& slot = slotOf(voice);
    voice->owner = nullptr;
    slot.owner = nullptr;
    if (!slot.active)
        return; // already free: a second free must not link it twice
    slot.active = false;
    if (slot.previous)
        slot.previous->next = slot.next;
    else
        _activeHead = slot.next;
    if (slot.next)
        slot.next->previous = slot.previous;
    slot.previous = nullptr;
    slot.next = _freeHead;
    _freeHead = &slot;
    --_activeCount;
}

void Q2VoiceManager::updateEffectiveLimit() { _effectiveLimit = std::min(_userLimit, _cpuCap); }

void Q2VoiceManager::limitVoices(bool guard, bool moderate, int32_t /*frames*/)
{
    if (!guard) {
        _cpuCap = kSlotCount;
    } else if (_activeCount <= kGuardFloor) {
        _cpuCap = kGuardFloor;
    } else {
        // With more than 16 active voices, each guarded call ends one voice and the cap follows
        // the count that is left. If a moderate pick has no owner, nothing is freed and the cap
        // equals the full active count.
        Q2Voice* voice = quietestActiveVoice();
        Q2VoiceUser* owner = slotOf(voice).owner;
        if (moderate) {
            if (owner)
                owner->killVoice(voice, nullptr);
        } else {
            if (owner)
                owner->stealVoice(voice);
            freeVoice(voice);
        }
        _cpuCap = _activeCount;
    }
    updateEffectiveLimit();
}

void Q2VoiceManager::setUserLimit(int32_t value)
{
    // A limit of 0 lets allocateVoice take no free slot, so each new note must steal an active
    // voice.
    _userLimit = std::clamp(value, 0, kSlotCount);
    updateEffectiveLimit();
}

} // namespace Zel::Q2
