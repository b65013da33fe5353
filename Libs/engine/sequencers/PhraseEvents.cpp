/*
 * Turns Standard MIDI file bytes into looping phrases and walks them in time. build parses a file
 * into a Phrase of engine records whose length is a whole number of bars. PhraseCursor then hands
 * out those events one at a time, each with a due frame measured against its PlayClock, and moves
 * the clock back one phrase length on each pass. seek places the cursor before playback starts;
 * next checks playable itself and gives nothing for a phrase it rejects. The other helpers name
 * the parameter rows, read phrase files from the user folder and fold the host's bar length, while
 * PhraseStore keeps each phrase's raw file bytes and fixed-size name.
 */
#include "PhraseEvents.h"

#include "Folders.h"
#include "MidiFileReader.h"
#include "Q2MidiPartArp.h"
#include "zelLogging.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Zel::Q2 {

// A phrase needs events and a finite length of at least one frame. For example, 4 quarters at
// 22050 frames per quarter spans 88200 frames and passes, while a zero-length phrase fails, so
// every pass of the loop takes at least one frame.
bool PhraseCursor::playable(const Phrase* phrase, double framesPerQuarter)
{
    return phrase && phrase->count() > 0 && std::isfinite(phrase->length) &&
           double(phrase->length) * framesPerQuarter >= 1.0;
}

void PhraseCursor::seek(const Phrase& phrase, double x)
{
    const double length = phrase.length;
    index = 0;
    // A non-positive or NaN length, or a non-finite x, starts at 0. Otherwise x is folded by floor
    // modulo: with length 8, x = 19 gives 19 - 8*2 = 3, and x = -3 gives -3 + 8 = 5.
    if (!(length > 0.0) || !std::isfinite(x))
        x = 0.0;
    else if (x < 0.0 || x > length)
        x -= length * std::floor(x / length);
    clock.reset(x);
    // Events earlier than x by more than 0.001 quarters are skipped, so an event at 2.9995 still
    // counts as being at x = 3.
    while (index < phrase.count() && !(double(phrase.events[size_t(index)].time) > x - 0.001))
        ++index;
    // No event is left on this pass, so the first event plays on the next one. Moving base back
    // one length makes the clock read in that pass's terms: with length 4, x = 3.5 and the last
    // event at 3, the clock reads -0.5 and event 0 comes due in 0.5 quarters.
    if (index >= phrase.count()) {
        clock.base -= length;
        index = 0;
    }
}

const PhraseEvent* PhraseCursor::next(const Phrase& phrase, int32_t offset, const Timing& timing, int32_t* due)
{
    if (!playable(&phrase, timing.framesPerQuarter))
        return nullptr;
    if (index < 0 || index >= phrase.count())
        index = 0;
    const PhraseEvent& e = phrase.events[size_t(index)];
    // The swung time is the stored time plus the swing offset that Q2MidiPartArp::swingShape gives
    // for swingUnit, scaled by swingDepth.
    const double t = double(e.time) + double(Q2MidiPartArp::swingShape(e.time, timing.swingUnit) * timing.swingDepth);
    double now = clock.at(offset, timing.quartersPerFrame);
    // An event whose swung time already lies behind the clock is taken as belonging to the next
    // pass: base and now both move back one length before the due time is worked out.
    if (t < now - 1e-9) {
        clock.base -= phrase.length;
        now -= phrase.length;
    }
    *due = offset + framesUntil(t, now, timing.framesPerQuarter);
    if (++index >= phrase.count()) {
        index = 0;
        clock.base -= phrase.length; // the next event belongs to the next pass
    }
    return &e;
}

