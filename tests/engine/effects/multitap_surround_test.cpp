// The five-channel tap delay: the rear send per tap, the centre amount,
// stereo input, the preset row that notifies nobody and its records.
#include "EffectSignals.h"
#include "MultiTapSurround.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace multitap_surround_test {

using namespace Zel::Q2;

namespace {

using Channels = std::array<std::vector<float>, 5>;
constexpr uint32_t kFiveChannels = kProcessChannels4 | kProcessChannels5;
constexpr float kWet = 0.29203f;  // wet factor at Mix 0.25
constexpr float kCentre = 0.70711f;

struct SurroundRig {
    static constexpr int32_t kBlock = 512;

    SurroundRig()
    {
        effecttest::setStream(info, 48000.0f, kBlock);
        info.setNumOutputs(5);
        fx = std::make_unique<MultiTapSurround>(nullptr, &info);
        fx->setParameter(MultiTapSurround::Sync, 0.0f); // master 1 s
    }
    // Only tap 1 sounds, at 12000 frames.
    void onlyTapOne(float rear, float pan = 0.5f)
    {
        for (int32_t t = 1; t < 5; ++t)
            fx->setParameter(MultiTapSurround::Tap1 + 5 * t, 0.0f);
        fx->setParameter(MultiTapSurround::Tap1Rear, rear);
        fx->setParameter(MultiTapSurround::Tap1Pan, pan);
        fx->prepare(&info);
        Channels silence;
        for (auto& c : silence)
            c.assign(60 * kBlock, 0.0f);
        run(silence, kFiveChannels);
    }
    // Runs the channels in place; returns the flags of the last block.
    uint32_t run(Channels& ch, uint32_t flags)
    {
        uint32_t out = flags;
        const int32_t frames = int32_t(ch[0].size());
        for (int32_t at = 0; at < frames; at += kBlock) {
            float* p[5];
            for (int c = 0; c < 5; ++c)
                p[c] = ch[size_t(c)].data();
            out = flags;
            fx->process(p, p, std::min(kBlock, frames - at), &out, at);
        }
        return out;
    }
    static Channels clickOnFrontLeft(int32_t frames)
    {
        Channels ch;
        for (auto& c : ch)
            c.assign(size_t(frames), 0.0f);
        ch[0][0] = 1.0f;
        return ch;
    }

    qxStreamInfo info;
    std::unique_ptr<MultiTapSurround> fx;
};

// The tap's step at frame 12000 in each channel.
std::array<float, 5> tapOneSteps(const Channels& ch)
{
    std::array<float, 5> s{};
    for (size_t c = 0; c < 5; ++c)
        s[c] = ch[c][12000] - ch[c][11999];
    return s;
}

class Notifications : public qxObserver {
public:
    void notify(qxDSP*, int32_t code, int32_t, float, void*, int32_t) override
    {
        if (code == kValueChanged)
            ++count;
    }
    int count = 0;
};

} // namespace

