/*
 * Runs a phrase sequencer part on top of Q2MidiPartArp. phrases holds the editable record of each
 * pattern; saved and live start as copies of it. setProperty loads phrases and names and turns
 * transport, pattern, reset and scale messages into request fields left for block processing.
 * getProperty answers from the atomic shown values, through answer buffers that stay in place
 * until the next call. idle, on the editor side, takes a recorded phrase handed back through
 * toEditor and turns the changed flags into model updates, announcements and log lines.
 */
#include "PolyPhraseSeq.h"
#include "PhraseEvents.h"

#include "PhraseEditing.h"
#include "PolyPhraseRandomize.h"
#include "PolyPhraseSeqMultiPatternModel.h"
#include "PolyPhraseSeqPatternModel.h"
#include "Q2Patch.h"
#include "base/BarLength.h"
#include "zelFourCC.h"
#include "zelLogging.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace PP = PolyPhraseSeqParameters;
namespace PE = PhraseEditing;
using zel::fourCC;

namespace {

// The cells of a one-octave keyboard picture per pitch class.
constexpr int32_t kCellStart[12] = {0, 5, 8, 13, 16, 24, 29, 32, 37, 40, 45, 48};
constexpr int32_t kCellCount[12] = {4, 2, 4, 2, 4, 4, 2, 4, 2, 4, 2, 4};
constexpr const char* kPitchNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

} // namespace

qxDSP* PolyPhraseSeq::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new PolyPhraseSeq(parent, streamInfo); }

PolyPhraseSeq::PolyPhraseSeq(qxDSP* owner, qxStreamInfo* info) : Q2MidiPartArp(owner, info)
{
    // Every pattern starts empty at 8 beats; pattern 0 then gets eight notes from i = 0..7.
    for (int32_t p = 0; p < kPatternCount; ++p)
        PE::clear(phrases[p], 8.0f);
    for (int32_t i = 0; i < 8; ++i)
        PE::appendNote(phrases[0], 3 * i, float(i), 0.7f, 2.0f);
    // For example, entry 13 becomes {61, 1, 2, 0}.
    for (int32_t i = 0; i < kKeys; ++i)
        keyTable[i] = {i + 48, i % 12, i / 12 + 1, 0};
    for (int32_t p = 0; p < kPatternCount; ++p) {
        saved[p] = phrases[p];
        live[p] = phrases[p];
        editLoopStart[p] = liveLoopStart[p] = PE::loopStartNote(phrases[p]);
    }
    PE::clear(scratch);
    PE::clear(clip);
    playing = &live[0];
    for (int32_t& n : soundingNoteIndex)
        n = -1;
    // Reserves room for the snapshot of a full phrase, so appends up to that size do not
    // reallocate.
    snapshot.reserve(size_t(PhraseRecord::kMaxNotes) * kNoteSnapshotSize);
    randomizer = std::make_unique<PolyPhraseRandomize>();
    model = std::make_unique<PolyPhraseSeqPatternModel>(*this);
    multiModel = std::make_unique<PolyPhraseSeqMultiPatternModel>(*this, *model);
    bindParameterTable(PP::table(), PP::kPublic, PP::kCount);
    // Setting each parameter to its own current value runs the setter once, so the state it
    // derives matches the table.
    for (int32_t i = 0; i < PP::kCount; ++i)
        setParameter(i, getParameter(i));
    activeOff = latchReleased = playNotesChosen = timingRefresh = processedOutdated = false;
    patternChanged = false;
    takeTiming();
    model->notifyDataChanged();
}

PolyPhraseSeq::~PolyPhraseSeq() = default;

void PolyPhraseSeq::setEditorClock(SecondsClock clock)
{
    // multiModel holds a reference to *model, so it is destroyed before model is replaced and
    // built again afterwards.
    multiModel.reset();
    model = std::make_unique<PolyPhraseSeqPatternModel>(*this, clock);
    multiModel = std::make_unique<PolyPhraseSeqMultiPatternModel>(*this, *model);
    model->notifyDataChanged();
}

