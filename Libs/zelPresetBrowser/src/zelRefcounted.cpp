/*
 * Keeps an intrusive strong count beside a separately allocated weak block. The object holds one
 * weak reference of its own, so the block is freed by whichever comes last: the destructor or the
 * final releaseWeak.
 */
#include "zelRefcounted.h"

namespace zel {

refcounted::refcounted() : weak(new WeakBlock) { weak->object.store(this, std::memory_order_release); }

refcounted::~refcounted()
{
    // Alive is cleared and the back pointer nulled before the object drops its own weak reference,
    // so anyone still holding the block sees the object gone.
    int32_t expected = 1;
    weak->alive.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    weak->object.store(nullptr, std::memory_order_release);
    releaseWeak(weak);
}

int32_t refcounted::addRef() { return references.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t refcounted::release()
{
    // fetch_sub answers the old count, so going from 1 leaves 0 and deletes the object; acq_rel
    // orders earlier writes before that delete.
    const int32_t left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

refcounted::WeakBlock* refcounted::weakReference()
{
    weak->weak.fetch_add(1, std::memory_order_relaxed);
    return weak;
}

void refcounted::releaseWeak(WeakBlock* block)
{
    if (block && block->weak.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete block;
}

} // namespace zel
