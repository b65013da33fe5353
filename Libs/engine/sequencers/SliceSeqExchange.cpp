/*
 * Moves slice patterns in and out of the sequencer. importRex builds a pattern from a loaded
 * sample's beat analysis, importMidi builds one from a standard MIDI file's note-ons, and
 * exportMidi writes the playing variation back out as MIDI. Each import assembles a local
 * SlicePattern, then installs it between beginEdit and commitEdit and clears randomBase. copyToAll
 * spreads one variation over every variation and its saved copy. A slice maps to note
 * kFirstSliceNote plus its index, and tags travel as controller 119 events placed ahead of the
 * notes they apply to.
 */
#include "SliceSequencer.h"
#include "PhraseEvents.h"
#include "BeatAnalysis.h"
#include "PartContent.h"
#include "base/MidiFileReader.h"

#include "Q2ContentPool.h"
#include "Q2Patch.h"
#include "q2ContentItem.h"
#include "q2Sample.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Zel::Q2 {

namespace {

// Controller number that carries a slice tag in imported and exported MIDI; on import, a tag
// controller applies to every later note until the next one.
constexpr int32_t kTagController = 119;

// The beat of an analysed slice: from the sample's slice list, else from its
// onset frame at the analysis tempo.
float sliceBeat(const BeatAnalysis& a, const Sample& s, int32_t i)
{
    const SliceAnalysis& slice = a.slices[i];
    // A negative beatPos marks a slice with no stored beat, so its beat is derived from its start
    // frame instead.
    if (slice.beatPos >= 0.0f)
        return slice.beatPos;
    const float tempo = a.tempo > 0.0f ? a.tempo : 120.0f;
    // For example, a start of 22050 at 44100 Hz and 120 BPM gives 0.5 s × 2 = 1 beat; the max
    // keeps a zero sample rate from dividing by zero.
    return float(slice.start) / std::max(s.sampleRate, 1.0f) * tempo / 60.0f;
}

} // namespace

void SliceSequencer::importRex(const char* path)
{
    content* pool = poolOfPart(this);
    Q2ContentItem* item = pool ? pool->load(path, true, false) : nullptr;
    Sample* s = item && item->isSample ? static_cast<Sample*>(item) : nullptr;
    BeatAnalysis* a = s ? findOrMakeBeatAnalysis(*s) : nullptr;
    const int32_t n = a ? a->sliceCount : 0;
    // An analysis with no slices, or with more slices than a pattern holds, imports nothing, but
    // the item is still released below.
    if (n > 0 && n <= SlicePattern::kMaxEvents) {
        float last = 0.0f;
        for (int32_t i = 0; i < n; ++i) {
            const float x = sliceBeat(*a, *s, i);
            // The loop length is judged by the latest slice within 16 beats; non-finite beats and
            // beats past 16 are ignored.
            if (std::isfinite(x) && x <= 16.0f)
                last = std::max(last, x);
        }
        // Rounds the last slice beat to whole 4-beat bars, rounding up only when it lies more than
        // half a beat into a bar: 13.0 gives fmod 1.0, so 4 × ceil(3.25) = 16; 8.3 gives fmod 0.3,
        // so 4 × floor(2.075) = 8.
        float length = std::fmod(last, 4.0f) > 0.5f ? 4.0f * std::ceil(last / 4.0f) : 4.0f * std::floor(last / 4.0f);
        length = std::clamp(length, 4.0f, 16.0f); // a loop shorter than a bar still plays one
        SlicePattern p{};
        p.length = length;
        for (int32_t i = 0; i < n; ++i) {
            const float x = sliceBeat(*a, *s, i);
            // Keeps only slices that start at least 0.1 beat before the loop end, so a slice at
            // 8.3 is dropped from an 8-beat loop; the negated test also drops NaN beats.
            if (!(x >= 0.0f && x <= 16.0f && x + 0.1f < length))
                continue;
            // p.count cannot pass kMaxEvents here because n was checked against it above.
            SliceEvent& e = p.events[p.count++];
            e = SliceEvent{};
            e.position = x;
            e.slice = i;
            std::memcpy(&e.tag, reinterpret_cast<const uint8_t*>(&a->slices[i]) + 56, 4);
            // edit.tags is indexed by slice number, that is by analysis order, and keeps only the
            // tag's low byte.
            edit.tags[i] = uint8_t(e.tag);
        }
        const int32_t v = editVariation;
        beginEdit(v);
        // The imported pattern also becomes the reference pattern.
        edit.patterns[v] = reference = p;
        randomBase = false;
        commitEdit(v);
    }
    // Releases the item loaded above on every path, including when nothing was imported.
    if (item)
        item->release();
}

