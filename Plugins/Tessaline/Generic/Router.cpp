/*
 * Sits between the host and an instance's DSP, forwarding processing, MIDI, properties and
 * parameters. Parameters get one flat numbering: the DSP's own come first as 0..n-1, then each
 * extra parameter at n+k, where n is the DSP's public count at the moment of the call. Once
 * connectDispatcher has run, the editor's begin, change and end gestures become host automation
 * edits through the same numbering. automationStates caches the last state set for each flat index
 * so the editor's lights can be refreshed. Observer notifications and general changes go up to the
 * parent unless suppressed is set.
 */
#include "Router.h"

#include "Dispatcher.h"
#include "Q2ObserverChain.h"
#include "zelFourCC.h"

namespace {
constexpr uint32_t kEditorLock = zel::fourCC("elck");
}

Router::Router(zelPlugin::IDSPParentInterface* parent) : zel::CInterfaceComponent(0), parent(parent) {}

Router::~Router()
{
    // Extras and overrides go first. The router then leaves the DSP's observer chain, without
    // creating one, before it releases the DSP, so the chain keeps no pointer to this object.
    extras.clear();
    overrides.clear();
    if (dsp) {
        if (auto* chain = Zel::Q2::Q2ObserverChain::of(dynamic_cast<qxDSP*>(dsp), false))
            chain->removeObserver(this);
        dsp->release();
        dsp = nullptr;
    }
}

void Router::connectDsp(zelPlugin::IDSPInterface* next)
{
    // A previously connected DSP is unhooked and released as in the destructor, so each connected
    // DSP is released once.
    if (dsp) {
        if (auto* chain = Zel::Q2::Q2ObserverChain::of(dynamic_cast<qxDSP*>(dsp), false))
            chain->removeObserver(this);
        dsp->release();
    }
    dsp = next;
    // The state cache only grows, and new entries are -1: 10 DSP parameters and 2 extras need 12
    // entries.
    const size_t wanted = size_t(dspCount()) + extras.size();
    if (automationStates.size() < wanted)
        automationStates.resize(wanted, -1);
    // true lets a chain be created for the new DSP, so its notifications reach notify.
    if (auto* chain = Zel::Q2::Q2ObserverChain::of(dynamic_cast<qxDSP*>(dsp), true))
        chain->addObserver(this);
}

int32_t Router::dspCount() { return dsp ? dsp->getNumParameters(false) : 0; }

int32_t Router::indexOfParameter(zelPlugin::IDSPInterface* d, int32_t index) const
{
    // Only the top DSP's own pairs and the extras are found; nested pairs are not mapped here.
    // With 10 DSP parameters, a match at extras[2] gives 12.
    if (dsp && d == dsp && index >= 0 && index < dsp->getNumParameters(false))
        return index;
    const int32_t n = dsp ? dsp->getNumParameters(false) : 0;
    for (size_t k = 0; k < extras.size(); ++k) {
        if (extras[k]->dsp == d && extras[k]->index == index)
            return n + int32_t(k);
    }
    return -1;
}

int32_t Router::gestureIndex(zelPlugin::IDSPInterface* d, long index, ExtraParameter** extra)
{
    *extra = nullptr;
    const int32_t n = dspCount();
    if (dsp && d == dsp && index >= 0 && index < n)
        return int32_t(index);
    // The top DSP maps a nested DSP's pair first, and that mapping wins over an extra with the
    // same pair.
    if (dsp) {
        const int32_t mapped = dsp->getChildParameterIndex(d, int32_t(index));
        if (mapped >= 0)
            return mapped;
    }
    for (size_t k = 0; k < extras.size(); ++k) {
        if (extras[k]->dsp == d && extras[k]->index == index) {
            *extra = extras[k].get();
            return n + int32_t(k);
        }
    }
    return -1;
}

void Router::setAutomationState(int32_t flat, int32_t state)
{
    // The host's index is trusted no further than the parameters reach.
    if (flat < 0 || flat >= getNumParameters(false))
        return;
    // The cache grows for an index beyond it: flat 12 with 11 entries adds one -1, then stores the
    // state.
    if (automationStates.size() < size_t(flat) + 1)
        automationStates.resize(size_t(flat) + 1, -1);
    automationStates[size_t(flat)] = state;
    // The state is cached even without a dispatcher or DSP, so resetAutomationLightsFromCache can
    // replay it later.
    if (!dispatcher || !dsp)
        return;
    const int32_t n = dspCount();
    // The flat index is split back into its pair: below n it is the DSP's own, otherwise
    // extras[flat - n]. So flat 12 with n = 10 updates extras[2].
    if (flat < n)
        dispatcher->updateParameter(dsp, flat, state);
    else if (size_t(flat - n) < extras.size())
        dispatcher->updateParameter(extras[size_t(flat - n)]->dsp, extras[size_t(flat - n)]->index, state);
}

