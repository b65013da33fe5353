#include "BeatAnalysis.h"

#include "BeatTracker.h"
#include "SampleData.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace Zel::Q2 {

namespace {

constexpr int32_t kTag = int32_t(zel::fourCC("B3ta"));
constexpr int kMaxStages = 11; // band words 1..12 of a block
constexpr int32_t kMinBlocks = 20;

// Band word w (1..12) of a block; words 10..12 hold the bands of high rates
// until Env, Att and onsetFrame are written over them.
void setBandWord(BandBlock& b, int w, float v)
{
    if (w <= 9)
        b.bands[w - 1] = v;
    else if (w == 10)
        b.Env = v;
    else if (w == 11)
        b.Att = v;
    else
        std::memcpy(&b.onsetFrame, &v, 4);
}

// Start of a picked slice: just after the last sign change or quiet frame
// within 10 ms before the onset.
int32_t zeroSearch(const float* x, int32_t p, double rate)
{
    const float v = x[p];
    if (!(std::fabs(v) >= 0.003f))
        return p;
    const int32_t limit = std::max(p - int32_t(0.01 * rate), 0);
    for (int32_t e = p - 1; e > limit; --e)
        if (v * x[e] < 0.0f || std::fabs(x[e]) < 0.01f)
            return e + 1;
    return p;
}

float classDistance(const SliceAnalysis& a, const SliceAnalysis& b)
{
    float sum = 0.0f;
    for (int k = 0; k < 9; ++k) {
        const float d = a.bands[k] - b.bands[k];
        sum += d * d;
    }
    return 1e-12f * sum;
}

} // namespace

std::unique_ptr<float[]> reduceWaveform(const void* data, int bits, int channels, int32_t frames)
{
    auto out = std::make_unique<float[]>(size_t(std::max(frames, 0)));
    if (!data || channels <= 0)
        return out;
    const SampleData in{data, bits};
    for (int32_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += in.unit(size_t(i) * size_t(channels) + size_t(c));
        out[size_t(i)] = sum;
    }
    return out;
}

int32_t findOnsetFrame(const float* x, int32_t frames, int32_t centre, int32_t span)
{
    const int32_t f = centre - span;
    if (f < 1)
        return 0;
    const int32_t g = centre - span / 2;
    const int32_t end = std::min(centre + span, frames);
    float e = 0.0f, d = 0.0f, q = 0.0f;
    for (int32_t k = f; k < g && k < frames; ++k) {
        e = std::max(e, std::fabs(x[k] - x[k - 1]));
        d = std::max(d, std::fabs(x[k]));
    }
    for (int32_t k = g; k < end; ++k)
        q = std::max(q, std::fabs(x[k] - x[k - 1]));
    if (e >= q)
        return centre;
    const float step = e >= 0.25f * q ? (e + q) / 2.0f : 2.0f * e;
    const float level = 2.0f * d;
    for (int32_t k = g; k < end; ++k)
        if (std::fabs(x[k] - x[k - 1]) > step || std::fabs(x[k]) > level)
            return k;
    return centre + span;
}

float findSliceEnd(const float* signal, const Sample& sample, float rate, int32_t a, int32_t& z, int32_t w)
{
    if (z - a < 3 * w)
        return 0.0f;
    const int32_t h = w / 2;
    const int32_t e = z - h - 1;
    const int32_t s = e - std::min(int32_t(0.05 * double(rate)), (e - a) / 4);

    // The signal over frames s - h .. e + h; frames outside the sample read 0.
    const int32_t first = s - h, count = e + h - first + 1;
    std::vector<float> p(size_t(std::max(count, 0)), 0.0f);
    const int32_t stored = signal ? sample.frames : storedFrames(sample);
    const SampleData in = sampleData(sample);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t frame = first + i;
        if (frame < 0 || frame >= stored)
            continue;
        if (signal) {
            p[size_t(i)] = signal[frame];
            continue;
        }
        float sum = 0.0f;
        for (int32_t c = 0; c < sample.channels; ++c)
            sum += in.raw(size_t(frame) * size_t(sample.channels) + size_t(c));
        p[size_t(i)] = sum;
    }

    int32_t winner = s;
    float best = std::numeric_limits<float>::infinity();
    for (int32_t i = s; i <= e; ++i) {
        const int32_t at = i - first;
        float sum = 0.0f;
        for (int32_t l = -h; l < h; ++l)
            sum += std::fabs(p[size_t(at + l)] - p[size_t(at - l)]);
        if (sum < best) {
            best = sum;
            winner = i;
        }
    }
    z = winner + h;
    return std::min(0.2f * rate / float(z - a), 0.35f);
}

