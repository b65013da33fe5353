/*
 * Turns a parameter array into per-hit drum settings and runs one drum voice. start arms up to ten
 * sound layers with envelope levels, render mixes them block by block, and release or kill speed
 * up their decay. After its hold time, each layer's level is multiplied by a decay factor every
 * frame. endBlock snaps levels below a floor to zero, hands each layer over to the context's fast
 * fade once it drops below a second limit, and reports whether anything still sounds. Record and
 * continue modes also append the unscaled mix to the context's hit buffer, which replay mode plays
 * back, scaled by velocity gain, instead of synthesising.
 */
#include "DrumVoice.h"

#include "DrumSynthParameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// Level floors: a layer at or below its floor is skipped in rendering and snapped to zero at block
// end.
constexpr float kKickThreshold = 1e-4f;  // Kick and Nine kick
constexpr float kLayerThreshold = 5e-5f; // every other layer
// Metal's level is the product of its exponential gain and its linear ramp, so this floor applies
// to that product.
constexpr float kMetalThreshold = 1e-4f; // product of the Metal gains
constexpr float kReplayEnd = 1e-6f;
// Per-frame multipliers. At 0.99 a level takes about 1375 frames to fall from 1 to 1e-6 (ln 1e-6 /
// ln 0.99); at 0.95 it takes about 270.
constexpr float kChokeDecay = 0.99f;
constexpr float kKillDecay = 0.95f;

float threshold(int32_t layer) { return layer == kDrumKick || layer == kDrumNine ? kKickThreshold : kLayerThreshold; }

// Sample layers 1 and 3 hand over at 5e-5, every other layer at 0.001.
float handOver(int32_t layer) { return layer == kDrumSample1 || layer == kDrumSample3 ? 5e-5f : 0.001f; }

// Relies on the three sample layers being numbered consecutively; renderLayers uses l -
// kDrumSample1 as the slot.
bool isSampleLayer(int32_t layer) { return layer >= kDrumSample1 && layer <= kDrumSample3; }

// The 12 samples of a set, as the band readers take them.
struct NoiseBank {
    const int16_t* data[12] = {};
    int32_t frames[12] = {};
    int32_t channels[12] = {};
    // Reads 12 consecutive entries starting at first, so the caller must make sure all 12 exist.
    explicit NoiseBank(const DrumNoiseSample* first)
    {
        for (int32_t b = 0; b < 12; ++b) {
            data[b] = first[b].data;
            frames[b] = first[b].frames;
            channels[b] = first[b].channels;
        }
    }
};

// Maps the two modal and the two grain layer numbers to slots 0 and 1; any layer other than the
// first counts as the second.
int32_t modalIndex(int32_t layer) { return layer == kDrumModal1 ? 0 : 1; }
int32_t grainIndex(int32_t layer) { return layer == kDrumGrain1 ? 0 : 1; }

} // namespace

