// The patch's MIDI input: channel and bus filter, held keys, keyswitches,
// RPN and channel-mode messages, key and velocity weighting, assignments,
// the queue the UI thread feeds, and the once-per-block pending step.

#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"

#include <cstring>

namespace Zel::Q2 {

namespace P = PatchParameters;

namespace {

// Property key under which runPendingChanges hands the whole PatchState record to every part
// entry.
constexpr uint32_t kMidiPatchStateId = zel::fourCC("Q2ps");
// First byte of the 32-byte note record that midiEvent and sendNoteToPart build: key at 1,
// velocity at 2, transpose at 4..7, range weight at 12..15. It is below 0x80, so no part can take
// it for a MIDI status byte.
constexpr uint8_t kNoteEvent = 0x10;
// First byte of the 12-byte pitch record from sendPitchEvent: bend range up at 1, down at 2, the
// bend as a float at 4..7, tuningOffset at 8..11.
constexpr uint8_t kPitchEvent = 0x30;
// Sources 128 to 131 lie past the 0..127 range that CC messages use directly as source indexes, so
// bend and pressure chains never collide with a controller number.
constexpr int32_t kPitchBendSource = 128;
constexpr int32_t kBendUpSource = 129;
constexpr int32_t kBendDownSource = 130;
constexpr int32_t kPressureSource = 131;
// The all-ones 14-bit RPN (127 * 128 + 127). applyRpn handles only 0 and 1, so data entry does
// nothing while this is selected.
constexpr int32_t kNoRpn = 0x3FFF;
// sendNoteToPart refuses every message while the patch listens on this bus.
constexpr int32_t kFxBus = 8;
// Used by createDefaultAssignments in knob order when the owner is not a Q2Instance. Entry k
// becomes the controller for knob k.
constexpr int32_t kDefaultKnobControllers[6] = {91, 93, 74, 71, 73, 72};

// Chains are read on the audio thread while the UI thread links new
// assignments in; every link is published with release and read with acquire.
Q2Assignment* nextOf(const Q2Assignment* a) { return zel::follow(a->nextInSource); }

using ChainWalk = zel::WalkCounter::Walk;

} // namespace

// Acquire read of a chain head, paired with the release in storeSource, so a walker sees a fully
// built assignment.
Q2Assignment* Q2Patch::loadSource(int32_t s) const { return zel::follow(sources[s]); }

void Q2Patch::storeSource(int32_t s, Q2Assignment* head) { zel::publish(sources[s], head); }

// Maps one flat source index onto the three name arrays. Bend, pressure and any other source
// outside those ranges has no name and gets null.
Q2Buffer* Q2Patch::sourceName(int32_t s)
{
    if (s >= 0 && s < kControllerSources)
        return &controllerNames[s];
    if (s >= kKnobSourceBase && s < kKnobSourceBase + kKnobSources)
        return &knobNames[s - kKnobSourceBase];
    if (s >= kKeyswitchSourceBase && s < kKeyswitchSourceBase + kKeyswitchSources)
        return &keyswitchNames[s - kKeyswitchSourceBase];
    return nullptr;
}

const Q2Buffer& Q2Patch::getSourceName(int32_t s) const
{
    static const Q2Buffer none;
    // The const_cast only reuses the lookup; sourceName writes nothing.
    const Q2Buffer* name = const_cast<Q2Patch*>(this)->sourceName(s);
    // Unnamed sources share one empty static buffer, so callers always get a reference they can
    // test with empty().
    return name ? *name : none;
}

// Input

void Q2Patch::sendMidi(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    // Messages for other buses are dropped here. The bus and flag values themselves are not used
    // by midiEvent.
    if (bus == midiBus)
        midiEvent(bytes, bus, flag);
}

bool Q2Patch::feed(uint8_t b0, uint8_t b1, uint8_t b2)
{
    const uint8_t message[3] = {b0, b1, b2};
    // Synthesized messages (controller reset, held-note flush, all sound off) take this path, so
    // they get the same channel filter, assignments and part delivery as played input.
    return midiEvent(message, 0, 0);
}

bool Q2Patch::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    if (!bytes)
        return false;
    // Registers this call as a live chain walk. dropAssignmentsToPart waits on these walks before
    // its caller frees a slot.
    const ChainWalk walk(chainWalks);
    parts.adopt();
    const uint8_t status = bytes[0];
    // A data byte where the status belongs is no message; passed on, parts
    // would take it for one of the engine's longer event records.
    if (status < 0x80)
        return false;
    // A channelFilter of 0 passes all channels; a value of n passes only channel n-1. For example,
    // filter 3 accepts 0x92 and rejects 0x93. System bytes (0xF0 and up) skip this test, are
    // counted, and are rejected just below.
    if (channelFilter != 0 && status < 0xF0 && (status & 0x0F) != channelFilter - 1)
        return false;
    activityCounter.fetch_add(1, std::memory_order_relaxed);
    const int32_t kind = status & 0xF0;
    if (kind == 0xF0)
        return false;
    const uint8_t d1 = bytes[1];
    const uint8_t d2 = bytes[2];
    // The channel used for messages this method feeds back into itself. It always passes the
    // filter above, and with no filter it is channel 0.
    const uint8_t channel = channelFilter != 0 ? uint8_t(channelFilter - 1) : 0;

