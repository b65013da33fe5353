/*
 * Turns each struck note into resonance notes for the keys already held. midiEvent keeps the held
 * set, resonate pairs each held key with the struck one through the band table, and setParameter
 * fills the gain array that resonate reads. Gains are indexed by 24 - d, so a parameter's interval
 * in kIntervalOf picks its slot, and a resonance found in a band reads that same slot.
 */
#include "SympatheticResonance.h"

#include "qxSharedTypes.h"

#include <iterator>

namespace Zel::Q2 {

namespace SY = SympatheticResonanceParameters;

namespace {

// The interval d (held key - struck key) each parameter sets; Dummy none.
constexpr int32_t kIntervalOf[SY::kCount] = {24, 19, 12, 7, 5, 0, -5, -7, -12, -19};

// One pairing a band allows: the held key sounds when the struck key lies d below it.
struct Resonance {
    int8_t interval;    // d
    int8_t pitchOffset; // the held key's harmonic that meets the struck key's
};

// Held keys up to highestKey, inclusive, use this band; only the first count entries are read.
struct Band {
    int32_t highestKey;
    int32_t count;
    Resonance entries[9];
};

// Bands of held keys, lowest first, each with its resonances in the order
// they are looked up.
constexpr Band kBands[] = {
    {20, 5, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}}},
    {69, 9, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}, {-5, 24}, {-7, 19}, {-12, 12}, {-19, 19}}},
    {74, 6, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}, {-12, 12}}},
    {81, 4, {{12, 0}, {7, 12}, {5, 19}, {-12, 12}}},
    {90, 2, {{12, 0}, {-12, 12}}},
    {127, 0, {}},
};

// Answers the first band whose highestKey reaches the key. Keys above 127 fall back to the last
// band, which has no entries, so they never resonate.
const Band& bandOf(int32_t key)
{
    for (const Band& band : kBands)
        if (key <= band.highestKey)
            return band;
    return kBands[std::size(kBands) - 1];
}

} // namespace

const qxParameterDescriptor* SY::table()
{
    const qxParameterTypedB& level = ModuleTypes::sympatheticResonanceLevel();
    static const qxParameterDescriptor rows[kCount] = {
        {Minus24, "Minus24", 0, 0.7f, "-24", &level, nullptr, 0},
        {Minus19, "Minus19", 0, 0.82f, "-19", &level, nullptr, 0},
        {Minus12, "Minus12", 0, 1.0f, "-12", &level, nullptr, 0},
        {Minus7, "Minus7", 0, 0.57f, "-7", &level, nullptr, 0},
        {Minus5, "Minus5", 0, 0.41f, "-5", &level, nullptr, 0},
        {Dummy, "Dummy", 0, 0.0f, "Dummy", &level, nullptr, 0},
        {Plus5, "Plus5", 0, 0.41f, "+5", &level, nullptr, 0},
        {Plus7, "Plus7", 0, 0.57f, "+7", &level, nullptr, 0},
        {Plus12, "Plus12", 0, 1.0f, "+12", &level, nullptr, 0},
        {Plus19, "Plus19", 0, 0.82f, "+19", &level, nullptr, 0},
    };
    return rows;
}

qxDSP* SympatheticResonance::create(qxDSP* parent, qxStreamInfo* streamInfo)
{
    return new SympatheticResonance(parent, streamInfo);
}

SympatheticResonance::SympatheticResonance(qxDSP* owner, qxStreamInfo* info) : Q2MidiPart(owner, info)
{
    bindParameterTable(SY::table(), SY::kCount, SY::kCount);
    // Runs every stored value through setParameter, so the gain slots match the bound parameter
    // table from the start.
    for (int32_t i = 0; i < SY::kCount; ++i)
        setParameter(i, values[i]);
}

bool SympatheticResonance::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    held.clear();
    return true;
}

void SympatheticResonance::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= totalCount)
        return;
    qxDSP::setParameter(index, x);
    // The level is squared, so 0.7 gives 0.49. Dummy writes no gain.
    if (index != SY::Dummy)
        gains[24 - kIntervalOf[index]] = x * x;
}

void SympatheticResonance::resonate(int32_t struck, int32_t velocity)
{
    for (int32_t i = 0; i < held.count; ++i) {
        const int32_t h = uint8_t(held.notes[i]);
        const int32_t d = h - struck;
        const Band& band = bandOf(h);
        // Example: struck 60 with 67 held gives d = 7. Key 67 falls in the band up to 69, whose
        // entry {7, 12} sends key 67 with pitch offset 12 at gains[17], the slot Minus7 sets. The
        // break keeps it to one resonance per held key.
        for (int32_t e = 0; e < band.count; ++e) {
            if (band.entries[e].interval != d)
                continue;
            NoteRecord note;
            note.key = uint8_t(h);
            note.velocity = uint8_t(velocity);
            note.pitchOffset = band.entries[e].pitchOffset;
            note.level = gains[24 - d];
            Q2MidiPart::midiEvent(note.bytes(), 0, 0);
            break;
        }
    }
}

bool SympatheticResonance::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return true;
    const int32_t kind = bytes[0] >> 4;
    const bool noteOn = kind == 0x1 || kind == 0x6 || kind == 0x9;
    // Note messages with an invalid key are swallowed and not passed on.
    if ((noteOn || kind == 0x8) && !MidiRecord::isKey(bytes[1]))
        return true; // no such key: ignored
    // Resonate runs before the key joins the held set, so the struck key never pairs with itself.
    // The note-on is consumed here and not forwarded.
    if (noteOn && bytes[2] > 0) {
        resonate(bytes[1], bytes[2]);
        held.addNote(bytes[1]);
        return true;
    }
    // Note-offs and zero-velocity note-ons drop the key from the held set and then pass on, like
    // every other message.
    if (noteOn || kind == 0x8)
        held.removeNote(bytes[1]);
    else if (kind == 0xB && MidiRecord::clearsNotes(bytes[1]))
        held.clear();
    Q2MidiPart::midiEvent(bytes, bus, flag);
    return true;
}

} // namespace Zel::Q2
