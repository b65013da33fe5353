/*
 * Plays twelve drum phrases, each started by one key in a twelve-key trigger octave and stopped
 * again on release unless Latch is on. Phrase files come in as properties on the setting thread,
 * are built into Phrase objects and published through one exchange per phrase; the audio thread
 * adopts them at the start of each block and each MIDI event. Each playing voice keeps exactly one
 * queued record at a time: the voice's start queues the first, and each record delivered back
 * through onQueuedEvent queues the next. Records carry their voice number so cancellation and note
 * bookkeeping work per phrase.
 */
#include "DrumPlayer.h"

#include "qxSharedTypes.h"
#include "zelByteOrder.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cstring>

namespace Zel::Q2 {

namespace DP = DrumPlayerParameters;

namespace {
// Swing step lengths in quarters for the four Swing Mode choices: index 0 is 0.125 quarter (a 32nd
// note) and index 3 is a whole quarter.
constexpr float kSwingSteps[4] = {0.125f, 0.25f, 0.5f, 1.0f};
} // namespace

const qxParameterDescriptor* DP::table()
{
    static const qxParameterTypeString octaveType("C-2|C-1|C0|C1|C2|C3|C4|C5|6|C7");
    static const qxParameterTypeString swingType("1/32|1/16/|1/8|1/4");
    // The lambda runs once, so the descriptor array is filled on first call and every later call
    // returns the same pointer.
    static const qxParameterDescriptor* rows = [] {
        static qxParameterDescriptor r[kCount] = {
            {Latch, "Latch", 0, 1.0f, "Latch On/Off", &EngineTypes::onOff(), nullptr, 0},
            {TriggerOctave, "TriggerOctave", 0, 0.3f, "Trigger Octave", &octaveType, nullptr, 0},
            {SwingDepth, "SwingDepth", 0, 0.0f, "Swing", &EngineTypes::percent(), nullptr, 0},
            {SwingMode, "SwingMode", 0, 0.0f, "Swing Mode", &swingType, nullptr, 0},
        };
        // Rows 4..15 are the phrase files and rows 16..27 their names; neither has a value type,
        // so they are carried only as properties.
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
// Calling table() during static initialisation builds the rows before any part is constructed or
// the audio thread runs.
[[maybe_unused]] const qxParameterDescriptor* const drumTableAtLoad = DP::table();
} // namespace

qxDSP* DrumPlayer::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new DrumPlayer(parent, streamInfo); }

DrumPlayer::DrumPlayer(qxDSP* owner, qxStreamInfo* info) : Q2MidiPartArp(owner, info)
{
    // Only the first kPublic (4) rows are public parameters; the 24 phrase and name rows stay out
    // of the public set.
    bindParameterTable(DP::table(), DP::kPublic, DP::kCount);
    // Re-applying each stored value runs setParameter's switch, so latch, trigger key and swing
    // copies match the table defaults from the start.
    for (int32_t i = 0; i < DP::kPublic; ++i)
        setParameter(i, getParameter(i));
    readTiming();
    loadPhraseFiles(PhraseFiles::folderOf("DrumPlayer"));
}

void DrumPlayer::loadPhraseFiles(const std::string& folder)
{
    // Only ten files are read, filling phrases 0..9; phrases 10 and 11 stay empty until set as
    // properties.
    for (int32_t i = 0; i < 10; ++i) {
        const std::vector<uint8_t> bytes = PhraseFiles::readFile(folder, i);
        // A missing or empty file yields no bytes and leaves that phrase untouched.
        if (!bytes.empty())
            setProperty(uint32_t(DP::Phrase1 + i), bytes.data(), uint32_t(bytes.size()));
    }
}

float DrumPlayer::phraseLength(int32_t p) const
{
    const Phrase* phrase = exchanges[p].getCurrent();
    return phrase ? phrase->length : 0.0f;
}

void DrumPlayer::readTiming()
{
    if (!streamInfo)
        return;
    // Non-positive rates from the stream are ignored and the previous timing is kept; each voice
    // clock is rebased with the outgoing quartersPerSample before the new rates replace it.
    if (streamInfo->getQuartersPerSample() > 0.0 && streamInfo->getSamplesPerQuarter() > 0.0) {
        for (Voice& v : voices)
            v.cursor.clock.rebase(quartersPerSample);
        quartersPerSample = streamInfo->getQuartersPerSample();
        samplesPerQuarter = streamInfo->getSamplesPerQuarter();
    }
    barLength = PhraseFiles::foldBarLength(streamInfo->getBarLength());
}

bool DrumPlayer::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    // A new stream can bring a new rate, so parameters are re-applied, timing re-read and every
    // voice stopped before the next block.
    for (int32_t i = 0; i < DP::kPublic; ++i)
        setParameter(i, getParameter(i));
    readTiming();
    stopAll();
    return true;
}

