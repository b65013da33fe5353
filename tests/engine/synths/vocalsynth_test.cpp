// VocalSynth in a patch with two recording children: the consonant source
// (records the notes it gets, at the frame it gets them) and a voice source
// playing white noise. Phoneme texts, the queue's timing, the phoneme keys,
// the fade at the last note-off and the formant response.
#include "BasslineVocalRigs.h"

#include "AllocationCounter.h"
#include "Q2ModuleFactory.h"
#include "SynthsLibrary.h"
#include "VocalSynth.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <thread>

namespace vocalsynth_test {

using namespace Zel::Q2;
using namespace bassvocal;

namespace {

// Counts its frames; every note-on is kept with the frame it arrived at.
class ConsonantProbe : public qxDSP {
public:
    // Reserving 1024 entries lets midiEvent record without reallocating inside no-allocation
    // scopes; events past that are dropped.
    ConsonantProbe(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) { notes.reserve(1024); }
    bool midiEvent(const uint8_t* bytes, int32_t, uint8_t) override
    {
        // Every event is kept, not only note-ons, as status and first data byte. frame is the
        // count of frames processed before the event, so events within one block share the block's
        // start frame.
        if (notes.size() < notes.capacity())
            notes.push_back({bytes[0], bytes[1], frames});
        return true;
    }
    int64_t process(float**, float**, int32_t n, uint32_t*, int32_t) override
    {
        frames += n;
        return 0;
    }
    struct Seen {
        uint8_t status;
        uint8_t key;
        int64_t frame;
    };
    std::vector<Seen> notes;
    int64_t frames = 0;
};

// White noise, uniform in -0.5..0.5, on both channels.
class NoiseProbe : public qxDSP {
public:
    NoiseProbe(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) {}
    // Adds the same sample to both channels at offset, mixing into what the buffers already hold;
    // the fixed seed gives the same noise on every run. Its variance of 1/12 is divided out in the
    // formant test.
    int64_t process(float**, float** channels, int32_t n, uint32_t* flags, int32_t offset) override
    {
        for (int32_t i = 0; i < n; ++i) {
            const float v = random.nextUnit() - 0.5f;
            channels[0][offset + i] += v;
            channels[1][offset + i] += v;
        }
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
        return 0;
    }
    zel::Random15 random{12345};
};

// Registers both probes as Instrument classes under the type names that VocalRig's patch XML uses.
void registerProbes()
{
    Q2Factory::registerClass("VsConsonantProbe", [](qxDSP* p, qxStreamInfo* i) -> qxDSP* { return new ConsonantProbe(p, i); },
                             Q2Factory::Instrument);
    Q2Factory::registerClass("VsNoiseProbe", [](qxDSP* p, qxStreamInfo* i) -> qxDSP* { return new NoiseProbe(p, i); },
                             Q2Factory::Instrument);
}

// Builds a Q2Instance and a patch whose part 0 is VocalSynth with Children="2", part 1 the
// consonant probe and part 2 the noise probe. Rendering calls the VocalSynth part directly rather
// than going through the instance.
struct VocalRig {
    explicit VocalRig(float rate = 44100.0f, int32_t block = 256) : blockSize(block)
    {
        Q2Factory::registerAll();
        registerSynths();
        registerProbes();
        info.setSampleRate(rate);
        info.setBlockSize(block);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        const std::string xml = "<Q2Patch><Q2Part Type=\"VocalSynth\" Children=\"2\"/>"
                                "<Q2Part Type=\"VsConsonantProbe\"/><Q2Part Type=\"VsNoiseProbe\"/></Q2Patch>";
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        EXPECT_NE(patch, nullptr);
        instance->addPatch(patch);
        vocal = dynamic_cast<VocalSynth*>(patch->getPart(0));
        consonant = dynamic_cast<ConsonantProbe*>(patch->getPart(1));
        EXPECT_NE(vocal, nullptr);
        EXPECT_NE(consonant, nullptr);
        // The output buffers hold exactly one block, so render must not be asked for more than
        // blockSize frames.
        for (auto& c : out)
            c.assign(size_t(block), 0.0f);
    }
    void render(int32_t frames = 0)
    {
        frames = frames > 0 ? frames : blockSize;
        for (auto& c : out)
            std::fill(c.begin(), c.end(), 0.0f);
        float* channels[2] = {out[0].data(), out[1].data()};
        // Each call starts from the silent flag so a test can see whether anything cleared it.
        flags = zelPlugin::kProcessOutputSilent;
        vocal->process(nullptr, channels, frames, &flags, 0);
        // rendered is the running frame total, used as the time origin in the queue-timing test.
        rendered += frames;
    }
    std::vector<float> collect(int32_t frames, int channel = 0)
    {
        std::vector<float> all;
        while (frames > 0) {
            // Splits the request into blocks of at most blockSize, matching the buffers' length.
            const int32_t n = std::min(frames, blockSize);
            render(n);
            all.insert(all.end(), out[channel].begin(), out[channel].begin() + n);
            frames -= n;
        }
        return all;
    }
    // Property 8 holds the phoneme text; the size passed counts the terminating zero, so "a 0" is
    // stored with size 4.
    bool text(const std::string& t) { return vocal->setProperty(8, t.c_str(), uint32_t(t.size() + 1)); }
    void note(int key, int velocity = 100) { noteRecord(vocal, key, velocity); }
    void off(int key)
    {
        // A note-off with velocity 64.
        const uint8_t m[3] = {0x80, uint8_t(key), 64};
        vocal->midiEvent(m, 0, 0);
    }
    // Truncates: at 44100 Hz, ms(100) is 4410 frames and ms(109) is 4806.
    int32_t ms(double m) const { return int32_t(info.getSampleRate() * 0.001f * float(m)); }

