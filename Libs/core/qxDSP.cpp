/*
 * Gives a processing node a parameter table, per-parameter float values and handles found by
 * string ID, plus an observer it owns and notifies. bindParameterTable must run before the values
 * are used: it clamps the counts, sizes the value array, loads defaults and rebuilds the handles.
 * setParameter, getParameter and the descriptor lookup all check the index against the total
 * count. process only clears outputs when the caller asks for it, and release tells the observer
 * before the node deletes itself; the parent class's hooks report no properties and ignore child
 * notifications.
 */
#include "qxDSP.h"

#include "zelStreamInfo.h"

#include <algorithm>
#include <cstring>

bool qxDSP_Parent::setProperty(uint32_t, const void*, uint32_t) { return false; }

void* qxDSP_Parent::getProperty(uint32_t, int32_t* size)
{
    if (size)
        *size = 0;
    return nullptr;
}

uint32_t qxDSP_Parent::getPropertyId(int32_t) { return 0; }
void qxDSP_Parent::childParameterChanged(zelPlugin::IDSPInterface*, int32_t, float) {}
void qxDSP_Parent::childParameterTouched(zelPlugin::IDSPInterface*, int32_t) {}

qxDSP::qxDSP(qxDSP* owner, qxStreamInfo* streamInfo)
    : qxDSP_Parent(owner), owner(owner), streamInfo(streamInfo)
{
}

qxDSP::~qxDSP()
{
    // Handles are freed before the value array they refer to by index.
    clearParameterHandles();
    delete[] values;
    values = nullptr;
    delete observer;
    observer = nullptr;
}

void qxDSP::clearParameterHandles()
{
    for (auto& entry : parameters)
        delete entry.second;
    parameters.clear();
}

void qxDSP::bindParameterTable(const qxParameterDescriptor* newTable, int32_t newPublicCount, int32_t newTotalCount)
{
    table = newTable;
    // Counts are clamped: a negative total becomes 0, and a public count of 10 with a total of 4
    // becomes 4.
    totalCount = newTotalCount > 0 ? newTotalCount : 0;
    publicCount = newPublicCount < 0 ? 0 : (newPublicCount > totalCount ? totalCount : newPublicCount);
    // The value array is reallocated only when it must grow, and always holds at least one
    // element.
    if (!values || _valuesSize < totalCount) {
        delete[] values;
        values = new zel::RelaxedAtomic<float>[size_t(totalCount > 0 ? totalCount : 1)]();
        _valuesSize = totalCount;
    }
    clearParameterHandles();
    for (int32_t i = 0; i < totalCount; ++i) {
        const qxParameterDescriptor* d = getParameterDescriptor(i);
        if (!d)
            continue;
        values[i] = d->defaultValue;
        // Only descriptors with an ID get a handle; for a duplicate ID the later index wins and
        // the earlier handle is deleted.
        if (d->id) {
            auto* handle = new qxParameter(this, i);
            auto [it, inserted] = parameters.emplace(d->id, handle);
            if (!inserted) {
                delete it->second;
                it->second = handle;
            }
        }
    }
}

zel::INode::IAttribute* qxDSP::getAttribute(const std::string& id) const
{
    auto it = parameters.find(id);
    return it == parameters.end() ? nullptr : it->second;
}

bool qxDSP::hasAttribute(const std::string& id) const { return parameters.count(id) > 0; }

bool qxDSP::prepare(qxStreamInfo* info)
{
    if (info)
        streamInfo = info;
    return true;
}

int32_t qxDSP::findParameterIndex(const char* id, int32_t start)
{
    if (!id)
        return -1;
    // The search wraps around from start: with 5 parameters and start 3 it checks 3, 4, 0, 1, 2;
    // an out-of-range start searches from 0, and with no parameters the loop does not run, so
    // there is no modulo by zero.
    const int32_t begin = (start >= 0 && start < totalCount) ? start : 0;
    for (int32_t n = 0; n < totalCount; ++n) {
        const int32_t i = (begin + n) % totalCount;
        const qxParameterDescriptor* d = getParameterDescriptor(i);
        if (d && d->id && std::strcmp(d->id, id) == 0)
            return i;
    }
    return -1;
}