void DrumPlayer::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    // Values are clamped to 0..1 before storing, so getIndex always sees a normalised value.
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    switch (index) {
    case DP::Latch:
        latch = value > 0.5f;
        latchChanged.store(true, std::memory_order_release);
        break;
    case DP::TriggerOctave:
        // The octave choice index times 12 is the lowest trigger key: index 3 gives key 36, and
        // keys 36..47 then start phrases 0..11.
        triggerBaseKey = table[index].type->getIndex(value) * 12;
        break;
    case DP::SwingDepth:
        swingDepth = value;
        break;
    case DP::SwingMode:
        // Masking with 3 keeps the index inside the four-entry step table.
        swingStep = kSwingSteps[table[index].type->getIndex(value) & 3];
        break;
    default:
        break;
    }
}

bool DrumPlayer::setProperty(uint32_t id, const void* data, uint32_t size)
{
    if (id >= uint32_t(DP::Phrase1) && id < uint32_t(DP::Phrase1 + kPhrases)) {
        // Property ids 4..15 map to phrases 0..11, e.g. id 7 is phrase 3.
        const int32_t p = int32_t(id) - DP::Phrase1;
        store.setFile(p, data, size);
        int32_t length = 0;
        // The phrase is built from the store's own copy of the file, not from the caller's buffer.
        const auto* bytes = static_cast<const uint8_t*>(store.file(p, &length));
        // Building runs on the setting thread, and the finished phrase is published whole; the
        // audio thread picks it up in adoptPhrases.
        exchanges[p].publish(PhraseFiles::build(bytes, length, barLength, PhraseFiles::NotesOnly));
        return true;
    }
    if (id >= uint32_t(DP::PhraseName1) && id < uint32_t(DP::PhraseName1 + kPhrases))
        return store.setName(int32_t(id) - DP::PhraseName1, data, size);
    // Of the other ids, only 'Q2pc' reaches the base class; anything else is refused.
    if (id == zel::fourCC("Q2pc"))
        return Q2MidiPartArp::setProperty(id, data, size);
    return false;
}

void* DrumPlayer::getProperty(uint32_t id, int32_t* size)
{
    if (id >= uint32_t(DP::Phrase1) && id < uint32_t(DP::Phrase1 + kPhrases))
        return store.file(int32_t(id) - DP::Phrase1, size);
    if (id >= uint32_t(DP::PhraseName1) && id < uint32_t(DP::PhraseName1 + kPhrases))
        return store.name(int32_t(id) - DP::PhraseName1, size);
    // Unknown ids report size 0 when a size pointer is given.
    if (size)
        *size = 0;
    return nullptr;
}

void DrumPlayer::transportChanged(uint32_t flags, double amount)
{
    Q2MidiPartArp::transportChanged(flags, amount);
    if (streamInfo && streamInfo->getTempo() > 0.0)
        readTiming();
    // Bit 1 of the transport flags also stops every voice and clears the queue.
    if (flags & 2)
        stopAll();
}

void DrumPlayer::adoptPhrases()
{
    for (int32_t p = 0; p < kPhrases; ++p)
        if (const Phrase* phrase = exchanges[p].adopt())
            if (voices[p].cursor.index >= phrase->count())
                voices[p].cursor.index = 0;
    // The flag is consumed on every call, but playback stops only when latch was turned off while
    // no trigger key is held and at least one voice plays; with a key still held, release handles
    // the stop.
    if (latchChanged.exchange(false, std::memory_order_acq_rel) && !latch && triggers.empty())
        for (const Voice& v : voices)
            if (v.playing) {
                stopAll();
                break;
            }
}

int64_t DrumPlayer::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Phrases are adopted before queued events are processed, so the events of this block see the
    // newest phrase objects.
    adoptPhrases();
    processQueued(context, channels, frames, flags, offset);
    // Voice clocks move on by the block length after its events, so the next schedule call
    // measures from the next block's start.
    for (Voice& v : voices)
        v.cursor.clock.frames += frames;
    return 0;
}

void DrumPlayer::stopAll()
{
    for (Voice& v : voices) {
        v.playing = false;
        v.sounding.clear();
    }
    // The control record empties the whole event queue, dropping the next record of every voice.
    const uint8_t clear[3] = {kQueueControl, ClearQueue, 0};
    queueEvent(clear);
    // Controller 123 (All Notes Off) on channel 1 silences notes already forwarded, since the
    // sounding lists were just cleared.
    const uint8_t allOff[4] = {0xB0, 0x7B, 0, 0};
    forward(allOff);
}