    int32_t blockSize;
    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    VocalSynth* vocal = nullptr;
    ConsonantProbe* consonant = nullptr;
    std::vector<float> out[2];
    uint32_t flags = 0;
    int64_t rendered = 0;
};

// RMS over [from, to); to must exceed from.
double rms(const std::vector<float>& s, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < to; ++i)
        e += double(s[i]) * s[i];
    return std::sqrt(e / double(to - from));
}

// Copies steps up to the first negative phoneme or all kSlots, the way the sequence marks its end.
std::vector<PhonemeStep> stepsOf(const PhonemeSequence& s)
{
    std::vector<PhonemeStep> v;
    for (int i = 0; i < PhonemeSequence::kSlots && s.steps[i].phoneme >= 0; ++i)
        v.push_back(s.steps[i]);
    return v;
}

// Each step reads a phoneme, its transition and then the delay of the following step. So "s 0 100
// a 30 0" gives s with transition 0, then a with delay 100 and transition 30. The first step's
// delay is the preloaded 0 in every case.
TEST(VocalSynth, PhonemeTextsParseThreeTokensPerStep)
{
    const struct {
        const char* text;
        std::vector<std::array<int32_t, 3>> steps; // delay, transition, phoneme
    } cases[] = {
        {"s 0 100 a 30 0", {{0, 0, 31}, {100, 30, 7}}},
        {"xyz", {{0, 10, 0}}},           // unknown word: STOP; the transition keeps the slot's 10
        {"la", {{0, 10, 0}}},            // one word naming no phoneme
        {"a a a", {{0, 7, 7}, {7, 25, -1}}}, // a word in any place is its index
        {"12 5", {{0, 5, 12}}},         // a number in the phoneme place is an index
        {"ah2ee", {{0, 2, 9}}},         // digits end words
        {"s 5", {{0, 5, 31}}},          // the next delay keeps its 80
        {"a 1 2   \t\n", {{0, 1, 7}}},  // trailing blanks start no step
        {"", {}},
    };
    for (const auto& c : cases) {
        PhonemeSequence s;
        // Known values are preloaded so the cases show which fields parse leaves as they were.
        s.steps[0] = {0, 10, 17};
        s.steps[1] = {80, 25, 9};
        s.steps[2] = {0, 0, -1};
        VocalSynth::parse(c.text, std::strlen(c.text), s);
        std::vector<PhonemeStep> got = stepsOf(s);
        std::vector<std::array<int32_t, 3>> want;
        // Expected steps with a negative phoneme are dropped, since stepsOf stops at them.
        for (const auto& w : c.steps)
            if (w[2] >= 0)
                want.push_back(w);
        ASSERT_EQ(got.size(), want.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].delay, want[i][0]) << c.text << " " << i;
            EXPECT_EQ(got[i].transition, want[i][1]) << c.text << " " << i;
            EXPECT_EQ(got[i].phoneme, want[i][2]) << c.text << " " << i;
        }
        if (std::string(c.text) == "s 5") {
            EXPECT_EQ(s.steps[1].delay, 80);
        }
    }
    // The lookup is case-sensitive: "EE" does not match "ee" and gives 0, the same index as an
    // unknown word.
    EXPECT_EQ(VocalSynth::findPhoneme("ee", 2), 13);
    EXPECT_EQ(VocalSynth::findPhoneme("START", 5), 42);
    EXPECT_EQ(VocalSynth::findPhoneme("EE", 2), 0);
}

