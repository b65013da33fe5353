/*
 * Handles the Stretcher's content and properties. setProperty and getProperty route property ids
 * to the region, the curves, the texts and the loaded sample. loadContent pulls a Sample from the
 * pool, runs any missing analysis, and then resets region, loop, tempo and curves from that
 * sample. idle runs analysis that was requested from elsewhere. Region values pass through
 * setRegion, which clamps and orders them; view copies them, the play position and the curve data
 * into viewBlock, which getProperty hands out by pointer.
 */
#include "PitchCurve.h"
#include "Q2ContentPool.h"
#include "SampleData.h"
#include "Stretcher.h"
#include "StretcherDetail.h"
#include "WaveformOverview.h"
#include "q2Sample.h"
#include "zelFourCC.h"

#include <cstdlib>
#include <cstring>

namespace Zel::Q2 {

// Properties

void Stretcher::setRegion(const double* d, bool swap)
{
    using namespace StretcherDetail;
    // Values may arrive in either byte order; swap reverses the bytes of each of the four doubles
    // before clamping.
    double v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = swap ? swappedDouble(d[i]) : d[i];
    // A NaN start falls back to 0 and a NaN end to 1; reversed bounds are swapped, so (0.8, 0.2)
    // becomes the region 0.2..0.8.
    double start = clampUnit(v[0], 0.0);
    double end = clampUnit(v[1], 1.0);
    if (start > end)
        std::swap(start, end);
    regionStart = start;
    regionEnd = end;
    loopFraction = clampUnit(v[2], 0.0);
    endPoint = clampUnit(v[3], 1.0);
}

bool Stretcher::setProperty(uint32_t id, const void* data, uint32_t size)
{
    using namespace StretcherParameters;
    using namespace StretcherDetail;
    switch (id) {
    case ContentInfo: texts.setInfo(static_cast<const char*>(data), data ? size : 0); return true;
    case Content: {
        const std::string path = ContentTexts::pathOf(data, size);
        if (path.empty()) {
            removeContent();
            return true;
        }
        return loadContent(path.c_str());
    }
    case ViewData: {
        // The block is five doubles, 40 bytes, and anything no larger is accepted and ignored. The
        // first double is a marker that must read 1.0 either as stored or byte-swapped, and that
        // tells setRegion the byte order of the four region values after it.
        if (!data || size <= 40)
            return true;
        double d[5];
        std::memcpy(d, data, sizeof d);
        bool swap = false;
        if (d[0] != 1.0) {
            if (swappedDouble(d[0]) != 1.0)
                return false;
            swap = true;
        }
        setRegion(d + 1, swap);
        changed();
        return true;
    }
    case LevelCurve: return levelCurve.setData(data, int32_t(size));
    case PanCurve: return panCurve.setData(data, int32_t(size));
    // Resets only the view range in viewBlock; the region itself is untouched.
    case 48:
        viewBlock.rangeStart = 0.0;
        viewBlock.rangeEnd = 1.0;
        return true;
    case zel::fourCC("Q2sr"):
    case zel::fourCC("Q2sd"): {
        const char* oldPath = nullptr;
        const char* newPath = nullptr;
        // Acts only when the old path names the loaded sample or the path still waiting to load;
        // any other move is refused.
        if (!ContentTexts::movedPaths(id, data, size, &oldPath, &newPath))
            return false;
        const Sample* s = currentSample();
        const bool current = s && s->path && std::strcmp(oldPath, s->path) == 0;
        if (!current && texts.pending != oldPath)
            return false;
        // loadContent resets region, loop fraction and end point from the new sample, so the
        // current four are saved here and written back after the reload or removal.
        const double keep[4] = {regionStart, regionEnd, loopFraction, endPoint};
        if (newPath) {
            const std::string copy(newPath);
            // A failed load leaves the new path pending, so a later move that names it still
            // matches.
            if (!loadContent(copy.c_str()))
                texts.pending = copy;
        } else {
            removeContent();
        }
        setRegion(keep, false);
        changed();
        return true;
    }
    default: return false;
    }
}

const StretcherView& Stretcher::view()
{
    viewBlock.regionStart = regionStart;
    viewBlock.regionEnd = regionEnd;
    viewBlock.loopLength = loopFraction;
    viewBlock.endPoint = endPoint;
    viewBlock.position = playPosition;
    const Sample* s = currentSample();
    viewBlock.frames = s ? s->frames : 0;
    // The curves report their sizes, which the view does not use.
    int32_t unused = 0;
    viewBlock.levelPoints = levelCurve.data(&unused);
    viewBlock.panPoints = panCurve.data(&unused);
    viewBlock.tempoCounter = tempoCounter.load(std::memory_order_relaxed);
    return viewBlock;
}

void* Stretcher::getProperty(uint32_t id, int32_t* size)
{
    using namespace StretcherParameters;
    int32_t unused = 0;
    // A null size pointer is allowed; n then writes to a local.
    int32_t& n = size ? *size : unused;
    n = 0;
    Sample* s = currentSample();
    switch (id) {
    case ContentInfo: return texts.infoProperty(n);
    case Content: return texts.pathProperty(s ? s->path : nullptr, n);
    case ViewData:
        view();
        n = int32_t(sizeof viewBlock);
        return &viewBlock;
    case LevelCurve:
    case PanCurve: return const_cast<WarpMap::Record*>((id == LevelCurve ? levelCurve : panCurve).data(&n));
    case 45:
    case 46:
        beatValues[0] = beats;
        // Ids 45 and 46 pick beats or four times beats, each a 4-byte float, from the same
        // refreshed pair.
        beatValues[1] = 4.0f * beatValues[0];
        n = 4;
        return &beatValues[id - 45];
    case 47:
        if (!s)
            return nullptr;
        n = 8;
        return findOrMakeWaveformOverview(*s);
    case zel::fourCC("CADi"): n = int32_t(sizeof displayInfo); return displayInfo;
    case zel::fourCC("CADs"): {
        const double p = playPosition;
        // Gives 0 while nothing plays (a negative position, as loadContent sets -1), otherwise
        // 1..32: position 0.5 gives 1 + 15 = 16, and 1.0 gives 32.
        displayPosition = p < 0.0 ? 0 : 1 + int32_t(31.9 * p);
        n = 4;
        return &displayPosition;
    }
    case zel::fourCC("Q2ls"):
    case zel::fourCC("Q2ms"): return texts.entryProperty(id == zel::fourCC("Q2ms"), s ? s->path : nullptr, n);
    default: return nullptr;
    }
}

// Content

void Stretcher::analyse(Sample& sample, bool fromLoad)
{
    using namespace StretcherParameters;
    const bool needBeats = !sample.findMetadata(int32_t(zel::fourCC("B3ta")));
    // Pitch analysis is needed only for algorithms ordered before Cyclic, and each analysis is
    // skipped when its metadata already exists.
    const bool needPitch = algorithmValue < Cyclic && !sample.findMetadata(int32_t(zel::fourCC("PitA")));
    if (!needBeats && !needPitch)
        return;
    const int32_t frames = storedFrames(sample);
    if (frames <= 0)
        return;
    std::unique_ptr<float[]> made;
    const float* signal = static_cast<const float*>(sample.data);
    // Mono 32-bit data is read in place; any other format is reduced into a temporary buffer that
    // lives until both analyses are built.
    if (!(sample.channels == 1 && sample.dataFormat == 32)) {
        made = reduceWaveform(sample.data, sample.dataFormat, sample.channels, frames);
        signal = made.get();
    }
    if (needBeats)
        sample.addMetadata(fromLoad ? new BeatAnalysis(signal, sample, sample.metadataHead())
                                    : new BeatAnalysis(signal, frames, sample.sampleRate, sample.metadataHead()));
    if (needPitch)
        sample.addMetadata(computePitchAnalysis(signal, frames, sample.sampleRate, sample.metadataHead()));
}

bool Stretcher::loadContent(const char* path)
{
    using namespace StretcherParameters;
    using namespace StretcherDetail;
    Q2ContentItem* item = pool ? pool->load(path, share, preview, false) : nullptr;
    auto* sample = dynamic_cast<Sample*>(item);
    // A failed load, an item that is not a Sample, or a sample with no frames releases the item
    // and records the path as pending, unless an earlier path already waits.
    if (!sample || storedFrames(*sample) < 1) {
        if (item)
            item->release();
        if (texts.pending.empty())
            texts.pending = path;
        return false;
    }
    texts.pending.clear();
    // Analysis runs when either result is missing, except for a Varispeed preview.
    if ((!sample->findMetadata(int32_t(zel::fourCC("B3ta"))) || !sample->findMetadata(int32_t(zel::fourCC("PitA")))) &&
        (!preview || algorithmValue != Varispeed))
        analyse(*sample, true);
    const int32_t r = sample->rootKey;
    // Moves the sample's root key into 52..67 by whole octaves, with 60 for keys below 1: 40 gives
    // 64, 45 gives 57, and 70 gives 58.
    root = r < 1 ? 60 : r < 52 ? 64 - (52 - r) % 12 : r > 67 ? 56 + (r - 68) % 12 : r;
    // When replace fails, the sample is released here and the load reports failure.
    if (!contentItems.replace(sample)) {
        sample->release();
        return false;
    }
    sample->getInfoText(&texts.info);

    const auto* beat = static_cast<const BeatAnalysis*>(sample->findMetadata(int32_t(zel::fourCC("B3ta"))));
    // Tempo comes from beat analysis, then from the sample's own tempo, then defaults to 120 bpm.
    // The parameter is bpm times 0.001, so 120 bpm sets 0.12.
    float tempo = beat ? beat->tempo : 0.0f;
    if (!(tempo > 0.0f))
        tempo = sample->tempo > 0.0f ? sample->tempo : 120.0f;
    setParameter(Tempo, tempo * 0.001f);

    const int32_t frames = sample->frames;
    const bool hasLoop = sample->loopLength >= 1 && frames > 0;
    if (hasLoop) {
        // A loop end of 0 means the end of the data. With 1000 frames, loop end 800 and length
        // 200, endPoint is 0.8 and loopFraction is 0.2.
        endPoint = sample->loopEnd == 0 ? 1.0 : clampUnit(double(sample->loopEnd) / frames, 1.0);
        loopFraction = clampUnit(double(sample->loopLength) / frames, 0.0);
    } else {
        endPoint = 1.0;
        loopFraction = 1.0;
    }
    const int32_t d = hasLoop ? 1 : 0;
    // The owner hears of a loop mode change only when the sample's looping differs from the
    // current setting.
    if (stepsOf(values[LoopMode], 1) != d && owner)
        owner->childParameterChanged(this, LoopMode, float(d));
    regionStart = 0.0;
    regionEnd = 1.0;
    viewBlock.rangeStart = 0.0;
    viewBlock.rangeEnd = 1.0;
    // A negative position marks that nothing plays yet.
    playPosition = -1.0;
    levelCurve.reset();
    panCurve.reset();
    changed();
    return true;
}

void Stretcher::removeContent()
{
    contentItems.replace(nullptr);
    texts.clear();
    changed();
}

void Stretcher::idle()
{
    qxDSP::idle();
    // exchange clears the request as it reads it, so each request runs analysis once, on this
    // thread.
    if (analysisRequest.exchange(false, std::memory_order_acq_rel))
        if (Sample* s = currentSample())
            analyse(*s, false);
    grooveTable.pollGroove(owner);
}

} // namespace Zel::Q2