namespace PhraseFiles {

// The middle value 8192 maps to 0 and 0 maps to -1. Above the middle the scale is 8064, so 12224
// gives 4032 / 8064 = 0.5, and everything from 16256 up gives 1.
float bendValue(int32_t value14)
{
    const int32_t e = value14 - 8192;
    if (e <= 0)
        return float(e) / 8192.0f;
    return e <= 8064 ? float(e) / 8064.0f : 1.0f;
}

namespace {

PhraseEvent eventAt(double time)
{
    PhraseEvent e{};
    e.time = float(time);
    return e;
}

} // namespace

Phrase* build(const uint8_t* bytes, int32_t size, float barLength, Kinds kinds)
{
    // The caller owns the returned phrase. A phrase is returned even for null, empty or
    // unparseable bytes; it then has no events and is one bar long.
    auto* phrase = new Phrase;
    // A non-positive or NaN bar length falls back to 4 quarters.
    if (!(barLength > 0.0f))
        barLength = 4.0f;
    std::vector<uint8_t> copy;
    if (bytes && size > 0)
        copy.assign(bytes, bytes + size);
    MidiFileReader reader;
    if (!copy.empty() && reader.parse(copy.data(), int32_t(copy.size()))) {
        reader.mergeTracks();
        const std::vector<MidiFileEvent>& track = reader.track(0);
        phrase->events.reserve(track.size());
        for (const MidiFileEvent& m : track) {
            // Events with a NaN or negative time are skipped and are not counted in dropped.
            if (!std::isfinite(m.time) || m.time < 0.0)
                continue;
            const uint8_t kind = m.status & 0xF0;
            PhraseEvent e = eventAt(m.time);
            // A note-on with velocity 0 is a note-off in MIDI, so it becomes a 0x80 record that
            // keeps its velocity byte.
            if (kind == 0x80 || (kind == 0x90 && m.data2 == 0)) {
                e.record[0] = 0x80;
                e.record[1] = m.data1;
                e.record[2] = m.data2;
            } else if (kind == 0x90) {
                // A note-on becomes an engine note record holding the key and velocity, with the
                // float 1.0 written at byte 12.
                e.record[0] = 0x10;
                e.record[1] = m.data1;
                e.record[2] = m.data2;
                const float one = 1.0f;
                std::memcpy(e.record + 12, &one, 4);
            } else if (kind == 0xB0 && kinds == ControllersAndBends) {
                e.record[0] = 0xB0;
                e.record[1] = m.data1;
                e.record[2] = m.data2;
            } else if (kind == 0xE0 && kinds == ControllersAndBends) {
                // A 14-bit bend is built from the low byte data1 and the high byte data2, so data1
                // 0 and data2 64 give 8192, which is 0. The float value goes at byte 4, and bytes
                // 1 and 2 are set to 12.
                e.record[0] = 0x30;
                e.record[1] = 12;
                e.record[2] = 12;
                const float bend = bendValue(int32_t(m.data1 & 0x7F) + 128 * int32_t(m.data2 & 0x7F));
                std::memcpy(e.record + 4, &bend, 4);
            } else {
                continue;
            }
            // The time limit is checked only after the kind has been chosen, so only kinds that
            // would be kept are counted as dropped.
            if (m.time > kMaxQuarters) {
                ++phrase->dropped;
                continue;
            }
            phrase->events.push_back(e);
        }
    }
    if (phrase->dropped > 0)
        q2Print(0, "Phrase file: %d events later than %.0f quarters left out", int(phrase->dropped), kMaxQuarters);
    const float last = phrase->events.empty() ? 0.0f : phrase->events.back().time;
    // The length is the last kept event's time rounded up to whole bars. With a bar of 4, a last
    // event at 7.5 gives 8, while one at exactly 8 gives 12.
    phrase->length = barLength * (std::floor(last / barLength) + 1.0f);
    return phrase;
}

const char* phraseId(int32_t i)
{
    static const char* const ids[] = {"Phrase1", "Phrase2", "Phrase3", "Phrase4",  "Phrase5",  "Phrase6",
                                      "Phrase7", "Phrase8", "Phrase9", "Phrase10", "Phrase11", "Phrase12"};
    return ids[i];
}

const char* phraseLabel(int32_t i)
{
    static const char* const labels[] = {"Phrase 1", "Phrase 2", "Phrase 3", "Phrase 4",  "Phrase 5",  "Phrase 6",
                                         "Phrase 7", "Phrase 8", "Phrase 9", "Phrase 10", "Phrase 11", "Phrase 12"};
    return labels[i];
}

const char* nameId(int32_t i)
{
    static const char* const ids[] = {"PhraseName1", "PhraseName2", "PhraseName3",  "PhraseName4",
                                      "PhraseName5", "PhraseName6", "PhraseName7",  "PhraseName8",
                                      "PhraseName9", "PhraseName10", "PhraseName11", "PhraseName12"};
    return ids[i];
}

const char* nameLabel(int32_t i)
{
    static const char* const labels[] = {"PhraseName 1", "PhraseName 2", "PhraseName 3",  "PhraseName 4",
                                         "PhraseName 5", "PhraseName 6", "PhraseName 7",  "PhraseName 8",
                                         "PhraseName 9", "PhraseName 10", "PhraseName 11", "PhraseName 12"};
    return labels[i];
}

// An empty file also gives an empty vector, which callers cannot tell apart from a missing one.
std::vector<uint8_t> readFile(const std::string& folder, int32_t index)
{
    std::ifstream in(folder + "/" + std::to_string(index) + ".mid", std::ios::binary);
    if (!in)
        return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string folderOf(const char* typeName) { return zel::platform::userDataFolder() + "/Phrases/" + typeName; }

// For example, 16 halves to 8 and then 4, 12 becomes 6, 1.5 becomes 3, and 7 stays 7.
// Non-positive, NaN or infinite values give 4.
float foldBarLength(double quarters)
{
    if (!(quarters > 0.0) || !std::isfinite(quarters))
        return 4.0f;
    while (quarters > 7.0)
        quarters *= 0.5;
    while (quarters < 2.0)
        quarters *= 2.0;
    return float(quarters);
}

} // namespace PhraseFiles

// The pointer points into the stored vector and may change when setFile replaces phrase p's bytes.
void* PhraseStore::file(int32_t p, int32_t* size)
{
    std::vector<uint8_t>& f = files[size_t(p)];
    if (size)
        *size = int32_t(f.size());
    return f.empty() ? nullptr : f.data();
}

void PhraseStore::setFile(int32_t p, const void* data, uint32_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Null data stores an empty file whatever size is given.
    files[size_t(p)].assign(bytes, bytes + (bytes ? size : 0));
}

void* PhraseStore::name(int32_t p, int32_t* size)
{
    if (size)
        *size = kNameField;
    return names[size_t(p)].data();
}

// The text ends at the first NUL within size and is stored zero-padded, so the 128-byte field
// always keeps a terminating zero. A buffer of 128 bytes holding 126 characters before its NUL is
// refused.
bool PhraseStore::setName(int32_t p, const void* data, uint32_t size)
{
    if (!data || size > uint32_t(kNameField))
        return false;
    const auto* text = static_cast<const char*>(data);
    const size_t length = strnlen(text, size);
    if (length > size_t(kMaxNameLength))
        return false;
    std::array<char, kNameField>& field = names[size_t(p)];
    field.fill(0);
    std::memcpy(field.data(), text, length);
    return true;
}

} // namespace Zel::Q2
