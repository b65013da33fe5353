/*
 * Connects the stereo reverb's parameters, properties and blocks to the shared RoomReverb<2>
 * networks. setParameter stores each value, sends the two width parameters to their own settings
 * and passes the rest to mapShared. process cross-widens the input into workA and workB, runs the
 * reflections (writing into workC and workD) and the tail, balances early against late, and then
 * mixes with the dry input through a high cut and the output width. A clear request posted on a
 * parameter thread is taken and carried out at the start of the next block, on the audio thread.
 */
#include "StereoReverb.h"

#include "ReverbCurves.h"
#include "ReverbParameterTypes.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* buildStereoReverbTable()
{
    static const qxParameterDescriptor table[StereoReverb::kParameterCount] = {
        {0, "PreDelay", 0, 0.0f, "Pre-Delay", &ModuleTypes::stereoReverbPreDelay(), nullptr, 0},
        {1, "ERGain", 0, 0.5f, "ER/Tail Mix", &EffectTypes::percent(), nullptr, 0},
        {2, "RoomSize", 0, 1.0f, "Room Size", &EffectTypes::percent(), nullptr, 0},
        {3, "RTimeMain", 0, 0.5f, "Rev Time", &ReverbTypes::stereoReverbRtMain(), nullptr, 0},
        {4, "RTimeHigh", 0, 0.5f, "Rev Time High", &EffectTypes::bipolarPercent(), nullptr, 0},
        {5, "RTFreqHigh", 0, 0.5f, "Rev Freq High", &ReverbTypes::stereoReverbRtFreqHigh(), nullptr, 0},
        {6, "HighCut", 0, 0.75f, "High Cut", &EffectTypes::highCut(), nullptr, 0},
        {7, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent(), nullptr, 0},
        {8, "InWidth", 0, 0.5f, "Input Width", &EffectTypes::bipolarPercent(), nullptr, 0},
        {9, "ERType", 0, 0.0f, "ER Type", &ReverbTypes::stereoReverbErType(), nullptr, 2},
        {10, "ERSpread", 0, 1.0f, "ER Length", &EffectTypes::percent(), nullptr, 0},
        {11, "ReverbDelay", 0, 0.0f, "Reverb Delay", &ReverbTypes::stereoReverbReverbDelay(), nullptr, 0},
        {12, "Density", 0, 1.0f, "Density", &EffectTypes::percent(), nullptr, 0},
        {13, "Ambience", 0, 0.0f, "Ambience", &EffectTypes::percent(), nullptr, 0},
        {14, "RTimeLow", 0, 0.5f, "Rev Time Low", &EffectTypes::bipolarPercent(), nullptr, 0},
        {15, "RTFreqLow", 0, 0.5f, "Rev Freq Low", &ReverbTypes::stereoReverbRtFreqLow(), nullptr, 0},
        {16, "OutWidth", 0, 0.5f, "Output Width", &EffectTypes::bipolarPercent(), nullptr, 0},
    };
    return table;
}

// Built at load time, so no instance builds it on a parameter thread.
[[maybe_unused]] const qxParameterDescriptor* const stereoReverbTableAtLoad = buildStereoReverbTable();

} // namespace

// Returns the function-local static table, which C++ initializes only once; the load-time call
// above makes that happen before any instance exists.
const qxParameterDescriptor* StereoReverb::parameterTable() { return buildStereoReverbTable(); }

qxDSP* StereoReverb::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new StereoReverb(parent, streamInfo); }

StereoReverb::StereoReverb(qxDSP* parent, qxStreamInfo* streamInfo)
    : RoomReverb(parent, streamInfo, parameterTable(), kParameterCount)
{
}

StereoReverb::~StereoReverb() = default;

bool StereoReverb::prepare(qxStreamInfo* info)
{
    AudioBuffer* work[4] = {&workA, &workB, &workC, &workD};
    // All four work buffers go to prepareNetworks together, so each is sized for the block.
    prepareNetworks(info, work, 4);
    return true;
}

void StereoReverb::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    qxDSP::setParameter(index, value);
    // The width settings and mapShared receive the reverbUnit form of the value; mapShared also
    // gets the raw value.
    const float v = reverbUnit(value);
    if (index == InWidth)
        inputWidth.set(v);
    else if (index == OutWidth)
        outputWidth.set(v);
    else
        mapShared(index, v, value);
}