    switch (kind) {
    case 0x90:
        // A note-on with velocity 0 is handled as a note-off by the fallthrough.
        if (d2 > 0) {
            // The key is recorded as held before the keyswitch, disabled and range checks. The
            // flushHeld step later releases it even if it was swallowed.
            heldNotes.addNote(d1);
            if (keyswitchMidiEnable && handleKeyswitch(d1, d2))
                return true;
            if (midiDisabled.load(std::memory_order_relaxed) || silenced.load(std::memory_order_relaxed))
                return false;
            // The key weight and velocity weight multiply. A product under 0.001 counts as outside
            // the ranges; anything above travels in the record for the parts to use.
            const float w = velocityRange.weight(d2) * keyRange.weight(d1);
            if (w < 0.001f)
                return true; // outside the ranges: swallowed
            uint8_t event[32] = {kNoteEvent, d1, d2, 0};
            // memcpy places the floats at fixed byte offsets whatever the buffer's alignment.
            std::memcpy(event + 4, &transpose, 4);
            std::memcpy(event + 12, &w, 4);
            // The solo rule applies to notes only: while a part is soloed, notes reach just soloed
            // parts and MIDI routers.
            deliverToParts(event, true);
            return true;
        }
        [[fallthrough]];
    case 0x80: {
        // The key is always removed from the held list. Releases in the keyswitch window are
        // swallowed if the key has a chain or a name; with a chain, they first drive it with
        // kKeyReleased. Every other release goes on to the parts, even while input is disabled, so
        // voices already started can end.
        heldNotes.removeNote(d1);
        // Key offset into the keyswitch window. For example, with keyswitchStart 24, key 26 gives
        // k = 2 and source kKeyswitchSourceBase + 2.
        const int32_t k = int32_t(d1) - keyswitchStart;
        if (keyswitchMidiEnable && k >= 0 && k < kKeyswitchSources) {
            if (Q2Assignment* chain = loadSource(kKeyswitchSourceBase + k)) {
                applyAssignments(chain, Q2Assignment::kKeyReleased);
                return true;
            }
            if (!keyswitchNames[k].empty())
                return true;
        }
        break;
    }
    case 0xB0:
        switch (d1) {
        // Coarse data entry updates the selected RPN, then still goes on to the parts through the
        // break.
        case 6: // data entry
            dataEntry = d2;
            applyRpn();
            break;
        case 38:
            return true;
        // Increment and decrement step dataEntry within 0..127. These messages are not forwarded,
        // and the result of applyRpn is returned.
        case 96:
            if (dataEntry != 127)
                ++dataEntry;
            return applyRpn();
        case 97:
            if (dataEntry != 0)
                --dataEntry;
            return applyRpn();
        // Selecting an NRPN deselects the RPN, so later data entry changes nothing here.
        case 98:
        case 99: // NRPN
            rpn = kNoRpn;
            break;
        // LSB and MSB each replace their own 7 bits of the 14-bit RPN number. For example, CC101 =
        // 0 then CC100 = 1 selects RPN 1, fine tuning.
        case 100:
            rpn = (rpn & 0x3F80) + d2;
            return true;
        case 101:
            rpn = d2 * 128 + (rpn & 0x7F);
            return true;
        // All sound off and all notes off empty the held list and are still forwarded.
        case 120:
        case 123:
            heldNotes.clear();
            break;
        // Each reset value runs through this method, so assignments and parts see it: CC 1, 64, 66
        // and 67 go to 0, CC 11 goes to 127, pressure goes to 0, and bend goes to centre (d2 64,
        // d1 0 gives 0). The reset message itself is swallowed.
        case 121: // reset all controllers, through this input
            feed(uint8_t(0xB0 + channel), 1, 0);
            feed(uint8_t(0xB0 + channel), 64, 0);
            feed(uint8_t(0xB0 + channel), 66, 0);
            feed(uint8_t(0xB0 + channel), 67, 0);
            feed(uint8_t(0xB0 + channel), 11, 127);
            feed(uint8_t(0xD0 + channel), 0, 0);
            feed(uint8_t(0xE0 + channel), 0, 64);
            rpn = kNoRpn;
            return true;
        case 126:
        case 127:
            // Mono on (126) sets MonoMode to 1.0 and poly on (127) sets it to 0.5. Both then act
            // like the omni messages and send all notes off.
            setParameterAsUser(P::MonoMode, d1 == 126 ? 1.0f : 0.5f);
            [[fallthrough]];
        case 124:
        case 125:
            feed(uint8_t(0xB0 + channel), 123, 0);
            return true;
        default:
            // Any other controller drives its source chain. It is swallowed only when it is
            // assigned and sendAssignedControllers is off; otherwise it also reaches the parts.
            if (applySourceValue(d1, float(d2) / 127.0f))
                return true;
            break;
        }
        break;
    case 0xD0:
        if (applySourceValue(kPressureSource, float(d1) / 127.0f))
            return true;
        break;
    case 0xE0: {
        // Centres the 14-bit bend on 0, giving -8192..8191. Negative values divide by 8192 and
        // positive by 8064, with anything above 8064 clamped. For example, d2 127, d1 0 gives 8064
        // → 1.0; d2 127, d1 127 gives 8191 → 1.0; d2 0, d1 0 gives -1.0.
        const int32_t b = (int32_t(d2) - 64) * 128 + int32_t(d1);
        pitchBend = b > 8064 ? 1.0f : (b <= 0 ? float(b) / 8192.0f : float(b) / 8064.0f);
        // Each bend source runs only if it has a chain, so unassigned bend leaves the
        // last-controller fields alone. Up and down each get a magnitude of 0..1.
        if (loadSource(kPitchBendSource))
            applySourceValue(kPitchBendSource, pitchBend);
        if (loadSource(kBendUpSource))
            applySourceValue(kBendUpSource, pitchBend > 0.0f ? pitchBend : 0.0f);
        if (loadSource(kBendDownSource))
            applySourceValue(kBendDownSource, pitchBend < 0.0f ? -pitchBend : 0.0f);
        // Parts get bend as a pitch record, never as raw 0xE0 bytes.
        sendPitchEvent(false);
        return true;
    }
    default: // 0xA0, 0xC0
        break;
    }

