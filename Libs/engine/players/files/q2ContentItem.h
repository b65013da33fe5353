#pragma once
#include <cstdint>

namespace Zel::Q2 {

class Q2ContentItem;
class Sample;

// What the file layer needs of the engine's content pool. The pool
// (`content`) implements it; maps load their samples through it.
class ContentPoolInterface {
public:
    // content::load: the caller owns one reference to the result (or null).
    virtual Q2ContentItem* load(const char* path, bool share, bool preview) = 0;
    // A registered item of this pool lost its last user; the pool unloads it later.
    virtual void itemReleased(Q2ContentItem* item) = 0;

protected:
    virtual ~ContentPoolInterface() = default;
};

// A loaded file. `data` is allocated with std::malloc and owned; `path` is
// an owned copy. `owner` is set only when a pool registers the item.
class Q2ContentItem {
public:
    Q2ContentItem(const char* path, void* data, int32_t size);
    virtual ~Q2ContentItem();
    Q2ContentItem(const Q2ContentItem&) = delete;
    Q2ContentItem& operator=(const Q2ContentItem&) = delete;

    // Replaces the path with a copy of the text (null clears it).
    void setPath(const char* text);
    // Drops one reference: at 0 or below a registered item is reported to
    // its pool, any other item is deleted.
    void release();

    char* path = nullptr;
    void* data = nullptr;
    int32_t size = 0;
    bool isSample = false;
    Q2ContentItem* next = nullptr;
    ContentPoolInterface* owner = nullptr;
    int32_t refCount = 1;
    bool unannounced = false;
};

// One mapped sample of a sample map.
struct SampleZone {
    Sample* sample = nullptr; // one reference held by the map (not by a sample's own zone)
    int32_t rootKey = 0;      // 0 = none; players take 60
    float tune = 0.0f;        // semitones
    float gain = 1.0f;
    int32_t reserved = 0;
    uint8_t lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
    SampleZone* next = nullptr;

    bool contains(int key, int velocity) const
    {
        return key >= lowKey && key <= highKey && velocity >= lowVelocity && velocity <= highVelocity;
    }
};

// Anything that can be played across the keyboard.
class SampleMap : public Q2ContentItem {
public:
    using Q2ContentItem::Q2ContentItem;
    // The zone that plays key and velocity, or null.
    virtual SampleZone* findZone(int key, int velocity) = 0;
};

// A zone list sorted by low key × 128 + low velocity; equal values keep
// their insertion order. Releases the zones' samples when destroyed.
class SampleZoneList {
public:
    SampleZoneList() = default;
    ~SampleZoneList();
    SampleZoneList(const SampleZoneList&) = delete;
    SampleZoneList& operator=(const SampleZoneList&) = delete;

    // Takes the zone (allocated with new) and its sample reference.
    void insert(SampleZone* zone);
    SampleZone* find(int key, int velocity) const;
    SampleZone* first() const { return _head; }
    int count() const;

private:
    SampleZone* _head = nullptr;
};

} // namespace Zel::Q2
