/*
 * Turns held notes into a timed pattern: midiEvent records keys in the note list, and process cuts
 * each audio block at step times and calls stepCall there. Each call either releases the notes
 * sounding from the previous call or, while running, advances the pattern and plays the next note
 * or chord, so a note sounds for half a step. Parameters arrive as relaxed values that the audio
 * thread compares with its own "seen" copies at the start of midiEvent and process. While Active
 * is off, notes pass through but stay tracked, so switching it off can hand held keys back to the
 * children. TestArp is an unrelated pass-through that mirrors keys.
 */
#include "Arpeggiator.h"

#include "MidiPartValues.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace AP = ArpeggiatorParameters;
using MidiPartValues::indexOf;
using MidiPartValues::unit;

namespace {
// Indices follow the rateType option order, so index 6 ("1/16 note") is 0.25 quarters, the same as
// the initial stepLength.
constexpr double kStepQuarters[10] = {1.0,       0.75,   0.6666667, 0.5,       0.375,
                                      0.3333333, 0.25,   0.1875,    0.1666667, 0.125};
} // namespace

// Out-of-range indices are clamped to 0..9, so the table is never read outside its ten entries.
double AP::stepQuarters(int32_t rateIndex) { return kStepQuarters[rateIndex < 0 ? 0 : rateIndex > 9 ? 9 : rateIndex]; }

const qxParameterTypeString& AP::rateType()
{
    static const qxParameterTypeString type("1/4 note|1/8 dotted|1/4 triplet|1/8 note|1/16 dotted|1/8 triplet|"
                                            "1/16 note|1/32 dotted|1/16 triplet|1/32 note");
    return type;
}

const qxParameterDescriptor* AP::table()
{
    static const qxParameterTypeString retrigType("Off|1st Note|Each Note");
    static const qxParameterTypeString modeType("Up|Down|Up and Down|Up then Down|Play Order|Random|Chord");
    static const qxParameterTypeInt octaveType("%d", nullptr, 1, 3, 1);
    const qxParameterTypeOnOff& onOff = EngineTypes::onOff();
    // Rows are listed in Index order, and each row starts with its own Index value.
    static const qxParameterDescriptor rows[kCount] = {
        {Active, "Active", 0, 1.0f, "On", &onOff, nullptr, 0},
        {Rate, "Rate", 0, 6.0f / 9.0f, "Rate", &rateType(), nullptr, 0},
        {Latch, "Latch", 0, 0.0f, "Latch", &onOff, nullptr, 0},
        {Retrig, "Retrig", 0, 0.5f, "Retrig", &retrigType, nullptr, 0},
        {Mode, "Mode", 0, 0.0f, "Mode", &modeType, nullptr, 0},
        {Octaves, "Octaves", 0, 0.0f, "Octaves", &octaveType, nullptr, 0},
    };
    return rows;
}

namespace {
// Builds the table during static initialization rather than on first use; the pointer itself is
// never read.
[[maybe_unused]] const qxParameterDescriptor* const arpeggiatorTableAtLoad = AP::table();

// Builds a record from a plain three-byte note-on: key and velocity, with level fixed at 1.
NoteRecord noteFromMidi(const uint8_t* bytes)
{
    NoteRecord r;
    r.key = bytes[1];
    r.velocity = bytes[2];
    r.level = 1.0f;
    return r;
}
} // namespace

qxDSP* Arpeggiator::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new Arpeggiator(parent, streamInfo); }

Arpeggiator::Arpeggiator(qxDSP* owner, qxStreamInfo* info) : Q2MidiPart(owner, info)
{
    bindParameterTable(AP::table(), AP::kCount, AP::kCount);
    MidiPartValues::applyStored(*this, publicCount);
}

void Arpeggiator::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= totalCount)
        return;
    x = unit(x);
    qxDSP::setParameter(index, x);
    // i is the option index that the table gives for the unit value, and each case stores it in
    // its audio-thread field.
    const int32_t i = indexOf(table, index, x);
    switch (index) {
    case AP::Active:
        active = i != 0;
        break;
    case AP::Rate:
        stepLength = AP::stepQuarters(i);
        break;
    case AP::Latch:
        latchParameter = i != 0;
        break;
    case AP::Retrig:
        retrigger = i;
        break;
    case AP::Mode:
        mode = i;
        break;
    // Indices are checked against totalCount above, so with the six-row table this case is
    // Octaves.
    default:
        octaves = i;
        break;
    }
}

