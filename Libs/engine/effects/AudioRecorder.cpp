/*
 * The AudioRecorder passes its stereo input through unchanged while writing it, divided by the
 * compensation gain, into an interleaved ring of two floats per frame. Each block, process works
 * out how many frames to record from the recording-off flag and the song position, so that a stop
 * lands on a bar line; otherwise it can loop the last bars out of the ring. Every recorded frame
 * updates a running minimum and maximum of the channel mean, and makePoint turns these into packed
 * overview points at three zoom levels, each level built from pairs of the one below, announced
 * through changeCounter. The editor thread reads points, playback position and the ring through
 * getProperty, overviewPoint and writeFile, with shared values atomic or accessed through
 * atomic_ref. AudioInput maps host inputs onto engine channels through a fixed table, adds them at
 * a ramped level, removes DC and publishes the block peak for a meter.
 */
#include "AudioRecorder.h"

#include "EqDynamicsTypes.h"
#include "UtilityEffects.h"
#include "q2WavWriter.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Zel::Q2 {

namespace {

namespace T {
ZEL_SHARED_TYPE(qxParameterTypeString, recorderBars, "1 Bar|2 Bars|4 Bars")
ZEL_SHARED_TYPE(qxParameterTypeString, recorderMode, "Record|Pause|Play")
ZEL_SHARED_TYPE(qxParameterTypeString, recorderScroll, "Per Bar|Continuous")
} // namespace T

const qxParameterDescriptor* recorderTable()
{
    using namespace AudioRecorderParameters;
    constexpr int32_t kFlags = kParameterNotAutomatable | kParameterRouting;
    // The rows follow the Index enum, so a parameter's index selects its own row.
    static const qxParameterDescriptor rows[Count] = {
        {Bars, "Bars", 0, 0.5f, "Bars", &T::recorderBars(), nullptr, kFlags},
        {Mode, "Mode", 0, 0.0f, "Mode", &T::recorderMode(), nullptr, kFlags},
        {CompensateVolume, "CompensateVolume", 0, 0.5f, "internal use only!", &EffectTypes::levelTo12dB(), nullptr,
         kFlags},
        {OverviewScrollMode, "OverviewScrollMode", 0, 0.0f, "Scroll Mode", &T::recorderScroll(), nullptr, kFlags},
    };
    return rows;
}

const qxParameterDescriptor* inputTable()
{
    static const qxParameterDescriptor rows[1] = {
        {0, "Level", 0, 0.5f, "Level", &EffectTypes::levelTo12dB(), nullptr, 0},
    };
    return rows;
}

// Relaxed atomic_ref access lets the audio thread write the plain float ring while the editor
// thread reads it in ringValue and writeFile, with no ordering between different elements.
float loadFloat(const float& v) { return std::atomic_ref<const float>(v).load(std::memory_order_relaxed); }
void storeFloat(float& v, float x) { std::atomic_ref<float>(v).store(x, std::memory_order_relaxed); }

// Frame spans the recorder turns into integers stay within +-kMostFrames
// (2^29, hours of audio), so twice one still fits an int32.
constexpr double kMostFrames = 536870912.0;

// A samples-per-quarter or samples-per-bar figure the recorder can use: a
// tempo of 0 gives an infinite one, a tempo near 0 one beyond any ring.
bool usableFrames(double v) { return v >= 0.0 && v < kMostFrames; }

// Whole frames of a span from the song position. The guard keeps rounding
// error in the position from truncating a whole frame off a bar; a span
// beyond the limit saturates, NaN counts 0.
int32_t wholeFrames(double frames)
{
    // NaN is the only value that compares unequal to itself.
    if (!(frames == frames))
        return 0;
    // Example: 1.99995 frames plus 1e-4 is 2.00005, which truncates to 2 instead of 1; clamping
    // before the cast keeps the conversion defined.
    return int32_t(std::clamp(frames + 1e-4, -kMostFrames, kMostFrames));
}

uint32_t packPoint(int16_t minimum, int16_t maximum)
{
    // Casting through uint16_t keeps a negative minimum's sign bits out of the maximum's half:
    // minimum -1 and maximum 2 pack to 0x0002FFFF.
    return uint32_t(uint16_t(minimum)) | uint32_t(uint16_t(maximum)) << 16;
}
int16_t pointMin(uint32_t p) { return int16_t(uint16_t(p & 0xffff)); }
int16_t pointMax(uint32_t p) { return int16_t(uint16_t(p >> 16)); }

// M -> 1 - (1 - M)^8 for the maximum, m -> (1 + m)^8 - 1 for the minimum,
// in three squaring steps; then to 16 bits. Each is monotone only on its
// side of full scale, so the mean is limited to [0, 1] (the maximum) or
// [-1, 0] (the minimum) first: a louder mean gives full scale, NaN none.
int16_t shapeMax(float m)
{
    m = m >= 0.0f ? std::min(m, 1.0f) : 0.0f;
    // Each step m(2 - m) equals 1 - (1 - m)^2, so three steps give the eighth power; 0.5 becomes
    // 0.75, 0.9375, 0.99609, stored as 32639.
    for (int k = 0; k < 3; ++k)
        m = m * (2.0f - m);
    return m > 1.0f ? int16_t(32767) : int16_t(int32_t(m * 32767.0f));
}
int16_t shapeMin(float m)
{
    m = m <= 0.0f ? std::max(m, -1.0f) : 0.0f;
    // Mirror of shapeMax: m(m + 2) equals (1 + m)^2 - 1, so -0.5 becomes -0.75, -0.9375, -0.99609.
    for (int k = 0; k < 3; ++k)
        m = m * (m + 2.0f);
    return m < -1.0f ? int16_t(-32767) : int16_t(int32_t(m * 32767.0f));
}

} // namespace

