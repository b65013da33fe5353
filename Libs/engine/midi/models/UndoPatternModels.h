#pragma once
// Undo and redo for the sequencers whose editors edit their patterns
// directly: the mono piano roll and the loop automator push their own
// snapshots into one history per pattern; these models only step back and
// forth. Created and owned by their sequencer. Editor thread.

#include "PatternModelInterfaces.h"
#include "PatternUndoHistory.h"

#include <cstdint>

namespace Zel::Q2 {

// What both undo models need: the current pattern's bytes and history.
class SnapshotPatternHost {
public:
    static constexpr int32_t kPatternCount = 12;

    virtual int32_t getCurrentPattern() const = 0;
    virtual PatternUndoHistory& undoHistory(int32_t pattern) = 0;
    // The editor-side record the history's snapshots are of.
    virtual uint8_t* patternBytes(int32_t pattern) = 0;

protected:
    ~SnapshotPatternHost() = default;
};

class PianoRollHost : public SnapshotPatternHost {
public:
    virtual void clearRandomizeBaseline() = 0;
    virtual void findNextNote() = 0;
    virtual bool isPlaying() const = 0;
    virtual void resyncPlayPosition() = 0;
    // Hands the current pattern to the audio thread and the editor's display record.
    virtual void publishPhrase() = 0;

protected:
    ~PianoRollHost() = default;
};

class LoopAutomatorHost : public SnapshotPatternHost {
public:
    virtual void clearPendingPoints() = 0;
    // Resynchronises every lane.
    virtual void resyncPlayPosition() = 0;
    virtual void publishLanes() = 0;

protected:
    ~LoopAutomatorHost() = default;
};

// True when the current pattern's history can step back (forward).
bool canStepSnapshot(SnapshotPatternHost& host, bool forward);
// Copies that step into the current pattern; false when there is none.
bool restoreSnapshot(SnapshotPatternHost& host, bool forward);

// Undo and redo as steps of the current pattern's history; the sequencer's
// own steps around a restore are the derived model's.
template <class Host>
class SnapshotUndoModel : public NewUndoableSequencerDataModel {
public:
    virtual ~SnapshotUndoModel() = default;

    bool canUndo() override { return canStepSnapshot(host, false); }
    bool canRedo() override { return canStepSnapshot(host, true); }
    void undo() override { step(false); }
    void redo() override { step(true); }

protected:
    explicit SnapshotUndoModel(Host& host) : host(host) {}
    virtual void step(bool forward) = 0;

    Host& host;
};

class MonoPianoRollPatternModel : public SnapshotUndoModel<PianoRollHost> {
public:
    explicit MonoPianoRollPatternModel(PianoRollHost& host) : SnapshotUndoModel(host) {}

private:
    void step(bool forward) override;
};

class LoopAutomatorPatternModel : public SnapshotUndoModel<LoopAutomatorHost> {
public:
    explicit LoopAutomatorPatternModel(LoopAutomatorHost& host) : SnapshotUndoModel(host) {}

private:
    void step(bool forward) override;
};

} // namespace Zel::Q2
