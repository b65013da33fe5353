#pragma once
#include "qxDSP.h"

// Sits in one DSP's observer chain and forwards to a target observer. When
// the DSP goes away (code 0) the proxy forgets it, so its owner can tell
// whether the DSP still exists. GUI thread, except notify, which forwards on
// the sending thread.
class qxDSPProxy : public qxObserver {
public:
    explicit qxDSPProxy(qxDSP* dsp = nullptr, qxObserver* target = nullptr) : dsp(dsp), target(target) {}
    ~qxDSPProxy() override;
    qxDSPProxy(const qxDSPProxy&) = delete;
    qxDSPProxy& operator=(const qxDSPProxy&) = delete;

    // Joins the DSP's chain, creating the chain when the DSP has no observer.
    void attach();
    // Leaves the chain: every slot that holds this proxy is emptied.
    void detach();
    // Detach, point at another DSP, attach (nothing when it is the same).
    void retarget(qxDSP* other);

    void notify(qxDSP* d, int32_t code, int32_t index, float value, void* data, int32_t size) override;
    void idle() override;

    qxDSP* dsp;
    qxObserver* target;
};