    // The forwarded status drops the channel nibble. For example, 0xB5 reaches the parts as 0xB0.
    const uint8_t message[3] = {uint8_t(kind), d1, d2};
    deliverToParts(message, false);
    return true;
}

// Entries are a flattened tree: each entry is followed by its childCount descendants. Stepping by
// childCount + 1 visits top-level entries only, and a null slot ends the list. A muted entry gets
// nothing unless it is a MidiProcessor, whose children then receive the event in its place.
void Q2Patch::deliverToParts(const uint8_t* event, bool noteSoloRule)
{
    PartArray* array = parts.getCurrent();
    if (!array)
        return;
    const bool solo = noteSoloRule && partSoloActive.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < array->count && array->entries[i].slot; i += array->entries[i].childCount + 1) {
        PartEntry& entry = array->entries[i];
        PartSlot* slot = entry.slot;
        if (!slot->receivesMidi || !slot->part)
            continue;
        if (!slot->muted.load(std::memory_order_relaxed)) {
            if (!solo || slot->soloed.load(std::memory_order_relaxed) || slot->category == Q2Factory::MidiRouter)
                slot->part->midiEvent(event, 0, 0);
        } else if (slot->category == Q2Factory::MidiProcessor) {
            deliverToChildren(&entry, event);
        }
    }
}

