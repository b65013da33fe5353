#pragma once
// The parts of a patch as the audio thread walks them: slots, the array of
// entries and its exchange between the UI and the audio thread.

#include "qxDSP.h"
#include "realtime/AtomicAccess.h"
#include "realtime/PublishExchange.h"
#include "realtime/RelaxedAtomic.h"
#include "zelOwnedText.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

class Q2Assignment;

// Pseudo parameter indices of a part's mute and solo.
constexpr uint32_t kPartMuteIndex = 0x6D757465; // 'mute'
constexpr uint32_t kPartSoloIndex = 0x736F6C6F; // 'solo'

// One part of a patch: the module, its names, its fade and the cache of its
// public values (plus mute and solo) on which assignments build.
struct PartSlot {
    // value: written by the UI and the audio thread, read by both.
    // chainHead: published by the UI thread (zel::publish), followed by the
    // audio thread (zel::follow).
    struct CacheEntry {
        zel::RelaxedAtomic<float> value;
        Q2Assignment* chainHead; // relative assignments on this entry (not owned)
    };

    enum FadeState : int32_t { Running = 0, Fading = 1, FadedOut = 2, Waiting = 3 };

    PartSlot() = default;
    // Releases the part and frees the name and the cache.
    ~PartSlot();
    PartSlot(const PartSlot&) = delete;
    PartSlot& operator=(const PartSlot&) = delete;

    qxDSP* part = nullptr;          // owned, released through its release
    const char* typeName = nullptr; // the factory's text
    zel::OwnedText name;            // or null
    std::atomic<int32_t> fadeState{Waiting};
    float fadeGain = 0.0f;          // 1: only the dry input is heard; 0: only the part
    CacheEntry* valueCache = nullptr; // publicCount + 2 entries (owned)
    int32_t publicCount = 0;
    int32_t category = 0;
    std::atomic<uint8_t> muted{0};
    std::atomic<uint8_t> soloed{0};
    uint8_t receivesMidi = 0;

    // Cache index of a parameter index: itself below publicCount, then the
    // mute and solo entries; -1 for anything else.
    int32_t cacheIndex(uint32_t index) const;
};

// One element of a parts array. Parts get a pointer to their own entry
// ('Q2pc') and container parts walk the entries after it.
struct PartEntry {
    PartSlot* slot = nullptr;
    bool owned = true;      // freeing the array destroys the slot
    int32_t childCount = 0; // following entries in this part's subtree
};
static_assert(sizeof(PartEntry) == 16, "a parts array entry is 16 bytes");

// A parts array: used entries, then at least one empty entry that ends
// every walk.
struct PartArray {
    explicit PartArray(int32_t count);
    // Destroys the slots of owned entries, in order.
    ~PartArray();
    PartArray(const PartArray&) = delete;
    PartArray& operator=(const PartArray&) = delete;

    int32_t count;
    PartEntry* entries;
    PartArray* nextRetired = nullptr;

    // The index of the entry holding the slot, or -1 (searches up to the first empty entry).
    int32_t find(const PartSlot* slot) const;
};

// The parts array as the audio thread uses it, handed over whole: the UI
// thread publishes and frees, the audio thread adopts and retires (see
// PublishExchange). On top, a change keeps alive the slots the audio thread
// still uses, and an adopted array tells each part its entry.
class PartArrayExchange : public zel::PublishExchange<PartArray> {
public:
    // UI thread: makes the new array pending, then frees the array taken
    // back by beginChange. A slot that array owns and the audio thread
    // still uses passes to the array in use, so it lives until that goes.
    void finishChange(PartArray* array, PartArray* taken);
    // UI thread: both steps for an array not built from latest().
    void publish(PartArray* array);
    // Audio thread: makes a published array current and retires the old
    // one; answers the adopted array or null. Never allocates or locks.
    PartArray* adopt();

private:
    void freeUnadopted(PartArray* array);
};

} // namespace Zel::Q2