// AudioRecorder

AudioRecorder::AudioRecorder(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    // A zeroed point unpacks to minimum and maximum 0, so every level starts as an empty display.
    overview.reset(new std::atomic<uint32_t>[3 * kOverviewCapacity]);
    for (int32_t i = 0; i < 3 * kOverviewCapacity; ++i)
        overview[size_t(i)].store(0, std::memory_order_relaxed);
    bindParameterTable(recorderTable(), AudioRecorderParameters::Count, AudioRecorderParameters::Count);
    AudioRecorder::prepare(info);
}

qxDSP* AudioRecorder::create(qxDSP* parent, qxStreamInfo* info) { return new AudioRecorder(parent, info); }

// Only the samples and points are zeroed; the write, read and head indices stay where they are, so
// recording resumes at the same ring position.
void AudioRecorder::clearRecording()
{
    for (int32_t i = 0; i < 3 * kOverviewCapacity; ++i)
        overview[size_t(i)].store(0, std::memory_order_relaxed);
    for (int32_t i = 0; i < ringLength; ++i)
        storeFloat(ring[size_t(i)], 0.0f);
}

bool AudioRecorder::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    // Sixteen seconds of interleaved stereo, two floats per frame: 768000 floats at 48000 Hz. The
    // buffer is only reallocated when that size changes.
    const int32_t wanted = 2 * std::max(1, int32_t(16.0f * sampleRate));
    if (wanted != ringLength || !ring) {
        ring.reset(new float[size_t(wanted)]);
        ringLength = wanted;
    }
    clearRecording();
    w.store(0);
    r.store(0);
    barStart.store(0);
    for (auto& h : heads)
        h.store(0);
    // overviewSize has to match the 2N the heads count in; process checks it again each block.
    overviewSize = 2 * points.load();
    runningMax = runningMin = pointFraction = 0.0f;
    barPositionAtPoint.store(0.0);
    // Re-applying every stored value rebuilds bars, play, recordingOff, the gains and the scroll
    // mode.
    for (int32_t i = 0; i < AudioRecorderParameters::Count; ++i)
        setParameter(i, values[i]);
    // Starting previousOff equal to recordingOff means the first block sees no Record or Pause
    // transition.
    previousOff.store(recordingOff.load());
    playingLast.store(play.load());
    return true;
}

