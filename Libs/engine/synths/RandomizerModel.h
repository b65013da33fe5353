#pragma once
// The "randomize" function a module offers its editor: new random settings
// for chosen groups of parameters around a base (the settings before the
// first of a run of randomizations), with undo and redo through a history of
// snapshots. Editor thread, except invalidateBase (any thread).

#include "RandomizerHistory.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class qxDSP;

namespace Zel::Q2 {

struct RandomizerGroup {
    const char* name; // static text
    int32_t id;
    int32_t enabled; // 0 or 1
};

class AbstractRandomizerModel {
public:
    AbstractRandomizerModel(int32_t depth, int32_t snapshotSize);
    virtual ~AbstractRandomizerModel() = default;
    AbstractRandomizerModel(const AbstractRandomizerModel&) = delete;
    AbstractRandomizerModel& operator=(const AbstractRandomizerModel&) = delete;

    virtual void randomize() = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;

    std::vector<RandomizerGroup> getGroups() const { return _groups; }
    // mode 0 disables, 1 enables, 2 toggles; other modes or indices change nothing.
    void setGroupState(int32_t index, int32_t mode);
    void setAllGroups(int32_t enabled);
    // A parameter was set from outside: the next randomization starts from
    // the module's settings as they are then.
    void invalidateBase() { _haveBase.store(false, std::memory_order_relaxed); }
    bool hasBase() const { return _haveBase.load(std::memory_order_relaxed); }
    // A ring of n snapshots steps back at most n - 1 times to distinct ones.
    bool canUndo() const { return _undoable > 0; }
    bool canRedo() const { return _history->getForwardSteps() > 0; }

protected:
    // Empties the history.
    void restartHistory();
    // Pushes a snapshot; undo then reaches the oldest one held.
    void pushSnapshot(const uint8_t* state);
    bool stepBack(uint8_t* destination);
    bool stepForward(uint8_t* destination);

    const int32_t _depth;
    const int32_t _snapshotSize;
    std::unique_ptr<RandomizerHistory> _history;
    std::vector<RandomizerGroup> _groups;
    std::atomic<bool> _haveBase{false};
    int32_t _undoable = 0;
};

// A randomizer over a module's first n float parameters, each in one group.
// Snapshots are the n values. Subclasses shape the drawn values.
class ParameterRandomizer : public AbstractRandomizerModel {
public:
    // groupOf[i]: index into groups of parameter i (n entries).
    ParameterRandomizer(qxDSP* module, int32_t parameterCount, const int32_t* groupOf,
                        std::vector<RandomizerGroup> groups, int32_t depth = 30);

    void randomize() override;
    void undo() override;
    void redo() override;

    zel::Random15& random() { return _random; }

protected:
    // The value to set for parameter i from the mixed draw e (0..1).
    virtual float shape(int32_t, float e) const { return e; }

private:
    void readModule(float* out) const;
    void setModule(int32_t index, float value);
    void applySnapshot(const float* values);

    qxDSP* _module;
    int32_t _count;
    std::vector<int32_t> _groupOf;
    zel::Random15 _random;
};

// A randomizer that writes a module's first n parameters through its setter
// and reports each to the module's parent; undo and redo set all n.
// Subclasses draw the values in randomize.
class ModuleRandomizer : public AbstractRandomizerModel {
public:
    ModuleRandomizer(qxDSP* module, int32_t parameterCount, std::vector<RandomizerGroup> groups);

    void undo() override { step(true); }
    void redo() override { step(false); }
    zel::Random15& random() { return _random; }

protected:
    void set(int32_t index, float value);
    // Starts a series from the module's values when there is no base; false
    // when a series runs (the base is then the history's).
    bool beginSeries();
    // Pushes the module's values and keeps the base.
    void endSeries();
    bool groupEnabled(int32_t g) const { return g >= 0 && g < int32_t(_groups.size()) && _groups[size_t(g)].enabled; }

    qxDSP* const _module;
    const int32_t _count;
    zel::Random15 _random;

private:
    void step(bool back);
};

// VintageBassline's randomizer: 13 parameters in the groups "Oscillator",
// "Filter", "Envelope", "Accent" and "Distortion".
class VintageBasslineRandomizer : public ParameterRandomizer {
public:
    explicit VintageBasslineRandomizer(qxDSP* module);

protected:
    float shape(int32_t index, float e) const override;
};

} // namespace Zel::Q2
