#include "PianoTone.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace piano {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock = 256;
constexpr int kMaxPartials = 64;
constexpr double kTopHz = 16000.0;
// Where the hammer meets the string, as a share of its length: the
// partials near multiples of 1/kStrike are weak.
constexpr double kStrike = 0.12;

// Inharmonicity coefficient of the string at a key: least around C2 to
// E2, rising a little towards the thick bass strings and a hundredfold
// towards the short stiff ones of the treble.
double stiffness(int key)
{
    if (key < 40)
        return 1.0e-4 * (1.0 + (40 - key) / 19.0);
    return 1.0e-4 * std::pow(10.0, 2.0 * (key - 40) / 68.0);
}

// One decaying component of a partial: a complex value that turns and
// shrinks by a fixed step every frame; its imaginary part is heard.
struct Component {
    double re, im; // amplitude times (cos, sin) of the phase
    double wr, wi; // per frame: decay times (cos, sin) of the angle
};

// Frequency, amplitude and the two decay rates (dB/s) of partial k.
struct PartialPlan {
    double hz, amplitude, prompt, tail;
};

std::vector<PartialPlan> plan(int key, double hardness, bool ring)
{
    const double f0 = 440.0 * std::pow(2.0, (key - 69) / 12.0);
    const double b = stiffness(key);
    // The hammer's felt: a harder strike excites higher partials.
    const double cutoff = ring ? f0 * 1.5 + 300.0 : f0 * (1.5 + 2.5 * hardness) + 400.0 + 2600.0 * hardness * hardness;
    std::vector<PartialPlan> out;
    for (int k = 1; k <= kMaxPartials; ++k) {
        const double hz = k * f0 * std::sqrt((1.0 + b * k * k) / (1.0 + b));
        if (hz > kTopHz)
            break;
        const double position = std::abs(std::sin(kPi * k * kStrike)) / std::sin(kPi * kStrike);
        const double felt = 1.0 / (1.0 + (hz / cutoff) * (hz / cutoff));
        // Higher partials lose their energy sooner.
        const double faster = 1.0 + std::pow((hz - f0) / 600.0, 1.3);
        out.push_back({hz, position * felt / k, promptDecay(key) * faster, tailDecay(key) * faster});
    }
    return out;
}

// The sum of the plan's absolute amplitudes at the hardest strike: the
// scale that keeps every layer of a key below its peak level.
double loudestSum(int key)
{
    double sum = 0.0;
    for (const PartialPlan& p : plan(key, 1.0, false))
        sum += p.amplitude;
    return sum;
}

// A deterministic noise source (a 32-bit xorshift), -1..1.
struct Noise {
    uint32_t state;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state / 2147483648.0 - 1.0;
    }
};

// Adds the partials, each split into a prompt and a tail component (the
// prompt's share of its amplitude given), to out.
void addPartials(std::vector<double>& out, const std::vector<PartialPlan>& plans, double gain, double promptShare)
{
    const int n = int(out.size());
    std::vector<Component> live;
    for (const PartialPlan& p : plans) {
        const double angle = 2.0 * kPi * p.hz / kSampleRate;
        const double share[2] = {promptShare, 1.0 - promptShare};
        const double rate[2] = {p.prompt, p.tail};
        for (int c = 0; c < 2; ++c) {
            const double decay = std::pow(10.0, -rate[c] / 20.0 / kSampleRate);
            if (share[c] > 0.0)
                live.push_back({gain * p.amplitude * share[c], 0.0, decay * std::cos(angle), decay * std::sin(angle)});
        }
    }
    // Eight components a step in single precision, so their independent
    // turns run side by side (the drift over a sample stays below 0.1 dB).
    constexpr int kLanes = 8;
    for (int start = 0; start < n && !live.empty(); start += kBlock) {
        const int end = std::min(n, start + kBlock);
        while (live.size() % kLanes != 0)
            live.push_back({0.0, 0.0, 0.0, 0.0});
        for (size_t g = 0; g < live.size(); g += kLanes) {
            float re[kLanes], im[kLanes], wr[kLanes], wi[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                re[l] = float(live[g + size_t(l)].re);
                im[l] = float(live[g + size_t(l)].im);
                wr[l] = float(live[g + size_t(l)].wr);
                wi[l] = float(live[g + size_t(l)].wi);
            }
            for (int i = start; i < end; ++i) {
                out[size_t(i)] += ((im[0] + im[1]) + (im[2] + im[3])) + ((im[4] + im[5]) + (im[6] + im[7]));
                for (int l = 0; l < kLanes; ++l) {
                    const float r = re[l] * wr[l] - im[l] * wi[l];
                    im[l] = re[l] * wi[l] + im[l] * wr[l];
                    re[l] = r;
                }
            }
            for (int l = 0; l < kLanes; ++l) {
                live[g + size_t(l)].re = re[l];
                live[g + size_t(l)].im = im[l];
            }
        }
        // Components far below 16-bit resolution are dropped.
        std::erase_if(live, [](const Component& c) { return c.re * c.re + c.im * c.im < 1.0e-12; });
    }
}

} // namespace

