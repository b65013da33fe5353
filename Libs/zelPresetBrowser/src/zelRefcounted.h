#pragma once
#include <atomic>
#include <cstdint>

namespace zel {

// Intrusive reference counting; not the documents' ref_base.
class Irefcounted {
public:
    virtual ~Irefcounted() = default;
    virtual int32_t addRef() = 0;
    // Destroys the object when the count goes from 1 to 0.
    virtual int32_t release() = 0;
};

// The count starts at 0. A weak-reference block outlives the object while
// weak references hold it: alive is cleared and the back pointer nulled when
// the object goes. Counts change atomically; any thread.
class refcounted : public virtual Irefcounted {
public:
    struct WeakBlock {
        std::atomic<int32_t> weak{1}; // the object's own reference included
        std::atomic<int32_t> alive{1};
        std::atomic<refcounted*> object{nullptr};
    };

    refcounted();
    ~refcounted() override;
    refcounted(const refcounted&) = delete;
    refcounted& operator=(const refcounted&) = delete;

    int32_t addRef() override;
    int32_t release() override;
    int32_t referenceCount() const { return references.load(std::memory_order_acquire); }

    // A new weak reference to this object's block; give it back with releaseWeak.
    WeakBlock* weakReference();
    static void releaseWeak(WeakBlock* block);

private:
    std::atomic<int32_t> references{0};
    WeakBlock* weak;
};

} // namespace zel
