/*
 * Builds the alternation control's two descriptor tables, one with free times and one with a tempo
 * note list, and turns MinTime and MaxTime into sample counts. setParameter stores its results in
 * relaxed fields and only flags resets. process and midiEvent take any pending reset first.
 * process advances the sample counter that midiEvent then compares with the min and max times to
 * step, hold or reset the alternation number.
 */
#include "AlternationControl.h"

#include "DirectChildren.h"
#include "MidiPartValues.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <limits>

namespace Zel::Q2 {

namespace AC = AlternationControlParameters;
using MidiPartValues::indexOf;
using MidiPartValues::unit;

namespace {

// Length of each noteList option in quarter notes, in the same order: "16T" is 0.1666667, "8D"
// 0.75, "4" 1.0, "3/4" 3.0.
constexpr double kNoteQuarters[19] = {0.0625, 0.0833333, 0.09375, 0.125, 0.1666667, 0.1875, 0.25,
                                      0.3333333, 0.375, 0.5, 0.6666667, 0.75, 1.0, 1.3333333,
                                      1.5, 2.0, 2.6666667, 3.0, 4.0};

const qxParameterTypeString& noteList()
{
    // A function-local static, built on the first call; its 19 options index into kNoteQuarters.
    static const qxParameterTypeString type("64|32T|64D|32|16T|32D|16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4");
    return type;
}

struct Rows {
    qxParameterDescriptor rows[AC::kCount];
    explicit Rows(bool synced)
    {
        using namespace ModuleTypes;
        // The cast gives both branches of the conditional the common base type, so one reference
        // can name either type.
        const qxParameterType& minType = synced ? static_cast<const qxParameterType&>(noteList()) : alternationMinTime();
        const qxParameterType& maxType = synced ? static_cast<const qxParameterType&>(noteList()) : alternationMaxTime();
        rows[0] = {AC::MinTime, "MinTime", 0, 0.5f, "Min Time", &minType, "Minimum time between alternation changes", 0};
        rows[1] = {AC::MaxTime, "MaxTime", 0, 0.5f, "Max Time", &maxType, "Timeout for reverting to first alternation", 0};
        rows[2] = {AC::FirstAlt, "FirstAlt", 0, 0.0f, "First Alternate", &alternationFirstAlt(), nullptr, 0};
        rows[3] = {AC::NumAlt, "NumAlt", 0, 0.0f, "Reset After", &alternationNumAlt(), nullptr, 0};
        rows[4] = {AC::Reset, "Reset", 0, 0.0f, "Reset", &alternationReset(), "Manually reset to first alternation", 0};
        rows[5] = {AC::Dest, "Dest", 0, 0.0f, "Destination", &alternationDest(),
                   "Alternate between sample layers or parts", 0};
        rows[6] = {AC::LoKey, "LoKey", 0, 0.0f, "Low Key", &alternationKey(), nullptr, 0};
        rows[7] = {AC::HiKey, "HiKey", 0, 1.0f, "High Key", &alternationKey(), nullptr, 0};
        rows[8] = {AC::SyncMinTime, "SyncMinTime", 0, 0.0f, "Sync Min Time", &alternationSync(),
                   "Sync minimum time to host tempo", 0};
        rows[9] = {AC::SyncMaxTime, "SyncMaxTime", 0, 0.0f, "Sync Max Time", &alternationSync(),
                   "Sync timeout to host tempo", 0};
    }
};

// Calling both functions at load builds their statics then, so a later caller never pays for the
// construction.
[[maybe_unused]] const qxParameterDescriptor* const tableAtLoad = AC::table();
[[maybe_unused]] const qxParameterDescriptor* const syncedAtLoad = AC::syncedTable();

} // namespace

const qxParameterDescriptor* AC::table()
{
    static const Rows rows(false);
    return rows.rows;
}

const qxParameterDescriptor* AC::syncedTable()
{
    static const Rows rows(true);
    return rows.rows;
}

// Out-of-range indexes are clamped: -3 reads 0.0625 and 25 reads 4.0.
double AC::noteQuarters(int32_t index) { return kNoteQuarters[index < 0 ? 0 : index > 18 ? 18 : index]; }

qxDSP* AlternationControl::create(qxDSP* parent, qxStreamInfo* streamInfo)
{
    return new AlternationControl(parent, streamInfo);
}

AlternationControl::AlternationControl(qxDSP* owner, qxStreamInfo* info) : Q2MidiPart(owner, info)
{
    bindParameterTable(AC::table(), AC::kCount, AC::kCount);
    MidiPartValues::applyStored(*this, publicCount);
}

const qxParameterDescriptor* AlternationControl::getParameterDescriptor(int32_t index)
{
    if (index < 0 || index >= totalCount)
        return nullptr;
    // Only MinTime and MaxTime switch tables, and only while their sync flag is on.
    const bool synced = (index == AC::MinTime && syncMin) || (index == AC::MaxTime && syncMax);
    return synced ? AC::syncedTable() + index : table + index;
}

int64_t AlternationControl::timeSamples(int32_t index, float x, bool synced) const
{
    // With tempo sync, the note length times samples per quarter is truncated. "8D" at 22050 gives
    // 16537. A non-positive or huge result becomes 0.
    if (synced) {
        const double spq = streamInfo ? streamInfo->getSamplesPerQuarter() : 22050.0;
        const double n = std::trunc(AC::noteQuarters(AC::syncedTable()[index].type->getIndex(x)) * spq);
        return n > 0.0 && n < 1e15 ? int64_t(n) : 0;
    }
    if (index == AC::MinTime && x < 0.01f)
        return 0;
    const double sr = streamInfo && streamInfo->getSampleRate() > 0.0f ? streamInfo->getSampleRate() : 44100.0;
    // Free time multiplies the plain value by the sample rate, which falls back to 44100: plain
    // 0.25 at 48000 gives 12000.
    return int64_t(std::trunc(double(table[index].type->getPlainValue(x)) * sr));
}

void AlternationControl::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= totalCount)
        return;
    x = unit(x);
    // The value is stored before dispatch because the sync cases below read values[target] back.
    qxDSP::setParameter(index, x);
    switch (index) {
    case AC::MinTime:
        minTime = timeSamples(index, x, syncMin);
        break;
    case AC::MaxTime:
        maxTime = timeSamples(index, x, syncMax);
        break;
    case AC::FirstAlt:
        first = indexOf(table, index, x);
        // Changing the first number or the wrap length asks for a reset, so counting restarts from
        // the new first.
        resetRequested = true;
        break;
    case AC::NumAlt:
        resetAfter = indexOf(table, index, x);
        resetRequested = true;
        break;
    case AC::Reset:
        if (indexOf(table, index, x) != 0)
            resetRequested = true;
        break;
    case AC::Dest:
        toParts = indexOf(table, index, x) != 0;
        break;
    case AC::LoKey:
        // The bounds are widened by one because midiEvent compares strictly. LoKey 36 stores 35
        // and HiKey 60 stores 61, so keys 36 to 60 pass.
        lowBound = indexOf(table, index, x) - 1;
        break;
    case AC::HiKey:
        highBound = indexOf(table, index, x) + 1;
        break;
    default: {
        const bool on = indexOf(table, index, x) != 0;
        const int32_t target = index == AC::SyncMinTime ? AC::MinTime : AC::MaxTime;
        (index == AC::SyncMinTime ? syncMin : syncMax) = on;
        setParameter(target, values[target]);
        if (observer)
            observer->notify(this, qxObserver::kChangedByDSP, target, 0.0f, nullptr, 0);
        break;
    }
    }
}

