/*
 * A five-channel reverb built on RoomReverb's shared networks. Each block, inputMatrix spreads the
 * five inputs into the network buffers by the input width, and the reflections and the reverb tail
 * process them. balanceReflections weighs early against late, and mixOut lowpasses the result,
 * applies the output width and ramps dry and wet into the outputs. setParameter handles the two
 * width parameters itself and passes every other one to mapShared. An output buffer shared by
 * several channels is written once, through the earliest of them.
 */
#include "SurroundReverb.h"

#include "ReverbCurves.h"
#include "qxSharedTypes.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* buildSurroundReverbTable()
{
    // Row order must match the parameter indices, which the first field repeats.
    static const qxParameterDescriptor table[SurroundReverb::kParameterCount] = {
        {0, "PreDelay", 0, 0.0f, "Pre-Delay", &ModuleTypes::surroundReverbPreDelay(), nullptr, 0},
        {1, "ERGain", 0, 0.5f, "ER/Tail Mix", &EffectTypes::percent(), nullptr, 0},
        {2, "RoomSize", 0, 1.0f, "Room Size", &EffectTypes::percent(), nullptr, 0},
        {3, "RTimeMain", 0, 0.5f, "Rev Time", &ModuleTypes::surroundReverbRtMain(), nullptr, 0},
        {4, "RTimeHigh", 0, 0.5f, "Rev Time High", &EffectTypes::bipolarPercent(), nullptr, 0},
        {5, "RTFreqHigh", 0, 0.5f, "Rev Freq High", &ModuleTypes::surroundReverbRtFreqHigh(), nullptr, 0},
        {6, "HighCut", 0, 0.75f, "High Cut", &EffectTypes::highCut(), nullptr, 0},
        {7, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent(), nullptr, 0},
        {8, "InWidth", 0, 0.5f, "Input Width", &EffectTypes::bipolarPercent(), nullptr, 0},
        {9, "ERType", 0, 0.0f, "ER Type", &ModuleTypes::surroundReverbErType(), nullptr, 0},
        {10, "ERSpread", 0, 1.0f, "ER Length", &EffectTypes::percent(), nullptr, 0},
        {11, "ReverbDelay", 0, 0.0f, "Reverb Delay", &ModuleTypes::surroundReverbReverbDelay(), nullptr, 0},
        {12, "Density", 0, 1.0f, "Density", &EffectTypes::percent(), nullptr, 0},
        {13, "Ambience", 0, 0.0f, "Ambience", &EffectTypes::percent(), nullptr, 0},
        {14, "RTimeLow", 0, 0.5f, "Rev Time Low", &EffectTypes::bipolarPercent(), nullptr, 0},
        {15, "RTFreqLow", 0, 0.5f, "Rev Freq Low", &ModuleTypes::surroundReverbRtFreqLow(), nullptr, 0},
        {16, "OutWidth", 0, 0.5f, "Output Width", &EffectTypes::bipolarPercent(), nullptr, 0},
    };
    return table;
}

// Built at load time, so no instance builds it on a parameter thread.
[[maybe_unused]] const qxParameterDescriptor* const surroundReverbTableAtLoad = buildSurroundReverbTable();

// The two neighbours of each network channel (L, R, C, Ls, Rs).
constexpr int32_t kNeighbours[SurroundReverb::kChannels][2] = {{3, 2}, {4, 2}, {0, 1}, {0, 4}, {1, 3}};

} // namespace

const qxParameterDescriptor* SurroundReverb::parameterTable() { return buildSurroundReverbTable(); }

qxDSP* SurroundReverb::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new SurroundReverb(parent, streamInfo); }

SurroundReverb::SurroundReverb(qxDSP* parent, qxStreamInfo* streamInfo)
    : RoomReverb(parent, streamInfo, parameterTable(), kPublicCount)
{
}

SurroundReverb::~SurroundReverb() = default;

