#pragma once
// Signals and small rigs for the effect tests: sines, gain measurement,
// a stereo buffer pair run through an effect block by block, and the row
// checks of parameter tables.

#include "Q2Effect.h"
#include "qxDSP.h"
#include "zelRandom.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace effecttest {

constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> sine(double frequency, double sampleRate, int32_t frames, double amplitude = 1.0)
{
    std::vector<float> out(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i)
        out[size_t(i)] = float(amplitude * std::sin(2.0 * kPi * frequency * double(i) / sampleRate));
    return out;
}

// Amplitude of the component at frequency in x[from..] (least squares over
// a sine and cosine pair).
inline double amplitudeAt(const std::vector<float>& x, double frequency, double sampleRate, size_t from)
{
    double s = 0, c = 0;
    for (size_t i = from; i < x.size(); ++i) {
        const double ph = 2.0 * kPi * frequency * double(i) / sampleRate;
        s += double(x[i]) * std::sin(ph);
        c += double(x[i]) * std::cos(ph);
    }
    const double n = double(x.size() - from);
    return 2.0 * std::sqrt(s * s + c * c) / n;
}

// Uniform noise of amplitude 0.5 from a seed.
inline std::vector<float> noise(int32_t frames, uint32_t seed)
{
    zel::Random15 random(seed);
    std::vector<float> out(static_cast<size_t>(frames));
    for (float& v : out)
        v = 0.5f * random.nextBipolar();
    return out;
}

inline double toDb(double gain) { return 20.0 * std::log10(gain); }

inline void setStream(qxStreamInfo& info, float rate, int32_t block)
{
    info.setSampleRate(rate);
    info.setBlockSize(block);
}

// An effect of type E built outside a patch on its own stream information.
template <class E>
struct EffectRig {
    explicit EffectRig(float rate = 44100.0f, int32_t block = 512)
    {
        setStream(info, rate, block);
        fx = std::make_unique<E>(nullptr, &info);
    }
    qxStreamInfo info;
    std::unique_ptr<E> fx;
};

// Two channels run through an effect in place, in blocks of `block` frames.
struct StereoRun {
    std::vector<float> left;
    std::vector<float> right;

    StereoRun(std::vector<float> l, std::vector<float> r) : left(std::move(l)), right(std::move(r)) {}

    void through(qxDSP& effect, int32_t block, uint32_t flags = 0)
    {
        const int32_t frames = int32_t(left.size());
        for (int32_t at = 0; at < frames; at += block) {
            const int32_t n = std::min(block, frames - at);
            float* channels[2] = {left.data(), right.data()};
            uint32_t f = flags;
            effect.process(channels, channels, n, &f, at);
        }
    }
};

// One row of a parameter table as a test expects it.
struct Row {
    int32_t index;
    const char* id;
    const char* label;
    float defaultValue;
    float plainMin;     // plain value at 0 (NAN for option lists)
    float plainMax;     // plain value at 1 (NAN for option lists)
    int32_t options;    // option count of lists, 0 otherwise
    const char* unit;   // unit text, or null for none checked
    int32_t flags;
};

// The first `count` rows of the module against `rows`.
inline void expectRows(qxDSP& module, const Row* rows, int32_t count, const char* name)
{
    for (int32_t i = 0; i < count; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(std::string(name) + " " + r.id);
        const qxParameterDescriptor* d = module.getParameterDescriptor(r.index);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->index, r.index);
        EXPECT_STREQ(d->id, r.id);
        EXPECT_STREQ(d->label, r.label);
        EXPECT_FLOAT_EQ(d->defaultValue, r.defaultValue);
        EXPECT_FLOAT_EQ(module.getParameter(r.index), r.defaultValue);
        EXPECT_EQ(d->flags, r.flags);
        ASSERT_NE(d->type, nullptr);
        int32_t options = 0;
        d->type->getStrings(&options);
        EXPECT_EQ(options, r.options);
        if (!std::isnan(r.plainMin)) {
            EXPECT_NEAR(d->type->getPlainValue(0.0f), r.plainMin, std::fabs(r.plainMin) * 1e-5 + 1e-6);
            EXPECT_NEAR(d->type->getPlainValue(1.0f), r.plainMax, std::fabs(r.plainMax) * 1e-5 + 1e-6);
        }
        if (r.unit) {
            char unit[16];
            d->type->getUnitText(unit, sizeof unit, 0.5f);
            EXPECT_NE(std::string(unit).find(r.unit), std::string::npos) << unit;
        }
    }
}

inline void expectTable(qxDSP& module, const Row* rows, int32_t count, int32_t publicCount, const char* name)
{
    EXPECT_EQ(module.getNumParameters(true), count) << name;
    EXPECT_EQ(module.getNumParameters(false), publicCount) << name;
    expectRows(module, rows, count, name);
}

} // namespace effecttest