void AudioRecorder::setParameter(int32_t index, float x)
{
    using namespace AudioRecorderParameters;
    if (index < 0 || index >= Count || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    // The derived state follows the value qxDSP::setParameter actually kept, not the raw argument.
    x = values[index];
    switch (index) {
    case Bars: {
        // A new bar count selects a different overview level, so the counter tells the editor to
        // fetch the overview again.
        changeCounter.fetch_add(1, std::memory_order_relaxed);
        const int32_t option = std::clamp(T::recorderBars().getIndex(x), 0, 2);
        // Options 0 to 2 give 1, 2 and 4 bars, which getProperty maps to levels 0, 1 and 2.
        bars.store(1 << option, std::memory_order_relaxed);
        break;
    }
    case Mode: {
        const int32_t option = std::clamp(T::recorderMode().getIndex(x), 0, 2);
        // Back to "Record": the old take goes before recording resumes.
        if (option == Record && recordingOff.load(std::memory_order_acquire))
            clearRecording();
        play.store(option == Play, std::memory_order_relaxed);
        recordingOff.store(option != Record, std::memory_order_release);
        break;
    }
    case CompensateVolume:
        // Level x gives gain 4x²: 0.5 gives 1 and 1 gives 4. Recording multiplies by the inverse
        // and playback by the gain, so a take played at the setting it was recorded with returns
        // at input level.
        gain.store(4.0f * x * x, std::memory_order_relaxed);
        // At x = 0.05 the inverse is exactly 100, so the cap below it is continuous and stays
        // finite at 0.
        inverseGain.store(x > 0.05f ? 1.0f / (4.0f * x * x) : 100.0f, std::memory_order_relaxed);
        break;
    default:
        // Only OverviewScrollMode reaches this case; 0.5 or more selects continuous scrolling,
        // which turns off bar alignment in getProperty.
        continuous.store(x >= 0.5f, std::memory_order_relaxed);
        break;
    }
}

void AudioRecorder::transportChanged(uint32_t flags, double amount)
{
    Q2Effect::transportChanged(flags, amount);
    if (!streamInfo)
        return;
    // Samples per quarter times quarters per bar: 24000 × 4 = 96000 at 120 bpm and 48 kHz.
    const double perBar = streamInfo->getSamplesPerQuarter() * streamInfo->getBarLength();
    // No usable tempo (0 bpm): the bar keeps the length it had, as the delays keep theirs.
    if (!usableFrames(perBar))
        return;
    samplesPerBar.store(perBar, std::memory_order_relaxed);
    // With 160 points per bar, 160 / 96000 gives one overview point for every 600 recorded frames.
    pointsPerSample.store(perBar > 0.0 ? float(double(points.load(std::memory_order_relaxed)) / perBar) : 0.0f,
                          std::memory_order_relaxed);
}

double AudioRecorder::positionInBar() const
{
    if (!streamInfo)
        return 0.0;
    const double length = streamInfo->getBarLength();
    if (!(length > 0.0))
        return 0.0;
    // The result is in quarters since the bar line; std::fmod keeps the dividend's sign, so a
    // position before the bar start gives a negative value.
    return std::fmod(streamInfo->getPosition() - streamInfo->getBarStart(), length);
}

float AudioRecorder::ringValue(int32_t index) const
{
    // An index outside the ring reads 0 instead of touching memory.
    return index >= 0 && index < ringLength ? loadFloat(ring[size_t(index)]) : 0.0f;
}

uint32_t AudioRecorder::pointAt(int32_t level, int32_t at) const
{
    return overview[size_t(level * kOverviewCapacity + at)].load(std::memory_order_relaxed);
}

void AudioRecorder::overviewPoint(int32_t level, int32_t k, int16_t& minimum, int16_t& maximum) const
{
    minimum = maximum = 0;
    if (level < 0 || level > 2 || k < 0 || k >= kOverviewCapacity)
        return;
    const uint32_t p = pointAt(level, k);
    minimum = pointMin(p);
    maximum = pointMax(p);
}

void AudioRecorder::storePoint(int32_t level, int32_t at, int32_t n2, int16_t minimum, int16_t maximum)
{
    // Each level stores its ring of n2 points twice, back to back, so the editor can read n
    // consecutive points from any start without wrapping. With N at most capacity / 4, at + n2
    // stays below kOverviewCapacity.
    std::atomic<uint32_t>* base = overview.get() + level * kOverviewCapacity;
    const uint32_t p = packPoint(minimum, maximum);
    base[at].store(p, std::memory_order_relaxed);
    base[at + n2].store(p, std::memory_order_relaxed);
    // A visible gap ahead of the recording head.
    const int32_t gap = (at + n2 / 2) % n2;
    base[gap].store(0, std::memory_order_relaxed);
    base[gap + n2].store(0, std::memory_order_relaxed);
}

void AudioRecorder::makePoint(int32_t frame)
{
    // Level 0 takes the running extremes. Each odd level-0 index merges with its predecessor into
    // a level-1 point, and each odd level-1 index does the same into level 2, so every level spans
    // twice the time of the one below. added counts a level-0 point when one bar shows, a level-1
    // point when two show, and every level-2 point.
    const int32_t n2 = overviewSize;
    const int32_t b = bars.load(std::memory_order_relaxed);
    int32_t h = heads[0].load(std::memory_order_relaxed);
    const int32_t counter = changeCounter.load(std::memory_order_relaxed);
    int32_t added = 0;
    storePoint(0, h, n2, shapeMin(runningMin), shapeMax(runningMax));
    runningMax = runningMin = 0.0f;
    // n2 is even and h is odd here, so h - 1 is never negative and a pair never straddles the
    // wrap.
    if (h & 1) {
        int32_t q = heads[1].load(std::memory_order_relaxed);
        const uint32_t a = pointAt(0, h - 1), c = pointAt(0, h);
        storePoint(1, q, n2, std::min(pointMin(a), pointMin(c)), std::max(pointMax(a), pointMax(c)));
        if (q & 1) {
            int32_t z = heads[2].load(std::memory_order_relaxed);
            const uint32_t a1 = pointAt(1, q - 1), c1 = pointAt(1, q);
            storePoint(2, z, n2, std::min(pointMin(a1), pointMin(c1)), std::max(pointMax(a1), pointMax(c1)));
            heads[2].store(z + 1 >= n2 ? 0 : z + 1, std::memory_order_relaxed);
            ++added;
        }
        heads[1].store(q + 1 >= n2 ? 0 : q + 1, std::memory_order_relaxed);
        if (b == 2)
            ++added;
    }
    heads[0].store(h + 1 >= n2 ? 0 : h + 1, std::memory_order_relaxed);
    if (b == 1)
        ++added;
    if (added) {
        // The release store publishes the points before the counter; getProperty reads the counter
        // with acquire.
        changeCounter.store(counter + added, std::memory_order_release);
        double p = 0.0;
        // The song position of the frame that completed the point: the block-relative frame in
        // quarters added to the block's position, wrapped into the bar.
        if (streamInfo && streamInfo->getBarLength() > 0.0)
            p = std::fmod(double(frame) * streamInfo->getQuartersPerSample() + streamInfo->getPosition() -
                              streamInfo->getBarStart(),
                          streamInfo->getBarLength());
        barPositionAtPoint.store(p, std::memory_order_relaxed);
    }
}

int64_t AudioRecorder::process(float** inputs, float** outputs, int32_t n, uint32_t* flags, int32_t o)
{
    // Both stereo channels are needed on each side, plus an allocated ring; otherwise nothing is
    // written, not even the pass-through.
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || n <= 0 || o < 0 || !ring)
        return 0;
    const auto relaxed = std::memory_order_relaxed;
    // The output carries the input, so a non-silent input clears output-silent.
    if (flags && !(*flags & zelPlugin::kProcessInputSilent))
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);

    const int32_t B = ringLength;
    int32_t write = w.load(relaxed);
    int32_t read = r.load(relaxed);
    const double quarter = streamInfo ? streamInfo->getSamplesPerQuarter() : 0.0;
    // At 0 bpm the previous usable tempo stays in use; until one has been seen, usableQuarter is 0
    // and every bar span is 0 frames.
    if (usableFrames(quarter))
        usableQuarter = quarter;
    const double spq = usableQuarter;
    const double barLength = streamInfo ? streamInfo->getBarLength() : 0.0;
    const double p = positionInBar();
    bool previous = previousOff.load(relaxed);
    if (!previous) {
        // While recording, barStart follows the ring position of the current bar line: 1.5
        // quarters at 24000 samples per quarter is 36000 frames, so 72000 floats behind write.
        int32_t start = write - 2 * wholeFrames(p * spq);
        if (start < 0)
            start += B;
        barStart.store(std::clamp(start, 0, B - 1), relaxed);
    }

    const bool off = recordingOff.load(std::memory_order_acquire);
    int32_t k = 0;
    // k counts the frames of this block to record. Starting records at once. Stopping records up
    // to the bar end: at 3.5 of 4 quarters with 24000 samples per quarter, e is 12000, so a
    // 512-frame block is recorded whole and the stop stays pending.
    if (off == previous) {
        k = off ? 0 : n;
    } else if (!off) {
        previous = false;
        k = n;
    } else {
        previous = true;
        const int32_t e = wholeFrames((barLength - p) * spq);
        if (e < 1) {
            k = 0;
        } else if (n < e) {
            k = n;
            previous = false; // the stop stays pending into the next block
        } else {
            k = e;
        }
    }

    // N may have changed since the heads were made.
    const int32_t n2 = 2 * points.load(relaxed);
    // Heads beyond a smaller new ring restart at 0.
    if (n2 != overviewSize) {
        overviewSize = n2;
        for (auto& h : heads)
            if (h.load(relaxed) >= n2)
                h.store(0, relaxed);
    }

    const float g = gain.load(relaxed), gi = inverseGain.load(relaxed);
    const float step = pointsPerSample.load(relaxed);
    const bool playing = play.load(relaxed);
    const int32_t b = bars.load(relaxed);
    const double perBar = samplesPerBar.load(relaxed);
    bool last = playingLast.load(relaxed);
    float* ringData = ring.get();
    for (int32_t i = 0; i < n; ++i) {
        const int32_t at = o + i;
        const float L = inputs[0][at], R = inputs[1][at];
        outputs[0][at] = L;
        outputs[1][at] = R;
        if (i < k) {
            last = false;
            // Recording divides by the compensation gain, and playback multiplies by it again.
            const float l = L * gi, rr = R * gi;
            storeFloat(ringData[write], l);
            storeFloat(ringData[write + 1], rr);
            write += 2;
            if (write >= B)
                write = 0;
            // The overview follows the mean of both channels; the extremes start at 0, so each
            // point includes zero.
            const float m = (l + rr) * 0.5f;
            runningMax = std::max(runningMax, m);
            runningMin = std::min(runningMin, m);
            pointFraction += step;
            if (pointFraction >= 1.0f) {
                pointFraction -= 1.0f;
                makePoint(i);
            }
            continue;
        }
        // Unrecorded frames reset the extremes, so a point does not carry values across a gap.
        runningMax = runningMin = 0.0f;
        if (playing) {
            // When playback starts fresh, or read catches up with write, read jumps back a loop
            // length behind write. The loop length is bars × samples per bar, halved until it
            // fits: 4 × 96000 frames is 768000 floats, exactly a 48 kHz ring.
            if (!last || read == write) {
                int64_t len = int64_t(int32_t(perBar)) * b;
                while (2 * len > B)
                    len /= 2;
                read = write - int32_t(2 * len);
                if (read < 0)
                    read += B;
            }
            outputs[0][at] = loadFloat(ringData[read]) * g;
            outputs[1][at] = loadFloat(ringData[read + 1]) * g;
            read += 2;
            if (read >= B)
                read = 0;
        }
        // A recorded frame sets last to false, so playback after recording restarts at the loop
        // start.
        last = playing;
    }
    w.store(write, relaxed);
    r.store(read, relaxed);
    playingLast.store(last, relaxed);
    // The release store pairs with the acquire load in writeFile.
    previousOff.store(previous, std::memory_order_release);
    return 0;
}

