/*
 * Compresses a stereo signal with one shared gain, working in base-2 logarithms (octaves).
 * setParameter turns the six normalised values into threshold, ratio and knee width, rebuilds the
 * curve's coefficients in a Design and publishes it through handover. Once per block, process
 * takes the newest Design and glides its own copy of the coefficients toward it. It follows the
 * louder channel's peak, looks up its log in logTable and applies 2 to the power of reduction plus
 * makeup. process also raises the meter atomics, which getProperty reads and decays.
 */
#include "Dyn3Compressor.h"

#include "EqDynamicsTypes.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* dyn3Table()
{
    using namespace Dyn3Parameters;
    namespace T = EqDynamicsTypes;
    static const qxParameterDescriptor rows[Count] = {
        {Threshold, "Threshold", 0, 0.8f, "Threshold", &T::dyn3Threshold(), nullptr, 0},
        {Ratio, "Ratio", 0, 0.75f, "Ratio", &T::dyn3Ratio(), nullptr, 0},
        {Knee, "Knee", 0, 0.5f, "Knee", &EffectTypes::percent(), nullptr, 0},
        {Attack, "Attack", 0, 0.5f, "Attack", &T::dyn3Attack(), nullptr, 0},
        {Release, "Release", 0, 0.5f, "Release", &T::dyn3Release(), nullptr, 0},
        {Output, "Output", 0, 0.5f, "Output", &T::dyn3Output(), nullptr, 0},
    };
    return rows;
}

constexpr float kLn10 = 2.3025851f;
constexpr float kLn2 = 0.693147f;

} // namespace

Dyn3Compressor::Dyn3Compressor(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    using namespace Dyn3Parameters;
    bindParameterTable(dyn3Table(), Count, Count);
    Dyn3Compressor::prepare(info);
}

qxDSP* Dyn3Compressor::create(qxDSP* parent, qxStreamInfo* info) { return new Dyn3Compressor(parent, info); }

const float* Dyn3Compressor::logTable()
{
    static const struct Table {
        float t[kTableSize];
        Table()
        {
            t[0] = -10.0f;
            for (int32_t i = 1; i < kTableSize; ++i)
                t[i] = float(std::log2(double(i) / 4096.0));
        }
    } table;
    return table.t;
}

namespace {
// Calling logTable during static initialisation builds the table at load, so its 4096 log2 calls
// do not land in the first process block.
[[maybe_unused]] const float* logTableAtLoad = Dyn3Compressor::logTable();
}

// Turns threshold theta, knee width kappa and ratio rho into the three triples that reduction
// evaluates: zero below lo, -e (l - lo)^2 inside the knee, (1/rho - 1)(l - theta) above it; both
// meet at hi with -kappa (1 - 1/rho) / 2. Example with the defaults (threshold 0.8, ratio 0.75,
// knee 0.5): theta -7.97, rho 3.88, kappa 2.49 give lo -9.22, e 0.149 and slope -0.742 above.
void Dyn3Compressor::computeKnee()
{
    const double theta_ = theta;
    const double kappa_ = kappa;
    const double inv = 1.0 / double(rho);
    const double lo = theta_ - kappa_ * 0.5;
    const double hi = theta_ + kappa_ * 0.5;
    const double width = hi - lo;
    const double e = kappa_ > 0.0 ? (0.5 / kappa_) * (1.0 - inv) : 0.0;
    const double triples[9] = {0, 0, 0, -e, -2.0 * e * width, -e * width * width, 0, inv - 1.0,
                               hi * (inv - 1.0) + theta_ * (1.0 - inv)};
    for (int32_t i = 0; i < 9; ++i)
        control.glides[kTriples + i] = float(triples[i] + 1e-14);
    control.glides[kLow] = float(lo + 1e-14);
    control.glides[kWidth] = float(width + 1e-14);
}

void Dyn3Compressor::setParameter(int32_t index, float x)
{
    using namespace Dyn3Parameters;
    namespace T = EqDynamicsTypes;
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    const auto makeup = [this] {
        const float x5 = values[Output];
        // Output 0 gives about 0 octaves of makeup, 0.5 gives 2.71 and 1 gives 3.50.
        control.glides[kMakeup] = 0.4f * std::log2(x5 * x5 + 0.00233f) + 3.5f;
    };
    switch (index) {
    case Threshold:
        theta = -9.965784f * x;
        makeup();
        computeKnee();
        break;
    case Ratio:
        rho = 1.0f / (1.0f - 0.99f * x);
        makeup();
        computeKnee();
        break;
    case Knee:
        kappa = 4.982892f * x;
        computeKnee();
        break;
    case Attack:
        // The coefficient is ln10 / (ln10 + p·rate) for the plain value p: p = 0 gives 1, so the
        // envelope jumps to each rising peak, and larger p or a higher rate gives a slower rise.
        control.attack = kLn10 / (kLn10 + T::dyn3Attack().getPlainValue(x) * sampleRate);
        break;
    case Release:
        control.release = kLn10 / (kLn10 + T::dyn3Release().getPlainValue(x) * sampleRate);
        break;
    case Output:
        makeup();
        break;
    }
    handover.write() = control;
    handover.publish();
}

