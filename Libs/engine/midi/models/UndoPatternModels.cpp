#include "UndoPatternModels.h"

namespace Zel::Q2 {

namespace {

// The current pattern's history, or null outside the twelve patterns.
PatternUndoHistory* currentHistory(SnapshotPatternHost& host)
{
    const int32_t p = host.getCurrentPattern();
    return p >= 0 && p < SnapshotPatternHost::kPatternCount ? &host.undoHistory(p) : nullptr;
}

bool canStep(SnapshotPatternHost& host, bool forward)
{
    const PatternUndoHistory* h = currentHistory(host);
    return h && (forward ? h->canRedo() : h->canUndo());
}

// Copies the step into the current pattern; false when there is none.
bool restore(SnapshotPatternHost& host, bool forward)
{
    PatternUndoHistory* h = currentHistory(host);
    uint8_t* bytes = h ? host.patternBytes(host.getCurrentPattern()) : nullptr;
    return bytes && (forward ? h->redo(bytes) : h->undo(bytes));
}

} // namespace

bool MonoPianoRollPatternModel::canUndo() { return canStep(host, false); }

bool MonoPianoRollPatternModel::canRedo() { return canStep(host, true); }

void MonoPianoRollPatternModel::undo() { step(false); }

void MonoPianoRollPatternModel::redo() { step(true); }

void MonoPianoRollPatternModel::step(bool forward)
{
    host.clearRandomizeBaseline();
    if (!canStep(host, forward) || !restore(host, forward))
        return;
    host.findNextNote();
    if (host.isPlaying())
        host.resyncPlayPosition();
    host.publishPhrase();
}

bool LoopAutomatorPatternModel::canUndo() { return canStep(host, false); }

bool LoopAutomatorPatternModel::canRedo() { return canStep(host, true); }

void LoopAutomatorPatternModel::undo() { step(false); }

void LoopAutomatorPatternModel::redo() { step(true); }

void LoopAutomatorPatternModel::step(bool forward)
{
    if (!canStep(host, forward))
        return;
    host.clearPendingPoints();
    if (!restore(host, forward))
        return;
    host.resyncPlayPosition();
    host.publishLanes();
}

} // namespace Zel::Q2