void Router::notifyAllParameters()
{
    if (!parent)
        return;
    // Each value is reported as coming from the router at its flat index. The DSP is read only
    // when n > 0, so without a DSP only extras are reported.
    const int32_t n = dspCount();
    for (int32_t i = 0; i < n; ++i)
        parent->childParameterChanged(this, i, dsp->getParameter(i));
    for (size_t k = 0; k < extras.size(); ++k)
        parent->childParameterChanged(this, n + int32_t(k), extras[k]->get());
}

bool Router::setProperty(uint32_t id, const void* data, uint32_t size)
{
    // The editor lock is handled here and never forwarded, and false is returned even when it is
    // handled.
    if (id == kEditorLock) {
        // Before any editor there are no widgets to hold still.
        if (!dispatcher)
            return false;
        // A first byte of 1 pauses the dispatcher's notifications; any other byte, or an empty
        // value, resumes them.
        if (size >= 1 && static_cast<const uint8_t*>(data)[0] == 1)
            dispatcher->disableNotify();
        else
            dispatcher->enableNotify();
        return false;
    }
    return dsp ? dsp->setProperty(id, data, size) : false;
}

void* Router::getProperty(uint32_t id, int32_t* size)
{
    if (dsp)
        return dsp->getProperty(id, size);
    // Without a DSP no property exists, so the result is null with size 0.
    if (size)
        *size = 0;
    return nullptr;
}

uint32_t Router::getPropertyId(int32_t n) { return dsp ? dsp->getPropertyId(n) : 0; }

void Router::childParameterChanged(zelPlugin::IDSPInterface* child, int32_t index, float value)
{
    if (parent)
        parent->childParameterChanged(child, index, value);
}

void Router::childParameterTouched(zelPlugin::IDSPInterface* child, int32_t index)
{
    if (parent)
        parent->childParameterTouched(child, index);
}

void Router::release() { delete this; }

void Router::setStreamInfo(zelPlugin::IStreamInfoInterface* info)
{
    // Changes the DSP makes while taking the stream info are not passed to the parent, because
    // notify and reportGeneralChange check this flag.
    suppressed.store(true);
    if (dsp)
        dsp->setStreamInfo(info);
    suppressed.store(false);
}

void Router::transportChanged(uint32_t flags, double amount)
{
    if (dsp)
        dsp->transportChanged(flags, amount);
}

int64_t Router::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    return dsp ? dsp->process(context, channels, frames, flags, offset) : 0;
}

intptr_t Router::reserved1(int32_t index, intptr_t value, void* data, float opt)
{
    return dsp ? dsp->reserved1(index, value, data, opt) : 0;
}

intptr_t Router::reserved2(int32_t index, intptr_t value, void* data, float opt)
{
    return dsp ? dsp->reserved2(index, value, data, opt) : 0;
}

// Extras are counted whether or not all is set.
int32_t Router::getNumParameters(bool all) { return (dsp ? dsp->getNumParameters(all) : 0) + int32_t(extras.size()); }

void Router::setParameter(int32_t index, float value)
{
    const int32_t n = dspCount();
    // Indexes outside both ranges are ignored, and getParameter returns 0 for them.
    if (index >= 0 && index < n)
        dsp->setParameter(index, value);
    else if (index >= n && size_t(index - n) < extras.size())
        extras[size_t(index - n)]->set(value);
}

float Router::getParameter(int32_t index)
{
    const int32_t n = dspCount();
    if (index >= 0 && index < n)
        return dsp->getParameter(index);
    if (index >= n && size_t(index - n) < extras.size())
        return extras[size_t(index - n)]->get();
    return 0.0f;
}

const qxParameterDescriptor* Router::getParameterDescriptor(int32_t index)
{
    const int32_t n = dspCount();
    // An override replaces the descriptor. Within the DSP's range, it takes the DSP's current type
    // on each call.
    if (auto it = overrides.find(index); it != overrides.end()) {
        if (index >= 0 && index < n) {
            if (const qxParameterDescriptor* current = dsp->getParameterDescriptor(index))
                it->second->type = current->type;
        }
        return it->second.get();
    }
    if (index >= 0 && index < n)
        return dsp->getParameterDescriptor(index);
    if (index >= n && size_t(index - n) < extras.size())
        return &extras[size_t(index - n)]->descriptor;
    return nullptr;
}

float Router::getParameterValueOffset(int32_t index, int32_t* valid)
{
    if (index >= 0 && index < dspCount())
        return dsp->getParameterValueOffset(index, valid);
    if (valid)
        *valid = 0;
    return 0.0f;
}

