/*
 * Turns held keys into voiced chords and drives pattern playback. Keys in the octave just above
 * kKeyThreshold pick one of twelve patterns by pitch class, and higher keys detect, correct or
 * create a chord. startChord voices that chord and queues its notes, tagging each queued record
 * with an owner so that it can be cancelled by owner. The spread of each onset is measured to set
 * the start delays used in arpeggio mode. Patterns arrive as properties and are published to the
 * audio thread. shown* atomics and change flags carry state to getProperty and to idle, which
 * tells the observer.
 */
#include "ChordProcessor.h"

#include "ChordSeqMultiPatternModel.h"
#include "ChordSeqPatternModel.h"
#include "ChordSeqRandomize.h"
#include "Q2Patch.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelLogging.h"
#include "zelStreamInfo.h"

#include <cstdio>
#include <cstring>

namespace Zel::Q2 {

namespace CP = ChordProcessorParameters;
using zel::fourCC;

namespace {
constexpr int32_t kCaptureFrames = 5000;
constexpr int32_t kForgetFrames = 70000;
constexpr int32_t kStopFrames = 100;
// An onset is the set of note-ons that arrive within this many frames of its first key.
constexpr int32_t kOnsetFrames = 5000;
// Cap on each measured spread, in frames.
constexpr int32_t kSpreadLimit = 1200;

// Owners of the queued records.
enum Owner : uint8_t { DirectChord = 0, NoteOnStep = 1, NoteOffStep = 2, StrumNote = 3, DelayedStart = 4 };
} // namespace

qxDSP* ChordProcessor::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new ChordProcessor(parent, streamInfo); }

// Each pattern starts empty with a four-beat loop and is published and taken at once, so the audio
// side begins with an empty pattern. multiModel holds a reference to model and must be made after
// it.
ChordProcessor::ChordProcessor(qxDSP* owner, qxStreamInfo* info) : Q2MidiPartArp(owner, info)
{
    Chords::prepareTables();
    ChordRecord empty;
    empty.loopEnd = 4.0f;
    for (int32_t p = 0; p < kPatternCount; ++p) {
        patterns[p] = empty;
        saved[p] = empty;
        toAudio[p].publish(empty);
        toAudio[p].take();
    }
    // Every byte is set to 0xFF, which reads as −1 in signed integers.
    std::memset(slots, -1, sizeof slots);
    for (int32_t v = 0; v < Chords::kVoices; ++v)
        sequencedVoices[v] = referenceVoices[v] = -1;
    for (int32_t& t : transportOut)
        t = -1;
    randomizer = std::make_unique<ChordSeqRandomize>(1);
    model = std::make_unique<ChordSeqPatternModel>(*this);
    multiModel = std::make_unique<ChordSeqMultiPatternModel>(*this, *model);
    bindParameterTable(CP::table(), CP::kPublic, CP::kCount);
    for (int32_t i = 0; i < CP::kCount; ++i)
        if (i != CP::Dummy1 && i != CP::Dummy2)
            setParameter(i, getParameter(i));
    if (streamInfo)
        sampleRate = streamInfo->getSampleRate();
    // Cleared last, so nothing raised during the parameter pass above stays pending.
    speedChanged.store(false);
    revoiceRequest.store(false);
}

ChordProcessor::~ChordProcessor() = default;

void ChordProcessor::setEditorClock(SecondsClock clock)
{
    // multiModel is dropped first because it refers to the model that is about to be replaced.
    multiModel.reset();
    model = std::make_unique<ChordSeqPatternModel>(*this, std::move(clock));
    multiModel = std::make_unique<ChordSeqMultiPatternModel>(*this, *model);
    model->notifyDataChanged();
}

bool ChordProcessor::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    for (int32_t i = 0; i < CP::kCount; ++i)
        if (i != CP::Dummy1 && i != CP::Dummy2)
            setParameter(i, getParameter(i));
    if (streamInfo) {
        sampleRate = streamInfo->getSampleRate();
        readTiming();
        barLength = PhraseFiles::foldBarLength(streamInfo->getBarLength());
    }
    // Each prepare ends with playback stopped, whatever it was doing before.
    stop();
    return true;
}

