/*
 * Turns held MIDI keys into a recognised chord and plays it in one of two ways. With the sequencer
 * off, each onset queues one engine note carrying the chord type, delayed so that the keys of one
 * onset share a trigger window. With the sequencer on, a PhraseCursor walks the selected phrase
 * and schedule queues one event at a time, moving each note onto the chord, and onQueuedEvent asks
 * for the next once the queue is empty. The setting thread stores parameters and raises atomic
 * flags, and it publishes rebuilt phrases through exchanges. takeRequests applies these on the
 * audio thread before each block and each MIDI event.
 */
#include "ChordDetection.h"

#include "qxSharedTypes.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelLogging.h"
#include "zelStreamInfo.h"

#include <cstring>

namespace Zel::Q2 {

namespace CD = ChordDetectionParameters;

namespace {
// Clamps to 0..1; NaN fails both comparisons and becomes 0.
inline float unit(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }
// The swing grid in quarter notes, one per SwingMode entry: 0.125 of a quarter is a 1/32 note.
constexpr float kSwingGrids[4] = {0.125f, 0.25f, 0.5f, 1.0f};
// Bytes of a phrase's engine-note record copied unchanged into the 44-byte queue record.
constexpr int32_t kEngineNoteSize = 32;

// How a phrase note of pitch class p moves for each chord type.
constexpr int8_t kKeyMap[Chords::kTypes][12] = {
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 7, 9, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 9, 9, 10, 11},
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 11, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 11, 11},
    {0, 1, 2, 4, 4, 5, 6, 8, 8, 9, 10, 11}, {0, 1, 2, 4, 4, 5, 6, 8, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 6, 8, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 6, 8, 9, 11, 11}, {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 11},
    {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 10},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 9, 9, 10, 11}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 11, 11}, {0, 1, 1, 4, 4, 5, 6, 7, 8, 9, 10, 10},
};
} // namespace

// Built once, on first call, as a function-local static. The seven public rows come first; the
// loop then fills phrase rows 7..18 and name rows 19..30, which gives the 31 rows of kCount.
const qxParameterDescriptor* CD::table()
{
    static const qxParameterTypeString triggerType("NoteOn|NoteOn/NoteOff");
    static const qxParameterTypeInt latencyType("%d", " ms", 0, 200, 10);
    static const qxParameterTypeInt phraseType("%d", nullptr, 0, 12, 1);
    static const qxParameterTypeString swingType("1/32|1/16/|1/8|1/4");
    static const qxParameterDescriptor* rows = [] {
        static qxParameterDescriptor r[kCount] = {
            {TriggerMode, "TriggerMode", 0, 0.0f, "Trigger Mode", &triggerType, nullptr, 0},
            {Latency, "Latency", 0, 0.0f, "Trigger Window", &latencyType, nullptr, 0},
            {SequencerOn, "SequencerOn", 0, 1.0f, "Sequencer On/Off", &EngineTypes::onOff(), nullptr, 0},
            {CurPhrase, "CurPhrase", 0, 0.0f, "Current Phrase", &phraseType, nullptr, 0},
            {Latch, "Latch", 0, 0.0f, "Trigger Window", &EngineTypes::onOff(), nullptr, 0},
            {SwingDepth, "SwingDepth", 0, 0.0f, "Swing", &EngineTypes::percent(), nullptr, 0},
            {SwingMode, "SwingMode", 0, 0.0f, "Swing Mode", &swingType, nullptr, 0},
        };
        for (int32_t i = 0; i < ChordDetection::kPhrases; ++i) {
            r[Phrase1 + i] = {Phrase1 + i, PhraseFiles::phraseId(i), 0, 0.0f, PhraseFiles::phraseLabel(i), nullptr,
                              nullptr, 0};
            r[PhraseName1 + i] = {PhraseName1 + i, PhraseFiles::nameId(i), 0, 0.0f, PhraseFiles::nameLabel(i),
                                  nullptr, nullptr, 0};
        }
        return r;
    }();
    return rows;
}

namespace {
// Forces the table to be built during static initialisation rather than on the first constructor
// call.
[[maybe_unused]] const qxParameterDescriptor* const tableAtLoad = CD::table();
} // namespace

qxDSP* ChordDetection::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new ChordDetection(parent, streamInfo); }

