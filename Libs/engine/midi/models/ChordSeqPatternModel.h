#pragma once
// The editing model of the chord sequencer's current pattern: one lane of
// chords, each a start and an end event of the record, with undo,
// randomize, buffered edits and bar macros. Created and owned by the
// sequencer. Editor thread, except the stale flags.

#include "ChordSeqHost.h"
#include "ListedPatternModel.h"
#include "PatternEditHistory.h"

#include <atomic>
#include <vector>

namespace Zel::Q2 {

class ChordSeqPatternModel : public ListedPatternModel,
                             public EditStateBufferingDataModel,
                             public NewUndoableSequencerDataModel,
                             public RandomizableSequencerDataModel,
                             public MacroActionSequencerDataModel {
public:
    // Kinds of setEventValue; getValueIndex knows them as 0, 2 and 6.
    enum EditKind : int32_t { kClass = 0, kVelocity = 1, kStyle = 2 };
    static constexpr int32_t kMutedFlagKind = 2;
    static constexpr int32_t kFirstGroupParameter = 35;
    static constexpr int32_t kGroupCount = 3;
    static constexpr int32_t kMarkedKeyCapacity = 128;

    // Editor class of a type code (-1 above 22), the code written for a class,
    // and the class of a normalised value (0 unless 1..4).
    static int32_t classOf(int32_t typeCode);
    static int32_t codeOfClass(int32_t chordClass);
    static int32_t classOfValue(float value);

    explicit ChordSeqPatternModel(ChordSeqHost& host, SecondsClock clock = wallClockSeconds);
    ~ChordSeqPatternModel() override;

    void notifyDataChanged() override;
    void notifySettingsChanged() override;
    int32_t getValueIndex(int32_t kind) override;
    int32_t getCurrentPattern() override { return host.getCurrentPattern(); }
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
    void startPreviewNote(int32_t) override {}
    void stopPreviewNote(int32_t) override {}
    float getPlayPosition() override;
    std::vector<float> getLoopRange() override;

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

    std::vector<MacroAction> getMacroActions() override;
    void performMacroAction(int32_t id, float value) override;
    void restoreSavedPattern() override;


    bool isRandomizeSeriesOpen() const { return randomizeBaselineSet; }
    const PatternEditHistory& getHistory() const { return edits; }

private:
    ChordRecord* current();
    // The start event of chord `ordinal` and its end event (-1 when none).
    bool findChord(int32_t ordinal, int32_t& start, int32_t& end);
    int32_t chordCount();
    int32_t beginEdit();
    void endEdit(int32_t pattern);
    // Resynchronises while playing, then notifies.
    void settle(int32_t pattern);
    void copyBar(int32_t bar);
    void stepRandomize(bool forward);
    void rebuildEvents() override;
    void rebuildSettings() override;

    ChordSeqHost& host;
    std::vector<MacroAction> macros;
    PatternEditHistory edits;
    bool buffering = false;
};

} // namespace Zel::Q2
