/*
 * Implements randomization with undo and redo for a module's float parameters. The base class
 * keeps the group switches and a history of raw byte snapshots, and counts how many back steps
 * still reach distinct snapshots. At the start of a run, ParameterRandomizer pushes the module's
 * current values as the base. It then sets each parameter of an enabled group to a shaped mix of
 * that base and a random draw, and pushes the result. ModuleRandomizer offers beginSeries and
 * endSeries so that subclasses drawing their own values bracket them the same way. Undo and redo
 * copy a snapshot back into the module, report each write to the module's owner, and keep the base
 * marked valid.
 */
#include "RandomizerModel.h"

#include "qxDSP.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

// A depth below 2 is raised to 2, so the history holds at least the base and one result. The
// history is built from the already clamped _depth, which works because _depth is declared before
// _history.
AbstractRandomizerModel::AbstractRandomizerModel(int32_t depth, int32_t snapshotSize)
    : _depth(depth > 1 ? depth : 2), _snapshotSize(snapshotSize),
      _history(std::make_unique<RandomizerHistory>(_depth, snapshotSize))
{
}

void AbstractRandomizerModel::setGroupState(int32_t index, int32_t mode)
{
    if (index < 0 || index >= int32_t(_groups.size()))
        return;
    // A reference, so that mode 2 flips the stored flag in place: 1 becomes 0 and 0 becomes 1.
    int32_t& enabled = _groups[size_t(index)].enabled;
    if (mode == 0 || mode == 1)
        enabled = mode;
    else if (mode == 2)
        enabled = enabled ? 0 : 1;
}

void AbstractRandomizerModel::setAllGroups(int32_t enabled)
{
    // Any nonzero argument stores 1, so every flag stays 0 or 1 as setGroupState expects.
    for (RandomizerGroup& g : _groups)
        g.enabled = enabled ? 1 : 0;
}

void AbstractRandomizerModel::restartHistory()
{
    // A fresh history of the same depth and snapshot size, so no undo reaches settings from before
    // the new base.
    _history = std::make_unique<RandomizerHistory>(_depth, _snapshotSize);
    _undoable = 0;
}

void AbstractRandomizerModel::pushSnapshot(const uint8_t* state)
{
    _history->push(state);
    // The count is capped at _depth - 1: with depth 30, at most 29 undos follow, whatever number
    // of back steps the history reports.
    _undoable = std::min(_history->getBackSteps(), _depth - 1);
}

bool AbstractRandomizerModel::stepBack(uint8_t* destination)
{
    // The cap is checked before the history is asked. The counter moves only when the history
    // actually delivered a snapshot.
    if (!canUndo() || !_history->back(destination))
        return false;
    --_undoable;
    return true;
}

bool AbstractRandomizerModel::stepForward(uint8_t* destination)
{
    if (!canRedo() || !_history->forward(destination))
        return false;
    // Redo gives back the step that undo took, so an undo after a redo reaches the same snapshot
    // again.
    ++_undoable;
    return true;
}

// Snapshots hold 4 bytes per parameter, so 13 parameters give 52 bytes. The group map is copied,
// so the caller's array need not outlive the randomizer.
ParameterRandomizer::ParameterRandomizer(qxDSP* module, int32_t parameterCount, const int32_t* groupOf,
                                         std::vector<RandomizerGroup> groups, int32_t depth)
    : AbstractRandomizerModel(depth, int32_t(sizeof(float)) * parameterCount), _module(module),
      _count(parameterCount), _groupOf(groupOf, groupOf + parameterCount)
{
    // _groups belongs to the base class, so it is filled here rather than in the initializer list.
    _groups = std::move(groups);
}

void ParameterRandomizer::readModule(float* out) const
{
    for (int32_t i = 0; i < _count; ++i)
        out[i] = _module->getParameter(i);
}

void ParameterRandomizer::setModule(int32_t index, float value)
{
    _module->setParameter(index, value);
    // Each write is reported to the owning module, when there is one.
    if (qxDSP* parent = _module->getOwner())
        parent->childParameterChanged(_module, index, value);
}

void ParameterRandomizer::randomize()
{
    std::vector<float> base(static_cast<size_t>(_count));
    // With no base (the first run, or after invalidateBase), the history restarts and the module's
    // current values become its first snapshot, the last one undo reaches.
    if (!hasBase()) {
        restartHistory();
        readModule(base.data());
        pushSnapshot(reinterpret_cast<const uint8_t*>(base.data()));
    } else {
        // Repeated randomizations vary around the same settings. Parameters
        // of disabled groups keep what they have (and sound).
        std::copy_n(reinterpret_cast<const float*>(_history->getBase()), _count, base.begin());
    }
    const float a = _random.nextUnit();
    // One draw per run sets the weight w between 0.2 and 1: a = 0 gives 0.2 and a = 1 gives 1.0.
    // So some runs stay close to the base and others ignore it.
    const float w = 0.8f * a + 0.2f;
    for (int32_t i = 0; i < _count; ++i) {
        // Drawn before the group check, so every parameter consumes one draw whether or not its
        // group is enabled.
        const float r = _random.nextUnit();
        const int32_t g = _groupOf[size_t(i)];
        // A parameter whose group index lies outside the table is skipped, as if its group were
        // disabled.
        if (g < 0 || g >= int32_t(_groups.size()) || !_groups[size_t(g)].enabled)
            continue;
        // Example: base 0.4, r 0.9 and w 0.5 give 0.6·0.4 + 0.5·0.9 = 0.65 before shaping.
        setModule(i, shape(i, (1.0f - w) * base[size_t(i)] + w * r));
    }
    std::vector<float> now(static_cast<size_t>(_count));
    // The module is read back instead of keeping the computed values, so the snapshot holds what
    // the module stored, disabled parameters included.
    readModule(now.data());
    pushSnapshot(reinterpret_cast<const uint8_t*>(now.data()));
    _haveBase.store(true, std::memory_order_relaxed);
}