// prepareTables runs before anything matches a chord. readTiming precedes the parameter pass so
// that Latency turns into a window at the stream's sample rate. Each setParameter call raises a
// flag, which takeRequests then consumes, so the constructor leaves no request pending.
ChordDetection::ChordDetection(qxDSP* owner, qxStreamInfo* info) : Q2MidiPartArp(owner, info)
{
    Chords::prepareTables();
    bindParameterTable(CD::table(), CD::kPublic, CD::kCount);
    readTiming();
    for (int32_t i = 0; i < CD::kPublic; ++i)
        setParameter(i, getParameter(i));
    takeRequests();
    loadPhraseFiles(PhraseFiles::folderOf("ChordDetection"));
}

void ChordDetection::loadPhraseFiles(const std::string& folder)
{
    // Indices 0 to 9 map to phrases 1 to 10. An empty or missing file is skipped and that phrase
    // keeps whatever it held.
    for (int32_t i = 0; i < 10; ++i) {
        const std::vector<uint8_t> bytes = PhraseFiles::readFile(folder, i);
        if (!bytes.empty()) {
            // Goes through setProperty so that the bytes are stored, built and published exactly
            // as a host setting would be.
            setProperty(uint32_t(CD::Phrase1 + i), bytes.data(), uint32_t(bytes.size()));
            q2Print(0x80, "was fine %s/%d.mid", folder.c_str(), int(i));
        }
    }
}

Chords::Chord ChordDetection::chord() const
{
    // Decodes type × 16 + root: code 37 gives type 2, root 5, and −1 gives the default chord.
    const int32_t code = chordCode.load(std::memory_order_relaxed);
    if (code < 0)
        return {};
    return {code / 16, code % 16};
}

void ChordDetection::readTiming()
{
    if (!streamInfo)
        return;
    sampleRate = streamInfo->getSampleRate();
    // The clock is rebased with the rate still in force before the new rate is stored. The rate
    // changes only when both values from the stream are positive.
    if (streamInfo->getQuartersPerSample() > 0.0 && streamInfo->getSamplesPerQuarter() > 0.0) {
        cursor.clock.rebase(quartersPerSample);
        quartersPerSample = streamInfo->getQuartersPerSample();
        samplesPerQuarter = streamInfo->getSamplesPerQuarter();
    }
    barLength = PhraseFiles::foldBarLength(streamInfo->getBarLength());
}

bool ChordDetection::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    readTiming();
    for (int32_t i = 0; i < CD::kPublic; ++i)
        setParameter(i, getParameter(i));
    return true;
}

void ChordDetection::setParameter(int32_t index, float value)
{
    // Out-of-range indices are ignored; every value is then clamped to 0..1 before it is stored.
    if (index < 0 || index >= totalCount)
        return;
    value = unit(value);
    qxDSP::setParameter(index, value);
    const qxParameterType* type = table[index].type;
    switch (index) {
    case CD::TriggerMode:
        noteOffMode = type->getIndex(value) == 1;
        break;
    case CD::Latency:
        latencyMs = type->getIndex(value);
        // Frames of the trigger window, latencyMs × rate / 1000: 10 ms at 44100 Hz gives 441.
        window = int32_t(double(latencyMs) * double(float(sampleRate)) * 0.001);
        break;
    case CD::SequencerOn:
        sequencerOn = value > 0.5f;
        // The value is written before the flag with release, so takeRequests, which exchanges the
        // flag with acquire, sees the new value.
        sequencerChanged.store(true, std::memory_order_release);
        break;
    case CD::CurPhrase:
        phraseIndex = type->getIndex(value);
        phraseChanged.store(true, std::memory_order_release);
        break;
    case CD::Latch:
        latch = value > 0.5f;
        latchChanged.store(true, std::memory_order_release);
        break;
    case CD::SwingDepth:
        swingDepth = value;
        break;
    case CD::SwingMode:
        // The & 3 keeps the index within the four grids whatever the type returns.
        swingGrid = kSwingGrids[type->getIndex(value) & 3];
        break;
    default:
        break;
    }
}

bool ChordDetection::setProperty(uint32_t id, const void* data, uint32_t size)
{
    // Ids 7..18 are phrases. The store keeps a copy, the phrase is built from that stored copy at
    // the current bar length, and it is published for the audio thread to adopt in takeRequests.
    if (id >= uint32_t(CD::Phrase1) && id < uint32_t(CD::Phrase1 + kPhrases)) {
        const int32_t p = int32_t(id) - CD::Phrase1;
        store.setFile(p, data, size);
        int32_t length = 0;
        const auto* bytes = static_cast<const uint8_t*>(store.file(p, &length));
        exchanges[p].publish(PhraseFiles::build(bytes, length, barLength, PhraseFiles::NotesOnly));
        return true;
    }
    if (id >= uint32_t(CD::PhraseName1) && id < uint32_t(CD::PhraseName1 + kPhrases))
        return size <= uint32_t(PhraseStore::kMaxNameLength) && store.setName(int32_t(id) - CD::PhraseName1, data, size);
    if (id == zel::fourCC("Q2pc"))
        return Q2MidiPartArp::setProperty(id, data, size);
    return false;
}

