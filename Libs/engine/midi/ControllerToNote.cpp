/*
 * Turns sustain, sostenuto, soft-pedal and user-controller midpoint crossings into note events,
 * and passes every incoming record on as well. setParameter stores one list index per row in
 * notes; the User CC row holds a controller number instead of a note. It also flags the change,
 * and process answers the flag with an all-notes-off. process also turns edges of the trigger
 * button into notes and advances a frame counter. midiEvent uses that counter to time each pedal's
 * movement, so a crossing's velocity follows how fast the pedal travelled, and the generated notes
 * go out ahead of the controller itself.
 */
#include "ControllerToNote.h"

#include "MidiPartValues.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>

namespace Zel::Q2 {

namespace CN = ControllerToNoteParameters;
using MidiPartValues::indexOf;
using MidiPartValues::unit;

const qxParameterDescriptor* CN::table()
{
    // A note row's 0.0 sits one step below note 0: noteValue places note n at (n + 1) / 128, so
    // note 35 is stored as 36 / 128 = 0.28125 and the Up rows default to no note.
    static const qxParameterTypeNote noteType("%s%d", nullptr, -1, 128, 12);
    static const qxParameterTypeInt ccType("%d", nullptr, 1, 118, 10);
    const qxParameterTypeOnOff& onOff = EngineTypes::onOff();
    auto noteValue = [](int32_t note) { return float(note + 1) / 128.0f; };
    static const qxParameterDescriptor rows[kCount] = {
        {SusDown, "SusDown", 0, noteValue(35), "Sus Down", &noteType, nullptr, 0},
        {SusUp, "SusUp", 0, 0.0f, "Sus Up", &noteType, nullptr, 0},
        {SostDown, "SostDown", 0, noteValue(37), "Sost Down", &noteType, nullptr, 0},
        {SostUp, "SostUp", 0, 0.0f, "Sost Up", &noteType, nullptr, 0},
        {SoftDown, "SoftDown", 0, noteValue(39), "Soft Down", &noteType, nullptr, 0},
        {SoftUp, "SoftUp", 0, 0.0f, "Soft Up", &noteType, nullptr, 0},
        {UserCC, "UserCC", 0, 0.0f, "User CC", &ccType, nullptr, 0},
        {UserDown, "UserDown", 0, noteValue(60), "User On", &noteType, nullptr, 0},
        {UserUp, "UserUp", 0, 0.0f, "User Off", &noteType, nullptr, 0},
        {UserTrigger, "UserTrigger", int32_t(zel::fourCC("butn")), 0.0f, "User Trigger", &onOff,
         "Trigger the user-defined note(s)", 0},
    };
    return rows;
}

namespace {
// Calling table() during static initialisation builds its function-local statics at load, so the
// constructor's later call only returns the pointer.
[[maybe_unused]] const qxParameterDescriptor* const controllerToNoteTableAtLoad = CN::table();
// Pedal index p (0 to 2) follows this order and pairs with rows 2p and 2p + 1, the Down and Up
// rows of Sus, Sost and Soft; pedals[3] is the user controller.
constexpr uint8_t kPedalControllers[3] = {MidiRecord::kSustainPedal, 66, MidiRecord::kSoftPedal};
} // namespace

qxDSP* ControllerToNote::create(qxDSP* parent, qxStreamInfo* streamInfo)
{
    return new ControllerToNote(parent, streamInfo);
}

ControllerToNote::ControllerToNote(qxDSP* owner, qxStreamInfo* info) : Q2MidiPart(owner, info)
{
    bindParameterTable(CN::table(), CN::kCount, CN::kCount);
    MidiPartValues::applyStored(*this, publicCount);
    // Clearing changed after the stored values are applied keeps the first block from sending an
    // all-notes-off for them.
    changed = false;
}

bool ControllerToNote::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    MidiPartValues::applyStored(*this, publicCount);
    changed = false;
    if (streamInfo && streamInfo->getSampleRate() > 0.0f)
        sampleRate = streamInfo->getSampleRate();
    // Stops whatever was left sounding downstream before the timers restart.
    const uint8_t allOff[3] = {MidiRecord::kController, MidiRecord::kAllNotesOff, 0};
    forward(allOff);
    // Pedal times and the counter restart together, so elapsed counts from the same zero;
    // lastValue is kept, so the next crossing is still judged against the pedal's last position.
    for (Pedal& p : pedals)
        p.lastTime = 0;
    counter = 0;
    // Matching triggerSeen to the current trigger means a button already held at prepare plays
    // nothing until it changes.
    triggerSeen = trigger;
    return true;
}

