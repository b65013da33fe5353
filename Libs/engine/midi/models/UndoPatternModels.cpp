/*
 * Two helpers find the current pattern's undo history and editor bytes through
 * SnapshotPatternHost; each sequencer model's step wraps them in its own calls before and after.
 * Both helpers fail when the current pattern lies outside the twelve.
 */
#include "UndoPatternModels.h"

namespace Zel::Q2 {

namespace {

// The current pattern's history, or null outside the twelve patterns.
PatternUndoHistory* currentHistory(SnapshotPatternHost& host)
{
    const int32_t p = host.getCurrentPattern();
    return p >= 0 && p < SnapshotPatternHost::kPatternCount ? &host.undoHistory(p) : nullptr;
}

} // namespace

bool canStepSnapshot(SnapshotPatternHost& host, bool forward)
{
    const PatternUndoHistory* h = currentHistory(host);
    return h && (forward ? h->canRedo() : h->canUndo());
}

bool restoreSnapshot(SnapshotPatternHost& host, bool forward)
{
    PatternUndoHistory* h = currentHistory(host);
    // The bytes are only looked up once a history exists.
    uint8_t* bytes = h ? host.patternBytes(host.getCurrentPattern()) : nullptr;
    return bytes && (forward ? h->redo(bytes) : h->undo(bytes));
}

void MonoPianoRollPatternModel::step(bool forward)
{
    // The randomize baseline is dropped even when no step is possible.
    host.clearRandomizeBaseline();
    if (!canStepSnapshot(host, forward) || !restoreSnapshot(host, forward))
        return;
    host.findNextNote();
    if (host.isPlaying())
        host.resyncPlayPosition();
    host.publishPhrase();
}

void LoopAutomatorPatternModel::step(bool forward)
{
    // The check comes first so that pending points survive an undo or redo that cannot happen.
    // They are cleared before the restore overwrites the lanes.
    if (!canStepSnapshot(host, forward))
        return;
    host.clearPendingPoints();
    if (!restoreSnapshot(host, forward))
        return;
    host.resyncPlayPosition();
    host.publishLanes();
}

} // namespace Zel::Q2