bool SurroundReverb::prepare(qxStreamInfo* info)
{
    // Buffer order is five network buffers, then five sum buffers, then the silent input, all
    // eleven passed together.
    AudioBuffer* work[2 * kChannels + 1];
    for (int32_t k = 0; k < kChannels; ++k) {
        work[k] = &network[k];
        work[kChannels + k] = &sums[k];
    }
    work[2 * kChannels] = &silentInput;
    prepareNetworks(info, work, 2 * kChannels + 1);
    return true;
}

void SurroundReverb::setParameter(int32_t index, float value)
{
    // Values are held within 0..1; NaN keeps the stored value.
    if (index < 0 || index >= totalCount || std::isnan(value))
        return;
    qxDSP::setParameter(index, zel::clamp01(value));
    const float v = values[index];
    if (index == InWidth) {
        // Width 0 gives own 0 and a sum weight of 0.2, so every channel hears the same mix; 0.5
        // gives each channel alone (own 1); 1 gives own 0 and 0.5 from each neighbour.
        own.store(v >= 0.5f ? 2.0f - 2.0f * v : 2.0f * v, std::memory_order_relaxed);
        neighbours.store(v >= 0.5f ? (2.0f * v - 1.0f) / 2.0f : 0.0f, std::memory_order_relaxed);
        inputSumWeight.store(v >= 0.5f ? 0.0f : 0.2f * (1.0f - 2.0f * v), std::memory_order_relaxed);
    } else if (index == OutWidth) {
        outputWidth.set(v);
        // Output gain falls as the width grows: about 1.41 at 0, 1.06 at 0.5, 0.71 at 1.
        outGain.store(1.4125f - 0.7046f * v, std::memory_order_relaxed);
    } else {
        mapShared(index, v, v);
    }
}

bool SurroundReverb::setProperty(uint32_t id, const void*, uint32_t)
{
    // Only this id is handled, capping the tail's decays from the current values; the data and
    // size are ignored, and other ids return false.
    if (id == zel::fourCC("Q2zz")) {
        capDecaysForRemoval(reverbTail, values);
        return true;
    }
    return false;
}

void SurroundReverb::inputMatrix(const float* const* in, int32_t count)
{
    const float v = own.load(std::memory_order_relaxed);
    const float w = neighbours.load(std::memory_order_relaxed);
    const float o = inputSumWeight.load(std::memory_order_relaxed);
    const float* x[kChannels];
    float* net[kChannels];
    for (int32_t k = 0; k < kChannels; ++k) {
        // kEngineChannel maps network order to the engine's channel order.
        x[k] = in[kEngineChannel[k]];
        net[k] = network[k].data;
    }
    for (int32_t i = 0; i < count; ++i) {
        float sum = 0.0f;
        for (int32_t k = 0; k < kChannels; ++k)
            sum += x[k][i];
        float y[kChannels];
        float ySum = 0.0f;
        for (int32_t k = 0; k < kChannels; ++k) {
            y[k] = v * x[k][i] + w * (x[kNeighbours[k][0]][i] + x[kNeighbours[k][1]][i]) + o * sum;
            ySum += y[k];
        }
        for (int32_t k = 0; k < kChannels; ++k)
            net[k][i] = (y[k] + ySum) / 2.0f;
    }
}