void ChordProcessor::send3(uint8_t a, uint8_t b, uint8_t c)
{
    const uint8_t m[3] = {a, b, c};
    forward(m);
}

void ChordProcessor::queueControl(uint8_t code, uint8_t k)
{
    // A control record: code, then its argument, such as the owner to cancel.
    const uint8_t m[3] = {kQueueControl, code, k};
    queueEvent(m);
}

void ChordProcessor::tellInstance(uint32_t id, const void* data, uint32_t size)
{
    qxDSP* patchOwner = getOwner();
    // The instance is two levels up, the owner of the patch; nothing is sent when either is
    // missing.
    qxDSP* instance = patchOwner ? patchOwner->getOwner() : nullptr;
    if (instance)
        instance->setProperty(id, data, size);
}

// ---- MIDI input ----

bool ChordProcessor::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return false;
    // While inactive, every event passes through untouched.
    if (!active)
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    // skipRegistration applies to one event only and is cleared before any early return.
    const bool skip = skipRegistration;
    skipRegistration = false;
    const uint8_t status = bytes[0];
    const uint8_t kind = status & 0xF0;
    // Controllers 120 and 123 stop playback and are then passed on.
    if (kind == 0xB0 && (bytes[1] == 120 || bytes[1] == 123)) {
        stop();
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    }
    const bool engineNote = status == QueuedMidiEvent::EngineNote;
    if (!engineNote && kind != 0x90 && kind != 0x80)
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    const int32_t key = engineNote ? (bytes[1] + bytes[4]) & 0x7F : bytes[1] & 0x7F;
    if (kind != 0x80 && bytes[2] > 0) {
        // Note-ons below the threshold are swallowed; note-offs below it are ignored as well.
        if (key < kKeyThreshold)
            return true;
        noteOn(key, bytes[2], !skip);
        return true;
    }
    if (key >= kKeyThreshold)
        noteOff(key);
    return true;
}

void ChordProcessor::noteOn(int32_t key, int32_t velocity, bool registered)
{
    justStarted = false;
    editorVelocity = velocity;
    if (velocityReset) {
        velocityReset = false;
        maxVelocity = 0;
    }
    if (registered)
        held.addNote(key);
    stopTimer = -1;
    maxVelocity = velocity > maxVelocity ? velocity : maxVelocity;
    defineChord();
    announceChord();
    // Keys from the threshold up to 11 above it choose a pattern by pitch class, so a D picks
    // pattern 2; detectChord ignores them.
    if (key < kKeyThreshold + 12) {
        const int32_t p = key % 12;
        const bool changed = p != currentPattern;
        currentPattern = p;
        shownPattern.store(p);
        patternNameChanged.store(true);
        if (changed && playing)
            resync();
        patternChangedFlag.store(true);
        setChangedFlag.store(true);
    }
    onsetNoteOn();
    bool afterStart = true;
    if (!playing) {
        // When stopped, an arpeggio with a measured delay waits stoppedDelay frames through a
        // DelayedStart record instead of starting at once.
        if (!arpeggio || delay < 1) {
            startChord();
        } else {
            uint8_t r[16] = {QueuedMidiEvent::WrappedMidi, 10};
            zel::storeLE32(r + 8, uint32_t(stoppedDelay));
            zel::storeLE32(r + 12, DelayedStart);
            queueEvent(r);
        }
    } else if (arpeggio) {
        afterStart = false;
        if (delay > 0) {
            // pendingStart lets only one delayed start wait at a time; startChord clears it.
            if (!pendingStart) {
                pendingStart = true;
                uint8_t r[16] = {QueuedMidiEvent::WrappedMidi, 10};
                zel::storeLE32(r + 8, uint32_t(delay));
                zel::storeLE32(r + 12, DelayedStart);
                queueEvent(r);
            }
        } else {
            startChord();
            correctWrongNotes();
            resync();
        }
    } else {
        startChord();
    }
    if (afterStart) {
        justStarted = true;
        // The instance is told to play only once, on the first start.
        if (!sentPlay) {
            sentPlay = true;
            const uint8_t one = 1;
            tellInstance(fourCC("play"), &one, 1);
        }
        postLine("PLAY !!!!");
    }
}

