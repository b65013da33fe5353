// Rendering of segments: the read stages, the time maps of the pitch lists
// and the segment's gain operations.

#include <algorithm>
#include <cmath>
#include <vector>

#include "Doc/ClipResampler.h"
#include "File/ChannelBuffer.h"
#include "File/ErrorLog.h"
#include "File/FileContext.h"
#include "dorvDoc/PitchTimeMap.h"
#include "dorvDoc/SegmentDoc.h"
#include "dorvDoc/SincKernels.h"

namespace {

// Starting size of the resampling cache in frames; resampleStage enlarges it when a block's source
// window needs more.
constexpr int32_t kCacheFrames = 8192;

// True when any bit of flag is set, so a mask of several flags asks whether at least one is on.
bool has(const ReadOptions& o, int32_t flag) { return (o.flags & flag) != 0; }

ReadOptions without(const ReadOptions& o, int32_t flags)
{
    ReadOptions r = o;
    r.flags &= ~flags;
    return r;
}

constexpr int32_t kAfterStage = 0x80; // a bit no stage below reads

} // namespace

// A sampleRate of zero or below falls back to the default rate of the file context settings.
int32_t SegmentDoc::targetRate(const ReadOptions& o) const
{
    return o.sampleRate > 0 ? o.sampleRate : FileContext::instance().settings->defaultSampleRate;
}

// Sub-table i stretches the kernel by 1 + i/8, so this rounds the ratio down to an eighth above 1,
// clamped to 0..15: 1.5 gives 4, 2.99 gives 15, and anything up to 1 gives 0.
int SegmentDoc::subTableFor(double ratio)
{
    if (ratio <= 1.0)
        return 0;
    if (ratio >= 3.0)
        return 15;
    return int((ratio - 1.0) * 8.0);
}

// Applies the forward maps in this order: the rate scale (target rate over clip rate), then the
// pitch markers, then the pitch envelope over the markers' output length. With 44100 Hz audio read
// at 48000 Hz and no pitch lists, frame 441 lands at 480.
double SegmentDoc::renderedPosition(double x, const ReadOptions& o)
{
    const double scale = has(o, ReadOptions::Resample) ? double(targetRate(o)) / SampleRate() : 1.0;
    x *= scale;
    double m = Length() * scale;
    if (has(o, ReadOptions::PitchMarkers)) {
        x = PitchTimeMap(_pitchMarkers, int32_t(m)).forward(x);
        m = PitchTimeMap(_pitchMarkers, int32_t(m)).forward(m);
    }
    if (has(o, ReadOptions::PitchEnvelope))
        x = PitchTimeMap(_pitchEnvelope, int32_t(m)).forward(x);
    return x;
}

// Without any of the three time-changing flags this is the frame count; otherwise it is where the
// last frame maps to.
double SegmentDoc::renderedLength(const ReadOptions& o)
{
    if (!has(o, ReadOptions::PitchMarkers | ReadOptions::PitchEnvelope | ReadOptions::Resample))
        return Length();
    return renderedPosition(Length(), o);
}

// Undoes the maps from the output side: the rate scale, then the pitch envelope, then the pitch
// markers, each list only when it has markers; in the example above, y = 480 gives 441.
double SegmentDoc::sourcePosition(double y, const ReadOptions& o)
{
    if (has(o, ReadOptions::Resample))
        y = y * SampleRate() / targetRate(o);
    const int32_t length = Length();
    if (has(o, ReadOptions::PitchEnvelope) && _pitchEnvelope->MarkerCount() > 0) {
        const double m = PitchTimeMap(_pitchMarkers, length).forward(length);
        y = PitchTimeMap(_pitchEnvelope, int32_t(m)).inverse(y);
    }
    if (has(o, ReadOptions::PitchMarkers) && _pitchMarkers->MarkerCount() > 0)
        y = PitchTimeMap(_pitchMarkers, length).inverse(y);
    return y;
}

