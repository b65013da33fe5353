/*
 * Retunes note messages by per-degree deviation tables and answers the editor's properties. Both
 * tables share one layout: slot 0 is a byte-order marker 1.0, and slot 1 + degree holds a
 * deviation in semitones. setTable, loadFile and rotate write the tables. midiEvent reads them
 * together with the Length, Root, Depth, Mode and Select values cached by setParameter, and it
 * records the degree that getProperty reports.
 */
#include "TuningScales.h"

#include "MidiPartValues.h"
#include "Q2ContentPool.h"
#include "Q2Instance.h"
#include "Q2Patch.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace TS = TuningScalesParameters;
using MidiPartValues::indexOf;
using MidiPartValues::unit;

const qxParameterDescriptor* TS::table()
{
    static const qxParameterTypeInt lengthType("%d", "Notes", 1, 127, 12);
    static const qxParameterTypeFloat depthType("%.1f", "%", 0.0f, 200.0f);
    static const qxParameterTypeString modeType("Transpose|Re-pitch only");
    static const qxParameterTypeString selectType("Scale A|Scale B|Playing Direction");
    constexpr int32_t text = int32_t(zel::fourCC("text"));
    // Only the first five rows are public; setParameter accepts only indices below publicCount, so
    // the scale and comment rows are never set through it.
    static const qxParameterDescriptor rows[kCount] = {
        {Length, "Length", 0, 11.0f / 127.0f, "Length", &lengthType, nullptr, 0},
        {Root, "Root", 0, 0.0f, "Root", &EngineTypes::key(), nullptr, 0},
        {Depth, "Depth", 0, 0.5f, "Depth", &depthType, nullptr, 0},
        {Mode, "Mode", 0, 0.0f, "Mode", &modeType, nullptr, 0},
        {Select, "Select", 0, 0.0f, "Select Scale", &selectType, nullptr, 0},
        {ScaleA, "ScaleA", 0, 0.0f, nullptr, nullptr, nullptr, 0},
        {ScaleB, "ScaleB", 0, 0.0f, nullptr, nullptr, nullptr, 0},
        {CommentA, "CommentA", text, 0.0f, nullptr, nullptr, nullptr, 0},
        {CommentB, "CommentB", text, 0.0f, nullptr, nullptr, nullptr, 0},
    };
    return rows;
}

namespace {
// Calls table() during static initialization, so its function-local statics are built when the
// library loads rather than on first use.
[[maybe_unused]] const qxParameterDescriptor* const tuningTableAtLoad = TS::table();

// Where a tuning item keeps its degrees and its description.
constexpr uint32_t kDegreesOffset = 8;
// Degrees fill up to 128 floats from byte 8, so they end at 8 + 4 × 128 = 520, where the
// description starts.
constexpr uint32_t kDescriptionOffset = 520;
} // namespace

qxDSP* TuningScales::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new TuningScales(parent, streamInfo); }

TuningScales::TuningScales(qxDSP* owner, qxStreamInfo* info) : Q2MidiPart(owner, info)
{
    bindParameterTable(TS::table(), TS::kPublicCount, TS::kCount);
    MidiPartValues::applyStored(*this, publicCount);
    static constexpr bool kBlack[12] = {false, true, false, true, false, false, true, false, true, false, true, false};
    // Table A starts with a deviation of -1 semitone on degrees 1, 3, 6, 8 and 10 of every twelve,
    // and table B starts with none. Both carry the 1.0 marker.
    for (int32_t t = 0; t < 2; ++t) {
        tables[t][0] = 1.0f;
        for (int32_t d = 0; d < 128; ++d)
            tables[t][1 + d] = t == 0 && kBlack[d % 12] ? -1.0f : 0.0f;
    }
}

bool TuningScales::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    MidiPartValues::applyStored(*this, publicCount);
    return true;
}

void TuningScales::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= publicCount)
        return;
    x = unit(x);
    qxDSP::setParameter(index, x);
    switch (index) {
    case TS::Length:
        length = indexOf(table, index, x);
        break;
    case TS::Root:
        root = indexOf(table, index, x);
        break;
    case TS::Depth:
        // A normalized 0.5 gives a depth of 1.0, the member's starting value.
        depth = 2.0f * x;
        break;
    case TS::Mode:
        mode = indexOf(table, index, x);
        break;
    // Any other accepted index is taken as Select.
    default:
        selection = indexOf(table, index, x);
        break;
    }
}