void ChordProcessor::noteOff(int32_t key)
{
    held.removeNote(key);
    // Nothing happens until the last key is released.
    if (!held.empty())
        return;
    // Outside arpeggio and playback the chord is cut at once, and the forget timer starts.
    if (!arpeggio && !playing) {
        forgetTimer = 0;
        releaseChord();
    }
    // The maximum velocity is reset at the next onset rather than now.
    velocityReset = true;
    // Playback stops after the last release unless latch or an editor start holds it.
    if ((playing || justStarted) && !latch && !editorStarted) {
        stopTimer = 0;
        forgetTimer = 0;
    }
    justStarted = false;
}

// ---- onsets ----

void ChordProcessor::onsetNoteOn()
{
    // A counter below 0 means no onset has begun yet.
    if (onsetCounter < 0 || onsetCounter >= kOnsetFrames) {
        // A counter that reached 5000 ends the onset (it stops growing there).
        if (onsetCounter >= 0 && furtherNoteOns >= 2) {
            spreads[spreadIndex] = spread;
            spreadIndex = (spreadIndex + 1) % 3;
            recomputeOnsetValues();
        }
        onsetCounter = 0;
        furtherNoteOns = 0;
    } else {
        ++furtherNoteOns;
    }
    // Each note-on records the frames since the onset's first key, so the last key sets the
    // spread: keys at 0, 300 and 800 frames give 800.
    spread = onsetCounter;
    shownSpread.store(spread);
}

void ChordProcessor::recomputeOnsetValues()
{
    int32_t m = 0, sum = 0;
    for (int32_t s : spreads) {
        // Spreads 900, 1500 and 300 cap to 900, 1200 and 300, giving m = 1200 and a = 800.
        const int32_t v = s > kSpreadLimit ? kSpreadLimit : s;
        m = v > m ? v : m;
        sum += v;
    }
    const int32_t a = sum / 3;
    // Create mode never delays.
    if (chordMode == CP::Create) {
        delay = stoppedDelay = 0;
        return;
    }
    switch (correctMode) {
    case CP::Kept:
        delay = 0, stoppedDelay = a;
        break;
    case CP::Choked:
        // Choked mode uses 4 × 1200 / 3 = 1600 frames while playing, and the average when stopped.
        delay = 4 * m / 3, stoppedDelay = a;
        break;
    // Any other mode waits the average while playing and starts at once when stopped.
    default:
        delay = a, stoppedDelay = 0;
        break;
    }
}

// ---- chord definition ----

void ChordProcessor::defineChord()
{
    if (chordMode == CP::Create)
        createChord(false);
    else
        detectChord();
}

void ChordProcessor::correctChord()
{
    // Fits the chord to the scale type and key root.
    const Chords::Chord c = Chords::correct({chordType, chordRoot}, scaleType, keyRoot);
    chordType = c.type;
    chordRoot = c.root;
}

void ChordProcessor::detectChord()
{
    int32_t keys[128];
    int32_t n = 0;
    // Only keys above the pattern octave take part in detection.
    for (int32_t i = 0; i < held.count; ++i)
        if (held.notes[i] >= kKeyThreshold + 12)
            keys[n++] = held.notes[i];
    const bool correcting = chordMode == CP::DetectCorrect;
    // With no chord keys, the previous chord stays, corrected again in DetectCorrect mode.
    if (n == 0) {
        if (correcting)
            correctChord();
        return;
    }
    int32_t lo = keys[0], hi = keys[0];
    for (int32_t i = 1; i < n; ++i) {
        lo = keys[i] < lo ? keys[i] : lo;
        hi = keys[i] > hi ? keys[i] : hi;
    }
    Chords::Chord c = Chords::matchTable(keys, n, n);
    bool corrected = correcting;
    if (c.type < 0) {
        c = {0, lo % 12};
        // Two keys at most 3 semitones apart give type 1 or 2, by whether the lower pitch class is
        // a black key, rooted on the higher.
        if (n == 2 && hi - lo <= 3) {
            c = {Chords::isBlackKey(lo % 12) ? 1 : 2, hi % 12};
        } else if (n == 3) {
            // The three-key check reads the first three entries of held, each of which must lie
            // within 2 semitones below the highest.
            bool close = held.count >= 3;
            for (int32_t i = 0; i < 3 && i < held.count; ++i)
                close = close && hi - held.notes[i] <= 2 && hi - held.notes[i] >= 0;
            if (close)
                c = {3, hi % 12};
        }
    }
    chordType = c.type;
    chordRoot = c.root;
    if (corrected)
        correctChord();
}

