#pragma once
#include "Q2MidiPart.h"
#include "realtime/SpscRing.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// One pending record of a sequencer's output queue. Byte 0 is the record
// type; integers are 32-bit little-endian at the positions of its type:
//   0x00 cancelled record   due at 4
//   0x10 engine note record due at 32, owner at 36, 44 bytes (40-43 the sequencer's)
//   0x30 engine bend record due at 12, owner at 16, 20 bytes
//   0x80 wrapped MIDI       due at 8,  owner at 12, 16 bytes (1-3 the message, 4-7 the sequencer's)
//   0xA0 sequencer marker   due at 4,  owner at 8,  24 bytes (12-23 the sequencer's)
// The due time is in frames from the start of the current process call.
struct QueuedMidiEvent {
    enum Type : uint8_t {
        Cancelled = 0x00,
        EngineNote = 0x10,
        EngineBend = 0x30,
        WrappedMidi = 0x80,
        Marker = 0xA0,
    };

    uint8_t bytes[128];

    uint8_t type() const { return bytes[0]; }
    // A wrapped MIDI message whose status byte is exactly 0x80.
    bool isWrappedNoteOff() const { return bytes[0] == WrappedMidi && bytes[1] == 0x80; }

    // Byte positions of a queued type's due time and owner, and the bytes
    // it takes in; 0 for a type that is not queued.
    static int32_t dueOffset(uint8_t type);
    static int32_t ownerOffset(uint8_t type);
    static int32_t recordSize(uint8_t type);
};
static_assert(sizeof(QueuedMidiEvent) == 128, "a queue slot is 128 bytes");

// Base of the sequencer parts: a MIDI part with a time-ordered queue of at
// most 512 pending records. processQueued cuts each block at the records'
// due times, renders the children piece by piece (moving the stream
// position with each piece) and hands every due record to onQueuedEvent.
//
// Threads: queueEvent, processQueued, nextEventTime and the handlers run on
// the audio thread and never lock or allocate. requestQueueControl is the
// editor's way to reach the queue: it is carried out at the start of the
// next processQueued. idle (host idle) prints the lines posted by postLine.
class Q2MidiPartArp : public Q2MidiPart {
public:
    static constexpr int32_t kQueueSize = 512;
    static constexpr int32_t kNoEvent = 99999999;
    static constexpr uint8_t kQueueControl = 0x70;

    // Third byte of a 0x70 message: k, the owner or key the code selects.
    enum QueueControlCode : uint8_t {
        ClearQueue = 0,           // nothing is delivered
        CancelOwner = 1,          // every record of owner k
        CancelAllButNoteOffs = 2, // all but the wrapped note-offs
        CancelNoteOffsOfKey = 3,  // the wrapped note-offs of key k
        FlushNoteOffs = 4,        // as 2, then every wrapped note-off due at once
        CancelLaterNoteOffsOfKey = 5, // as 3, those due at or after noteCountdown
        CancelAllButWrapped = 6,  // note, bend and marker records
        FlushWrapped = 7,         // as 6, then every wrapped note-off due at once
        CancelWrappedOfOwner = 8, // the wrapped messages of owner k
    };

    Q2MidiPartArp(qxDSP* owner, qxStreamInfo* streamInfo);

    // Audio thread. Queues a 0x10, 0x30, 0x80 or 0xA0 record (true), acts
    // on a 0x70 queue-control message (true), or sends anything else to the
    // children at once (their answer). A full queue refuses a new record
    // (counted) unless it is a wrapped note-off, which takes the place of
    // the pending record due last that is not one.
    bool queueEvent(const uint8_t* record);
    // Audio thread: the due time of the earliest pending record, or kNoEvent.
    int32_t nextEventTime() const;
    // Audio thread: the process body of every sequencer (arguments as
    // process). Answers noteCountdown.
    int32_t processQueued(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset);

    // Editor thread: a queue-control code for the start of the next block.
    // False when too many are waiting.
    bool requestQueueControl(uint8_t code, uint8_t k);
    // Audio thread: a static text to print from idle (dropped when the ring is full).
    void postLine(const char* text);
    // A line printed as format(value, index): the format takes a double, then an int.
    void postLine(const char* format, double value, int32_t index);
    void idle() override;

    // The swing offset at a position, in the unit of its arguments.
    static float swingShape(float position, float stepLength);

    int32_t pendingCount() const { return count; }
    int32_t getNoteCountdown() const { return noteCountdown; }
    // Records a full queue refused; any thread.
    int32_t refusedCount() const { return refused.load(std::memory_order_relaxed); }

protected:
    // Per-piece render hook; the base never calls it.
    virtual void renderPiece() {}
    // A record comes due at offset within the current block; it has left
    // the queue already (cancelled ones too, so step counting stays on
    // schedule). Its due-time bytes hold its due time.
    virtual void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) = 0;

private:
    struct ControlRequest {
        uint8_t code;
        uint8_t k;
    };

    void insertEvent(const uint8_t* record);
    void control(uint8_t code, uint8_t k);
    void cancel(int32_t slot);
    int32_t ownerOf(int32_t slot) const;
    int32_t slotAt(int32_t position) const { return order[(head + position) & (kQueueSize - 1)]; }
    void setSlotAt(int32_t position, int32_t slot) { order[(head + position) & (kQueueSize - 1)] = uint16_t(slot); }
    void sortAfterAppend();
    void sortAll();

    // Records stay in their slot; order maps ring positions to slots, so
    // sorting moves two bytes per record. The positions outside the pending
    // window hold the free slots.
    QueuedMidiEvent eventRing[kQueueSize];
    int32_t due[kQueueSize] = {};
    uint16_t order[kQueueSize];
    int32_t head = 0;
    int32_t count = 0;
    int32_t noteCountdown = -1;
    bool ordered = true; // pending records by due time (codes 4 and 7 and a replacement break it)

    std::atomic<int32_t> refused{0};
    zel::SpscRing<ControlRequest, 32> requests;
    struct PostedLine {
        const char* format = nullptr;
        double value = 0.0;
        int32_t index = 0;
        bool formatted = false;
    };
    zel::SpscRing<PostedLine, 32> lines;
};

} // namespace Zel::Q2
