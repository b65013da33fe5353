/*
 * Keeps a loop's slicing as an array of slice entries closed by an end entry whose beat is the
 * loop length and whose frames sit at the sample's end. setContent builds the list from the
 * sample's beat analysis, readText and parseText build it from a saved text, and each edit (split,
 * merge, crop, applySettings, recomputeTail, rescaleTempo) builds a new array instead of altering
 * the installed one. Every result goes through install, which wraps it in a snapshot, points the
 * editor side at it and publishes it for the audio thread. writeText and exportMidi read the
 * current list back as text or as a MIDI file.
 */
#include "SliceList.h"

#include "BeatAnalysis.h"
#include "q2Sample.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Zel::Q2 {

namespace {

// Note number at which exportMidi stops when upTo127 is set, letting that note last to the loop
// end.
constexpr int32_t kEndKey = 127;
// exportMidi runs while note is at most this, so it writes at most 2000 slices counting from key
// 48.
constexpr int32_t kLastNote = 16 * 128 - 1; // key 127 of channel 15
constexpr int32_t kFirstKey = 48;
// MIDI ticks per quarter note; beats are quarter notes, so a slice of 1.5 beats advances the
// writer by 720 ticks.
constexpr double kTicks = 480.0;

// Integers of a text, read in place of sscanf's "%d" without its undefined
// overflow: leading spaces skipped, values clamped to 32 bits.
struct Scanner {
    const char* p;
    const char* end;

    // Accumulation stops growing at 2^32, so a long digit run cannot overflow; the sign is applied
    // afterwards and the result clamped, e.g. "-99999999999" gives INT32_MIN. On false, p has only
    // moved past the leading spaces.
    bool readInt(int32_t& out)
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f'))
            ++p;
        const char* q = p;
        if (q < end && (*q == '-' || *q == '+'))
            ++q;
        // A lone sign or a non-digit is not a number.
        if (q >= end || *q < '0' || *q > '9')
            return false;
        int64_t v = 0;
        for (; q < end && *q >= '0' && *q <= '9'; ++q)
            v = std::min<int64_t>(v * 10 + (*q - '0'), int64_t(1) << 32);
        if (*p == '-')
            v = -v;
        out = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        p = q;
        return true;
    }

    // Passes one word separated by spaces or tabs; false when the line has none left, which
    // parseText uses to tell whether the optional total follows.
    bool skipToken()
    {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        const char* q = p;
        while (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            ++p;
        return p > q;
    }
};

// std::clamp returns a NaN unchanged, so non-finite values are replaced by the field's default
// before clamping.
float finiteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// Twice half a millisecond of frames, e.g. 2 * int(22.05) = 44 at 44100 Hz.
int32_t frameWindow(const Sample& s) { return 2 * int32_t(s.sampleRate * 0.0005f); }

} // namespace

SliceList::SliceList()
{
    text.reserve(32);
    text.length = 0;
}

SliceList::~SliceList() = default;

// count is ignored when list is null. The span is measured against the frame count of the last
// slice's sample; without one the snapshot keeps 0..1. current is set before publishing so the
// editor side sees the new list at once, and release hands the snapshot's ownership to the
// exchange.
void SliceList::install(std::unique_ptr<SliceEntry[]> list, int32_t count)
{
    auto next = std::make_unique<SliceSnapshot>();
    next->count = list ? count : 0;
    next->entries = std::move(list);
    if (next->count >= 1) {
        const Sample* last = next->entries[size_t(count - 1)].sample;
        if (last && last->frames > 0) {
            next->spanStart = float(next->entries[0].start) / float(last->frames);
            next->spanEnd = float(next->entries[size_t(count - 1)].end) / float(last->frames);
        }
    }
    current = next.get();
    exchange.publish(next.release());
    changes.fetch_add(1, std::memory_order_acq_rel);
}

// Also drops a text kept for content that has not arrived.
void SliceList::clear()
{
    install(nullptr, 0);
    pending.reset();
}

// Count slices plus the end entry; every caller has checked that at least one slice is installed.
std::unique_ptr<SliceEntry[]> SliceList::copyList() const
{
    auto list = std::make_unique<SliceEntry[]>(size_t(count()) + 1);
    std::copy_n(entries(), size_t(count()) + 1, list.get());
    return list;
}

