/*
 * Routes legato notes to the direct child that plays the interval from the previous note, and
 * turns the previous note off after a wait. midiEvent pushes note records on a mono note stack and
 * hands each change of sounding note to takeOver, which picks the child with childFor and
 * schedules the old note's off. process splits each block at the due offs. setParameter and the
 * 'Q2pc' property keep layoutValid equal to whether the child count matches the parameters, and
 * getProperty names the current child with the same numbering.
 */
#include "LegatoIntervalControl.h"

#include "DirectChildren.h"
#include "MidiPartValues.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelNumberText.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace LI = LegatoIntervalParameters;
using MidiPartValues::indexOf;
using MidiPartValues::unit;

const qxParameterDescriptor* LI::table()
{
    static const qxParameterTypeInt chokeType("%d", "ms", 0, 1000, 10);
    static const qxParameterTypeInt downType("%+d", nullptr, -12, 12, 1);
    static const qxParameterTypeInt upType("%d", nullptr, 0, 12, 1);
    const qxParameterTypeOnOff& onOff = EngineTypes::onOff();
    static const qxParameterDescriptor rows[kCount] = {
        {NoteChokeTime, "NoteChokeTime", 0, 0.0f, "Note-Off Wait Time", &chokeType,
         "Time to wait until previous note gets turned off", 0},
        {HasExtraLowPart, "HasExtraLowPart", 0, 1.0f, "Has Extra Down Part", &onOff,
         "Has a part for bigger downwards intervals", 0},
        {HasExtraHighPart, "HasExtraHighPart", 0, 1.0f, "Has Extra High Part", &onOff,
         "Has a part for bigger upwards intervals", 0},
        {DownIntervals, "DownIntervals", 0, 7.0f / 12.0f, "Down Intervals", &downType,
         "Biggest downward interval step available", 0},
        {UpIntervals, "UpIntervals", 0, 5.0f / 12.0f, "Up Intervals", &upType, "Biggest upward interval step available",
         0},
    };
    return rows;
}

namespace {
// Building the table during static initialization creates its function-local rows at load time,
// before any part calls table().
[[maybe_unused]] const qxParameterDescriptor* const legatoTableAtLoad = LI::table();
} // namespace

qxDSP* LegatoIntervalControl::create(qxDSP* parent, qxStreamInfo* streamInfo)
{
    return new LegatoIntervalControl(parent, streamInfo);
}

LegatoIntervalControl::LegatoIntervalControl(qxDSP* owner, qxStreamInfo* info) : Q2MidiPart(owner, info)
{
    bindParameterTable(LI::table(), LI::kCount, LI::kCount);
    MidiPartValues::applyStored(*this, publicCount);
    stack._priority = MonoNoteStack::Last;
    for (int32_t& c : childOf)
        c = -1;
}

void LegatoIntervalControl::updateLayout()
{
    // Subtracting downIntervals adds one child per downward interval when it is negative: with -5,
    // 5 and both extras on, 1 + 1 + 1 + 5 + 5 = 13 children.
    const int32_t wanted = 1 + (extraDown ? 1 : 0) + (extraUp ? 1 : 0) - downIntervals + upIntervals;
    layoutValid = children == wanted;
}

void LegatoIntervalControl::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= totalCount)
        return;
    x = unit(x);
    qxDSP::setParameter(index, x);
    const int32_t i = indexOf(table, index, x);
    switch (index) {
    case LI::NoteChokeTime:
        chokeMs = i;
        break;
    case LI::HasExtraLowPart:
        extraDown = i != 0;
        break;
    case LI::HasExtraHighPart:
        extraUp = i != 0;
        break;
    case LI::DownIntervals:
        downIntervals = i;
        break;
    // Every index past DownIntervals that passed the range check is taken as UpIntervals.
    default:
        upIntervals = i;
        break;
    }
    updateLayout();
}