void AlternationControl::reset()
{
    sinceChange = 0;
    const int32_t f = first;
    // kRandomFirst picks a start from 0 to 10.
    number = f == AC::kRandomFirst ? rng.next() % 11 : f;
}

void AlternationControl::takeResetRequest()
{
    // exchange clears the flag as it reads it, so one request gives exactly one reset.
    if (resetRequested.exchange(false))
        reset();
}

bool AlternationControl::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    MidiPartValues::applyStored(*this, publicCount);
    resetRequested = false;
    // Starting at maxTime makes the first in-range note count as a timeout and reset.
    sinceChange = maxTime;
    const int32_t f = first;
    number = f == AC::kRandomFirst ? rng.next() % 11 : f;
    return true;
}

int64_t AlternationControl::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    takeResetRequest();
    const int64_t limit = std::numeric_limits<int64_t>::max() / 2;
    // The counter saturates at half the int64 range instead of overflowing.
    sinceChange = sinceChange < limit - frames ? sinceChange + frames : limit;
    return Q2MidiPart::process(context, channels, frames, flags, offset);
}

bool AlternationControl::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return true;
    takeResetRequest();
    const uint8_t high = bytes[0] >> 4;
    if (high != 0x1 && high != 0x6)
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    NoteRecord note = NoteRecord::from(bytes);
    // Summed in 64 bits so the key plus its offset cannot overflow before the range test.
    const int64_t n = int64_t(note.key) + note.pitchOffset;
    if (n > lowBound && n < highBound) {
        // Below minTime nothing happens and sinceChange keeps running from the last change, so
        // quick repeats keep the same number. With first 2 and resetAfter 3 the numbers run 2, 3,
        // 4, 2. With resetAfter 0 there is no wrap.
        if (sinceChange >= maxTime) {
            reset();
        } else if (sinceChange >= minTime) {
            int32_t next = number + 1;
            const int32_t f = first;
            const int32_t after = resetAfter;
            if (after != 0 && next >= f + after)
                next = f;
            number = next;
            sinceChange = 0;
        }
    }
    if (!toParts) {
        // Written as number + 1. Notes outside the key range still carry the current number.
        note.alternation = number + 1;
        return Q2MidiPart::midiEvent(note.bytes(), bus, flag);
    }
    int32_t count = children;
    if (count < 0) {
        // The child count is taken once and cached; the "Q2pc" property clears it to -1 for a
        // fresh count.
        count = DirectChildren::count(ownEntry);
        children = count;
    }
    // number % count picks the child: number 5 with 3 children goes to child 2. With no children
    // the note is dropped and the call still returns true.
    if (count > 0)
        DirectChildren::sendTo(ownEntry, number % count, bytes);
    return true;
}

bool AlternationControl::setProperty(uint32_t id, const void* data, uint32_t size)
{
    const bool handled = Q2MidiPart::setProperty(id, data, size);
    if (id == zel::fourCC("Q2pc"))
        children = -1;
    return handled;
}

void* AlternationControl::getProperty(uint32_t id, int32_t* size)
{
    if (id != kNumberProperty)
        return Q2MidiPart::getProperty(id, size);
    // Copied into a member so the returned pointer stays valid after return; the size is the 4
    // bytes of the int32.
    reply = number;
    if (size)
        *size = 4;
    return &reply;
}

} // namespace Zel::Q2