TEST(VocalSynth, TheDefaultSequenceAndTextsSetOnThePart)
{
    VocalRig rig;
    // The part registers as a MidiRouter; its default sequence has two steps, the second with
    // phoneme 9.
    EXPECT_STREQ(rig.patch->getPartSlot(0)->typeName, "VocalSynth");
    EXPECT_EQ(rig.patch->getPartSlot(0)->category, Q2Factory::MidiRouter);
    EXPECT_EQ(stepsOf(*rig.vocal->latestSequence()).size(), 2u);
    EXPECT_EQ(rig.vocal->latestSequence()->steps[1].phoneme, 9);
    // Until a text is set, property 8 reads as null with size 0.
    int32_t size = -1;
    EXPECT_EQ(rig.vocal->getProperty(8, &size), nullptr);
    EXPECT_EQ(size, 0);
    ASSERT_TRUE(rig.text("a 0"));
    EXPECT_STREQ(static_cast<const char*>(rig.vocal->getProperty(8, &size)), "a 0");
    EXPECT_EQ(size, 4);
    // One byte clears: an empty sequence; notes still reach the children.
    const char zero = 0;
    ASSERT_TRUE(rig.vocal->setProperty(8, &zero, 1));
    EXPECT_EQ(rig.vocal->getProperty(8, &size), nullptr);
    EXPECT_TRUE(stepsOf(*rig.vocal->latestSequence()).empty());
    // Only property 8 is accepted.
    EXPECT_FALSE(rig.vocal->setProperty(9, "x", 2));
    rig.collect(rig.ms(100));
    const size_t before = rig.consonant->notes.size();
    rig.note(60);
    rig.collect(rig.ms(100));
    ASSERT_EQ(rig.consonant->notes.size(), before + 1);
    EXPECT_EQ(rig.consonant->notes.back().key, 60);
    // With an empty sequence a note queues nothing.
    EXPECT_EQ(rig.vocal->pendingEntries(), 0);
}

TEST(VocalSynth, ASequenceQueuesItsStepsAtTheirTimes)
{
    VocalRig rig;
    ASSERT_TRUE(rig.text("s 0 100 a 30 0"));
    rig.collect(rig.ms(100)); // the STOP of prepare
    rig.consonant->notes.clear();
    // t0 is the frame total just before the note; the expected times are relative to it.
    const int64_t t0 = rig.rendered;
    rig.note(60);
    rig.collect(rig.ms(400));
    // The note itself, then y (the locus of s), s, s after 109 ms, a after 100 ms.
    const struct {
        uint8_t status;
        int key;
        int64_t at;
    } want[] = {{0x10, 60, 0}, {0x90, 14 + 67, 0}, {0x90, 98, 0}, {0x90, 98, rig.ms(109)},
                {0x90, 7 + 67, rig.ms(109) + rig.ms(100)}};
    ASSERT_EQ(rig.consonant->notes.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(rig.consonant->notes[i].status, want[i].status) << i;
        EXPECT_EQ(rig.consonant->notes[i].key, want[i].key) << i;
        EXPECT_EQ(rig.consonant->notes[i].frame - t0, want[i].at) << i;
    }
    // 7 is the index of "a", the last phoneme in the text.
    EXPECT_EQ(rig.vocal->getLastApplied(), 7);
    // A legato note does not restart the sequence.
    rig.note(62);
    rig.collect(rig.ms(300));
    // Exactly one more event reaches the child: the new note itself.
    EXPECT_EQ(rig.consonant->notes.size(), std::size(want) + 1);
}