// v is the full parameter array indexed by DrumParams::Index, and sr is the sample rate.
DrumSettings deriveDrumSettings(const float* v, float sr)
{
    using namespace DrumParams;
    DrumSettings s;
    // Entry l is the on switch of layer l, so this list must follow the layer numbering; a value
    // above 0.5 counts as on.
    static const int32_t switches[kDrumLayerCount] = {KOn,    MK9On,  MKtOn,  MGnOn,  MKt2On,
                                                      MGn2On, MSm1On, MSm2On, MSm3On, MRmOn};
    for (int32_t l = 0; l < kDrumLayerCount; ++l)
        s.layerOn[l] = v[switches[l]] > 0.5f;
    s.kick = deriveKickSettings(v, sr);
    // Kick and nine kick envelopes take only hold and decay from their own settings; their other
    // envelope fields stay as constructed in s.
    s.envelope[kDrumKick].holdTime = s.kick.holdTime;
    s.envelope[kDrumKick].decay = s.kick.decay;
    s.nine = deriveNineSettings(v, sr);
    s.envelope[kDrumNine].holdTime = s.nine.holdTime;
    s.envelope[kDrumNine].decay = s.nine.decay;
    for (int32_t n = 0; n < 2; ++n) {
        // Pass n picks the first or second layer's base index, so one derive call serves both
        // copies of the modal and grain rows.
        const ModalSettings& m = s.modal[n] = deriveModalSettings(v, n == 0 ? MKtOn : MKt2On, sr);
        s.envelope[n == 0 ? kDrumModal1 : kDrumModal2] = {m.holdTime, m.decay, m.release};
        const GrainSettings& g = s.grain[n] = deriveGrainSettings(v, n == 0 ? MGnOn : MGn2On, sr);
        s.envelope[n == 0 ? kDrumGrain1 : kDrumGrain2] = {g.holdTime, g.decay, g.release};
    }
    for (int32_t n = 0; n < 3; ++n) {
        const SampleSettings& m = s.sample[n] = deriveSampleSettings(v, n, sr);
        // Sample envelopes also carry hold decay and the linear ramp, which renderLayers applies
        // only to sample layers.
        s.envelope[kDrumSample1 + n] = {m.holdTime, m.decay, m.release, m.holdDecay, m.linear, m.linearStep};
    }
    s.metal = deriveMetalSettings(v, sr);
    s.metalLinearStep = s.metal.linearStep;
    // Square law: Volume 0.7 gives 2 × 0.49 = 0.98, and full volume gives 2.
    s.volumeGain = 2.0f * v[Volume] * v[Volume];
    s.velocitySensitivity = v[Velo];
    // Maps 0..1 to -1..1, so the default 0.5 gives 0.
    s.velocityToMacro = 2.0f * v[Velo2] - 1.0f;
    // The target is the list type's index for the stored value, not the raw value.
    s.velocityTarget = table()[Velo2Target].type->getIndex(v[Velo2Target]);
    s.oneShot = v[Oneshot] > 0.5f;
    const double x = double(v[GlideTime]);
    s.glideOff = v[GlideTime] < 0.001f;
    // Per-sample glide factor. With GlideTime 0.3 the inner rate is exp(8.16 − 7.368 × 0.3) ≈ 384,
    // so at 48000 Hz the coefficient is about 1 − exp(−0.008) ≈ 0.008. A higher GlideTime gives a
    // smaller coefficient.
    s.glideCoefficient = 1.0 - std::exp(-std::exp(8.16 - 0.8 * x * 9.21) * double(1.0f / sr));
    const qxParameterType* mode = table()[MGnGrainMode].type;
    // Both grain layers read their mode through the first layer's value type; index 1 marks the
    // random-envelope mode.
    s.grainEnvRandom[0] = mode->getIndex(v[MGnGrainMode]) == 1;
    s.grainEnvRandom[1] = mode->getIndex(v[MGn2GrainMode]) == 1;
    s.nineFrequency = table()[MK9Freq].type->getPlainValue(v[MK9Freq]);
    return s;
}

