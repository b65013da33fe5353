/*
 * Builds a sample's beat analysis once, in the constructor, on a mono float signal. measureBands
 * splits the signal into decimated octave-band energies per block, and computeAttack turns their
 * summed log energy into a rise value. Slices then come from the sample's marker list, from
 * BeatTracker onsets, or from peak picking on that rise. A tempo comes from the sample, the
 * tracker or the signal length, and classifySlices runs on the finished slices. The steps share
 * blocks, slices, maxPeak and maxAttack, so their order matters: onset picking reads the maxima
 * set by the earlier steps.
 */
#include "BeatAnalysis.h"

#include "BeatTracker.h"
#include "SampleData.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace Zel::Q2 {

namespace {

constexpr int32_t kTag = int32_t(zel::fourCC("B3ta"));
constexpr int kMaxStages = 11; // band words 1..12 of a block
// Fewest full blocks a signal needs to be analysed; also the margin of blocks at each end of the
// signal where no onset is picked.
constexpr int32_t kMinBlocks = 20;

// Band word w (1..12) of a block; words 10..12 hold the bands of high rates
// until Env, Att and onsetFrame are written over them.
void setBandWord(BandBlock& b, int w, float v)
{
    // Word 12 stores the float's bit pattern in the int field, so onsetFrame holds raw bits until
    // pickOnsets clears it.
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
    // A magnitude below 0.003, or NaN, keeps the onset frame itself.
    const float v = x[p];
    if (!(std::fabs(v) >= 0.003f))
        return p;
    // At 44100 Hz the search reaches back 441 frames but never before frame 0; the frame at the
    // limit itself is not tested.
    const int32_t limit = std::max(p - int32_t(0.01 * rate), 0);
    for (int32_t e = p - 1; e > limit; --e)
        if (v * x[e] < 0.0f || std::fabs(x[e]) < 0.01f)
            return e + 1;
    return p;
}

} // namespace

BeatAnalysis::BeatAnalysis(const float* values, const Sample& sample, Metadata* following)
    : Metadata(kTag, following), frames(std::max(sample.frames, 0)), tempo(sample.tempo)
{
    std::fill(std::begin(classTable), std::end(classTable), -1);
    const double rate = sample.sampleRate;
    measureBands(values, rate);
    if (blockCount > 0) {
        // The tempo the length would have as four beats, folded into 60..150 by octaves: 2 s at
        // 44100 Hz gives 120, 4 s gives 60, and 1 s gives 240, which halves to 120.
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
    // The marker path skips computeAttack, so Att keeps whatever measureBands left in word 11.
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

// lengthTempo stays 0 here, so if trackOnsets falls back to it, tempo is 0 and
// guessTempoFromLength sets it. classifySlices runs before the tempo guess in this constructor.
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

// Hands out the address of the tempo member, so the pointer is valid only while the record lives.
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
    // Stage count from the rate: at 44100 or 48000 Hz the truncated logarithm is 15, so S = 8 and
    // blocks are 128 frames; at 96000 Hz S = 9 and blocks are 256 frames.
    if (rate > 0.0 && std::isfinite(rate))
        S = std::min(-int32_t(-1.442695 * std::log(rate)) - 7, kMaxStages);
    blockSize = S >= 1 ? 1 << (S - 1) : 1;
    // Allocated before the early return, so blocks is never null even when blockCount stays 0.
    blocks = std::make_unique<BandBlock[]>(size_t(frames / blockSize) + 1);
    blockCount = 0;
    if (S < 1 || !values || frames < kMinBlocks * blockSize)
        return;

    // Per slot: branch A states, branch B states, previous input, energy.
    struct Stage {
        float a1, a2, b1, b2, previous, energy;
    };
    // Slots 1..S are filter stages; slot 0 only gathers the energy of the final low-pass output.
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
            // Stage S runs every frame and each lower stage at half the rate of the one above, so
            // stage 1 runs once per block, at j = blockSize - 1.
            for (int s = S;; --s) {
                Stage& t = st[s];
                // Branch A is a z^-2 allpass with coefficient 0.208 on the input; branch B is the
                // same form with 0.682 on the previous input. Their difference's energy is this
                // band, and their sum feeds the next, slower stage.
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
                // Example: for s = S the mask is 1, so stage S - 1 runs on odd j only.
                const int32_t mask = (1 << (S - s + 1)) - 1;
                if ((j & mask) != mask)
                    break;
            }
        }
        BandBlock& block = blocks[size_t(blockCount++)];
        block = {};
        block.peak = peak;
        float scale = 1.0f;
        // Word k + 1 gets 4^k times the energy of slot k.
        for (int k = 0; k <= S; ++k, scale *= 4.0f) {
            setBandWord(block, k + 1, scale * st[k].energy);
            // Restarts at 1e-8 rather than 0, so no band word is exactly zero.
            st[k].energy = 1e-8f;
        }
        maxPeak = std::max(maxPeak, peak);
    }
    // The two lowest bands may rise at once but fall by only half the drop per block: a previous
    // value of 10 followed by 4 becomes 7.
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
    // Zeroed first so blocks outside 6..blockCount-7, and whole signals of 12 blocks or fewer,
    // read a rise of 0.
    for (int32_t m = 0; m < blockCount; ++m)
        blocks[size_t(m)].Att = 0.0f;
    if (blockCount <= 12)
        return;
    for (int32_t m = 0; m < blockCount; ++m) {
        BandBlock& b = blocks[size_t(m)];
        float sum = 0.0f;
        for (int k = 2; k < 9; ++k)
            sum += b.bands[k];
        // FLT_MIN keeps the logarithm finite when the bands sum to zero.
        b.Env = std::log(std::max(sum, FLT_MIN));
    }
    auto env = [this](int32_t m) { return blocks[size_t(m)].Env; };
    maxAttack = 0.0f;
    float run = 0.0f;
    // Att(m) is the sum of Env over blocks m+1..m+6 minus the sum over m-5..m; this seeds it for m
    // = 6.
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
    // The tracker is tried only with more than 40 blocks and some block in the inner range rising
    // above the floor; otherwise, or when the tracker fails to start, blocks are picked directly.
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
    // A count of 0 still yields one slice, starting at frame 0.
    sliceCount = std::max(count, 1);
    slices = std::make_unique<SliceAnalysis[]>(size_t(sliceCount) + 1);
    for (int32_t i = 0; i <= sliceCount; ++i) {
        SliceAnalysis& s = slices[size_t(i)];
        s = {};
        s.beatPos = -1.0f;
        // The extra record after the last slice sits at frames, closing the last slice.
        s.Pos = i == sliceCount ? frames : i < count ? positions[i] : 0;
        s.start = i == sliceCount ? frames : i < count ? starts[i] : 0;
    }
}

