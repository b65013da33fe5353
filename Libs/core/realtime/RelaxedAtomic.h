#pragma once
// A value that one thread writes and others read, where no reader needs other
// data to go with it (parameter values, gains, flags).
//
// Guarantees: every load and store is atomic with relaxed order, so a reader
// sees a whole value, an old one or the new one, and never waits. Copying
// loads from the source and stores into the copy, so it may sit in
// aggregates and arrays like the plain value it replaces.
//
// Threads: any.

#include <atomic>

namespace zel {

template <class T>
class RelaxedAtomic {
public:
    RelaxedAtomic() = default;
    RelaxedAtomic(T v) : _v(v) {}
    RelaxedAtomic(const RelaxedAtomic& other) : _v(other.load()) {}
    RelaxedAtomic& operator=(const RelaxedAtomic& other)
    {
        store(other.load());
        return *this;
    }
    RelaxedAtomic& operator=(T v)
    {
        store(v);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return _v.load(std::memory_order_relaxed); }
    void store(T v) { _v.store(v, std::memory_order_relaxed); }

private:
    std::atomic<T> _v{};
};

} // namespace zel
