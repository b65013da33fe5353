/*
 * Answers the drum sequencer's pattern-set questions by forwarding them to the DrumSeqHost. The
 * active list is rebuilt into the member array on each call from the host's chain order, and names
 * come from the pattern index alone. Selection becomes a host pattern request. Copy fills the host
 * clipboard, then tells listeners and the host's property report. Paste and clear write into the
 * host's pattern, publish it and notify the host; paste also resyncs the play position.
 */
#include "SimpleDrumSeqMultiPatternModel.h"

#include "zelFourCC.h"

namespace Zel::Q2 {

namespace {

// Every index check goes through this before host.pattern is touched.
bool drumValidPattern(int32_t index) { return index >= 0 && index < DrumSeqHost::kPatternCount; }

// The kind of change the observer hears for a copied pattern.
constexpr int32_t kCopiedKind = 5;

} // namespace

SimpleDrumSeqMultiPatternModel::SimpleDrumSeqMultiPatternModel(DrumSeqHost& host) : host(host) {}

int32_t SimpleDrumSeqMultiPatternModel::addListener(PatternListener callback, void* context)
{
    return listeners.add(callback, context);
}

void SimpleDrumSeqMultiPatternModel::removeListener(PatternListener callback, void* context)
{
    listeners.remove(callback, context);
}

// Listener code 0 is a selection change and 1 is a content change.
void SimpleDrumSeqMultiPatternModel::notifySelectionChanged() { listeners.call(0); }

void SimpleDrumSeqMultiPatternModel::notifyContentChanged() { listeners.call(1); }

const int32_t* SimpleDrumSeqMultiPatternModel::getActivePatterns(int32_t* count)
{
    // The pointer returned is the member array, so a later call overwrites what an earlier caller
    // holds. The loop bound equals the array size, so n cannot overflow it.
    int32_t n = 0;
    const int32_t* order = host.getChainOrder();
    // With chaining on, each pattern whose chain-order entry is not negative is listed in index
    // order. For example, entries of 0 or more at patterns 2 and 5 give {2, 5} with count 2.
    if (host.getChaining() >= 1 && order)
        for (int32_t p = 0; p < DrumSeqHost::kPatternCount; ++p)
            if (order[p] >= 0)
                active[n++] = p;
    // With no chaining, or with an empty chain, the current pattern alone is answered, so the
    // count is always at least 1.
    if (n == 0)
        active[n++] = host.getCurrentPattern();
    if (count)
        *count = n;
    return active;
}

std::string SimpleDrumSeqMultiPatternModel::getPatternName(int32_t index)
{
    static const char* const kNotes[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (!drumValidPattern(index))
        return {};
    // Index 13 gives "14 - " + kNotes[1] + (3 + 1), which is "14 - C#4".
    return std::to_string(index + 1) + " - " + kNotes[index % 12] + std::to_string(3 + index / 12);
}

void SimpleDrumSeqMultiPatternModel::selectPattern(int32_t index, int32_t add)
{
    constexpr int32_t n = DrumSeqHost::kPatternCount;
    if (host.getChaining() >= 1) {
        const int32_t request = add ? index + DrumSeqHost::kChainRequest : index;
        // With add set, the index is shifted by kChainRequest. Anything outside 0 up to twice the
        // pattern count is dropped without a request.
        if (request >= 0 && request < 2 * n)
            host.requestPattern(request);
        return;
    }
    // The double modulo also folds negatives. With n = 16, index -1 gives ((-1 % 16) + 16) % 16 =
    // 15, and index 17 gives 1.
    host.requestPattern(((index % n) + n) % n);
}

void SimpleDrumSeqMultiPatternModel::copyPattern(int32_t index)
{
    if (!drumValidPattern(index))
        return;
    // The pattern itself is unchanged, so nothing is published. Only listeners and the property
    // report hear of the copy.
    host.clipboard() = host.pattern(index);
    notifyContentChanged();
    host.reportPropertyChanged(zel::fourCC("ptch"), kCopiedKind);
}

void SimpleDrumSeqMultiPatternModel::pastePattern(int32_t index)
{
    if (!drumValidPattern(index))
        return;
    // The write comes first, then the publish, then the resync, so the audio side repositions
    // within the new content before the host is notified.
    host.pattern(index) = host.clipboard();
    host.publishPattern(index);
    host.resyncPlayPosition();
    host.notifyPatternChanged();
}

void SimpleDrumSeqMultiPatternModel::clearPattern(int32_t index)
{
    if (!drumValidPattern(index))
        return;
    DrumPattern& pattern = host.pattern(index);
    // Only the length and the reserved field are reset here. Each lane's steps are cleared through
    // the host.
    pattern.length = 4.0f;
    pattern.reserved = 0;
    for (int32_t lane = 0; lane < DrumPattern::kLaneCount; ++lane)
        host.clearLanePattern(lane, index);
    host.publishPattern(index);
    host.notifyPatternChanged();
}

} // namespace Zel::Q2