// Resets all audio-thread state and lines up every "seen" copy with its parameter, so the next
// process sees no Active or Latch change.
bool Arpeggiator::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    MidiPartValues::applyStored(*this, publicCount);
    activeSeen = active;
    latchParameterSeen = latchParameter;
    latch = latchParameterSeen;
    latchSeen = latch;
    list.clear();
    soundingCount = 0;
    run = Idle;
    pedal = false;
    remainder = 0.0;
    return true;
}

void Arpeggiator::start()
{
    // Clears anything the children still hold from pass-through play before the pattern takes
    // over. Setting untilStep to 0 makes the first step fall at the start of the next rendered
    // piece, and stepCounter -1 makes that step show as 0.
    const uint8_t pedalUp[3] = {MidiRecord::kController, MidiRecord::kSustainPedal, 0};
    const uint8_t allOff[3] = {MidiRecord::kController, MidiRecord::kAllNotesOff, 0};
    forward(pedalUp);
    forward(allOff);
    if (!list.empty()) {
        run = Running;
        untilStep = 0;
    }
    retriggerPending = true;
    stepCounter = -1;
    stepped = false;
}

// While inactive, the key is still recorded so that enabling the part later can arpeggiate it; it
// is also forwarded.
void Arpeggiator::noteOn(const NoteRecord& note)
{
    if (!active) {
        list.add(note, false);
        forward(note.bytes());
        return;
    }
    // first feeds the "1st Note" retrigger; "Each Note" restarts the pattern on every key.
    const bool first = list.add(note, true);
    const int32_t r = retrigger;
    if ((r == AP::FirstNote && first) || r == AP::EachNote)
        retriggerPending = true;
    // A stopping run resumes where it was instead of calling start, which would send
    // all-notes-off.
    if (run == Stopping)
        run = Running;
    else if (run == Idle)
        start();
}

void Arpeggiator::publish()
{
    // Display values for the editor, read across threads through the relaxed fields.
    sounds = run != Idle && soundingCount > 0;
    shownStep = run != Idle ? stepCounter : -1;
}

// If a note is still sounding, the already scheduled step releases it and then goes idle.
// Otherwise untilStep 0 makes the next process call stepCall at once.
void Arpeggiator::stopWhenEmpty()
{
    if (run != Running)
        return;
    run = Stopping;
    if (soundingCount == 0)
        untilStep = 0;
}

bool Arpeggiator::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    if (!bytes)
        return true;
    // The Latch switch is synced here as well, so a note-off in this same event sees the current
    // latch.
    if (latchParameter != latchParameterSeen) {
        latchParameterSeen = latchParameter;
        latch = latchParameterSeen;
    }
    switch (bytes[0] >> 4) {
    case 0x1:
    case 0x6:
        if (MidiRecord::isKey(bytes[1]))
            noteOn(NoteRecord::from(bytes));
        return true;
    case 0x9:
        // A note-on with velocity 0 counts as a note-off.
        if (bytes[2] > 0) {
            if (MidiRecord::isKey(bytes[1]))
                noteOn(noteFromMidi(bytes));
            return true;
        }
        [[fallthrough]];
    case 0x8:
        if (!active) {
            list.remove(bytes[1], pedal);
            forward(bytes);
        } else if (list.remove(bytes[1], latch)) {
            stopWhenEmpty();
        }
        return true;
    case 0xB:
        // While active, the pedal only latches the held keys and is not forwarded. While inactive,
        // it is also passed on below.
        if (bytes[1] == MidiRecord::kSustainPedal) {
            pedal = bytes[2] > 63;
            latch = pedal;
            if (active)
                return true;
        } else if (MidiRecord::clearsNotes(bytes[1])) {
            list.clear();
            if (active)
                stopWhenEmpty();
        }
        break;
    default:
        break;
    }
    forward(bytes);
    return true;
}

void Arpeggiator::play(const NoteRecord& note, int32_t octaveShift)
{
    // Keys above 127 are folded down by whole octaves: key 120 with shift 1 gives 132, which plays
    // as 120.
    int32_t key = note.key + 12 * octaveShift;
    while (key > 127)
        key -= 12;
    NoteRecord out = note;
    out.key = uint8_t(key);
    forward(out.bytes());
    // Records the key so the next stepCall can release it; beyond capacity the note is not
    // recorded.
    if (soundingCount < ArpNoteList::kCapacity)
        sounding[soundingCount++] = uint8_t(key);
}