// Frames inside the sample with start < end, rev between start and the
// frame count; tag 0..2; the floats finite and in their ranges.
void SliceList::fitToSample(SliceEntry& e) const
{
    // A missing sample or one of zero frames counts as one frame, so every clamp range stays
    // valid. With 1000 frames, start 1200 becomes 999 and end is forced to 1000, the only value
    // above start.
    const int32_t frames = sample ? std::max(sample->frames, 1) : 1;
    e.start = std::clamp(e.start, 0, frames - 1);
    e.cue = std::clamp(e.cue, 0, frames - 1);
    e.end = std::clamp(e.end, e.start + 1, frames);
    e.rev = std::clamp(e.rev, e.start, frames);
    e.tag = std::clamp(e.tag, 0, 2);
    e.mute = e.mute ? 1 : 0;
    e.flag = 0;
    e.beat = finiteOr(e.beat, 0.0f);
    e.tail = std::clamp(finiteOr(e.tail, 0.0f), 0.0f, 1.0f);
    e.lev = std::clamp(finiteOr(e.lev, 0.5f), 0.0f, 1.0f);
    e.pitch = std::clamp(finiteOr(e.pitch, 0.5f), 0.0f, 1.0f);
    e.pan = std::clamp(finiteOr(e.pan, 0.5f), 0.0f, 1.0f);
    e.resonance = std::clamp(finiteOr(e.resonance, 0.0f), 0.0f, 1.0f);
    e.cutoff = std::max(finiteOr(e.cutoff, 1.0f), 0.0f);
    e.decay = std::max(finiteOr(e.decay, 1.0f), 0.0f);
    e.sample = sample;
}

// Resets the turn point to the slice end and measures the tail again; the null data pointer leaves
// findSliceEnd to work from the sample itself. Entries without a sample are left alone.
void SliceList::recompute(SliceEntry& e) const
{
    if (!e.sample)
        return;
    e.rev = e.end;
    e.tail = findSliceEnd(nullptr, *e.sample, e.sample->sampleRate, e.start, e.rev, frameWindow(*e.sample));
}

void SliceList::setContent(Sample* content)
{
    sample = content;
    if (!content) {
        clear();
        return;
    }
    waitingForContent = false;
    BeatAnalysis* analysis = findOrMakeBeatAnalysis(*content);
    const int32_t n = analysis->sliceCount;
    const int32_t frames = std::max(content->frames, 0);
    // Beats per frame, used when the analysis gives a slice no beat position: at 120 bpm and 44100
    // Hz a start at frame 22050 lies on beat 1.
    const double perFrame = analysis->tempo / 60.0 / content->sampleRate;
    // Raw data goes to findSliceEnd only for mono 32-bit float content; other formats get null.
    const float* mono = content->channels == 1 && content->dataFormat == 32 && content->data
                            ? static_cast<const float*>(content->data)
                            : nullptr;
    const int32_t w = frameWindow(*content);
    // The analysis holds n + 1 records, so slice i ends where record i + 1 starts and record n
    // gives the loop end.
    auto list = std::make_unique<SliceEntry[]>(size_t(n) + 1);
    for (int32_t i = 0; i < n; ++i) {
        const SliceAnalysis& r = analysis->slices[size_t(i)];
        const SliceAnalysis& next = analysis->slices[size_t(i) + 1];
        SliceEntry& e = list[size_t(i)];
        e.cue = e.start = r.start;
        e.beat = r.beatPos < 0.0f ? float(r.start * perFrame) : r.beatPos;
        e.end = next.start;
        e.rev = next.Pos;
        e.tail = findSliceEnd(mono, *content, content->sampleRate, e.start, e.rev, w);
        // A mid bit wins over a low bit; neither gives tag 2 (high).
        e.tag = (r.kind & eSliceMid) ? 1 : (r.kind & eSliceLow) ? 0 : 2;
        e.sample = content;
    }
    SliceEntry& last = list[size_t(n)];
    last.cue = last.start = last.end = last.rev = frames;
    const float endBeat = analysis->slices[size_t(n)].beatPos;
    last.beat = endBeat < 0.0f ? float(frames * perFrame) : endBeat;
    last.sample = content;
    currentTempo = analysis->tempo;
    install(std::move(list), n);
    // A text kept while content was missing replaces the analysed list; it is moved out of pending
    // so it is read only once.
    if (pending) {
        const std::unique_ptr<std::string> text = std::move(pending);
        parseText(text->c_str(), text->size());
    }
}

