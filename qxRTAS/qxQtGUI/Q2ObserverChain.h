#pragma once
#include "qxDSP.h"
#include "zelFourCC.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Pseudo parameter indices of a part's mute and solo. Any index at or above
// 'mute' (as a signed number) counts as a pseudo index.
constexpr int32_t qxMuteIndex = int32_t(zel::fourCC("mute"));
constexpr int32_t qxSoloIndex = int32_t(zel::fourCC("solo"));
constexpr bool isPseudoIndex(int32_t index) { return index >= qxMuteIndex; }

// The thread that runs the toolkit (the host's UI thread). Recorded when the
// library loads; the application object records it again when it is made.
void recordGuiThread();
bool isGuiThread();

namespace Zel::Q2 {

// The observer installed in a DSP: fans its notifications out to a list of
// further observers. Parameter values that arrive on other threads are held,
// one cell per parameter, and handed on at the DSP's idle call on the GUI
// thread, except to observers that want immediate notification.
//
// notify runs on any thread, the audio thread included: no lock, no
// allocation. addObserver, removeObserver and idle run on the GUI thread.
// List nodes live as long as the chain, so a walk in progress never meets a
// freed node; an emptied slot is reused by the next addObserver.
class Q2ObserverChain : public qxObserver {
public:
    explicit Q2ObserverChain(qxDSP* dsp);
    ~Q2ObserverChain() override;
    Q2ObserverChain(const Q2ObserverChain&) = delete;
    Q2ObserverChain& operator=(const Q2ObserverChain&) = delete;

    // The DSP's chain, installed first when the DSP has no observer; null
    // when dsp is null or another kind of observer is installed.
    static Q2ObserverChain* of(qxDSP* dsp, bool create);

    void addObserver(qxObserver* o);
    // Empties every slot that holds o. On the GUI thread it returns only
    // when no notification from another thread can still reach o, so o may
    // be deleted at once.
    void removeObserver(qxObserver* o);

    void notify(qxDSP* dsp, int32_t code, int32_t index, float value, void* data, int32_t size) override;
    // Delivers each held value once, in cell order.
    void idle() override;

    // Parameter cells plus one for 'mute' and one for 'solo'.
    int32_t getCellCount() const { return count; }
    // The cell a value of index is held in; -1 for none.
    int32_t cellOf(int32_t index) const;

private:
    struct Node {
        std::atomic<Node*> next{nullptr};
        std::atomic<qxObserver*> observer{nullptr};
    };
    static constexpr float kEmpty = -1.0f;

    template <typename F>
    void forEach(F&& f) const
    {
        for (Node* n = head.load(); n; n = n->next.load()) {
            if (qxObserver* o = n->observer.load())
                f(o);
        }
    }

    std::atomic<Node*> head{nullptr};
    qxDSP* dsp;
    int32_t count;
    std::atomic<bool> pending{false};
    std::atomic<int32_t> foreignWalkers{0}; // walks in progress on other threads
    std::unique_ptr<std::atomic<float>[]> values;
};

} // namespace Zel::Q2
