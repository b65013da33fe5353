#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace Zel::Q2 {

// One timed record of a parsed track.
struct MidiFileEvent {
    double time = 0.0;   // quarter notes from the start of the track
    uint8_t status = 0;  // channel status with its channel; 0xF0 system exclusive; meta type 0x00-0x7F
    uint8_t data1 = 0;   // channel data; sequence number low byte (meta 0); first byte (metas 0x20, 0x21)
    uint8_t data2 = 0;
    uint8_t zero = 0;
    uint8_t reserved[4] = {};
    // Meta and system-exclusive payload inside the file bytes (system
    // exclusive starts with its 0xF0). Null for tempo and time-signature
    // events, which carry value instead.
    uint8_t* data = nullptr;
    // Tempo (0x51): the file's tempo; time signature (0x58): its bar length
    // in quarters. Both are the first such event's value.
    float value = 0.0f;
    int32_t length = 0;
};

// Parses a Standard MIDI File (formats 0 and 1, at most 32 tracks) into
// per-track lists of records and merges them by time. Parsing works in
// place: payload pointers point into the file bytes, and each text event is
// made zero-terminated there. Nothing is read or written outside a track's
// chunk: a track whose last event runs past its chunk keeps the events
// before it. Editor or loader thread.
class MidiFileReader {
public:
    static constexpr int32_t kMaxTracks = 32;

    MidiFileReader() = default;
    MidiFileReader(const MidiFileReader&) = delete;
    MidiFileReader& operator=(const MidiFileReader&) = delete;

    // Reads the file at path and parses it; keeps what was parsed before a
    // failure. The reader owns the bytes in every case.
    bool load(const char* path);
    // Parses bytes the caller keeps alive (and which are changed in place);
    // a failure clears everything.
    bool parse(uint8_t* bytes, int32_t length);
    // Merges every track into track 0, by time (the lower track first on
    // equal times), up to the end-of-track records.
    void mergeTracks();

    const std::vector<MidiFileEvent>& track(int32_t index) const { return tracks[size_t(index)]; }
    int32_t eventCount(int32_t index) const { return int32_t(tracks[size_t(index)].size()); }

    uint8_t* data = nullptr;
    int32_t dataLength = 0;
    int32_t format = 0;
    int32_t trackCount = 0;
    const char* trackName = nullptr;
    int32_t ticksPerQuarter = 0;
    float tempo = 0.0f;
    float barLength = 0.0f;
    bool ownsData = false;

private:
    void clear();
    bool parseChunks(uint8_t* bytes, int32_t length);
    bool parseTrack(uint8_t* bytes, int32_t length, int32_t index);
    void appendEvent(const MidiFileEvent& event, int32_t index);

    std::unique_ptr<uint8_t[]> owned;
    std::vector<MidiFileEvent> tracks[kMaxTracks];
};

} // namespace Zel::Q2
