/*
 * Keeps the proxy registered in its current DSP's observer chain and relays that DSP's
 * notifications and idle calls to the target.
 */
#include "qxDSPProxy.h"

#include "Q2ObserverChain.h"

using Zel::Q2::Q2ObserverChain;

qxDSPProxy::~qxDSPProxy() { detach(); }

void qxDSPProxy::attach()
{
    if (Q2ObserverChain* chain = Q2ObserverChain::of(dsp, true))
        chain->addObserver(this);
}

void qxDSPProxy::detach()
{
    if (Q2ObserverChain* chain = Q2ObserverChain::of(dsp, false))
        chain->removeObserver(this);
}

void qxDSPProxy::retarget(qxDSP* other)
{
    if (other == dsp)
        return;
    detach();
    dsp = other;
    attach();
}

void qxDSPProxy::notify(qxDSP* d, int32_t code, int32_t index, float value, void* data, int32_t size)
{
    if (d == dsp && target)
        target->notify(d, code, index, value, data, size);
    // Cleared after forwarding, so the target still sees the going-away notice.
    if (code == kGoingAway && d == dsp)
        dsp = nullptr;
}

void qxDSPProxy::idle()
{
    if (target)
        target->idle();
}
