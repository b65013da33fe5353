// The mono piano roll: construction, properties and the editor's idle.
#include "MonoPianoRoll.h"
#include "PhraseEvents.h"

#include "PianoRollEdit.h"
#include "Q2Patch.h"
#include "base/BarLength.h"
#include "zelFourCC.h"
#include "zelLogging.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace MP = MonoPianoRollParameters;
namespace PR = PianoRoll;
using zel::fourCC;

// The returned object is allocated with new and handed back as a plain qxDSP pointer.
qxDSP* MonoPianoRoll::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new MonoPianoRoll(parent, streamInfo); }

// Every phrase slot starts as a default PianoRollPhrase, mirrored into its stored and live copies,
// with both loop starts set to -1.
MonoPianoRoll::MonoPianoRoll(qxDSP* owner, qxStreamInfo* info) : Q2MidiPartArp(owner, info)
{
    for (int32_t p = 0; p < kPhrases; ++p) {
        phrases[p] = PianoRollPhrase{};
        stored[p] = live[p] = phrases[p];
        editLoopStart[p] = liveLoopStart[p] = -1;
        // Each undo history records snapshots of exactly sizeof(PianoRollPhrase) bytes, which
        // matches the raw byte view that later pushes pass in.
        histories[p] = std::make_unique<PatternUndoHistory>(int32_t(sizeof(PianoRollPhrase)));
    }
    // -1 marks a slot with no note sounding.
    for (int32_t& n : soundingNote)
        n = -1;
    randomizerHistory = std::make_unique<RandomizerHistory>(10, int32_t(sizeof(PianoRollPhrase)));
    displayRecord = std::make_unique<PianoRollDisplay>();
    phraseGenerator = std::make_unique<PianoRollGenerator>();
    model = std::make_unique<MonoPianoRollPatternModel>(*this);
    // Reserving kMaxNotes here bounds property 71, which stops copying records once the list
    // reaches its capacity.
    soundList.reserve(PianoRollPhrase::kMaxNotes);
    soundListOut.reserve(PianoRollPhrase::kMaxNotes);
    // The table must be bound before the loop below, which sets each parameter to its current
    // value so values derived from parameters are recomputed.
    bindParameterTable(MP::table(), MP::kPublic, MP::kCount);
    for (int32_t i = 0; i < MP::kCount; ++i)
        setParameter(i, getParameter(i));
    latchReleased = timingRefresh = playNotesChosen = transposeReset = false;
    phraseChanged = false;
    // takeTiming leaves every timing field untouched while streamInfo is null or reports a
    // non-positive rate.
    takeTiming();
    refreshDisplay();
}

MonoPianoRoll::~MonoPianoRoll() = default;

// Replaces every phrase's undo history with a fresh one driven by the given clock, so earlier undo
// steps are discarded, and clears all the per-phrase started flags.
void MonoPianoRoll::setEditorClock(SecondsClock clock)
{
    for (auto& h : histories)
        h = std::make_unique<PatternUndoHistory>(int32_t(sizeof(PianoRollPhrase)), clock);
    for (bool& s : phraseStarted)
        s = false;
}

// A null info keeps the previous streamInfo but is still passed to the base prepare.
bool MonoPianoRoll::prepare(qxStreamInfo* info)
{
    if (info)
        streamInfo = info;
    qxDSP::prepare(info);
    // Dummy1 and Dummy2 are skipped; every other parameter is reapplied before timing is retaken
    // and playback stopped.
    for (int32_t i = 0; i < MP::kCount; ++i)
        if (i != MP::Dummy1 && i != MP::Dummy2)
            setParameter(i, getParameter(i));
    takeTiming();
    stopPlayback();
    return true;
}

// speedFactor raises beats per sample and lowers samples per beat; for example, a factor of 2 at
// 24000 samples per quarter gives samplesPerBeat 12000.
void MonoPianoRoll::takeTiming()
{
    if (!streamInfo)
        return;
    const double qps = streamInfo->getQuartersPerSample();
    // An invalid rate or tempo keeps the previous timing instead of dividing by zero.
    if (streamInfo->getSampleRate() <= 0.0f || qps <= 0.0)
        return;
    sampleRate = streamInfo->getSampleRate();
    secondsPerSample = 1.0f / sampleRate;
    beatsPerSample = qps * double(speedFactor);
    samplesPerBeat = streamInfo->getSamplesPerQuarter() / double(speedFactor);
    barLength = float(foldBarLength(streamInfo->getBarLength()));
    shownSamplesPerBeat = float(samplesPerBeat);
}

