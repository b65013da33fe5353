/*
 * Implements an arpeggiator that runs several ComplexArp engines side by side. Notes reach noteOn
 * through midiEvent: with the part inactive they pass through, in mono mode engine 0 plays the
 * held notes, and in poly mode each key claims an engine that builds a chord from the enabled
 * intervals snapped to the chosen scale. setParameter writes the shared settings and raises the
 * restart, cyclesChanged and resetChanged flags, which process consumes at the start of the next
 * block. process then cuts the block at each running engine's next event, runs the base part up to
 * that sample with the stream position moved along, and calls that engine's step, which plays or
 * releases a note and schedules the next half step.
 */
#include "PolyArp.h"

#include "Arpeggiator.h"
#include "MidiPartValues.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>

namespace Zel::Q2 {

namespace PA = PolyArpParameters;
using MidiPartValues::indexOf;
using MidiPartValues::unit;

namespace {

// Cycle length used for the '--' option; a countdown loaded with it needs a million steps to reach
// zero.
constexpr int32_t kOff = 1000000;
// Each {a, b} pair gives the alternating gaps, in steps, between firings, in the order of the
// cycle option labels; entry 0 is off.
constexpr PA::CyclePair kCycles[22] = {{kOff, kOff}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {3, 4},
                                       {3, 5},       {3, 6}, {3, 7}, {3, 8}, {4, 5}, {4, 6}, {4, 7}, {4, 8},
                                       {5, 6},       {5, 7}, {5, 8}, {6, 7}, {6, 8}, {7, 8}};
// The accent pairs form their own table, shifted by one entry from kCycles.
constexpr PA::CyclePair kAccents[22] = {{kOff, kOff}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8},
                                        {3, 4},       {3, 5}, {3, 6}, {3, 7}, {3, 8}, {4, 5}, {4, 6}, {4, 7},
                                        {4, 8},       {5, 6}, {5, 7}, {5, 8}, {6, 7}, {6, 8}};
// Step counts for each reset option; the last, for 'Never', is 100000 steps.
constexpr int32_t kResetSteps[13] = {2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 64, 100000};
constexpr int32_t kIntervals[7] = {0, 2, 4, 5, 7, 9, 11};
// Offsets added to a key according to its distance above the scale's root, one row for even scale
// options and one for odd.
constexpr int32_t kScaleOffsets[2][12] = {{0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0}, {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1}};

} // namespace

PA::CyclePair PA::cyclePair(int32_t option, bool accent)
{
    option = option < 0 ? 0 : option > 21 ? 21 : option;
    return accent ? kAccents[option] : kCycles[option];
}

int32_t PA::resetLength(int32_t option) { return kResetSteps[option < 0 ? 0 : option > 12 ? 12 : option]; }

int32_t PA::snapToScale(int32_t key, int32_t scaleOption)
{
    // Scale options come in pairs starting at A, so option / 2 counts semitones above A, and
    // adding 9 turns that into a pitch class with C as 0: option 6 ('C') gives 0, option 0 ('A')
    // gives 9.
    const int32_t rootClass = (scaleOption / 2 + 9) % 12;
    const int32_t d = ((key % 12) - rootClass + 12) % 12;
    const int32_t result = key + kScaleOffsets[scaleOption & 1][d];
    // Results below 0 become 1 and above 127 become 126: key 127 pushed up by 1 ends at 126.
    return result < 0 ? 1 : result > 127 ? 126 : result;
}