void DrumVoice::start(int32_t key, int32_t velocity, float gainFactor, const DrumSettings& settings,
                      const DrumNoiseSample* noise, DrumVoiceContext* context, int32_t mode, float pitchRatio)
{
    // Every start, replay included, resets glide, replay gain and decay, and the voice state
    // before the mode split.
    s.held = true;
    s.glideNote = -1;
    s.mode = mode;
    s.replayGain = 1.0f;
    s.replayDecay = 1.0f;
    state = 4;
    s.key = key;
    s.context = context;
    const float A = settings.velocitySensitivity;
    // A blends between squared and flat velocity response. Velocity 50 with A = 1 gives 2500 ×
    // 0.0001 = 0.25; with A = 0 it gives 1. The result is then scaled by gainFactor and
    // volumeGain.
    s.velocityGain = (float(velocity * velocity) * 0.0001f * A + (1.0f - A)) * gainFactor * settings.volumeGain;
    // Replay sets up no layers; it only plays the hit buffer back from its start.
    if (mode == kReplay) {
        s.replayPosition = 0;
        return;
    }
    // Recording restarts the shared hit buffer at frame 0.
    if (mode == kRecord)
        context->hitFrames.store(0, std::memory_order_relaxed);
    s.elapsed = 0.0f;
    for (int32_t l = 0; l < kDrumLayerCount; ++l) {
        Layer& layer = s.layers[l];
        const bool modal = l == kDrumModal1 || l == kDrumModal2;
        // Every layer except the modal ones reads noise samples, so without a noise set those
        // layers stay off. This also keeps band non-null wherever it is dereferenced below.
        layer.on = settings.layerOn[l] && (modal || noise != nullptr);
        layer.released = false;
        const DrumEnvelopeSettings& e = settings.envelope[l];
        layer.level = layer.on ? 1.0f : 0.0f;
        layer.decay = e.decay;
        layer.holdTime = e.holdTime;
        layer.release = e.release;
        layer.holdDecay = e.holdDecay;
        layer.linear = e.linear;
        layer.linearStep = e.linearStep;
    }
    const bool metal = s.layers[kDrumMetal].on;
    s.metalGain = metal ? 1.0f : 0.0f;
    s.metalDecay = 1.0f;
    s.metalLinear = metal ? 1.0f : 0.0f;
    s.metalStep = settings.metalLinearStep;
    const float T = context->samplePeriod;
    const DrumNoiseSample* band = noise ? &noise[kDrumBand100] : nullptr;
    if (s.layers[kDrumKick].on)
        s.kick.start(T, settings.kick, pitchRatio, band->data, band->frames, band->channels);
    if (s.layers[kDrumNine].on) {
        const NoiseBank bank(noise + kDrumBanks);
        s.nine.start(T, settings.nine, pitchRatio, bank.data, bank.frames, bank.channels);
    }
    for (int32_t n = 0; n < 2; ++n) {
        if (s.layers[n == 0 ? kDrumModal1 : kDrumModal2].on)
            s.modal[n].start(T, settings.modal[n], pitchRatio);
        if (s.layers[n == 0 ? kDrumGrain1 : kDrumGrain2].on) {
            const bool random = settings.grain[n].grainMode == GrainNoiseLayer::kEnvRandom;
            // Random-envelope grain layers get a seed in 0..9999 from the context's generator;
            // other grain layers use seed 0, so they start the same way on every hit.
            const uint32_t seed = random ? uint32_t(context->random.next() % 10000) : 0u;
            // Banks 3-5 name no samples: the layer gives the ended value.
            const int32_t b = settings.grain[n].bank;
            // Bank indices 0..2 select one of three 12-sample groups after kDrumBanks. Other
            // values still build the NoiseBank from group 0 for its frame and channel counts.
            const bool known = b >= 0 && b < 3;
            const NoiseBank bank(noise + kDrumBanks + 12 * (known ? b : 0));
            s.grain[n].start(T, settings.grain[n], known ? bank.data : nullptr, bank.frames, bank.channels, b == 0,
                             seed);
        }
    }
    for (int32_t n = 0; n < 3; ++n) {
        if (!s.layers[kDrumSample1 + n].on)
            continue;
        const int32_t k = settings.sample[n].sample;
        // k is clamped to 6 only for indexing, so the reference stays inside the cymbal entries.
        // For k of 7 or more, the layer gets null data plus that entry's frame and channel counts.
        const DrumNoiseSample& c = noise[kDrumCymbals + std::min(k, 6)];
        s.sample[n].start(T, settings.sample[n], k < 7 ? c.data : nullptr, c.frames, c.channels);
    }
    if (metal)
        s.metal.start(T, settings.metal, pitchRatio, band->data, band->frames, band->channels);
}

void DrumVoice::release(bool choke)
{
    // Recording stops at release, so later blocks no longer append to the hit buffer.
    if (s.mode == kRecord)
        s.mode = kLive;
    for (int32_t l = 0; l < kDrumLayerCount; ++l) {
        Layer& layer = s.layers[l];
        layer.released = true;
        layer.holdTime = 0.0f;
        // Kick and nine kick always fade at 0.99 per frame, and modal layers do so only on a
        // choke. Other layers keep the smaller, and so faster, of their release and current decay.
        // Metal's layer decay is left alone because metal fades through metalDecay.
        if (l == kDrumKick || l == kDrumNine)
            layer.decay = kChokeDecay;
        else if ((l == kDrumModal1 || l == kDrumModal2) && choke)
            layer.decay = kChokeDecay;
        else if (l != kDrumMetal)
            layer.decay = std::min(layer.release, layer.decay);
    }
    state = 1;
    s.metalDecay = kChokeDecay;
    s.replayGain = 1.0f;
    s.replayDecay = kChokeDecay;
}

