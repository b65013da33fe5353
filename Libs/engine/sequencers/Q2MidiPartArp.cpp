/*
 * Keeps up to 512 pending sequencer records ordered by due frame and releases them while a block
 * renders. Records are copied into fixed slots and never move; order is a ring of slot numbers
 * whose window, starting at head and count long, lists the pending slots by due time, while its
 * other positions hold the free slots, so popping or clearing only moves head and count.
 * queueEvent inserts and sorts, and control cancels or flushes in place. processQueued first
 * applies the editor's queued requests, then splits the block at each front record's due frame,
 * hands that record to onQueuedEvent and rebases the rest on the next block.
 */
#include "Q2MidiPartArp.h"

#include "zelByteOrder.h"
#include "zelLogging.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Zel::Q2 {

// QueuedMidiEvent

int32_t QueuedMidiEvent::dueOffset(uint8_t type)
{
    // A cancelled record keeps only its type byte and a due time at 4, which cancel writes.
    switch (type) {
    case Cancelled: return 4;
    case EngineNote: return 32;
    case EngineBend: return 12;
    case WrappedMidi: return 8;
    case Marker: return 4;
    default: return 0;
    }
}

// Types without an owner answer 0, which ownerOf turns into -1, so no owner code matches a
// cancelled record.
int32_t QueuedMidiEvent::ownerOffset(uint8_t type)
{
    switch (type) {
    case EngineNote: return 36;
    case EngineBend: return 16;
    case WrappedMidi: return 12;
    case Marker: return 8;
    default: return 0;
    }
}

// Only these bytes are copied into a slot; the rest of the 128-byte slot keeps whatever it held
// before.
int32_t QueuedMidiEvent::recordSize(uint8_t type)
{
    switch (type) {
    case EngineNote: return 44;
    case EngineBend: return 20;
    case WrappedMidi: return 16;
    case Marker: return 24;
    default: return 0;
    }
}

// Q2MidiPartArp

Q2MidiPartArp::Q2MidiPartArp(qxDSP* owner, qxStreamInfo* info) : Q2MidiPart(owner, info)
{
    // Order starts as the identity, so every slot is free; the sorts and pops only permute it, so
    // it stays a permutation of 0..511.
    std::memset(eventRing, 0, sizeof eventRing);
    for (int32_t i = 0; i < kQueueSize; ++i)
        order[i] = uint16_t(i);
}

bool Q2MidiPartArp::queueEvent(const uint8_t* record)
{
    if (!record)
        return false;
    // Only byte 0 is tested: the record must hold at least recordSize bytes of its type, and a
    // 0x70 message at least three.
    switch (record[0]) {
    case QueuedMidiEvent::EngineNote:
    case QueuedMidiEvent::EngineBend:
    case QueuedMidiEvent::WrappedMidi:
    case QueuedMidiEvent::Marker:
        insertEvent(record);
        return true;
    case kQueueControl:
        control(record[1], record[2]);
        return true;
    default:
        return Q2MidiPart::midiEvent(record, 0, 0);
    }
}

