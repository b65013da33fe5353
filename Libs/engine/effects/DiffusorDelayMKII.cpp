/*
 * Supplies the parameter rows of the MKII diffuser delay and builds it on DiffuserDelayBody. The
 * constructor copies the shared static table into a per-instance array and derives a second Delay
 * row that uses the free-time type. It then binds the copied rows, so qxDSP sees the note-list row
 * for Delay. getParameterDescriptor swaps in the free row whenever Sync is off, so hosts see the
 * unit that matches the current mode.
 */
#include "DiffusorDelayMKII.h"

#include "DelayTimeTypes.h"
#include "qxSharedTypes.h"

#include <cstring>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* buildDiffusorMkIITable()
{
    // Row order must follow the Parameter enum, because rows are reached by enum value and all
    // kParameterCount rows are bound.
    static const qxParameterDescriptor table[DiffusorDelayMKII::kParameterCount] = {
        {0, "Mix", 0, 0.4f, "Mix", &EffectTypes::percent(), nullptr, 0},
        {1, "Sync", 0, 1.0f, "Sync", &EffectTypes::onOff(), nullptr, 0},
        {2, "Delay", 0, 0.4f, "Delay", &DelayTypes::diffusorMkiiNotes(), nullptr, 0},
        {3, "Fdbk", 0, 0.5f, "Feedback", &EffectTypes::percent(), nullptr, 0},
        {4, "HiDamp", 0, 0.35f, "High Damp", &EffectTypes::percent(), nullptr, 0},
        {5, "LoCut", 0, 0.0f, "Low Cut", &EffectTypes::lowCut(), nullptr, 0},
        {6, "Pan", 0, 0.5f, "Pan", &EffectTypes::bipolarPercent(), nullptr, 0},
        {7, "Width", 0, 1.0f, "Width", &EffectTypes::percent(), nullptr, 0},
        {8, "Diffusion", 0, 0.4f, "Diffusion", &EffectTypes::percent(), nullptr, 0},
    };
    return table;
}

// Builds the function-local static table during load rather than on first use by an instance.
[[maybe_unused]] const qxParameterDescriptor* const diffusorMkIITableAtLoad = buildDiffusorMkIITable();

} // namespace

const qxParameterDescriptor* DiffusorDelayMKII::parameterTable() { return buildDiffusorMkIITable(); }

qxDSP* DiffusorDelayMKII::create(qxDSP* parent, qxStreamInfo* streamInfo)
{
    return new DiffusorDelayMKII(parent, streamInfo);
}

DiffusorDelayMKII::DiffusorDelayMKII(qxDSP* parent, qxStreamInfo* streamInfo)
    : DiffuserDelayBody(parent, streamInfo, Rows{Mix, Sync, Delay, Fdbk, HiDamp, LoCut, Pan, Width, Diffusion})
{
    // The copy lets freeDescriptor be derived without changing the shared static table; sizeof
    // descriptors covers exactly kParameterCount rows.
    std::memcpy(descriptors, parameterTable(), sizeof descriptors);
    freeDescriptor = descriptors[Delay];
    freeDescriptor.type = &DelayTypes::diffusorMkiiTime();
    bindParameterTable(descriptors, kParameterCount, kParameterCount);
}

const qxParameterDescriptor* DiffusorDelayMKII::getParameterDescriptor(int32_t index)
{
    // The check reads sync at call time, so a row fetched just before a Sync change reports the
    // previous mode's type.
    if (index == Delay && !sync.load(std::memory_order_relaxed))
        return &freeDescriptor;
    return qxDSP::getParameterDescriptor(index);
}

} // namespace Zel::Q2