void* ChordDetection::getProperty(uint32_t id, int32_t* size)
{
    if (id >= uint32_t(CD::Phrase1) && id < uint32_t(CD::Phrase1 + kPhrases))
        return store.file(int32_t(id) - CD::Phrase1, size);
    if (id >= uint32_t(CD::PhraseName1) && id < uint32_t(CD::PhraseName1 + kPhrases)) {
        // The text and its terminator, within the 125 bytes a setting takes.
        auto* name = static_cast<char*>(store.name(int32_t(id) - CD::PhraseName1, size));
        // The reported size includes the terminator only when the name is shorter than the limit:
        // a 5-character name gives 6, while a full-length name gives the limit with no terminator.
        const int32_t length = int32_t(strnlen(name, PhraseStore::kMaxNameLength));
        if (size)
            *size = length < PhraseStore::kMaxNameLength ? length + 1 : length;
        return name;
    }
    // The chord text is composed afresh on each request into textOut, which the next request
    // overwrites.
    if (id == CD::kChordText) {
        composeText(chord(), textOut);
        q2Print(0x80, "chordtext = %s", textOut);
        if (size)
            *size = int32_t(sizeof textOut);
        return textOut;
    }
    if (size)
        *size = 0;
    return nullptr;
}

void ChordDetection::transportChanged(uint32_t flags, double amount)
{
    Q2MidiPartArp::transportChanged(flags, amount);
    // Timing is reread only when the stream reports a positive tempo; transport flag 2 stops any
    // running phrase.
    if (streamInfo && streamInfo->getTempo() > 0.0)
        readTiming();
    if (flags & 2)
        stopPhrase();
}

const Phrase* ChordDetection::currentPhrase() const
{
    const int32_t p = phraseIndex;
    // An index outside 0..11, such as the 12 that CurPhrase allows, yields no phrase, so
    // startPhrase and schedule stop.
    return p >= 0 && p < kPhrases ? exchanges[p].getCurrent() : nullptr;
}

void ChordDetection::takeRequests()
{
    bool current = false;
    // Every exchange adopts its pending phrase; new data for the selected phrase restarts playback
    // below.
    for (int32_t p = 0; p < kPhrases; ++p)
        if (exchanges[p].adopt() && p == phraseIndex)
            current = true;
    if (sequencerChanged.exchange(false, std::memory_order_acq_rel)) {
        const bool on = sequencerOn;
        // Turning the sequencer off stops a running phrase. Turning it on releases a note still
        // held from trigger mode, so the two modes never sound together.
        if (on != wasSequencerOn) {
            if (!on && running)
                stopPhrase();
            if (on && lastTriggered >= 0) {
                releaseTrigger();
                lastTriggered = -1;
            }
            wasSequencerOn = on;
        }
    }
    // Switching latch off stops a latched phrase only when no keys are held; held keys keep it
    // running until their release.
    if (latchChanged.exchange(false, std::memory_order_acq_rel) && !latch && running && held.empty())
        stopPhrase();
    // The restart resumes at the clock's current position and clears the queue.
    if ((phraseChanged.exchange(false, std::memory_order_acq_rel) || current) && running && sequencerOn)
        startPhrase(cursor.clock.at(0, quartersPerSample), ClearQueue);
}

int64_t ChordDetection::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Requests are applied before the queue is processed, so a block never plays events of a
    // superseded setting.
    takeRequests();
    processQueued(context, channels, frames, flags, offset);
    // frameCounter stops growing at 2^40 frames; it is only ever compared against the trigger
    // window.
    if (frameCounter < (int64_t(1) << 40))
        frameCounter += frames;
    cursor.clock.frames += frames;
    return 0;
}