// Same per-entry rule as deliverToParts, without the solo test. It is used for children reached
// through a muted MidiProcessor.
void Q2Patch::deliverToEntry(PartEntry* entry, const uint8_t* event)
{
    PartSlot* slot = entry->slot;
    if (!slot->receivesMidi || !slot->part)
        return;
    if (!slot->muted.load(std::memory_order_relaxed))
        slot->part->midiEvent(event, 0, 0);
    else if (slot->category == Q2Factory::MidiProcessor)
        deliverToChildren(entry, event);
}

void Q2Patch::deliverToChildren(PartEntry* entry, const uint8_t* event)
{
    // Child subtrees sit back to back after the parent. For example, with the parent's childCount
    // 3 and the first child's childCount 1, the next child is at +3.
    for (int32_t k = 1; k <= entry->childCount;) {
        PartEntry* child = entry + k;
        if (!child->slot)
            break;
        k += child->childCount + 1;
        deliverToEntry(child, event);
    }
}

void Q2Patch::sendPitchEvent(bool allTopLevel)
{
    uint8_t event[12] = {kPitchEvent, uint8_t(bendRangeUp), uint8_t(bendRangeDown), 0};
    std::memcpy(event + 4, &pitchBend, 4);
    std::memcpy(event + 8, &tuningOffset, 4);
    // Ordinary bend goes through the normal MIDI rules. The allTopLevel path reaches every
    // top-level part, whatever its receivesMidi, mute or solo state, so all parts agree on bend
    // range and tuning.
    if (!allTopLevel) {
        deliverToParts(event, false);
        return;
    }
    if (PartArray* array = parts.getCurrent())
        for (int32_t i = 0; i < array->count && array->entries[i].slot; i += array->entries[i].childCount + 1)
            if (array->entries[i].slot->part)
                array->entries[i].slot->part->midiEvent(event, 0, 0);
}

// Only coarse data entry is used. For RPN 0, semitones 0..24 map to 0..1 and higher values clamp;
// 12 gives 0.5. For RPN 1, 64 gives 0.5. Any other RPN returns false.
bool Q2Patch::applyRpn()
{
    switch (rpn) {
    case 0: { // pitch bend sensitivity
        const float x = dataEntry < 25 ? float(dataEntry) / 24.0f : 1.0f;
        setParameterAsUser(P::BendRangeUp, x);
        setParameterAsUser(P::BendRangeDown, x);
        return true;
    }
    case 1: // fine tuning
        setParameterAsUser(P::FineTune, float(dataEntry) / 128.0f);
        return true;
    default:
        return false;
    }
}

bool Q2Patch::applySourceValue(int32_t s, float x)
{
    Q2Assignment* chain = loadSource(s);
    // The last-controller fields update even when the source has no chain.
    lastControllerIndex = s;
    lastControllerValue = x;
    ++lastControllerCount;
    if (!chain)
        return false;
    applyAssignments(chain, x);
    // True means the caller swallows the message: it was assigned and sendAssignedControllers is
    // off.
    return !sendAssignedControllers;
}

// Returns false outside the window, or for a key with neither chain nor name, so that note plays
// normally. CurrentKeyswitch becomes (k + 1) / 32, for example 1/32 for the first key, and only on
// presses. Velocity 1..127 maps to 0..1 for the chain.
bool Q2Patch::handleKeyswitch(int32_t key, int32_t velocity)
{
    const int32_t k = key - keyswitchStart;
    if (k < 0 || k >= kKeyswitchSources)
        return false;
    const ChainWalk walk(chainWalks);
    const float x = float(k + 1) / 32.0f;
    if (Q2Assignment* chain = loadSource(kKeyswitchSourceBase + k)) {
        if (velocity > 0)
            setParameter(P::CurrentKeyswitch, x);
        applyAssignments(chain, float(velocity - 1) / 126.0f);
        return true;
    }
    if (keyswitchNames[k].empty())
        return false;
    if (velocity > 0)
        setParameter(P::CurrentKeyswitch, x);
    return true;
}