void SliceList::rebind(Sample* content)
{
    if (!content || count() < 1) {
        setContent(content);
        return;
    }
    // Set before fitToSample, which clamps against this sample's frames and points each entry at
    // it.
    sample = content;
    auto list = copyList();
    const int32_t n = count();
    for (int32_t i = 0; i < n; ++i)
        fitToSample(list[size_t(i)]);
    SliceEntry& last = list[size_t(n)];
    last.cue = last.start = last.end = last.rev = std::max(content->frames, 0);
    last.sample = content;
    install(std::move(list), n);
}

bool SliceList::readText(const char* source, int32_t size)
{
    // strnlen stops at the first zero within size, so the terminator is optional.
    if (!source || size < 8)
        return false;
    const size_t length = strnlen(source, size_t(size));
    // Without content a text is kept for setContent only while waiting for content; otherwise it
    // is refused.
    if (!sample) {
        if (!waitingForContent)
            return false;
        pending = std::make_unique<std::string>(source, length);
        return true;
    }
    return parseText(source, length);
}

bool SliceList::parseText(const char* source, size_t length)
{
    const char* end = source + length;
    const char* p = source;
    // The header is the run of printable ASCII from the start; the rows begin after it.
    while (p < end && uint8_t(*p) >= 32 && uint8_t(*p) < 128)
        ++p;
    // Starting one byte in skips the letter before the version, written by writeText as "v30".
    Scanner s{source + 1, p}; // the header line only
    // total is the loop length in millionths of a beat; a header without it gives 8 beats.
    int32_t version = 0, count = 0, total = 8000000;
    if (!s.readInt(version) || !s.readInt(count))
        return false;
    // skipToken passes the word after the count ("slices") so the total can be read.
    if (s.skipToken())
        s.readInt(total);
    if (version < 30 || version > 39 || count < 1 || count > kMaxTextSlices)
        return false;
    auto list = std::make_unique<SliceEntry[]>(size_t(count) + 1);
    for (int32_t i = 0; i < count; ++i) {
        // Skips the line break and any spaces or non-ASCII bytes before a row.
        while (p < end && (uint8_t(*p) >= 128 || (*p >= 1 && *p <= 32)))
            ++p;
        const char* rowEnd = p;
        while (rowEnd < end && *rowEnd != '\t' && *rowEnd != '\r' && *rowEnd != '\n')
            ++rowEnd;
        Scanner row{p, rowEnd};
        int32_t v[9];
        // A row short of nine integers rejects the whole text; the list is only replaced at the
        // end, so it stays unchanged.
        for (int32_t& value : v)
            if (!row.readInt(value))
                return false;
        SliceEntry& e = list[size_t(i)];
        // Beat in millionths, tail and lev in thousandths, e.g. 2500000 is beat 2.5 and 750 a
        // level of 0.75.
        e.beat = float(v[0] * 0.000001);
        e.cue = v[1];
        e.start = v[2];
        e.end = v[3];
        e.rev = v[4];
        e.tail = float(v[5] * 0.001);
        e.tag = v[6];
        e.lev = float(v[7] * 0.001);
        e.mute = v[8] != 0;
        fitToSample(e);
        // The tab ends the numbers; the path after it is passed over up to the next control byte.
        p = rowEnd < end && *rowEnd == '\t' ? rowEnd + 1 : rowEnd;
        while (p < end && uint8_t(*p) >= 32)
            ++p; // the path: every slice plays the current sample
    }
    SliceEntry& last = list[size_t(count)];
    last.beat = float(total * 0.000001);
    // sample is set here: readText only parses with content, and setContent sets it before reading
    // a pending text.
    last.cue = last.start = last.end = last.rev = std::max(sample->frames, 0);
    last.sample = sample;
    install(std::move(list), count);
    return true;
}

