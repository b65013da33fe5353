#pragma once
// The editing model of the phrase sequencer's current phrase: one lane of
// note events with undo, randomize, buffered edits and macro actions. The
// sequencer creates it with itself as host, owns it and calls
// notifyDataChanged once after creating it. Editor thread, except the
// stale flags, which the sequencer's audio thread may set.

#include "ListedPatternModel.h"
#include "PatternEditHistory.h"
#include "PhraseSeqHost.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Zel::Q2 {

class PolyPhraseSeqPatternModel : public ListedPatternModel,
                                  public MacroActionSequencerDataModel,
                                  public NewUndoableSequencerDataModel,
                                  public RandomizableSequencerDataModel,
                                  public EditStateBufferingDataModel {
public:
    // Value kinds of setEventValue and getValueIndex.
    enum ValueKind : int32_t { kKey = 0, kScaledKey = 1, kLevel = 2, kCutoff = 3, kDecay = 4, kPan = 5 };
    static constexpr int32_t kMutedFlagKind = 2;
    static constexpr int32_t kFirstGroupParameter = 14;
    static constexpr int32_t kGroupCount = 5;
    static constexpr int32_t kMarkedKeyCapacity = 16;
    static constexpr int32_t kMacroCount = 8;
    static constexpr float kGrid = 1.0f / 256.0f;

    explicit PolyPhraseSeqPatternModel(PhraseSeqHost& host, SecondsClock clock = wallClockSeconds);
    ~PolyPhraseSeqPatternModel() override;

    void notifyDataChanged() override;
    void notifySettingsChanged() override;
    int32_t getValueIndex(int32_t kind) override;
    int32_t getCurrentPattern() override;
    int32_t setEventValue(int32_t lane, int32_t index, int32_t kind, float value) override;
    bool setEventFlag(int32_t lane, int32_t index, int32_t kind, bool on) override;
    int32_t setEventLength(int32_t lane, int32_t index, float length) override;
    int32_t setEventPosition(int32_t lane, int32_t index, float position) override;
    int32_t setEventPositionAndKey(int32_t lane, int32_t index, float position, int32_t skip, float key) override;
    int32_t deleteEvent(int32_t lane, int32_t index) override;
    int32_t insertEvent(int32_t lane, float position, int32_t key) override;
    void editState(int32_t command) override;
    void setLoopStart(float position) override;
    void setLoopEnd(float position) override;
    void startPreviewNote(int32_t key) override;
    void stopPreviewNote(int32_t key) override;
    float getPlayPosition() override;
    std::vector<float> getLoopRange() override;
    int32_t getKeyLimit() override;

    std::vector<MacroAction> getMacroActions() override;
    void performMacroAction(int32_t id, float value) override;
    void restoreSavedPattern() override;

    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

    void randomize() override;
    void randomizeBack() override;
    void randomizeForward() override;
    std::vector<RandomizeGroup> getRandomizeGroups() override;
    void setRandomizeGroup(int32_t index, float value) override;
    int32_t getRandomizeStepCount(bool forward) override;

    bool isBuffering() const { return buffering; }
    bool isRandomizeSeriesOpen() const { return randomizeBaselineSet; }
    const PatternEditHistory& getHistory() const { return edits; }

private:
    PhraseRecord* current();
    PhraseNote* editedNote(int32_t index);
    // Steps around every edit of the current phrase.
    int32_t beginEdit();
    void endEdit(int32_t pattern);
    // The clean-up after an edit: marked for later while buffering, else
    // re-sorted (when asked) and freed of overlaps. Answers the index.
    int32_t cleanUp(int32_t pattern, int32_t index, bool resort);
    // Sequencer up to date after the model changed the phrase itself.
    void settle(int32_t pattern, bool notifyModel);
    void resyncWhenPlaying();
    // A stored randomize result back over the phrase, when it holds notes.
    void stepRandomize(bool forward);
    void rebuildEvents() override;
    void rebuildSettings() override;
    int32_t keyFromValue(float value) const;

    PhraseSeqHost& host;
    std::vector<MacroAction> macros;
    PatternEditHistory edits;
    bool buffering = false;
};

} // namespace Zel::Q2