bool LegatoIntervalControl::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    MidiPartValues::applyStored(*this, publicCount);
    current = -1;
    currentChild = -1;
    for (int32_t& c : childOf)
        c = -1;
    // Waiting note-offs are dropped without being sent.
    for (PendingOff& p : pending)
        p = PendingOff();
    pendingCount = 0;
    stack.clear();
    if (streamInfo && streamInfo->getSampleRate() > 0.0f)
        sampleRate = streamInfo->getSampleRate();
    return true;
}

int32_t LegatoIntervalControl::childFor(int32_t n, int32_t p) const
{
    if (!layoutValid || n == p)
        return 0;
    // With D = -5, U = 5 and both extras: d = -7 gives child 1, d = -5 gives 2, d = -1 gives 6, d
    // = 2 gives 8, d = 5 gives 11 and d = 7 gives 12. Without the extra down part, x = 1 moves
    // every interval part one lower, and d = -7 gives 0.
    const int32_t d = n - p;
    const int32_t D = downIntervals;
    const int32_t U = upIntervals;
    const bool down = extraDown;
    const int32_t x = down ? 0 : 1;
    if (d < D)
        return down ? 1 : 0;
    if (d < 0)
        return d - D + 2 - x;
    if (d <= U)
        return d - D + 1 - x;
    return extraUp ? U - D + 2 - x : 0;
}

void LegatoIntervalControl::send(int32_t child, const uint8_t* bytes)
{
    DirectChildren::sendTo(ownEntry, layoutValid ? child : 0, bytes);
}

void LegatoIntervalControl::scheduleOff(int32_t note, int32_t child)
{
    PendingOff& p = pending[note];
    if (p.active)
        return;
    p.child = child;
    // The wait in samples, truncated: 100 ms at 48000 Hz gives 4800.
    p.samplesLeft = int64_t(std::trunc(double(chokeMs) * sampleRate * 0.001));
    p.active = true;
    // The active guard keeps each note in the list at most once, so pendingCount stays within
    // kKeys.
    pendingList[pendingCount++] = uint8_t(note);
}

void LegatoIntervalControl::cancelOff(int32_t note)
{
    if (!pending[note].active)
        return;
    pending[note].active = false;
    for (int32_t i = 0; i < pendingCount; ++i) {
        if (pendingList[i] != note)
            continue;
        std::memmove(pendingList + i, pendingList + i + 1, size_t(pendingCount - i - 1));
        --pendingCount;
        break;
    }
}

// Note n takes over from note p (or from none, p = -1).
void LegatoIntervalControl::takeOver(int32_t n, int32_t p, const uint8_t* record)
{
    // The previous note is not cut at once; its off goes, after the wait time, to the child that
    // played it.
    if (p >= 0 && p != n && childOf[p] >= 0) {
        const int32_t c = childOf[p];
        childOf[p] = -1;
        scheduleOff(p, c);
    }
    const int32_t child = p >= 0 ? childFor(n, p) : 0;
    currentChild = child;
    childOf[n] = child;
    current = n;
    // When a note comes back while its off still waits on the same child, nothing new is sent.
    if (pending[n].active && pending[n].child == child) {
        cancelOff(n); // the earlier note goes on
        return;
    }
    send(child, record);
}

bool LegatoIntervalControl::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    if (!bytes)
        return true;
    const uint8_t high = bytes[0] >> 4;
    if (high == 0x1 || high == 0x6) {
        const NoteRecord note = NoteRecord::from(bytes);
        const int64_t n = int64_t(note.key) + note.pitchOffset;
        // The sounding key is key plus pitch offset; outside 0-127 it has no slot in the per-key
        // arrays.
        if (n < 0 || n > 127) {
            send(0, bytes); // not tracked
            return true;
        }
        if (stack.push(note))
            takeOver(int32_t(n), current, bytes);
        return true;
    }
    const bool noteOff = high == 0x8 || (high == 0x9 && bytes[2] == 0);
    if (!noteOff || !MidiRecord::isKey(bytes[1])) {
        forward(bytes);
        return true;
    }
    const int32_t key = bytes[1];
    const MonoNoteStack::Note* now = stack.release(key);
    // No note is left to resume: the released key, if it was sounding, is turned off at once on
    // its child, without the wait.
    if (!now) {
        if (key == current) {
            const int32_t c = childOf[key];
            childOf[key] = -1;
            current = -1;
            cancelOff(key);
            if (c >= 0) {
                currentChild = -1;
                send(c, bytes);
            }
        }
    } else {
        // A note still held comes back (its key plus offset) and takes over from the released one,
        // unless it already sounds.
        const int64_t held = int64_t(now->key) + now->keyOffset;
        const int32_t p = current;
        if (held >= 0 && held <= 127 && p != int32_t(held)) {
            uint8_t record[MidiRecord::kNoteSize];
            std::memcpy(record, now, sizeof record);
            takeOver(int32_t(held), p, record);
        }
    }
    // Each note-off also goes through the base midiEvent.
    forward(bytes);
    return true;
}