void MonoPianoRoll::tellInstance(uint32_t id, const void* data, uint32_t size)
{
    // Without a patch or an owner, the property is silently dropped.
    if (patch && patch->getOwner())
        patch->getOwner()->setProperty(id, data, size);
}

void MonoPianoRoll::notifyNow(uint32_t id)
{
    // Sends notification kind 5 carrying the property id; it does nothing without an observer.
    if (observer)
        observer->notify(this, 5, int32_t(id), 0.0f, nullptr, 0);
}

// Editor side: publishing and the display record.

void MonoPianoRoll::publish(int32_t p)
{
    // Out-of-range phrase indices are ignored.
    if (p < 0 || p >= kPhrases)
        return;
    editLoopStart[p] = PR::loopStartNote(phrases[p]);
    toAudio[p].publish(phrases[p]);
    // The release store makes the publish above visible to any thread that reads this flag with
    // acquire ordering.
    published[p].store(true, std::memory_order_release);
}

// Only recomputes the current pattern's editor loop-start note; nothing is published.
void MonoPianoRoll::findNextNote()
{
    const int32_t p = getCurrentPattern();
    editLoopStart[p] = PR::loopStartNote(phrases[p]);
}

// Publishing and the display refresh come before the notifications, so observers read an
// up-to-date display record.
void MonoPianoRoll::publishPhrase()
{
    publish(getCurrentPattern());
    refreshDisplay();
    notifyNow(fourCC("vwpt"));
    notifyNow(fourCC("rand"));
}

// Pan is stored in -1..1 and rescaled to 0..1, so pan -0.5 shows as 0.25; unknown pages read 0.
float MonoPianoRoll::pageOf(const PianoRollNote& n, int32_t page) const
{
    switch (page) {
    case 0: return n.velocity;
    case 1: return n.filter;
    case 2: return n.decay;
    case 3: return (n.pan + 1.0f) * 0.5f;
    default: return 0.0f;
    }
}

void MonoPianoRoll::refreshDisplay()
{
    PianoRollDisplay& d = *displayRecord;
    const int32_t v = getCurrentPattern();
    const PianoRollPhrase& p = phrases[v];
    d.noteCount = p.noteCount;
    d.length = p.length;
    d.loopStart = p.loopStart;
    d.viewBarOffset = viewBarOffset;
    d.viewPhrase = v;
    d.lastTouchedNote = lastTouchedNote;
    const int32_t page = viewPage;
    const int32_t t = shownTranspose.load(), type = scaleType, root = scaleRoot;
    // Only the first noteCount entries are written, so entries past that count keep values from
    // earlier refreshes.
    for (int32_t i = 0; i < p.noteCount; ++i) {
        const PianoRollNote& n = p.notes[i];
        d.start[i] = n.start;
        d.length_[i] = n.length;
        d.key[i] = n.key;
        // playedKey applies the transpose and the scale mapping, while key stays the raw stored
        // key.
        d.playedKey[i] = PR::mapKey(n.key, t, type, root);
        // On page 4 a note shows 100 with glide and 2 without; other pages scale the value by 100,
        // so velocity 0.5 shows 50, and saturatedInt clamps anything out of range.
        d.pageValue[i] = page == 4 ? ((n.flags & PianoRollNote::kGlide) ? 100 : 2) : saturatedInt(double(pageOf(n, page)) * 100.0);
        d.flags[i] = n.flags;
    }
}

void MonoPianoRoll::takeRecorded()
{
    // The exchange clears the flag whether or not a record is taken; take is tried only when the
    // flag was set.
    if (!recordedBack.exchange(false) || !toEditor.take())
        return;
    const TakenPhrase& t = toEditor.readable();
    // Records with a phrase index outside the valid range are dropped.
    if (t.phrase >= 0 && t.phrase < kPhrases) {
        phrases[t.phrase] = t.record;
        editLoopStart[t.phrase] = PR::loopStartNote(t.record);
    }
}