bool TuningScales::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return true;
    const uint8_t high = bytes[0] >> 4;
    // Only high nibbles 0x1 and 0x6 are retuned; every other message, 0x9 included, passes on
    // unchanged.
    if (high != 0x1 && high != 0x6)
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    NoteRecord note = NoteRecord::from(bytes);
    const int32_t select = selection;
    // By direction, a key lower than the last switches to B and a higher one to A. A repeated key,
    // or the first note, keeps the current table.
    if (select == TS::ByDirection) {
        if (lastKey >= 0 && note.key < lastKey)
            currentTable = 1;
        else if (lastKey >= 0 && note.key > lastKey)
            currentTable = 0;
    } else {
        currentTable = select == TS::UseB ? 1 : 0;
    }
    // The key is remembered under every selection, so switching to direction mode compares against
    // the last note played.
    lastKey = note.key;
    const int64_t L = length < 1 ? 1 : int32_t(length);
    // A remainder that stays in 0..L-1 for any pitch offset.
    const int64_t d = 256 * L + int64_t(note.pitchOffset) + note.key - int64_t(root);
    // Example: with Length 12, Root 0, key 61 and offset 0, d = 3072 + 61 = 3133, and 3133 % 12 =
    // 1, so degree 1. In the initial table A at depth 1.0 that gives e = -1.
    const int32_t degree = int32_t(((d % L) + L) % L);
    // Shown 1-based, and negative when table B is in use: degree 1 of B shows -2.
    degreeShown = currentTable == 0 ? degree + 1 : -(degree + 1);
    const float e = tables[currentTable][1 + degree] * float(depth);
    // Deviations come from outside: anything beyond a million semitones is not a tuning.
    if (std::fabs(e) < 1e6f) {
        if (mode == TS::Transpose) {
            // Splits e into whole semitones and a fine rest. For e = -1.3, trunc(999.2) = 999
            // gives f = -1 and a fine rest of -0.3. For e = 2.6, trunc(1003.1) gives f = 3 and a
            // fine rest of -0.4.
            const float f = std::trunc(e + 1000.5f) - 1000.0f;
            note.pitchOffset = MidiPartValues::addSaturated(note.pitchOffset, int64_t(f));
            note.finePitch += e - f;
        } else {
            note.finePitch += e;
        }
    }
    return Q2MidiPart::midiEvent(note.bytes(), bus, flag);
}

bool TuningScales::setTable(int32_t t, const void* data, uint32_t size)
{
    // Takes at most 129 floats and needs at least two: the marker and one degree. Entries past n
    // keep their old values.
    const uint32_t n = std::min<uint32_t>(size / 4, kTableFloats);
    if (!data || n < 2)
        return false;
    float in[kTableFloats];
    std::memcpy(in, data, 4 * size_t(n));
    // Data whose marker is not 1.0 is byte-swapped once. If it still lacks 1.0, it is rejected and
    // no table entry changes.
    if (in[0] != 1.0f) {
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t word;
            std::memcpy(&word, &in[i], 4);
            word = __builtin_bswap32(word);
            std::memcpy(&in[i], &word, 4);
        }
        if (in[0] != 1.0f)
            return false;
    }
    for (uint32_t i = 0; i < n; ++i)
        tables[t][i] = in[i];
    return true;
}