void ChordProcessor::createChord(bool fromMemory)
{
    // A key in the pattern octave, or no key at all, keeps the previously created chord.
    const int32_t key = fromMemory ? createdKey : (held.empty() ? -1 : held.last());
    createdKey = key;
    if (key >= kKeyThreshold + 12) {
        createdRoot = key % 12;
        // The degree is counted from the key root: root 2 in key 7 gives (2 − 7 + 12) % 12 = 7.
        createdType = Chords::createType(scaleType, (createdRoot - keyRoot + 12) % 12, createColumn);
    }
    chordRoot = createdRoot;
    chordType = createdType;
}

void ChordProcessor::announceChord()
{
    // A missing root is encoded as 0. The exchange raises the flag only when the code changes, so
    // idle notifies once per change.
    const int32_t code = chordType < 0 ? -1 : chordType * 16 + (chordRoot < 0 ? 0 : chordRoot);
    if (shownChord.exchange(code) != code)
        chordNameChanged.store(true);
}

// ---- voicing ----

void ChordProcessor::addToNoteList(int32_t key, int32_t velocity)
{
    // Duplicate keys are ignored, and notes past kVoices are dropped.
    for (int32_t i = 0; i < noteCountArrival; ++i)
        if (arrival[i].key == key)
            return;
    if (noteCountArrival >= Chords::kVoices)
        return;
    arrival[noteCountArrival++] = {key, velocity};
    int32_t i = noteCountSorted++;
    // Insertion keeps sorted in ascending key order, while arrival keeps the order in which notes
    // came.
    while (i > 0 && sorted[i - 1].key > key) {
        sorted[i] = sorted[i - 1];
        --i;
    }
    sorted[i] = {key, velocity};
    mirrorNotes();
}

void ChordProcessor::clearNoteList()
{
    noteCountArrival = noteCountSorted = 0;
    mirrorNotes();
}

void ChordProcessor::mirrorNotes()
{
    for (int32_t i = 0; i < noteCountSorted; ++i)
        shownNotes[i].store(sorted[i].key, std::memory_order_relaxed);
    // Keys are stored before the count with release, so a reader that acquires the count sees
    // those keys.
    shownNoteCount.store(noteCountSorted, std::memory_order_release);
    shownMaxVelocity.store(maxVelocity, std::memory_order_relaxed);
}

void ChordProcessor::startChord()
{
    pendingStart = false;
    releaseChord();
    // The previous chord is released even when no chord follows.
    if (chordType < 0 || chordRoot < 0)
        return;
    captureTimer = 0;
    forgetTimer = -1;
    // Pending arpeggio note-on steps are cancelled, so they cannot sound over the new chord.
    queueControl(CancelOwner, NoteOnStep);
    clearNoteList();
    const Chords::Chord c{chordType, chordRoot};
    const Chords::VoicingChoice choice = Chords::chooseVoicing(layout, c, referenceVoices, autoInversion, bassLimit);
    const int32_t* row = Chords::voicingRow(layout, chordType, choice.inversion);
    const float hv = humanizeVelocity;
    for (int32_t v = 0; v < Chords::kVoices; ++v) {
        const int32_t value = row[v];
        // Row values below 1 leave that voice silent.
        if (value < 1) {
            voices[v] = 0;
            continue;
        }
        const int32_t note = chordRoot + 12 * choice.shift + value;
        // Blends held velocity with randomness: with hv 0.25, maxVelocity 100 and a generator
        // value of 16384, 75 + 15.9 gives 90.
        const int32_t velocity =
            int32_t((1.0f - hv) * float(maxVelocity) + hv * float(rng.next()) * 127.0f / 32767.0f);
        voices[v] = note;
        // Notes above 127 stay in voices but are never queued.
        if (note > 127)
            continue; // not a MIDI key
        uint8_t r[44] = {QueuedMidiEvent::EngineNote, uint8_t(note), uint8_t(velocity)};
        const float level = 1.0f;
        std::memcpy(r + 12, &level, 4);
        zel::storeLE32(r + 32, 0);
        zel::storeLE32(r + 36, DirectChord);
        queueEvent(r);
    }
}