int64_t LegatoIntervalControl::process(float** context, float** channels, int32_t frames, uint32_t* flags,
                                       int32_t offset)
{
    int64_t done = 0;
    for (;;) {
        int32_t due = -1;
        for (int32_t i = 0; i < pendingCount; ++i)
            if (due < 0 || pending[pendingList[i]].samplesLeft < pending[pendingList[due]].samplesLeft)
                due = i;
        // Offs at or past the block end wait for a later block.
        if (due < 0 || pending[pendingList[due]].samplesLeft >= frames)
            break;
        const int32_t note = pendingList[due];
        // A deadline already passed, such as a negative samplesLeft, fires at the current
        // position.
        const int64_t at = std::max<int64_t>(pending[note].samplesLeft, done);
        // With 256 frames and offs at 40 and 100, the children render 0-40, then the first off,
        // then 40-100, then the second off, then 100-256.
        if (at > done)
            Q2MidiPart::process(context, channels, int32_t(at - done), flags, offset + int32_t(done));
        done = at;
        const uint8_t off[3] = {MidiRecord::kNoteOff, uint8_t(note), 0};
        send(pending[note].child, off);
        cancelOff(note);
    }
    if (frames > done)
        Q2MidiPart::process(context, channels, frames - int32_t(done), flags, offset + int32_t(done));
    // The remaining countdowns move on by the whole block; one at 300 reads 44 in the next block.
    for (int32_t i = 0; i < pendingCount; ++i)
        pending[pendingList[i]].samplesLeft -= frames;
    return 0;
}

bool LegatoIntervalControl::setProperty(uint32_t id, const void* data, uint32_t size)
{
    const bool handled = Q2MidiPart::setProperty(id, data, size);
    if (id == zel::fourCC("Q2pc")) {
        children = DirectChildren::count(ownEntry);
        updateLayout();
    }
    return handled;
}

void* LegatoIntervalControl::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    if (id == kLayoutProperty) {
        flagReply = layoutValid ? 1 : 0;
        n = 1;
        return &flagReply;
    }
    if (id != kChildNameProperty)
        return Q2MidiPart::getProperty(id, size);
    // With no current child (-1), the reply is an empty name.
    std::memset(name, 0, sizeof name);
    int32_t c = currentChild;
    const bool down = extraDown;
    const int32_t D = downIntervals;
    const int32_t U = upIntervals;
    if (c == 0) {
        std::strcpy(name, "Normal");
    } else if (c > 0) {
        if (down && c == 1) {
            std::strcpy(name, "Extra Down Interv.");
        } else {
            // With D = -5 and the extra down part, child 4 gives c = 2 and d = -3, "Interval -3".
            // Child 8 gives c = 6 and d = 2, "Interval +2". Child 12 gives d = 6, past U, so
            // "Extra Up Interv.". This mirrors childFor's numbering.
            c -= down ? 2 : 1; // 0 is interval D
            const int32_t d = c < -D ? D + c : c + D + 1;
            if (c < -D)
                zel::snprintfC(name, sizeof name, "Interval %d", d);
            else if (d <= U)
                zel::snprintfC(name, sizeof name, "Interval +%d", d);
            else
                std::strcpy(name, "Extra Up Interv.");
        }
    }
    // The length given is the whole buffer, not the text length, and every call reuses the same
    // buffer.
    n = kNameSize;
    return name;
}

} // namespace Zel::Q2