// A change in flags, requested rate or notification count since the last read empties the
// resampling cache. It also makes the effect stage rebuild its delay states and the spectral stage
// prime again (when its width is not zero).
int32_t SegmentDoc::readEx(int32_t start, int32_t count, ChannelBuffer* buffer, int32_t offset,
                           const ReadOptions& options)
{
    if (count <= 0)
        return count;
    // Held for the whole chain: every stage below shares the cache and latency fields without a
    // lock of its own.
    std::lock_guard<std::mutex> lock(_renderMutex);
    const int32_t notifications = notificationCount();
    if (options.flags != _cachedFlags || options.sampleRate != _cachedRate || notifications != _cachedNotifications) {
        _cacheCount = 0;
        _spectralLatency = 0;
        _nextEffectPosition = -1;
        _effects->setSampleRate(targetRate(options));
    }
    _cachedNotifications = notifications;
    _cachedFlags = options.flags;
    _cachedRate = options.sampleRate;
    return effectStage(start, count, buffer, offset, options);
}

void SegmentDoc::resetRenderCaches()
{
    std::lock_guard<std::mutex> lock(_renderMutex);
    _delayStates.clear();
    // The states are gone: the next effect read prepares them again.
    _nextEffectPosition = -1;
    _cache.reset();
    _cacheCount = 0;
    _freqMarkers->freeTransform();
}

// Reads from start to the end of pre, stopping at len, through the resampling stage; frames past
// that are zeroed first. With 512 frames, start 1000 and len 1200, 200 frames are read and
// 200..511 stay silent.
int32_t SegmentDoc::readPreRoll(ChannelBuffer& pre, int32_t start, int32_t len, const ReadOptions& o)
{
    const int32_t frames = pre.frames();
    pre.setChannels(Channels);
    const int32_t n = std::min(start + frames, len) - start;
    pre.clear(std::max(n, 0), frames - std::max(n, 0));
    return resampleStage(start, n, &pre, 0, o);
}

// Effects with a latency are primed on the first latency frames from start, and then the block is
// read that many frames ahead: latency 64 and start 0 feed 0..63 first, then 64 onward.
int32_t SegmentDoc::effectStage(int32_t start, int32_t count, ChannelBuffer* buffer, int32_t offset,
                                const ReadOptions& o)
{
    if (!has(o, ReadOptions::EffectStack) || _effects->EffectCount() == 0)
        return spectralStage(start, count, buffer, offset, o);
    const ReadOptions inner = without(o, ReadOptions::EffectStack | kAfterStage);
    const int32_t len = int32_t(renderedLength(inner));
    const int32_t channels = Channels;
    // States are rebuilt when this read does not continue the last one or the effect count
    // changed; a continuing read keeps them.
    if (start != _nextEffectPosition || _delayStates.size() != size_t(_effects->EffectCount())) {
        _effectLatency = _effects->initDelayStates(_delayStates);
        if (_effectLatency > 0) {
            ChannelBuffer pre(_effectLatency);
            const int32_t r = readPreRoll(pre, start, len, o);
            if (r <= 0)
                return r;
            if (_effects->apply(r, &pre, 0, &pre, 0, channels, &_delayStates) != 0)
                return 0;
        }
    }
    // Near the end m stops at len and want shrinks, down to zero once start + latency reaches len.
    const int32_t m = std::min(_effectLatency + start, len);
    const int32_t want = std::min(count, len - m);
    const int32_t got = spectralStage(m, want, buffer, offset, o);
    if (got <= 0)
        return got;
    // Missing frames are zeroed so the effects run over the full count and the stage answers
    // count.
    if (got < count)
        buffer->clear(offset + got, count - got);
    if (_effects->apply(count, buffer, offset, buffer, offset, channels, &_delayStates) != 0)
        return 0;
    _nextEffectPosition = start + count;
    return count;
}