// Returns whether the bytes parsed as MIDI; when they did not, variation v is still replaced by an
// empty pattern. In two-channel mode only channels with low nibble 0 and 1 are read, and notes on
// the second one address slices 128 higher.
bool SliceSequencer::importMidi(int32_t v, const uint8_t* bytes, int32_t size, bool twoChannels)
{
    SlicePattern p{};
    std::vector<uint8_t> copy;
    if (bytes && size > 0)
        copy.assign(bytes, bytes + size);
    MidiFileReader reader;
    const bool parsed = !copy.empty() && reader.parse(copy.data(), int32_t(copy.size()));
    const auto taken = [&](const MidiFileEvent& e) { return !twoChannels || (e.status & 0x0F) < 2; };
    const auto isNoteOn = [](const MidiFileEvent& e) { return (e.status & 0xF0) == 0x90 && e.data2 > 0; };
    const auto isNote = [](const MidiFileEvent& e) {
        return (e.status & 0xF0) == 0x90 || (e.status & 0xF0) == 0x80;
    };
    if (parsed) {
        reader.mergeTracks();
        const std::vector<MidiFileEvent>& track = reader.track(0);
        int32_t notes = 0;
        double first = 1e30, last = 0.0;
        // First pass: counts note-ons and finds the time range of all accepted note events.
        for (const MidiFileEvent& e : track) {
            if (!isNote(e) || !taken(e) || !std::isfinite(e.time))
                continue;
            notes += isNoteOn(e) ? 1 : 0;
            first = std::min(first, e.time);
            last = std::max(last, e.time);
        }
        // Stored editor params apply only when their count equals the note-on count, so that
        // params and events pair one to one.
        const bool withParams = notes > 0 && size_t(notes) == storedParams.size();
        const double bar = barLength;
        // c is the origin, the start of the bar that holds the first note: a first note at 5.5
        // with a 4-beat bar gives c = 4. With params, or with no notes, the origin stays 0.
        const double c = notes == 0 || withParams ? 0.0 : bar * std::floor(first / bar);
        const double span = last - c;
        // The span is rounded to 4-beat bars as in importRex: a span of 9.0 gives 2 bars plus 1.0
        // > 0.5, so 3 bars, a 12-beat pattern, clamped to 4..16.
        auto bars = int32_t(span / 4.0);
        if (span - 4.0 * bars > 0.5)
            ++bars;
        p.length = float(std::clamp(4 * bars, 4, 16));
        int32_t tag = 0;
        // Note-ons within 0.02 beats of the last kept note are dropped, so a chord keeps only its
        // first note.
        double lastNote = -1e30;
        for (const MidiFileEvent& e : track) {
            const double t = e.time - c;
            if (!taken(e) || !std::isfinite(t))
                continue;
            if ((e.status & 0xF0) == 0xB0 && e.data1 == kTagController && t < p.length - 0.05) {
                tag = e.data2;
                continue;
            }
            // Only note-ons in [0, length − 0.1) become events.
            if (!isNoteOn(e) || t >= p.length - 0.1 || t < 0.0)
                continue;
            if (t - lastNote < 0.02 || p.count >= SlicePattern::kMaxEvents)
                continue;
            lastNote = t;
            // The slice index is counted from kFirstSliceNote and is negative for notes below it;
            // sendStep and exportMidi skip such slices.
            const int32_t slice = e.data1 - kFirstSliceNote + ((e.status & 0x0F) == 1 && twoChannels ? 128 : 0);
            SliceEvent& n = p.events[p.count++];
            // templ supplies every field that the MIDI file does not set.
            n = templ;
            n.position = float(t);
            n.slice = slice;
            n.tag = tag;
            n.level = float(e.data2) / 127.0f;
            // Here edit.tags is indexed by event order, unlike importRex, which indexes it by
            // slice.
            if (twoChannels)
                edit.tags[p.count - 1] = uint8_t(tag);
        }
        // Params pair with events by order; non-finite values fall back to neutral defaults (0 for
        // pitch and pan, 1 for filter and decay), and finite ones are clamped to range.
        if (withParams)
            for (int32_t i = 0; i < p.count && size_t(i) < storedParams.size(); ++i) {
                const SliceEventParams& q = storedParams[size_t(i)];
                SliceEvent& n = p.events[i];
                const auto within = [](float x, float lo, float hi, float d) {
                    return std::isfinite(x) ? std::clamp(x, lo, hi) : d;
                };
                n.pitch = within(q.pitch, -1.0f, 1.0f, 0.0f);
                n.pan = within(q.pan, -1.0f, 1.0f, 0.0f);
                n.filter = within(q.filter, 0.0f, 1.0f, 1.0f);
                n.decay = within(q.decay, 0.0f, 1.0f, 1.0f);
                if (q.reverse > 0.5f)
                    n.flags |= SliceEvent::Reverse;
            }
    }
    // storedParams serve a single import and are cleared even when parsing failed.
    storedParams.clear();
    beginEdit(v);
    edit.patterns[v] = p;
    randomBase = false;
    commitEdit(v);
    return parsed;
}

