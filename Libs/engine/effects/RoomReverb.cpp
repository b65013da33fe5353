/*
 * Shared set-up and parameter mapping for the stereo and surround room reverbs. prepareNetworks
 * sizes the work buffers, initialises both networks and replays every stored value through
 * setParameter. mapShared turns normalised values into network settings and level targets.
 * keepProcessing and watchTail decide, block by block, whether the tail still runs.
 */
#include "RoomReverb.h"

#include "ReverbCurves.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

template <int32_t Lines>
RoomReverb<Lines>::RoomReverb(qxDSP* parent, qxStreamInfo* streamInfo, const qxParameterDescriptor* table,
                              int32_t publicCount)
    : Q2Effect(parent, streamInfo)
{
    // Each instance owns its rows: a property may change a default of this
    // one only.
    std::memcpy(descriptors, table, sizeof descriptors);
    bindParameterTable(descriptors, publicCount, kParameterCount);
}

template <int32_t Lines>
void RoomReverb<Lines>::prepareNetworks(qxStreamInfo* info, AudioBuffer* const* work, int32_t count)
{
    Q2Effect::prepare(info);
    // Buffers only grow: a block size at or below the current frames leaves them untouched. For
    // example, a first 512-frame block gives 1536 frames.
    if (info && info->getBlockSize() > frames) {
        frames = info->getBlockSize() > kMinimumFrames ? info->getBlockSize() : kMinimumFrames;
        for (int32_t k = 0; k < count; ++k)
            work[k]->resize(frames, 1);
    }
    // init resets both networks to their defaults and leaves them deferred, so it has to come
    // before the replay of the stored values.
    reflections.init(sampleRate);
    reverbTail.init(sampleRate);
    // With deferred mode off, the replayed room size and density take effect at once instead of
    // waiting behind a change fade.
    reflections.setDeferred(false);
    reverbTail.setDeferred(false);
    for (int32_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    reflections.setDeferred(true);
    reverbTail.setDeferred(true);
    // Snapping after the replay makes the first block start at the new targets rather than ramp up
    // from the old ones.
    for (RampedGain* gain : {&dry, &wet, &early, &late})
        gain->snap();
}

template <int32_t Lines>
bool RoomReverb<Lines>::mapShared(int32_t index, float v, float value)
{
    // Converts v to the parameter's plain value through its type; for the crossovers and the high
    // cut this is the frequency.
    auto plain = [this, index, v] { return table[index].type->getPlainValue(v); };
    switch (index) {
    // Squared: v 0.5 gives 0.25, so the lower half of the control covers a quarter of the range.
    case PreDelay: reflections.setPreDelay(v * v); break;
    case ERGain:
        // Early and late levels cross-fade: the late level follows 1 - v through the same law.
        early.target.store(reverbFadeLaw(v), std::memory_order_relaxed);
        late.target.store(reverbFadeLaw(1.0f - v), std::memory_order_relaxed);
        break;
    case RoomSize: reverbTail.setRoomSize(v); break;
    case RTimeMain: reverbTail.setMainDecay(v); break;
    case RTimeHigh: reverbTail.setHighDecay(v); break;
    // Normalised as w = 2 f / rate, so 1000 Hz at 48 kHz gives about 0.0417.
    case RTFreqHigh: reverbTail.setHighCrossover(2.0f * plain() / sampleRate); break;
    case HighCut: highCut.setCutoff(2.0f * plain() / sampleRate); break;
    case Mix:
        dry.target.store(reverbFadeLaw(v), std::memory_order_relaxed);
        wet.target.store(reverbFadeLaw(1.0f - v), std::memory_order_relaxed);
        break;
    case ERType: reflections.setType(reverbRoomType(value)); break;
    case ERSpread: reflections.setSpread(v); break;
    case ReverbDelay: reflections.setReverbDelay(v * v); break;
    case Density: reverbTail.setDensity(v); break;
    case Ambience: reverbTail.setAmbience(v); break;
    case RTimeLow: reverbTail.setLowDecay(v); break;
    case RTFreqLow: reverbTail.setLowCrossover(2.0f * plain() / sampleRate); break;
    default: return false;
    }
    return true;
}

template <int32_t Lines>
bool RoomReverb<Lines>::keepProcessing(uint32_t& state, int32_t count)
{
    if (runTail(&state, count))
        return true;
    if (!reflections.hasPendingWork() && !reverbTail.hasPendingWork())
        return false;
    // A change still has to complete its fade.
    state &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    return true;
}

template <int32_t Lines>
void RoomReverb<Lines>::watchTail(uint32_t state, float* const* out, int32_t channels, int32_t count)
{
    // Only silent input is watched; the first sample whose magnitude passes 1e-6 resets the
    // counter to the full tail length and ends the scan.
    if (!(state & zelPlugin::kProcessInputSilent))
        return;
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t i = 0; i < count; ++i)
            if (std::fabs(out[c][i]) > 1e-6f) {
                tailCounter = tailLength;
                return;
            }
}

// Defines the two forms declared extern in the header.
template class RoomReverb<2>;
template class RoomReverb<5>;

} // namespace Zel::Q2