// Properties.

bool MonoPianoRoll::loadBlob(int32_t p, const uint8_t* data, uint32_t size)
{
    // Blobs from the header size up to one full phrase are accepted; a larger blob would overrun
    // r.
    if (!data || size < uint32_t(PianoRollPhrase::kHeaderSize) || size > sizeof(PianoRollPhrase))
        return false;
    PianoRollPhrase r;
    // Bytes past size keep r's default-constructed contents.
    std::memcpy(r.bytes(), data, size);
    // This check comes after the copy because the note count only exists once the header is in r.
    if (!PR::isPlayable(r) || uint32_t(r.blobSize()) > size)
        return false; // more than 64 notes, shorter than its count, or not finite
    // Notes past noteCount are reset, so no leftover bytes from the blob stay in the stored
    // phrase.
    for (int32_t i = r.noteCount; i < PianoRollPhrase::kMaxNotes; ++i)
        r.notes[i] = PianoRollNote{};
    phrases[p] = stored[p] = r;
    publish(p);
    if (p == getCurrentPattern())
        refreshDisplay();
    // Lets the next idle pass refresh observers.
    phraseChanged = true;
    return true;
}

bool MonoPianoRoll::setProperty(uint32_t id, const void* data, uint32_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Phrase blobs and phrase names are handled as id ranges, fixed ids come next, and unknown ids
    // go to Q2MidiPartArp; most cases return true even when the payload is missing.
    if (id >= MP::Phrase1 && id < uint32_t(MP::Phrase1 + kPhrases))
        return loadBlob(int32_t(id) - MP::Phrase1, bytes, size);
    if (id >= MP::PhraseName1 && id < uint32_t(MP::PhraseName1 + kPhrases)) {
        if (!data || size > uint32_t(kMaxNameLength))
            return false;
        // strnlen stops at the first zero byte and the memset zero-fills the rest, so "Bass\0xx"
        // with size 7 stores "Bass".
        const size_t length = strnlen(static_cast<const char*>(data), size);
        char* name = names[id - MP::PhraseName1];
        std::memset(name, 0, kNameSize);
        std::memcpy(name, data, length);
        return true;
    }
    switch (id) {
    case 63:
        viewReset = true;
        return true;
    case 65:
    case 67:
        // Both ids import into the current pattern; only 67 sets the flag.
        importMidi(getCurrentPattern(), const_cast<uint8_t*>(bytes), int32_t(size), id == 67);
        return true;
    case 66:
    case 68:
    case 70:
    case fourCC("imai"):
        // Only id 68 sets the flag; 66, 70 and "imai" import without it.
        importAll(const_cast<uint8_t*>(bytes), int32_t(size), id == 68);
        return true;
    case 69:
        return false;
    case 71:
        soundList.clear();
        // Only whole records are copied, so a trailing partial record is ignored; memcpy avoids
        // unaligned reads from the byte buffer.
        if (bytes)
            for (uint32_t i = 0; i + sizeof(NoteSoundRecord) <= size && soundList.size() < soundList.capacity();
                 i += uint32_t(sizeof(NoteSoundRecord))) {
                NoteSoundRecord r;
                std::memcpy(&r, bytes + i, sizeof r);
                soundList.push_back(r);
            }
        return true;
    case 72:
    case fourCC("reco"): {
        // Any nonzero first byte turns recording on, while a missing or empty payload turns it
        // off; the pass is bumped and any returned phrase taken before the undo snapshot.
        const bool on = bytes && size >= 1 && bytes[0] != 0;
        ++recordPass;
        takeRecorded();
        const int32_t p = getCurrentPattern();
        if (on) {
            pushOnce(p);
        } else {
            // When recording stops, the shown phrase's current bytes are pushed as one undo step
            // tagged with the new pass number.
            histories[shownPhrase.load()]->push(phrases[shownPhrase.load()].bytes(), recordPass, shownPhrase.load(),
                                                 false);
        }
        shownRecording = on;
        recordRequest = on ? 1 : 0;
        notifyNow(fourCC("crev"));
        notifyNow(fourCC("tran"));
        // The view parameter follows the shown phrase when the two differ.
        if (p != shownPhrase.load())
            setViewPhraseParameter(shownPhrase.load());
        return true;
    }
    case 73:
    case fourCC("play"):
        // Only requests are flagged here; nothing starts playing inside this call.
        clearHeldRequest = true;
        playButtonRequest = true;
        pendingPress = getCurrentPattern();
        return true;
    case 74:
    case fourCC("stop"):
        shownRecording = false;
        stopRequest = true;
        return true;
    case 76:
        // The value is clamped to 0..1 and mapped to a phrase index by the ViewPhrase parameter
        // type; NaN and infinite values are ignored.
        if (bytes && size == 4) {
            float v = 0.0f;
            std::memcpy(&v, bytes, 4);
            const qxParameterType* type = table[MP::ViewPhrase].type;
            if (std::isfinite(v))
                pendingPress = type->getIndex(v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v);
        }
        return true;
    case 77:
    case fourCC("untr"):
        // A pending release is set only while the play button is not shown as held.
        if (!shownPlayButton.load())
            pendingRelease = pressedByRequest.load();
        return true;
    case 78:
        // Reads four int32 values as one edit command; shorter payloads are ignored.
        if (bytes && size >= 16) {
            int32_t c[4];
            std::memcpy(c, bytes, 16);
            editCommand(c[0], c[1], c[2], c[3]);
        }
        return true;
    case 88:
    case 89:
        if (bytes && size >= 4) {
            float v = 0.0f;
            std::memcpy(&v, bytes, 4);
            // Id 88 passes true and id 89 passes false for which loop point is set.
            setLoopPoint(id == 88, v);
        }
        return true;
    case 90:
        resetPhrases(data, size);
        return true;
    case fourCC("patt"):
        if (bytes && size == 4) {
            int32_t p = 0;
            std::memcpy(&p, bytes, 4);
            // Out-of-range indices are ignored.
            if (p >= 0 && p < kPhrases) {
                clearHeldRequest = true;
                pendingPress = p;
            }
        }
        return true;
    case fourCC("keyr"):
        // Stays 127 when the payload is missing or shorter than 4 bytes.
        keyRange = 127;
        if (bytes && size >= 4)
            std::memcpy(&keyRange, bytes, 4);
        return true;
    case fourCC("nwgr"):
        grooveMarked = true;
        return true;
    case fourCC("scal"):
        if (bytes && size == 8) {
            int32_t minor = 0, root = 0;
            std::memcpy(&minor, bytes, 4);
            std::memcpy(&root, bytes + 4, 4);
            // Invalid values are acknowledged with true but change nothing.
            if (minor < 0 || minor > 1 || root < 0 || root > 11)
                return true;
            // The index is minor + 2*root + 1, so minor with root 3 gives index 8, and index 0
            // never results.
            const float value = table[MP::Scale].type->getValueFromIndex(minor + 2 * root + 1);
            // The flag is raised only for the duration of the change, which goes through the patch
            // when there is one.
            scaleFromReceived = true;
            if (patch)
                patch->onChildParameterChanged(this, MP::Scale, value);
            else
                setParameter(MP::Scale, value);
            scaleFromReceived = false;
        }
        return true;
    case fourCC("prer"):
        // Only a single nonzero byte triggers the reset; -1 clears both the pending press and the
        // pending audition.
        if (bytes && size == 1 && bytes[0]) {
            pendingPress = -1;
            pendingAudition = -1;
            resetRequest = true;
        }
        return true;
    case fourCC("Q2zz"):
        q2zzRequest = true;
        return true;
    default:
        return Q2MidiPartArp::setProperty(id, data, size);
    }
}

