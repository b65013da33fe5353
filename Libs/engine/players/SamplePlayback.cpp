/*
 * Implements the shared sample-player pieces: a linearly interpolating playhead step over 16-bit
 * or float frames, and a four-stage ladder filter with clipped cubic feedback. It also provides
 * the Detune destination list, the envelope row mapping and a fallback for the sample rate.
 * ContentHandOver keeps the playing item in an atomic pointer and queues the items it replaces in
 * a single-producer ring that the audio thread drains.
 */
#include "SamplePlayback.h"

#include "zelEnvelope.h"

#include <cmath>

#include "Q2ContentPool.h"
#include "q2Sample.h"
#include "zelCurves.h"
#include "zelStreamInfo.h"

#include <cstring>
#include <string>

namespace Zel::Q2 {

namespace {

constexpr float kScale16 = 1.0f / 32768.0f;

// The frame at the playhead's position into the current values.
inline void readFrame(SamplePlayhead& p, bool stereo)
{
    const Sample& s = *p.sample;
    // Frames are interleaved, so a frame starts at position*channels, and the right value is the
    // next slot only for stereo.
    const int32_t at = p.position * s.channels;
    if (s.dataFormat == 16) {
        const auto* d = static_cast<const int16_t*>(s.data);
        // 16-bit values are scaled by 1/32768, so -32768 maps to -1.0.
        p.currentLeft = float(d[at]) * kScale16;
        p.currentRight = stereo ? float(d[at + 1]) * kScale16 : p.currentLeft;
    } else {
        const auto* d = static_cast<const float*>(s.data);
        p.currentLeft = d[at];
        p.currentRight = stereo ? d[at + 1] : p.currentLeft;
    }
}

} // namespace

void advanceSamplePlayhead(SamplePlayhead& p, float& left, float& right)
{
    // With increment 1.5 and fraction 0.75, fraction becomes 2.25: the loop steps two frames and
    // 0.25 remains for interpolation.
    p.fraction += p.increment;
    const bool stereo = p.sample && p.sample->channels == 2;
    while (p.fraction >= 1.0f) {
        p.position += 1;
        p.fraction -= 1.0f;
        if (p.position >= p.end) {
            if (p.loopLength > 0) {
                // Passing the end with a loop jumps back by loopLength; without one, the playhead
                // is reset and keeps only its sample.
                p.position -= p.loopLength;
            } else {
                p = SamplePlayhead{p.sample};
                break;
            }
        }
        // Previous takes the old current before the read, so interpolation spans the last two
        // frames read.
        p.previousLeft = p.currentLeft;
        p.previousRight = p.currentRight;
        // A negative position or missing data leaves current unchanged.
        if (p.sample && p.sample->data && p.position >= 0)
            readFrame(p, stereo);
    }
    // The blend is linear: previous 0, current 1 and fraction 0.25 give 0.25.
    left = p.previousLeft + (p.currentLeft - p.previousLeft) * p.fraction;
    if (stereo)
        right = p.previousRight + (p.currentRight - p.previousRight) * p.fraction;
    else
        right = left;
}

void LadderFilter::setCutoff(float fc, float res)
{
    float a = fc * 0.278f;
    a = a * (a * 0.426f + 1.0f);
    a = a < 0.99f ? a : 0.99f;
    g = ((1.0f - a) * 0.8f + 1.0f) * a;
    const float h = (a - 0.366f) * (a - 0.366f);
    k = ((h * 20.0f + 7.0f) * h + 2.5f) * res * 1.0576f * (1.0f - a);
}

float LadderFilter::process(float x)
{
    x += 1e-8f;
    // The feedback difference is clamped to ±2 before the cubic f − f³/12; the negated comparisons
    // also turn NaN into 2.
    float f = stage[3] - x;
    if (!(f < 2.0f))
        f = 2.0f;
    else if (!(f > -2.0f))
        f = -2.0f;
    const float u = x - k * (f - f * f * f * 0.083333f);
    const float s1 = stage[0] + g * (u + previousInput - 2.0f * stage[0]);
    previousInput = u;
    const float s2 = stage[1] + g * (s1 + stage[0] - 2.0f * stage[1]);
    const float s3 = stage[2] + g * (s2 + stage[1] - 2.0f * stage[2]);
    const float s4 = stage[3] + g * (s3 + stage[2] - 2.0f * stage[3]);
    stage[0] = s1;
    stage[1] = s2;
    stage[2] = s3;
    stage[3] = s4;
    // spare and feedback are stored for readers outside this call; only stage[output] is returned.
    spare = u - s1;
    feedback = s4 - s2;
    return stage[output];
}

const qxParameterTypeString& detuneDestinationType()
{
    static const qxParameterTypeString type(
        "-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|Filt Decay|Filt Release|Amp Attack|Amp Hold|"
        "Amp Decay|Amp Release|LFO 3 Rate|LFO 4 Rate|Bus A|Bus B|Detune");
    return type;
}

bool ContentHandOver::replace(Q2ContentItem* item)
{
    // A full queue refuses only when there is an old item to queue, so replacing a null current
    // always succeeds.
    Q2ContentItem* old = _current.load(std::memory_order_acquire);
    if (old && _queue.size() >= kQueueCapacity)
        return false;
    // The new item is stored before the old one is queued, so the audio thread never finds an item
    // queued while it is still current.
    _current.store(item, std::memory_order_release);
    if (old)
        _queue.push(old);
    return true;
}

bool ContentHandOver::releaseToPool(Q2ContentItem* item)
{
    // Without a pool this returns false, and releaseUnused then keeps the item as _waiting.
    return _pool && _pool->releaseDeferred(item);
}

bool ContentHandOver::loadPath(content* pool, const void* data, uint32_t size, bool (*accept)(const Q2ContentItem*))
{
    if (!data || size == 0)
        return false;
    const auto* text = static_cast<const char*>(data);
    const std::string path(text, strnlen(text, size));
    if (path.empty())
        return false;
    const Q2ContentItem* now = held();
    // Comparing with the current path before the pool is touched means a repeated path loads
    // nothing.
    if (now && now->path && path == now->path)
        return true;
    if (!pool)
        return false;
    Q2ContentItem* item = pool->load(path.c_str(), true, false);
    if (!item)
        return false;
    // A refused item or a full queue hands the just-loaded reference back through release.
    if (!accept(item) || !replace(item)) {
        item->release();
        return false;
    }
    return true;
}

void* ContentHandOver::pathProperty(int32_t* size) const
{
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    const Q2ContentItem* item = held();
    if (!item || !item->path)
        return nullptr;
    // The size counts the terminator, so the path "a.wav" gives 6.
    n = int32_t(std::strlen(item->path)) + 1;
    return item->path;
}

void setEnvelopeRow(EnvelopeParams& p, int32_t k, float x, float stageTime)
{
    switch (k) {
    // Rows 0 and 1 take the caller's mapped time and rows 2 and 4 take raw x; row 5 and unknown
    // rows only raise the counter.
    case 0: p._stages[EnvelopeParams::Attack].time = stageTime; break;
    case 1: p._stages[EnvelopeParams::Hold].time = stageTime; break;
    case 2: p._stages[EnvelopeParams::Decay].time = x; break;
    case 3: p._sustainLevel = x; break;
    case 4: p._stages[EnvelopeParams::Release].time = x; break;
    case 6:
        // For Vel Sens, x=0 gives log range 0 and min gain 1, while x=1 gives −11.0524 and a min
        // gain of about 1.6e-5.
        p._velRangeLog = -11.0524f * x * x;
        p._velMinGain = std::exp(p._velRangeLog);
        break;
    default: break;
    }
    p.touch();
}

float sampleRateOf(const qxStreamInfo* info)
{
    const float rate = info ? float(info->getSampleRate()) : 0.0f;
    // A zero, negative or missing rate falls back to the default.
    return rate > 0.0f ? rate : zel::kDefaultSampleRate;
}

void ContentHandOver::releaseAll()
{
    if (_waiting)
        _waiting->release();
    _waiting = nullptr;
    Q2ContentItem* item = nullptr;
    while (_queue.pop(item))
        item->release();
    if (Q2ContentItem* c = _current.exchange(nullptr))
        c->release();
}

} // namespace Zel::Q2
