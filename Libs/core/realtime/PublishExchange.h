#pragma once
// Hands whole objects (a list, a table) from one control thread to one
// real-time thread without locks: the control thread publishes a new object,
// the real-time thread adopts it at a point of its choosing and retires the
// one it used before; the control thread frees retired objects later.
//
// Guarantees: adopt never locks, waits, allocates or frees; an object the
// real-time thread has adopted stays alive until a later adopt retires it and
// the control thread then frees it. An object published but not adopted yet
// may be taken back and replaced (beginChange).
//
// Threads: latest, beginChange, finishChange, publish, freeRetired from the
// control thread only; adopt and getCurrent from the real-time thread only.
// getPending and hasRetired may be read from either. freeAll only when the
// real-time thread no longer runs. T has a member `T* nextRetired`, which the
// exchange uses to keep retired objects in a stack.

#include <atomic>

namespace zel {

template <class T>
class PublishExchange {
public:
    PublishExchange() = default;
    ~PublishExchange() { freeAll(); }
    PublishExchange(const PublishExchange&) = delete;
    PublishExchange& operator=(const PublishExchange&) = delete;

    // Control thread: the object published last (pending, or taken by the
    // real-time thread), and the one the control thread knows the real-time
    // thread has taken. Never current, which may be changing meanwhile.
    T* latest() const { return _newest; }
    T* inUse() const { return _inUse; }

    // Real-time thread: the object it uses.
    T* getCurrent() const { return _current.load(std::memory_order_acquire); }
    T* getPending() const { return _pending.load(std::memory_order_acquire); }
    bool hasRetired() const { return _retired.load(std::memory_order_acquire) != nullptr; }

    // Control thread, before building a new object from latest(): frees the
    // retired objects and takes back a pending one the real-time thread has
    // not adopted (*taken, null when there was none; the caller frees it).
    // Answers latest().
    T* beginChange(T** taken)
    {
        freeRetired();
        *taken = _pending.exchange(nullptr, std::memory_order_acq_rel);
        if (!*taken && _newest)
            _inUse = _newest; // adopted already, or being adopted now
        return _newest;
    }

    // Control thread: makes the object pending.
    void finishChange(T* next)
    {
        _pending.store(next, std::memory_order_release);
        _newest = next;
    }

    // Control thread: both steps, freeing what was taken back.
    void publish(T* next)
    {
        T* taken = nullptr;
        beginChange(&taken);
        finishChange(next);
        delete taken;
    }

    // Control thread: frees every retired object.
    void freeRetired()
    {
        T* r = _retired.exchange(nullptr, std::memory_order_acq_rel);
        while (r) {
            T* next = r->nextRetired;
            delete r;
            r = next;
        }
    }

    // Real-time thread: makes a published object current and retires the
    // old one. Answers the adopted object, or null when nothing was pending.
    T* adopt()
    {
        T* next = _pending.exchange(nullptr, std::memory_order_acq_rel);
        if (!next)
            return nullptr;
        if (T* old = _current.load(std::memory_order_relaxed)) {
            T* head = _retired.load(std::memory_order_relaxed);
            do {
                old->nextRetired = head;
            } while (!_retired.compare_exchange_weak(head, old, std::memory_order_release, std::memory_order_relaxed));
        }
        _current.store(next, std::memory_order_release);
        return next;
    }

    // Frees every object. Only when the real-time thread no longer runs.
    void freeAll()
    {
        freeRetired();
        delete _pending.exchange(nullptr, std::memory_order_acq_rel);
        delete _current.exchange(nullptr, std::memory_order_acq_rel);
        _newest = nullptr;
        _inUse = nullptr;
    }

private:
    std::atomic<T*> _current{nullptr};
    std::atomic<T*> _pending{nullptr};
    std::atomic<T*> _retired{nullptr}; // a stack through nextRetired
    T* _newest = nullptr;               // control thread
    T* _inUse = nullptr;                // control thread
};

} // namespace zel
