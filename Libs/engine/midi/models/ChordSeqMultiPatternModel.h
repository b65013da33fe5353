#pragma once
// The chord sequencer's twelve patterns: triggering, clipboard and MIDI
// export. Created and owned by the sequencer after its pattern model.
// Editor thread.

#include "ChordSeqHost.h"
#include "PatternModelInterfaces.h"

namespace Zel::Q2 {

class ChordSeqPatternModel;

class ChordSeqMultiPatternModel : public AbstractMultiPatternModel, public MidiIOMultiPatternModel {
public:
    ChordSeqMultiPatternModel(ChordSeqHost& host, ChordSeqPatternModel& patternModel);
    virtual ~ChordSeqMultiPatternModel() = default;

    int32_t addListener(PatternListener callback, void* context) override;
    void removeListener(PatternListener callback, void* context) override;
    // Listeners hear 1 for a selection, 0 for content.
    void notifySelectionChanged() override { listeners.call(1); }
    void notifyContentChanged() override { listeners.call(0); }
    const int32_t* getActivePatterns(int32_t* count) override;
    int32_t getCurrentPattern() override { return host.getCurrentPattern(); }
    std::string getPatternName(int32_t) override { return {}; }
    // Arms the pattern's trigger key; with latch on, marks it as the editor's.
    void selectPattern(int32_t index, int32_t option) override;
    void releasePattern() override;
    void copyPattern(int32_t index) override;
    // An empty clipboard empties the pattern.
    void pastePattern(int32_t index) override;
    void clearPattern(int32_t index) override;

    void importMidi(int32_t, const uint8_t*, int32_t) override {}
    void setNoteExtras(const uint8_t*, int32_t) override {}
    void importMidiFile(int32_t, const char*) override {}
    const uint8_t* exportMidi(int32_t pattern, int32_t* size) override;
    const uint8_t* exportNoteExtras(int32_t, int32_t* size) override;

private:
    void replaced(int32_t index);

    ChordSeqHost& host;
    ChordSeqPatternModel& patternModel;
    PatternListeners listeners;
    int32_t activePattern = 0;
};

} // namespace Zel::Q2