const char* SliceList::writeText(int32_t* size)
{
    const SliceEntry* cur = entries();
    const int32_t sliceCount = count();
    *size = 0;
    // A text still waiting for content is handed back as it is, so saving before the content loads
    // keeps it.
    if (pending) {
        *size = int32_t(pending->size()) + 1;
        return pending->c_str();
    }
    if (sliceCount < 1)
        return nullptr;
    char line[160];
    text.reserve(0);
    // The header carries the count and the loop length in millionths of a beat; parseText reads
    // both back, skipping the word between them.
    std::snprintf(line, sizeof line, "v30 %d slices %d uBeats: uBeat cue start end rev tail tag lev mute path",
                  sliceCount, int32_t(cur[size_t(sliceCount)].beat * 1000000.0f));
    text.append(line, 0);
    for (int32_t i = 0; i < sliceCount; ++i) {
        const SliceEntry& e = cur[size_t(i)];
        // Each row starts with a line break and ends with a tab before the path; the scaling is
        // the one parseText undoes, truncated to integers.
        std::snprintf(line, sizeof line, "\r\n%8d %6d %6d %6d %6d %d %d %d %d\t", int32_t(e.beat * 1000000.0f), e.cue,
                      e.start, e.end, e.rev, int32_t(e.tail * 1000.0f), e.tag, int32_t(e.lev * 1000.0f),
                      e.mute ? 1 : 0);
        text.append(line, 0);
        text.append(e.sample && e.sample->path ? e.sample->path : "", 0);
    }
    text.terminate();
    *size = text.length + 1;
    return text.data;
}

// f is a fraction of the loop length: with 8 beats and f = 0.5, L = 4. Requiring L beyond slice
// 0's beat makes k at least 1 below, so a slice before L always exists; f at or past 1 and NaN are
// refused.
bool SliceList::split(double f)
{
    const SliceEntry* cur = entries();
    const int32_t sliceCount = count();
    if (sliceCount < 1)
        return true;
    const double T = cur[size_t(sliceCount)].beat;
    const double L = T * f;
    if (!(f >= 0.0) || !(L < T) || !(L > cur[0].beat))
        return false;
    auto list = std::make_unique<SliceEntry[]>(size_t(sliceCount) + 2);
    int32_t k = 0;
    while (k < sliceCount && cur[size_t(k)].beat < L) {
        list[size_t(k)] = cur[size_t(k)];
        ++k;
    }
    const double start0 = cur[0].start;
    // The new start frame takes the same fraction of the span from slice 0's start to the last
    // slice's end, not of the beat grid.
    const int32_t frame = int32_t(start0 + (cur[size_t(sliceCount - 1)].end - start0) * f);
    SliceEntry& added = list[size_t(k)];
    // The new slice copies the settings of the slice it cuts; that slice now ends at the cut and
    // has its tail measured again.
    added = cur[size_t(k - 1)];
    added.beat = float(L);
    added.cue = added.start = frame;
    list[size_t(k - 1)].rev = list[size_t(k - 1)].end = frame;
    // Slices from k on, and the end entry, move up one place.
    std::copy(cur + k, cur + sliceCount + 1, list.get() + k + 1);
    recompute(list[size_t(k - 1)]);
    install(std::move(list), sliceCount + 1);
    return true;
}

// Worked case: 8-beat loop, slices on beats 0, 2, 4, 6 and f = 0.5 (L = 4): k stops at 1, so the
// slice on beat 2 is removed and slice 0 takes over its end and turn point.
bool SliceList::merge(double f, int32_t* deleted)
{
    const SliceEntry* cur = entries();
    const int32_t sliceCount = count();
    *deleted = -1;
    if (sliceCount < 1)
        return true;
    const double T = cur[size_t(sliceCount)].beat;
    const double L = T * f;
    if (!(f >= 0.0) || !(L < T))
        return false;
    int32_t k = 0;
    while (k < sliceCount - 1 && cur[size_t(k) + 1].beat < L)
        ++k;
    auto list = std::make_unique<SliceEntry[]>(size_t(sliceCount));
    std::copy_n(cur, k, list.get());
    // The end is only taken over between slices on the same sample; removing slice 0 extends
    // nothing.
    if (k > 0 && cur[size_t(k)].sample == cur[size_t(k - 1)].sample) {
        list[size_t(k - 1)].end = cur[size_t(k)].end;
        list[size_t(k - 1)].rev = cur[size_t(k)].rev;
    }
    // The remaining slices and the end entry move down one place: count - 1 slices in count
    // entries.
    std::copy(cur + k + 1, cur + sliceCount + 1, list.get() + k);
    *deleted = k;
    install(std::move(list), sliceCount - 1);
    return true;
}