const qxParameterDescriptor* PA::table()
{
    static const qxParameterTypeString modeType("Up|Down|Up/Down|Up Alt|Down Alt|Random");
    static const qxParameterTypeString scaleType("A|Am|A#|A#m|B|Bm|C|Cm|C#|C#m|D|Dm|D#|D#m|E|Em|F|Fm|F#|F#m|G|Gm|G#|G#m");
    static const qxParameterTypeString cycleType(
        "--|3|4|5|6|7|8|3/4|3/5|3/6|3/7|3/8|4/5|4/6|4/7|4/8|5/6|5/7|5/8|6/7|6/8|7/8");
    static const qxParameterTypeString resetType("2|3|4|5|6|7|8|12|16|24|32|64|Never");
    const qxParameterTypeOnOff& onOff = EngineTypes::onOff();
    const qxParameterTypePercent& percent = EngineTypes::percent();
    static const qxParameterDescriptor rows[kCount] = {
        {Active, "Active", 0, 1.0f, "On", &onOff, nullptr, 0},
        {Rate, "Rate", 0, 6.0f / 9.0f, "Rate", &ArpeggiatorParameters::rateType(), nullptr, 0},
        {Mode, "Mode", 0, 0.0f, "Mode", &modeType, nullptr, 0},
        {PolyMode, "PolyMode", 0, 1.0f, "Mode", &onOff, nullptr, 0},
        {Scale, "Scale", 0, 0.0f, "Scale", &scaleType, nullptr, 0},
        {Swing, "Swing", 0, 0.0f, "Swing", &percent, nullptr, 0},
        {Gate, "Gate", 0, 0.5f, "Gate", &percent, nullptr, 0},
        {Add2, "Add2", 0, 0.0f, "Add 2nd", &onOff, nullptr, 0},
        {Add3, "Add3", 0, 1.0f, "Add 3rd", &onOff, nullptr, 0},
        {Add4, "Add4", 0, 0.0f, "Add 4th", &onOff, nullptr, 0},
        {Add5, "Add5", 0, 1.0f, "Add Fifth", &onOff, nullptr, 0},
        {Add6, "Add6", 0, 0.0f, "Add Sixth", &onOff, nullptr, 0},
        {Add7, "Add7", 0, 0.0f, "Add Seventh", &onOff, nullptr, 0},
        {AddOctave1, "AddOctave1", 0, 1.0f, "Add Octave 1", &onOff, nullptr, 0},
        {AddOctave2, "AddOctave2", 0, 0.0f, "Add Octave 2", &onOff, nullptr, 0},
        {AddOctave3, "AddOctave3", 0, 0.0f, "Add Octave 3", &onOff, nullptr, 0},
        {AccentEvery, "AccentEvery", 0, 0.0f, "Accent Every x Steps", &cycleType, nullptr, 0},
        {BreakEvery, "BreakEvery", 0, 0.0f, "Break Every x Steps", &cycleType, nullptr, 0},
        {CombineEvery, "CombineEvery", 0, 0.0f, "Combine Every x Steps", &cycleType, nullptr, 0},
        {ResetEvery, "ResetEvery", 0, 0.0f, "Reset Every x Steps", &resetType, nullptr, 0},
    };
    return rows;
}

namespace {
// Builds the table's statics while the library loads.
[[maybe_unused]] const qxParameterDescriptor* const polyArpTableAtLoad = PA::table();
} // namespace

// ComplexArp

void PolyArp::ComplexArp::takeTempo(const qxStreamInfo* info)
{
    // Without stream info the previous tempo stays.
    if (!info)
        return;
    quartersPerSample = info->getQuartersPerSample();
    samplesPerQuarter = info->getSamplesPerQuarter();
}

// Arms the engine for a root key. The list holds the key plus every enabled added degree, each
// snapped to the scale, for the base octave and each enabled extra octave. With scale C and Add3,
// Add5 and AddOctave1 on, key 60 gives 60, 64, 67, 72, 76 and 79.
void PolyArp::ComplexArp::fillChord(int32_t key)
{
    root = key;
    list.clear();
    heldByPedal = false;
    stopPending = false;
    state = Armed;
    age = 0.0;
    const int32_t scaleOption = part->scale;
    for (int32_t o = 0; o < 4; ++o) {
        // adds[6..8] switch the three extra octaves, and adds[0..5] the added degrees.
        if (o > 0 && !part->adds[5 + o])
            continue;
        for (int32_t j = 0; j < 7; ++j) {
            if (j > 0 && !part->adds[j - 1])
                continue;
            const int32_t k = PA::snapToScale(key + kIntervals[j] + 12 * o, scaleOption);
            list.addNote(k);
        }
    }
}

