#pragma once
// A document whose mutex a test can probe from another thread, to show that
// events are sent after the lock is released.

#include <future>

template <class Doc>
class MutexProbe : public Doc {
public:
    bool mutexFree()
    {
        return std::async(std::launch::async, [this] {
                   if (!this->_mutex.try_lock())
                       return false;
                   this->_mutex.unlock();
                   return true;
               })
            .get();
    }
};
