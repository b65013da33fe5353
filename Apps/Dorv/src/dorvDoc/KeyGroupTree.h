#pragma once
// What the keygroup program's tree levels (program, key group, layer) share:
// forwarding a child's event and taking the first child off a list.
#include <vector>

#include "dorvDoc/ModulationDoc.h"

namespace keygrouptree {

// A child's event forwarded by its parent: the parent's own modulation's
// events as ModulationChangedEvent, any other as ChildChangedEvent.
inline void forward(ObservedSubject& parent, const ModulationDoc* modulation, ObservedSubject* subject, Event* event)
{
    if (subject == modulation)
        parent.notify(new ModulationChangedEvent(event));
    else
        parent.notify(new ChildChangedEvent(event, subject));
}

// Takes the first child off the list, between its Removing and Removed
// events; null when the list is empty.
template <class Removing, class Removed, class T>
ref_ptr<T> takeFirst(ObservedSubject& parent, Observer* observer, std::vector<ref_ptr<T>>& list)
{
    if (list.empty())
        return nullptr;
    ref_ptr<T> first = list.front();
    parent.notify(new Removing(first));
    list.erase(list.begin());
    first->detach(observer);
    parent.notify(new Removed(first));
    return first;
}

} // namespace keygrouptree