std::vector<float> pianoTone(const PianoSample& s)
{
    const int n = s.frames();
    std::vector<double> v(size_t(n), 0.0);
    const double level = layerLevel(s.layer);
    Noise noise{uint32_t(s.root * 7919 + s.layer * 104729 + int(s.sound()) * 15485863) | 1u};
    switch (s.sound()) {
    case Sound::Struck: {
        const double hardness = layerHardness(s.layer);
        const double gain = level / loudestSum(s.root);
        addPartials(v, plan(s.root, hardness, false), gain, 0.6);
        // The felt's contact: the string starts within a few milliseconds,
        // sooner for a harder strike.
        const int contact = int((0.004 - 0.0025 * hardness) * kSampleRate);
        for (int i = 0; i < contact && i < n; ++i)
            v[size_t(i)] *= 0.5 - 0.5 * std::cos(kPi * i / contact);
        // The hammer's thump: low-passed noise dying within milliseconds.
        const double smooth = std::exp(-2.0 * kPi * (1500.0 + 6000.0 * hardness) / kSampleRate);
        const double fade = std::exp(-1.0 / (0.004 * kSampleRate));
        double lp = 0.0, env = level * (0.08 + 0.12 * hardness);
        for (int i = 0; i < n && env > 1.0e-7; ++i, env *= fade) {
            lp = lp * smooth + (1.0 - smooth) * noise.next();
            v[size_t(i)] += lp * env * 3.0;
        }
        break;
    }
    case Sound::Knock: {
        // The hammer alone: a bright thump and the string's first ringing,
        // gone within a few tenths of a second.
        const double hardness = layerHardness(s.layer);
        std::vector<PartialPlan> p = plan(s.root, hardness, false);
        for (PartialPlan& q : p) {
            q.prompt = 60.0 + q.hz / 40.0;
            q.tail = q.prompt;
        }
        addPartials(v, p, 0.2 * level / loudestSum(s.root), 1.0);
        const double smooth = std::exp(-2.0 * kPi * (2500.0 + 6000.0 * hardness) / kSampleRate);
        const double fade = std::exp(-1.0 / (0.012 * kSampleRate));
        double lp = 0.0, env = level * 0.12;
        for (int i = 0; i < n; ++i, env *= fade) {
            lp = lp * smooth + (1.0 - smooth) * noise.next();
            v[size_t(i)] += lp * env * 3.0;
        }
        break;
    }
    case Sound::Ring: {
        // A string set ringing by the others: soft, no hammer, a slow start.
        addPartials(v, plan(s.root, 0.0, true), 1.5 * level / loudestSum(s.root), 0.0);
        const int swell = kSampleRate / 20;
        for (int i = 0; i < swell && i < n; ++i)
            v[size_t(i)] *= double(i) / swell;
        break;
    }
    }
    // The last half second fades out, so the sample ends in silence.
    const int tail = std::min(n, kSampleRate / 2);
    for (int i = 0; i < tail; ++i)
        v[size_t(n - tail + i)] *= 0.5 + 0.5 * std::cos(kPi * i / tail);
    return std::vector<float>(v.begin(), v.end());
}

} // namespace piano