BeatAnalysis::BeatAnalysis(const float* values, const Sample& sample, Metadata* following)
    : Metadata(kTag, following), frames(std::max(sample.frames, 0)), tempo(sample.tempo)
{
    std::fill(std::begin(classTable), std::end(classTable), -1);
    const double rate = sample.sampleRate;
    measureBands(values, rate);
    if (blockCount > 0) {
        double t = 240.0 * rate / (double(frames) + double(sample.framesLeftOut));
        if (!(t > 0.0 && std::isfinite(t)))
            t = 120.0;
        while (t < 60.0)
            t *= 2.0;
        while (t > 150.0)
            t *= 0.5;
        lengthTempo = float(t);
    } else {
        lengthTempo = 120.0f;
    }
    if (sample.markerCount > 0 && sample.markers) {
        slicesFromList(sample, rate);
    } else {
        computeAttack();
        findOnsets(values, rate);
    }
    if (tempo == 0.0f)
        guessTempoFromLength(rate);
    classifySlices();
}

BeatAnalysis::BeatAnalysis(const float* values, int32_t frameCount, float sampleRate, Metadata* following)
    : Metadata(kTag, following), frames(std::max(frameCount, 0))
{
    std::fill(std::begin(classTable), std::end(classTable), -1);
    measureBands(values, sampleRate);
    computeAttack();
    findOnsets(values, sampleRate);
    classifySlices();
    if (tempo == 0.0f)
        guessTempoFromLength(sampleRate);
}

const void* BeatAnalysis::getData(int* tag, int* size) const
{
    if (tag)
        *tag = id;
    if (size)
        *size = 4;
    return &tempo;
}

void BeatAnalysis::measureBands(const float* values, double rate)
{
    int S = 0;
    if (rate > 0.0 && std::isfinite(rate))
        S = std::min(-int32_t(-1.442695 * std::log(rate)) - 7, kMaxStages);
    blockSize = S >= 1 ? 1 << (S - 1) : 1;
    blocks = std::make_unique<BandBlock[]>(size_t(frames / blockSize) + 1);
    blockCount = 0;
    if (S < 1 || !values || frames < kMinBlocks * blockSize)
        return;

    // Per slot: branch A states, branch B states, previous input, energy.
    struct Stage {
        float a1, a2, b1, b2, previous, energy;
    };
    Stage st[kMaxStages + 1] = {};
    maxPeak = 0.0f;
    const int32_t total = frames / blockSize;
    for (int32_t n = 0; n < total; ++n) {
        float peak = 0.0f;
        const float* in = values + size_t(n) * size_t(blockSize);
        for (int32_t j = 0; j < blockSize; ++j) {
            const float x = in[j] + 1e-8f;
            peak = std::max(peak, std::fabs(x));
            float g = x;
            for (int s = S;; --s) {
                Stage& t = st[s];
                const float h = 0.208f * g + t.a2;
                t.a2 = t.a1;
                t.a1 = g - 0.208f * h;
                const float bIn = t.previous;
                t.previous = g;
                const float b = 0.682f * bIn + t.b2;
                t.b2 = t.b1;
                t.b1 = bIn - 0.682f * b;
                t.energy += (h - b) * (h - b);
                g = h + b;
                if (s == 1) {
                    st[0].energy += g * g;
                    break;
                }
                const int32_t mask = (1 << (S - s + 1)) - 1;
                if ((j & mask) != mask)
                    break;
            }
        }
        BandBlock& block = blocks[size_t(blockCount++)];
        block = {};
        block.peak = peak;
        float scale = 1.0f;
        for (int k = 0; k <= S; ++k, scale *= 4.0f) {
            setBandWord(block, k + 1, scale * st[k].energy);
            st[k].energy = 1e-8f;
        }
        maxPeak = std::max(maxPeak, peak);
    }
    for (int32_t m = 1; m < blockCount; ++m)
        for (int w = 0; w < 2; ++w) {
            const float prev = blocks[size_t(m - 1)].bands[w];
            float& v = blocks[size_t(m)].bands[w];
            if (!(v > prev))
                v = prev + (v - prev) * 0.5f;
        }
}