// Ends the sounding note and rewinds the pattern; each countdown is reloaded from pairA, the
// accent one to 0, so an enabled accent lands on the first step.
void PolyArp::ComplexArp::resetPattern()
{
    if (soundingKey >= 0) {
        part->noteOff(soundingKey);
        soundingKey = -1;
    }
    resetRequest = false;
    counter = 0;
    countdown[BreakCycle] = part->pairA[BreakCycle] - 1;
    toggle[BreakCycle] = true;
    countdown[AccentCycle] = part->pairA[AccentCycle] < kOff ? 0 : kOff;
    toggle[AccentCycle] = false;
    countdown[CombineCycle] = part->pairA[CombineCycle];
    toggle[CombineCycle] = true;
    // When Combine is enabled, the first step already starts a combined pair.
    combineHold = part->pairA[CombineCycle] < 100 ? 3 : 0;
    stepOffset = 0;
}

// The first event happens time samples into the current block, using the swing phase, swing and
// gate passed in.
void PolyArp::ComplexArp::start(bool swing, int32_t time, double swingIn, double gateIn)
{
    swingToggle = swing;
    swingAmount = swingIn;
    gateFraction = gateIn;
    stopPending = false;
    resetPattern();
    state = Running;
    stepLength = part->rateStep;
    advance();
    carry = 0.0;
    samplesToNext = time;
}

void PolyArp::ComplexArp::stop()
{
    list.clear();
    state = Idle;
    heldByPedal = false;
    if (soundingKey >= 0) {
        part->noteOff(soundingKey);
        soundingKey = -1;
    }
}

void PolyArp::ComplexArp::advance()
{
    bool accented = false;
    // Even counters begin a step (note or break) and odd ones end it; counter / 2 is the step
    // number.
    if (counter % 2 == 0) {
        const int32_t length = part->resetSteps;
        // The pattern restarts when the step number reaches ResetEvery, or when process requested
        // a reset after that setting changed.
        if (counter / 2 == length || resetRequest)
            resetPattern();
        bool fired[3] = {};
        for (int32_t c = 0; c < 3; ++c) {
            // Trace with Break pair {3, 4}: reset loads 2, so breaks fire at steps 2, 6, 9 and 13,
            // with gaps alternating 4 and 3.
            if (countdown[c] == 0) {
                fired[c] = true;
                countdown[c] = toggle[c] ? part->pairB[c] : part->pairA[c];
                toggle[c] = !toggle[c];
            }
            --countdown[c];
        }
        // A break step ignores the accent and combine firings of that step.
        kind = fired[BreakCycle] ? Break : NoteStart;
        if (!fired[BreakCycle]) {
            if (fired[CombineCycle])
                combineHold = 3;
            accented = fired[AccentCycle];
        }
    } else {
        kind = NoteEnd;
    }
    const int32_t L = list.count;
    // With an empty list there is no key; the step still runs on time but plays nothing.
    if (L <= 0) {
        nextKey = -1;
        return;
    }
    // Breaks raise stepOffset, so the pattern position does not move across a break step.
    const int32_t p = counter / 2 - stepOffset;
    const int32_t m = ((p % L) + L) % L;
    int32_t position = m;
    auto alternate = [&] {
        // The alternate orders jump by two: 5 notes give 0, 2, 4, 1, 3; with an even count, e
        // shifts every other pass by one, so 4 notes give 0, 2, 1, 3.
        const int32_t e = L % 2 ? 0 : ((2 * p / L) % 2 + 2) % 2;
        return (((2 * p + e) % L) + L) % L;
    };
    switch (int32_t(part->mode)) {
    case PA::Down:
        position = L - 1 - m;
        break;
    case PA::UpDown:
        if (L == 1) {
            position = 0;
        } else {
            // Up/Down bounces without repeating the ends: 4 notes give 0, 1, 2, 3, 2, 1.
            const int32_t period = 2 * L - 2;
            const int32_t r = ((p % period) + period) % period;
            position = r > L - 1 ? period - r : r;
        }
        break;
    case PA::UpAlt:
        position = alternate();
        break;
    case PA::DownAlt:
        position = L - 1 - alternate();
        break;
    case PA::Random:
        position = part->rng.next() % L;
        break;
    default:
        break;
    }
    nextKey = uint8_t(list.notes[position]);
    // Accented steps play at velocity 127, the others at 90.
    nextVelocity = accented ? 127 : 90;
}

