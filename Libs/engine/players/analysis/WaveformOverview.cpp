/*
 * Builds one scaled min/max pair for every 40 interleaved frames of a sample, then draws columns
 * from those pairs or, when zoomed in, straight from the sample's data. The constructor finds the
 * overall peak and scales every pair by gain = 1 / sqrt(peak), and render reuses that gain on raw
 * data. findOrMakeWaveformOverview builds an overview only when the sample's chain lacks one.
 */
#include "WaveformOverview.h"

#include "SampleData.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zel::Q2 {

namespace {

constexpr int32_t kOverviewTag = int32_t(zel::fourCC("WfOv"));
constexpr int32_t kBlockFrames = 40;

// Values are clamped to the 16-bit range before conversion.
int16_t toPair(float v) { return int16_t(std::clamp(v, -32768.0f, 32767.0f)); }

// NaN becomes 0, and everything else is limited to 0..1.
float fraction(float f) { return std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f); }

} // namespace

WaveformOverview::WaveformOverview(const Sample& s, Metadata* following) : Metadata(kOverviewTag, following), sample(&s)
{
    const int64_t channels = std::max(s.channels, 0);
    // B counts interleaved values per pair, so all channels share one pair. It is at least 1; zero
    // channels make T = 0 and give no pairs.
    const int64_t B = std::max<int64_t>(channels * kBlockFrames, 1);
    const int64_t T = channels * storedFrames(s);
    peaks = std::make_unique<PeakPair[]>(size_t(T / B + 1));
    const SampleData in = sampleData(s);
    const bool isFloat = s.dataFormat == 32;
    float peak = 0.001f;
    for (int64_t i = 0; i < T; i += B) {
        // Each pair also reads the first value of the next block, so adjacent pairs share an edge
        // value.
        const int64_t end = std::min(i + B + 1, T);
        PeakPair& pair = peaks[size_t(peakCount++)];
        if (isFloat) {
            float lo = 1.0f, hi = -1.0f;
            for (int64_t k = i; k < end; ++k) {
                const float v = in.raw(size_t(k));
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
            // Float values at or beyond full scale map to ±32767.
            pair.min = lo > -1.0f ? int16_t(lo * 32767.0f) : int16_t(-32767);
            pair.max = hi >= 1.0f ? int16_t(32767) : int16_t(hi * 32767.0f);
            peak = std::max({peak, hi, -lo});
        } else {
            int32_t lo = 32767, hi = -32768;
            for (int64_t k = i; k < end; ++k) {
                const int32_t v = in.int16Units(size_t(k));
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            pair.min = int16_t(lo);
            pair.max = int16_t(hi);
            peak = std::max({peak, float(hi), -float(lo)});
        }
    }
    // Integer peaks are in 16-bit units; this brings them to full scale 1, so both formats use one
    // gain formula.
    if (!isFloat)
        peak *= 1.0f / 32768.0f;
    // For example, peak 0.25 gives gain 2, so quiet samples are drawn larger. For float data the
    // 0.001 floor limits the gain to about 31.6.
    gain = std::exp(-0.5f * std::log(peak));
    for (int32_t i = 0; i < peakCount; ++i) {
        peaks[size_t(i)].min = toPair(float(peaks[size_t(i)].min) * gain);
        peaks[size_t(i)].max = toPair(float(peaks[size_t(i)].max) * gain);
    }
}

void WaveformOverview::render(float start, float width, int32_t height, int32_t columns, PeakPair* output) const
{
    if (peakCount <= 0 || columns <= 0 || !output)
        return;
    start = fraction(start);
    width = fraction(width);
    const int32_t n = peakCount, c = columns;
    // e is the number of pairs in view. With at least one pair per column, the pairs are used.
    const int32_t e = int32_t(float(n) * width);
    // s maps 16-bit units onto ±height/2.
    const float s = float(height) / 65536.0f;

    if (e >= c) {
        const int32_t base = int32_t(float(n) * start);
        int32_t scan = base;
        for (int32_t j = 0; j < c; ++j) {
            // scan carries over between columns, so each pair feeds one column; column 0 covers
            // only pair base. For example, n = 1000, width 0.5 and c = 100 give column 1 pairs 1
            // to 5.
            const int32_t end = std::min(n - 1, base + int32_t(float(e) * (1.0f / float(c)) * float(j)));
            int32_t m = 32767, M = -32768;
            for (; scan <= end; ++scan) {
                m = std::min<int32_t>(m, peaks[size_t(scan)].min);
                M = std::max<int32_t>(M, peaks[size_t(scan)].max);
            }
            const float lo = float(m) * s, hi = float(M) * s;
            output[j].min = toPair(lo > -1.0f ? std::trunc(lo - 0.5f) : std::trunc(lo));
            output[j].max = toPair(hi >= 1.0f ? std::trunc(hi) : std::trunc(hi + 0.5f));
        }
        return;
    }

    // Zoomed in past the pairs: the sample's own values.
    const int64_t frames = storedFrames(*sample), channels = std::max(sample->channels, 1);
    const SampleData in = sampleData(*sample);
    const bool isFloat = sample->dataFormat == 32;
    // Float data is scaled to ±height/2 by the gain; integer data uses s times the gain.
    const float scale = isFloat ? gain * 0.5f * float(height) : s * gain;
    // Magnitudes below 1 become 0 for float data and round to the nearest value for integer data;
    // larger ones are truncated.
    auto level = [isFloat](float v) {
        if (std::fabs(v) >= 1.0f)
            return toPair(std::trunc(v));
        return isFloat ? int16_t(0) : toPair(std::trunc(v + std::copysign(0.5f, v)));
    };
    const float a = float(frames) * start;
    const int64_t first = int64_t(a);
    int64_t from = channels * first;
    for (int32_t i = 0; i < c; ++i) {
        // Column 0 covers only the first frame; column i ends at first + frames * width * i / c.
        const int64_t endFrame =
            i == 0 ? first + 1
                   : std::min(frames, first + int64_t(float(frames) * width * (1.0f / float(c)) * float(i)));
        // A column narrower than a frame shows the frame it starts on.
        const int64_t to =
            std::max(std::min(endFrame, frames) * channels, std::min(from + channels, frames * channels));
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        for (int64_t k = std::max<int64_t>(from, 0); k < to; ++k) {
            const float v = isFloat ? in.raw(size_t(k)) : float(in.int16Units(size_t(k)));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (lo > hi)
            output[i] = {0, 0};
        else
            output[i] = {level(lo * scale), level(hi * scale)};
        // The next column starts on this column's last frame, so neighbours overlap by one frame.
        from = (endFrame - 1) * channels;
    }
}

WaveformOverview* findOrMakeWaveformOverview(Sample& sample)
{
    // An existing overview is reused. Otherwise a new one is chained ahead of the current head and
    // passed to addMetadata.
    if (Sample::Metadata* found = sample.findMetadata(kOverviewTag))
        return static_cast<WaveformOverview*>(found);
    auto* record = new WaveformOverview(sample, sample.metadata);
    sample.addMetadata(record);
    return record;
}

} // namespace Zel::Q2