void Q2MidiPartArp::insertEvent(const uint8_t* record)
{
    const uint8_t type = record[0];
    const int32_t size = QueuedMidiEvent::recordSize(type);
    // Guards a type with no size; queueEvent passes only queued types.
    if (size == 0)
        return;
    const int32_t dueTime = int32_t(zel::loadLE32(record + QueuedMidiEvent::dueOffset(type)));
    int32_t slot = -1;
    // Not full: the free slot just past the window becomes the new last position.
    if (count < kQueueSize) {
        slot = slotAt(count);
        ++count;
    } else {
        // Full: a lost note-off would leave a note sounding, so only a
        // note-off gets in, in place of the non-note-off due last.
        const bool noteOff = type == QueuedMidiEvent::WrappedMidi && record[1] == 0x80;
        // The >= keeps the later queue position among equal due times, so dues 40, 90, 90 pick the
        // last 90.
        for (int32_t p = 0; noteOff && p < count; ++p) {
            const int32_t s = slotAt(p);
            if (!eventRing[s].isWrappedNoteOff() && (slot < 0 || due[s] >= due[slot]))
                slot = s;
        }
        if (slot < 0) {
            refused.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // The replaced slot sits mid-queue with its new due time, so only a full sort can place
        // it.
        ordered = false;
    }
    std::memcpy(eventRing[slot].bytes, record, size_t(size));
    due[slot] = dueTime;
    // noteCountdown follows the due time of the engine note queued last, not the largest one.
    if (type == QueuedMidiEvent::EngineNote)
        noteCountdown = dueTime;
    // A single record is already in order; ordered keeps its value.
    if (count < 2)
        return;
    if (ordered)
        sortAfterAppend();
    else
        sortAll();
}

// The queue before the new last record is in order: the exchange sort
// then only ever swaps with the last position, so one pass carrying the
// larger record gives its result (records equal to the carried one keep
// their place; it passes them). Nothing moves before the first record due
// later than the new one, so the pass starts there.
void Q2MidiPartArp::sortAfterAppend()
{
    // Upper-bound search over positions 0..count-2: low ends at the first record due strictly
    // later than the new one, or count-1 if none is. Example: dues 1, 3, 3, 5 and a new 3 give low
    // 3; the pass puts the new record at 3 and carries 5 to position 4, so it follows the equal
    // ones.
    int32_t carried = slotAt(count - 1);
    int32_t low = 0;
    int32_t high = count - 1;
    while (low < high) {
        const int32_t mid = (low + high) / 2;
        if (due[slotAt(mid)] > due[carried])
            high = mid;
        else
            low = mid + 1;
    }
    for (int32_t p = low; p < count - 1; ++p) {
        const int32_t s = slotAt(p);
        if (due[s] > due[carried]) {
            setSlotAt(p, carried);
            carried = s;
        }
    }
    setSlotAt(count - 1, carried);
}

// The exchange sort over queue positions (not stable: [5a, 5b, 3] becomes
// [3, 5b, 5a]).
void Q2MidiPartArp::sortAll()
{
    for (int32_t i = 0; i < count - 1; ++i) {
        for (int32_t j = i + 1; j < count; ++j) {
            const int32_t a = slotAt(i);
            const int32_t b = slotAt(j);
            if (due[a] > due[b]) {
                setSlotAt(i, b);
                setSlotAt(j, a);
            }
        }
    }
    ordered = true;
}

int32_t Q2MidiPartArp::ownerOf(int32_t slot) const
{
    const int32_t at = QueuedMidiEvent::ownerOffset(eventRing[slot].type());
    return at ? int32_t(zel::loadLE32(eventRing[slot].bytes + at)) : -1;
}

void Q2MidiPartArp::cancel(int32_t slot)
{
    // The record stays queued and is still popped when due, now as a Cancelled record whose due
    // time overwrites bytes 4..7.
    eventRing[slot].bytes[0] = QueuedMidiEvent::Cancelled;
    zel::storeLE32(eventRing[slot].bytes + 4, uint32_t(due[slot]));
}

void Q2MidiPartArp::control(uint8_t code, uint8_t k)
{
    // Clearing only resets head and count; the slots keep their bytes and order stays a
    // permutation, so every slot is free again.
    if (code == ClearQueue) {
        head = count = 0;
        ordered = true;
        return;
    }
    // Codes above 8 are ignored.
    if (code > CancelWrappedOfOwner)
        return;
    for (int32_t p = 0; p < count; ++p) {
        const int32_t s = slotAt(p);
        const QueuedMidiEvent& e = eventRing[s];
        const uint8_t type = e.type();
        if (type == QueuedMidiEvent::Cancelled)
            continue;
        const bool wrapped = type == QueuedMidiEvent::WrappedMidi;
        const bool noteOff = e.isWrappedNoteOff();
        bool drop = false;
        bool flush = false;
        switch (code) {
        // k is 0..255, so an owner outside that range, or -1, never matches.
        case CancelOwner: drop = ownerOf(s) == k; break;
        case CancelAllButNoteOffs: drop = !noteOff; break;
        case CancelNoteOffsOfKey: drop = noteOff && e.bytes[2] == k; break;
        case FlushNoteOffs: drop = !noteOff; flush = noteOff; break;
        // Both due and noteCountdown count frames from the start of the current block.
        case CancelLaterNoteOffsOfKey: drop = noteOff && e.bytes[2] == k && due[s] >= noteCountdown; break;
        case CancelAllButWrapped: drop = !wrapped; break;
        case FlushWrapped: drop = !wrapped; flush = noteOff; break;
        case CancelWrappedOfOwner: drop = wrapped && ownerOf(s) == k; break;
        default: break;
        }
        if (drop)
            cancel(s);
        if (flush && due[s] != 0) {
            due[s] = 0;
            ordered = false; // no reordering now; the next insertion sorts again
        }
    }
}

int32_t Q2MidiPartArp::nextEventTime() const { return count > 0 ? due[slotAt(0)] : kNoEvent; }

int32_t Q2MidiPartArp::processQueued(float** context, float** channels, int32_t frames, uint32_t* flags,
                                     int32_t offset)
{
    // Editor requests take effect before any record of this block is delivered.
    ControlRequest request;
    while (requests.pop(request))
        control(request.code, request.k);

    if (count == 0) {
        Q2MidiPart::process(context, channels, frames, flags, offset);
    } else {
        // Without stream info the position stays 0 and is never written.
        const double start = streamInfo ? streamInfo->getPosition() : 0.0;
        const double perFrame = streamInfo ? streamInfo->getQuartersPerSample() : 0.0;
        double position = start;
        int32_t done = 0;
        int32_t next = nextEventTime();
        for (;;) {
            // A due time at or past frames belongs to a later block; kNoEvent always does.
            const int32_t end = next < frames ? next : frames;
            // A record due before done renders nothing and is delivered at offset done; records
            // due together are delivered back to back.
            if (done < end) {
                Q2MidiPart::process(context, channels, end - done, flags, offset + done);
                position += double(end - done) * perFrame;
                if (streamInfo)
                    streamInfo->setPosition(position);
                done = end;
            }
            if (next >= frames)
                break;
            const int32_t s = slotAt(0);
            QueuedMidiEvent event = eventRing[s];
            // The due array holds the current time, so writing it into the copy gives the handler
            // the due time after flushes and per-block rebasing.
            zel::storeLE32(event.bytes + QueuedMidiEvent::dueOffset(event.type()), uint32_t(due[s]));
            // Advancing head moves the popped slot's position to the end of the free part of the
            // ring.
            head = (head + 1) & (kQueueSize - 1);
            --count;
            onQueuedEvent(event, done);
            // Read after the handler returns, so records it queued are seen in this same block.
            next = nextEventTime();
        }
        for (int32_t p = 0; p < count; ++p)
            due[slotAt(p)] -= frames;
        // The stream position is set back to its value at the block start.
        if (streamInfo)
            streamInfo->setPosition(start);
    }
    // Only a positive countdown moves, and it can pass zero: 100 with 512 frames gives -412, while
    // -1 stays.
    if (noteCountdown > 0)
        noteCountdown -= frames;
    return noteCountdown;
}

// Fails when the 32-entry request ring is full.
bool Q2MidiPartArp::requestQueueControl(uint8_t code, uint8_t k) { return requests.push(ControlRequest{code, k}); }

void Q2MidiPartArp::postLine(const char* text)
{
    // Only the pointer is stored, so the text must stay valid until idle prints it.
    if (text)
        lines.push(PostedLine{text, 0.0, 0, false});
}

void Q2MidiPartArp::postLine(const char* format, double value, int32_t index)
{
    if (format)
        lines.push(PostedLine{format, value, index, true});
}

void Q2MidiPartArp::idle()
{
    PostedLine line;
    while (lines.pop(line)) {
        if (!line.formatted) {
            q2Print(0, "%s\n", line.format);
            continue;
        }
        char text[160];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // Output beyond 159 characters is cut to fit the buffer.
        std::snprintf(text, sizeof text, line.format, line.value, line.index);
#pragma GCC diagnostic pop
        q2Print(0, "%s\n", text);
    }
    Q2MidiPart::idle();
}

float Q2MidiPartArp::swingShape(float position, float stepLength)
{
    // The negated test also refuses a NaN step length.
    if (!(stepLength > 0.0f) || !std::isfinite(position))
        return 0.0f; // no step to swing within
    const float reciprocal = 1.0f / stepLength;
    // Over each pair of steps the offset rises linearly from 0 to a third of a step at u =
    // stepLength, then falls back to 0: with stepLength 0.25, positions 0.125 and 0.375 both give
    // about 0.0417.
    const float u = std::fmod(position, 2.0f * stepLength);
    // Any k but 0 and 1 gives 0.
    const int32_t k = int32_t(reciprocal * u);
    const float third = stepLength * 0.333333f;
    if (k == 0)
        return third * u * reciprocal;
    if (k == 1)
        return (1.0f - (u - stepLength) * reciprocal) * third;
    return 0.0f;
}

} // namespace Zel::Q2