// Sends one note to entry index p only, bypassing solo and other parts. It still tracks held keys
// and applies the disabled and range checks. Note-offs go as plain three-byte messages and also
// reach muted parts, so voices they hold can end.
void Q2Patch::sendNoteToPart(const uint8_t* message, int32_t p)
{
    parts.adopt();
    if (!message || p < 0 || p >= getPartCount() || midiBus == kFxBus)
        return;
    const uint8_t status = message[0];
    if (channelFilter != 0 && status < 0xF0 && (status & 0x0F) != channelFilter - 1)
        return;
    activityCounter.fetch_add(1, std::memory_order_relaxed);
    PartArray* array = parts.getCurrent();
    // p indexes the flattened entry array directly, so it can name a child as well as a top-level
    // part.
    PartSlot* slot = array && p < array->count ? array->entries[p].slot : nullptr;
    const int32_t kind = status & 0xF0;
    const uint8_t key = message[1];
    const uint8_t velocity = message[2];
    if (kind == 0x90 && velocity > 0) {
        heldNotes.addNote(key);
        if (midiDisabled.load(std::memory_order_relaxed) || silenced.load(std::memory_order_relaxed))
            return;
        const float w = velocityRange.weight(velocity) * keyRange.weight(key);
        if (w < 0.001f)
            return;
        if (!slot || !slot->part || !slot->receivesMidi || slot->muted.load(std::memory_order_relaxed))
            return;
        uint8_t event[32] = {kNoteEvent, key, velocity, 0};
        std::memcpy(event + 4, &transpose, 4);
        std::memcpy(event + 12, &w, 4);
        slot->part->midiEvent(event, 0, 0);
    } else if (kind == 0x80 || kind == 0x90) {
        heldNotes.removeNote(key);
        if (!slot || !slot->part || !slot->receivesMidi)
            return;
        const uint8_t off[3] = {uint8_t(kind), key, velocity};
        slot->part->midiEvent(off, 0, 0);
    }
}

// Queue and pending step