Chords::Chord ChordDetection::detect(const int32_t* keys, int32_t count)
{
    if (count <= 0)
        return {};
    // A table match wins. Otherwise the fallbacks below give type 0 on the lowest pitch class, or
    // a cluster type rooted on the highest key.
    Chords::Chord c = Chords::matchTable(keys, count, count);
    if (c.type >= 0)
        return c;
    int32_t lo = keys[0], hi = keys[0];
    for (int32_t i = 1; i < count; ++i) {
        lo = keys[i] < lo ? keys[i] : lo;
        hi = keys[i] > hi ? keys[i] : hi;
    }
    c = {0, lo % 12};
    // Two keys at most 2 semitones apart, such as 60 and 62, give type 1 or 2 depending on whether
    // the lower pitch class is a black key, with root 62 % 12 = 2.
    if (count == 2 && hi - lo <= 2)
        return {Chords::isBlackKey(lo % 12) ? 1 : 2, hi % 12};
    // Three keys, each within 2 semitones below the highest, give type 3 rooted on the highest.
    if (count == 3) {
        bool close = true;
        for (int32_t i = 0; i < count; ++i)
            close = close && hi - keys[i] <= 2;
        if (close)
            return {3, hi % 12};
    }
    return c;
}

void ChordDetection::recognise()
{
    // Assumes held never holds more than 128 notes, one per MIDI key.
    int32_t keys[128];
    int32_t lowest = 127;
    for (int32_t i = 0; i < held.count; ++i) {
        keys[i] = held.notes[i];
        lowest = keys[i] < lowest ? keys[i] : lowest;
    }
    current = detect(keys, held.count);
    // The octave of the lowest key sets the trigger note's octave: lowest key 50 gives octave 4.
    octave = held.count > 0 ? lowest / 12 : 0;
    // Published for chord() on other threads; relaxed, since it is one self-contained value.
    chordCode.store(current.type < 0 ? -1 : current.type * 16 + current.root, std::memory_order_relaxed);
}

void ChordDetection::composeText(Chords::Chord chord, char* out16)
{
    // Root name, then nine spaces, then the suffix written over those spaces; the zeroed tail ends
    // the text. With root "C#", the suffix starts at byte 2 and bytes 11 to 15 stay zero. Type 0
    // gets no suffix.
    std::memset(out16, 0, 16);
    const char* root = Chords::rootName(chord.root);
    const size_t n = std::strlen(root);
    std::memcpy(out16, root, n);
    std::memset(out16 + n, ' ', 9);
    const char* s = chord.type > 0 ? Chords::suffix(chord.type) : "";
    std::memcpy(out16 + n, s, std::strlen(s));
}

int32_t ChordDetection::mapKeyToChord(int32_t key, Chords::Chord chord)
{
    // Keys above 119 and invalid chords come back unchanged.
    if (key > 119 || key < 0 || chord.type < 0 || chord.type >= Chords::kTypes || chord.root < 0)
        return key;
    // The octave is kept while the pitch class is bent by the type's row, then shifted by the
    // root. For key 64 with type 1 and root 7: class 4 maps to 3, (3 + 7) % 12 = 10, and 60 + 10
    // gives 70.
    return key / 12 * 12 + (kKeyMap[chord.type][key % 12] + chord.root) % 12;
}

void ChordDetection::clearQueue()
{
    const uint8_t clear[3] = {kQueueControl, ClearQueue, 0};
    queueEvent(clear);
}

void ChordDetection::triggerChord()
{
    // The previous trigger is released first, so at most one trigger note sounds.
    if (lastTriggered >= 0) {
        const uint8_t off[3] = {0x80, uint8_t(lastTriggered), 0};
        forward(off);
    }
    clearQueue();
    if (current.type < 0)
        return;
    int64_t delay;
    // The first key of an onset resets the counter and waits the whole window. Later keys wait
    // only the rest of it, so with a 441-frame window, a key 100 frames on waits 341 and both land
    // together.
    if (frameCounter < window) {
        delay = window - frameCounter;
    } else {
        delay = window;
        frameCounter = 0;
    }
    clearQueue();
    // Queue record: type at byte 0, key at 1, velocity at 2, level as a float at 12, chord type at
    // 24, delay in frames at 32.
    uint8_t r[44] = {};
    r[0] = QueuedMidiEvent::EngineNote;
    const int32_t key = octave * 12 + current.root;
    r[1] = uint8_t(key & 0x7F);
    r[2] = uint8_t(maxVelocity);
    const float level = 1.0f;
    std::memcpy(r + 12, &level, 4);
    r[24] = uint8_t(current.type);
    zel::storeLE32(r + 32, uint32_t(delay));
    queueEvent(r);
    lastTriggered = key & 0x7F;
}

void ChordDetection::releaseTrigger()
{
    // Only a triggered key empties the queue: a latched phrase keeps its pending event.
    if (lastTriggered < 0)
        return;
    const uint8_t off[3] = {0x80, uint8_t(lastTriggered), 0};
    forward(off);
    clearQueue();
}