void qxDSP::loadDefaultValues()
{
    for (int32_t i = 0; i < totalCount; ++i) {
        if (const qxParameterDescriptor* d = getParameterDescriptor(i))
            values[i] = d->defaultValue;
    }
}

void qxDSP::onChildParameterChanged(qxDSP*, int32_t, float) {}

void qxDSP::setObserver(qxObserver* newObserver)
{
    // The observer is owned; setting the same pointer again must not delete it, and a new one
    // replaces and deletes the old.
    if (newObserver == observer)
        return;
    delete observer;
    observer = newObserver;
}

void qxDSP::release()
{
    // Deletes the node itself, so it must be heap-allocated and not used after this call.
    if (observer)
        observer->notify(this, qxObserver::kGoingAway, -1, 0.0f, nullptr, 0);
    delete this;
}

void qxDSP::setStreamInfo(zelPlugin::IStreamInfoInterface* info)
{
    // Stream info that is not a qxStreamInfo casts to null, which prepare ignores, keeping the
    // previous one.
    prepare(dynamic_cast<qxStreamInfo*>(info));
}

void qxDSP::transportChanged(uint32_t, double) {}

int64_t qxDSP::process(float**, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Outputs are cleared only when the caller sets the clear flag, which is then removed from the
    // flags; each channel is cleared from offset for the given frames.
    if (!flags || !(*flags & zelPlugin::kProcessClearOutputs))
        return 0;
    *flags &= ~uint32_t(zelPlugin::kProcessClearOutputs);
    if (!channels || !streamInfo || frames <= 0 || offset < 0)
        return 0;
    // A module's channel array holds the 8 logical channels of a bus, while
    // the stream information counts every host output (auxiliary buses too).
    const int32_t outputs = std::min(streamInfo->getNumOutputs(), kMaxProcessChannels);
    for (int32_t c = 0; c < outputs; ++c) {
        if (channels[c])
            std::memset(channels[c] + offset, 0, sizeof(float) * size_t(frames));
    }
    return 0;
}

intptr_t qxDSP::reserved1(int32_t, intptr_t, void*, float) { return 0; }
intptr_t qxDSP::reserved2(int32_t, intptr_t, void*, float) { return 0; }

int32_t qxDSP::getNumParameters(bool all) { return all ? totalCount : publicCount; }

void qxDSP::setParameter(int32_t index, float value)
{
    // Out-of-range indices are ignored without notifying the observer.
    if (index < 0 || index >= totalCount)
        return;
    values[index] = value;
    if (observer)
        observer->notify(this, qxObserver::kValueChanged, index, value, nullptr, 0);
}

float qxDSP::getParameter(int32_t index)
{
    // Out-of-range indices read as 0.
    if (index < 0 || index >= totalCount)
        return 0.0f;
    return values[index];
}

const qxParameterDescriptor* qxDSP::getParameterDescriptor(int32_t index)
{
    if (!table || index < 0 || index >= totalCount)
        return nullptr;
    return table + index;
}

float qxDSP::getParameterValueOffset(int32_t, int32_t* valid)
{
    if (valid)
        *valid = 0;
    return 0.0f;
}

bool qxDSP::isParameterAutomatable(int32_t) { return true; }
int32_t qxDSP::getChildParameterIndex(zelPlugin::IDSPInterface*, int32_t) { return -1; }

void qxDSP::childParameterChanged(zelPlugin::IDSPInterface* child, int32_t index, float value)
{
    // Only children that are qxDSP nodes reach the overridable hook.
    if (auto* dsp = dynamic_cast<qxDSP*>(child))
        onChildParameterChanged(dsp, index, value);
}

// Sending goes through midiEvent, which in this base class handles nothing and returns false.
void qxDSP::sendMidi(const uint8_t* bytes, int32_t bus, uint8_t flag) { midiEvent(bytes, bus, flag); }
bool qxDSP::midiEvent(const uint8_t*, int32_t, uint8_t) { return false; }

void qxDSP::idle()
{
    if (observer)
        observer->idle();
}

const uint8_t* qxDSP::reserved1(int32_t, int32_t, int32_t* out)
{
    if (out)
        *out = 0;
    return nullptr;
}