void PolyArp::ComplexArp::step(int32_t time)
{
    // A pending stop takes effect at the engine's next event and leaves it Idle with nothing more
    // scheduled.
    if (state == Running && stopPending) {
        stop();
        return;
    }
    if (kind == NoteStart) {
        // combineHold counts 3, 2, 1, 0 over the half steps of a combined pair. The note starts at
        // 3, neither the release at 2 nor the next start at 1 happens, and the release at 0 ends
        // one note that spans two steps.
        if ((combineHold == 0 || combineHold == 3) && nextKey >= 0) {
            soundingKey = nextKey;
            part->playNote(nextKey, nextVelocity);
        }
    } else if (kind == NoteEnd) {
        if (soundingKey >= 0 && combineHold == 0) {
            part->noteOff(soundingKey);
            soundingKey = -1;
        }
    } else {
        // A break plays nothing and shifts the pattern offset.
        ++stepOffset;
    }
    if (combineHold != 0)
        --combineHold;
    ++counter;
    // advance sets kind for the next event, and the wait computed below depends on it.
    advance();
    double quarters;
    if (kind == NoteEnd) {
        // Before a release, the wait is the gate share of a swung step length; swing shortens and
        // lengthens alternate steps, so full Swing (1/6) gives 5/6 and 7/6 of the rate step.
        stepLength = double(part->rateStep) * (swingToggle ? 1.0 - swingAmount : 1.0 + swingAmount);
        quarters = gateFraction * stepLength;
    } else {
        // Before the next start or break, the wait is the rest of the step.
        quarters = stepLength * (1.0 - gateFraction);
    }
    // Converts quarters to samples from the block start and adds the previous rounding remainder
    // so times do not drift: 0.125 quarters at 22050 samples per quarter is 2756.25, rounded to
    // 2756 with 0.25 carried.
    const double x = quarters * samplesPerQuarter + double(time) + carry;
    // At least one sample per half step, whatever the tempo says.
    const double next = std::max(std::trunc(x + 0.5), double(time) + 1.0);
    // Times of 1e9 samples or more become kNever.
    samplesToNext = next < 1e9 ? int32_t(next) : kNever;
    carry = x - next;
    if (kind != NoteEnd) {
        // The swing phase flips once per step, at each start or break. New Swing and Gate values
        // are taken only on every second flip, so a short/long pair keeps its settings.
        const bool wasSet = swingToggle;
        swingToggle = !swingToggle;
        if (wasSet) {
            swingAmount = part->swingAmount;
            gateFraction = part->gateFraction;
        }
    }
}

// PolyArp

qxDSP* PolyArp::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new PolyArp(parent, streamInfo); }

PolyArp::PolyArp(qxDSP* owner, qxStreamInfo* info) : Q2MidiPart(owner, info)
{
    // Engines get their owner and tempo before any parameter is applied.
    for (ComplexArp& e : engines) {
        e.part = this;
        e.takeTempo(info);
    }
    bindParameterTable(PA::table(), PA::kCount, PA::kCount);
    MidiPartValues::applyStored(*this, publicCount);
    // Applying the stored values can raise these flags; at construction no engine runs, so they
    // are cleared.
    restart = false;
    cyclesChanged = false;
    resetChanged = false;
}

void PolyArp::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= totalCount)
        return;
    x = unit(x);
    qxDSP::setParameter(index, x);
    const int32_t i = indexOf(table, index, x);
    switch (index) {
    case PA::Active:
        // Restarts only when the on/off value really changes; exchange returns the previous one.
        if (active.exchange(i == 1) != (i == 1))
            restart = true;
        break;
    case PA::PolyMode:
        if (poly.exchange(x > 0.5f) != (x > 0.5f))
            restart = true;
        break;
    case PA::Rate:
        rateStep = ArpeggiatorParameters::stepQuarters(i);
        break;
    case PA::Mode:
        mode = i;
        break;
    case PA::Scale:
        scale = i;
        break;
    case PA::Swing:
        // Swing 0..1 becomes 0..1/6 of a step.
        swingAmount = double(x) / 6.0;
        break;
    case PA::Gate:
        // Gate 0..1 becomes 0.05..0.99 of a step.
        gateFraction = 0.94 * double(x) + 0.05;
        break;
    case PA::AccentEvery:
    case PA::BreakEvery:
    case PA::CombineEvery: {
        // Each cycle row stores its pair for the engines to read; cyclesChanged lets process
        // restart countdowns parked at the off value.
        const Cycle c = index == PA::AccentEvery ? AccentCycle : index == PA::BreakEvery ? BreakCycle : CombineCycle;
        const PA::CyclePair pair = PA::cyclePair(i, c == AccentCycle);
        pairA[c] = pair.a;
        pairB[c] = pair.b;
        cyclesChanged = true;
        break;
    }
    case PA::ResetEvery: {
        const int32_t length = PA::resetLength(i);
        // Only a real change requests a reset.
        if (resetSteps.exchange(length) != length)
            resetChanged = true;
        break;
    }
    default:
        // The remaining rows are the interval and octave switches, stored from adds[0] onward,
        // counted from Add2.
        adds[index - PA::Add2] = x > 0.5f;
        break;
    }
}

