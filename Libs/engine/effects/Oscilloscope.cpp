/*
 * Two display effects that copy stereo audio through unchanged while analysing L + R.
 * Oscilloscope's process writes a ring of summed samples and remembers the last rising zero
 * crossing; setProperty later walks back from that crossing to fill a caller's buffer with min/max
 * pairs. ChordDisplay's process low-passes and decimates into two half-overlapped Hann frames.
 * analyse turns each full frame into a normalised twelve-class chroma and a chord, and idle prints
 * the newest reading. The audio thread stores into atomics and the mailbox, which the other
 * threads read.
 */
#include "Oscilloscope.h"

#include "RealFft.h"
#include "zelLogging.h"
#include "zelNumberText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// L and R pass unchanged when the patch hands separate output buffers.
void passThrough(float** inputs, float** outputs, int32_t frames, int32_t offset)
{
    // Copies only when input and output differ; in-place processing already leaves the samples
    // where they belong.
    for (int32_t c = 0; c < 2; ++c)
        if (inputs[c] != outputs[c])
            std::memcpy(outputs[c] + offset, inputs[c] + offset, sizeof(float) * size_t(frames));
}

bool stereoBlock(float** inputs, float** outputs, int32_t frames, int32_t offset)
{
    return inputs && outputs && inputs[0] && inputs[1] && outputs[0] && outputs[1] && frames > 0 && offset >= 0;
}

} // namespace

// Oscilloscope

Oscilloscope::Oscilloscope(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info) { Oscilloscope::prepare(info); }

qxDSP* Oscilloscope::create(qxDSP* parent, qxStreamInfo* info) { return new Oscilloscope(parent, info); }

bool Oscilloscope::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    // A quarter second of samples, never below one; at 48000 Hz that is 12000 slots.
    const int32_t wanted = std::max(1, int32_t(sampleRate * 0.25f));
    // The ring is reallocated only when the length changes, but it is cleared on every prepare.
    if (wanted != length || !ring) {
        ring.reset(new std::atomic<float>[size_t(wanted)]);
        length = wanted;
    }
    for (int32_t i = 0; i < length; ++i)
        ring[size_t(i)].store(0.0f, std::memory_order_relaxed);
    writeIndex.store(0, std::memory_order_relaxed);
    trigger.store(0, std::memory_order_relaxed);
    previous = 0.0f;
    return true;
}

int64_t Oscilloscope::process(float** inputs, float** outputs, int32_t n, uint32_t*, int32_t o)
{
    if (!stereoBlock(inputs, outputs, n, o))
        return 0;
    // Working copies of both indices are stored back once after the loop, so the editor sees one
    // update per block.
    int32_t w = writeIndex.load(std::memory_order_relaxed);
    int32_t t = trigger.load(std::memory_order_relaxed);
    for (int32_t i = o; i < o + n; ++i) {
        const float x = inputs[0][i] + inputs[1][i];
        // Rising crossing: the previous value was zero or had the other sign, and this one is
        // positive. For example -0.2 then 0.1 marks this slot, while 0.0 then 0.0 does not.
        if (previous * x <= 0.0f && x > 0.0f)
            t = w;
        // The slot holds the sum of this and the previous L + R value, not the raw value.
        ring[size_t(w)].store(previous + x, std::memory_order_relaxed);
        if (++w >= length)
            w = 0;
        previous = x;
    }
    trigger.store(t, std::memory_order_relaxed);
    writeIndex.store(w, std::memory_order_release);
    passThrough(inputs, outputs, n, o);
    return 0;
}