// Frequency markers work in blocks of fftWidth d. A read that does not continue the last one, or a
// width change, first feeds d frames from start to prime the transform, and the block then comes
// from start + d.
int32_t SegmentDoc::spectralStage(int32_t start, int32_t count, ChannelBuffer* buffer, int32_t offset,
                                  const ReadOptions& o)
{
    if (!has(o, ReadOptions::FrequencyMarkers) || _freqMarkers->markerCount() == 0)
        return resampleStage(start, count, buffer, offset, o);
    const ReadOptions inner =
        without(o, ReadOptions::FrequencyMarkers | ReadOptions::EffectStack | kAfterStage);
    const int32_t len = int32_t(renderedLength(inner));
    const int32_t d = _freqMarkers->fftWidth();
    const int32_t channels = Channels;
    if (start != _nextSpectralPosition || d != _spectralLatency) {
        ChannelBuffer prime(d);
        const int32_t r = readPreRoll(prime, start, len, o);
        if (r <= 0)
            return r;
        if (_freqMarkers->applyFreqVolume(start, r, &prime, 0, channels, this, o) != 0)
            return 0;
    }
    // Unlike the effect stage, reaching len does not end the read: the block is zeroed, still
    // processed, and count is answered.
    const int32_t m = std::min(start + d, len);
    const int32_t e = std::min(count, len - m);
    if (e > 0) {
        const int32_t r = resampleStage(m, e, buffer, offset, o);
        if (r <= 0)
            return r;
    }
    if (e < count)
        buffer->clear(offset + std::max(e, 0), count - std::max(e, 0));
    if (_freqMarkers->applyFreqVolume(start + d, count, buffer, offset, channels, this, o) != 0)
        return 0;
    _spectralLatency = d;
    _nextSpectralPosition = start + count;
    return count;
}

// The segment envelope, when asked for, covers only the frames the clip returned; its failure
// turns the read into 0.
int32_t SegmentDoc::plainRead(int32_t start, int32_t count, ChannelBuffer* buffer, int32_t offset,
                              const ReadOptions& o)
{
    const int32_t n = ClipDoc::readEx(start, count, buffer, offset, o);
    if (n > 0 && has(o, ReadOptions::SegmentEnvelope) &&
        _envelopeMarkers->applyVolume(start, n, buffer, offset, Channels) != 0)
        return 0;
    return n;
}