TEST(VocalSynth, TheLastNoteOffDropsPendingEntriesAndFades)
{
    VocalRig rig;
    // "ee" is due 2000 ms after "a", so it is still queued when the key is released about 350 ms
    // in.
    ASSERT_TRUE(rig.text("a 0 2000 ee 0 0"));
    rig.collect(rig.ms(100));
    rig.note(60);
    rig.collect(rig.ms(300));
    EXPECT_EQ(rig.vocal->getLastApplied(), 7);
    EXPECT_GT(rig.vocal->pendingEntries(), 0);
    const auto before = rig.collect(rig.ms(50));
    rig.off(60);
    // The note-off drops queued entries, leaving at most two.
    EXPECT_LE(rig.vocal->pendingEntries(), 2);
    const auto after = rig.collect(rig.ms(3000));
    EXPECT_EQ(rig.vocal->getLastApplied(), 0); // "ee" never came
    const double level = rms(before, 0, before.size());
    // The fade must be below 45% of the held level 10–15 ms after the note-off, and below 1% by
    // 60–70 ms.
    EXPECT_LT(rms(after, size_t(rig.ms(10)), size_t(rig.ms(15))), 0.45 * level);
    EXPECT_LT(rms(after, size_t(rig.ms(60)), size_t(rig.ms(70))), 0.01 * level);
}

TEST(VocalSynth, PhonemeKeysSpeakSinglePhonemes)
{
    const struct {
        int key;
        int velocity;
        int phoneme;
    } cases[] = {{79, 127, 0}, {86, 127, 7}, {92, 1, 13}, {121, 64, 42}};
    for (const auto& c : cases) {
        VocalRig rig;
        rig.collect(rig.ms(100));
        rig.consonant->notes.clear();
        rig.note(c.key, c.velocity);
        rig.collect(rig.ms(50));
        EXPECT_EQ(rig.vocal->getLastApplied(), c.phoneme) << c.key;
        for (const auto& n : rig.consonant->notes)
            EXPECT_NE(n.status, 0x10) << "phoneme keys are not passed on";
    }
    VocalRig rig;
    rig.collect(rig.ms(100));
    const size_t seen = rig.consonant->notes.size();
    // Key 122 lies past the phoneme keys and sends nothing at all to the child.
    rig.note(122);
    rig.collect(rig.ms(50));
    EXPECT_EQ(rig.consonant->notes.size(), seen);
}

TEST(VocalSynth, TheQueueKeepsAtMostSixtyThreeEntries)
{
    VocalRig rig;
    for (int i = 0; i < 70; ++i)
        rig.note(79 + 31, 100); // "s": four entries each
    EXPECT_EQ(rig.vocal->pendingEntries(), VocalSynth::kQueueSize - 1);
    rig.collect(rig.ms(100));
}

// The all-pole lattice of the row, in double, on an impulse: its response at
// normalised frequency w, with n interleaved state sets (H(z^n)).
std::vector<double> latticeImpulse(const float* k, float gain, int32_t length)
{
    // Runs the stages from the last down to the first. Each s[i + 1] is written from the old s[i]
    // before s[0] takes the new output, giving one sample of delay per stage.
    std::vector<double> h(static_cast<size_t>(length));
    double s[VocalSynth::kOrder + 1] = {};
    for (int32_t t = 0; t < length; ++t) {
        double x = t == 0 ? gain : 0.0;
        for (int i = VocalSynth::kOrder - 1; i >= 0; --i) {
            x -= k[i] * s[i];
            s[i + 1] = k[i] * x + s[i];
        }
        s[0] = x;
        h[size_t(t)] = x;
    }
    return h;
}

// Squared magnitude of the DTFT of h at w radians per sample, by direct summation over every tap.
double magnitude2(const std::vector<double>& h, double w)
{
    std::complex<double> sum = 0.0;
    for (size_t t = 0; t < h.size(); ++t)
        sum += h[t] * std::polar(1.0, -w * double(t));
    return std::norm(sum);
}