bool SliceList::recomputeTail(int32_t index)
{
    const SliceEntry* cur = entries();
    const int32_t sliceCount = count();
    // An index outside the list or an entry without a sample changes nothing and still answers
    // true.
    if (index < 0 || index >= sliceCount || !cur[size_t(index)].sample)
        return true;
    auto list = copyList();
    recompute(list[size_t(index)]);
    install(std::move(list), sliceCount);
    return true;
}

bool SliceList::applySettings(const SliceEntry& settings, int32_t lastPlayed)
{
    const SliceEntry* cur = entries();
    const int32_t sliceCount = count();
    if (lastPlayed < 0 || lastPlayed >= sliceCount)
        return false;
    const SliceEntry& played = cur[size_t(lastPlayed)];
    // Takes the settings but the beat and cue of the played slice, so its start returns to the
    // cue.
    SliceEntry e = settings;
    e.beat = played.beat;
    e.cue = e.start = played.cue;
    fitToSample(e);
    auto list = copyList();
    // Every entry within 0.001 beat of that beat gets the same settings.
    for (int32_t i = 0; i <= sliceCount; ++i)
        if (std::fabs(list[size_t(i)].beat - e.beat) <= 0.001f)
            list[size_t(i)] = e;
    install(std::move(list), sliceCount);
    return true;
}

bool SliceList::crop(double a, double b)
{
    const SliceEntry* cur = entries();
    const int32_t sliceCount = count();
    if (!(a >= 0.0 && b <= 1.0 && a < b))
        return false;
    if (sliceCount < 1 || !cur[0].sample || cur[size_t(sliceCount)].end <= 0)
        return true;
    const double T = cur[size_t(sliceCount)].beat;
    const double d = 0.005 * cur[0].sample->sampleRate / cur[size_t(sliceCount)].end;
    // The window is narrowed by d on each side so a slice only touched at an edge is not kept.
    double lo = T * a + d, hi = T * b - d;
    int32_t first = -1, kept = 0;
    for (int32_t i = 0; i < sliceCount; ++i) {
        const double beat = cur[size_t(i)].beat, next = cur[size_t(i) + 1].beat;
        if (beat > hi)
            break;
        // A slice is kept when lo falls in it, hi falls in it, or it lies wholly between them;
        // first and kept mark one contiguous run.
        if ((lo >= beat && lo < next) || (hi > beat && hi <= next) || (beat >= lo && next <= hi)) {
            if (first < 0)
                first = i;
            kept = i - first + 1;
        }
    }
    if (kept == 0)
        return true;
    auto list = std::make_unique<SliceEntry[]>(size_t(kept) + 1);
    // kept + 1 entries: the entry after the run becomes the new end entry.
    std::copy_n(cur + first, kept + 1, list.get());
    lo = T * a;
    hi = T * b;
    auto framesOf = [](const SliceEntry& e) { return e.sample ? double(e.sample->frames) : 0.0; };
    list[0].beat = float(lo);
    // The first start and the end are placed at the exact fractions, in frames of each entry's
    // sample.
    list[0].cue = list[0].start = int32_t(lo / T * framesOf(list[0]));
    SliceEntry& last = list[size_t(kept)];
    last.beat = float(hi);
    last.start = int32_t(hi / T * framesOf(last));
    // The last kept slice ends at the new end, at least one frame after its start.
    list[size_t(kept - 1)].end = std::max(last.start, list[size_t(kept - 1)].start + 1);
    const float origin = list[0].beat;
    for (int32_t i = 0; i <= kept; ++i)
        list[size_t(i)].beat -= origin;
    // Only the two edge slices changed their frames, so only their tails are measured again.
    recompute(list[0]);
    recompute(list[size_t(kept - 1)]);
    install(std::move(list), kept);
    return true;
}