void* MonoPianoRoll::getProperty(uint32_t id, int32_t* size)
{
    int32_t n = 0;
    // Answers point into member buffers or a static table, so a later call overwrites the previous
    // answer.
    void* out = nullptr;
    const bool run = shownRunning.load();
    const float start = shownLoopStart.load(), end = shownLength.load();
    const float raw = shownPosition.load();
    // A position before the loop start counts as wrapped; with start 4, length 8 and raw 1, the
    // result is 5.
    const float p = raw < start ? end - start + raw : raw;
    if (id >= MP::Phrase1 && id < uint32_t(MP::Phrase1 + kPhrases)) {
        takeRecorded();
        // The phrase is copied into scratch storage after any returned recording is taken, and
        // only blobSize bytes are reported.
        exportScratch = phrases[id - MP::Phrase1];
        n = exportScratch.blobSize();
        out = exportScratch.bytes();
    } else if (id >= MP::PhraseName1 && id < uint32_t(MP::PhraseName1 + kPhrases)) {
        n = kNameSize;
        out = names[id - MP::PhraseName1];
    } else {
        switch (id) {
        case 63:
            n = 1;
            out = &resetAnswer;
            break;
        case 71:
            buildSoundList();
            n = int32_t(soundListOut.size() * sizeof(NoteSoundRecord));
            out = soundListOut.empty() ? nullptr : soundListOut.data();
            break;
        case 75:
        case fourCC("tran"):
            transportOut[1] = run ? 1 : 0;
            transportOut[2] = shownRecording.load() ? 1 : 0;
            // Reports 2 for latch, otherwise 1 while the play button is held, else 0.
            transportOut[3] = latch ? 2 : shownPlayButton.load() ? 1 : 0;
            n = 28;
            out = transportOut;
            break;
        case 79:
            n = int32_t(sizeof(PianoRollDisplay));
            out = displayRecord.get();
            break;
        case 80:
            // -1 means playback is not running.
            answerFloat = run ? p : -1.0f;
            n = 4;
            out = &answerFloat;
            break;
        case 81:
            answerInt = shownRecordedNote.load();
            n = 4;
            out = &answerInt;
            break;
        case 83:
            // With no added note, nothing is returned and size becomes 0.
            if (lastAddedNote >= 0) {
                answerInt = lastAddedNote;
                n = 4;
                out = &answerInt;
            }
            break;
        case 84:
            n = 72;
            out = histories;
            break;
        case 85:
            out = const_cast<uint8_t*>(exportMidi(&n));
            break;
        case 86:
            // This is the fraction through the loop, so start 0, end 8 and position 2 give 0.25;
            // it is -1 when stopped or when the loop is empty.
            answerFloat = run && end > start ? (p - start) / (end - start) : -1.0f;
            n = 4;
            out = &answerFloat;
            break;
        case 91:
            // Both stay -1 unless a note is sounding.
            answerInts[0] = answerInts[1] = -1;
            if (shownFirstSounding.load() >= 0) {
                answerInts[0] = shownLastTriggered.load();
                answerInts[1] = shownFirstSounding.load();
            }
            n = 8;
            out = answerInts;
            break;
        case 92:
            // Bit 1 means undo steps exist and bit 2 means redo steps exist; both need the
            // randomizer to have a base.
            answerInt = (randomizerHistory->hasBase() && randomizerHistory->getBackSteps() > 0 ? 1 : 0) +
                         (randomizerHistory->hasBase() && randomizerHistory->getForwardSteps() > 0 ? 2 : 0);
            n = 4;
            out = &answerInt;
            break;
        case 93:
            n = int32_t(sizeof(MonoPianoRollPatternModel));
            out = model.get();
            break;
        case fourCC("CADi"): {
            static const int32_t info[5] = {0, 0, 1, 1, 2};
            n = 20;
            out = const_cast<int32_t*>(info);
            break;
        }
        case fourCC("CADs"):
            // Gives the pitch class plus one, so key 62 gives 3; it is 0 when no note sounds.
            answerInt = shownFirstSounding.load() >= 0 ? shownFirstSounding.load() % 12 + 1 : 0;
            n = 4;
            out = &answerInt;
            break;
        case fourCC("beat"):
            // Adding 4 keeps fmod non-negative for raw down to -4, so raw 5.5 gives 1; while
            // stopped, the last value is returned.
            if (run)
                answerBeat = saturatedInt(std::fmod(raw + 4.0f, 4.0f));
            n = 4;
            out = &answerBeat;
            break;
        case fourCC("curp"):
            if (run) {
                answerFloat = raw - start;
                n = 4;
                out = &answerFloat;
            }
            break;
        case fourCC("lpfr"):
            if (run) {
                // Counts the samples left to the loop end, so 2 beats at 24000 samples per beat
                // gives 48000.
                answerInt = saturatedInt((end - p) * shownSamplesPerBeat.load());
                n = 4;
                out = &answerInt;
            }
            break;
        case fourCC("grve"):
            // Computed on the audio thread (its groove and random state).
            for (int32_t j = 0; j < 16; ++j)
                grooveDisplay[j] = grooveMarked ? shownGroove[j].load() : 0.0f;
            n = 64;
            out = grooveDisplay;
            break;
        case fourCC("keyr"): {
            int32_t got = 0;
            // Without a patch, or without a 4-byte answer, the range falls back to 127.
            const void* answer = patch ? patch->getProperty(fourCC("keyr"), &got) : nullptr;
            keyRange = 127;
            if (answer && got == 4)
                std::memcpy(&keyRange, answer, 4);
            n = 4;
            out = &keyRange;
            break;
        }
        case fourCC("patt"):
            answerInt = shownPhrase.load();
            n = 4;
            out = &answerInt;
            break;
        default:
            return Q2MidiPartArp::getProperty(id, size);
        }
    }
    // size is 0 whenever out is null.
    if (size)
        *size = out ? n : 0;
    return out;
}