bool PolyPhraseSeq::prepare(qxStreamInfo* info)
{
    // A null info keeps the earlier stream info and timing; the Dummy parameters are not
    // re-applied.
    if (info)
        streamInfo = info;
    qxDSP::prepare(info);
    for (int32_t i = 0; i < PP::kCount; ++i)
        if (i != PP::Dummy1 && i != PP::Dummy2)
            setParameter(i, getParameter(i));
    if (info)
        takeTiming();
    stopNow();
    return true;
}

void PolyPhraseSeq::takeTiming()
{
    // Returns early and keeps the earlier timing when there is no stream info, or when the sample
    // rate or quarters per sample is not positive.
    if (!streamInfo)
        return;
    const double qps = streamInfo->getQuartersPerSample();
    if (streamInfo->getSampleRate() <= 0.0f || qps <= 0.0)
        return;
    sampleRate = streamInfo->getSampleRate();
    secondsPerSample = 1.0f / sampleRate;
    beatsPerSample = qps * double(speedFactor);
    samplesPerBeat = float(streamInfo->getSamplesPerQuarter()) / speedFactor;
    barLength = float(foldBarLength(streamInfo->getBarLength()));
    // 2048 samples expressed in beats: at 22050 samples per beat that is about 0.093 beats.
    recordGrowthLimit = 2048.0f / samplesPerBeat;
    shownSamplesPerBeat = samplesPerBeat;
}

void PolyPhraseSeq::tellInstance(uint32_t id, const void* data, uint32_t size)
{
    // Dropped when there is no patch or no owner.
    if (patch && patch->getOwner())
        patch->getOwner()->setProperty(id, data, size);
}

int32_t PolyPhraseSeq::askHostLink(uint32_t id, void* answer, int32_t capacity)
{
    qxDSP* instance = patch ? patch->getOwner() : nullptr;
    int32_t size = 0;
    const void* data = instance ? instance->getProperty(id, &size) : nullptr;
    // Copies only answers that fit the capacity; anything else answers 0 bytes.
    if (!data || size <= 0 || size > capacity)
        return 0;
    std::memcpy(answer, data, size_t(size));
    return size;
}

// Properties

namespace {

// False (with a line) when the wire form's loop points or a note's start
// or length are not finite or lie beyond kMaxBeats.
bool playableTimes(const uint8_t* data, int32_t size)
{
    auto at = [&](int32_t offset) {
        float v;
        std::memcpy(&v, data + offset, 4);
        return v;
    };
    int32_t n = 0;
    std::memcpy(&n, data, 4);
    bool playable = playableTime(at(4)) && playableTime(at(8));
    // Notes lie at a 32-byte stride after the header; a note that would run past size is not
    // checked, and a negative count checks none.
    for (int32_t i = 0; i < n && playable && PhraseRecord::kHeaderSize + 32 * (i + 1) <= size; ++i) {
        const int32_t e = PhraseRecord::kHeaderSize + 32 * i;
        playable = playableTime(at(e)) && playableTime(at(e + 4));
    }
    if (!playable)
        q2Print(0, "PhraseSeq: phrase refused: a time not finite or beyond %.0f beats", double(kMaxBeats));
    return playable;
}

} // namespace

bool PolyPhraseSeq::loadPhrase(int32_t p, const uint8_t* data, int32_t size)
{
    PhraseRecord& r = phrases[p];
    int32_t count = 0;
    if (data && size >= 4)
        std::memcpy(&count, data, 4);
    // A null, too short or out-of-range blob clears the phrase and is taken as empty with true;
    // only the time and wire-form checks refuse.
    if (!data || size < 41 || count < 0 || count > PhraseRecord::kMaxNotes)
        PE::clear(r);
    else if (!playableTimes(data, size))
        return false; // a time beyond kMaxBeats, refused with its line
    else if (!r.readWireForm(data, size))
        return false; // shorter than its count, or not finite
    // Walks backwards, so removing a note does not shift the ones still to be checked.
    for (int32_t i = r.count - 1; i >= 0; --i)
        if (r.notes[i].key >= PhraseNote::kFirstDeletedKey)
            PE::removeNote(r, i);
    saved[p] = r;
    editLoopStart[p] = PE::loopStartNote(r);
    publishPhrase(p);
    notifyPatternChanged();
    return true;
}

