// Metronome clicks on the song position's grid and the tuning reference's tone.
#include "EffectPatchRig.h"
#include "EffectSignals.h"
#include "Metronome.h"
#include "Q2Instance.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace metronome_test {

using namespace Zel::Q2;

namespace {

// Every expected frame number assumes this rate: at 120 bpm, a quarter is 22050 frames.
constexpr float kRate = 44100.0f;

struct ClickRun {
    std::vector<float> left, right;
};

// The metronome on its own stream information at 120 bpm, run from song
// position 0 in blocks; the stream information advances after each block.
ClickRun runMetronome(Metronome& m, qxStreamInfo& info, int32_t frames, int32_t block)
{
    // Buffers start zeroed and are processed in place, so any nonzero frame is metronome output.
    ClickRun out{std::vector<float>(size_t(frames)), std::vector<float>(size_t(frames))};
    for (int32_t at = 0; at < frames; at += block) {
        // The last block is shortened when frames is not a multiple of block.
        const int32_t n = std::min(block, frames - at);
        float* channels[2] = {out.left.data() + at, out.right.data() + at};
        uint32_t flags = 0;
        m.process(channels, channels, n, &flags, 0);
        // Advancing moves the song position the metronome reads on its next call; without it,
        // every block would start at the same position.
        info.advance(n);
    }
    return out;
}

// First frames of clicks: a sounding frame after at least 1000 silent ones.
std::vector<int32_t> onsets(const std::vector<float>& x)
{
    std::vector<int32_t> found;
    // Starting the count at 1000 lets a click at frame 0 count as an onset.
    int32_t silent = 1000;
    for (size_t i = 0; i < x.size(); ++i) {
        // Only exact zeros count as silence, so a click's decaying tail keeps resetting the
        // counter.
        if (x[i] == 0.0f) {
            ++silent;
            continue;
        }
        if (silent >= 1000)
            found.push_back(int32_t(i));
        silent = 0;
    }
    return found;
}

struct MetronomeRig {
    // barLength is in quarters: 4 for 4/4 and 3.5 for 7/8.
    explicit MetronomeRig(double barLength = 4.0)
    {
        effecttest::setStream(info, kRate, 512);
        info.setTempo(120.0);
        info.setBarLength(barLength);
        // The metronome gets a null first argument and the rig's own stream information, and On is
        // set so clicks sound from the first block.
        m = std::make_unique<Metronome>(nullptr, &info);
        m->setParameter(MetronomeParameters::On, 1.0f);
    }
    qxStreamInfo info;
    std::unique_ptr<Metronome> m;
};

// Rising zero crossings, linearly placed, give the frequency.
double measuredFrequency(const std::vector<float>& x, double rate, size_t from)
{
    double first = -1.0, last = -1.0;
    int32_t crossings = 0;
    for (size_t i = from + 1; i < x.size(); ++i) {
        if (x[i - 1] <= 0.0f && x[i] > 0.0f) {
            // Linear interpolation between the two samples: a crossing from -0.2 to 0.6 lands a
            // quarter of the way along, at i - 0.75.
            const double at = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // Counts whole periods between the first and last crossing. For example, 3 crossings spanning
    // 200 samples at 44100 give 2 × 44100 / 200 = 441 Hz. Fewer than two crossings give 0.
    return crossings > 1 ? double(crossings - 1) * rate / (last - first) : 0.0;
}

} // namespace

TEST(Metronome, ClicksEveryQuarterOneFrameAfterTheGridPoint)
{
    // Blocks of 441 and 64 frames put block edges in other places relative to the 22050-frame
    // grid, so onsets must not depend on block size.
    for (int32_t block : {512, 441, 64}) {
        SCOPED_TRACE(block);
        MetronomeRig rig;
        // Ten seconds at 120 bpm is 20 quarters.
        const ClickRun run = runMetronome(*rig.m, rig.info, 5 * 88200, block);
        const std::vector<int32_t> found = onsets(run.left);
        ASSERT_GE(found.size(), 20u);
        for (size_t k = 1; k < found.size(); ++k)
            EXPECT_EQ(found[k], int32_t(22050 * k) + 1) << k;
        EXPECT_EQ(run.left, run.right);
    }
}

TEST(Metronome, AccentedFirstBeatHasTheHigherPitch)
{
    MetronomeRig rig;
    const float lambda = rig.m->level();
    EXPECT_FLOAT_EQ(lambda, 0.25f); // Level -12 dB
    const ClickRun run = runMetronome(*rig.m, rig.info, 2 * 88200 + 1000, 512);
    // This is the per-sample decay factor. The first sounding frame is already one step into the
    // decay, hence amplitude × level × d.
    const double d = std::exp(-std::exp(7.0 - 4.5 * 0.5) / 44100.0);
    struct Case {
        int32_t onset;
        double amplitude;
        double halfPeriod;
    };
    // Beat 4 is the second bar's first; beats 5 and 6 are plain.
    const Case cases[] = {{4 * 22050 + 1, 1.14, 22.05}, {5 * 22050 + 1, 0.86, 44.1}, {6 * 22050 + 1, 0.86, 44.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onset);
        // The frame before each onset is silent, so the click starts exactly there.
        EXPECT_EQ(run.left[size_t(c.onset - 1)], 0.0f);
        EXPECT_NEAR(run.left[size_t(c.onset)], c.amplitude * lambda * d, 1e-6);
        // Sign changes once every half-period.
        std::vector<int32_t> flips;
        for (int32_t i = c.onset + 1; i < c.onset + 600; ++i)
            if ((run.left[size_t(i)] > 0.0f) != (run.left[size_t(i - 1)] > 0.0f))
                flips.push_back(i - c.onset);
        ASSERT_GE(flips.size(), 5u);
        for (size_t k = 0; k < 5; ++k)
            EXPECT_EQ(flips[k], int32_t(std::floor(double(k + 1) * c.halfPeriod))) << k;
    }
}

TEST(Metronome, SevenEightClicksEveryEighth)
{
    // A bar of 3.5 quarters makes 77175 frames per bar, with clicks every eighth, 11025 frames
    // apart.
    MetronomeRig rig(3.5);
    const ClickRun run = runMetronome(*rig.m, rig.info, 2 * 77175 + 2000, 512);
    const std::vector<int32_t> found = onsets(run.left);
    ASSERT_GE(found.size(), 14u);
    for (size_t k = 1; k < found.size(); ++k) {
        EXPECT_EQ(found[k], int32_t(11025 * k) + 1) << k;
        // The bar's first eighth (every seventh) is the accented one.
        const float first = std::fabs(run.left[size_t(found[k])]);
        // Every seventh onset is the bar's first eighth and carries the 1.14 accent. The 0.01
        // tolerance absorbs the one step of decay on that frame.
        EXPECT_NEAR(first, (k % 7 == 0 ? 1.14f : 0.86f) * 0.25f, 0.01f) << k;
    }
}

TEST(Metronome, OffOrSilentLevelAddsNothing)
{
    MetronomeRig rig;
    // Level 0 silences clicks even with On set. After that, On 0 with a nonzero level also gives
    // no onset and zero amplitude.
    rig.m->setParameter(MetronomeParameters::Level, 0.0f);
    ClickRun run = runMetronome(*rig.m, rig.info, 88200, 512);
    EXPECT_TRUE(onsets(run.left).empty());
    rig.m->setParameter(MetronomeParameters::Level, 0.5f);
    rig.m->setParameter(MetronomeParameters::On, 0.0f);
    // The stream position keeps running from the first call; no reset is needed, because no click
    // may appear anywhere.
    run = runMetronome(*rig.m, rig.info, 88200, 512);
    EXPECT_TRUE(onsets(run.left).empty());
    EXPECT_EQ(rig.m->amplitude(), 0.0f);
}

namespace {

// An instance that counts the 'play' notices it receives.
class PlayCountingInstance : public Q2Instance {
public:
    using Q2Instance::Q2Instance;
    // Counts only one-byte "play" sets, keeps the byte, and always forwards to the base class so
    // the instance otherwise behaves as usual.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override
    {
        if (id == zel::fourCC("play") && size == 1) {
            plays.fetch_add(1);
            lastPlay.store(*static_cast<const uint8_t*>(data));
        }
        return Q2Instance::setProperty(id, data, size);
    }
    std::atomic<int32_t> plays{0};
    std::atomic<int32_t> lastPlay{-1};
};

} // namespace

TEST(Metronome, OutputBusAndPlayNotices)
{
    effecttest::InstanceRig base; // registers the modules
    qxStreamInfo info;
    effecttest::setStream(info, kRate, 512);
    info.setTempo(120.0);
    info.setNumInputs(2);
    // Six outputs: the main pair on channels 0–1, with bus channels up to 4–5. Bus 2 is enabled
    // below.
    info.setNumOutputs(6);
    auto instance = std::make_unique<PlayCountingInstance>(nullptr, &info);
    instance->prepare(nullptr);
    instance->getStreamManager()->setBusEnabled(2, true);
    const std::string xml = "<Q2Patch><Q2Part Type=\"Metronome\"/></Q2Patch>";
    Q2Patch* patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(patch, nullptr);
    instance->addPatch(patch);
    qxDSP* metronome = patch->getPart(0);
    // Routes the clicks to an output bus; the test then finds them on channels 4–5 and nothing on
    // the main pair.
    metronome->setParameter(MetronomeParameters::OutputBus, 3.0f / 16.0f);

    std::vector<std::vector<float>> host(6, std::vector<float>(512));
    float* channels[6];
    for (int c = 0; c < 6; ++c)
        channels[c] = host[size_t(c)].data();
    // Each block passes no input and advances the stream afterwards.
    auto block = [&] {
        uint32_t flags = 0;
        instance->process(nullptr, channels, 512, &flags, 0);
        info.advance(512);
    };
    block();
    // No play notice arrives while the metronome is off.
    EXPECT_EQ(instance->plays.load(), 0);
    metronome->setParameter(MetronomeParameters::On, 1.0f);
    float bus = 0.0f, main = 0.0f;
    for (int i = 0; i < 100; ++i) {
        block();
        for (int c = 0; c < 2; ++c)
            for (float v : host[size_t(c)])
                main = std::max(main, std::fabs(v));
        for (int c = 4; c < 6; ++c)
            for (float v : host[size_t(c)])
                bus = std::max(bus, std::fabs(v));
    }
    // Switching On sends exactly one notice, valued 1, across 100 blocks. Switching off sends one
    // valued 0.
    EXPECT_EQ(instance->plays.load(), 1);
    EXPECT_EQ(instance->lastPlay.load(), 1);
    EXPECT_GT(bus, 0.1f);
    EXPECT_EQ(main, 0.0f);
    metronome->setParameter(MetronomeParameters::On, 0.0f);
    for (int i = 0; i < 5; ++i)
        block();
    EXPECT_EQ(instance->plays.load(), 2);
    EXPECT_EQ(instance->lastPlay.load(), 0);

    // Clicks into a bus leave the patch's flags alone.
    metronome->setParameter(MetronomeParameters::On, 1.0f);
    // Back to position 0, so a click falls in this block.
    info.setPosition(0.0);
    std::vector<float> l(512), r(512);
    float* patchChannels[2] = {l.data(), r.data()};
    const uint32_t silent = zelPlugin::kProcessInputSilent | zelPlugin::kProcessOutputSilent;
    uint32_t flags = silent;
    // Processing the part directly, the clicks go to the bus, so the patch channels stay zero and
    // the silence flags pass through unchanged.
    metronome->process(patchChannels, patchChannels, 512, &flags, 0);
    EXPECT_EQ(flags, silent);
    EXPECT_EQ(l, std::vector<float>(512, 0.0f));
    instance->removePatch(patch, true);
}

TEST(TuningReference, ToneOfTheNoteAtEveryRate)
{
    struct Case {
        float rate;
        int32_t note;
        double hz;
    };
    // Note 69 is 440 Hz, and each 12 notes double it; three rates check that the tone stays in
    // tune at every rate.
    const Case cases[] = {{44100.0f, 69, 440.0}, {48000.0f, 69, 440.0}, {96000.0f, 69, 440.0},
                          {44100.0f, 81, 880.0}, {48000.0f, 57, 220.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, note " << c.note);
        effecttest::EffectRig<TuningReference> rig(c.rate);
        rig.fx->setParameter(TuningReferenceParameters::Note, float(c.note) / 127.0f);
        rig.fx->setParameter(TuningReferenceParameters::On, 1.0f);
        effecttest::StereoRun run(std::vector<float>(size_t(c.rate * 2)), std::vector<float>(size_t(c.rate * 2)));
        run.through(*rig.fx, 512);
        // Measured from half a second in, to within 0.05 %.
        const double f = measuredFrequency(run.left, c.rate, size_t(c.rate / 2));
        EXPECT_NEAR(f, c.hz, c.hz * 0.0005);
        // Near -12 dB: the peak is about half the level's square, 0.5 * 0.25.
        float peak = 0.0f;
        // The peak is taken over the second second only.
        for (size_t i = size_t(c.rate); i < run.left.size(); ++i)
            peak = std::max(peak, std::fabs(run.left[i]));
        EXPECT_NEAR(peak, 0.125f, 0.01f);
        EXPECT_EQ(run.left, run.right);
    }
    effecttest::EffectRig<TuningReference> high(44100.0f);
    high.fx->setParameter(TuningReferenceParameters::Note, 81.0f / 127.0f);
    // 0.0399 equals 2 × 880 / 44100, so the increment is twice the frequency over the rate.
    EXPECT_NEAR(high.fx->phaseIncrement(), 0.0399f, 1e-4f);
}

TEST(TuningReference, SwitchedOffItGlidesOutThenLeavesTheSignal)
{
    effecttest::EffectRig<TuningReference> rig;
    rig.fx->setParameter(TuningReferenceParameters::On, 1.0f);
    // Half a second of running so the tone is sounding before it is switched off.
    effecttest::StereoRun warm(std::vector<float>(22050), std::vector<float>(22050));
    warm.through(*rig.fx, 512);
    rig.fx->setParameter(TuningReferenceParameters::On, 0.0f);
    effecttest::StereoRun fade(std::vector<float>(88200), std::vector<float>(88200));
    fade.through(*rig.fx, 512);
    // No jump: the first frames still sound, the amplitude falls to nothing.
    EXPECT_GT(std::fabs(fade.left[20]) + std::fabs(fade.left[40]), 0.01f);
    EXPECT_LT(rig.fx->currentAmplitude(), 1e-8f);
    const std::vector<float> input = effecttest::sine(300.0, 44100.0, 4096, 0.3);
    effecttest::StereoRun after(input, input);
    // With the tone faded out, the input passes bit-exact even when kProcessOutputSilent is passed
    // in.
    after.through(*rig.fx, 512, zelPlugin::kProcessOutputSilent);
    EXPECT_EQ(after.left, input);
}

TEST(TuningReference, PatchFadeOutSwitchesTheToneOff)
{
    effecttest::EffectRig<TuningReference> rig;
    rig.fx->setParameter(TuningReferenceParameters::On, 1.0f);
    // Q2zz switches the tone off and is accepted; Q2zy is refused.
    EXPECT_TRUE(rig.fx->setProperty(zel::fourCC("Q2zz"), nullptr, 0));
    EXPECT_EQ(rig.fx->getParameter(TuningReferenceParameters::On), 0.0f);
    EXPECT_FALSE(rig.fx->setProperty(zel::fourCC("Q2zy"), nullptr, 0));
    // After Q2zz, the tone still fades out over the run rather than stopping.
    effecttest::StereoRun fade(std::vector<float>(88200), std::vector<float>(88200));
    fade.through(*rig.fx, 512);
    EXPECT_LT(rig.fx->currentAmplitude(), 1e-8f);
}

} // namespace metronome_test