bool SliceList::rescaleTempo(double originalTempo, int32_t* loopSixteenths)
{
    const int32_t sliceCount = count();
    // Compared in the same scale as currentTempo; no content, no slices or a difference of 0.001
    // or less changes nothing.
    const double t = originalTempo * 1000.0;
    if (!sample || sliceCount < 1 || !(t > 1.0) || !(currentTempo > 0.0f) || !(std::fabs(t - currentTempo) > 0.001))
        return false;
    auto list = copyList();
    // E.g. from 120 to 90: factor 0.75, an 8-beat loop becomes 6 beats and loopSixteenths 24.
    const double factor = t / currentTempo;
    for (int32_t i = 0; i <= sliceCount; ++i)
        list[size_t(i)].beat = float(list[size_t(i)].beat * factor);
    currentTempo = float(t);
    *loopSixteenths = int32_t(4.0f * list[size_t(sliceCount)].beat);
    install(std::move(list), sliceCount);
    return false;
}

const uint8_t* SliceList::exportMidi(bool upTo127, int32_t* size)
{
    const SliceEntry* cur = entries();
    const int32_t sliceCount = count();
    *size = 0;
    if (sliceCount < 1)
        return nullptr;
    // The analysis is looked up, not made; without one every slice's controller value comes from
    // its tag alone (1, 2 or 0).
    const BeatAnalysis* analysis =
        sample ? static_cast<const BeatAnalysis*>(sample->findMetadata(int32_t(zel::fourCC("B3ta")))) : nullptr;
    // Room for every event: controller, note on and note off of four bytes
    // each with their delta times, and the file's header and name.
    auto writer = std::make_unique<MidiFileWriter>(256 + 24 * sliceCount);
    writer->begin("Slice Sequence", nullptr);
    int32_t record = 0;
    for (int32_t i = 0, note = kFirstKey; i < sliceCount && note <= kLastNote; ++i, ++note) {
        const SliceEntry& e = cur[size_t(i)];
        int32_t b = 0;
        bool silent = false;
        if (analysis) {
            // The record index only moves forward, following slice starts in ascending order; a
            // slice with no record at its exact start keeps b = 0.
            while (record < analysis->sliceCount && analysis->slices[size_t(record)].start < e.start)
                ++record;
            const SliceAnalysis& r = analysis->slices[size_t(record)];
            if (r.start == e.start) {
                b = r.kind;
                silent = r.kind == 0;
            }
        }
        int32_t v = 0;
        // Controller 119 carries the analysis kind when its bits agree with the tag, else 1 for
        // low, 2 for mid, and 4 for high when the kind has low or mid bits. Example: tag 0 with
        // kind 5 gives 5, with kind 2 gives 1; kind 0 gives 0.
        if (!silent) {
            if (e.tag == 0)
                v = (b & 3) == 1 ? b : 1;
            else if (e.tag == 1)
                v = (b & 2) ? b : 2;
            else
                v = (b & 3) ? 4 : b;
        }
        // Notes past 127 go on to the next channel: note 200 is key 72 on channel 1.
        const int32_t channel = note / 128, key = note % 128;
        writer->addEvent(0xB0 | channel, 119, v);
        writer->addEvent(0x90 | channel, key, 100);
        const bool lastNote = upTo127 && note == kEndKey;
        const float until = lastNote ? cur[size_t(sliceCount)].beat : cur[size_t(i) + 1].beat;
        // Each note lasts until the next slice's beat, counted in ticks; the note off is a note on
        // with velocity 0.
        writer->tickFraction += (until - e.beat) * kTicks;
        writer->addEvent(0x90 | channel, key, 0);
        if (lastNote)
            break;
    }
    const uint8_t* bytes = writer->getData(size);
    // Held until the next export replaces it.
    midi = std::move(writer);
    return bytes;
}

} // namespace Zel::Q2