bool PolyArp::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    for (ComplexArp& e : engines) {
        e.state = ComplexArp::Idle;
        e.soundingKey = -1;
        e.list.clear();
        // Idle engines keep a distant next time.
        e.samplesToNext = 99999999;
        e.takeTempo(streamInfo);
    }
    MidiPartValues::applyStored(*this, publicCount);
    list.clear();
    hold = false;
    // Engines are idle: nothing to restart, no cycle or reset to carry over.
    restart = false;
    cyclesChanged = false;
    resetChanged = false;
    return true;
}

void PolyArp::transportChanged(uint32_t, double)
{
    // Tempo is read again on every transport change.
    for (ComplexArp& e : engines)
        e.takeTempo(streamInfo);
}

void PolyArp::noteOff(int32_t key)
{
    const uint8_t off[3] = {MidiRecord::kNoteOff, uint8_t(key), 0};
    // Sends a plain note-off, status 0x80 with velocity 0, and clears the key's sounding flag.
    forward(off);
    sounding[key] = 0;
}

void PolyArp::playNote(int32_t key, int32_t velocity)
{
    // Flags activity for the 'stld' display query.
    notePlayed = true;
    // A key that is already sounding is released first, so repeating a key retriggers it.
    if (sounding[key])
        noteOff(key);
    NoteRecord r;
    r.key = uint8_t(key);
    r.velocity = uint8_t(velocity);
    r.level = 1.0f;
    forward(r.bytes());
    sounding[key] = 1;
}

void PolyArp::monoList(ComplexArp& e)
{
    // Engine 0 gets the held keys in the list's byKey order.
    e.list.clear();
    for (int32_t i = 0; i < list.count(); ++i)
        e.list.addNote(list.byKey(i).key);
}

void PolyArp::startAt(ComplexArp& e, bool swingToggle, int32_t time)
{
    e.age = 0.0;
    e.start(swingToggle, time, swingAmount, gateFraction);
}

void PolyArp::noteOn(const NoteRecord& note)
{
    // When inactive, notes are only recorded and passed on.
    if (!active) {
        list.add(note, false);
        forward(note.bytes());
        return;
    }
    if (!poly) {
        list.add(note, true);
        ComplexArp& e = engines[0];
        monoList(e);
        // Mono mode starts engine 0 only when it is not running; further notes just refresh its
        // list.
        if (e.state != ComplexArp::Running && !list.empty()) {
            e.root = list.byKey(0).key;
            e.heldByPedal = false;
            startAt(e, false, 0);
        }
        return;
    }
    int32_t chosen = 0;
    double best = 0.0;
    int32_t joinable = -1;
    for (int32_t i = 0; i < kEngines; ++i) {
        const ComplexArp& e = engines[i];
        // Idle engines score 0 and win. Among running engines the lowest 1/age wins, which is the
        // one running longest, and ties keep the lower index.
        const double score = e.state == ComplexArp::Idle ? 0.0 : 1.0 / std::max(e.age, 1e-5);
        if (i == 0 || score < best) {
            chosen = i;
            best = score;
        }
        // A running engine whose counter is 1 has played its first note and not yet released it.
        if (joinable < 0 && e.state == ComplexArp::Running && e.counter == 1)
            joinable = i;
    }
    ComplexArp& e = engines[chosen];
    if (e.state == ComplexArp::Running)
        e.stop();
    if (joinable == chosen)
        joinable = -1;
    bool running = false;
    for (const ComplexArp& other : engines)
        running = running || other.state == ComplexArp::Running;
    if (joinable >= 0) {
        // The chosen engine becomes a full copy of the joinable engine, timing and pattern
        // included, and then takes the new key's chord.
        e = engines[joinable];
        e.root = note.key;
        // The chord is built on a copy because fillChord would set the engine back to Armed.
        ComplexArp chord = e;
        chord.fillChord(note.key);
        e.list = chord.list;
        e.heldByPedal = false;
        e.stopPending = false;
        return;
    }
    e.fillChord(note.key);
    // While any engine runs, the new one stays Armed; process starts it at the next note start or
    // break of a running engine, so it falls on the same grid.
    if (!running)
        startAt(e, false, 0);
}

