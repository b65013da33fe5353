#pragma once
// Atomic access to plain fields that one thread publishes and another reads,
// through std::atomic_ref, for data that keeps a plain layout (links inside
// objects that other code also reads and writes on one thread).
//
// Guarantees: publish is a release store and follow an acquire load, so a
// reader that sees a pointer also sees everything written to the object
// before it was published.
//
// Threads: any, as long as every access from more than one thread goes
// through these functions (a plain read is fine on the only writing thread).

#include <atomic>

namespace zel {

template <class T>
T follow(const T& field)
{
    // atomic_ref takes no const type; the load does not write.
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}

template <class T>
void publish(T& field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

} // namespace zel