bool Dyn3Compressor::prepare(qxStreamInfo* info)
{
    using namespace Dyn3Parameters;
    Q2Effect::prepare(info);
    updateCounter = 1;
    // kappa and rho need defined values because the replay below sets Threshold first, and its
    // computeKnee reads both before Ratio and Knee are replayed.
    kappa = 0.0f;
    gamma = 265.0f * inverseSampleRate;
    rho = 1.0f;
    env = 0.1f;
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    handover.reset(control);
    std::copy(control.glides, control.glides + kGlides, glides);
    for (auto& p : peaks)
        p.store(0.0f, std::memory_order_relaxed);
    minimum.store(1.0f, std::memory_order_relaxed);
    return true;
}

// Example with the defaults: a level of -5 lies past hi (-6.73), takes the third triple with v =
// 1.73 and returns -0.742 × 2.97 = -2.21 octaves.
float Dyn3Compressor::reduction(const float* g, float l)
{
    float v = l - g[kLow];
    const float* triple = g + kTriples;
    if (v >= 0.0f) {
        v -= g[kWidth];
        triple += v < 0.0f ? 3 : 6;
    }
    return (triple[0] * v + triple[1]) * v + triple[2];
}

void* Dyn3Compressor::getProperty(uint32_t id, int32_t* size)
{
    int32_t ignored = 0;
    if (!size)
        size = &ignored;
    *size = 0;
    float* answer = nullptr;
    if (id == zel::fourCC("omtl") || id == zel::fourCC("omtr")) {
        const int32_t c = id == zel::fourCC("omtl") ? 0 : 1;
        // The lambda halves the held peak. Peak p reads as 1 + 0.01 × max(-100, dB of 0.2p): p = 1
        // reads 0.86, p = 5 reads 1.0, and silence floors at 0.
        const float p = readAndMove(peaks[c], [](float v) { return v * 0.5f; });
        answer = &answers[c];
        *answer = 1.0f + 0.01f * std::max(-100.0f, 20.0f * std::log10(0.2f * p));
    } else if (id == zel::fourCC("rmtl")) {
        // Each rmtl read moves the held minimum 10 % of the way toward 1 and keeps it. rmtr
        // returns that same value without moving it, so it follows the last rmtl read.
        lastReduction = readAndMove(minimum, [](float m) { return 0.9f * m + 0.1f; });
        answer = &answers[2];
        *answer = 1.0f - lastReduction;
    } else if (id == zel::fourCC("rmtr")) {
        answer = &answers[2];
        *answer = 1.0f - lastReduction;
    }
    if (answer)
        *size = int32_t(sizeof(float));
    return answer;
}

int64_t Dyn3Compressor::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    handover.take();
    const Design& d = handover.read();
    // When runTail reports nothing to run, the meters and the envelope restart, and makeup and
    // knee edges snap to their targets; the triples stay where they are.
    if (!runTail(flags, frames)) {
        for (auto& p : peaks)
            p.store(0.0f, std::memory_order_relaxed);
        env = 0.0f;
        glides[kMakeup] = d.glides[kMakeup];
        glides[kLow] = d.glides[kLow];
        glides[kWidth] = d.glides[kWidth];
        return 0;
    }
    const float* table = logTable();
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float lowest = 2.0f;
    float peakL = 0.0f, peakR = 0.0f;
    for (int32_t i = 0; i < frames; ++i) {
        if (--updateCounter <= 0) {
            updateCounter = 8;
            for (int32_t k = 0; k < kGlides; ++k)
                glides[k] = glides[k] - (glides[k] - d.glides[k]) * gamma;
        }
        const float L = inL[i];
        const float R = inR[i];
        // The louder channel's peak drives one envelope, so both channels get the same gain;
        // rising input follows at attack rate, and falling input decays by release.
        const float delta = std::max(std::fabs(L), std::fabs(R)) + 1e-10f - env;
        if (delta >= 0.0f)
            env += delta * d.attack;
        else
            env -= env * d.release;
        // Past the table (or not a number) the last interval extrapolates.
        const float position = env * 4095.999f;
        const int32_t j = position >= 0.0f && position < 4095.0f ? int32_t(position) : 4095;
        const float l = table[j] + (table[j + 1] - table[j]) * (position - float(j));
        const float A = reduction(glides, l);
        lowest = std::min(lowest, 1.0f + 0.15f * A);
        // 2 to the power of reduction plus makeup: -2.21 with makeup 2.71 gives about 1.41.
        const float g = std::exp((A + glides[kMakeup]) * kLn2);
        outL[i] = g * L;
        outR[i] = g * R;
        peakL = std::max(peakL, std::fabs(outL[i]));
        peakR = std::max(peakR, std::fabs(outR[i]));
    }
    lowerAtomic(minimum, lowest);
    raiseAtomic(peaks[0], peakL);
    raiseAtomic(peaks[1], peakR);
    return 0;
}

} // namespace Zel::Q2