bool PolyArp::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    if (!bytes)
        return true;
    switch (bytes[0] >> 4) {
    case 0x1:
    case 0x6:
        // Note records with a key of 128 or more are dropped.
        if (MidiRecord::isKey(bytes[1]))
            noteOn(NoteRecord::from(bytes));
        return true;
    case 0x9:
        // A note-on with velocity 0 falls through to the note-off handling.
        if (bytes[2] > 0) {
            if (MidiRecord::isKey(bytes[1])) {
                NoteRecord r;
                r.key = bytes[1];
                r.velocity = bytes[2];
                r.level = 1.0f;
                noteOn(r);
            }
            return true;
        }
        [[fallthrough]];
    case 0x8: {
        if (!MidiRecord::isKey(bytes[1]))
            return true;
        const int32_t key = bytes[1];
        if (!active) {
            // When inactive, note-offs update the held list and pass through.
            list.remove(key, hold);
            forward(bytes);
            return true;
        }
        if (!poly) {
            // In mono mode engine 0 stops when remove returns true while it runs; otherwise, while
            // notes remain held, it takes the updated list, and the note-off itself is not
            // forwarded.
            const bool empty = list.remove(key, latch);
            ComplexArp& e = engines[0];
            if (empty && e.state == ComplexArp::Running)
                e.stop();
            else if (!list.empty())
                monoList(e);
            return true;
        }
        for (int32_t i = 0; i < kEngines; ++i) {
            ComplexArp& e = engines[i];
            if (e.state != ComplexArp::Running || e.root != key)
                continue;
            bool otherRunning = false, otherArmed = false;
            for (int32_t j = 0; j < kEngines; ++j) {
                if (j == i)
                    continue;
                otherRunning = otherRunning || engines[j].state == ComplexArp::Running;
                otherArmed = otherArmed || engines[j].state == ComplexArp::Armed;
            }
            // Releasing a chord's root: with the pedal down, the engine waits for the pedal. If it
            // is the only running engine and another is armed, it stops at its next event so the
            // armed one can start in step; otherwise it stops now.
            if (hold)
                e.heldByPedal = true;
            else if (!otherRunning && otherArmed)
                e.stopPending = true;
            else
                e.stop();
        }
        return true;
    }
    case 0xB:
        if (bytes[1] == MidiRecord::kSustainPedal) {
            // Pedal values above 63 count as down and set both hold and latch.
            latch = hold = bytes[2] > 63;
            if (!hold)
                for (ComplexArp& e : engines)
                    if (e.heldByPedal)
                        e.stop();
            // While active, the pedal is consumed; otherwise it is forwarded.
            if (active)
                return true;
        } else if (MidiRecord::clearsNotes(bytes[1])) {
            // All-sound-off and all-notes-off also reset the arpeggiator, since process stops
            // every engine on the next block; the controller itself is forwarded as well.
            restart = true;
            for (int32_t& s : sounding)
                s = 0;
            list.clear();
        }
        break;
    default:
        break;
    }
    forward(bytes);
    return true;
}

int32_t PolyArp::nextDue() const
{
    // Picks the running engine with the smallest samplesToNext, the lower index on ties, or -1
    // when none runs.
    int32_t due = -1;
    for (int32_t i = 0; i < kEngines; ++i)
        if (engines[i].state == ComplexArp::Running && (due < 0 || engines[i].samplesToNext < engines[due].samplesToNext))
            due = i;
    return due;
}

