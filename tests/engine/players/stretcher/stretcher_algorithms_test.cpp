/*
 * Checks that each stretcher algorithm plays at the expected pitch and length, and that clicks
 * follow the host tempo. Each case builds a fresh StretcherRig, sets parameters, loads a generated
 * WAV, starts a note with noteRecord and collects rendered frames. The frames are then measured by
 * autocorrelation, zero crossings, a voice's grain count or onset spacing. Parameter values are
 * normalised to 0..1, so a mode is chosen as its index over 4 and a pitch through pitchValue.
 */
#include "StretcherRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace stretcher_algorithms_test {

using namespace stretcherrig;
using instrumentrig::sine;
using instrumentrig::zeroCrossingFrequency;

namespace {

// Frequency of the strongest autocorrelation peak between the lags.
double autocorrelationFrequency(const std::vector<float>& s, size_t from, size_t length, int minLag, int maxLag,
                                double rate)
{
    // r is indexed directly by lag, so it needs room up to maxLag + 1. The caller must give minLag
    // of at least 1 and at least from + length + maxLag + 1 frames in s; the call below reads up
    // to frame 8000 + 8192 + 401.
    std::vector<double> r(size_t(maxLag) + 2, 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double sum = 0.0;
        for (size_t i = from; i < from + length; ++i)
            sum += double(s[i]) * double(s[i + size_t(lag)]);
        r[size_t(lag)] = sum;
    }
    // The first peak near the largest: a periodic signal repeats at every
    // multiple of its period as well.
    double top = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        top = std::max(top, r[size_t(lag)]);
    int best = minLag;
    // Taking the first local maximum within 90% of the top, rather than the top itself, avoids
    // reporting half the frequency when a multiple of the period correlates as well.
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (r[size_t(lag)] >= 0.9 * top && r[size_t(lag)] >= r[size_t(lag) - 1] && r[size_t(lag)] >= r[size_t(lag) + 1]) {
            best = lag;
            break;
        }
    const double a = r[size_t(best) - 1], b = r[size_t(best)], c = r[size_t(best) + 1];
    // The vertex of a parabola through the three lags refines the peak below one frame: a = 2, b =
    // 3, c = 1 gives (2 - 1) / (2 x (2 - 6 + 1)) = -1/6, a little toward the lower lag. A flat
    // triple divides by zero, and then the whole lag is used.
    const double shift = (a - c) / (2.0 * (a - 2.0 * b + c));
    return rate / (double(best) + (std::isfinite(shift) ? shift : 0.0));
}

// Frames until the output stays below the level for good.
size_t soundingLength(const std::vector<float>& s, float level = 1e-3f)
{
    // Scans from the end, so later quiet gaps do not matter; returns one past the last loud frame,
    // or 0 if no frame exceeds the level.
    for (size_t i = s.size(); i > 0; --i)
        if (std::fabs(s[i - 1]) > level)
            return i;
    return 0;
}

// Maps -24..+24 semitones onto 0..1 with 0 at 0.5, the Pitch default; +7 gives 31/48, about 0.646.
float pitchValue(int semitones) { return float(semitones + 24) / 48.0f; }

struct PitchCase {
    int32_t mode;
    int semitones;
    double sourceHz;
    double expectedHz;
};

TEST(StretcherAlgorithms, PitchOfEachAlgorithm)
{
    // Both Vocoder cases expect 261.62558 Hz whatever the source frequency, so its pitch follows
    // the played key 60 rather than the sample.
    const PitchCase cases[] = {
        {SP::Monophonic, 7, 220.0, 220.0 * std::exp2(7.0 / 12.0)},
        {SP::Cyclic, 12, 220.0, 440.0},
        {SP::Vocoder, 0, 150.0, 261.62558},
        {SP::Vocoder, 0, 300.0, 261.62558},
        {SP::Polyphonic, 0, 220.0, 220.0},
        {SP::Polyphonic, 5, 220.0, 220.0 * std::exp2(5.0 / 12.0)},
    };
    for (const PitchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " +" << c.semitones << " from " << c.sourceHz);
        StretcherRig rig;
        rig.plain(c.mode);
        rig.set(SP::Pitch, pitchValue(c.semitones));
        ASSERT_TRUE(rig.load(wav(rig.folder, "p.wav", pulses(c.sourceHz, 44100.0, 44100))));
        ASSERT_TRUE(rig.noteRecord(60));
        auto* voice = static_cast<Stretcher::Voice*>(rig.stretcher->head);
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->algorithm, c.mode);
        // 66150 frames is 1.5 s, enough to see where the one-second sample stops sounding.
        const std::vector<float> out = rig.collect(66150);
        // Lags 60..400 cover about 110 to 735 Hz at 44.1 kHz, which spans every expected pitch
        // here.
        const double hz = autocorrelationFrequency(out, 8000, 8192, 60, 400, 44100.0);
        EXPECT_NEAR(hz, c.expectedHz, c.expectedHz * 0.01);
        // The speed stays 1: the sample keeps its length, within a grain.
        EXPECT_NEAR(double(soundingLength(out, 0.01f)), 44100.0, 2100.0);
    }
}

