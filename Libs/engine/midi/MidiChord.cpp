/*
 * Defines the chord part and the activity-counting pass-through part. The chord part's 24
 * parameters come from one table of six notes with four fields each. setParameter decodes each
 * stored value into the matching Voice. midiEvent copies every incoming note record once per
 * enabled Voice, with that Voice's offsets, and hands every other event to the base part
 * unchanged. Thru forwards every event, starts a shared atomic counter on activity, and lets the
 * display advance that counter through getProperty.
 */
#include "MidiChord.h"

#include "MidiPartValues.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"

namespace Zel::Q2 {

namespace MC = MidiChordParameters;
using MidiPartValues::indexOf;
using MidiPartValues::unit;

// Builds the descriptor rows once, on the first call, in function-local statics; later calls
// return the same array, and the row for note n and field f sits at n * kStride + f.
const qxParameterDescriptor* MC::table()
{
    static const qxParameterTypeInt semiType("%+d", nullptr, -24, 48, 12);
    static const qxParameterTypeFloat centType("%+.0f", nullptr, -100.0f, 100.0f);
    static const qxParameterTypeInt velType("%+d", nullptr, -64, 128, 10);
    static const char* const ids[kCount] = {
        "On1", "Semi1", "Cent1", "Vel1", "On2", "Semi2", "Cent2", "Vel2", "On3", "Semi3", "Cent3", "Vel3",
        "On4", "Semi4", "Cent4", "Vel4", "On5", "Semi5", "Cent5", "Vel5", "On6", "Semi6", "Cent6", "Vel6"};
    static const char* const labels[kCount] = {
        "Note 1", "Note 1 Semi", "Note 1 Cents", "Note 1 Vel", "Note 2", "Note 2 Semi", "Note 2 Cents", "Note 2 Vel",
        "Note 3", "Note 3 Semi", "Note 3 Cents", "Note 3 Vel", "Note 4", "Note 4 Semi", "Note 4 Cents", "Note 4 Vel",
        "Note 5", "Note 5 Semi", "Note 5 Cents", "Note 5 Vel", "Note 6", "Note 6 Semi", "Note 6 Cents", "Note 6 Vel"};
    // Normalised default positions for each note's Semi row: the first three notes each have their
    // own, and notes 4 to 6 share 0.5.
    constexpr float semis[kNotes] = {24.0f / 48.0f, 27.0f / 48.0f, 31.0f / 48.0f, 0.5f, 0.5f, 0.5f};
    static const struct Table {
        qxParameterDescriptor rows[kCount];
        Table(const float* semi)
        {
            const qxParameterTypeOnOff& onOff = EngineTypes::onOff();
            for (int32_t n = 0; n < kNotes; ++n) {
                const int32_t b = n * kStride;
                // Only the first three notes default to on, so a freshly built chord part sends
                // three notes for each input note.
                rows[b] = {b, ids[b], 0, n < 3 ? 1.0f : 0.0f, labels[b], &onOff, nullptr, 0};
                rows[b + 1] = {b + 1, ids[b + 1], 0, semi[n], labels[b + 1], &semiType, nullptr, 0};
                rows[b + 2] = {b + 2, ids[b + 2], 0, 0.5f, labels[b + 2], &centType, nullptr, 0};
                rows[b + 3] = {b + 3, ids[b + 3], 0, 0.5f, labels[b + 3], &velType, nullptr, 0};
            }
        }
    } rows(semis);
    return rows.rows;
}

namespace {
// Calling table() while the library loads builds its statics then, not inside the first
// constructor.
[[maybe_unused]] const qxParameterDescriptor* const chordTableAtLoad = MC::table();
} // namespace

qxDSP* MidiChord::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new MidiChord(parent, streamInfo); }

MidiChord::MidiChord(qxDSP* owner, qxStreamInfo* info) : Q2MidiPart(owner, info)
{
    bindParameterTable(MC::table(), MC::kCount, MC::kCount);
    // Pushes each stored value through setParameter so the Voice fields match the stored
    // parameters from the start.
    MidiPartValues::applyStored(*this, publicCount);
}