bool Q2Patch::queueMessage(uint8_t b0, uint8_t b1, uint8_t b2)
{
    // Runs on the UI thread. The release store of pending comes after the push, so the audio
    // thread that sees the flag also sees the message.
    if (!queue.push({{b0, b1, b2}})) {
        // Full: the unread messages stay; this one is dropped and counted.
        droppedMessages.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    pending.store(true, std::memory_order_release);
    return true;
}

void Q2Patch::runPendingChanges()
{
    // An exchange, not a store: a flag the UI thread sets while the checks
    // below cannot see its work yet stays set for the next block.
    pending.exchange(false, std::memory_order_acq_rel);
    // Work happens in a fixed order each block: pitch, then state, then held-note flush, then
    // sound off, then queued messages. So queued input meets the latest settings.
    PartArray* array = parts.getCurrent();

    const int32_t pitch = pitchCounter.load(std::memory_order_acquire);
    // The UI thread bumps the counters; this thread keeps copies and acts once per change, however
    // many changes piled up.
    if (pitch != pitchCopy) {
        pitchCopy = pitch;
        sendPitchEvent(true);
    }

    const int32_t changes = stateCounter.load(std::memory_order_acquire);
    if (changes != stateCopy) {
        stateCopy = changes;
        // LFO routings are recomputed into state before the record is copied. This loop steps by
        // one, so children get the record too.
        applyLfoRoutings();
        if (array)
            for (int32_t i = 0; i < array->count && array->entries[i].slot; ++i)
                if (array->entries[i].slot->part)
                    array->entries[i].slot->part->setProperty(kMidiPatchStateId, &state, sizeof(PatchState));
    }

    if (flushHeld.exchange(0, std::memory_order_acq_rel)) {
        // Released on the channel the filter now takes, so they reach the parts.
        const uint8_t channel = channelFilter != 0 ? uint8_t(channelFilter - 1) : 0;
        // Each fed note-off removes last() through midiEvent. The guard of 128 ends the loop even
        // if a key is never removed. Sustain is then released.
        for (int32_t guard = 0; !heldNotes.empty() && guard < 128; ++guard)
            feed(uint8_t(0x80 + channel), uint8_t(heldNotes.last()), 64);
        feed(uint8_t(0xB0 + channel), 64, 0);
    }

    if (allSoundOffDue.exchange(false, std::memory_order_acq_rel)) {
        const uint8_t channel = channelFilter != 0 ? uint8_t(channelFilter - 1) : 0;
        // Fed through midiEvent, so the held list is cleared and parts get CC 120.
        feed(uint8_t(0xB0 + channel), 120, 0);
    }

    QueuedMessage message;
    while (queue.pop(message)) {
        uint8_t* entry = message.bytes;
        // A queue entry whose first byte is a part index is a note for that part alone; the byte
        // is replaced by a note-on status on the filter channel. For example, {2, 60, 100} plays
        // key 60 on entry 2, and velocity 0 makes it a release.
        if (entry[0] < 0x80 && int32_t(entry[0]) < getPartCount()) {
            const int32_t part = entry[0];
            entry[0] = channelFilter != 0 ? uint8_t(0x90 + channelFilter - 1) : 0x90;
            sendNoteToPart(entry, part);
            continue;
        }
        // Queued statuses carry channel 0. They move onto the filter channel so midiEvent's filter
        // accepts them; for example, filter 5 turns 0x90 into 0x94.
        if (channelFilter != 0 && entry[0] < 0xF0)
            entry[0] = uint8_t(entry[0] + channelFilter - 1);
        // With MIDI keyswitching on, midiEvent handles keyswitches itself. Here the message still
        // goes on to midiEvent after the keyswitch step.
        if (!keyswitchMidiEnable) {
            // Keyswitch notes from the editor work while MIDI keyswitching is off.
            if ((entry[0] & 0xF0) == 0x90)
                handleKeyswitch(entry[1], entry[2]);
            else if ((entry[0] & 0xF0) == 0x80)
                handleKeyswitch(entry[1], 0);
        }
        midiEvent(entry, 0, 0);
    }
}

// Assignments

void Q2Patch::setDestination(Q2Assignment* assignment, float value)
{
    PartSlot* slot = assignment->destination;
    if (!slot)
        return;
    // An assignment whose slot holds this patch sets the patch's own parameter; every other slot
    // goes through setPartParameter.
    if (slot->part == this)
        setParameter(int32_t(assignment->destinationIndex), value);
    else
        setPartParameter(slot, assignment->destinationIndex, value);
}

void Q2Patch::applyAssignments(Q2Assignment* first, float x)
{
    const ChainWalk walk(chainWalks);
    for (Q2Assignment* a = first; a; a = nextOf(a)) {
        // The retired flag is read with acquire to pair with the release in retireAssignment. The
        // node stays linked until it is freed, so the walk continues past it.
        if (a->retired.load(std::memory_order_acquire))
            continue; // its destination may be going away
        // Relative mode: map's result is not used directly. The destination's cached value is
        // re-sent, and parameters without a cache entry get nothing.
        if (a->mode == Q2Assignment::Relative) {
            a->map(x);
            PartSlot* slot = a->destination;
            const int32_t ci = slot ? slot->cacheIndex(a->destinationIndex) : -1;
            if (ci >= 0)
                setDestination(a, slot->valueCache[ci].value);
            continue;
        }
        const float out = a->map(x);
        // A map result of -1 means the destination is left unchanged.
        if (out != -1.0f)
            setDestination(a, out);
    }
    // The owner is told once per chain, with index -1, not once per assignment.
    if (owner)
        owner->childParameterChanged(this, -1, 0.0f);
}

void Q2Patch::applySourceAssignments(int32_t s, float x)
{
    if (s < 0 || s >= kSourceCount)
        return;
    const ChainWalk walk(chainWalks);
    if (Q2Assignment* chain = loadSource(s))
        applyAssignments(chain, x);
}

void Q2Patch::setSourceAssignmentsActive(int32_t s, bool on)
{
    if (s < 0 || s >= kSourceCount)
        return;
    const ChainWalk walk(chainWalks);
    for (Q2Assignment* a = loadSource(s); a; a = nextOf(a)) {
        // Clearing provisional makes later additions append instead of replacing this chain.
        a->active = on ? 1 : 0;
        a->provisional = 0;
    }
}

void Q2Patch::retireAssignment(Q2Assignment* assignment, bool wholeChain)
{
    // Every node gets the retired mark before the list takes them, so walkers skip them from then
    // on. The list records the current block stamp; releaseRetiredAssignments hands it the block
    // count to decide when to free them.
    for (Q2Assignment* a = assignment; a; a = wholeChain ? a->nextInSource : nullptr)
        a->retired.store(1, std::memory_order_release);
    retiredAssignments.retire(assignment, wholeChain, blocks.stamp());
}

void Q2Patch::releaseRetiredAssignments()
{
    retiredAssignments.release(blocks.count());
}

// Each default is provisional, so the first real assignment to that source replaces the whole
// chain. A replaced head is deleted at once rather than retired. Knob controllers come from the
// Q2Instance owner if there is one, and any controller outside the controller range gets no knob
// assignment.
void Q2Patch::createDefaultAssignments()
{
    auto make = [this](int32_t controller, int32_t destination, int32_t mode, float min) {
        auto* a = new Q2Assignment;
        a->destination = &selfSlot;
        a->destinationIndex = uint32_t(destination);
        a->mode = mode;
        a->min = min;
        a->provisional = 1;
        Q2Assignment* old = sources[controller];
        sources[controller] = a;
        delete old;
    };
    make(5, P::GlideTime, Q2Assignment::Linear, 0.0f);
    make(7, P::Level, Q2Assignment::Linear, 0.0f);
    make(10, P::Pan, Q2Assignment::Linear, 0.0f);
    make(65, P::GlideMode, Q2Assignment::Switch, 1.0f / 3.0f);
    const auto* instance = dynamic_cast<const Q2Instance*>(owner);
    for (int32_t k = 0; k < kKnobSources; ++k) {
        const int32_t controller = instance ? instance->getKnobController(k) : kDefaultKnobControllers[k];
        if (controller >= 0 && controller < kControllerSources)
            make(controller, P::Edit1 + k, Q2Assignment::Linear, 0.0f);
    }
}

void Q2Patch::addAssignmentToSource(int32_t s, Q2Assignment* assignment)
{
    if (!assignment || s < 0 || s >= kSourceCount)
        return;
    // An empty source takes the assignment as its head. A provisional head and its chain are
    // swapped out and retired together. Any other chain gets the assignment appended.
    Q2Assignment* head = sources[s];
    if (!head) {
        storeSource(s, assignment);
    } else if (head->provisional) {
        storeSource(s, assignment);
        retireAssignment(head, true);
    } else {
        head->append(assignment);
    }
    if (assignment->mode == Q2Assignment::Relative)
        linkRelativeAssignment(assignment);
}

// The assignment is pushed onto the front of its destination's cache chain. Its own link is set
// before publish, so readers never see it half linked. The cached value is then sent so the
// destination shows it at once.
void Q2Patch::linkRelativeAssignment(Q2Assignment* assignment)
{
    PartSlot* slot = assignment->destination;
    const int32_t ci = slot ? slot->cacheIndex(assignment->destinationIndex) : -1;
    if (ci < 0)
        return;
    PartSlot::CacheEntry& entry = slot->valueCache[ci];
    assignment->nextInDestination = entry.chainHead;
    zel::publish(entry.chainHead, assignment);
    setDestination(assignment, entry.value);
}

void Q2Patch::dropAssignmentsToPart(int32_t i)
{
    PartSlot* slot = getPartSlot(i);
    if (!slot)
        return;
    // The cache holds publicCount + 2 entries, and all their relative chains are emptied.
    if (slot->valueCache)
        for (int32_t j = 0; j < slot->publicCount + 2; ++j)
            zel::publish(slot->valueCache[j].chainHead, static_cast<Q2Assignment*>(nullptr));
    for (int32_t s = 0; s < kSourceCount; ++s) {
        Q2Assignment* previous = nullptr;
        Q2Assignment* a = sources[s];
        while (a) {
            Q2Assignment* next = a->nextInSource;
            // Only the matching node is retired. previous stays put, so neighbours removed one
            // after another are unlinked correctly.
            if (a->destination == slot) {
                // Unlinked, but it keeps its own link until it is freed.
                if (previous)
                    zel::publish(previous->nextInSource, next);
                else
                    storeSource(s, next);
                retireAssignment(a, false);
            } else {
                previous = a;
            }
            a = next;
        }
    }
    // The caller frees the slot next.
    chainWalks.waitForWalks();
    // The knob rows go back to plain percent once their part assignments are gone.
    for (int32_t k = P::Edit1; k <= P::Edit6; ++k)
        descriptors[k].type = &EngineTypes::percent();
    const int32_t k = PatchState::read(state.keyswitch);
    // The current keyswitch is cleared only if that key now has neither a name nor a chain.
    if (k >= 0 && k < kKeyswitchSources && keyswitchNames[k].empty() && !sources[kKeyswitchSourceBase + k])
        setParameter(P::CurrentKeyswitch, 0.0f);
}

} // namespace Zel::Q2
