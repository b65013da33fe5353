#pragma once
#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace Zel::Q2 {

// One timed record of a player phrase: a 40-byte record (engine note 0x10,
// note-off 0x80, controller 0xB0 or engine bend 0x30), then its time in
// quarter notes from the phrase start.
struct PhraseEvent {
    uint8_t record[40];
    float time;
};
static_assert(sizeof(PhraseEvent) == 44, "a phrase event is 44 bytes");

// The events of one phrase file, built on the setting thread and handed
// whole to the audio thread (zel::PublishExchange).
struct Phrase {
    std::vector<PhraseEvent> events;
    float length = 0.0f; // quarters, whole bars
    int32_t dropped = 0; // events of the file left out: later than PhraseFiles::kMaxQuarters
    Phrase* nextRetired = nullptr;

    int32_t count() const { return int32_t(events.size()); }
};

// A play position that follows the host's tempo: quarters at the last
// timing change plus the frames processed since, so positions do not
// depend on how the frames were cut into blocks.
struct PlayClock {
    double base = 0.0;
    int64_t frames = 0;

    double at(int32_t offset, double quartersPerFrame) const { return base + double(frames + offset) * quartersPerFrame; }
    void reset(double quarters) { base = quarters; frames = 0; }
    // Folds the frames in before quartersPerFrame changes.
    void rebase(double quartersPerFrame) { reset(at(0, quartersPerFrame)); }
};

// The furthest time a stored pattern or a phrase file may give, in beats
// (quarters); a float still holds it to a 128th.
constexpr float kMaxBeats = 65536.0f;

// A stored time the players can turn into frames: finite, within ±kMaxBeats.
inline bool playableTime(double beats) { return beats >= -double(kMaxBeats) && beats <= double(kMaxBeats); }

// The latest due time a sequencer queues, in frames from the start of a
// block: times further on (and anything a stored pattern or file makes of a
// time) are clamped to it.
constexpr int32_t kMaxDueFrames = 1 << 30;

// x truncated into lo..hi; NaN gives 0. The conversion of any double that
// stored data or a file can lead to.
inline int32_t truncatedInto(double x, int32_t lo, int32_t hi)
{
    if (x != x)
        return 0;
    if (x <= double(lo))
        return lo;
    return x >= double(hi) ? hi : int32_t(x);
}

inline int32_t saturatedInt(double x) { return truncatedInto(x, INT32_MIN, INT32_MAX); }

// A frame count as a due time: truncated into 0..kMaxDueFrames (NaN 0).
inline int32_t dueFrames(double frames) { return truncatedInto(frames, 0, kMaxDueFrames); }

// A frame count that may be negative, within ±kMaxDueFrames, so that a few
// frames more or less still fit.
inline int32_t clampedFrames(double frames) { return truncatedInto(frames, -kMaxDueFrames, kMaxDueFrames); }

// Frames from offset until quarters t, seen from position pos, as a due
// time; with a margin for the rounding of the position.
inline int32_t framesUntil(double t, double pos, double framesPerQuarter)
{
    return dueFrames((t - pos) * framesPerQuarter + 1e-6);
}

// Walks the events of a looping phrase against a play clock (the players'
// scheduling loop). Every wrap of the index moves the clock one pass on, so
// no event comes due before the one before it, and a phrase whose loop
// spans less than a frame gives nothing: a block sees at most one pass per
// frame of its own. Audio thread.
struct PhraseCursor {
    int32_t index = 0;
    PlayClock clock;

    struct Timing {
        double quartersPerFrame;
        double framesPerQuarter;
        float swingUnit;
        float swingDepth;
    };

    // False when nothing of the phrase can be scheduled.
    static bool playable(const Phrase* phrase, double framesPerQuarter);
    // Starts at quarter x, folded into the loop: the first event at or
    // after it (within a rounding), on the next pass when there is none.
    void seek(const Phrase& phrase, double x);
    // The next event and its due frame (offset + frames until its swung
    // time), then moves on by one. Null when the phrase is not playable.
    const PhraseEvent* next(const Phrase& phrase, int32_t offset, const Timing& timing, int32_t* due);
};

namespace PhraseFiles {

// The latest event time a phrase keeps, in quarters.
constexpr double kMaxQuarters = kMaxBeats;

// Which messages a phrase keeps besides notes.
enum Kinds : uint32_t { NotesOnly = 0, ControllersAndBends = 1 };

// The bend value of a 14-bit message value (0..16383): e / 8192 at or
// below the middle, e / 8064 above, at most 1.
float bendValue(int32_t value14);

// Parses a Standard MIDI file (copied first; the bytes are not changed) and
// builds its phrase: the merged tracks' notes (and with ControllersAndBends
// the controllers and bends) at their times up to kMaxQuarters (later ones
// are counted in dropped and left out), the length the last event's
// time rounded up to whole bars of barLength (one bar further on a bar
// line; one bar with no events). A file that does not parse gives no events.
Phrase* build(const uint8_t* bytes, int32_t size, float barLength, Kinds kinds);

// The bytes of "<folder>/<index>.mid", or empty when it does not open.
std::vector<uint8_t> readFile(const std::string& folder, int32_t index);
// "Phrases/<typeName>" of the user data folder.
std::string folderOf(const char* typeName);

// Ids and labels of the phrase and name rows i (0-11): "Phrase1",
// "Phrase 1", "PhraseName1", "PhraseName 1".
const char* phraseId(int32_t i);
const char* phraseLabel(int32_t i);
const char* nameId(int32_t i);
const char* nameLabel(int32_t i);

// The host's bar length in quarters folded into 2..7 by halving and doubling.
float foldBarLength(double quarters);

} // namespace PhraseFiles

// The stored files and names of a player's phrases (setting thread only).
class PhraseStore {
public:
    static constexpr int32_t kNameField = 128;
    static constexpr int32_t kMaxNameLength = 125;

    explicit PhraseStore(int32_t phrases) : files(size_t(phrases)), names(size_t(phrases)) {}

    // The file bytes of phrase p, or null with size 0 when none.
    void* file(int32_t p, int32_t* size);
    void setFile(int32_t p, const void* data, uint32_t size);
    // The 128-byte name field of phrase p.
    void* name(int32_t p, int32_t* size);
    // False for a text of more than 125 characters or a larger buffer.
    bool setName(int32_t p, const void* data, uint32_t size);

private:
    std::vector<std::vector<uint8_t>> files;
    std::vector<std::array<char, kNameField>> names;
};

} // namespace Zel::Q2