void BeatAnalysis::computeAttack()
{
    for (int32_t m = 0; m < blockCount; ++m)
        blocks[size_t(m)].Att = 0.0f;
    if (blockCount <= 12)
        return;
    for (int32_t m = 0; m < blockCount; ++m) {
        BandBlock& b = blocks[size_t(m)];
        float sum = 0.0f;
        for (int k = 2; k < 9; ++k)
            sum += b.bands[k];
        b.Env = std::log(std::max(sum, FLT_MIN));
    }
    auto env = [this](int32_t m) { return blocks[size_t(m)].Env; };
    maxAttack = 0.0f;
    float run = 0.0f;
    for (int32_t i = 1; i <= 6; ++i)
        run += env(6 + i) - env(7 - i);
    for (int32_t m = 6; m <= blockCount - 7; ++m) {
        if (m > 6)
            run += env(m - 6) - 2.0f * env(m) + env(m + 6);
        blocks[size_t(m)].Att = run;
        maxAttack = std::max(maxAttack, run);
    }
}

void BeatAnalysis::findOnsets(const float* values, double rate)
{
    bool strong = false;
    if (blockCount - kMinBlocks > kMinBlocks) {
        const float floor = std::max(0.1f * maxAttack, 3.0f);
        for (int32_t m = kMinBlocks; m < blockCount - kMinBlocks && !strong; ++m)
            strong = blocks[size_t(m)].Att > floor;
    }
    if (!(strong && trackOnsets(values, rate)))
        pickOnsets(values, rate);
}

void BeatAnalysis::setSlices(const int32_t* positions, const int32_t* starts, int32_t count)
{
    sliceCount = std::max(count, 1);
    slices = std::make_unique<SliceAnalysis[]>(size_t(sliceCount) + 1);
    for (int32_t i = 0; i <= sliceCount; ++i) {
        SliceAnalysis& s = slices[size_t(i)];
        s = {};
        s.beatPos = -1.0f;
        s.Pos = i == sliceCount ? frames : i < count ? positions[i] : 0;
        s.start = i == sliceCount ? frames : i < count ? starts[i] : 0;
    }
}

void BeatAnalysis::pickOnsets(const float* values, double rate)
{
    const float T = std::max(0.1f * maxAttack, 3.0f);
    float theta = T, hold = 1e8f;
    int32_t n = 0;
    for (int32_t m = 0; m < blockCount; ++m)
        blocks[size_t(m)].onsetFrame = 0;
    for (int32_t m = 0; m < blockCount - kMinBlocks; ++m) {
        BandBlock& b = blocks[size_t(m)];
        ++n;
        if (n <= 6 || (n <= 20 && !(b.Att > hold)))
            continue;
        theta += (T - theta) * 0.1f;
        const BandBlock& next = blocks[size_t(m + 1)];
        if (!(b.Att > theta && b.Att > next.Att))
            continue;
        if (!(b.peak > 0.03f * maxPeak || next.peak > 0.03f * maxPeak))
            continue;
        b.onsetFrame = findOnsetFrame(values, frames, m * blockSize, 3 * blockSize);
        theta = b.Att;
        hold = 4.0f * theta;
        n = 0;
    }
    std::vector<int32_t> pos{0}, start{0};
    for (int32_t m = kMinBlocks; m <= blockCount - 21; ++m) {
        const int32_t p = blocks[size_t(m)].onsetFrame;
        if (p == 0)
            continue;
        pos.push_back(p);
        start.push_back(zeroSearch(values, p, rate));
    }
    setSlices(pos.data(), start.data(), int32_t(pos.size()));
}