bool Oscilloscope::setProperty(uint32_t id, const void* data, uint32_t size)
{
    if (id != 0 || size != sizeof(Request) || !data)
        return false;
    Request request;
    std::memcpy(&request, data, sizeof request);
    const int32_t count = request.points;
    if (count < 1 || count > kMaxPoints || !request.pairs || !ring)
        return false;

    // step is how much of one point each ring sample fills, capped at 1. For example 100 points at
    // 48000 Hz give 5000 / 48000 ≈ 0.104, about 9.6 samples per point, so the trace spans 960
    // samples (20 ms) back from the trigger.
    const float step = std::min(50.0f * float(count) / sampleRate, 1.0f);
    int32_t index = trigger.load(std::memory_order_acquire);
    float low = 10.0f, high = -10.0f, accumulator = 0.0f, peak = 0.0f;
    // Points fill from last to first while the index walks back, so the trigger sample lands at
    // the trace's right end. The close check comes before the read, so every point has at least
    // one sample. The loop ends once point 0 is closed.
    for (int32_t point = count - 1;;) {
        if (accumulator >= 1.0f) {
            scratch[2 * point] = low;
            scratch[2 * point + 1] = high;
            peak = std::max({peak, -low, high});
            low = 10.0f;
            high = -10.0f;
            accumulator -= 1.0f;
            if (--point < 0)
                break;
        }
        const float v = ring[size_t(index)].load(std::memory_order_relaxed);
        low = std::min(low, v);
        high = std::max(high, v);
        accumulator += step;
        if (--index < 0)
            index = length - 1;
    }
    // Peaks above 1 map exactly to 32760, and smaller peaks get a gain that grows as the peak
    // falls. The added 0.05 caps that gain for near-silence. Both branches meet at peak 1, since
    // 34398 / 1.05 = 32760; a peak of 0.5 gives about 62542.
    const float scale = peak > 1.0f ? 32760.0f / peak : 34398.0f / (peak + 0.05f);
    for (int32_t j = 0; j < count; ++j) {
        // The caller's buffer must hold 2 × points int16 values: minima at even indices, maxima at
        // odd ones.
        request.pairs[2 * j] = int16_t(scale * scratch[2 * j]);
        request.pairs[2 * j + 1] = int16_t(scale * scratch[2 * j + 1]);
    }
    return true;
}

// ChordDisplay

namespace {
const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
} // namespace

ChordDisplay::ChordDisplay(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    // Order 11 is a 2048-point real transform, one kFrame.
    fft = zel::signal::createRealFft(11);
    spectrum.reset(new double[kFrame + 2]());
    ChordDisplay::prepare(info);
}

ChordDisplay::~ChordDisplay() { zel::signal::releaseRealFft(fft); }

qxDSP* ChordDisplay::create(qxDSP* parent, qxStreamInfo* info) { return new ChordDisplay(parent, info); }

bool ChordDisplay::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    // Rounded decimation factor, at least 1. At 44100 Hz, 5.51 + 0.5 gives 6 and a decimated rate
    // of 7350 Hz; at 96000 Hz it gives 12.
    factor = std::max(1, int32_t(sampleRate * 0.000125f + 0.5f));
    countdown = factor;
    decimatedRate = sampleRate / float(factor);
    filter.init();
    filter.setCutoff(0.47f / float(factor));
    for (int32_t i = 0; i < kFrame; ++i)
        window[i] = float(0.5 - 0.5 * std::cos(double(i) * 2.0 * M_PI / double(kFrame)));
    std::memset(frames, 0, sizeof frames);
    // The two frames start half a frame apart, so one of them completes every 1024 decimated
    // samples.
    positions[0] = kFrame / 2;
    positions[1] = 0;
    peaks[0] = peaks[1] = 0.0f;
    return true;
}