void ControllerToNote::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= totalCount)
        return;
    x = unit(x);
    qxDSP::setParameter(index, x);
    if (index == CN::UserTrigger) {
        // The trigger row only flips the flag that process watches; it never marks the notes
        // changed.
        trigger = indexOf(table, index, x) != 0;
        return;
    }
    // Any other row stores its list index and asks process for an all-notes-off, so a note started
    // under the old assignment is not left sounding.
    notes[index] = indexOf(table, index, x);
    changed = true;
}

void ControllerToNote::noteOff(int32_t note)
{
    if (note < 0)
        return;
    // A note-on with velocity 0 stops the note.
    const uint8_t off[3] = {MidiRecord::kNoteOn, uint8_t(note), 0};
    forward(off);
}

void ControllerToNote::noteOn(int32_t note, int32_t velocity, bool oneShot)
{
    // A negative note marks an unassigned row, so nothing is sent.
    if (note < 0)
        return;
    NoteRecord r;
    r.key = uint8_t(note);
    r.velocity = uint8_t(velocity);
    r.level = 1.0f;
    r.oneShot = oneShot ? 1 : 0;
    forward(r.bytes());
}

bool ControllerToNote::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    if (!bytes)
        return true;
    // Anything but a controller message (high nibble 0xB) passes straight through.
    if (bytes[0] >> 4 != 0xB) {
        forward(bytes);
        return true;
    }
    int32_t p = -1;
    // A built-in pedal wins when User CC names the same controller number.
    for (int32_t i = 0; i < 3 && p < 0; ++i)
        if (bytes[1] == kPedalControllers[i])
            p = i;
    if (p < 0 && bytes[1] == notes[CN::UserCC])
        p = 3;
    if (p >= 0) {
        const int32_t down = notes[p < 3 ? 2 * p : int32_t(CN::UserDown)];
        const int32_t up = notes[p < 3 ? 2 * p + 1 : int32_t(CN::UserUp)];
        Pedal& pedal = pedals[p];
        const int32_t value = bytes[2] & 0x7F;
        // counter grows by each block's frames, so elapsed is in frames; unsigned subtraction
        // stays right across wrap-around.
        const uint32_t elapsed = counter - pedal.lastTime;
        pedal.lastTime = counter;
        // Only a crossing of the midpoint plays anything: 50 then 70 fires the Down note, 70 then
        // 90 does nothing.
        if ((value >= 64) != (pedal.lastValue >= 64)) {
            int32_t velocity = 64;
            // A pedal that last sat at 0 or 127, or moved twice within one block, gets velocity
            // 64. Otherwise speed is a tenth of the change per second: 40 to 90 over 4410 frames
            // at 44100 Hz gives 50 * 0.1 * 44100 / 4410 = 50, clamped to 1..127.
            if (pedal.lastValue != 0 && pedal.lastValue != 127 && elapsed > 0) {
                const double speed = std::fabs(double(pedal.lastValue - value)) * 0.1 * sampleRate / double(elapsed);
                velocity = int32_t(std::min(std::max(speed, 1.0), 127.0));
            }
            // Each side stops the other side's note before playing its own, so only one note of
            // the pair sounds.
            if (value >= 64) {
                noteOff(up);
                noteOn(down, velocity, up == 64);
            } else {
                noteOff(down);
                noteOn(up, velocity, true);
            }
        }
        pedal.lastValue = value;
    }
    // The controller itself follows the notes it produced.
    forward(bytes);
    return true;
}

int64_t ControllerToNote::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // exchange clears the flag as it reads it; the all-notes-off goes through midiEvent like any
    // incoming controller.
    if (changed.exchange(false)) {
        const uint8_t allOff[3] = {MidiRecord::kController, MidiRecord::kAllNotesOff, 0};
        midiEvent(allOff, 0, 0);
    }
    const bool pressed = trigger;
    // Only edges count. Pressing plays User Down at velocity 64. Releasing stops User Down and
    // plays User Up as a one-shot.
    if (pressed != triggerSeen) {
        triggerSeen = pressed;
        if (pressed) {
            noteOn(notes[CN::UserDown], 64, false);
        } else {
            noteOff(notes[CN::UserDown]);
            noteOn(notes[CN::UserUp], 64, true);
        }
    }
    // counter times pedal movement for the velocity calculation in midiEvent.
    counter += uint32_t(frames);
    return Q2MidiPart::process(context, channels, frames, flags, offset);
}

} // namespace Zel::Q2
