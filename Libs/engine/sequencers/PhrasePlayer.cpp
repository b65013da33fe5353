/*
 * Plays the current phrase as a transposed loop. Key presses reach midiEvent, which tracks held
 * and playing keys and starts the loop through resync, which seeks the cursor and schedules the
 * first event. schedule queues one phrase event at a time, copied for every playing key, and
 * onQueuedEvent forwards each queued event when it comes due, scheduling the next once the queue
 * is empty. Phrase files arrive as properties on the setting thread, are built into Phrase objects
 * and published through one exchange per phrase. adoptPhrases takes them over at the start of
 * every block and every MIDI event, together with latch and phrase changes flagged by atomics.
 */
#include "PhrasePlayer.h"

#include "qxSharedTypes.h"
#include "zelByteOrder.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cstring>

namespace Zel::Q2 {

namespace PH = PhrasePlayerParameters;

namespace {
// The swing units, in quarters, for the four SwingMode choices from 1/32 to 1/4 notes; for
// example, a 1/16 note is 0.25 quarters.
constexpr float kPlayerSwingUnits[4] = {0.125f, 0.25f, 0.5f, 1.0f};
// An owner that no key can carry, since keys are 0..127. It is given to records that belong to no
// playing key.
constexpr uint32_t kNoOwner = 0xFFFFFFFFu;

bool holds(const HeldNotes& keys, int32_t key)
{
    for (int32_t i = 0; i < keys.count; ++i)
        if (keys.notes[i] == key)
            return true;
    return false;
}

// Copying the bytes reads the float without depending on the alignment of the record bytes.
float floatAt(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
} // namespace

// The table is built once and has 29 rows. The first five are the public parameters, followed by
// twelve untyped phrase rows from Phrase1 (5..16) and twelve name rows from PhraseName1 (17..28).
const qxParameterDescriptor* PH::table()
{
    static const qxParameterTypeInt phraseType("%d", nullptr, 0, 12, 1);
    static const qxParameterTypeString swingType("1/32|1/16/|1/8|1/4");
    static const qxParameterDescriptor* rows = [] {
        static qxParameterDescriptor r[kCount] = {
            {Latch, "Latch", 0, 0.0f, "Latch On/Off", &EngineTypes::onOff(), nullptr, 0},
            {CurPhrase, "CurPhrase", 0, 0.0f, "Current Phrase", &phraseType, nullptr, 0},
            {Polyphonic, "Polyphonic", 0, 1.0f, "Polyphonic On/Off", &EngineTypes::onOff(), nullptr, 0},
            {SwingDepth, "SwingDepth", 0, 0.0f, "Swing", &EngineTypes::percent(), nullptr, 0},
            {SwingMode, "SwingMode", 0, 0.0f, "Swing Mode", &swingType, nullptr, 0},
        };
        for (int32_t i = 0; i < 12; ++i) {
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
[[maybe_unused]] const qxParameterDescriptor* const playerTableAtLoad = PH::table();
} // namespace

qxDSP* PhrasePlayer::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new PhrasePlayer(parent, streamInfo); }

// Each public parameter's value is pushed through setParameter so the cached fields match the
// table. readTiming runs before the files load so that the phrases are built with the host's bar
// length.
PhrasePlayer::PhrasePlayer(qxDSP* owner, qxStreamInfo* info) : Q2MidiPartArp(owner, info)
{
    bindParameterTable(PH::table(), PH::kPublic, PH::kCount);
    for (int32_t i = 0; i < PH::kPublic; ++i)
        setParameter(i, getParameter(i));
    readTiming();
    loadPhraseFiles(PhraseFiles::folderOf("PhrasePlayer"));
}

void PhrasePlayer::loadPhraseFiles(const std::string& folder)
{
    // Files 0..9 fill phrases 0..9; Phrase11 and Phrase12 stay empty. A missing or empty file
    // leaves its phrase as it was.
    for (int32_t i = 0; i < 10; ++i) {
        const std::vector<uint8_t> bytes = PhraseFiles::readFile(folder, i);
        if (!bytes.empty())
            setProperty(uint32_t(PH::Phrase1 + i), bytes.data(), uint32_t(bytes.size()));
    }
}

float PhrasePlayer::phraseLength(int32_t p) const
{
    const Phrase* phrase = exchanges[p].getCurrent();
    return phrase ? phrase->length : 0.0f;
}

float PhrasePlayer::bendOf(int32_t p, int32_t i) const
{
    const Phrase* phrase = exchanges[p].getCurrent();
    if (!phrase || i < 0 || i >= phrase->count() || phrase->events[size_t(i)].record[0] != 0x30)
        return 0.0f;
    return floatAt(phrase->events[size_t(i)].record + 4);
}

// The clock is rebased with the old rate before the new rate is read, so frames counted at the old
// tempo are folded into base. For example, 44100 frames at 0.5/44100 add 0.5 quarters, and
// counting then goes on at the new rate. The rate changes only when both values are positive.
void PhrasePlayer::readTiming()
{
    if (!streamInfo)
        return;
    if (streamInfo->getQuartersPerSample() > 0.0 && streamInfo->getSamplesPerQuarter() > 0.0) {
        cursor.clock.rebase(quartersPerSample);
        quartersPerSample = streamInfo->getQuartersPerSample();
        samplesPerQuarter = streamInfo->getSamplesPerQuarter();
    }
    barLength = PhraseFiles::foldBarLength(streamInfo->getBarLength());
}

// Parameters and timing are reapplied, and then any playback ends and the queue is cleared.
bool PhrasePlayer::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    for (int32_t i = 0; i < PH::kPublic; ++i)
        setParameter(i, getParameter(i));
    readTiming();
    stop();
    return true;
}

void PhrasePlayer::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    // Values are clamped to 0..1 before being stored. Latch and phrase changes only raise flags,
    // and adoptPhrases acts on them on the audio thread.
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    switch (index) {
    case PH::Latch:
        latch = value > 0.5f;
        latchChanged.store(true, std::memory_order_release);
        break;
    case PH::CurPhrase:
        phraseIndex = table[index].type->getIndex(value);
        phraseChanged.store(true, std::memory_order_release);
        break;
    case PH::Polyphonic:
        polyphonic = value > 0.5f;
        break;
    case PH::SwingDepth:
        swingDepth = value;
        break;
    case PH::SwingMode:
        // Masking with 3 keeps the choice within the four units.
        swingUnit = kPlayerSwingUnits[table[index].type->getIndex(value) & 3];
        break;
    default:
        break;
    }
}

bool PhrasePlayer::setProperty(uint32_t id, const void* data, uint32_t size)
{
    // The bytes are stored first, and the phrase is built from the stored copy at the current
    // barLength and then published. A phrase keeps the bar length it was built with even if the
    // host's bar length changes later.
    if (id >= uint32_t(PH::Phrase1) && id < uint32_t(PH::Phrase1 + kPhrases)) {
        const int32_t p = int32_t(id) - PH::Phrase1;
        store.setFile(p, data, size);
        int32_t length = 0;
        const auto* bytes = static_cast<const uint8_t*>(store.file(p, &length));
        exchanges[p].publish(PhraseFiles::build(bytes, length, barLength, PhraseFiles::ControllersAndBends));
        return true;
    }
    if (id >= uint32_t(PH::PhraseName1) && id < uint32_t(PH::PhraseName1 + kPhrases))
        return store.setName(int32_t(id) - PH::PhraseName1, data, size);
    // The one other id handled here is passed on to the base class; any other id gives false.
    if (id == zel::fourCC("Q2pc"))
        return Q2MidiPartArp::setProperty(id, data, size);
    return false;
}

void* PhrasePlayer::getProperty(uint32_t id, int32_t* size)
{
    if (id >= uint32_t(PH::Phrase1) && id < uint32_t(PH::Phrase1 + kPhrases))
        return store.file(int32_t(id) - PH::Phrase1, size);
    if (id >= uint32_t(PH::PhraseName1) && id < uint32_t(PH::PhraseName1 + kPhrases))
        return store.name(int32_t(id) - PH::PhraseName1, size);
    // Unknown ids give null with a size of 0.
    if (size)
        *size = 0;
    return nullptr;
}

void PhrasePlayer::transportChanged(uint32_t flags, double amount)
{
    Q2MidiPartArp::transportChanged(flags, amount);
    // Timing is reread only while the tempo is positive, and bit 2 of flags stops playback.
    if (streamInfo && streamInfo->getTempo() > 0.0)
        readTiming();
    if (flags & 2)
        stop();
}

const Phrase* PhrasePlayer::currentPhrase() const
{
    const int32_t p = phraseIndex;
    // An index outside 0..11 gives no phrase, so resync finds nothing playable and stops.
    return p >= 0 && p < kPhrases ? exchanges[p].getCurrent() : nullptr;
}

void PhrasePlayer::adoptPhrases()
{
    bool current = false;
    for (int32_t p = 0; p < kPhrases; ++p)
        if (exchanges[p].adopt() && p == phraseIndex)
            current = true;
    // When latch is switched off while playing and no keys are held, everything stops. Otherwise
    // only the latched keys that are no longer held are ended.
    if (latchChanged.exchange(false, std::memory_order_acq_rel) && !latch && running) {
        // The latched keys that are no longer held end; the held ones play on.
        if (held.empty()) {
            playing.clear();
            stop();
        } else {
            for (int32_t i = playing.count - 1; i >= 0; --i) {
                const int32_t key = playing.notes[i];
                if (!holds(held, key)) {
                    playing.removeNote(key);
                    silence(key);
                }
            }
        }
    }
    // The flag is cleared even while stopped, so a phrase change made then causes no resync later.
    // The resync keeps the loop position, so a new phrase picks up where the old one was.
    if ((phraseChanged.exchange(false, std::memory_order_acq_rel) || current) && running)
        resync(cursor.clock.at(0, quartersPerSample));
}

int64_t PhrasePlayer::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    adoptPhrases();
    processQueued(context, channels, frames, flags, offset);
    // Frames are counted after the block, so events scheduled during it are timed from the block
    // start plus their offset.
    cursor.clock.frames += frames;
    return 0;
}