bool BeatAnalysis::trackOnsets(const float* values, double rate)
{
    auto tracker = std::make_unique<BeatTracker>();
    if (!tracker->init(rate))
        return false;
    const int32_t G = int32_t(0.05 * rate);
    std::vector<int32_t> list;
    list.reserve(3);
    list.push_back(0);
    for (int32_t i = 0; i < frames; ++i) {
        int32_t p = i;
        float s = 0.0f;
        if (!tracker->process(values[i] + 1e-8f, p, s, false))
            continue;
        const float least = p <= 10000 ? 0.075f - 0.000005f * float(p) : 0.025f;
        if (p > list.back() + G && s > least)
            list.push_back(p);
    }
    int32_t p = frames;
    float s = 0.0f;
    if (tracker->process(0.0f, p, s, true) && p > list.back() + G && s > 0.025f)
        list.push_back(p);
    while (list.size() > 1 && list.back() > frames - G)
        list.pop_back();
    setSlices(list.data(), list.data(), int32_t(list.size()));
    if (tempo == 0.0f) {
        int32_t phase = 0, perBar = 0, unit = 0;
        double beatsPerSecond = 0.0, confidence = 0.0;
        tracker->estimateTempo(phase, beatsPerSecond, confidence, perBar, unit);
        tempo = float(60.0 * beatsPerSecond);
        if (tempo < 60.0f || tempo > 180.0f || sliceCount < 4)
            tempo = lengthTempo;
    }
    return true;
}

void BeatAnalysis::slicesFromList(const Sample& sample, double rate)
{
    const int32_t gap = std::max(int32_t(0.05 * rate), 1);
    std::vector<int32_t> pos{0};
    std::vector<float> beat{0.0f};
    for (int32_t i = 1; i < sample.markerCount; ++i) {
        const Sample::Marker& m = sample.markers[size_t(i)];
        // A slice starts inside the sample.
        if (int64_t(m.frame) > int64_t(pos.back()) + gap && m.frame < frames) {
            pos.push_back(m.frame);
            beat.push_back(m.beat);
        }
    }
    setSlices(pos.data(), pos.data(), int32_t(pos.size()));
    for (int32_t i = 0; i < sliceCount; ++i)
        slices[size_t(i)].beatPos = beat[size_t(i)];
    slices[size_t(sliceCount)].beatPos = sample.markers[size_t(sample.markerCount)].beat;
}

void BeatAnalysis::guessTempoFromLength(double rate)
{
    if (!(rate > 0.0 && std::isfinite(rate))) {
        tempo = 120.0f;
        return;
    }
    double a = double(frames) / rate, f = 0.5 * rate;
    while (a > 0.75) {
        a /= 2.0;
        f = a * rate;
    }
    tempo = float(60.0 * rate / f);
}