void ChordProcessor::releaseChord()
{
    // Chord notes still queued are cancelled; those already sent get note-offs here, but only
    // while not playing.
    queueControl(CancelOwner, DirectChord);
    for (int32_t& v : voices) {
        if (v != 0 && !playing && v <= 127)
            send3(0x80, uint8_t(v), 0);
        v = 0;
    }
}

// ---- properties ----

int32_t ChordProcessor::getMarkedKeys(int8_t* keys, int32_t capacity) const
{
    const int32_t n = activeCount.load(std::memory_order_acquire);
    int32_t out = 0;
    // The count is read with acquire first, and the copy stops at capacity.
    for (int32_t i = 0; i < n && out < capacity; ++i)
        keys[out++] = activeNotes[i].load(std::memory_order_relaxed);
    return out;
}

bool ChordProcessor::setProperty(uint32_t id, const void* data, uint32_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (id >= uint32_t(CP::Phrase1) && id < uint32_t(CP::Phrase1 + kPatternCount)) {
        const int32_t p = int32_t(id) - CP::Phrase1;
        ChordRecord& r = patterns[p];
        int32_t count = 0;
        // A pattern record is a 12-byte header starting with the event count, then 12 bytes per
        // event, so count 2 needs 36 bytes.
        if (bytes && size >= 21)
            std::memcpy(&count, bytes, 4);
        // Short records, more than 512 events or fewer bytes than the count needs: empty.
        if (!bytes || size < 21 || count < 0 || count > ChordRecord::kMaxEvents || size < uint32_t(12 + 12 * count)) {
            // A malformed record empties the pattern, which is still published, and the call
            // returns true.
            r.count = 0;
            r.loopStart = 0.0f;
            r.loopEnd = 4.0f;
        } else {
            // Checked in a copy first, so a refused pattern leaves the old one playing and the
            // call returns false.
            ChordRecord in;
            std::memcpy(in.bytes(), bytes, size_t(12 + 12 * count));
            bool playable = playableTime(in.loopStart) && playableTime(in.loopEnd);
            for (int32_t i = 0; i < count && playable; ++i)
                playable = playableTime(in.events[i].position);
            if (!playable) {
                q2Print(0, "ChordProcessor: pattern %d refused: a time beyond %.0f beats", int(p + 1), double(kMaxBeats));
                return false;
            }
            std::memcpy(r.bytes(), in.bytes(), size_t(12 + 12 * count));
        }
        // saved follows every accepted change, so it mirrors what was published.
        saved[p] = r;
        publishPattern(p);
        notifyPatternChanged();
        return true;
    }
    if (id == 40)
        return bytes && size >= 64 && (std::memcpy(editorRecord, bytes, 64), true);
    if (id == 43)
        return importMidiFile(bytes, int32_t(size));
    if (id == 44 || id == fourCC("play")) {
        // Play and stop only raise requests here; the audio thread acts on them.
        editorStartRequest.store(true);
        return true;
    }
    if (id == 45 || id == fourCC("stop") || id == fourCC("Q2zz")) {
        stopRequest.store(true);
        return true;
    }
    if (id == fourCC("prer")) {
        if (bytes && size == 1)
            prerRequest.store(bytes[0] ? 1 : 0);
        return true;
    }
    if (id == fourCC("scal")) {
        if (!bytes || size != 8)
            return true;
        int32_t key[2];
        std::memcpy(key, bytes, 8);
        qxDSP* patchOwner = getOwner();
        // Set only for the duration of the three notifications; root −1 normalises to 11 and is
        // sent as 1.0.
        scaleFromReceived = true;
        if (patchOwner) {
            patchOwner->childParameterChanged(this, CP::ChordMode, 0.5f);
            patchOwner->childParameterChanged(this, CP::Scale, float(key[0] & 1));
            patchOwner->childParameterChanged(this, CP::Root, float(((key[1] % 12) + 12) % 12) / 11.0f);
        }
        scaleFromReceived = false;
        return true;
    }
    if (id == fourCC("Q2pc"))
        return Q2MidiPartArp::setProperty(id, data, size);
    return false;
}