void PhrasePlayer::stop()
{
    running = false;
    // The queue is cleared, All Notes Off (controller 0x7B) is sent, and the last incoming bend is
    // resent as an engine bend record to undo any bend the phrase added.
    const uint8_t clear[3] = {kQueueControl, ClearQueue, 0};
    queueEvent(clear);
    const uint8_t allOff[3] = {0xB0, 0x7B, 0};
    forward(allOff);
    uint8_t bend[12];
    std::memcpy(bend, lastBend, sizeof bend);
    bend[0] = 0x30;
    forward(bend);
    sounding.clear();
}

PhraseCursor::Timing PhrasePlayer::timing() const
{
    return {quartersPerSample, samplesPerQuarter, swingUnit, swingDepth};
}

void PhrasePlayer::resync(double x)
{
    const Phrase* phrase = currentPhrase();
    // An unplayable phrase stops playback. Otherwise the queue is cleared before seeking so that
    // nothing from the old position comes due.
    if (!PhraseCursor::playable(phrase, samplesPerQuarter)) {
        stop();
        return;
    }
    const uint8_t clear[3] = {kQueueControl, ClearQueue, 0};
    queueEvent(clear);
    cursor.seek(*phrase, x);
    schedule(0);
}

bool PhrasePlayer::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return false;
    adoptPhrases();
    const uint8_t kind = bytes[0] & 0xF0;
    if (kind == 0x30) {
        // An incoming engine bend is kept as the base that phrase bends are added to, and it is
        // also passed through.
        std::memcpy(lastBend, bytes, sizeof lastBend);
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    }
    const bool engineNote = kind == 0x10;
    if ((engineNote || kind == 0x90) && bytes[2] > 0) {
        // The engine note's shift at byte 4 is recorded under the raw key so that the note-off
        // finds the same key. For example, raw key 60 with shift 2 plays as 62, and the note-off
        // for 60 also ends 62.
        const uint8_t shift = engineNote ? bytes[4] : 0;
        const int32_t key = (bytes[1] + shift) & 0x7F;
        transposition[bytes[1] & 0x7F] = shift;
        // In mono mode the newest key replaces every other playing key.
        if (!polyphonic)
            playing.clear();
        held.addNote(key);
        playing.addNote(key);
        // The loop starts from 0 when stopped, or restarts while still within 0.05 quarters of the
        // start. A later key simply joins at the next scheduled event.
        if (!running || cursor.clock.at(0, quartersPerSample) < 0.05) {
            running = true;
            resync(0.0);
        }
        return true;
    }
    // This covers note-offs, note-ons with velocity 0, and engine notes with velocity 0.
    if (kind == 0x80 || kind == 0x90 || engineNote) {
        noteOff((bytes[1] + transposition[bytes[1] & 0x7F]) & 0x7F);
        return true;
    }
    return Q2MidiPart::midiEvent(bytes, bus, flag);
}

