#pragma once
// The phrase sequencer's set of twelve phrases: selection, clipboard,
// Standard MIDI File exchange and binary phrase input. Created and owned
// by the sequencer after its pattern model. Editor thread.

#include "PatternModelInterfaces.h"
#include "PhraseSeqHost.h"

namespace Zel::Q2 {

class PolyPhraseSeqPatternModel;

class PolyPhraseSeqMultiPatternModel : public AbstractMultiPatternModel,
                                       public MidiIOMultiPatternModel,
                                       public BinaryInputMultiPatternModel {
public:
    static constexpr int32_t kFirstNameProperty = 31;

    PolyPhraseSeqMultiPatternModel(PhraseSeqHost& host, PolyPhraseSeqPatternModel& patternModel);
    virtual ~PolyPhraseSeqMultiPatternModel() = default;

    int32_t addListener(PatternListener callback, void* context) override;
    void removeListener(PatternListener callback, void* context) override;
    void notifySelectionChanged() override;
    void notifyContentChanged() override;
    const int32_t* getActivePatterns(int32_t* count) override;
    int32_t getCurrentPattern() override;
    std::string getPatternName(int32_t index) override;
    void selectPattern(int32_t index, int32_t option) override;
    void releasePattern() override;
    void copyPattern(int32_t index) override;
    void pastePattern(int32_t index) override;
    void clearPattern(int32_t index) override;

    // A negative pattern imports into all twelve.
    void importMidi(int32_t pattern, const uint8_t* bytes, int32_t size) override;
    void setNoteExtras(const uint8_t* bytes, int32_t size) override;
    // A file that cannot be read changes nothing.
    void importMidiFile(int32_t pattern, const char* path) override;
    // Null for an empty phrase.
    const uint8_t* exportMidi(int32_t pattern, int32_t* size) override;
    const uint8_t* exportNoteExtras(int32_t pattern, int32_t* size) override;

    // The record in its wire form, keys moved by keyOffset and levels
    // scaled. A record of 40 bytes or less, shorter than its count says,
    // over 1024 notes or with a number that is not finite leaves the phrase
    // as it was; the phrase is purged, saved and named in every case.
    void setPatternData(int32_t pattern, const uint8_t* record, int32_t size, const char* name, int32_t keyOffset,
                        float levelScale) override;

private:
    static bool validPattern(int32_t pattern) { return pattern >= 0 && pattern < PhraseSeqHost::kPatternCount; }
    // Sequencer and pattern model up to date after a whole phrase changed.
    void phraseReplaced(int32_t pattern);

    PhraseSeqHost& host;
    PolyPhraseSeqPatternModel& patternModel;
    PatternListeners listeners;
    int32_t activePattern = 0;
};

} // namespace Zel::Q2