void* AudioRecorder::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    // A null size pointer writes into a local instead.
    int32_t& length = size ? *size : unused;
    length = 0;
    const auto relaxed = std::memory_order_relaxed;
    switch (id) {
    case kChangeCounter:
        counterAnswer = changeCounter.load(std::memory_order_acquire);
        length = 4;
        return &counterAnswer;
    case kOverview: {
        const int32_t b = bars.load(relaxed);
        // Each level's points cover twice the time of the level below, so N points at level 0, 1
        // or 2 span 1, 2 or 4 bars.
        const int32_t level = b == 1 ? 0 : (b == 2 ? 1 : 2);
        const int32_t n = points.load(relaxed);
        const int32_t n2 = 2 * n;
        const int32_t c = heads[level].load(relaxed);
        // The start is N points behind the head, wrapped: with n = 160 and c = 30, -130 becomes
        // 190, and reading runs into the second copy.
        int32_t start = ((c - n) % n2 + n2) % n2;
        const double barLength = streamInfo ? streamInfo->getBarLength() : 0.0;
        if (!previousOff.load(relaxed) && !continuous.load(relaxed) && barLength > 0.0) {
            // In per-bar mode while recording, the start moves forward by the unrecorded part of
            // the bar, so bar lines stay at fixed places: a quarter into a 4-quarter bar with n =
            // 160 and b = 1 shifts by 120.
            const double ahead = (barLength - barPositionAtPoint.load(relaxed)) / barLength * n / b;
            start += std::clamp(int32_t(ahead), 0, n);
        }
        for (int32_t j = 0; j < n; ++j)
            overviewAnswer[j] = pointAt(level, std::min(start + j, kOverviewCapacity - 1));
        length = 4 * n;
        return overviewAnswer;
    }
    case kPlaybackPosition: {
        positionAnswer = -1.0f;
        const double perBar = samplesPerBar.load(relaxed);
        if (playingLast.load(relaxed) && perBar > 0.0) {
            // d is the distance in floats from read back to write. The position is 1 - d / (2 ×
            // bars × perBar), so a full loop's distance reads 0, the loop start; -1 means no
            // playback or no tempo.
            int32_t d = w.load(relaxed) - r.load(relaxed);
            if (d < 0)
                d += ringLength;
            positionAnswer = float(1.0 - double(d) / (bars.load(relaxed) * 2.0 * perBar));
        }
        length = 4;
        return &positionAnswer;
    }
    default:
        return nullptr;
    }
}