void DrumVoice::kill()
{
    // Every layer, and below it metal and replay, falls at 0.95 per frame, faster than the 0.99 of
    // release.
    for (Layer& layer : s.layers) {
        layer.released = true;
        layer.holdTime = 0.0f;
        layer.decay = kKillDecay;
    }
    state = 0;
    s.metalDecay = kKillDecay;
    s.replayGain = 1.0f;
    s.replayDecay = kKillDecay;
}

void DrumVoice::copyStateTo(DrumVoice& other) const
{
    // The copy shares the same context pointer held in s.
    other.s = s;
    other.state = state;
    other.level = level;
}

bool DrumVoice::renderReplay(float* left, float* right, int32_t frames)
{
    const DrumVoiceContext& c = *s.context;
    // The recorded length is read once per block.
    const int32_t end = c.hitFrames.load(std::memory_order_relaxed);
    const float g = s.velocityGain;
    for (int32_t i = 0; i < frames; ++i) {
        // Playback ends as soon as the recorded frames run out, even mid-block, and the voice then
        // reports silence.
        if (s.replayPosition >= end) {
            level = 0.0f;
            return false;
        }
        // The hit buffer holds unscaled samples, so velocity gain is applied here. replayGain
        // stays 1 until release or kill sets a decay below 1.
        left[i] += s.replayGain * g * c.hitLeft[s.replayPosition];
        right[i] += s.replayGain * g * c.hitRight[s.replayPosition];
        s.replayGain *= s.replayDecay;
        if (++s.replayPosition >= end) {
            level = 0.0f;
            return false;
        }
    }
    const bool sounding = s.replayGain > kReplayEnd;
    level = sounding ? 1.0f : 0.0f;
    return sounding;
}

// Either output pair may be null. Hit buffers get unscaled samples and outputs get them times the
// velocity gain, both added to what the buffers already hold.
void DrumVoice::renderLayers(float* left, float* right, float* hitLeft, float* hitRight, int32_t frames)
{
    const float T = s.context->samplePeriod;
    const float g = s.velocityGain;
    auto add = [&](int32_t i, float l, float r) {
        if (hitLeft) {
            hitLeft[i] += l;
            hitRight[i] += r;
        }
        if (left) {
            left[i] += l * g;
            right[i] += r * g;
        }
    };
    // Phases of these five layers are wrapped once per block, whether or not the layers are on.
    s.kick.wrapPhases();
    s.nine.wrapPhases();
    s.modal[0].wrapPhases();
    s.modal[1].wrapPhases();
    s.metal.wrapPhases();
    // Glide is applied once per block and only to the nine kick; start leaves it off by setting
    // glideNote to -1.
    if (s.glideNote >= 0)
        s.nine.glideTo(s.glideTarget, float(s.glideCoefficient));
    for (int32_t l = 0; l < kDrumLayerCount; ++l) {
        Layer& layer = s.layers[l];
        if (!layer.on)
            continue;
        if (l == kDrumMetal) {
            // Metal is skipped once the product of its gain and linear ramp is at or below its
            // floor.
            if (s.metalGain * s.metalLinear <= kMetalThreshold)
                continue;
            for (int32_t i = 0; i < frames; ++i) {
                bool attackDone = false;
                const float x = s.metal.frame(attackDone);
                s.metalGain *= s.metalDecay;
                // The linear ramp moves only after the attack reports done. Once it is below 1e-4,
                // it is pinned to zero and its step is cleared.
                if (attackDone) {
                    s.metalLinear += s.metalStep;
                    if (s.metalLinear < 1e-4f)
                        s.metalLinear = s.metalStep = 0.0f;
                }
                const float y = x * s.metalGain * s.metalLinear;
                add(i, y, y);
            }
            continue;
        }
        if (layer.level <= threshold(l))
            continue;
        for (int32_t i = 0; i < frames; ++i) {
            // t is the time since the hit at the end of frame i, with s.elapsed carried across
            // blocks by endBlock.
            const float t = s.elapsed + float(i + 1) * T;
            float x = 0.0f, y = 0.0f;
            if (isSampleLayer(l)) {
                // Sample layers take the level into their own frame call. They decay only once
                // past hold and reported as faded; otherwise they use holdDecay. For example,
                // level 0.5 with decay 0.99 and linear step 0.01 becomes 0.495 − 0.01 = 0.485.
                const bool faded = s.sample[l - kDrumSample1].frame(layer.level, x, y);
                if (t > layer.holdTime && faded) {
                    layer.level *= layer.decay;
                    if (layer.linear)
                        layer.level = std::max(layer.level - layer.linearStep, 0.0f);
                } else {
                    layer.level *= layer.holdDecay;
                }
                add(i, x, y);
                continue;
            }
            // Other layers hold their level until holdTime, then multiply it by decay each frame.
            // Release zeroes holdTime, so released layers start decaying at once.
            if (t > layer.holdTime)
                layer.level *= layer.decay;
            switch (l) {
            case kDrumKick:
                x = y = s.kick.frame();
                break;
            case kDrumNine:
                x = y = s.nine.frame();
                break;
            case kDrumModal1:
            case kDrumModal2:
                s.modal[modalIndex(l)].frame(x, y);
                break;
            default:
                s.grain[grainIndex(l)].frame(x, y);
                break;
            }
            add(i, x * layer.level, y * layer.level);
        }
        // The modal layer's block-end step runs after every block that layer rendered.
        if (l == kDrumModal1 || l == kDrumModal2)
            s.modal[modalIndex(l)].endBlock();
    }
}