void Arpeggiator::playPattern()
{
    const int32_t n = list.count();
    const int32_t o = octaves < 1 ? 1 : int32_t(octaves);
    const int32_t m = mode;
    if (n == 0) {
        retriggerPending = false;
        return;
    }
    // r covers every key in every octave: with o = 2 and n = 3, r = 4 gives octave 1 and position
    // 1.
    if (m == AP::Random) {
        const int32_t r = rng.next() % (o * n);
        octave = r / n;
        position = r % n;
        retriggerPending = false;
        play(list.byKey(position), octave);
        return;
    }
    // Chord mode plays all keys, with keys below position raised one octave, so the chord inverts
    // step by step. With o = 2 and n = 3 the raised keys run none, 0, 0-1, then all, and back
    // down.
    if (m == AP::Chord) {
        if (retriggerPending) {
            position = 0;
            octave = 0;
            direction = 1;
        }
        // Clamps position because the list may have shrunk since the last step.
        if (position >= n)
            position = n - 1;
        for (int32_t p = 0; p < n; ++p)
            play(list.byKey(p), p >= position ? octave : octave + 1);
        if (o == 1) {
            position = 0;
            octave = 0;
            direction = 1;
        } else if (direction > 0) {
            if (++position > n - 1) {
                position = 0;
                ++octave;
                if (octave > o - 2) {
                    direction = -1;
                    octave = o - 1;
                }
            }
        } else {
            if (--position < 0) {
                position = n - 1 < 0 ? 0 : n - 1;
                --octave;
            }
            if (octave <= 0 && position == 0) {
                direction = 1;
                octave = 0;
            }
        }
        retriggerPending = false;
        return;
    }
    // A retrigger restarts at the bottom, or at the top key and octave for Down.
    if (retriggerPending) {
        position = 0;
        octave = 0;
        direction = 1;
        if (m == AP::Down) {
            position = n - 1;
            octave = o - 1;
            direction = -1;
        }
    } else if (m == AP::Up || m == AP::PlayOrder) {
        if (++position > n - 1) {
            position = 0;
            if (++octave > o - 1)
                octave = 0;
        }
    } else if (m == AP::Down) {
        // The upper bound catches a position left beyond a list that has shrunk.
        if (--position < 0 || position > n - 1) {
            position = n - 1;
            if (--octave < 0)
                octave = o - 1;
        }
    } else {
        // This branch covers UpAndDown and UpThenDown. With n = 3 and o = 1, UpAndDown plays
        // 0,1,2,1,0,1,... without repeating the turning key, and UpThenDown plays
        // 0,1,2,2,1,0,0,...
        const bool turnsOnce = m == AP::UpAndDown && n > 1;
        if (direction > 0) {
            if (++position > n - 1) {
                if (++octave <= o - 1) {
                    position = 0;
                } else {
                    direction = -1;
                    octave = o - 1;
                    position = turnsOnce ? n - 2 : n - 1;
                }
            }
        } else {
            if (--position < 0) {
                if (--octave >= 0) {
                    position = n - 1;
                } else {
                    direction = 1;
                    octave = 0;
                    position = turnsOnce ? 1 : 0;
                }
            }
        }
    }
    retriggerPending = false;
    // The list may have shrunk, or Octaves changed, since the last step.
    if (position > n - 1)
        position = n - 1;
    if (position < 0)
        position = 0;
    if (octave > o - 1)
        octave = o - 1;
    if (octave < 0)
        octave = 0;
    // PlayOrder indexes keys by arrival; the other modes index them by sorted key.
    play(m == AP::PlayOrder ? list.byArrival(position) : list.byKey(position), octave);
}

void Arpeggiator::stepCall()
{
    // Calls alternate: one releases the sounding keys (last played first), and the next plays the
    // pattern. A step is therefore two halves of h samples.
    if (soundingCount > 0) {
        for (int32_t i = soundingCount - 1; i >= 0; --i) {
            const uint8_t off[3] = {MidiRecord::kNoteOff, sounding[i], 64};
            forward(off);
        }
        soundingCount = 0;
    } else if (run == Running) {
        stepCounter = (stepCounter + 1) % 16;
        stepped = true;
        playPattern();
    }
    // A stopping run goes idle without scheduling another call.
    if (run == Stopping) {
        run = Idle;
        return;
    }
    // Without stream info, 22050 samples per quarter is assumed.
    const double samplesPerQuarter = streamInfo ? streamInfo->getSamplesPerQuarter() : 22050.0;
    const double h = double(stepLength) * 0.5 * samplesPerQuarter;
    // Rounds h plus the previous rounding error. With h = 1000.4 the halves come out 1000, 1001,
    // 1000, ...
    const double count = std::trunc(h + remainder + 0.5);
    // A step is at least one sample, whatever the tempo says.
    untilStep = count >= 1.0 ? (count < 1e9 ? int32_t(count) : 1000000000) : 1;
    remainder = h - double(untilStep);
}