void* ChordProcessor::getProperty(uint32_t id, int32_t* size)
{
    auto answer = [size](void* p, int32_t n) {
        if (size)
            *size = n;
        return p;
    };
    if (id >= uint32_t(CP::Phrase1) && id < uint32_t(CP::Phrase1 + kPatternCount)) {
        ChordRecord& r = patterns[id - CP::Phrase1];
        // The header row plus one row per event: count 3 gives 48 bytes.
        return answer(r.bytes(), (r.count + 1) * 12);
    }
    const int32_t code = shownChord.load();
    const bool shownRunning = shownPlaying.load();
    switch (id) {
    case 41:
        Chords::composeName(code < 0 ? Chords::Chord{} : Chords::Chord{code / 16, code % 16}, nameOut);
        return answer(nameOut, 16);
    case 42:
        std::snprintf(spreadText, sizeof spreadText, "%d ms",
                      int32_t(double(shownSpread.load()) / double(float(sampleRate)) * 1000.0));
        return answer(spreadText, 64);
    case 46:
    case fourCC("tran"):
        // Seven int32 values, of which only entries 1 and 3 change here.
        transportOut[1] = shownRunning ? 1 : 0;
        transportOut[3] = shownIndicator.load();
        return answer(transportOut, 28);
    case 47:
        // While stopped, the position falls through to a null answer.
        if (!shownRunning)
            break;
        positionOut = shownPosition.load();
        return answer(&positionOut, 4);
    case 48:
        return answer(model.get(), int32_t(sizeof(ChordSeqPatternModel)));
    case 49:
        return answer(multiModel.get(), int32_t(sizeof(ChordSeqMultiPatternModel)));
    case 50:
        std::snprintf(patternNameOut, sizeof patternNameOut, "Pattern %u", unsigned(shownPattern.load() & 15) + 1u);
        return answer(patternNameOut, 16);
    case fourCC("CADs"):
        // Root and type, each plus one so that 0 means nothing to show.
        displayRecord[0] = shownRunning && code >= 0 ? code % 16 + 1 : 0;
        displayRecord[1] = shownRunning && code >= 0 ? code / 16 + 1 : 0;
        return answer(displayRecord, 8);
    case fourCC("CADi"): {
        static const int32_t description[5] = {0, 1, 2, 1, 4};
        return answer(const_cast<int32_t*>(description), 20);
    }
    case fourCC("curp"):
        // A negative value means unknown, and it gets a null answer.
        if (shownCurp.load() < 0.0f)
            break;
        positionOut = shownCurp.load();
        return answer(&positionOut, 4);
    case fourCC("lpfr"):
        if (shownLoopFrames.load() < 0)
            break;
        framesOut = shownLoopFrames.load();
        return answer(&framesOut, 4);
    case fourCC("patt"):
        patternOut = shownPattern.load();
        return answer(&patternOut, 4);
    default:
        break;
    }
    // Every buffer returned above is a member that the next call overwrites.
    return answer(nullptr, 0);
}

void ChordProcessor::idle()
{
    auto tell = [this](int32_t index) {
        if (observer)
            observer->notify(this, qxObserver::kUserNotification, index, 0.0f, nullptr, 0);
    };
    // Each flag is exchanged to false, so each change is reported once, from the idle thread
    // rather than the audio thread.
    if (chordNameChanged.exchange(false))
        tell(41);
    if (patternNameChanged.exchange(false))
        tell(50);
    if (transportChangedFlag.exchange(false))
        tell(int32_t(fourCC("tran")));
    if (patternChangedFlag.exchange(false))
        notifyPatternChanged();
    if (modelChangedFlag.exchange(false))
        model->notifyDataChanged();
    if (setChangedFlag.exchange(false))
        multiModel->notifySelectionChanged();
    // The base idle runs after these notifications.
    Q2MidiPartArp::idle();
}

} // namespace Zel::Q2