// Makes every variation and its saved copy equal to variation from and drops all open edits
// without committing, then publishes directly and asks for a resync and a display rebuild.
void SliceSequencer::copyToAll(int32_t from)
{
    const SlicePattern p = edit.patterns[from];
    for (int32_t k = 0; k < kVariations; ++k) {
        edit.patterns[k] = saved[k] = p;
        editing[k] = false;
    }
    reference = p;
    randomBase = false;
    publish();
    resyncRequest.store(true);
    rebuildDisplay();
}

// Returns the writer's own buffer, or null with *size 0 when the playing pattern is empty. Tags
// come from edit.tags unless the patch's dmf2 property parses as MIDI; in that case its controller
// 119 values overwrite the first entries in order.
const uint8_t* SliceSequencer::exportMidi(int32_t* size)
{
    *size = 0;
    // Slice tags from the 'dmf2' file when the patch has one.
    uint8_t exportTags[SlicePattern::kMaxEvents];
    std::memcpy(exportTags, edit.tags, sizeof exportTags);
    Q2Patch* patch = getPatch();
    int32_t fileSize = 0;
    const void* file = patch ? patch->getProperty(zel::fourCC("dmf2"), &fileSize) : nullptr;
    if (file && fileSize > 0) {
        std::vector<uint8_t> copy(static_cast<const uint8_t*>(file), static_cast<const uint8_t*>(file) + fileSize);
        MidiFileReader reader;
        if (reader.parse(copy.data(), fileSize)) {
            reader.mergeTracks();
            int32_t k = 0;
            for (const MidiFileEvent& e : reader.track(0))
                if ((e.status & 0xF0) == 0xB0 && e.data1 == kTagController && k < SlicePattern::kMaxEvents)
                    exportTags[k++] = e.data2;
        }
    }
    // Exports the variation shown as playing, not the one being edited.
    const SlicePattern& p = edit.patterns[shownPlaying.load()];
    if (p.count == 0)
        return nullptr;
    MidiFileWriter& w = *writer;
    w.begin("Fennick", "Slice pattern exported by the slice sequencer");
    w.setTempo(streamInfo && streamInfo->getTempo() > 0.0 ? streamInfo->getTempo() : 120.0);
    if (w.getLength() < w.getLimit())
        w.finish("SliceSequencer exported MIDI");
    double at = 0.0;
    // Converts beats to ticks at 480 per beat, summed into tickFraction; time never moves
    // backwards, so an event earlier than the current time lands at the current time.
    const auto advance = [&](double to) {
        if (to > at) {
            w.tickFraction += (to - at) * 480.0;
            at = to;
        }
    };
    int32_t sounding = -1;
    for (int32_t i = 0; i < p.count; ++i) {
        const SliceEvent& e = p.events[i];
        // A sounding note ends at the next event's position; an event at beat 0 does not end it.
        if (sounding >= 0 && e.position > 0.0f) {
            advance(e.position);
            w.addEvent(0x80, sounding, 0);
            sounding = -1;
        }
        const int32_t note = kFirstSliceNote + e.slice;
        // Skips muted events, events outside [loopStart, length) and slices whose note falls
        // outside 0..127; a note ended just above stays ended.
        if ((e.flags & SliceEvent::Muted) || e.position < p.loopStart || e.position >= p.length || note < 0 ||
            note > 127)
            continue;
        advance(e.position);
        // Tags are looked up by slice number and masked to 7 bits; a slice outside the table gets
        // tag 0.
        const int32_t tag = e.slice >= 0 && e.slice < SlicePattern::kMaxEvents ? exportTags[e.slice] & 0x7F : 0;
        if (w.getLength() < w.getLimit())
            w.addEvent(0xB0, kTagController, tag);
        w.addEvent(0x90, note, std::clamp(saturatedInt(e.level * 127.0f), 0, 127));
        sounding = note;
        // The last event's note ends 0.01 beat before the pattern end.
        if (i == p.count - 1) {
            advance(double(p.length) - 0.01);
            w.addEvent(0x80, note, 0);
            sounding = -1;
        }
    }
    // When the last event was skipped, a note still sounding from an earlier event ends at that
    // same point.
    if (sounding >= 0) {
        advance(double(p.length) - 0.01);
        w.addEvent(0x80, sounding, 0);
    }
    return w.getData(size);
}

} // namespace Zel::Q2
