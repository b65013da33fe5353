/*
 * Loads a sample through the content pool, keeps the slice list bound to it, and answers the
 * property get and set calls that carry content paths, slice text, slice edits, meters and the
 * overview. A failed load keeps its path pending so that a later rename can retry it. Each sample
 * switch rebinds the list first and only then hands the sample to contentItems.replace, which
 * queues the old one; process releases a queued item once no voice plays it. Audition and sequence
 * requests are only stored in atomics here and are acted on in process, and getProperty returns
 * pointers into member answer buffers that the next call overwrites.
 */
#include "BeatAnalysis.h"
#include "Q2ContentPool.h"
#include "Q2Patch.h"
#include "SampleData.h"
#include "SlicePlayer.h"
#include "WaveformOverview.h"
#include "q2Sample.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Zel::Q2 {

namespace {

// A fixed-size value of a property, or false for a short or missing one.
template <class T>
bool readValue(const void* data, uint32_t size, T& out)
{
    if (!data || size < sizeof(T))
        return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

} // namespace

void SlicePlayer::sendToPatch(uint32_t id, const void* data, uint32_t size)
{
    // Without an owner patch the message is dropped.
    if (ownerPatch)
        ownerPatch->setProperty(id, data, size);
}

bool SlicePlayer::loadContent(const char* path)
{
    using namespace SlicePlayerParameters;
    // Root-note tracking is switched off on each load, even when the load fails.
    setParameter(UseRootNote, 0.0f);
    Q2ContentItem* item = pool ? pool->load(path, true, previewLoad, false) : nullptr;
    auto* sample = dynamic_cast<Sample*>(item);
    // Only samples with at least 2 stored frames, 1 or 2 channels and a positive rate are
    // accepted; a NaN rate also fails the test.
    if (!sample || storedFrames(*sample) < 2 || sample->channels < 1 || sample->channels > 2 ||
        !(sample->sampleRate > 0.0f)) {
        if (item)
            item->release();
        // Only the first failed path is kept pending; later failures leave it in place.
        if (texts.pending.empty()) {
            texts.pending = path;
            list.setWaitingForContent(true);
        }
        return false;
    }
    texts.pending.clear();
    // Entries refer to the new sample before the old one is queued for release.
    list.setContent(sample);
    float tempo = list.tempo();
    // A missing or non-positive tempo falls back to 120 bpm.
    if (!(tempo > 0.0f))
        tempo = 120.0f;
    // For example, 120 bpm at 48000 Hz gives 24000 frames per beat.
    framesPerBeat = 60.0 / double(tempo) * double(engineRate);
    // The tempo is stored scaled by 0.001 to match the 0..1000 bpm tempo type, so 120 bpm becomes
    // 0.12.
    setParameter(OriginalTempo, tempo * 0.001f);
    // This is the sample length in sixteenth notes: 96000 frames at 48000 Hz and 120 bpm is 2 s,
    // which is 4 beats or 16 sixteenths.
    sixteenths = float(4.0 * double(sample->frames) * double(tempo) / 60.0 / double(sample->sampleRate));
    // If the replace fails, the list goes back to the current sample and the new sample is
    // released.
    if (!contentItems.replace(sample)) {
        list.rebind(currentSample());
        sample->release();
        return false;
    }
    sample->getInfoText(&texts.info);
    return true;
}

void SlicePlayer::removeContent()
{
    list.setContent(nullptr);
    list.setWaitingForContent(false);
    contentItems.replace(nullptr);
    texts.clear();
    // 32 is the sixteenths value reported when there is no content.
    sixteenths = 32.0f;
}

// 'Q2sd' and 'Q2sr': data holds the old path and, for a rename, the new one.
bool SlicePlayer::contentMoved(uint32_t id, const void* data, uint32_t size)
{
    const char* oldPath = nullptr;
    const char* newPath = nullptr;
    if (!ContentTexts::movedPaths(id, data, size, &oldPath, &newPath))
        return false;
    const bool deletion = !newPath;
    Sample* s = currentSample();
    // A pending path was moved: a deletion clears everything, and a rename retries the load under
    // the new path.
    if (!texts.pending.empty() && texts.pending == oldPath) {
        if (deletion) {
            removeContent();
            return true;
        }
        const std::string copy(newPath);
        texts.pending.clear();
        loadContent(copy.c_str()); // a pending slice text is read by the load
        return true;
    }
    // Otherwise only a move of the current sample's own path is handled.
    if (!s || !s->path || std::strcmp(s->path, oldPath) != 0)
        return false;
    if (deletion) {
        removeContent();
        return true;
    }
    const std::string copy(newPath);
    Q2ContentItem* item = pool ? pool->load(copy.c_str(), true, previewLoad, false) : nullptr;
    auto* renamed = dynamic_cast<Sample*>(item);
    // The renamed file must pass the frame and channel checks; on failure the current sample
    // stays.
    if (!renamed || storedFrames(*renamed) < 2 || renamed->channels < 1 || renamed->channels > 2) {
        if (item)
            item->release();
        return false;
    }
    // A fresh list on the new sample first, so no entry refers to the old one.
    list.rebind(renamed);
    if (!contentItems.replace(renamed)) {
        list.rebind(s);
        renamed->release();
        return false;
    }
    return true;
}

bool SlicePlayer::renderOverview(void* data, uint32_t size)
{
    Sample* s = currentSample();
    const SliceEntry* e = list.entries();
    const int32_t n = list.count();
    if (!data)
        return false;
    // Columns are clamped to what fits in the buffer as PeakPair values, and all of them are
    // zeroed first so that uncovered columns stay empty.
    const int32_t columns = std::clamp(viewBlock.columns, 0, int32_t(size / sizeof(PeakPair)));
    auto* out = static_cast<PeakPair*>(data);
    std::fill_n(out, columns, PeakPair{0, 0});
    if (!s || n < 1 || columns < 1)
        return true;
    // Slice positions are fractions of the whole list, beat / total, in the same units as
    // viewStart and viewWidth; the list holds count + 1 entries, so e[n].beat ends it.
    const double total = e[n].beat;
    const double from = std::isfinite(viewBlock.viewStart) ? viewBlock.viewStart : 0.0;
    const double width = std::isfinite(viewBlock.viewWidth) ? viewBlock.viewWidth : 1.0;
    if (!(total > 0.0) || !(width > 0.0))
        return true;
    const double perColumn = width / columns;
    for (int32_t i = 0; i < n; ++i) {
        const SliceEntry& slice = e[i];
        if (!slice.sample || slice.sample->frames <= 0)
            continue;
        // A slice over beats 0..1 of a total of 4 spans 0..0.25; with a view from 0 of width 0.5
        // over 100 columns, perColumn is 0.005 and the slice fills columns 0 to 50.
        const double a = slice.beat / total, b = e[i + 1].beat / total;
        const double lo = std::max(a, from), hi = std::min(b, from + width);
        if (!(hi > lo) || !(b > a))
            continue;
        const double frames = slice.sample->frames;
        const double s0 = slice.start / frames, s1 = slice.end / frames;
        // The visible part of the slice maps linearly onto its sample frames, as the fractions
        // cut0..cut1 of the sample length.
        const double cut0 = s0 + (s1 - s0) * (lo - a) / (b - a);
        const double cut1 = s0 + (s1 - s0) * (hi - a) / (b - a);
        const int32_t c0 = std::clamp(int32_t((lo - from) / perColumn), 0, columns);
        // c0 truncates while c1 rounds to the nearest column and is never below c0.
        const int32_t c1 = std::clamp(int32_t((hi - from) / perColumn + 0.5), c0, columns);
        if (c1 <= c0 || !(cut1 > cut0))
            continue;
        findOrMakeWaveformOverview(*slice.sample)
            ->render(float(cut0), float(cut1 - cut0), viewBlock.height, c1 - c0, out + c0);
    }
    return true;
}

bool SlicePlayer::setProperty(uint32_t id, const void* data, uint32_t size)
{
    using namespace SlicePlayerParameters;
    switch (id) {
    // A null data pointer is passed on with size 0.
    case ContentInfo: texts.setInfo(static_cast<const char*>(data), data ? size : 0); return true;
    case Content: {
        const std::string path = ContentTexts::pathOf(data, size);
        // An empty path removes the content.
        if (path.empty()) {
            removeContent();
            return true;
        }
        return loadContent(path.c_str());
    }
    case SliceInfo: {
        // Kept as pending while the content is awaited.
        return data && list.readText(static_cast<const char*>(data), int32_t(std::min<uint32_t>(size, INT32_MAX)));
    }
    // Both ids take one int32. The audition stores index + 1, so that 0 means no request and
    // negative indices are ignored. A negative sequence index stores -1, which process reads as
    // stop.
    case 38:
    case 39: {
        int32_t n = 0;
        if (!readValue(data, size, n))
            return false;
        if (id == 38) {
            if (n >= 0)
                auditionRequest.store(n + 1, std::memory_order_release);
        } else {
            sequenceRequest.store(n >= 0 ? n + 1 : -1, std::memory_order_release);
        }
        return true;
    }
    case 40: return renderOverview(const_cast<void*>(data), size);
    case 43: {
        int32_t loop = 0;
        const uint32_t before = list.changeCount();
        // This case always reports false; sixteenths follows the rescaled loop length only when
        // the list actually changed.
        list.rescaleTempo(values[OriginalTempo], &loop);
        if (list.changeCount() != before)
            sixteenths = float(loop);
        return false;
    }
    case 45:
    case 48:
    case 52: {
        double d[2] = {0.0, 0.0};
        // Split and merge take one double, and crop takes two.
        if (!data || size < (id == 52 ? 16u : 8u))
            return false;
        std::memcpy(d, data, id == 52 ? 16 : 8);
        if (id == 45)
            return list.split(d[0]);
        if (id == 52)
            return list.crop(d[0], d[1]);
        int32_t deleted = -1;
        const bool done = list.merge(d[0], &deleted);
        // A merge that deleted a slice reports its index to the patch as 'dels'.
        if (deleted >= 0)
            sendToPatch(zel::fourCC("dels"), &deleted, sizeof deleted);
        return done;
    }
    case 47: {
        int32_t n = 0;
        return readValue(data, size, n) && list.recomputeTail(n);
    }
    case 49: {
        SliceEntry e;
        // The whole SliceEntry is applied together with the index of the last played slice.
        return readValue(data, size, e) && list.applySettings(e, lastPlayed.load(std::memory_order_acquire));
    }
    case 50:
        if (currentSample())
            sendToPatch(zel::fourCC("ress"), nullptr, 0);
        return true;
    case 51: {
        Sample* s = currentSample();
        if (!s || !s->path)
            return true;
        const std::string path(s->path);
        return loadContent(path.c_str());
    }
    case zel::fourCC("Q2sr"):
    case zel::fourCC("Q2sd"): return contentMoved(id, data, size);
    default: return false;
    }
}

const SliceView& SlicePlayer::view()
{
    // viewBlock is refreshed from the list on every call and returned by reference.
    viewBlock.entries = list.entries();
    viewBlock.count = list.count();
    viewBlock.lastPlayed = lastPlayed.load(std::memory_order_acquire);
    viewBlock.changes = int32_t(list.changeCount());
    viewBlock.spanStart = list.spanStart();
    viewBlock.spanEnd = list.spanEnd();
    return viewBlock;
}

void SlicePlayer::stepMeters()
{
    const int32_t slices = list.count();
    // Short lists use the higher floor of 10, matching the +12 offset in setMeters; an empty list
    // drops every meter to 0.
    const int32_t floor = slices >= kMeters ? 1 : 10;
    for (int32_t i = 0; i < kMeters; ++i) {
        int32_t v = meters[i].load(std::memory_order_relaxed);
        // Each call lowers a meter by one step toward the floor, so 19 falls to 10 after nine
        // calls.
        const int32_t stepped = slices < 1 ? 0 : std::max(v - 1, floor);
        // A value the audio thread set meanwhile wins.
        meters[i].compare_exchange_strong(v, stepped, std::memory_order_relaxed);
        // meterAnswer is the copy returned by the 'CADs' query.
        meterAnswer[i] = meters[i].load(std::memory_order_relaxed);
    }
}

void* SlicePlayer::midiExport(bool upTo127, int32_t* size)
{
    return const_cast<uint8_t*>(list.exportMidi(upTo127, size));
}

void* SlicePlayer::getProperty(uint32_t id, int32_t* size)
{
    using namespace SlicePlayerParameters;
    int32_t unused = 0;
    // With no size pointer, sizes are written to a local and lost.
    int32_t& n = size ? *size : unused;
    n = 0;
    Sample* s = currentSample();
    switch (id) {
    case ContentInfo: return texts.infoProperty(n);
    case Content: return texts.pathProperty(s ? s->path : nullptr, n);
    case SliceInfo: return const_cast<char*>(list.writeText(&n));
    case 37:
        // The float is copied to a member so that a stable pointer can be returned, with size 4.
        sixteenthsAnswer = sixteenths;
        n = 4;
        return &sixteenthsAnswer;
    case 41: return midiExport(true, &n);
    case 42:
    case zel::fourCC("dmf2"): return midiExport(false, &n);
    case 44:
    case zel::fourCC("slvw"):
        view();
        n = int32_t(sizeof viewBlock);
        return &viewBlock;
    case zel::fourCC("CADi"): n = int32_t(sizeof displayInfo); return displayInfo;
    case zel::fourCC("CADs"):
        stepMeters();
        n = int32_t(sizeof meterAnswer);
        return meterAnswer;
    case zel::fourCC("keyr"):
        // 'keyr' returns the slice count.
        countAnswer = list.count();
        n = 4;
        return &countAnswer;
    case zel::fourCC("Q2ls"):
    case zel::fourCC("Q2ms"): return texts.entryProperty(id == zel::fourCC("Q2ms"), s ? s->path : nullptr, n);
    default: return nullptr;
    }
}

} // namespace Zel::Q2