int32_t SegmentDoc::resampleStage(int32_t start, int32_t count, ChannelBuffer* buffer, int32_t offset,
                                  const ReadOptions& o)
{
    // Interpolation is needed only when a requested pitch list has markers or the rate must
    // change; otherwise frames pass through unchanged.
    const bool warp = (has(o, ReadOptions::PitchMarkers) && _pitchMarkers->MarkerCount() > 0) ||
                      (has(o, ReadOptions::PitchEnvelope) && _pitchEnvelope->MarkerCount() > 0) ||
                      (has(o, ReadOptions::Resample) && targetRate(o) != SampleRate());
    if (!warp)
        return plainRead(start, count, buffer, offset, o);
    const int32_t channels = Channels;
    // The cache holds source frames _cacheStart .. _cacheStart + _cacheCount; a change in the
    // channel count empties it.
    if (!_cache) {
        _cache = std::make_unique<ChannelBuffer>(kCacheFrames);
        _cache->setChannels(channels);
        _cacheCount = 0;
    } else if (_cache->channels() != channels) {
        _cache->setChannels(channels);
        _cacheCount = 0;
    }
    const double b = sourcePosition(start, o);
    const double e = sourcePosition(double(start) + count, o);
    // The source window, widened by 9 frames before b and 20 after e for the interpolation taps.
    // Reading 100 frames from 0 of 44100 Hz audio at 48000 Hz gives b = 0, e = 91.875, first = -9
    // and last = 111.
    const int32_t first = int32_t(b - 9.0);
    const int32_t last = int32_t(e + 20.0);
    if (last - first > _cache->frames()) {
        _cache->setFrames(last - first);
        _cacheCount = 0;
    }
    // A window starting inside the cached frames keeps the overlap, moved down to index 0; any
    // other start empties the cache.
    if (first < _cacheStart || first >= _cacheStart + _cacheCount) {
        _cacheCount = 0;
        _cacheStart = first;
    } else if (first != _cacheStart) {
        const int32_t drop = first - _cacheStart;
        _cache->copyFrom(0, *_cache, drop, _cacheCount - drop);
        _cacheCount -= drop;
        _cacheStart = first;
    }
    const int32_t capacity = _cache->frames();
    int64_t h = int64_t(_cacheStart) + _cacheCount;
    // In the example above, _cacheStart -9 gives 9 silent frames and filling resumes at frame 0.
    if (h < 0) {
        // Source frames before 0 are silence.
        const int32_t silent = int32_t(std::min<int64_t>(-int64_t(_cacheStart), capacity));
        _cache->clear(0, silent);
        _cacheCount = silent;
        h = int64_t(_cacheStart) + _cacheCount; // still negative when the whole window lies before 0
    }
    if (h >= 0 && h < last) {
        const int32_t at = int32_t(h - _cacheStart);
        int32_t end = last;
        // Past the clip's end the window is zeroed up to last, and the read stops at Length().
        if (Length() < last) {
            const int32_t from = int32_t(std::max<int64_t>(Length(), h) - _cacheStart);
            const int32_t to = std::min(last - _cacheStart, capacity);
            if (to > from)
                _cache->clear(from, to - from);
            end = Length();
        }
        // Bounded by the room left in the cache; a read shorter than asked fails the whole block
        // with 0.
        const int32_t want = std::min(end - int32_t(h), capacity - at);
        if (want > 0) {
            const int32_t n = plainRead(int32_t(h), want, _cache.get(), at, o);
            if (n < want)
                return 0;
            _cacheCount += n;
        }
    }

    const double scale = has(o, ReadOptions::Resample) ? double(SampleRate()) / targetRate(o) : 1.0;
    const int32_t length = Length();
    const int32_t envelopeLength =
        has(o, ReadOptions::PitchMarkers) ? int32_t(PitchTimeMap(_pitchMarkers, length).forward(length)) : length;
    PitchTimeMap envelope(_pitchEnvelope, envelopeLength);
    PitchTimeMap markers(_pitchMarkers, length);
    const int32_t base = int32_t(b);
    // Picked from the clip rate over the target rate even when only a pitch list warps.
    const int table = subTableFor(double(SampleRate()) / targetRate(o));
    for (int32_t i = 0; i < count; ++i) {
        double g = (double(start) + i) * scale;
        if (has(o, ReadOptions::PitchEnvelope))
            g = envelope.inverse(g);
        if (has(o, ReadOptions::PitchMarkers))
            g = markers.inverse(g);
        const double p = g - base;
        // A NaN position lands here too, because the comparison is then false.
        if (!(p >= 0.0)) {
            // Just before a window that starts left of frame 0: silence.
            for (int32_t c = 0; c < channels; ++c)
                buffer->channel(c)[offset + i] = 0.0f;
            continue;
        }
        const int32_t t = int32_t(p);
        if (t + 20 > capacity) {
            // No source for the rest: silence rather than what the buffer held.
            buffer->clear(offset + i, count - i);
            break;
        }
        // 32.32 fixed point: p = 12.25 gives t = 12 in the upper half and a fraction of
        // 0x40000000.
        const auto fraction = uint32_t((p - t) * 4294967296.0);
        const SincPosition at = (SincPosition(uint32_t(t)) << 32) | fraction;
        for (int32_t c = 0; c < channels; ++c)
            buffer->channel(c)[offset + i] = interpolateSincInTable(table, _cache->channel(c), at);
    }
    return count;
}

// ---------------------------------------------------------------- gain

ErrorCode SegmentDoc::applyVolume(int32_t start, int32_t length, ChannelBuffer* dstchannels, int32_t offset,
                                  int32_t channels, bool volume, bool fadein, bool fadeout)
{
    // The segment envelope runs only with the volume switch; its failure is logged and returned
    // before the clip's processing.
    if (volume) {
        const ErrorCode rc = _envelopeMarkers->applyVolume(start, length, dstchannels, offset, channels);
        if (rc != 0) {
            logError("Apps/Dorv/src/dorvDoc/SegmentDoc(822):SegmentDoc::applyVolume(): _envelopeMarkers->applyVolume( "
                     "start, length, dstchannels, offset, channels ) fails with rc=%d",
                     int(rc));
            return rc;
        }
    }
    return ClipDoc::applyVolume(start, length, dstchannels, offset, channels, volume, fadein, fadeout);
}

ErrorCode SegmentDoc::_renderEnvelopes(int32_t stepDen, int32_t stepNum, int32_t phase, int32_t count,
                                       float** outputs, int32_t channels, int32_t origin, int32_t offset,
                                       int32_t unit)
{
    // This returns the clip's result; the segment envelope is rendered into the same outputs
    // afterwards whenever it has markers.
    const ErrorCode rc =
        ClipDoc::_renderEnvelopes(stepDen, stepNum, phase, count, outputs, channels, origin, offset, unit);
    if (_envelopeMarkers->MarkerCount() > 0)
        _envelopeMarkers->_renderEnvelope(stepDen, stepNum, phase, count, outputs, channels, origin, offset, unit);
    return rc;
}