bool PolyPhraseSeq::setProperty(uint32_t id, const void* data, uint32_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (id >= PP::Phrase1 && id < uint32_t(PP::Phrase1 + kPatternCount))
        return loadPhrase(int32_t(id) - PP::Phrase1, bytes, int32_t(size));
    if (id >= PP::PhraseName1 && id < uint32_t(PP::PhraseName1 + kPatternCount)) {
        // strnlen stays within size, and names longer than kMaxNameLength are refused rather than
        // cut.
        if (size > kMaxNameLength || !data)
            return false;
        const size_t length = strnlen(static_cast<const char*>(data), size);
        if (length > size_t(kMaxNameLength))
            return false;
        setPatternName(int32_t(id) - PP::PhraseName1, static_cast<const char*>(data), int32_t(length));
        return true;
    }
    switch (id) {
    // Each request answers to both its number and its four-character code.
    case 65:
    case fourCC("reco"):
        recordRequest = bytes && size >= 1 && bytes[0] ? 1 : 0;
        return true;
    case 66:
    case fourCC("play"):
        playRequest = true;
        return true;
    case 67:
    case fourCC("stop"):
        stopPropertyRequest = true;
        return true;
    case fourCC("Q2zz"):
        q2zzRequest = true;
        return true;
    case fourCC("imai"):
        importMidiPhrase(getCurrentPattern(), bytes, int32_t(size));
        return true;
    case fourCC("keyr"):
        // With fewer than 4 bytes the range stays 127.
        keyRange = 127;
        if (bytes && size >= 4)
            std::memcpy(&keyRange, bytes, 4);
        return true;
    case fourCC("nwgr"):
        grooveChanged = true;
        return true;
    case fourCC("patt"):
        if (bytes && size == 4) {
            int32_t p = 0;
            std::memcpy(&p, bytes, 4);
            if (p >= 0 && p < kPatternCount)
                requestPatternTrigger(p);
        }
        return true;
    case fourCC("prer"):
        if (bytes && size == 1 && bytes[0]) {
            // Requests made before the reset are dropped at once; the stop
            // comes at the next block.
            pendingPress = -1;
            pendingAudition = -1;
            playRequest = false;
            resetRequest = true;
        }
        return true;
    case fourCC("scal"):
        if (bytes && size == 8) {
            int32_t minor = 0, root = 0;
            std::memcpy(&minor, bytes, 4);
            std::memcpy(&root, bytes + 4, 4);
            // Out-of-range values are ignored but still answered true.
            if (minor < 0 || minor > 1 || root < 0 || root > 11)
                return true;
            // Root 2 with minor 1 gives index 6 of the Scale parameter's values. scaleFromReceived
            // is set only around setParameter, and then the patch, if any, hears of the change.
            const int32_t k = 2 * root + 1 + minor;
            const float value = table[PP::Scale].type->getValueFromIndex(k);
            scaleFromReceived = true;
            setParameter(PP::Scale, value);
            scaleFromReceived = false;
            if (patch)
                patch->onChildParameterChanged(this, PP::Scale, value);
        }
        return true;
    default:
        return Q2MidiPartArp::setProperty(id, data, size);
    }
}