void BeatAnalysis::classifySlices()
{
    lowPrototype = midPrototype = 0;
    shortHighPrototype = longHighPrototype = -1;
    if (sliceCount < 2) {
        const int32_t prototypes[4] = {lowPrototype, midPrototype, shortHighPrototype, longHighPrototype};
        std::copy_n(prototypes, 4, classTable);
        return;
    }

    // Band sums and peaks of the blocks from each slice's onset on.
    int32_t cursor = -1;
    for (int32_t e = 0; e < blockCount; ++e) {
        if (cursor + 1 <= sliceCount && int64_t(e) * blockSize >= slices[size_t(cursor + 1)].Pos) {
            ++cursor;
            SliceAnalysis& s = slices[size_t(cursor)];
            std::fill(std::begin(s.bands), std::end(s.bands), 0.0f);
            s.Peak = 0.0f;
        }
        if (cursor < 0)
            continue;
        SliceAnalysis& s = slices[size_t(cursor)];
        const BandBlock& b = blocks[size_t(e)];
        s.Peak = std::max(s.Peak, b.peak);
        for (int k = 0; k < 9; ++k)
            s.bands[k] += b.bands[k];
    }
    for (int32_t i = std::max(cursor + 1, 0); i <= sliceCount; ++i) {
        SliceAnalysis& s = slices[size_t(i)];
        if (i == 0) {
            std::fill(std::begin(s.bands), std::end(s.bands), 0.0f);
            s.Peak = 0.0f;
            continue;
        }
        std::copy(std::begin(slices[size_t(i - 1)].bands), std::end(slices[size_t(i - 1)].bands), s.bands);
        s.Peak = slices[size_t(i - 1)].Peak;
    }

    // Features, normalised over the slices: low, mid, high, median band, length.
    const int32_t n = sliceCount;
    std::vector<float> feature[5];
    for (auto& f : feature)
        f.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        const float* b = slices[size_t(i)].bands;
        feature[0][size_t(i)] = 2.0f * b[0] + 2.0f * b[1];
        feature[1][size_t(i)] = b[2] + b[3] + b[4] + b[5];
        feature[2][size_t(i)] = b[6] + 2.0f * b[7] + b[8];
        float total = 0.0f;
        for (int k = 0; k < 9; ++k)
            total += b[k];
        const float half = total / 2.0f;
        float median = 8.0f, below = b[0];
        for (int k = 1; k <= 8; ++k) {
            if (below + b[k] >= half) {
                median = b[k] == 0.0f ? float(k - 1) : float(k - 1) + (half - below) / b[k];
                break;
            }
            below += b[k];
        }
        feature[3][size_t(i)] = median;
        feature[4][size_t(i)] = float(slices[size_t(i) + 1].Pos - slices[size_t(i)].Pos);
    }
    for (auto& f : feature) {
        const auto [lo, hi] = std::minmax_element(f.begin(), f.end());
        const float min = *lo, max = *hi;
        for (float& x : f)
            x = max > min ? (x - min) / (max - min) : 0.0f;
    }
    const std::vector<float>& L = feature[0];

    // Kinds and prototypes.
    float bestMid = 0.0f, bestLow = 0.0f, bestLong = 0.0f, bestShort = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        SliceAnalysis& s = slices[size_t(i)];
        if (s.Peak < 0.03f * maxPeak) {
            s.kind = 0;
            continue;
        }
        const float l = L[size_t(i)], M = feature[1][size_t(i)], H = feature[2][size_t(i)];
        const float K = feature[3][size_t(i)], D = feature[4][size_t(i)];
        s.kind = (K < 0.25f || l > 0.6f) ? eSliceLow : K > 0.9f ? eSliceHigh : eSliceMid;
        if (M > 0.9f)
            s.kind |= eSliceMid;
        if (H > 0.7f)
            s.kind |= eSliceHigh;
        if (s.kind & eSliceMid) {
            const float score = M - (H + l) / 4.0f;
            if (score > bestMid) {
                bestMid = score;
                midPrototype = i;
            }
        } else if (s.kind & eSliceLow) {
            const float score = l - (M + H) / 4.0f;
            if (score > bestLow) {
                bestLow = score;
                lowPrototype = i;
            }
        } else {
            const float score = H - (M + l) / 2.0f;
            const bool isLong = D > 0.5f;
            if (isLong)
                s.kind |= eSliceLong;
            float& best = isLong ? bestLong : bestShort;
            int32_t& prototype = isLong ? longHighPrototype : shortHighPrototype;
            if (score > best) {
                best = score;
                prototype = i;
            } else if (prototype == -1) {
                longHighPrototype = i;
            }
        }
    }
    if (shortHighPrototype == -1)
        shortHighPrototype = longHighPrototype != -1 ? longHighPrototype : 0;
    if (longHighPrototype == -1)
        longHighPrototype = shortHighPrototype;

    // Class list: the four prototypes, then every other slice.
    std::vector<int32_t> r{lowPrototype, midPrototype, shortHighPrototype, longHighPrototype};
    for (int32_t i = 0; i < n; ++i) {
        slices[size_t(i)].soundClass = i;
        if (i != r[0] && i != r[1] && i != r[2] && i != r[3])
            r.push_back(i);
    }
    while (r.size() < 16)
        r.push_back(-1);
    int32_t used = int32_t(std::min<size_t>(r.size(), 64));
    while (used > 16) {
        int32_t bi = 0, bj = 4;
        float best = std::numeric_limits<float>::infinity();
        for (int32_t i = 0; i < used; ++i)
            for (int32_t j = 4; j < used; ++j) {
                if (i == j)
                    continue;
                const float d = classDistance(slices[size_t(r[size_t(i)])], slices[size_t(r[size_t(j)])]);
                if (d < best) {
                    best = d;
                    bi = i;
                    bj = j;
                }
            }
        const bool jLeaves = bi < 4 || slices[size_t(r[size_t(bj)])].Peak < slices[size_t(r[size_t(bi)])].Peak;
        const int32_t leaving = jLeaves ? bj : bi;
        const int32_t from = r[size_t(leaving)], to = r[size_t(jLeaves ? bi : bj)];
        for (int32_t i = 0; i < n; ++i)
            if (slices[size_t(i)].soundClass == from)
                slices[size_t(i)].soundClass = to;
        r[size_t(leaving)] = r[size_t(used - 1)];
        --used;
    }

    // Entries 4..15 by normalised low energy, largest first; fillers last.
    auto key = [&](int32_t e) {
        return e < 0 ? -std::numeric_limits<float>::infinity() : L[size_t(e)];
    };
    for (int pass = 0; pass < 12; ++pass)
        for (int32_t i = 4; i < 15; ++i)
            if (key(r[size_t(i)]) < key(r[size_t(i + 1)]))
                std::swap(r[size_t(i)], r[size_t(i + 1)]);
    std::copy_n(r.begin(), 16, classTable);

    for (int32_t i = 0; i < n; ++i) {
        SliceAnalysis& s = slices[size_t(i)];
        const int32_t* hit = std::find(classTable, classTable + 16, s.soundClass);
        if (hit != classTable + 16) {
            s.soundClass = int32_t(hit - classTable);
            continue;
        }
        // Beyond the merged part of the list: the nearest remaining class.
        int32_t nearest = 0;
        float best = std::numeric_limits<float>::infinity();
        for (int32_t c = 0; c < 16; ++c) {
            if (classTable[c] < 0)
                continue;
            const float d = classDistance(s, slices[size_t(classTable[c])]);
            if (d < best) {
                best = d;
                nearest = c;
            }
        }
        s.soundClass = nearest;
    }
}

BeatAnalysis* findOrMakeBeatAnalysis(Sample& sample)
{
    if (Sample::Metadata* found = sample.findMetadata(kTag))
        return static_cast<BeatAnalysis*>(found);
    const int32_t frames = std::max(sample.frames, 0);
    const int32_t stored = storedFrames(sample);
    BeatAnalysis* record;
    if (sample.channels == 1 && sample.dataFormat == 32 && stored == frames && frames > 0) {
        record = new BeatAnalysis(static_cast<const float*>(sample.data), sample, sample.metadata);
    } else {
        auto values = std::make_unique<float[]>(size_t(frames));
        if (stored > 0) {
            auto reduced = reduceWaveform(sample.data, sample.dataFormat, sample.channels, stored);
            std::copy_n(reduced.get(), stored, values.get());
        }
        record = new BeatAnalysis(values.get(), sample, sample.metadata);
    }
    sample.addMetadata(record);
    return record;
}

} // namespace Zel::Q2
