#pragma once
// The interfaces a pattern editor sees of a sequencer's pattern models.
// A sequencer creates its models, hands them to its editor and owns them;
// every operation is called on the editor's thread. Lane arguments select
// a lane where a model has several; index arguments an event of the
// current pattern. Unsupported operations answer -1 or do nothing.

#include "PatternListeners.h"
#include "PatternModelTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zel::Q2 {

// The events, lanes and loop of the pattern being edited.
class AbstractPatternDataModel {
public:
    // Answers the listener count after adding.
    virtual int32_t addListener(PatternListener callback, void* context) = 0;
    virtual void removeListener(PatternListener callback, void* context) = 0;
    // Pattern data changed: caches go stale, listeners hear the model's flag.
    virtual void notifyDataChanged() = 0;
    // Settings changed: the settings cache goes stale, listeners hear 0.
    virtual void notifySettingsChanged() = 0;
    virtual int32_t getLaneCount() = 0;
    virtual PatternLaneInfo getLaneInfo(int32_t lane) = 0;
    virtual int32_t getEventCount(int32_t lane) = 0;
    // Position of a value kind in an event's values, -1 when absent.
    virtual int32_t getValueIndex(int32_t kind) = 0;
    virtual PatternEvent getEvent(int32_t lane, int32_t index) = 0;
    virtual PatternEvent getCursorEvent(int32_t lane) = 0;
    virtual PatternKeyList getMarkedKeys() = 0;
    virtual int32_t getCurrentPattern() = 0;
    // Answers the event's index after any re-ordering.
    virtual int32_t setEventValue(int32_t lane, int32_t index, int32_t kind, float value) = 0;
    virtual bool setEventFlag(int32_t lane, int32_t index, int32_t kind, bool on) = 0;
    virtual int32_t setEventLength(int32_t lane, int32_t index, float length) = 0;
    virtual int32_t setEventPosition(int32_t lane, int32_t index, float position) = 0;
    virtual int32_t setEventPositionAndKey(int32_t lane, int32_t index, float position, int32_t skip, float key) = 0;
    virtual int32_t deleteEvent(int32_t lane, int32_t index) = 0;
    virtual int32_t insertEvent(int32_t lane, float position, int32_t key) = 0;
    // Buffered editing: 0 begin, 1 revert, 2 commit, 3 end, 4 new gesture.
    virtual void editState(int32_t command) = 0;
    // Normalised positions: beats / 16.
    virtual void setLoopStart(float position) = 0;
    virtual void setLoopEnd(float position) = 0;
    virtual void startPreviewNote(int32_t key) = 0;
    virtual void stopPreviewNote(int32_t key) = 0;
    // The play head inside the loop, 0..1, or -1 when not playing.
    virtual float getPlayPosition() = 0;
    // Loop start / 16 and loop end / 16.
    virtual std::vector<float> getLoopRange() = 0;
    virtual int32_t getKeyLimit() { return 127; }

protected:
    ~AbstractPatternDataModel() = default;
};

// The set of patterns of a sequencer.
class AbstractMultiPatternModel {
public:
    virtual int32_t addListener(PatternListener callback, void* context) = 0;
    virtual void removeListener(PatternListener callback, void* context) = 0;
    virtual void notifySelectionChanged() = 0;
    virtual void notifyContentChanged() = 0;
    // The indices of the patterns playing, count written to *count.
    virtual const int32_t* getActivePatterns(int32_t* count) = 0;
    virtual int32_t getCurrentPattern() = 0;
    virtual std::string getPatternName(int32_t index) = 0;
    virtual void selectPattern(int32_t index, int32_t option) = 0;
    virtual void releasePattern() = 0;
    virtual void copyPattern(int32_t index) = 0;
    virtual void pastePattern(int32_t index) = 0;
    virtual void clearPattern(int32_t index) = 0;

protected:
    ~AbstractMultiPatternModel() = default;
};

// Standard MIDI File exchange of whole patterns.
class MidiIOMultiPatternModel {
public:
    virtual void importMidi(int32_t pattern, const uint8_t* bytes, int32_t size) = 0;
    virtual void setNoteExtras(const uint8_t* bytes, int32_t size) = 0;
    virtual void importMidiFile(int32_t pattern, const char* path) = 0;
    virtual void reservedMidiOperation() {}
    // The bytes stay the sequencer's until the next export.
    virtual const uint8_t* exportMidi(int32_t pattern, int32_t* size) = 0;
    virtual const uint8_t* exportNoteExtras(int32_t pattern, int32_t* size) = 0;

protected:
    ~MidiIOMultiPatternModel() = default;
};

// A whole pattern record handed in as bytes.
class BinaryInputMultiPatternModel {
public:
    virtual void setPatternData(int32_t pattern, const uint8_t* record, int32_t size, const char* name,
                                int32_t keyOffset, float levelScale) = 0;

protected:
    ~BinaryInputMultiPatternModel() = default;
};

class NewUndoableSequencerDataModel {
public:
    virtual bool canUndo() = 0;
    virtual bool canRedo() = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;

protected:
    ~NewUndoableSequencerDataModel() = default;
};

// Randomizing with a history of results. A series of randomizations starts
// from one baseline until an edit ends it (resetRandomizeBaseline).
class RandomizableSequencerDataModel {
public:
    virtual void randomize() = 0;
    virtual void randomizeBack() = 0;
    virtual void randomizeForward() = 0;
    virtual std::vector<RandomizeGroup> getRandomizeGroups() = 0;
    virtual void setRandomizeGroup(int32_t index, float value) = 0;
    // The history's forward count, or its back count.
    virtual int32_t getRandomizeStepCount(bool forward) = 0;
    virtual void resetRandomizeBaseline() { randomizeBaselineSet = false; }

protected:
    ~RandomizableSequencerDataModel() = default;
    bool randomizeBaselineSet = false;
};

class MacroActionSequencerDataModel {
public:
    virtual std::vector<MacroAction> getMacroActions() = 0;
    virtual void performMacroAction(int32_t id, float value) = 0;
    virtual void restoreSavedPattern() = 0;

protected:
    ~MacroActionSequencerDataModel() = default;
};

// Opaque editor state kept with the model, by key; the engine never reads it.
class EditStateBufferingDataModel {
public:
    virtual ~EditStateBufferingDataModel() = default;
    // Replaces the block under the key: a length word, then the bytes.
    virtual void storeEditState(int32_t key, const uint8_t* bytes, int32_t size);

    // The block stored under the key (length word first), or null.
    const uint8_t* editStateBlock(int32_t key) const;

private:
    std::map<int32_t, std::unique_ptr<uint8_t[]>> blocks;
};

} // namespace Zel::Q2