void* PolyPhraseSeq::getProperty(uint32_t id, int32_t* size)
{
    int32_t n = 0;
    void* out = nullptr;
    const bool run = shownRunning.load();
    const float start = shownLoopStart.load(), end = shownLoopEnd.load();
    // The position lifted into the loop when it lies just before it.
    const float raw = shownPosition.load();
    // A raw position of 3.5 with a loop of 4..12 gives 11.5.
    const float p = raw < start ? raw + (end - start) : raw;
    if (id >= PP::Phrase1 && id < uint32_t(PP::Phrase1 + kPatternCount)) {
        // exportBuffer holds the copy the answer points at; the size counts only the used notes.
        exportBuffer = phrases[id - PP::Phrase1];
        n = PhraseRecord::kHeaderSize + 32 * exportBuffer.count;
        out = exportBuffer.bytes();
    } else if (id >= PP::PhraseName1 && id < uint32_t(PP::PhraseName1 + kPatternCount)) {
        n = kNameSize;
        out = names[id - PP::PhraseName1];
    } else {
        switch (id) {
        case 68:
        case fourCC("tran"):
            transportBlock[1] = run ? 1 : 0;
            transportBlock[2] = shownRecording.load() ? 1 : 0;
            // Latch reads 2, a sustained pattern 1, otherwise 0.
            transportBlock[3] = latch ? 2 : shownSustained.load() ? 1 : 0;
            n = 28;
            out = transportBlock;
            break;
        case 69:
            answerFloat = run ? p : -1.0f;
            n = 4;
            out = &answerFloat;
            break;
        case 75:
            // The fraction through the loop, or -1 when stopped or when the loop is empty.
            answerFloat = run && end > start ? (p - start) / (end - start) : -1.0f;
            n = 4;
            out = &answerFloat;
            break;
        case 78: {
            answerInts[0] = answerInts[1] = -1;
            // Answers the lowest sounding key, held as bit k & 31 of word k >> 5, together with
            // the last played value; both are -1 when nothing sounds.
            for (int32_t k = 0; k < 128; ++k)
                if (shownSounding[k >> 5].load() & (1u << (k & 31))) {
                    answerInts[0] = shownLastPlayed.load();
                    answerInts[1] = k;
                    break;
                }
            n = 8;
            out = answerInts;
            break;
        }
        case 80:
            n = 41376;
            out = model.get();
            break;
        case 81:
            n = 48;
            out = multiModel.get();
            break;
        case 82:
            n = 16;
            out = phraseNameText;
            break;
        case 83:
            n = 16;
            out = transposeText;
            break;
        case 84:
            n = int32_t(sizeof keyTable);
            out = keyTable;
            break;
        case 85:
            answerInt = shownTransposeKey.load();
            n = 4;
            out = &answerInt;
            break;
        case 86:
            answerInt = 0;
            for (const PhraseRecord& r : phrases)
                answerInt += PhraseRecord::kHeaderSize + 32 * r.count;
            n = 4;
            out = &answerInt;
            break;
        case fourCC("CADi"): {
            static const int32_t info[5] = {4, 0, 1, 52, 5};
            n = 20;
            out = const_cast<int32_t*>(info);
            break;
        }
        case fourCC("CADs"):
            std::memset(answerCells, 0, sizeof answerCells);
            // Each sounding key marks its pitch class's cells, so keys an octave apart mark the
            // same cells.
            for (int32_t k = 0; k < 128; ++k)
                if (shownSounding[k >> 5].load() & (1u << (k & 31)))
                    for (int32_t c = 0; c < kCellCount[k % 12]; ++c)
                        answerCells[kCellStart[k % 12] + c] = 1;
            n = 208;
            out = answerCells;
            break;
        case fourCC("beat"):
            // Adding 4 keeps beats from -4 on inside 0..3, so -1 gives 3; when stopped the last
            // answer stands.
            if (run)
                answerBeat = int32_t(std::fmod(shownBeat.load() + 4, 4));
            n = 4;
            out = &answerBeat;
            break;
        case fourCC("curp"):
            // When stopped, out stays null, so the size is 0 and nullptr is answered; lpfr below
            // works the same way.
            if (run) {
                answerFloat = p - start;
                n = 4;
                out = &answerFloat;
            }
            break;
        case fourCC("grve"):
            // Computed on the audio thread (its groove and random state).
            for (int32_t j = 0; j < 16; ++j)
                grooveDisplay[j] = shownGroove[j].load();
            n = 64;
            out = grooveDisplay;
            break;
        case fourCC("lpfr"):
            if (run) {
                // The samples left to the loop end, at the shown rate.
                answerInt = int32_t((end - p) * shownSamplesPerBeat.load());
                n = 4;
                out = &answerInt;
            }
            break;
        case fourCC("patt"):
            answerInt = getCurrentPattern();
            n = 4;
            out = &answerInt;
            break;
        default:
            return Q2MidiPartArp::getProperty(id, size);
        }
    }
    // size may be null; a null out reports 0 bytes.
    if (size)
        *size = out ? n : 0;
    return out;
}

