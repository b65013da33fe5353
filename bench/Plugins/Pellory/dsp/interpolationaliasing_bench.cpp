// Aliasing of the voice's linear frame interpolation beside a 4-point cubic
// (Catmull-Rom) one, as a measurement: a sine at `permille` / 1000 of the
// sample rate, played `semitones` up or down (the kernel's 32.32 increment),
// 65536 output frames under a Hann window through a real FFT. Counters:
//  - alias_dB: the energy of everything but the played tone (images and
//    their aliases, folded into the output band) relative to the tone;
//  - tone_dB: the tone's level against the source sine (interpolation droop).
// Played up past half the sample rate the tone itself folds; it is then
// measured where it folds. Away from whole octaves the fractions spread
// evenly and the image energy barely depends on the shift. The linear form is the kernel's own (x * s1 +
// y * s0 in single precision); the cubic one runs in double. The time is
// that of one measurement. Not part of CI.
#include "FrameInterpolation.h"

#include "RealFft.h"
#include "SignalWindow.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace Pellory;

namespace {

constexpr int32_t kOrder = 16;
constexpr int32_t kFrames = 1 << kOrder;
constexpr int32_t kToneBins = 8; // half the width taken as the tone, around its bin

enum class Interpolation { Linear, Cubic };

double cubicAt(const float* s, FixedPos phase)
{
    const int32_t w = fixedWhole(phase);
    const double t = double(fixedFraction(phase)) * 0x1p-32;
    const double a = s[w - 1], b = s[w], c = s[w + 1], d = s[w + 2];
    return b + 0.5 * t * (c - a + t * (2.0 * a - 5.0 * b + 4.0 * c - d + t * (3.0 * (b - c) + d - a)));
}

struct Spectrum {
    double aliasDb;
    double toneDb;
};

Spectrum measure(Interpolation kind, double tone, double semitones)
{
    const double ratio = std::exp2(semitones / 12.0);
    const FixedPos increment = fixedFromDouble(ratio);
    std::vector<float> source(size_t(double(kFrames) * ratio) + 8);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = float(0.5 * std::sin(2.0 * M_PI * tone * double(i) + 0.3));

    std::vector<double> played(size_t(kFrames) + 2);
    FixedPos phase = fixedFromParts(1, 0);
    for (int32_t i = 0; i < kFrames; ++i, phase += increment)
        played[size_t(i)] = kind == Interpolation::Linear
                                ? double(interpolate<1>(source.data(), frameTap<1>(phase), 0))
                                : cubicAt(source.data(), phase);
    zel::signal::applyHann(played.data(), kFrames);
    zel::signal::RealFftSpec* fft = zel::signal::createRealFft(kOrder);
    zel::signal::realFftForward(fft, played.data(), played.data());
    zel::signal::releaseRealFft(fft);

    double folded = std::fmod(tone * ratio, 1.0);
    if (folded > 0.5)
        folded = 1.0 - folded;
    const int32_t toneBin = int32_t(std::lround(folded * kFrames));
    double toneEnergy = 0.0, rest = 0.0;
    for (int32_t k = 0; k <= kFrames / 2; ++k) {
        const double re = played[size_t(2 * k)], im = played[size_t(2 * k + 1)];
        (std::abs(k - toneBin) <= kToneBins ? toneEnergy : rest) += re * re + im * im;
    }
    // A full-scale 0.5 sine under the Hann window: amplitude 0.25 / 2 per
    // side, energy 3/8 of the peak bin's square summed over the main lobe.
    const double reference = 0.125 * 0.125 * 1.5;
    return {10.0 * std::log10(rest / toneEnergy), 10.0 * std::log10(toneEnergy / reference)};
}

void BM_InterpolationAliasing(benchmark::State& state)
{
    const double tone = double(state.range(0)) / 1000.0;
    const double semitones = double(state.range(1));
    Spectrum linear{}, cubic{};
    for (auto _ : state) {
        linear = measure(Interpolation::Linear, tone, semitones);
        cubic = measure(Interpolation::Cubic, tone, semitones);
    }
    state.counters["linear_alias_dB"] = linear.aliasDb;
    state.counters["cubic_alias_dB"] = cubic.aliasDb;
    state.counters["linear_tone_dB"] = linear.toneDb;
    state.counters["cubic_tone_dB"] = cubic.toneDb;
}
BENCHMARK(BM_InterpolationAliasing)
    ->ArgsProduct({{450, 250, 100}, {-12, -7, -3, 3, 7}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