void ParameterRandomizer::applySnapshot(const float* values)
{
    for (int32_t i = 0; i < _count; ++i)
        setModule(i, values[i]);
}

void ParameterRandomizer::undo()
{
    std::vector<float> v(static_cast<size_t>(_count));
    if (stepBack(reinterpret_cast<uint8_t*>(v.data())))
        applySnapshot(v.data());
    // The base stays valid after an undo or redo, so the next randomize varies around the
    // history's base and not around the restored values.
    _haveBase.store(true, std::memory_order_relaxed);
}

void ParameterRandomizer::redo()
{
    std::vector<float> v(static_cast<size_t>(_count));
    if (stepForward(reinterpret_cast<uint8_t*>(v.data())))
        applySnapshot(v.data());
    _haveBase.store(true, std::memory_order_relaxed);
}

ModuleRandomizer::ModuleRandomizer(qxDSP* module, int32_t parameterCount, std::vector<RandomizerGroup> groups)
    : AbstractRandomizerModel(30, int32_t(sizeof(float)) * parameterCount), _module(module), _count(parameterCount)
{
    _groups = std::move(groups);
}

void ModuleRandomizer::set(int32_t index, float value)
{
    _module->setParameter(index, value);
    if (qxDSP* parent = _module->getOwner())
        parent->childParameterChanged(_module, index, value);
}

bool ModuleRandomizer::beginSeries()
{
    // Returning false tells the subclass a series is already running and that its base is the one
    // in the history.
    if (hasBase())
        return false;
    restartHistory();
    std::vector<float> v(static_cast<size_t>(_count));
    for (int32_t i = 0; i < _count; ++i)
        v[size_t(i)] = _module->getParameter(i);
    pushSnapshot(reinterpret_cast<const uint8_t*>(v.data()));
    _haveBase.store(true, std::memory_order_relaxed);
    return true;
}

void ModuleRandomizer::endSeries()
{
    std::vector<float> v(static_cast<size_t>(_count));
    for (int32_t i = 0; i < _count; ++i)
        v[size_t(i)] = _module->getParameter(i);
    pushSnapshot(reinterpret_cast<const uint8_t*>(v.data()));
    _haveBase.store(true, std::memory_order_relaxed);
}

void ModuleRandomizer::step(bool back)
{
    std::vector<float> v(static_cast<size_t>(_count));
    uint8_t* bytes = reinterpret_cast<uint8_t*>(v.data());
    // Nothing is written to the module when the step fails.
    if (back ? stepBack(bytes) : stepForward(bytes))
        for (int32_t i = 0; i < _count; ++i)
            set(i, v[size_t(i)]);
    _haveBase.store(true, std::memory_order_relaxed);
}

namespace {
// Parameter i belongs to group kBasslineGroupOf[i]: 0–2 Oscillator, 3–5 Filter, 6–7 Envelope, 8–9
// Accent, 10–12 Distortion.
constexpr int32_t kBasslineGroupOf[13] = {0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 4, 4};
} // namespace

VintageBasslineRandomizer::VintageBasslineRandomizer(qxDSP* module)
    : ParameterRandomizer(module, 13, kBasslineGroupOf,
                          {{"Oscillator", 0, 1}, {"Filter", 1, 1}, {"Envelope", 2, 1}, {"Accent", 3, 1},
                           {"Distortion", 4, 1}})
{
}

float VintageBasslineRandomizer::shape(int32_t index, float e) const
{
    // Parameters 6 and 11 become switches: a mixed draw above 0.5 gives 1, anything else gives 0.
    if (index == 6 || index == 11)
        return e > 0.5f ? 1.0f : 0.0f;
    if (index == 12) {
        // f maps e to -1..1. |f|·f keeps the sign but flattens values near the middle, then the
        // result maps back to 0..1. For example, e = 0.75 gives f = 0.5, then 0.25, then 0.625,
        // while 0 and 1 stay where they are.
        const float f = 2.0f * e - 1.0f;
        return (std::fabs(f) * f + 1.0f) * 0.5f;
    }
    return e;
}

} // namespace Zel::Q2