void ChordDisplay::analyse(float* frame)
{
    double* x = spectrum.get();
    for (int32_t i = 0; i < kFrame; ++i)
        x[i] = double(frame[i]);
    zel::signal::realFftForward(fft, x, x);
    // Magnitudes overwrite the buffer's front in place. Step k reads slots 2k and 2k + 1, which no
    // earlier step has written.
    for (int32_t k = 0; k < kBins; ++k)
        x[k] = std::hypot(x[2 * k], x[2 * k + 1]);

    float* chroma = chromagram.energies;
    std::fill(chroma, chroma + Chromagram::kClasses, 0.0f);
    const double width = double(decimatedRate) / double(kFrame);
    // At 7350 Hz, 19.5 + 0.5 gives bin 20, about 72 Hz with bins about 3.59 Hz wide; lower bins
    // are left out.
    const int32_t first = int32_t(143360.0f / decimatedRate + 0.5f);
    double f = double(first) * width;
    for (int32_t k = first; k < kBins; ++k, f += width) {
        const int32_t pitch = int32_t(std::log(f) * 17.31234 - 35.8763);
        // The double modulo keeps the class in 0..11 for negative pitches too.
        const int32_t pitchClass = ((pitch % 12) + 12) % 12;
        // Each bin's magnitude is multiplied by those at half and a quarter of its index, so bins
        // whose lower octaves also sound weigh most.
        chroma[pitchClass] += float(x[k] * x[k / 2] * x[k / 4]);
    }
    Chromagram::Result result;
    const int32_t root = chromagram.analyse(result);
    const float top = *std::max_element(chroma, chroma + Chromagram::kClasses);
    Reading& out = mailbox.write();
    for (int32_t c = 0; c < Chromagram::kClasses; ++c)
        out.chroma[c] = top > 0.0f ? chroma[c] / top : chroma[c];
    out.root = root;
    out.minor = result.minor != 0;
    mailbox.publish();
    analysisCount.fetch_add(1, std::memory_order_relaxed);
}

int64_t ChordDisplay::process(float** inputs, float** outputs, int32_t n, uint32_t*, int32_t o)
{
    if (!stereoBlock(inputs, outputs, n, o))
        return 0;
    passThrough(inputs, outputs, n, o);
    if (!fft)
        return 0;
    for (int32_t i = o; i < o + n; ++i) {
        // The small constant keeps the filter input from being exactly zero during silence.
        const float b = filter.tick(inputs[0][i] + inputs[1][i] + 1e-8f);
        // Only every factor-th filtered sample goes on, and the countdown carries across blocks.
        if (--countdown > 0)
            continue;
        countdown = factor;
        for (int32_t s = 0; s < 2; ++s) {
            peaks[s] = std::max(peaks[s], std::fabs(b));
            frames[s][positions[s]] = b * window[positions[s]];
            if (++positions[s] < kFrame)
                continue;
            // A frame whose decimated samples all stayed at or below 0.001 is dropped without
            // analysis.
            if (peaks[s] > 0.001f)
                analyse(frames[s]);
            positions[s] = 0;
            peaks[s] = 0.0f;
        }
    }
    return 0;
}

void ChordDisplay::formatLine(const Reading& reading, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    size_t used = 0;
    out[0] = 0;
    for (float v : reading.chroma) {
        // Each class prints as one rounded number from 9 × √v, with no separator. A value of 1
        // prints "9", 0.49 prints "6", and zero or negative values print 0.
        const int written = zel::snprintfC(out + used, size - used, "%.0f", v > 0.0f ? 9.0 * std::sqrt(double(v)) : 0.0);
        // Stops on a formatting error, or when the next number would not fit, and leaves the chord
        // name off.
        if (written < 0 || size_t(written) >= size - used)
            return;
        used += size_t(written);
    }
    // The root is wrapped into 0..11 first, so -1 names B.
    zel::snprintfC(out + used, size - used, " %s%s", kNoteNames[((reading.root % 12) + 12) % 12],
                   reading.minor ? "m" : "");
}

void ChordDisplay::idle()
{
    Q2Effect::idle();
    // Prints only when take reports a reading.
    if (!mailbox.take())
        return;
    char line[128];
    formatLine(mailbox.read(), line, sizeof line);
    q2Print(0, "%s", line);
}

} // namespace Zel::Q2