bool AudioRecorder::setProperty(uint32_t id, const void* data, uint32_t size)
{
    switch (id) {
    case kWriteFile: {
        if (!data || size == 0)
            return false;
        const char* path = static_cast<const char*>(data);
        // The path must contain its terminating NUL within size bytes before it is used as a C
        // string.
        if (!std::memchr(path, 0, size))
            return false;
        return writeFile(path);
    }
    case kPointsPerBar: {
        if (size != 4 || !data)
            return true;
        int32_t n = 0;
        std::memcpy(&n, data, 4);
        // The overview storage holds four copies' worth of 320 points.
        if (n < 1 || n > kMaxPointsPerBar)
            return false;
        // The audio thread picks up the new N at its next block, where heads beyond 2N reset.
        points.store(n, std::memory_order_relaxed);
        const double perBar = samplesPerBar.load(std::memory_order_relaxed);
        pointsPerSample.store(perBar > 0.0 ? float(double(n) / perBar) : 0.0f, std::memory_order_relaxed);
        return true;
    }
    default:
        return false;
    }
}

bool AudioRecorder::writeFile(const char* path)
{
    const double perBar = samplesPerBar.load(std::memory_order_relaxed);
    double b = double(bars.load(std::memory_order_relaxed));
    // The bar count is halved until the take fits the ring, as playback does for its loop.
    while (2.0 * double(int64_t(perBar * b)) > double(ringLength))
        b *= 0.5;
    const int32_t frames = int32_t(perBar * b);
    // Once a stop has been both requested and reached, the take ends at the write head; while
    // recording, it ends at the last bar line, so it holds whole bars.
    const bool stopped = recordingOff.load(std::memory_order_acquire) && previousOff.load(std::memory_order_acquire);
    const int32_t end = stopped ? w.load(std::memory_order_relaxed) : barStart.load(std::memory_order_relaxed);

    // The range is copied first: the audio thread keeps recording.
    std::vector<float> take(size_t(2 * frames));
    // The start lies the take's length in floats before the end, wrapped into the ring.
    int32_t at = end - 2 * frames;
    if (at < 0)
        at += ringLength;
    for (size_t i = 0; i < take.size(); ++i) {
        take[i] = loadFloat(ring[size_t(at)]);
        if (++at >= ringLength)
            at = 0;
    }

    WavWriter writer;
    if (!writer.open(path, int(sampleRate), 24, 2))
        return false;
    if (!writer.write24(take.data(), int(take.size()))) {
        writer.close();
        return false;
    }
    // The result is true only when the chunk was written and the file closed.
    const bool chunk = writer.writeAcid(streamInfo ? float(streamInfo->getTempo()) : 0.0f);
    return writer.close() && chunk;
}