int64_t PolyArp::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Flags raised by setParameter and midiEvent are applied first, each taken with exchange so it
    // is handled once.
    if (restart.exchange(false)) {
        for (ComplexArp& e : engines)
            e.stop();
        const uint8_t allOff[3] = {MidiRecord::kController, MidiRecord::kAllNotesOff, 0};
        forward(allOff);
    }
    if (cyclesChanged.exchange(false)) {
        for (ComplexArp& e : engines) {
            if (e.state != ComplexArp::Running)
                continue;
            // Countdowns above 10000 are parked at the off value and restart from the new pair;
            // countdowns already running continue.
            if (e.countdown[BreakCycle] > 10000)
                e.countdown[BreakCycle] = pairA[BreakCycle] - 1;
            if (e.countdown[AccentCycle] > 10000)
                e.countdown[AccentCycle] = pairA[AccentCycle] < kOff ? 0 : kOff;
            if (e.countdown[CombineCycle] > 10000)
                e.countdown[CombineCycle] = pairA[CombineCycle];
        }
    }
    // Each running engine takes the reset at its next step start.
    if (resetChanged.exchange(false))
        for (ComplexArp& e : engines)
            if (e.state == ComplexArp::Running)
                e.resetRequest = true;

    const double startPosition = streamInfo ? streamInfo->getPosition() : 0.0;
    const double quartersPerSample = streamInfo ? streamInfo->getQuartersPerSample() : 0.0;
    int32_t done = 0;
    for (;;) {
        const int32_t due = nextDue();
        // Due times before the block start count as 0.
        int32_t e = due < 0 ? kNever : std::max(engines[due].samplesToNext, 0);
        const int32_t cut = std::min(e, frames);
        if (cut > done) {
            // The base part runs only up to the event's sample, with the offset and stream
            // position moved to match, so events sent by step fall between sub-blocks.
            Q2MidiPart::process(context, channels, cut - done, flags, offset + done);
            done = cut;
            if (streamInfo)
                streamInfo->setPosition(startPosition + double(done) * quartersPerSample);
        }
        // An event at or past the block end waits for a later block.
        if (e >= frames)
            break;
        ComplexArp& engine = engines[due];
        // Armed engines start at the due engine's note start or break, copying its swing phase,
        // swing and gate so they run in step.
        if (engine.kind != ComplexArp::NoteEnd)
            for (int32_t i = 0; i < kEngines; ++i)
                if (i != due && engines[i].state == ComplexArp::Armed) {
                    engines[i].age = 0.0;
                    engines[i].start(engine.swingToggle, e, engine.swingAmount, engine.gateFraction);
                }
        // step either moves this engine's time at least one sample later or leaves it Idle, so the
        // loop ends.
        engine.step(e);
    }
    for (ComplexArp& e : engines) {
        if (e.state == ComplexArp::Idle)
            continue;
        // Ages advance in quarters for every armed or running engine.
        e.age += double(frames) * e.quartersPerSample;
        // Times are rebased onto the next block.
        if (e.samplesToNext > 0)
            e.samplesToNext -= frames;
    }
    // The stream position goes back to its value at the block start.
    if (streamInfo)
        streamInfo->setPosition(startPosition);
    bool sounds = false;
    for (const ComplexArp& e : engines)
        sounds = sounds || e.soundingKey >= 0;
    anySounding = sounds;
    return 0;
}

void* PolyArp::getProperty(uint32_t id, int32_t* size)
{
    if (id != zel::fourCC("stld"))
        return Q2MidiPart::getProperty(id, size);
    // activity is 1 while a note sounds or one was played since the last query, and otherwise
    // drops by 0.3 per query: 1, 0.7, 0.4, 0.1, 0.
    const bool playedSinceQuery = notePlayed.exchange(false);
    if (anySounding || playedSinceQuery)
        activity = 1.0f;
    else
        activity = activity - 0.3f > 0.0f ? activity - 0.3f : 0.0f;
    propertyFloat = activity;
    if (size)
        *size = 4;
    return &propertyFloat;
}

} // namespace Zel::Q2