void PolyPhraseSeq::idle()
{
    // The flag is cleared before the take, and only an in-range pattern replaces the editable
    // record.
    if (recordedBack.exchange(false) && toEditor.take()) {
        const TakenPhrase& t = toEditor.readable();
        if (t.pattern >= 0 && t.pattern < kPatternCount) {
            phrases[t.pattern] = t.record;
            editLoopStart[t.pattern] = PE::loopStartNote(t.record);
        }
    }
    if (patternChanged.exchange(false))
        notifyPatternChanged();
    if (patternSwitched.exchange(false))
        multiModel->notifySelectionChanged();
    if (scaleAnnounce.exchange(false)) {
        const int32_t s = shownActiveScale.load();
        // Splits the packed scale into the {minor, root} pair the scal property takes: 0x205
        // announces {1, 5}.
        const int32_t announce[2] = {(s >> 8) - 1, s & 0xFF};
        tellInstance(fourCC("scal"), announce, 8);
    }
    if (stateChanged.exchange(false) && observer)
        observer->notify(this, 5, int32_t(fourCC("tran")), 0.0f, nullptr, 0);
    if (nameChanged.exchange(false)) {
        std::memset(phraseNameText, 0, sizeof phraseNameText);
        // At most 15 characters go into the zeroed 16-byte text, so it stays terminated.
        std::strncpy(phraseNameText, names[getCurrentPattern()], 15);
        if (observer)
            observer->notify(this, 5, 82, 0.0f, nullptr, 0);
    }
    if (transposeChanged.exchange(false)) {
        // Adding 60 and the second modulo map negative transposes to a class: -1 gives 59 % 12 =
        // 11, "B".
        std::strncpy(transposeText, kPitchNames[((shownTranspose.load() + 60) % 12 + 12) % 12], 15);
        if (observer)
            observer->notify(this, 5, 83, 0.0f, nullptr, 0);
    }
    // The blocked trigger is logged here, outside block processing.
    if (blockedLine.exchange(false))
        q2Print(0x80, "PhraseSeq: double trigger detected and blocked [ patt %d, eve %d ]", blockedPattern.load(),
                blockedNote.load());
    Q2MidiPartArp::idle();
}

// Host interface

void PolyPhraseSeq::setCurrentPattern(int32_t p)
{
    // Out-of-range patterns are ignored; shownPattern is set at once, while selectRequest is left
    // for processing.
    if (p < 0 || p >= kPatternCount)
        return;
    shownPattern = p;
    selectRequest = p;
}

void PolyPhraseSeq::requestPatternTrigger(int32_t p)
{
    clearHeld = true;
    pendingPress = p;
}

void PolyPhraseSeq::requestPatternRelease()
{
    // Nothing is released while the pattern is sustained; otherwise the pattern pressed by request
    // is released.
    if (!shownSustained.load())
        pendingRelease = pressedByRequest.load();
}

int32_t PolyPhraseSeq::getMarkedKeys(int32_t* keys, int32_t capacity) const
{
    int32_t n = 0;
    // Keys come out in ascending order and stop at capacity.
    for (int32_t k = 0; k < 128 && n < capacity; ++k)
        if (shownSounding[k >> 5].load() & (1u << (k & 31)))
            keys[n++] = k;
    return n;
}

int32_t PolyPhraseSeq::scaleKey(int32_t m) const
{
    const int32_t s = shownActiveScale.load();
    // The high byte is the scale type and the low byte the root; they correct m shifted by the
    // transpose.
    return PE::scaleCorrect(m, m + shownTranspose.load(), s >> 8, s & 0xFF);
}

void PolyPhraseSeq::setPatternName(int32_t p, const char* text, int32_t length)
{
    if (p < 0 || p >= kPatternCount || length < 0)
        return;
    // Longer text is cut, and the whole name is zeroed first so nothing of an older, longer name
    // remains.
    length = length > kMaxNameLength ? kMaxNameLength : length;
    std::memset(names[p], 0, kNameSize);
    std::memcpy(names[p], text, size_t(length));
    // Only the current pattern's name refreshes the shown text.
    if (p == getCurrentPattern())
        nameChanged = true;
}

void PolyPhraseSeq::notifyPatternChanged()
{
    if (model)
        model->notifyDataChanged();
}

} // namespace Zel::Q2
