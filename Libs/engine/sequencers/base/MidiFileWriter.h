#pragma once
#include <cstdint>
#include <memory>

namespace Zel::Q2 {

// Builds a Standard MIDI File in a fixed buffer while a sequencer walks its
// pattern: 480 ticks per quarter, format 0 with one track, or format 1 once
// finish has opened a second track. Never allocates after construction and
// never writes past its buffer: writes start only while the data stays
// within limit (capacity − 32), so an over-long export is cut at the last
// event that fitted and still ends its track. Editor thread.
class MidiFileWriter {
public:
    static constexpr int32_t kMargin = 32;
    static constexpr int32_t kHeaderSize = 22; // header chunk and the first track's chunk head

    explicit MidiFileWriter(int32_t capacity);

    // Starts a file (either text may be null): header, copyright (meta 2),
    // track name (meta 3). Nothing when the buffer is smaller than the margin.
    void begin(const char* trackName, const char* copyright);
    // Tempo meta event at the current time.
    void setTempo(double bpm);
    // Writes the delta time owed in tickFraction (its whole ticks).
    void writeDelta();
    // A channel message (status 0x80-0xEF) at the current time, with running status.
    void addEvent(int32_t status, int32_t data1, int32_t data2);
    // A text meta event at the current time; nothing for a null text.
    void addMetaText(const char* text, int32_t type);
    // Ends the current track (owed time is dropped) and opens the next one,
    // named by a meta 3 event.
    void finish(const char* trackName);
    // The file with its last track ended, or null when nothing follows the
    // header. Leaves the writer as it was: a second call gives the same bytes.
    const uint8_t* getData(int32_t* outLength);

    int32_t getLength() const { return length; }
    int32_t getLimit() const { return limit; }
    int32_t getCapacity() const { return capacity; }

    // Time not yet written, in ticks; callers add quarter notes × ticksPerQuarter.
    double tickFraction = 0.5;
    double ticksPerQuarter = 0.0;

private:
    void put(uint8_t byte);
    void putVarLength(uint32_t value);
    void closeTrack(int32_t end);

    std::unique_ptr<uint8_t[]> buffer;
    int32_t capacity = 0;
    int32_t length = 0;
    int32_t limit = 0;
    int32_t runningStatus = 0;
    int32_t trackStart = kHeaderSize;
};

} // namespace Zel::Q2
