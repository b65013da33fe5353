// Frequency markers: the spectral stage's delay and history, removing a
// band, channel masks, reading and writing, and the list's events.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <numbers>

#include "doctestsupport.h"
#include "dorvDoc/FreqMarkerList.h"

namespace freqmarker_test {

using namespace dorvtest;

namespace {

// The one sample rate used to generate signals, to take the Goertzel measure, and in the
// ReadOptions given to applyFreqVolume.
constexpr double kRate = 48000.0;

// Stereo signal of frames frames: channel c is the sum of the sines.
struct Signal {
    // Channel c's sines carry a phase offset of c radians, so the two channels differ. The
    // amplitude is per sine, so two sines of 0.4 can peak at 0.8.
    Signal(int32_t frames, std::vector<double> hz, double amplitude = 0.5) : buffer(frames)
    {
        buffer.setChannels(2);
        for (int c = 0; c < 2; ++c)
            for (int32_t k = 0; k < frames; ++k) {
                double v = 0.0;
                for (double f : hz)
                    v += amplitude * std::sin(2.0 * std::numbers::pi * f * k / kRate + c);
                buffer.channel(c)[k] = float(v);
            }
    }
    ChannelBuffer buffer;
};

// Runs the list over all frames in blocks of the given size.
ErrorCode process(FreqMarkerListDoc& list, ChannelBuffer& buffer, int32_t block, int32_t position = 0)
{
    ReadOptions options;
    options.sampleRate = int32_t(kRate);
    // Every block is block frames except the last: 5000 frames in blocks of 777 give six of 777
    // and one of 338. The timeline position advances together with the buffer offset at, and the
    // first nonzero error code ends the run.
    for (int32_t at = 0; at < buffer.frames(); at += block) {
        const int32_t n = std::min(block, buffer.frames() - at);
        const ErrorCode rc = list.applyFreqVolume(position + at, n, &buffer, at, 2, nullptr, options);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// Amplitude of the frequency over frames first .. first+count-1 (Goertzel).
double amplitude(const float* x, int32_t first, int32_t count, double hz)
{
    // Goertzel recurrence at hz. For a sine of amplitude A over count frames the bin magnitude is
    // about A * count / 2, so 2 * sqrt(power) / count returns A. The max stops rounding from
    // making power negative. The counts used here cover whole cycles, e.g. 8192 frames hold 1536
    // cycles of 9000 Hz.
    const double w = 2.0 * std::numbers::pi * hz / kRate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (int32_t k = 0; k < count; ++k) {
        const double s = x[first + k] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / count;
}

ref_ptr<FreqMarkerDoc> bandMarker(int32_t start, int32_t length, float freqStart, float freqLength, float factor)
{
    // freqStart and freqLength are fractions of half the sample rate. For example, 0.25 and 0.25
    // at 48 kHz give 6 to 12 kHz, and 0.3 at 8 kHz gives 1200 Hz.
    ref_ptr<FreqMarkerDoc> m(new FreqMarkerDoc);
    m->start = start;
    m->length = length;
    m->freqStart = freqStart;
    m->freqLength = freqLength;
    m->factor = factor;
    return m;
}

TEST(FreqMarkers, WithoutMarkersTheAudioIsUntouchedAndNotDelayed)
{
    ref_ptr<FreqMarkerListDoc> list(new FreqMarkerListDoc);
    Signal in(5000, {1000.0});
    Signal out(5000, {1000.0});
    // Block 777 does not divide 5000, yet the output must equal the input exactly and without
    // shift, so an empty list leaves the buffer as it is.
    ASSERT_EQ(process(*list, out.buffer, 777), 0);
    for (int c = 0; c < 2; ++c)
        for (int32_t k = 0; k < 5000; ++k)
            ASSERT_EQ(out.buffer.channel(c)[k], in.buffer.channel(c)[k]);
}

TEST(FreqMarkers, FactorOneGivesTheInputDelayedByTheWidth)
{
    for (int32_t width : {16, 256, 2048}) {
        for (int32_t block : {1, 100, 4096}) {
            ref_ptr<FreqMarkerListDoc> list(new FreqMarkerListDoc);
            list->setFftWidth(width);
            list->insertMarker(bandMarker(0, 100000, 0.1f, 0.5f, 1.0f));
            const int32_t frames = 3 * width + 500;
            Signal in(frames, {440.0, 5000.0}, 0.4);
            Signal out(frames, {440.0, 5000.0}, 0.4);
            ASSERT_EQ(process(*list, out.buffer, block), 0);
            for (int c = 0; c < 2; ++c)
                for (int32_t k = 0; k < frames; ++k) {
                    // With factor 1 the stage passes the audio through unchanged but late by
                    // exactly the transform width, with silence before it. This holds for blocks
                    // smaller and larger than the width.
                    const float expected = k < width ? 0.0f : in.buffer.channel(c)[k - width];
                    ASSERT_NEAR(out.buffer.channel(c)[k], expected, 1e-6)
                        << "width " << width << " block " << block << " channel " << c << " frame " << k;
                }
        }
    }
}

TEST(FreqMarkers, FactorZeroOnABandRemovesItAndKeepsTheRest)
{
    ref_ptr<FreqMarkerListDoc> list(new FreqMarkerListDoc);
    const int32_t frames = 48000;
    // 6 kHz to 12 kHz at 48 kHz.
    list->insertMarker(bandMarker(0, frames, 0.25f, 0.25f, 0.0f));
    Signal out(frames, {1000.0, 9000.0});
    ASSERT_EQ(process(*list, out.buffer, 1000), 0);
    // Measurement skips 2048 + 8192 = 10240 frames, past the delayed onset. 1000 Hz lies outside
    // the 6 to 12 kHz band and must stay within 0.1 dB. 9000 Hz lies inside it and must fall below
    // -40 dB.
    const int32_t first = 2048 + 8192;
    for (int c = 0; c < 2; ++c) {
        const float* x = out.buffer.channel(c);
        const double kept = amplitude(x, first, 24000, 1000.0);
        const double removed = amplitude(x, first, 24000, 9000.0);
        EXPECT_NEAR(20.0 * std::log10(kept / 0.5), 0.0, 0.1) << "channel " << c;
        EXPECT_LT(20.0 * std::log10(removed / 0.5), -40.0) << "channel " << c;
    }
}

TEST(FreqMarkers, ChannelMaskSelectsTheChannels)
{
    // Only channel 1; a marker read without "chmask" touches none.
    for (const char* mask : {"<chmask>2</chmask>", ""}) {
        // Mask 2 sets bit 1 only, so channel 1 loses the 9 kHz sine and channel 0 keeps amplitude
        // 0.5. With no chmask element the mask reads as 0, and both channels keep the sine.
        ref_ptr<FreqMarkerListDoc> list = readNew<FreqMarkerListDoc>(
            QByteArray("<FreqMarkerList><fftWidth>1024</fftWidth><FreqMarker><start>0</start><length>48000</length>"
                       "<freqStart>0.25</freqStart><freqLength>0.25</freqLength><factor>0</factor>") +
            mask + "</FreqMarker></FreqMarkerList>");
        ASSERT_EQ(list->markerCount(), 1);
        Signal out(20000, {9000.0});
        ASSERT_EQ(process(*list, out.buffer, 512), 0);
        const double left = amplitude(out.buffer.channel(0), 4096, 8192, 9000.0);
        const double right = amplitude(out.buffer.channel(1), 4096, 8192, 9000.0);
        EXPECT_NEAR(left, 0.5, 0.01) << mask;
        if (*mask)
            EXPECT_LT(right, 0.005);
        else
            EXPECT_NEAR(right, 0.5, 0.01);
    }
}

TEST(FreqMarkers, TheIntensityEnvelopeAndStartEnvelopeShapeTheFactor)
{
    // Intensity 0 all over: the marker does nothing; a start envelope of 0
    // over the band likewise (factor to the power 0).
    for (int which : {FreqMarkerDoc::Intensity, FreqMarkerDoc::StartFreq}) {
        ref_ptr<FreqMarkerListDoc> list(new FreqMarkerListDoc);
        ref_ptr<FreqMarkerDoc> m = bandMarker(0, 48000, 0.25f, 0.25f, 0.0f);
        const int32_t end = which == FreqMarkerDoc::Intensity ? 100 : 50000;
        // ASSERT_GE treats any non-negative return from _addMarker as success. The start
        // envelope's two points reach past the 20000-frame signal.
        ASSERT_GE(m->envelope(FreqMarkerDoc::Envelope(which))->_addMarker(0, 0.0f, 0), 0);
        ASSERT_GE(m->envelope(FreqMarkerDoc::Envelope(which))->_addMarker(end, 0.0f, 0), 0);
        list->insertMarker(m);
        Signal out(20000, {9000.0});
        ASSERT_EQ(process(*list, out.buffer, 512), 0);
        EXPECT_NEAR(amplitude(out.buffer.channel(0), 4096, 8192, 9000.0), 0.5, 0.01) << which;
    }
}

TEST(FreqMarkers, GatedTypesCompareEachBinWithTheThreshold)
{
    // Start envelope 0.5 over the band: threshold 10^-5 in power. Type 2
    // removes bins above it (the loud sine), type 4 those below it.
    struct Case {
        int32_t type;
        double expected;
    };
    // Type 2 leaves nothing of the 9 kHz sine, while types 4 and 6 leave its full 0.5 amplitude,
    // even though the factor is 0.
    for (const Case& c : {Case{2, 0.0}, Case{4, 0.5}, Case{6, 0.5}}) {
        ref_ptr<FreqMarkerListDoc> list(new FreqMarkerListDoc);
        ref_ptr<FreqMarkerDoc> m = bandMarker(0, 48000, 0.25f, 0.25f, 0.0f);
        m->type = c.type;
        m->envelope(FreqMarkerDoc::StartFreq)->_addMarker(0, 0.5f, 0);
        m->envelope(FreqMarkerDoc::StartFreq)->_addMarker(50000, 0.5f, 0);
        list->insertMarker(m);
        Signal out(20000, {9000.0});
        ASSERT_EQ(process(*list, out.buffer, 512), 0);
        EXPECT_NEAR(amplitude(out.buffer.channel(0), 4096, 8192, 9000.0), c.expected, 0.01) << "type " << c.type;
    }
}

TEST(FreqMarkers, WideTransformsAtLowRatesStayInsideTheEnvelope)
{
    // Under 1 Hz per spectrum index the last pairs of the band share the
    // envelope position just past the rendered range (band 0 .. 1200 Hz
    // at 8 kHz: 1199.95 Hz at the upper edge).
    ref_ptr<FreqMarkerListDoc> list(new FreqMarkerListDoc);
    // 65536 points at 8 kHz space the spectrum indices about 0.12 Hz apart. The call must return 0
    // over 70000 frames of one channel holding a single impulse at frame 100.
    list->setFftWidth(65536);
    ref_ptr<FreqMarkerDoc> m = bandMarker(0, 200000, 0.0f, 0.3f, 0.5f);
    m->fixBugs = true;
    m->envelope(FreqMarkerDoc::StartFreq)->_addMarker(100, 1.0f, 0);
    list->insertMarker(m);
    ChannelBuffer buffer(70000);
    buffer.setChannels(1);
    buffer.channel(0)[100] = 1.0f;
    ReadOptions options;
    options.sampleRate = 8000;
    EXPECT_EQ(list->applyFreqVolume(0, 70000, &buffer, 0, 1, nullptr, options), 0);
}

TEST(FreqMarkers, AJumpClearsTheHistory)
{
    Signal a(9000, {700.0, 3000.0});
    Signal b(9000, {700.0, 3000.0});
    ref_ptr<FreqMarkerListDoc> jumped(new FreqMarkerListDoc);
    jumped->setFftWidth(512);
    jumped->insertMarker(bandMarker(0, 100000, 0.05f, 0.2f, 0.25f));
    // Copied before any processing, so fresh has no history and serves as the reference.
    ref_ptr<FreqMarkerListDoc> fresh = jumped->copyTo(nullptr);
    // Some history first, then a read elsewhere.
    ASSERT_EQ(process(*jumped, a.buffer, 300, 0), 0);
    Signal again(9000, {700.0, 3000.0});
    // Position 20000 does not follow the earlier 0..9000 run. The outputs must match bit for bit,
    // and the first 256 frames of the jumped run must be silent, so no earlier audio carries over.
    ASSERT_EQ(process(*jumped, again.buffer, 300, 20000), 0);
    ASSERT_EQ(process(*fresh, b.buffer, 300, 20000), 0);
    for (int c = 0; c < 2; ++c)
        for (int32_t k = 0; k < 9000; ++k)
            ASSERT_EQ(again.buffer.channel(c)[k], b.buffer.channel(c)[k]) << k;
    for (int32_t k = 0; k < 256; ++k)
        ASSERT_EQ(again.buffer.channel(0)[k], 0.0f);
}

TEST(FreqMarkers, BandValuesAreBroughtIntoRangeWhenRead)
{
    struct Case {
        const char* start;
        const char* length;
        float freqStart;
        float freqLength;
    };
    // Start is clamped to 0..1, with nan read as 0. Length is clamped to 0..1-start, with nan or
    // negative read as 0. A start raised from -0.25 to 0 keeps its end, so length 0.5 becomes
    // 0.25, and 0.5 + 0.75 is cut to a length of 0.5.
    const Case cases[] = {
        {"1.2", "0.3", 1.0f, 0.0f},  {"-0.25", "0.5", 0.0f, 0.25f}, {"0.5", "0.75", 0.5f, 0.5f},
        {"0.5", "-1", 0.5f, 0.0f},   {"nan", "0.5", 0.0f, 0.5f},   {"0.25", "nan", 0.25f, 0.0f},
        {"0.1", "0.2", 0.1f, 0.2f},
    };
    for (const Case& c : cases) {
        ref_ptr<FreqMarkerDoc> m = readNew<FreqMarkerDoc>(QByteArray("<FreqMarker><freqStart>") + c.start +
                                                          "</freqStart><freqLength>" + c.length +
                                                          "</freqLength></FreqMarker>");
        EXPECT_FLOAT_EQ(m->freqStart, c.freqStart) << c.start << " " << c.length;
        EXPECT_NEAR(m->freqLength, c.freqLength, 1e-6) << c.start << " " << c.length;
        // A marker read without a chmask element has mask 0, unlike the all-ones mask set by
        // reset.
        EXPECT_EQ(m->chmask, 0u);
    }
}

TEST(FreqMarkers, TransformWidthIsAPowerOfTwoInRange)
{
    // Powers of two from 16 to 65536 are kept. 8, 131072, 1000, zero and negatives fall back to
    // 2048.
    const std::pair<int32_t, int32_t> cases[] = {{16, 16},     {65536, 65536}, {4096, 4096}, {8, 2048},
                                                  {131072, 2048}, {1000, 2048},  {0, 2048},    {-1024, 2048}};
    for (const auto& [given, used] : cases) {
        ref_ptr<FreqMarkerListDoc> list = readNew<FreqMarkerListDoc>(
            "<FreqMarkerList><fftWidth>" + QByteArray::number(given) + "</fftWidth></FreqMarkerList>");
        EXPECT_EQ(list->fftWidth(), used) << given;
    }
}

TEST(FreqMarkers, XmlRoundTripsAndCopiesCompareEqual)
{
    ref_ptr<FreqMarkerListDoc> list(new FreqMarkerListDoc);
    list->setFftWidth(4096);
    ref_ptr<FreqMarkerDoc> m = bandMarker(100, 2000, 0.125f, 0.3f, 0.25f);
    m->type = 3;
    m->fixBugs = true;
    // The top bit plus bits 0 and 2, which checks that the mask is written as an unsigned 64-bit
    // decimal, 2^63 + 5.
    m->chmask = 0x8000000000000005ull;
    for (int e = 0; e < FreqMarkerDoc::EnvelopeCount; ++e)
        m->envelope(FreqMarkerDoc::Envelope(e))->_addMarker(10 + e, 0.5f, 1);
    list->insertMarker(m);
    list->insertMarker(bandMarker(5, 6, 0.5f, 0.5f, 2.0f));
    const QByteArray xml = xmlOf(*list);
    EXPECT_TRUE(xml.contains("<chmask>9223372036854775813</chmask>"));
    EXPECT_TRUE(xml.contains("<fixBugs>True</fixBugs>"));
    ref_ptr<FreqMarkerListDoc> back = readNew<FreqMarkerListDoc>(xml);
    // The read list compares equal to the original and keeps the marker's uid.
    EXPECT_TRUE(back->equals(*list));
    EXPECT_EQ(back->marker(0)->uid, m->uid);

    ref_ptr<FreqMarkerListDoc> copy = list->copyTo(nullptr);
    EXPECT_TRUE(copy->equals(*list));
    copy->marker(0)->envelope(FreqMarkerDoc::EndFreqLo)->_setMarkerGain(0, 0.75f);
    EXPECT_FALSE(copy->equals(*list)); // stored-only envelopes count too
    ref_ptr<FreqMarkerListDoc> other = list->copyTo(nullptr);
    other->setFftWidth(1024);
    // A different fftWidth alone makes two lists unequal.
    EXPECT_FALSE(other->equals(*list));

    // reset empties the list and returns the width to 2048. A marker's reset restores factor 1, an
    // all-ones mask and empty envelopes.
    list->reset();
    EXPECT_EQ(list->markerCount(), 0);
    EXPECT_EQ(list->fftWidth(), 2048);
    m->reset();
    EXPECT_EQ(m->factor, 1.0f);
    EXPECT_EQ(m->chmask, ~uint64_t(0));
    EXPECT_EQ(m->envelope(FreqMarkerDoc::Intensity)->MarkerCount(), 0);
}

TEST(FreqMarkers, ObserversMayReadTheListInTheirHandlers)
{
    ref_ptr<FreqMarkerListDoc> list(new FreqMarkerListDoc);
    std::vector<std::string> seen;
    bool lockFree = true;
    // Each event is logged as a name plus the marker count read inside the handler, so the log
    // shows whether the change has already happened.
    EventLog log(*list, [&](ObservedSubject*, Event* e) -> std::string {
        // The list's mutex is free while its events are delivered: another
        // thread gets it at once.
        auto probe = std::async(std::launch::async, [&] { return list->markerCount(); });
        // A probe still blocked after five seconds means the mutex was held while the event was
        // delivered.
        if (probe.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            lockFree = false;
        const std::string count = std::to_string(list->markerCount());
        if (dynamic_cast<FreqMarkerAddedEvent*>(e))
            return "added " + count;
        if (dynamic_cast<FreqMarkerRemoveEvent*>(e))
            return "remove " + count;
        if (dynamic_cast<FreqMarkerRemovedEvent*>(e))
            return "removed " + count;
        if (auto* child = dynamic_cast<ChildChangedEvent*>(e)) {
            // An envelope change arrives as a child change wrapping another child change, whose
            // inner event is a FreqVolumeListChangedEvent.
            auto* inner = dynamic_cast<ChildChangedEvent*>(child->childEvent);
            return inner && dynamic_cast<FreqVolumeListChangedEvent*>(inner->childEvent) ? "envelope" : "child";
        }
        return "other";
    });
    ref_ptr<FreqMarkerDoc> m(new FreqMarkerDoc);
    EXPECT_EQ(list->insertMarker(m), 0);
    // Inserting at index 0 shifts m to index 1, which is why removeMarker(1) returns m.
    EXPECT_EQ(list->insertMarker(new FreqMarkerDoc, 0), 0);
    m->envelope(FreqMarkerDoc::Intensity)->_addMarker(50, 0.5f, 0);
    EXPECT_EQ(list->removeMarker(1), m);
    // Index 3 is out of range, so the call returns null and logs nothing.
    EXPECT_FALSE(list->removeMarker(3));
    // After removal, m has no observers left.
    EXPECT_EQ(m->observerCount(), 0);
    EXPECT_TRUE(lockFree);
    // The remove event is sent while m is still in the list (count 2), and the removed event after
    // it has left (count 1).
    EXPECT_EQ(log.names,
              (std::vector<std::string>{"added 1", "added 2", "envelope", "remove 2", "removed 1"}));
}

} // namespace

} // namespace freqmarker_test