TEST(MultiTapSurround, RearAndCentreAmountsSplitTheTap)
{
    struct Case {
        float rear, centre;
        std::array<float, 5> gains; // FL FR RL RR C, in units of the tap's centred gain
    };
    const Case cases[] = {
        {0.0f, 0.0f, {1, 1, 0, 0, 0}},
        {1.0f, 0.0f, {0, 0, 1, 1, 0}},
        {0.5f, 0.0f, {0.5f, 0.5f, 0.5f, 0.5f, 0}},
        {0.0f, 0.5f, {0.5f, 0.5f, 0, 0, 0.5f}},
        {1.0f, 1.0f, {0, 0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rear " << c.rear << " centre " << c.centre);
        SurroundRig rig;
        rig.fx->setParameter(MultiTapSurround::CentreOutput, c.centre);
        rig.onlyTapOne(c.rear);
        Channels ch = SurroundRig::clickOnFrontLeft(13000);
        rig.run(ch, kFiveChannels);
        const std::array<float, 5> steps = tapOneSteps(ch);
        for (size_t k = 0; k < 5; ++k)
            EXPECT_NEAR(steps[k], c.gains[k] * kWet * kCentre, 1e-3f) << "channel " << k;
    }
}

TEST(MultiTapSurround, StereoInputStillGivesRearOutputAndMarksTheChannels)
{
    SurroundRig rig;
    rig.onlyTapOne(1.0f);
    Channels ch = SurroundRig::clickOnFrontLeft(13000);
    const uint32_t flags = rig.run(ch, 0);
    EXPECT_EQ(flags & kFiveChannels, kFiveChannels);
    const std::array<float, 5> steps = tapOneSteps(ch);
    EXPECT_NEAR(steps[2], kWet * kCentre, 1e-3f);
    EXPECT_NEAR(steps[3], kWet * kCentre, 1e-3f);
    EXPECT_NEAR(steps[0], 0.0f, 1e-4f);
}

// With stereo input the other channels may hold the front buffers' data;
// they are neither scaled by the dry gain nor fed into the line.
TEST(MultiTapSurround, StereoInputReadsOnlyTheFrontPair)
{
    SurroundRig rig;
    rig.fx->setParameter(MultiTapSurround::Mix, 1.0f); // dry 0
    rig.onlyTapOne(0.0f);
    Channels ch = SurroundRig::clickOnFrontLeft(13000);
    ch[2][0] = 1.0f;
    rig.run(ch, 0);
    EXPECT_NEAR(ch[0][0], 0.0f, 1e-9f);
    EXPECT_EQ(ch[2][0], 1.0f);
    EXPECT_NEAR(tapOneSteps(ch)[0], 0.6675f * kCentre, 1e-3f); // the front click alone
}

TEST(MultiTapSurround, PresetRowNotifiesNobodyAndChangesNoTap)
{
    SurroundRig rig;
    auto* notes = new Notifications;
    rig.fx->setObserver(notes);
    rig.fx->setParameter(MultiTapSurround::Preset, 1.0f); // "Four Taps"
    EXPECT_EQ(notes->count, 0);
    EXPECT_EQ(rig.fx->getParameter(MultiTapSurround::Preset), 1.0f);
    for (int32_t i = MultiTapSurround::Tap1; i < MultiTapSurround::Preset; ++i)
        EXPECT_EQ(rig.fx->getParameter(i), MultiTapSurround::parameterTable()[i].defaultValue) << i;
    rig.fx->setParameter(MultiTapSurround::Mix, 0.5f);
    EXPECT_EQ(notes->count, 1);

    int32_t size = 0;
    const float* row = static_cast<const float*>(rig.fx->getProperty(MultiTapSurround::kPresetProperty, &size));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(size, 100);
    EXPECT_FLOAT_EQ(row[8], 1.1f); // tap 2's pan as the record holds it
    // Applied, the pan is limited to hard right rather than inverting the tap.
    for (int32_t i = 0; i < 25; ++i)
        rig.fx->setParameter(MultiTapSurround::Tap1 + i, row[i]);
    EXPECT_EQ(rig.fx->getParameter(MultiTapSurround::Tap1 + 8), 1.0f);
}

TEST(MultiTapSurround, LoopAndFitProperties)
{
    SurroundRig rig;
    int32_t size = 0;
    EXPECT_NE(rig.fx->getProperty(MultiTapSurround::kLoopProperty, &size), nullptr); // Tap 5 into the input
    EXPECT_EQ(size, 4);
    rig.fx->setParameter(MultiTapSurround::From, 0.0f);
    rig.fx->setParameter(MultiTapSurround::To, 1.0f);
    EXPECT_EQ(rig.fx->getProperty(MultiTapSurround::kLoopProperty, &size), nullptr);
    EXPECT_NE(rig.fx->getProperty(MultiTapSurround::kFitsProperty, &size), nullptr);
    rig.info.setTempo(20.0);
    rig.fx->setParameter(MultiTapSurround::Sync, 1.0f);
    rig.fx->setParameter(MultiTapSurround::Delay, 1.0f);
    EXPECT_EQ(rig.fx->getProperty(MultiTapSurround::kFitsProperty, &size), nullptr);
    EXPECT_FLOAT_EQ(rig.fx->baseDelay(), 144000.0f);
}

} // namespace multitap_surround_test