TEST(VocalSynth, NoiseThroughAPhonemeFollowsItsAllPoleResponse)
{
    const struct {
        int key;
        int phoneme;
        float formant;
    } cases[] = {{86, 7, 0.5f}, {92, 13, 0.8f}, {81, 2, 0.2f}};
    // Keys 86, 92 and 81 speak phonemes 7, 13 and 2; each case builds a fresh rig with its own
    // Formant setting.
    for (const auto& [key, phoneme, formant] : cases) {
        VocalRig rig;
        const double rate = 44100.0;
        rig.vocal->setParameter(VocalSynth::Formant, formant);
        rig.collect(rig.ms(100));
        rig.note(key, 127);
        rig.collect(rig.ms(300)); // coefficients and gate settle
        // The reference: the row at the formant factor, the body high-pass.
        const PhonemeRow& row = VocalSynth::phoneme(phoneme);
        const float factor = rig.vocal->getFormantFactor();
        float k[VocalSynth::kOrder];
        // Coefficient i is read at position i × factor in the row with linear interpolation, and
        // past 18 the last coefficient is used. For example, factor 1.2 and i = 4 give p = 4.8, so
        // k = c4 + 0.8 × (c5 − c4).
        for (int i = 0; i < VocalSynth::kOrder; ++i) {
            const float p = float(i) * factor;
            const int j = int(p);
            k[i] = j > 18 ? row.coefficients[19] : row.coefficients[j] + (row.coefficients[j + 1] - row.coefficients[j]) * (p - float(j));
        }
        const auto h = latticeImpulse(k, row.gain, 8192);
        // The lattice runs once every n samples, so the reference evaluates its response at n
        // times the frequency.
        const int n = rig.vocal->getRateDivisions();
        ASSERT_EQ(n, 3);
        // c is the coefficient of the one-pole high-pass (1 − z⁻¹) / (1 − (1 − c) z⁻¹) that
        // reference multiplies in.
        const double c = ((std::pow(std::exp(6.4 - 1.1) / rate, 2) - std::exp(6.4 - 1.1) / rate) * 17.7 + 6.2831855) *
                         std::exp(6.4 - 1.1) / rate;
        auto reference = [&](double f) {
            const double w = 2.0 * M_PI * f / rate;
            const std::complex<double> z1 = std::polar(1.0, -w);
            const double hp = std::norm((1.0 - z1) / (1.0 - (1.0 - c) * z1));
            return magnitude2(h, w * n) * hp;
        };
        // Measured: averaged Hann periodograms of the output over white noise of variance 1/12.
        const int32_t N = 8192, K = 24;
        // 24 segments of 8192 frames, about 4.5 s at 44100 Hz.
        const auto s = rig.collect(N * K);
        double windowPower = 0.0;
        for (int32_t i = 0; i < N; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / N);
            windowPower += w * w;
        }
        auto measured = [&](double f) {
            double sum = 0.0;
            for (int32_t seg = 0; seg < K; ++seg) {
                std::complex<double> x = 0.0;
                for (int32_t i = 0; i < N; ++i) {
                    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / N);
                    x += w * s[size_t(seg * N + i)] * std::polar(1.0, -2.0 * M_PI * f * i / rate);
                }
                sum += std::norm(x);
            }
            // Dividing by the window power and by the noise variance 1/12 turns the averaged
            // periodogram into an estimate of the squared response.
            return sum / K / (windowPower / 12.0);
        };
        // The strongest peaks of the reference between 150 Hz and 7 kHz.
        std::vector<std::pair<double, double>> peaks;
        double prev2 = 0.0, prev1 = 0.0;
        for (double f = 150.0; f < 7000.0; f += 5.0) {
            const double r = reference(f);
            // A local maximum on the 5 Hz grid is stored at the previous frequency, value first,
            // so sorting ranks peaks by strength.
            if (prev1 > prev2 && prev1 >= r)
                peaks.push_back({prev1, f - 5.0});
            prev2 = prev1;
            prev1 = r;
        }
        // Sorting through reverse iterators puts the strongest peak first.
        std::sort(peaks.rbegin(), peaks.rend());
        ASSERT_GE(peaks.size(), 5u) << phoneme;
        for (size_t i = 0; i < 5; ++i) {
            // Refine the reference peak to 1 Hz.
            double best = peaks[i].second, bestValue = 0.0;
            for (double f = peaks[i].second - 5.0; f <= peaks[i].second + 5.0; f += 0.5)
                if (reference(f) > bestValue) {
                    bestValue = reference(f);
                    best = f;
                }
            // At each of the five strongest peaks, measured and reference must agree within 3 dB.
            const double ratio = 10.0 * std::log10(measured(best) / bestValue);
            EXPECT_LT(std::fabs(ratio), 3.0) << "phoneme " << phoneme << " peak at " << best << " Hz";
        }
    }
}