bool Router::isParameterAutomatable(int32_t index)
{
    if (index >= 0 && index < dspCount())
        return dsp->isParameterAutomatable(index);
    // Extras and out-of-range indexes count as automatable.
    return true;
}

// The router maps no nested pairs; gestureIndex asks the DSP instead.
int32_t Router::getChildParameterIndex(zelPlugin::IDSPInterface*, int32_t) { return -1; }

void Router::sendMidi(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    // MIDI calls reach the DSP only if it implements the MIDI interface; otherwise midiEvent
    // returns false.
    if (auto* midi = dynamic_cast<zelPlugin::IMIDIInterface*>(dsp))
        midi->sendMidi(bytes, bus, flag);
}

bool Router::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    auto* midi = dynamic_cast<zelPlugin::IMIDIInterface*>(dsp);
    return midi ? midi->midiEvent(bytes, bus, flag) : false;
}

void Router::idle()
{
    if (auto* midi = dynamic_cast<zelPlugin::IMIDIInterface*>(dsp))
        midi->idle();
}

// Returns no data and a zero count.
const uint8_t* Router::reserved1(int32_t, int32_t, int32_t* out)
{
    if (out)
        *out = 0;
    return nullptr;
}

void Router::notify(qxDSP* source, int32_t code, int32_t index, float, void*, int32_t)
{
    // Only kChangedByDSP notifications count, and none while suppressed; pairs outside the flat
    // numbering are dropped.
    if (code != qxObserver::kChangedByDSP || !parent || suppressed.load())
        return;
    const int32_t flat = indexOfParameter(source, index);
    if (flat != -1)
        parent->childParameterTouched(this, flat);
}

void Router::connectDispatcher(Dispatcher* d)
{
    dispatcher = d;
    connect(d, qOverload<zelPlugin::IDSPInterface*, long>(&Dispatcher::beginValueChange), this,
            &Router::touchParameter);
    connect(d, qOverload<zelPlugin::IDSPInterface*, long, float>(&Dispatcher::valueChanged), this,
            &Router::editParameter);
    connect(d, qOverload<zelPlugin::IDSPInterface*, long>(&Dispatcher::endValueChange), this,
            &Router::releaseParameter);
    connect(d, &Dispatcher::stateChanged, this, &Router::activateCompareLight);
    connect(d, &Dispatcher::automationStateRequested, this, &Router::resendAutomationState);
    // The changed value is dropped, since only the index matters to onSomeValueChanged.
    connect(d, &Dispatcher::someValueChanged, this,
            [this](zelPlugin::IDSPInterface* p, long i, float) { onSomeValueChanged(p, i); });
}

void Router::holdParameter(zelPlugin::IDSPInterface* d, long index, bool held)
{
    // Nothing happens without an automation interface or a flat index for the pair. An extra's
    // touched flag follows the gesture.
    if (!automation)
        return;
    ExtraParameter* extra;
    const int32_t flat = gestureIndex(d, index, &extra);
    if (flat < 0)
        return;
    if (extra)
        extra->touched = held;
    if (held)
        automation->beginEdit(flat);
    else
        automation->endEdit(flat);
}

void Router::touchParameter(zelPlugin::IDSPInterface* d, long index) { holdParameter(d, index, true); }

void Router::editParameter(zelPlugin::IDSPInterface* d, long index, float value)
{
    // A change between begin and end is sent as performEdit at the gesture's flat index.
    if (!automation)
        return;
    ExtraParameter* extra;
    const int32_t flat = gestureIndex(d, index, &extra);
    if (flat >= 0)
        automation->performEdit(flat, value);
}

void Router::releaseParameter(zelPlugin::IDSPInterface* d, long index) { holdParameter(d, index, false); }

void Router::reportGeneralChange()
{
    if (parent && !suppressed.load())
        parent->childParameterChanged(nullptr, -1, 0.0f);
}

void Router::activateCompareLight() { reportGeneralChange(); }

void Router::onSomeValueChanged(zelPlugin::IDSPInterface*, long index)
{
    // A negative index stands for a broader change and is reported to the parent as a general
    // change, with a null child and index -1.
    if (index < 0)
        reportGeneralChange();
}

void Router::resendAutomationState(zelPlugin::IDSPInterface* d, long index)
{
    const int32_t flat = indexOfParameter(d, int32_t(index));
    if (flat == -1)
        return;
    // An index beyond the cache resends -1.
    setAutomationState(flat, size_t(flat) < automationStates.size() ? automationStates[size_t(flat)] : -1);
}

void Router::resetAutomationLightsFromCache()
{
    // Replays every cached entry, including the -1 ones, through the range check and on to the
    // dispatcher.
    for (size_t i = 0; i < automationStates.size(); ++i)
        setAutomationState(int32_t(i), automationStates[i]);
}