int64_t Arpeggiator::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (latchParameter != latchParameterSeen) {
        latchParameterSeen = latchParameter;
        latch = latchParameterSeen;
    }
    const bool on = active;
    // On disable, any running pattern is stopped and its sounding notes released at once. Then
    // pedal state and held keys are resent to the children as plain notes, and keys already
    // released under the pedal get a velocity-0 note-on so the pedal keeps them.
    if (on != activeSeen) {
        activeSeen = on;
        if (on) {
            start();
        } else {
            if (run == Running) {
                run = Stopping;
                stepCall();
            }
            if (pedal) {
                const uint8_t pedalDown[3] = {MidiRecord::kController, MidiRecord::kSustainPedal, 127};
                forward(pedalDown);
            }
            for (int32_t i = 0; i < list.count(); ++i) {
                forward(list.byArrival(i).bytes());
                if (list.isReleased(i) && pedal) {
                    const uint8_t off[3] = {MidiRecord::kNoteOn, list.byArrival(i).key, 0};
                    forward(off);
                }
            }
        }
    }
    // When latch goes off, keys released while latched are dropped, and the run stops if none
    // remain.
    if (latch != latchSeen) {
        latchSeen = latch;
        if (!latch) {
            list.dropReleased();
            if (list.empty())
                stopWhenEmpty();
        }
    }

    const double startPosition = streamInfo ? streamInfo->getPosition() : 0.0;
    const double quartersPerSample = streamInfo ? streamInfo->getQuartersPerSample() : 0.0;
    int32_t done = 0;
    // Renders up to each step, sets the stream position to that step's time for stepCall, then
    // steps. With frames 512, untilStep 100 and 300-sample halves, steps fall at 100 and 400 and
    // the remaining 112 frames leave untilStep at 188. A step exactly at the block end waits for
    // the next block.
    while (run != Idle && untilStep < frames - done) {
        if (untilStep > 0)
            Q2MidiPart::process(context, channels, untilStep, flags, offset + done);
        done += untilStep;
        untilStep = 0;
        if (streamInfo)
            streamInfo->setPosition(startPosition + double(done) * quartersPerSample);
        stepCall();
    }
    if (frames > done)
        Q2MidiPart::process(context, channels, frames - done, flags, offset + done);
    if (run != Idle)
        untilStep -= frames - done;
    // Puts back the stream position that the loop moved.
    if (streamInfo)
        streamInfo->setPosition(startPosition);
    publish();
    return 0;
}

void* Arpeggiator::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id == kStepCounterProperty) {
        propertyInt = shownStep;
        n = 4;
        return &propertyInt;
    }
    if (id == zel::fourCC("stld")) {
        // Activity is 1 while sounding or after a step since the last query; otherwise it decays
        // by 0.3 per query: 1, 0.7, 0.4, 0.1, 0.
        const bool steppedSinceQuery = stepped.exchange(false);
        if (sounds || steppedSinceQuery)
            activity = 1.0f;
        else
            activity = activity - 0.3f > 0.0f ? activity - 0.3f : 0.0f;
        propertyFloat = activity;
        n = 4;
        return &propertyFloat;
    }
    return Q2MidiPart::getProperty(id, size);
}

// TestArp

qxDSP* TestArp::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new TestArp(parent, streamInfo); }

bool TestArp::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return true;
    const uint8_t type = bytes[0];
    // Only note types 0x10..0x1F and 0x80..0x9F with a valid key are mirrored; everything else
    // passes through unchanged.
    if (!((type >= 0x10 && type <= 0x1F) || (type >= 0x80 && type <= 0x9F)) || !MidiRecord::isKey(bytes[1]))
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    // A copy of the record's own length carries the mirrored key.
    uint8_t record[MidiRecord::kNoteSize] = {};
    // Engine note records copy their full kNoteSize, and plain MIDI copies 3 bytes with the rest
    // zeroed. Key 60 becomes 67.
    std::memcpy(record, bytes, type < 0x20 ? size_t(MidiRecord::kNoteSize) : 3);
    record[1] = uint8_t(127 - bytes[1]);
    Q2MidiPart::midiEvent(record, bus, flag);
    return true;
}

} // namespace Zel::Q2