bool TuningScales::loadFile(int32_t t, const char* path, uint32_t size)
{
    // The path must end in a NUL within size bytes.
    if (!path || !patch || strnlen(path, size) == size)
        return false;
    auto* instance = dynamic_cast<Q2Instance*>(patch->getOwner());
    content* pool = instance ? instance->getContentPool() : nullptr;
    if (!pool)
        return false;
    Q2ContentItem* item = pool->load(path, false, false);
    if (!item)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(item->data);
    const uint32_t itemSize = item->size > 0 ? uint32_t(item->size) : 0;
    int32_t count = 0;
    if (bytes && itemSize >= 4)
        std::memcpy(&count, bytes, 4);
    // The count is the item's first four bytes, read in host order. It must be 1..128, and all of
    // its degrees must lie inside the item.
    const bool ok = count >= 1 && count <= 128 && itemSize >= kDegreesOffset + 4 * uint32_t(count);
    if (ok) {
        for (int32_t d = 0; d < count; ++d) {
            float v;
            std::memcpy(&v, bytes + kDegreesOffset + 4 * d, 4);
            // Degree 0 is forced to no deviation, whatever the file holds.
            tables[t][1 + d] = d == 0 ? 0.0f : v;
        }
        const char* description = itemSize > kDescriptionOffset
                                      ? reinterpret_cast<const char*>(bytes + kDescriptionOffset)
                                      : "";
        // strnlen is bounded by the bytes after the offset, so a description without a NUL stops
        // at the item's end.
        const size_t described = strnlen(description, itemSize > kDescriptionOffset ? itemSize - kDescriptionOffset : 0);
        char* comment = comments[t];
        if (described > 0) {
            const size_t n = std::min<size_t>(described, kCommentSize - 1);
            std::memcpy(comment, description, n);
            comment[n] = 0;
        } else {
            // Without a description, the comment becomes the file name after the last slash or
            // backslash.
            const char* name = path;
            for (const char* p = path; *p; ++p)
                if (*p == '/' || *p == '\\')
                    name = p + 1;
            std::strncpy(comment, name, kCommentSize - 1);
            comment[kCommentSize - 1] = 0;
        }
        // Uses the Length row's normalized scale: a 12-note file gives 11/127, that row's default.
        // Length itself is left unchanged.
        loadedLength = float(count - 1) / 127.0f;
    }
    // The item is released on both outcomes, after its bytes are copied.
    item->release();
    return ok;
}

void TuningScales::rotate(bool down)
{
    const int32_t L = length < 1 ? 1 : int32_t(length);
    for (auto& t : tables) {
        // Rotates the first L degrees of both tables. With L = 3, down turns a, b, c into b, c, a,
        // and up turns it into c, a, b. Slot 0 and the degrees past L stay put.
        if (down) {
            const float first = t[1];
            for (int32_t d = 0; d + 1 < L; ++d)
                t[1 + d] = float(t[2 + d]);
            t[L] = first;
        } else {
            const float last = t[L];
            for (int32_t d = L - 1; d > 0; --d)
                t[1 + d] = float(t[d]);
            t[1] = last;
        }
    }
}

bool TuningScales::setProperty(uint32_t id, const void* data, uint32_t size)
{
    switch (id) {
    case TableA:
    case TableB:
        return setTable(int32_t(id - TableA), data, size);
    case TextA:
    case TextB: {
        char* comment = comments[id - TextA];
        const auto* text = static_cast<const char*>(data);
        // Null text, or fewer than two bytes, clears the comment.
        if (!text || size < 2) {
            comment[0] = 0;
            return true;
        }
        // Copies up to the first NUL or size bytes, at most 255 characters, and always terminates.
        const size_t n = std::min<size_t>(strnlen(text, size), kCommentSize - 1);
        std::memcpy(comment, text, n);
        comment[n] = 0;
        return true;
    }
    case LoadA:
    case LoadB:
        return loadFile(int32_t(id - LoadA), static_cast<const char*>(data), size);
    case RotateDown:
    case RotateUp:
        rotate(id == RotateDown);
        return true;
    default:
        return Q2MidiPart::setProperty(id, data, size);
    }
}

void* TuningScales::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    // size may be null; n then writes to a local.
    int32_t& n = size ? *size : unused;
    n = 0;
    switch (id) {
    case TableA:
    case TableB: {
        const int32_t L = length < 1 ? 1 : int32_t(length);
        for (int32_t i = 0; i <= L; ++i)
            reply[i] = tables[id - TableA][i];
        // Answers the marker plus L degrees: Length 12 gives 13 floats, 52 bytes, in reply, which
        // the next request overwrites.
        n = 4 * (L + 1);
        return reply;
    }
    case TextA:
    case TextB: {
        char* comment = comments[id - TextA];
        // An empty comment answers null with size 0. Otherwise size counts the terminating NUL.
        if (!comment[0])
            return nullptr;
        n = int32_t(std::strlen(comment)) + 1;
        return comment;
    }
    case LoadedLength:
        reply[0] = loadedLength;
        n = 4;
        return reply;
    case CurrentDegree:
        replyInt = degreeShown;
        n = 4;
        return &replyInt;
    default:
        return Q2MidiPart::getProperty(id, size);
    }
}

} // namespace Zel::Q2