float SegmentDoc::VolumeAt(int32_t start, int32_t length)
{
    float v = ClipDoc::VolumeAt(start, length);
    if (_envelopeMarkers->MarkerCount() > 0)
        v *= _envelopeMarkers->ValueAt(start);
    return v;
}

bool SegmentDoc::needsVolume()
{
    // False only with no marker in any of the four lists, gain 1, pan 0 and both fades ending
    // before frame 1 (a fade at 0 of length 0 counts as none).
    const ref_ptr<VolumeMarkerList> extra = ExtraVolumeMarkers();
    return !(_envelopeMarkers->MarkerCount() == 0 && VolMarkers()->MarkerCount() == 0 &&
             PanMarkers()->MarkerCount() == 0 && (!extra || extra->MarkerCount() == 0) && Gain == 1.0f &&
             Pan() == 0.0f && FadeinPosition + FadeinLength < 1 && FadeoutPosition + FadeoutLength < 1);
}

// ---------------------------------------------------------------- loop crossfade

ErrorCode SegmentDoc::createLoopCrossfadeBuffer(ChannelBuffer* buffer, int32_t offset, int32_t extra,
                                                const ReadOptions& options)
{
    // With the loop at 100.25 .. 500.75, this gives lsi 100, fS 0.25, lei 500 and fE 0.75.
    const double ls = _ranges[LoopRange].start;
    const double le = ls + _ranges[LoopRange].length;
    const int32_t lsi = int32_t(ls);
    const int32_t lei = int32_t(le);
    const double fS = ls - lsi;
    const double fE = le - lei;
    const int32_t left = _loopXFade.leftLength;
    const int32_t right = _loopXFade.rightLength;
    const int32_t n = left + right;
    if (lei - left < lsi || Length() < lei + right)
        return Err::InvalidArgument;
    const int32_t channels = Channels;
    ChannelBuffer work(n + extra + 22);
    work.setChannels(channels);
    work.clear(0, work.frames());

    // t carries the end's fraction onto the start: in the example o = -0.5, so t = 0.5 and w0
    // starts left + 10 frames before frame 100.
    const double o = fS - fE;
    const double t = o >= 0.0 ? o : o + 1.0;
    const int32_t w0 = lsi + (o >= 0.0 ? 1 : 0) - left - 10;
    const int32_t from = std::max(w0, 0);
    const int32_t to = std::min(Length(), lsi + right + 19);
    // Frames before 0 stay zero in work. Each readEx here takes the render mutex, so this must not
    // run inside a read.
    if (to > from && readEx(from, to - from, &work, from - w0, options) < to - from)
        return Err::ReadFailed;
    const auto fraction = uint32_t(t * 4294967296.0);
    for (int32_t k = 0; k < n + extra; ++k) {
        const SincPosition at = (SincPosition(uint32_t(k)) << 32) | fraction;
        if (channels == 2) {
            interpolateSincStereo(work.channel(0), work.channel(1), at, buffer->channel(0) + offset + k,
                                  buffer->channel(1) + offset + k);
        } else {
            for (int32_t c = 0; c < channels; ++c)
                buffer->channel(c)[offset + k] = interpolateSinc(work.channel(c), at);
        }
    }
    if (n <= 0)
        return 0;

    XFade curve;
    curve.leftLength = left;
    curve.rightLength = right;
    curve.equalPower = _loopXFade.equalPower;
    curve.steep = _loopXFade.steep;
    curve.offCenter = _loopXFade.offCenter;
    // The curve runs over whole frames: the phase 1 - fE to the nearest one.
    const int32_t phase = int32_t(std::lround(1.0 - fE));
    // The first n frames fade in, while the n frames from lei - left fade out on the same curve
    // and phase and are added in. Frames past n stay plain loop-start material.
    curve.apply(XFade::In, *buffer, *buffer, phase, n, n, offset, offset);
    work.clear(0, work.frames());
    if (readEx(std::max(lei - left, 0), n, &work, 0, options) < n)
        return Err::ReadFailed;
    curve.apply(XFade::Out, work, work, phase, n, n, 0, 0);
    buffer->add(offset, work, 0, n);
    return 0;
}
