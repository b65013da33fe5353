/*
 * Reference-counted loaded files whose strdup'd path and malloc'd data are both freed with
 * std::free, plus a singly linked zone list kept sorted so that key and velocity lookups return
 * the first matching zone.
 */
#include "q2ContentItem.h"

#include "q2Sample.h"

#include <cstdlib>
#include <cstring>

namespace Zel::Q2 {

Q2ContentItem::Q2ContentItem(const char* text, void* bytes, int32_t byteCount) : data(bytes), size(byteCount)
{
    setPath(text);
}

Q2ContentItem::~Q2ContentItem()
{
    std::free(path);
    std::free(data);
}

void Q2ContentItem::setPath(const char* text)
{
    // The copy is made before the old path is freed, so passing the item's own path still works.
    char* copy = text ? strdup(text) : nullptr;
    std::free(path);
    path = copy;
}

void Q2ContentItem::release()
{
    // After this call the item may be gone, so the caller must not touch it again.
    if (--refCount > 0)
        return;
    if (owner)
        owner->itemReleased(this);
    else
        delete this;
}

SampleZoneList::~SampleZoneList()
{
    while (SampleZone* zone = _head) {
        _head = zone->next;
        if (zone->sample)
            zone->sample->release();
        delete zone;
    }
}

void SampleZoneList::insert(SampleZone* zone)
{
    // Example: low key 60 and low velocity 64 give 7744; the `<=` walk places a zone after every
    // zone with an equal value.
    int value = zone->lowKey * 128 + zone->lowVelocity;
    SampleZone** link = &_head;
    while (*link && (*link)->lowKey * 128 + (*link)->lowVelocity <= value)
        link = &(*link)->next;
    zone->next = *link;
    *link = zone;
}

SampleZone* SampleZoneList::find(int key, int velocity) const
{
    for (SampleZone* zone = _head; zone; zone = zone->next)
        if (zone->contains(key, velocity))
            return zone;
    return nullptr;
}

int SampleZoneList::count() const
{
    int n = 0;
    for (SampleZone* zone = _head; zone; zone = zone->next)
        ++n;
    return n;
}

} // namespace Zel::Q2
