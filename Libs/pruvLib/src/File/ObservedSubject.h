#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "File/ErrorCode.h"

// Base of every notification. An event is made on the heap by its sender and
// handed to notify, which owns it from then on.
class Event {
public:
    virtual ~Event() = default;
};

// Sent once by a subject that is being destroyed.
class RemoveObservedSubjectEvent : public Event {};

class ObservedSubject;

// Receives the events of the subjects it is attached to. Its lifetime is
// managed by the object that contains it; it is never deleted through this
// base.
class Observer {
public:
    // 0 when the event was dealt with. Must not delete the event; may attach,
    // detach and notify (nested notifications).
    virtual ErrorCode handle(ObservedSubject* subject, Event* event) = 0;

protected:
    ~Observer() = default;
};

// A parent that observes a child posts the child's event again on itself
// wrapped in this event. Both pointers are valid only during the
// notification pass that carries the event.
class ChildChangedEvent : public Event {
public:
    ChildChangedEvent(Event* childEvent, ObservedSubject* child) : childEvent(childEvent), child(child) {}
    Event* childEvent;
    ObservedSubject* child;
};

class ObservedSubject {
public:
    ObservedSubject() = default;
    // A copy starts without observers.
    ObservedSubject(const ObservedSubject&) {}
    ObservedSubject& operator=(const ObservedSubject&) { return *this; }
    // Sends RemoveObservedSubjectEvent to the observers, then forgets them.
    virtual ~ObservedSubject();

    // Calls every observer attached at the time of the call, in attach order,
    // over a copy of the list. Takes ownership of the event and deletes it
    // after the pass. -947 when any observer answered nonzero.
    virtual ErrorCode notify(Event* event);

    ErrorCode attach(Observer* observer);  // -999 when already attached
    ErrorCode detach(Observer* observer);  // -1000 when not attached

    int observerCount() const { return int(_observers.size()); }
    // Raised by every notification; readers compare it to drop caches.
    int32_t notificationCount() const { return _notifications.load(std::memory_order_acquire); }

private:
    std::vector<Observer*> _observers;
    std::atomic<int32_t> _notifications{0};
};