// AudioInput

namespace {
// Per host-input count (index 0 = one input): the host input of each engine
// channel, -1 for the zero buffer; the row's length is the channels processed.
constexpr int8_t kHostRows[8][8] = {
    {0}, {0, 1}, {0, 2, -1, -1, 1}, {0, 1, 2, 3}, {0, 2, 3, 4, 1}, {0, 2, 3, 4, 1, 5},
    {0, 4, 5, 6, 2, -1, 1, 3}, {0, 4, 5, 6, 2, 7, 1, 3},
};
// Example: three host inputs use row {0, 2, -1, -1, 1}: engine channels 0 to 4 take host 0, host
// 2, zero, zero and host 1.
constexpr int32_t kHostRowLengths[8] = {1, 2, 5, 4, 5, 6, 8, 8};
} // namespace

int32_t AudioInput::hostMap(int32_t hostInputs, const int8_t** row)
{
    if (hostInputs < 1) {
        if (row)
            *row = nullptr;
        return 0;
    }
    // More than eight host inputs use the eight-input row.
    const int32_t k = std::min(hostInputs, 8) - 1;
    if (row)
        *row = kHostRows[k];
    return kHostRowLengths[k];
}

AudioInput::AudioInput(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    streams = patchServicesOf(parent).streams;
    bindParameterTable(inputTable(), 1, 1);
    AudioInput::prepare(info);
}

