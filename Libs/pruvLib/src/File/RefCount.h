#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

#include "File/ErrorCode.h"

// Intrusive reference counting of documents and files.
//
// An object starts with a count of 0; the first ref_ptr that takes it raises
// the count to 1, and the release that takes it from 1 to 0 deletes it on the
// releasing thread. Code that owns an object outright may use the count as a
// pin count instead (pin/unpin never delete).
class ref_base {
public:
    ref_base() = default;
    // A copy is a new object: it starts unreferenced.
    ref_base(const ref_base&) : refcount(0) {}
    ref_base& operator=(const ref_base&) { return *this; }
    virtual ~ref_base() = default;

    int32_t refCount() const { return refcount.load(std::memory_order_acquire); }

    void addRef() { refcount.fetch_add(1, std::memory_order_relaxed); }
    // Adds a reference only while the count is above 0 (an object whose
    // last reference is being released is not taken again); false then.
    bool tryAddRef()
    {
        int32_t count = refcount.load(std::memory_order_relaxed);
        while (count > 0)
            if (refcount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
                return true;
        return false;
    }
    // Lowers the count; deletes the object when it was 1. Null does nothing.
    static ErrorCode release(ref_base* object)
    {
        if (object && object->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete object;
        return 0;
    }

    // Pin counting for owners that never hand the object to a ref_ptr.
    void pin() { refcount.fetch_add(1, std::memory_order_relaxed); }
    void unpin() { refcount.fetch_sub(1, std::memory_order_acq_rel); }

private:
    std::atomic<int32_t> refcount{0};
};

// Counted pointer to a ref_base-derived T. Holding a non-null object
// accounts for exactly one unit of its count. The second argument is kept
// for the one form the library uses (1).
template <class T, int Strong = 1>
class ref_ptr {
    static_assert(Strong == 1, "only counted references are supported");

public:
    ref_ptr() = default;
    ref_ptr(std::nullptr_t) {}
    ref_ptr(T* object) : _p(object) { acquire(_p); }
    ref_ptr(const ref_ptr& other) : _p(other._p) { acquire(_p); }
    ref_ptr(ref_ptr&& other) noexcept : _p(std::exchange(other._p, nullptr)) {}
    template <class U>
    ref_ptr(const ref_ptr<U, Strong>& other) : _p(other.get())
    {
        acquire(_p);
    }
    ~ref_ptr() { ref_base::release(_p); }

    ref_ptr& operator=(const ref_ptr& other) { return assign(other._p); }
    ref_ptr& operator=(ref_ptr&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(_p, std::exchange(other._p, nullptr));
            ref_base::release(old);
        }
        return *this;
    }
    ref_ptr& operator=(T* object) { return assign(object); }
    template <class U>
    ref_ptr& operator=(const ref_ptr<U, Strong>& other)
    {
        return assign(other.get());
    }

    void reset() { ref_base::release(std::exchange(_p, nullptr)); }

    T* get() const { return _p; }
    T* operator->() const { return _p; }
    T& operator*() const { return *_p; }
    explicit operator bool() const { return _p != nullptr; }

    template <class U>
    bool operator==(const ref_ptr<U, Strong>& other) const
    {
        return _p == other.get();
    }
    bool operator==(const T* other) const { return _p == other; }
    bool operator==(std::nullptr_t) const { return _p == nullptr; }

private:
    static void acquire(T* p)
    {
        if (p)
            static_cast<ref_base*>(p)->addRef();
    }
    ref_ptr& assign(T* object)
    {
        acquire(object); // first, so that self-assignment keeps the object alive
        T* old = std::exchange(_p, object);
        ref_base::release(old);
        return *this;
    }

    T* _p = nullptr;
};

// Narrows a counted pointer with a run-time type check; empty when the
// object is not a U.
template <class U, class T, int S>
ref_ptr<U, S> ref_dynamic_cast(const ref_ptr<T, S>& p)
{
    return ref_ptr<U, S>(dynamic_cast<U*>(p.get()));
}