void MonoPianoRoll::setViewPhraseParameter(int32_t p)
{
    // Phrase 3 gives about 0.273; the value is set locally and then mirrored to the patch.
    const float value = float(p) / 11.0f;
    setParameter(MP::ViewPhrase, value);
    if (patch)
        patch->onChildParameterChanged(this, MP::ViewPhrase, value);
}

void MonoPianoRoll::idle()
{
    // Read before takeRecorded clears it, so a returned recording still triggers the refresh
    // below.
    const bool recorded = recordedBack.load();
    takeRecorded();
    // Exchanging with -1 makes each follow request act once, and only a different phrase moves the
    // view.
    if (const int32_t p = followPhrase.exchange(-1); p >= 0 && p != getCurrentPattern()) {
        setViewPhraseParameter(p);
        pattChanged = true;
    }
    if (const int32_t bar = viewBarRequest.exchange(-1); bar >= 0) {
        setParameter(MP::ViewBar, float(bar));
        if (patch)
            patch->onChildParameterChanged(this, MP::ViewBar, float(bar));
    }
    if (phraseChanged.exchange(false) || recorded) {
        refreshDisplay();
        notifyNow(fourCC("vwpt"));
        notifyNow(fourCC("rand"));
    }
    if (viewReset.exchange(false)) {
        // Restores the bar, page and tool defaults, then places the lowest note: key 32 gives
        // ViewKey 0.5, and an empty phrase uses key 0, giving 1.0.
        for (int32_t i : {int32_t(MP::ViewBar), int32_t(MP::ViewPage), int32_t(MP::EditTool)}) {
            setParameter(i, table[i].defaultValue);
            if (patch)
                patch->onChildParameterChanged(this, i, table[i].defaultValue);
        }
        const PianoRollPhrase& r = phrases[getCurrentPattern()];
        int32_t lowest = 0;
        if (r.noteCount > 0) {
            lowest = r.notes[0].key;
            for (int32_t i = 1; i < r.noteCount; ++i)
                lowest = r.notes[i].key < lowest ? r.notes[i].key : lowest;
        }
        setParameter(MP::ViewKey, 1.0f - float(lowest) / 64.0f);
    }
    // Each flag is cleared as it is read, so several changes between passes yield one
    // notification.
    if (tranChanged.exchange(false))
        notifyNow(fourCC("tran"));
    if (pattChanged.exchange(false))
        notifyNow(fourCC("patt"));
    if (crevChanged.exchange(false))
        notifyNow(fourCC("crev"));
    // The blocked double trigger is logged once per raised flag, with its phrase and note.
    if (blockedLine.exchange(false))
        q2Print(0x80, "PhraseSeq: double trigger detected and blocked [ patt %d, eve %d ]", blockedPhrase.load(),
                blockedNote.load());
    // The base idle runs after this part's own state is handled.
    Q2MidiPartArp::idle();
}

} // namespace Zel::Q2