bool DrumPlayer::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return false;
    adoptPhrases();
    const uint8_t kind = bytes[0] & 0xF0;
    // Status nibbles 0x1 and 0x9 both count as note-on here; 0x8 is note-off; every other message
    // passes through.
    const bool noteOn = kind == 0x10 || kind == 0x90;
    if (!noteOn && kind != 0x80)
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    const int32_t key = bytes[1];
    // Keys outside the twelve trigger keys pass through unchanged.
    if (key < triggerBaseKey || key >= triggerBaseKey + 12)
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    // The base key is a multiple of 12, so key % 12 is the offset into the octave: key 38 with
    // base 36 is phrase 2.
    const int32_t p = key % 12;
    Voice& v = voices[p];
    // A note-on with velocity 0 falls through to the release path below.
    if (noteOn && bytes[2] > 0) {
        triggers.addNote(key);
        // Pressing the key of a phrase already playing only records the held key; it does not
        // restart the phrase.
        if (!v.playing) {
            v.playing = true;
            v.cursor.index = 0;
            v.cursor.clock.reset(0.0);
            schedule(p, 0);
        }
        return true;
    }
    triggers.removeNote(key);
    // With latch on, or when the phrase is already stopped, a release only updates the held-key
    // list.
    if (latch || !v.playing)
        return true;
    // Cancelling by owner drops this phrase's pending record so its chain stops, then the notes it
    // left sounding are ended directly.
    const uint8_t cancel[3] = {kQueueControl, CancelOwner, uint8_t(p)};
    queueEvent(cancel);
    v.playing = false;
    for (int32_t i = 0; i < v.sounding.count; ++i) {
        const uint8_t off[4] = {0x80, uint8_t(v.sounding.notes[i]), 0, 0};
        forward(off);
    }
    v.sounding.clear();
    return true;
}

void DrumPlayer::schedule(int32_t p, int32_t offset)
{
    const Phrase* phrase = exchanges[p].getCurrent();
    int32_t due = 0;
    // cursor.next picks the next event and its due offset from the current timing and swing;
    // without a phrase or event nothing is queued and the chain for this voice ends.
    const PhraseEvent* e =
        phrase ? voices[p].cursor.next(*phrase, offset, {quartersPerSample, samplesPerQuarter, swingStep, swingDepth}, &due)
               : nullptr;
    if (!e)
        return;
    // Record layouts differ by kind, so due offset and owner sit at 32/36 after a copied 32-byte
    // engine note, at 8/12 after a wrapped 3-byte note-off, and at 4/8 in a marker.
    uint8_t r[44] = {};
    if (e->record[0] == QueuedMidiEvent::EngineNote) {
        std::memcpy(r, e->record, 32);
        zel::storeLE32(r + 32, uint32_t(due));
        zel::storeLE32(r + 36, uint32_t(p));
    } else if (e->record[0] == 0x80) {
        r[0] = QueuedMidiEvent::WrappedMidi;
        std::memcpy(r + 1, e->record, 3);
        zel::storeLE32(r + 8, uint32_t(due));
        zel::storeLE32(r + 12, uint32_t(p));
    } else {
        // Phrases of notes only; anything else keeps the place.
        r[0] = QueuedMidiEvent::Marker;
        zel::storeLE32(r + 4, uint32_t(due));
        zel::storeLE32(r + 8, uint32_t(p));
    }
    queueEvent(r);
}

void DrumPlayer::onQueuedEvent(const QueuedMidiEvent& event, int32_t offset)
{
    // ownerOffset gives where the owner field sits for this record type; 0 means the type carries
    // no owner and is not handled here.
    const int32_t at = QueuedMidiEvent::ownerOffset(event.type());
    if (!at)
        return;
    const int32_t p = int32_t(zel::loadLE32(event.bytes + at));
    // Owner values outside 0..11 are ignored.
    if (p < 0 || p >= kPhrases)
        return;
    if (event.type() == QueuedMidiEvent::EngineNote) {
        // The note is recorded as sounding before it is forwarded, so a stop can send its
        // note-off.
        voices[p].sounding.addNote(event.bytes[1] & 0x7F);
        forward(event.bytes);
    } else if (event.isWrappedNoteOff()) {
        forward(event.bytes + 1);
        voices[p].sounding.removeNote(event.bytes[2] & 0x7F);
    } else if (event.type() != QueuedMidiEvent::Marker) {
        // Types other than note, wrapped note-off and marker do not continue any chain.
        return;
    }
    // A stopped voice does not schedule again, which ends its chain once its last record is
    // delivered.
    if (voices[p].playing)
        schedule(p, offset);
}

} // namespace Zel::Q2