void PhrasePlayer::noteOff(int32_t key)
{
    held.removeNote(key);
    // With latch on, the key keeps playing after it is released. Releasing the last held key stops
    // everything; otherwise only the released key is silenced.
    if (latch)
        return;
    playing.removeNote(key);
    if (held.empty()) {
        playing.clear();
        if (running)
            stop();
        return;
    }
    silence(key);
}

// Cancels what key has pending and ends the notes it sounds.
void PhrasePlayer::silence(int32_t key)
{
    // The cancel targets queued records whose owner is key; schedule writes the playing key as
    // that owner.
    const uint8_t cancel[3] = {kQueueControl, CancelOwner, uint8_t(key)};
    queueEvent(cancel);
    for (int32_t i = sounding.count - 1; i >= 0; --i) {
        const int32_t note = sounding.notes[i];
        if (sourceKey[note] != key)
            continue;
        const uint8_t off[3] = {0x80, uint8_t(note), 0};
        forward(off);
        sounding.removeNote(note);
    }
}

// Each call queues one phrase event. A note is copied for every playing key and transposed so that
// the phrase's key 36 lands on that key: phrase key 40 with playing key 60 gives 64.
void PhrasePlayer::schedule(int32_t offset)
{
    const Phrase* phrase = currentPhrase();
    int32_t due = 0;
    const PhraseEvent* next = phrase ? cursor.next(*phrase, offset, timing(), &due) : nullptr;
    if (!next)
        return;
    const PhraseEvent& e = *next;
    const int32_t before = pendingCount();
    uint8_t r[44] = {};
    switch (e.record[0]) {
    case 0x10:
    case 0x80:
        for (int32_t i = 0; i < playing.count; ++i) {
            const int32_t h = playing.notes[i];
            const int32_t key = h + e.record[1] - 36;
            if (key < 0 || key > 127)
                continue;
            std::memset(r, 0, sizeof r);
            if (e.record[0] == 0x10) {
                // An engine note keeps the record's first 32 bytes and adds its due frame at byte
                // 32 and its owner key at byte 36. A note-off is wrapped as plain MIDI with its
                // due frame at byte 8 and its owner at byte 12.
                std::memcpy(r, e.record, 32);
                r[1] = uint8_t(key);
                zel::storeLE32(r + 32, uint32_t(due));
                zel::storeLE32(r + 36, uint32_t(h));
            } else {
                r[0] = QueuedMidiEvent::WrappedMidi;
                r[1] = 0x80;
                r[2] = uint8_t(key);
                r[3] = e.record[2];
                zel::storeLE32(r + 8, uint32_t(due));
                zel::storeLE32(r + 12, uint32_t(h));
            }
            queueEvent(r);
        }
        break;
    case 0xB0:
        r[0] = QueuedMidiEvent::WrappedMidi;
        // Controllers and bends belong to no key, so a key's cancel leaves them queued.
        std::memcpy(r + 1, e.record, 3);
        zel::storeLE32(r + 8, uint32_t(due));
        zel::storeLE32(r + 12, kNoOwner);
        queueEvent(r);
        break;
    case 0x30:
        std::memcpy(r, e.record, 12);
        zel::storeLE32(r + 12, uint32_t(due));
        zel::storeLE32(r + 16, kNoOwner);
        queueEvent(r);
        break;
    default:
        break;
    }
    if (pendingCount() == before) {
        // Nothing to send at this event (no playing key, or every key outside
        // 0..127): a marker keeps the place, so the phrase goes on after it.
        std::memset(r, 0, sizeof r);
        r[0] = QueuedMidiEvent::Marker;
        zel::storeLE32(r + 4, uint32_t(due));
        zel::storeLE32(r + 8, kNoOwner);
        queueEvent(r);
    }
}

