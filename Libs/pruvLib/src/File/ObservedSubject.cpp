#include "File/ObservedSubject.h"

#include <algorithm>
#include <memory>

ObservedSubject::~ObservedSubject()
{
    // Derived overrides no longer apply here: call this class's notify.
    ObservedSubject::notify(new RemoveObservedSubjectEvent);
    _observers.clear();
}

ErrorCode ObservedSubject::notify(Event* event)
{
    std::unique_ptr<Event> owned(event); // deleted after the pass, also on a throw
    _notifications.fetch_add(1, std::memory_order_acq_rel);
    ErrorCode result = 0;
    if (!_observers.empty()) {
        // Observers may attach and detach during the pass.
        const std::vector<Observer*> pass = _observers;
        for (Observer* observer : pass) {
            if (observer && observer->handle(this, event) != 0)
                result = Err::ObserverFailed;
        }
    }
    return result;
}

ErrorCode ObservedSubject::attach(Observer* observer)
{
    if (std::find(_observers.begin(), _observers.end(), observer) != _observers.end())
        return Err::AlreadyAttached;
    _observers.push_back(observer);
    return 0;
}

ErrorCode ObservedSubject::detach(Observer* observer)
{
    auto it = std::find(_observers.begin(), _observers.end(), observer);
    if (it == _observers.end())
        return Err::NotAttached;
    _observers.erase(it);
    return 0;
}