bool MidiChord::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    // Repeated on every prepare so the Voice fields follow the stored values again.
    MidiPartValues::applyStored(*this, publicCount);
    return true;
}

void MidiChord::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= totalCount)
        return;
    // Values are limited to 0..1 before storing (NaN becomes 0), so the stored value and the Voice
    // agree.
    x = unit(x);
    qxDSP::setParameter(index, x);
    // The row picks both the Voice and its field: index 9 is Voice 2 (9 / 4), field 1 (9 % 4),
    // Semi.
    Voice& v = notes[index / MC::kStride];
    switch (index % MC::kStride) {
    case MC::On:
        v.on = indexOf(table, index, x) != 0;
        break;
    case MC::Semi:
        v.semitones = indexOf(table, index, x);
        break;
    case MC::Cent:
        // Cents map 0..1 onto -1..+1 semitone: 0.75 gives +0.5, 0.5 gives 0.
        v.fine = 2.0f * x - 1.0f;
        break;
    default:
        // Only Vel reaches this branch, since the stride holds exactly four fields.
        v.velocity = indexOf(table, index, x);
        break;
    }
}

bool MidiChord::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return true;
    const uint8_t high = bytes[0] >> 4;
    // Only note records (high nibble 1 or 6) are multiplied; note-offs and all other events go out
    // once through the base part.
    if (high != 0x1 && high != 0x6)
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    const NoteRecord note = NoteRecord::from(bytes);
    for (const Voice& v : notes) {
        // With every Voice off nothing is sent for the note, yet the event still counts as
        // handled.
        if (!v.on)
            continue;
        NoteRecord out = note;
        // The semitone offset is added with saturation because an incoming pitchOffset may already
        // hold any 32-bit value.
        out.pitchOffset = MidiPartValues::addSaturated(out.pitchOffset, int32_t(v.semitones));
        out.finePitch += v.fine;
        const int32_t velocity = note.velocity + int32_t(v.velocity);
        // Velocity is limited to 1..127: 120 with +10 gives 127, 5 with -20 gives 1.
        out.velocity = uint8_t(velocity < 1 ? 1 : velocity > 127 ? 127 : velocity);
        Q2MidiPart::midiEvent(out.bytes(), bus, flag);
    }
    return true;
}

// Thru

qxDSP* Thru::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new Thru(parent, streamInfo); }

bool Thru::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    // Each prepare clears the activity count.
    count.store(0, std::memory_order_relaxed);
    return true;
}

bool Thru::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return true;
    // A controller (high nibble 0xB) numbered 120 or above, all-sound-off onward, zeroes the
    // count.
    if (bytes[0] >> 4 == 0xB && bytes[1] >= MidiRecord::kAllSoundOff) {
        count.store(0, std::memory_order_relaxed);
    } else {
        int32_t zero = 0;
        // Any other event sets the count to 1 only when it is 0, so a count the display is already
        // advancing is not pulled back.
        count.compare_exchange_strong(zero, 1, std::memory_order_relaxed);
    }
    return Q2MidiPart::midiEvent(bytes, bus, flag);
}

void* Thru::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    // size may be null; the reference then points at a local, so the writes below need no checks.
    int32_t& n = size ? *size : unused;
    n = 0;
    // 'CADi' answers with five fixed integers, 20 bytes, in the shared reply buffer.
    if (id == zel::fourCC("CADi")) {
        const int32_t layout[5] = {0, 0, 1, 1, 3};
        for (int32_t i = 0; i < 5; ++i)
            reply[i] = layout[i];
        n = 20;
        return reply;
    }
    // 'CADs' reports the count and then steps it: 1 becomes 2 and so on up to 30, after which it
    // wraps to 0 and stays there until the next event.
    if (id == zel::fourCC("CADs")) {
        int32_t c = count.load(std::memory_order_relaxed);
        reply[0] = c;
        // Advance unless the audio thread changed it meanwhile.
        if (c != 0)
            count.compare_exchange_strong(c, c >= kMaxCount ? 0 : c + 1, std::memory_order_relaxed);
        n = 4;
        return reply;
    }
    return Q2MidiPart::getProperty(id, size);
}

} // namespace Zel::Q2