void BeatAnalysis::pickOnsets(const float* values, double rate)
{
    // The floor is 10% of the largest rise, but never below 3.
    const float T = std::max(0.1f * maxAttack, 3.0f);
    float theta = T, hold = 1e8f;
    int32_t n = 0;
    for (int32_t m = 0; m < blockCount; ++m)
        blocks[size_t(m)].onsetFrame = 0;
    for (int32_t m = 0; m < blockCount - kMinBlocks; ++m) {
        BandBlock& b = blocks[size_t(m)];
        ++n;
        // n counts blocks since the last pick, starting from 0 at the signal start: the first 6
        // are skipped, and blocks 7..20 pass only when their rise exceeds hold, four times the
        // last picked rise.
        if (n <= 6 || (n <= 20 && !(b.Att > hold)))
            continue;
        // After each pick the threshold decays by 10% of its distance to the floor per checked
        // block.
        theta += (T - theta) * 0.1f;
        const BandBlock& next = blocks[size_t(m + 1)];
        // A pick must beat the threshold and the next block's rise, and that block or the next
        // must reach 3% of the largest peak.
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
    // Only blocks 20..blockCount-21 become slices; slice 0 always starts at frame 0.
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
    // 50 ms: at 44100 Hz onsets closer than 2205 frames to the previous kept one are dropped.
    const int32_t G = int32_t(0.05 * rate);
    std::vector<int32_t> list;
    list.reserve(3);
    list.push_back(0);
    for (int32_t i = 0; i < frames; ++i) {
        int32_t p = i;
        float s = 0.0f;
        if (!tracker->process(values[i] + 1e-8f, p, s, false))
            continue;
        // The strength needed falls linearly from 0.075 at frame 0 to 0.025 at frame 10000 and
        // stays 0.025 after.
        const float least = p <= 10000 ? 0.075f - 0.000005f * float(p) : 0.025f;
        if (p > list.back() + G && s > least)
            list.push_back(p);
    }
    int32_t p = frames;
    float s = 0.0f;
    // The flush call lets the tracker emit a held peak after the last frame.
    if (tracker->process(0.0f, p, s, true) && p > list.back() + G && s > 0.025f)
        list.push_back(p);
    // Onsets within G of the end are removed, but never the first entry, frame 0.
    while (list.size() > 1 && list.back() > frames - G)
        list.pop_back();
    setSlices(list.data(), list.data(), int32_t(list.size()));
    if (tempo == 0.0f) {
        int32_t phase = 0, perBar = 0, unit = 0;
        double beatsPerSecond = 0.0, confidence = 0.0;
        tracker->estimateTempo(phase, beatsPerSecond, confidence, perBar, unit);
        tempo = float(60.0 * beatsPerSecond);
        // A tracked tempo outside 60..180, or one from fewer than 4 slices, gives way to
        // lengthTempo.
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
    // Marker 0 is skipped, since slice 0 always starts at frame 0.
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
    // The closing record's beat is read from the marker at index markerCount.
    slices[size_t(sliceCount)].beatPos = sample.markers[size_t(sample.markerCount)].beat;
}

void BeatAnalysis::guessTempoFromLength(double rate)
{
    if (!(rate > 0.0 && std::isfinite(rate))) {
        tempo = 120.0f;
        return;
    }
    // Halves the length until it is at most 0.75 s, then the tempo is 60 over that: 4 s gives 0.5
    // s and 120, 3 s gives 0.75 s and 80; a length of 0.75 s or less, including 0, gives 120.
    double a = double(frames) / rate, f = 0.5 * rate;
    while (a > 0.75) {
        a /= 2.0;
        f = a * rate;
    }
    tempo = float(60.0 * rate / f);
}

BeatAnalysis* findOrMakeBeatAnalysis(Sample& sample)
{
    if (Sample::Metadata* found = sample.findMetadata(kTag))
        return static_cast<BeatAnalysis*>(found);
    const int32_t frames = std::max(sample.frames, 0);
    const int32_t stored = storedFrames(sample);
    BeatAnalysis* record;
    // Only single-channel 32-bit data that is fully stored is analysed in place; any other layout
    // is reduced into a zeroed buffer of sample.frames values.
    if (sample.channels == 1 && sample.dataFormat == 32 && stored == frames && frames > 0) {
        record = new BeatAnalysis(static_cast<const float*>(sample.data), sample, sample.metadata);
    } else {
        // The record keeps no pointer to the signal, so this buffer can go once the constructor
        // returns.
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