bool ChordDetection::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return false;
    // Requests are applied first, so a note sees the latest sequencer, latch and phrase settings.
    takeRequests();
    const uint8_t kind = bytes[0] & 0xF0;
    const bool engineNote = bytes[0] == QueuedMidiEvent::EngineNote;
    if (!engineNote && kind != 0x90 && kind != 0x80)
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    // Engine notes add the offset in byte 4 to the key; the & 0x7F keeps the result a MIDI key.
    const int32_t key = (bytes[1] + (engineNote ? bytes[4] : 0)) & 0x7F;
    // A note-on of velocity 0 is treated as a note-off.
    if (kind != 0x80 && bytes[2] > 0) {
        held.addNote(key);
        maxVelocity = bytes[2] > maxVelocity ? bytes[2] : maxVelocity;
        recognise();
        if (!sequencerOn) {
            running = false;
            triggerChord();
        } else {
            // The clock restarts only on the onset that starts playback; further keys reseek
            // within the running phrase.
            if (!running)
                cursor.clock.reset(0.0);
            running = true;
            startPhrase(cursor.clock.at(0, quartersPerSample), CancelAllButNoteOffs);
        }
        return true;
    }
    held.removeNote(key);
    if (noteOffMode)
        recognise();
    if (held.empty()) {
        // With latch on, a running phrase keeps playing, since releaseTrigger does nothing when no
        // trigger note is held.
        if (!sequencerOn || latch)
            releaseTrigger();
        else
            stopPhrase();
        lastTriggered = -1;
        maxVelocity = 0;
    } else if (noteOffMode) {
        if (sequencerOn)
            startPhrase(cursor.clock.at(0, quartersPerSample), CancelAllButNoteOffs);
        else
            triggerChord();
    }
    return true;
}

void ChordDetection::startPhrase(double x, uint8_t code)
{
    const Phrase* phrase = currentPhrase();
    // Without a playable phrase, or before the tempo is known, playback stops rather than
    // starting.
    if (!PhraseCursor::playable(phrase, samplesPerQuarter)) {
        stopPhrase();
        return;
    }
    // The control record goes in before the first new event, so the queue clears the old events
    // and keeps the new ones.
    const uint8_t control[3] = {kQueueControl, code, 0};
    queueEvent(control);
    cursor.seek(*phrase, x);
    schedule(0);
}

void ChordDetection::stopPhrase()
{
    running = false;
    clearQueue();
    const uint8_t allOff[3] = {0xB0, 0x7B, 0};
    forward(allOff);
    uint8_t bend[12] = {0x30};
    forward(bend); // centred: amount 0.0
}

void ChordDetection::schedule(int32_t offset)
{
    const Phrase* phrase = currentPhrase();
    int32_t due = 0;
    // Swing is applied by the cursor from the grid and depth read at this moment; due is the
    // event's delay in frames.
    const PhraseEvent* e =
        phrase ? cursor.next(*phrase, offset, {quartersPerSample, samplesPerQuarter, swingGrid, swingDepth}, &due)
               : nullptr;
    if (!e) {
        stopPhrase();
        return;
    }
    // Each phrase key moves onto the chord recognised at this moment.
    const int32_t key = mapKeyToChord(e->record[1], current);
    uint8_t r[44] = {};
    // Engine notes keep their 32-byte record, with the key replaced and the delay stored at byte
    // 32.
    if (e->record[0] == 0x10) {
        std::memcpy(r, e->record, kEngineNoteSize);
        r[1] = uint8_t(key);
        zel::storeLE32(r + 32, uint32_t(due));
    } else if (e->record[0] == 0x80) {
        r[0] = QueuedMidiEvent::WrappedMidi;
        r[1] = 0x80;
        r[2] = uint8_t(key);
        r[3] = e->record[2];
        zel::storeLE32(r + 8, uint32_t(due));
    } else {
        // Phrases of notes only; anything else keeps the place.
        r[0] = QueuedMidiEvent::Marker;
        zel::storeLE32(r + 4, uint32_t(due));
    }
    queueEvent(r);
}

void ChordDetection::onQueuedEvent(const QueuedMidiEvent& event, int32_t offset)
{
    if (event.type() == QueuedMidiEvent::EngineNote)
        forward(event.bytes);
    else if (event.type() == QueuedMidiEvent::WrappedMidi)
        forward(event.bytes + 1);
    // Only one phrase event waits at a time: each dispatched event queues the next, and none is
    // queued once the sequencer is off or playback has stopped.
    if (sequencerOn && pendingCount() == 0 && running)
        schedule(offset);
}

} // namespace Zel::Q2