void SurroundReverb::mixOut(float* const* in, float* const* out, const int32_t* owner, int32_t count)
{
    const FiveChannelLowpass::Coefficients cut = highCut.coefficients();
    const WidthCoefficients width = outputWidth.get();
    const float d = width.direct;
    const float c = width.cross;
    const float gain = outGain.load(std::memory_order_relaxed);
    const float incDry = dry.increment(smoothingStep);
    const float incWet = wet.increment(smoothingStep);
    float g = dry.current;
    float w = wet.current;
    float px[kChannels], py[kChannels];
    for (int32_t k = 0; k < kChannels; ++k) {
        px[k] = highCut.previousInput[k];
        py[k] = highCut.previousOutput[k];
    }
    for (int32_t i = 0; i < count; ++i) {
        float f[kChannels];
        for (int32_t k = 0; k < kChannels; ++k)
            f[k] = FiveChannelLowpass::step(network[k].data[i], px[k], py[k], cut);
        // Width mixes L with R and Ls with Rs by the direct and cross gains, then each front with
        // the rear on its side by the same gains; the centre passes alone.
        const float wL = d * f[0] + c * f[1], wR = c * f[0] + d * f[1];
        const float wLs = d * f[3] + c * f[4], wRs = c * f[3] + d * f[4];
        const float o[kChannels] = {d * wL + c * wLs, d * wR + c * wRs, f[2], c * wL + d * wLs, c * wR + d * wRs};
        // The centre reverb takes the wet gain alone; the other four also take the width-dependent
        // outGain.
        const float outer = w * gain;
        float reverberant[kChannels] = {};
        for (int32_t k = 0; k < kChannels; ++k)
            reverberant[owner[kEngineChannel[k]]] += (k == 2 ? w : outer) * o[k];
        for (int32_t e = 0; e < kChannels; ++e)
            if (owner[e] == e)
                out[e][i] = g * in[e][i] + reverberant[e];
        // Dry and wet ramp every sample and keep the values they reach for the next block.
        g += incDry;
        w += incWet;
    }
    for (int32_t k = 0; k < kChannels; ++k) {
        highCut.previousInput[k] = px[k];
        highCut.previousOutput[k] = py[k];
    }
    dry.current = g;
    wet.current = w;
}

int64_t SurroundReverb::process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset)
{
    if (!outputs || count <= 0 || offset < 0)
        return 0;
    // Outputs are required; when any input is missing, the outputs serve as the input.
    bool inputsComplete = inputs != nullptr;
    for (int32_t c = 0; c < kChannels; ++c) {
        if (!outputs[c])
            return 0;
        inputsComplete = inputsComplete && inputs[c];
    }
    float** source = inputsComplete ? inputs : outputs;
    uint32_t noFlags = 0;
    // Without flags, a local word takes the state and is discarded.
    uint32_t& state = flags ? *flags : noFlags;

    if (!keepProcessing(state, count))
        return 0;
    state |= kProcessChannels4 | kProcessChannels5;

    float* in[kChannels];
    float* out[kChannels];
    int32_t owner[kChannels];
    bool sharedInput[kChannels];
    for (int32_t c = 0; c < kChannels; ++c) {
        in[c] = source[c] + offset;
        out[c] = outputs[c] + offset;
        owner[c] = c;
        sharedInput[c] = false;
        // owner is the earliest channel with the same output buffer; sharedInput marks an input
        // buffer that repeats an earlier one.
        for (int32_t earlier = c - 1; earlier >= 0; --earlier) {
            if (outputs[earlier] == outputs[c])
                owner[c] = earlier;
            if (source[earlier] == source[c])
                sharedInput[c] = true;
        }
    }
    // A block longer than frames is written as silence instead of running the networks.
    if (count > frames) {
        for (float* channel : out)
            std::memset(channel, 0, sizeof(float) * size_t(count));
    } else {
        float* net[kChannels];
        float* reflected[kChannels];
        for (int32_t k = 0; k < kChannels; ++k) {
            net[k] = network[k].data;
            reflected[k] = sums[k].data;
        }
        const float* feed[kChannels];
        for (int32_t c = 0; c < kChannels; ++c)
            feed[c] = sharedInput[c] ? silentInput.data : in[c];
        inputMatrix(feed, count);
        // Order matters: reflections read the network into the sums, the tail then works on the
        // network buffers, and balanceReflections takes both before mixOut reads the network.
        reflections.process(net, reflected, count);
        reverbTail.process(net, count);
        balanceReflections<kChannels>(net, reflected, reflections.tapsOn(), early, late, smoothingStep, count);
        mixOut(in, out, owner, count);
    }

    watchTail(state, out, kChannels, count);
    return 0;
}

} // namespace Zel::Q2
