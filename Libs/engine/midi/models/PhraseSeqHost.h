#pragma once
// What the phrase sequencer's pattern models need of the sequencer: its
// pattern store and its edit steps. The sequencer implements it and owns
// the models. Every call comes from the editor's thread.
//
// The records handed out are the editor-side copies. After a model has
// changed one itself it calls publishPhrase, where the sequencer hands the
// complete record to its audio thread; the sequencer's own edit steps
// (insertNote, deleteNote, transposeOctave, ...) publish what they change.

#include "PhraseRecord.h"

#include <cstdint>

namespace Zel::Q2 {

class MidiFileReader;
class PolyPhraseRandomize;

class PhraseSeqHost {
public:
    static constexpr int32_t kPatternCount = 12;
    // Size of one note snapshot record.
    static constexpr int32_t kNoteSnapshotSize = 44;

    // Pattern store; pattern indices 0..11.
    virtual PhraseRecord& phrase(int32_t pattern) = 0;
    virtual PhraseRecord& savedPhrase(int32_t pattern) = 0;
    virtual PhraseRecord& editScratch() = 0;
    virtual PhraseRecord& clipboard() = 0;
    virtual int32_t getCurrentPattern() const = 0;
    virtual void setCurrentPattern(int32_t pattern) = 0;
    virtual bool isPlaying() const = 0;
    // Beats, against the loop of the record being played.
    virtual float getPlayPosition() const = 0;
    virtual const PhraseRecord& getPlayingPhrase() const = 0;
    virtual float getEditGrid() const = 0;
    virtual int32_t getTransposition() const = 0;
    virtual void setTransposition(int32_t semitones) = 0;
    virtual bool isLatched() const = 0;
    // Fills at most capacity marked keys; answers their count.
    virtual int32_t getMarkedKeys(int32_t* keys, int32_t capacity) const = 0;
    // A key mapped onto the selected scale.
    virtual int32_t scaleKey(int32_t key) const = 0;
    // Normalised parameter values, through the sequencer's parameter interface.
    virtual float getParameter(int32_t index) const = 0;
    virtual void setParameter(int32_t index, float value) = 0;
    // Property 31 + pattern: the pattern's name.
    virtual const char* getPatternName(int32_t pattern) const = 0;
    virtual void setPatternName(int32_t pattern, const char* text, int32_t length) = 0;
    // Asks the host link for a four-character property; answers the size
    // of the answer written (0 for none).
    virtual int32_t askHostLink(uint32_t id, void* answer, int32_t capacity) = 0;
    virtual PolyPhraseRandomize& getRandomizer() = 0;

    // Requests served at the sequencer's next idle step.
    virtual void requestPreviewNoteOn(int32_t key) = 0;
    virtual void requestPreviewNoteOff(int32_t key) = 0;
    virtual void requestPatternTrigger(int32_t pattern) = 0;
    virtual void requestPatternRelease() = 0;
    virtual void clearHeldNotes() = 0;
    // A pattern was loaded from outside; the playing phrase reloads when
    // it is the current one.
    virtual void setPatternLoaded(int32_t pattern) = 0;

    // Edit steps.
    virtual void publishPhrase(int32_t pattern) = 0;
    virtual int32_t sortPhraseNotes(PhraseRecord& phrase, int32_t tracked) = 0;
    virtual void findNextNote(int32_t pattern) = 0;
    virtual void resyncPlayPosition() = 0;
    virtual int32_t removeOverlappingNotes(int32_t pattern, int32_t tracked) = 0;
    virtual void notifyPatternChanged() = 0;
    virtual void deleteNote(int32_t pattern, int32_t index) = 0;
    // Velocity or length below 0: the defaults. Unsorted notes are marked
    // for the clean-up. Answers the note's index.
    virtual int32_t insertNote(int32_t pattern, int32_t key, float start, float velocity, bool sorted, float length,
                               bool notify) = 0;
    virtual void transposeOctave(int32_t pattern, bool down) = 0;
    virtual void rearrangeOctaves(int32_t pattern, bool major) = 0;
    virtual void snapNotesToScale(PhraseRecord& phrase, int32_t amount, bool useScale) = 0;
    virtual void quantizePhrase(int32_t pattern) = 0;
    virtual void purgeDeletedNotes(int32_t pattern) = 0;
    virtual void importMidiPhrase(int32_t pattern, const uint8_t* bytes, int32_t size) = 0;
    virtual void setLengthFromMidi(PhraseRecord& phrase, const MidiFileReader& reader) = 0;
    // Null when nothing was written.
    virtual const uint8_t* exportMidiFile(int32_t pattern, int32_t* size) = 0;
    // The note snapshot: made from a pattern, or handed in.
    virtual void countNotesInLoop(int32_t pattern) = 0;
    virtual const uint8_t* getNoteSnapshot(int32_t* count) const = 0;
    virtual void setNoteSnapshot(const uint8_t* records, int32_t count) = 0;
    virtual void stopPlayback() = 0;

protected:
    ~PhraseSeqHost() = default;
};

} // namespace Zel::Q2