TEST(VocalSynth, StereoSwitchGivesTheRightChannelItsOwnLattice)
{
    VocalRig rig;
    rig.collect(rig.ms(100));
    rig.note(86, 127);
    rig.collect(rig.ms(100));
    auto l = rig.collect(1024, 0);
    // With Stereo off, both channels come from one lattice and must match sample for sample.
    rig.vocal->setParameter(VocalSynth::Stereo, 0.0f);
    rig.render();
    EXPECT_EQ(rig.out[0], rig.out[1]);
    rig.vocal->setParameter(VocalSynth::Stereo, 1.0f);
    rig.collect(rig.ms(50));
    rig.render();
    EXPECT_NE(rig.out[0], rig.out[1]); // the same noise, but a lattice that started later
    EXPECT_GT(peakOf(rig.out[1]), 0.0f);
}

TEST(VocalSynth, ACallLongerThanTheBlockIsRenderedWhole)
{
    // With 64-frame blocks, a 256-frame call must still fill its last quarter with at least 10% of
    // the first quarter's RMS.
    VocalRig rig(44100.0f, 64);
    rig.note(86, 127);
    rig.collect(rig.ms(100));
    std::vector<float> left(256, 0.0f), right(256, 0.0f);
    float* channels[2] = {left.data(), right.data()};
    uint32_t flags = zelPlugin::kProcessOutputSilent;
    rig.vocal->process(nullptr, channels, 256, &flags, 0);
    EXPECT_GT(rms(left, 192, 256), 0.1 * rms(left, 0, 64));
}

TEST(VocalSynth, ProcessAndMidiAllocateNothingWithChildren)
{
    VocalRig rig;
    // A four-step text keeps the queue busy while notes and phoneme keys alternate inside the
    // scope.
    ASSERT_TRUE(rig.text("s 0 10 a 30 0 t 5 20 ee 0 0"));
    rig.render();
    zel::test::NoAllocationScope scope("VocalSynth");
    for (int i = 0; i < 20; ++i) {
        rig.note(60 + i % 3);
        // 79 + (i × 7) % 43 stays within the phoneme keys 79..121.
        rig.note(79 + (i * 7) % 43, 100);
        rig.render(100);
        rig.off(60 + i % 3);
        rig.render();
    }
}

TEST(VocalSynth, ATextSetFromAnotherThreadWhileNotesStartIsSafe)
{
    VocalRig rig;
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        // The editor cycles through the texts, the empty one included, reading property 8 back
        // after each set, while this thread starts and ends notes in 64-frame blocks.
        const char* texts[] = {"s 0 10 a 30 0", "l 10 80 ah 25 0", "", "ee 1 1 oo 2 2 t 3 3"};
        int i = 0;
        while (!stop.load()) {
            rig.text(texts[i++ % 4]);
            int32_t size = 0;
            rig.vocal->getProperty(8, &size);
        }
    });
    for (int i = 0; i < 400; ++i) {
        rig.note(60);
        rig.render(64);
        rig.off(60);
        rig.render(64);
    }
    stop = true;
    editor.join();
    // Whichever text was applied last, the sequence has at most six steps.
    EXPECT_LE(stepsOf(*rig.vocal->latestSequence()).size(), 6u);
}

} // namespace

} // namespace vocalsynth_test