TEST(StretcherAlgorithms, PolyphonicStretchKeepsThePitch)
{
    StretcherRig rig;
    rig.plain(SP::Polyphonic);
    // The source is 22050 frames and is expected to sound for 44100, so this Speed value halves
    // the playback rate.
    rig.set(SP::Speed, 0.25f);
    ASSERT_TRUE(rig.load(wav(rig.folder, "s.wav", sine(220.0, 44100.0, 22050))));
    ASSERT_TRUE(rig.noteRecord(60));
    const std::vector<float> out = rig.collect(60000);
    EXPECT_NEAR(zeroCrossingFrequency(std::vector<float>(out.begin() + 5000, out.begin() + 35000), 44100.0), 220.0,
                2.2);
    // Twice as long, within one grain (1 + 96 x 0.67^2 ms).
    const double grain = (1.0 + 96.0 * 0.67 * 0.67) * 0.001 * 44100.0;
    EXPECT_NEAR(double(soundingLength(out, 0.01f)), 44100.0, grain);
}

TEST(StretcherAlgorithms, MonophonicPlaysAsCyclicUntilIdleBuildsThePitchCurve)
{
    StretcherRig rig;
    rig.plain(SP::Cyclic);
    ASSERT_TRUE(rig.load(wav(rig.folder, "p.wav", pulses(220.0, 44100.0, 22050))));
    Sample* sample = rig.stretcher->currentSample();
    ASSERT_NE(sample, nullptr);
    EXPECT_NE(sample->findMetadata(int32_t(zel::fourCC("B3ta"))), nullptr);
    EXPECT_EQ(sample->findMetadata(int32_t(zel::fourCC("PitA"))), nullptr);
    // Switching to Monophonic only requests an analysis; until idle runs it, a new note still uses
    // Cyclic.
    rig.set(SP::Mode, float(SP::Monophonic) / 4.0f);
    EXPECT_TRUE(rig.stretcher->analysisRequested());
    ASSERT_TRUE(rig.noteRecord(60));
    EXPECT_EQ(static_cast<Stretcher::Voice*>(rig.stretcher->head)->algorithm, SP::Cyclic);
    // Controller 120 (all sound off) clears the voice before the next note.
    rig.midi(0xB0, 120, 0);
    rig.collect(8192);
    // idle performs the requested analysis, which stores the PitA metadata on the sample.
    rig.part->idle();
    EXPECT_FALSE(rig.stretcher->analysisRequested());
    EXPECT_NE(sample->findMetadata(int32_t(zel::fourCC("PitA"))), nullptr);
    ASSERT_TRUE(rig.noteRecord(60));
    EXPECT_EQ(static_cast<Stretcher::Voice*>(rig.stretcher->head)->algorithm, SP::Monophonic);
}

// The pitch of the pitch-synchronous algorithms is their grain rate; the
// formant ratio only sets how fast each grain reads the source.
TEST(StretcherAlgorithms, FormantAndKeyscaleKeepTheGrainRate)
{
    const struct {
        int32_t mode;
        float formant;
        float keyscale;
        int semitones;
        double expected;
    } cases[] = {{SP::Monophonic, 1.0f, 1.0f, 0, 220.0},   {SP::Monophonic, 0.5f, 0.5f, 12, 440.0},
                 {SP::Monophonic, 0.0f, 1.0f, 7, 329.628}, {SP::Vocoder, 1.0f, 1.0f, 0, 261.62558},
                 {SP::Vocoder, 0.5f, 0.5f, 12, 523.2512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " formant " << c.formant << " keyscale "
                                        << c.keyscale << " +" << c.semitones);
        StretcherRig rig;
        rig.plain(c.mode);
        rig.set(SP::Formant, c.formant);
        rig.set(SP::KeyFormant, c.keyscale);
        rig.set(SP::Pitch, pitchValue(c.semitones));
        ASSERT_TRUE(rig.load(wav(rig.folder, "p.wav", pulses(220.0, 44100.0, 88200))));
        ASSERT_TRUE(rig.noteRecord(60));
        auto* voice = static_cast<Stretcher::Voice*>(rig.stretcher->head);
        // The first 0.1 s is skipped so that grains started at note-on are not counted.
        rig.collect(4410);
        const int32_t before = voice->grainCount;
        rig.collect(22050);
        // Grains counted over 22050 frames (half a second), doubled, give grains per second, which
        // must equal the pitch; +7 semitones from 220 Hz gives 329.628.
        EXPECT_NEAR(double(voice->grainCount - before) * 2.0, c.expected, c.expected * 0.01 + 2.0);
    }
}