bool StereoReverb::setProperty(uint32_t id, const void*, uint32_t)
{
    if (id == kClearProperty) {
        clearRequest.store(true, std::memory_order_release);
        return true;
    }
    if (id == zel::fourCC("Q2zz")) {
        // The decays are capped starting from the stored values, which stay unchanged.
        capDecaysForRemoval(reverbTail, values);
        return true;
    }
    if (id == zel::fourCC("PTCC")) {
        descriptors[Mix].defaultValue = 1.0f;
        if (totalCount > Mix)
            qxDSP::setParameter(Mix, 1.0f);
        // The dry and wet targets are written directly rather than through mapShared, so the
        // change ramps in from the next block. Dry goes to reverbFadeLaw(1.0f) rather than a
        // literal level.
        dry.target.store(reverbFadeLaw(1.0f), std::memory_order_relaxed);
        wet.target.store(1.0f, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void StereoReverb::clearNetwork()
{
    reflections.clear();
    reverbTail.clear();
    for (AudioBuffer* buffer : {&workA, &workB, &workC, &workD})
        if (buffer->data)
            std::memset(buffer->data, 0, sizeof(float) * size_t(buffer->size()));
    highCut.reset();
}

void StereoReverb::balance(int32_t count)
{
    float* net[2] = {workA.data, workB.data};
    const float* sums[2] = {workC.data, workD.data};
    balanceReflections<2>(net, sums, reflections.tapsOn(), early, late, smoothingStep, count);
}

void StereoReverb::mixOut(const float* left, const float* right, float* outLeft, float* outRight, int32_t count)
{
    // Coefficients, width and ramp increments are read once per block. The filter state is kept in
    // locals and written back after the loop, so the next block goes on from the last sample.
    const ChannelLowpass<2>::Coefficients cut = highCut.coefficients();
    const WidthCoefficients width = outputWidth.get();
    const float d = width.direct;
    const float c = width.cross;
    const float incDry = dry.increment(smoothingStep);
    const float incWet = wet.increment(smoothingStep);
    float g = dry.current;
    float w = wet.current;
    float xl = highCut.previousInput[0], yl = highCut.previousOutput[0];
    float xr = highCut.previousInput[1], yr = highCut.previousOutput[1];
    const float* a = workA.data;
    const float* b = workB.data;
    for (int32_t i = 0; i < count; ++i) {
        ChannelLowpass<2>::step(a[i], xl, yl, cut);
        ChannelLowpass<2>::step(b[i], xr, yr, cut);
        // The output width crosses the two filtered channels: d keeps each side and c blends in
        // the other.
        const float wl = d * yl + c * yr;
        const float wr = c * yl + d * yr;
        const float l = left[i];
        const float r = right[i];
        outLeft[i] = g * l + w * wl;
        outRight[i] = g * r + w * wr;
        // The levels advance after each sample, so sample 0 uses the level where the previous
        // block ended.
        g += incDry;
        w += incWet;
    }
    highCut.previousInput[0] = xl;
    highCut.previousOutput[0] = yl;
    highCut.previousInput[1] = xr;
    highCut.previousOutput[1] = yr;
    dry.current = g;
    wet.current = w;
}

int64_t StereoReverb::process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset)
{
    if (!outputs || !outputs[0] || !outputs[1] || count <= 0 || offset < 0)
        return 0;
    // Without a full pair of inputs, the outputs are used as the input and processed in place.
    float** in = inputs && inputs[0] && inputs[1] ? inputs : outputs;
    uint32_t noFlags = 0;
    // A null flags pointer is replaced by a local, so keepProcessing and watchTail always get a
    // reference.
    uint32_t& state = flags ? *flags : noFlags;

    // exchange reads and clears the request in one step, so each posted request empties the
    // network once.
    if (clearRequest.exchange(false, std::memory_order_acq_rel))
        clearNetwork();

    // When keepProcessing declines the block, the outputs are left untouched.
    if (!keepProcessing(state, count))
        return 0;

    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    // frames is the block size the work buffers were prepared for; a longer block cannot fit in
    // them, so silence is written instead.
    if (count > frames) {
        std::memset(outLeft, 0, sizeof(float) * size_t(count));
        std::memset(outRight, 0, sizeof(float) * size_t(count));
    } else {
        const float* left = in[0] + offset;
        const float* right = in[1] + offset;
        const WidthCoefficients width = inputWidth.get();
        const float d = width.direct;
        const float c = width.cross;
        float* a = workA.data;
        float* b = workB.data;
        for (int32_t i = 0; i < count; ++i) {
            a[i] = d * left[i] + c * right[i];
            b[i] = c * left[i] + d * right[i];
        }
        reflections.process(a, b, workC.data, workD.data, count);
        reverbTail.process(a, b, count);
        balance(count);
        mixOut(left, right, outLeft, outRight, count);
    }

    float* out[2] = {outLeft, outRight};
    // watchTail sees the final output, including blocks that were silenced.
    watchTail(state, out, 2, count);
    return 0;
}

} // namespace Zel::Q2