bool DrumVoice::endBlock(int32_t frames)
{
    const DrumVoiceContext& c = *s.context;
    // Advances the clock that renderLayers uses for its hold checks.
    s.elapsed += float(frames) * c.samplePeriod;
    bool sounding = false;
    for (int32_t l = 0; l < kDrumLayerCount; ++l) {
        Layer& layer = s.layers[l];
        if (l == kDrumMetal) {
            const float product = s.metalGain * s.metalLinear;
            // Metal is snapped to silence through both factors once their product falls below the
            // floor.
            if (product < kMetalThreshold) {
                s.metalGain = s.metalLinear = 0.0f;
            }
            // Below the hand-over limit, an unreleased layer switches to the context's fast fade
            // and is marked released, so this happens at most once per hit.
            if (!layer.released && s.metalGain * s.metalLinear < handOver(l)) {
                s.metalDecay = c.fastFade;
                layer.released = true;
            }
            sounding = sounding || s.metalGain * s.metalLinear > kMetalThreshold;
            continue;
        }
        if (layer.level < threshold(l))
            layer.level = 0.0f;
        // Same hand-over for the other layers, using each layer's own limit from handOver.
        if (!layer.released && layer.level < handOver(l)) {
            layer.decay = c.fastFade;
            layer.released = true;
        }
        sounding = sounding || layer.level > threshold(l);
    }
    // Voice level is 1 or 0 for sounding, plus stamp.
    level = (sounding ? 1.0f : 0.0f) + stamp;
    return sounding;
}

bool DrumVoice::render(float* left, float* right, int32_t frames)
{
    if (s.mode == kReplay)
        return renderReplay(left, right, frames);
    DrumVoiceContext& c = *s.context;
    float* hitLeft = nullptr;
    float* hitRight = nullptr;
    if (s.mode == kRecord || s.mode == kContinue) {
        const int32_t at = c.hitFrames.load(std::memory_order_relaxed);
        // With no hit buffer, or no room for this block, the voice is silenced at once and reports
        // done. For example, with 1000 frames used, capacity 1024 and a 32-frame block, 1032 ≥
        // 1024 stops it.
        if (!c.hitLeft || at + frames >= c.hitCapacity) {
            for (Layer& layer : s.layers)
                layer.level = 0.0f;
            s.metalGain = s.metalLinear = 0.0f;
            level = 0.0f;
            return false;
        }
        hitLeft = c.hitLeft + at;
        hitRight = c.hitRight + at;
        // The slice is cleared because add accumulates into it.
        std::memset(hitLeft, 0, sizeof(float) * size_t(frames));
        std::memset(hitRight, 0, sizeof(float) * size_t(frames));
    }
    // Continue mode records without sounding, so the outputs are passed as null.
    if (s.mode == kContinue)
        renderLayers(nullptr, nullptr, hitLeft, hitRight, frames);
    else
        renderLayers(left, right, hitLeft, hitRight, frames);
    // The recorded length grows by this block only after the block has been written.
    if (hitLeft)
        c.hitFrames.store(c.hitFrames.load(std::memory_order_relaxed) + frames, std::memory_order_relaxed);
    return endBlock(frames);
}

} // namespace Zel::Q2