qxDSP* AudioInput::create(qxDSP* parent, qxStreamInfo* info) { return new AudioInput(parent, info); }

bool AudioInput::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    // The coefficient gives a one-pole tracker whose cutoff is about 125 / 2π ≈ 20 Hz at any rate;
    // the output minus the tracker removes DC.
    coefficient = 125.0f / sampleRate;
    // States start at the same 1e-8 offset added to every sample, so silence gives exactly 0
    // output.
    std::fill(states, states + 8, 1e-8f);
    setParameter(0, values[0]);
    // After prepare the level starts at its target instead of ramping to it.
    current = target.load(std::memory_order_relaxed);
    peak.store(0.0f, std::memory_order_relaxed);
    meter = 0.0f;
    return true;
}

void AudioInput::setParameter(int32_t index, float x)
{
    if (index != 0 || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    x = values[0];
    target.store(4.0f * x * x, std::memory_order_relaxed);
}

void* AudioInput::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    int32_t& length = size ? *size : unused;
    length = 0;
    if (id != kMeter)
        return nullptr;
    // The exchange marks the peak as read; without a new block, the previous meter value is
    // returned. Peak 0.1 gives ln 0.1 × 0.15 + 1 ≈ 0.65.
    const float latest = peak.exchange(-1.0f, std::memory_order_relaxed);
    if (latest >= 0.0f)
        meter = std::min(1.0f, std::log(latest + 1e-8f) * 0.15f + 1.0f);
    length = 4;
    return &meter;
}

int64_t AudioInput::process(float** inputs, float** outputs, int32_t n, uint32_t* flags, int32_t o)
{
    if (!streams || !inputs || !outputs || n <= 0 || o < 0)
        return 0;
    float** host = streams->context;
    const int8_t* row = nullptr;
    const int32_t channels = hostMap(streams->numInputs, &row);
    if (!host || channels == 0)
        return 0;
    const float* zero = streams->extraBuffer.data;
    const float goal = target.load(std::memory_order_relaxed);
    const float increment = rampStep(current, goal, smoothingStep);
    float blockPeak = 0.0f;
    for (int32_t j = 0; j < channels; ++j) {
        // A -1 entry reads the zero buffer.
        const float* source = row[j] >= 0 ? host[row[j]] : zero;
        // A missing channel buffer is skipped, and its filter state is kept.
        if (!inputs[j] || !outputs[j])
            continue;
        float g = current;
        float state = states[j];
        for (int32_t i = o; i < o + n; ++i) {
            const float h = source ? g * source[i] : 0.0f;
            blockPeak = std::max(blockPeak, std::fabs(h));
            const float s = h + inputs[j][i] + 1e-8f;
            state += (s - state) * coefficient;
            outputs[j][i] = s - state;
            g += increment;
        }
        states[j] = state;
    }
    // Advancing by n increments makes the next block start at the level where this block ended.
    current += increment * float(n);
    peak.store(blockPeak, std::memory_order_relaxed);
    if (observer)
        observer->notify(this, qxObserver::kUserNotification, int32_t(kMeter), blockPeak, nullptr, 0);
    if (flags) {
        // The multichannel flag is raised only when more than two channels are mapped and the
        // block carries signal.
        if (channels > 2 && blockPeak > 1e-6f)
            *flags |= kProcessChannelMask;
        if (blockPeak > 1e-6f || !(*flags & zelPlugin::kProcessInputSilent))
            *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    }
    return 0;
}

} // namespace Zel::Q2
