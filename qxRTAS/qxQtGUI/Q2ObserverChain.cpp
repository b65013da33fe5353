/*
 * Records the GUI thread and implements the observer chain. The chain is a singly linked list of
 * observer slots that only grows at its head, plus one atomic float cell per parameter and a
 * pending flag. Value changes from the chain's own DSP that arrive off the GUI thread are stored
 * in their cell and, on that call, reach only observers that want immediate notification. idle, on
 * the GUI thread, later drains the cells to the other observers. A counter of walks running on
 * foreign threads lets removeObserver wait until a removed observer can no longer be reached.
 */
#include "Q2ObserverChain.h"

#include <thread>

namespace {
std::atomic<std::thread::id> guiThread;

// Kept in this file: a static initialiser elsewhere in a static library is
// dropped when nothing references its object file.
const bool guiThreadRecorded = (recordGuiThread(), true);
} // namespace

// The release store pairs with the acquire load in isGuiThread.
void recordGuiThread() { guiThread.store(std::this_thread::get_id(), std::memory_order_release); }

bool isGuiThread()
{
    (void)guiThreadRecorded;
    return guiThread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

namespace Zel::Q2 {

// Two extra cells follow the parameters. For example, 10 parameters give 12 cells, with mute at 10
// and solo at 11. A null dsp gives just the two.
Q2ObserverChain::Q2ObserverChain(qxDSP* dsp)
    : dsp(dsp), count((dsp ? dsp->getNumParameters(true) : 0) + 2), values(new std::atomic<float>[size_t(count)])
{
    for (int32_t i = 0; i < count; ++i)
        values[i].store(kEmpty, std::memory_order_relaxed);
}

// Frees only the nodes; the observers they point at are not deleted.
Q2ObserverChain::~Q2ObserverChain()
{
    Node* n = head.load(std::memory_order_acquire);
    while (n) {
        Node* next = n->next.load(std::memory_order_relaxed);
        delete n;
        n = next;
    }
}

// A chain is created only when the DSP has no observer at all. When create is false and nothing is
// installed, the cast of null returns null.
Q2ObserverChain* Q2ObserverChain::of(qxDSP* dsp, bool create)
{
    if (!dsp)
        return nullptr;
    qxObserver* current = dsp->getObserver();
    if (!current && create) {
        auto* chain = new Q2ObserverChain(dsp);
        dsp->setObserver(chain);
        return chain;
    }
    return dynamic_cast<Q2ObserverChain*>(current);
}

void Q2ObserverChain::addObserver(qxObserver* o)
{
    // An emptied slot is claimed first, so repeated add and remove cycles do not lengthen the
    // list.
    for (Node* n = head.load(std::memory_order_acquire); n; n = n->next.load(std::memory_order_acquire)) {
        qxObserver* empty = nullptr;
        if (n->observer.compare_exchange_strong(empty, o, std::memory_order_acq_rel))
            return;
    }
    auto* node = new Node;
    node->observer.store(o, std::memory_order_relaxed);
    Node* first = head.load(std::memory_order_acquire);
    // Nodes are only pushed at the head. A concurrent walk either starts before the new node or
    // sees it fully initialised. On failure, first is reloaded and the push is retried.
    do {
        node->next.store(first, std::memory_order_relaxed);
    } while (!head.compare_exchange_weak(first, node, std::memory_order_acq_rel, std::memory_order_acquire));
}

void Q2ObserverChain::removeObserver(qxObserver* o)
{
    bool removed = false;
    // Every slot is scanned, so o is removed even if it was added more than once.
    for (Node* n = head.load(std::memory_order_acquire); n; n = n->next.load(std::memory_order_acquire)) {
        qxObserver* expected = o;
        removed |= n->observer.compare_exchange_strong(expected, nullptr);
    }
    // A walk on another thread may have read the slot before it was emptied.
    if (removed && isGuiThread()) {
        while (foreignWalkers.load() > 0)
            std::this_thread::yield();
    }
}

int32_t Q2ObserverChain::cellOf(int32_t index) const
{
    // With 12 cells, mute maps to 10 and solo to 11, index 9 maps to 9, and index 10 maps to -1.
    if (isPseudoIndex(index))
        return index == qxMuteIndex ? count - 2 : count - 1;
    // An ordinary index never lands in the mute or solo cell.
    return index >= 0 && index < count - 2 ? index : -1;
}

void Q2ObserverChain::notify(qxDSP* d, int32_t code, int32_t index, float value, void* data, int32_t size)
{
    if (!head.load(std::memory_order_acquire))
        return;
    const bool foreign = !isGuiThread();
    // The counter is raised before the walk, so removeObserver cannot return while this walk may
    // still read a slot it emptied.
    if (foreign)
        foreignWalkers.fetch_add(1);
    bool held = false;
    if (code == kValueChanged && d == dsp && foreign) {
        const int32_t cell = cellOf(index);
        if (cell >= 0) {
            // Only the latest value per cell survives until idle. If 0.2 and then 0.7 arrive, only
            // 0.7 is delivered.
            values[cell].store(value, std::memory_order_relaxed);
            pending.store(true, std::memory_order_release);
            held = true;
        }
    }
    forEach([&](qxObserver* o) {
        if (!held || o->wantsImmediateNotification())
            o->notify(d, code, index, value, data, size);
    });
    if (foreign)
        foreignWalkers.fetch_sub(1);
}

void Q2ObserverChain::idle()
{
    // The flag is cleared before the cells are read. A store that lands during the drain sets it
    // again, so the next idle still sees that value.
    if (!head.load(std::memory_order_acquire) || !pending.exchange(false, std::memory_order_acq_rel))
        return;
    for (int32_t i = 0; i < count; ++i) {
        // Taken with an exchange: a value stored after the read is never reset unseen.
        const float v = values[i].exchange(kEmpty, std::memory_order_acq_rel);
        // kEmpty and NaN both fail this test, so those cells are skipped.
        if (!(v >= 0.0f))
            continue;
        // Turns the cell back into its index. The last two cells become mute and solo.
        const int32_t index = i == count - 2 ? qxMuteIndex : (i == count - 1 ? qxSoloIndex : i);
        forEach([&](qxObserver* o) {
            if (!o->wantsImmediateNotification())
                o->notify(dsp, kValueChanged, index, v, nullptr, 0);
        });
    }
}

} // namespace Zel::Q2