// A 4-beat loop whose file says 120 bpm, clicks on the beats and a quiet
// tone between them.
std::string clickLoop(StretcherRig& rig)
{
    using namespace fixtures;
    // 88200 frames is 2 s, four beats at 120 bpm, so each beat is 22050 frames long.
    std::vector<float> frames = sine(440.0, 44100.0, 88200, 0.1f);
    // Each click is 30 frames of alternating sign decaying with a 6-frame time constant, written
    // over the quiet tone.
    for (int beat = 0; beat < 4; ++beat)
        for (int k = 0; k < 30; ++k)
            frames[size_t(beat * 22050 + k)] = 0.9f * float(std::exp(-k / 6.0)) * (k % 2 ? -1.0f : 1.0f);
    // Frames go in as the raw bits of 32-bit floats, little-endian, matching format 3 with 32 bits
    // in the fmt chunk.
    Bytes data;
    for (float f : frames) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put(data, le32(bits));
    }
    // The tempo float is appended as raw bits after five 32-bit fields.
    Bytes acid = cat(le32(4), le32(60), le32(0), le32(0), le32(0));
    float tempo = 120.0f;
    uint32_t tempoBits;
    std::memcpy(&tempoBits, &tempo, 4);
    put(acid, le32(tempoBits));
    return rig.folder.write("clicks.wav", riff({{"fmt ", fmt(3, 1, 44100, 32)}, {"data", data}, {"acid", acid}}));
}

// Frames where the output first rises over the threshold after quiet.
std::vector<double> onsets(const std::vector<float>& s, float threshold, size_t gap)
{
    std::vector<double> at;
    size_t last = 0;
    // An onset is only taken after more than gap frames below the threshold; last tracks the
    // latest loud frame, so the tail of one click does not count again.
    for (size_t i = 0; i < s.size(); ++i)
        if (std::fabs(s[i]) > threshold && (at.empty() || i - last > gap)) {
            at.push_back(double(i));
            last = i;
        } else if (std::fabs(s[i]) > threshold) {
            last = i;
        }
    return at;
}

TEST(StretcherTempo, ClicksFollowTheHostTempo)
{
    for (const int32_t mode : {SP::Varispeed, SP::Polyphonic}) {
        for (const double tempo : {90.0, 120.0, 150.0}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " at " << tempo);
            StretcherRig rig;
            // Without plain(), the rig keeps its other defaults; only the filter is switched off.
            rig.set(SP::Mode, float(mode) / 4.0f);
            rig.set(SP::FiltOn, 0.0f);
            ASSERT_TRUE(rig.load(clickLoop(rig)));
            // The file's 120 bpm is read into Tempo, which shows 0.12 as 120.00.
            EXPECT_NEAR(rig.part->getParameter(SP::Tempo), 0.12f, 1e-6f);
            rig.info.setTempo(tempo);
            // The stretcher's speed becomes host tempo over file tempo, e.g. 90 / 120 = 0.75.
            rig.part->transportChanged(zelPlugin::kTransportTempoChanged, tempo);
            EXPECT_NEAR(rig.stretcher->speed(), tempo / 120.0, 1e-4);
            ASSERT_TRUE(rig.noteRecord(60));
            // At 90 bpm the beats come every 22050 x 120 / 90 = 29400 frames.
            const double spacing = 22050.0 * 120.0 / tempo;
            const std::vector<float> out = rig.collect(int32_t(spacing * 3.5));
            const std::vector<double> at = onsets(out, 0.1f, size_t(spacing / 2));
            ASSERT_GE(at.size(), 3u);
            // Varispeed resamples, so clicks land within 2 frames; Polyphonic places grains and is
            // allowed 2 ms, 88.2 frames.
            const double tolerance = mode == SP::Varispeed ? 2.0 : 0.002 * 44100.0;
            for (size_t k = 1; k < 3; ++k)
                EXPECT_NEAR(at[k] - at[k - 1], spacing, tolerance) << k;
            if (mode == SP::Polyphonic) {
                // Between clicks, from 0.3 to 0.7 of the spacing, the stretched tone must keep its
                // 440 Hz.
                const size_t from = size_t(at[0] + spacing * 0.3);
                const std::vector<float> tone(out.begin() + long(from), out.begin() + long(from + spacing * 0.4));
                EXPECT_NEAR(zeroCrossingFrequency(tone, 44100.0), 440.0, 4.4);
            }
        }
    }
}

} // namespace

} // namespace stretcher_algorithms_test