void PhrasePlayer::onQueuedEvent(const QueuedMidiEvent& event, int32_t offset)
{
    switch (event.type()) {
    case QueuedMidiEvent::EngineNote: {
        const int32_t note = event.bytes[1] & 0x7F;
        // The sounding note remembers the key that produced it, so silence can end it later.
        forward(event.bytes);
        sounding.addNote(note);
        sourceKey[note] = uint8_t(zel::loadLE32(event.bytes + 36));
        break;
    }
    case QueuedMidiEvent::EngineBend: {
        uint8_t bend[12];
        std::memcpy(bend, event.bytes, sizeof bend);
        // The phrase's bend value is added to the last incoming bend and clamped to ±1; for
        // example, 0.25 + 0.9 gives 1.0. Bytes 1, 2 and 8..11 are taken from the incoming bend.
        float v = floatAt(bend + 4) + floatAt(lastBend + 4);
        v = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
        std::memcpy(bend + 4, &v, 4);
        bend[1] = lastBend[1];
        bend[2] = lastBend[2];
        std::memcpy(bend + 8, lastBend + 8, 4);
        forward(bend);
        break;
    }
    case QueuedMidiEvent::WrappedMidi:
        forward(event.bytes + 1);
        if (event.isWrappedNoteOff())
            sounding.removeNote(event.bytes[2] & 0x7F);
        break;
    default:
        break;
    }
    // The next event is queued only once every copy of the current one has been handled. The
    // marker that schedule queues keeps this chain going when an event sends nothing.
    if (pendingCount() == 0 && running)
        schedule(offset);
}

} // namespace Zel::Q2
