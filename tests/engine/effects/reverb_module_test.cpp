#include "AllocationCounter.h"
#include "EffectsLibrary.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "ReverbCurves.h"
#include "ReverbParameterTypes.h"
#include "reverb_fixtures.h"
#include "zelFourCC.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace reverb_module_test {

using namespace Zel::Q2;
using reverb_test::impulse;
using reverb_test::noise;
using reverb_test::peak;
using reverb_test::ReverbRig;
using reverb_test::Stereo;
using zelPlugin::kProcessInputSilent;
using zelPlugin::kProcessOutputSilent;

namespace {

const uint32_t kFadeOutRemoval = zel::fourCC("Q2zz");
const uint32_t kFullyWet = zel::fourCC("PTCC");
const float kS1 = reverbFadeLaw(1.0f);

struct Notification {
    int32_t code, index;
    float value;
};

class RecordingObserver : public qxObserver {
public:
    explicit RecordingObserver(std::vector<Notification>& log) : log(log) {}
    void notify(qxDSP*, int32_t code, int32_t index, float value, void*, int32_t) override
    {
        log.push_back({code, index, value});
    }
    std::vector<Notification>& log;
};

Stereo stereoImpulse(int32_t length) { return {impulse(length), impulse(length, 0.5f)}; }
Stereo stereoNoise(int32_t length, uint32_t seed) { return {noise(length, seed), noise(length, seed + 100)}; }

} // namespace

TEST(StereoReverb, FactoryBuildsItInItsBuiltInPlace)
{
    registerEffectModules();
    registerEffectModules(); // a second call changes nothing
    Q2Factory::registerAll();
    const Q2Factory::ClassEntry* entry = Q2Factory::find("StereoReverb");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->creator, &StereoReverb::create);
    EXPECT_EQ(entry->category, Q2Factory::Effect);
    int32_t builtIn = -1;
    for (int32_t i = 0; i < Q2Factory::getBuiltInCount(); ++i)
        if (std::string(Q2Factory::getBuiltInName(i)) == "StereoReverb")
            builtIn = i;
    EXPECT_EQ(entry - Q2Factory::getRegistry().data(), builtIn);

    qxStreamInfo info;
    PartSlot slot;
    Q2Factory::create(&slot, "StereoReverb", nullptr, &info);
    auto* reverb = dynamic_cast<StereoReverb*>(slot.part);
    ASSERT_NE(reverb, nullptr);
    EXPECT_EQ(slot.category, Q2Factory::Effect);
    EXPECT_FALSE(slot.receivesMidi);
    EXPECT_EQ(reverb->getNumParameters(false), 17);
    EXPECT_EQ(reverb->getNumParameters(true), 17);
}

TEST(StereoReverb, ParameterTableIdsLabelsDefaultsAndTypes)
{
    const struct {
        const char* id;
        const char* label;
        float defaultValue;
        const char* shown; // value text of the default
        const char* unit;
        float plainAtOne;
        int32_t flags;
    } rows[] = {
        {"PreDelay", "Pre-Delay", 0.0f, "0", "ms", 250.0f, 0},
        {"ERGain", "ER/Tail Mix", 0.5f, "50", "%", 100.0f, 0},
        {"RoomSize", "Room Size", 1.0f, "100", "%", 100.0f, 0},
        {"RTimeMain", "Rev Time", 0.5f, "1.9", "s", 144.0f, 0},
        {"RTimeHigh", "Rev Time High", 0.5f, "0", "%", 100.0f, 0},
        {"RTFreqHigh", "Rev Freq High", 0.5f, "6.32", "kHz", 20000.0f, 0},
        {"HighCut", "High Cut", 0.75f, "9.46", "kHz", 20000.0f, 0},
        {"Mix", "Mix", 0.5f, "50", "%", 100.0f, 0},
        {"InWidth", "Input Width", 0.5f, "0", "%", 100.0f, 0},
        {"ERType", "ER Type", 0.0f, "Off", "", 15.0f, 2},
        {"ERSpread", "ER Length", 1.0f, "100", "%", 100.0f, 0},
        {"ReverbDelay", "Reverb Delay", 0.0f, "0", "ms", 250.0f, 0},
        {"Density", "Density", 1.0f, "100", "%", 100.0f, 0},
        {"Ambience", "Ambience", 0.0f, "0", "%", 100.0f, 0},
        {"RTimeLow", "Rev Time Low", 0.5f, "0", "%", 100.0f, 0},
        {"RTFreqLow", "Rev Freq Low", 0.5f, "200", "Hz", 2000.0f, 0},
        {"OutWidth", "Output Width", 0.5f, "0", "%", 100.0f, 0},
    };
    ReverbRig rig;
    for (int32_t i = 0; i < 17; ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.id);
        const qxParameterDescriptor* d = rig.reverb.getParameterDescriptor(i);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->index, i);
        EXPECT_STREQ(d->id, row.id);
        EXPECT_STREQ(d->label, row.label);
        EXPECT_EQ(d->defaultValue, row.defaultValue);
        EXPECT_EQ(rig.reverb.getParameter(i), row.defaultValue);
        EXPECT_EQ(d->help, nullptr);
        EXPECT_EQ(d->flags, row.flags);
        ASSERT_NE(d->type, nullptr);
        EXPECT_EQ(reverb_test::valueText(*d->type, row.defaultValue), row.shown);
        char unit[16];
        d->type->getUnitText(unit, sizeof unit, row.defaultValue);
        EXPECT_STREQ(unit, row.unit);
        EXPECT_NEAR(d->type->getPlainValue(1.0f), row.plainAtOne, 1e-3f);
        EXPECT_NE(rig.reverb.getAttribute(row.id), nullptr);
    }
    EXPECT_EQ(rig.reverb.getParameterDescriptor(17), nullptr);
    // Squared delay scales; the reverb time is its own display type.
    EXPECT_FLOAT_EQ(rig.reverb.getParameterDescriptor(0)->type->getPlainValue(0.5f), 62.5f);
    EXPECT_FLOAT_EQ(rig.reverb.getParameterDescriptor(11)->type->getPlainValue(0.5f), 62.5f);
    EXPECT_NE(dynamic_cast<const qxParameterTypeW2RevT*>(rig.reverb.getParameterDescriptor(3)->type), nullptr);
}

TEST(StereoReverb, ErTypeHasSixteenOptionsAndTakesTheRoundedIndex)
{
    ReverbRig rig;
    const qxParameterType* type = rig.reverb.getParameterDescriptor(StereoReverb::ERType)->type;
    int32_t count = 0;
    const char* const* options = type->getStrings(&count);
    ASSERT_EQ(count, 16);
    EXPECT_STREQ(options[0], "Off");
    EXPECT_STREQ(options[1], "Booth");
    EXPECT_STREQ(options[13], "Opera House");
    EXPECT_STREQ(options[15], "Vintage 2");

    const struct {
        float v;
        int32_t room;
    } rows[] = {{0.0f, 0}, {0.03f, 0}, {0.04f, 1}, {1.0f / 15.0f, 1}, {0.5f, 8}, {0.9f, 14}, {1.0f, 15}};
    for (const auto& row : rows) {
        rig.reverb.setParameter(StereoReverb::ERType, row.v);
        EXPECT_EQ(rig.reverb.earlyReflections().roomType(), row.room) << row.v;
        EXPECT_EQ(reverb_test::valueText(*type, row.v), options[row.room]);
    }
}

// Mix 0 keeps the dry input (plus S(1) of the wet signal), Mix 100 keeps
// only the reverberation: nothing before the pre-delay has passed.
TEST(StereoReverb, MixZeroIsDryAndMixFullIsOnlyTheReverberation)
{
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        const size_t preDelay = size_t(rate * 0.249f * 0.25f);
        ReverbRig wetRig(rate), dryRig(rate), wetTwin(rate);
        wetRig.set({{StereoReverb::Mix, 1.0f}, {StereoReverb::PreDelay, 0.5f}});
        dryRig.set({{StereoReverb::Mix, 0.0f}});
        wetTwin.set({{StereoReverb::Mix, 1.0f}});

        const Stereo wet = wetRig.run(stereoImpulse(16384), 512);
        EXPECT_LE(peak(wet.left, 0, preDelay), 1e-7f);
        EXPECT_LE(peak(wet.right, 0, preDelay), 1e-7f);
        EXPECT_GT(peak(wet.left, preDelay), 0.01f);
        EXPECT_GT(peak(wet.right, preDelay), 0.01f);

        const Stereo in = stereoNoise(16384, 9);
        const Stereo dry = dryRig.run(in, 512);
        const Stereo reverberation = wetTwin.run(in, 512);
        const float wetSize = std::max(peak(reverberation.left), peak(reverberation.right));
        ASSERT_GT(wetSize, 0.1f);
        bool exact = true;
        for (size_t i = 0; i < in.left.size(); ++i) {
            // The bound, plus the rounding of adding it to the input.
            const float bound = 2.0f * std::fabs(kS1) * wetSize + 2.0f * std::nextafter(0.5f, 1.0f) - 1.0f;
            ASSERT_NEAR(dry.left[i], in.left[i], bound) << i;
            ASSERT_NEAR(dry.right[i], in.right[i], bound) << i;
            exact = exact && dry.left[i] == in.left[i];
        }
        EXPECT_FALSE(exact) << "the wet gain at Mix 0 is S(1), not 0";
    }
}

// With the reflections off and the balance fully on them, only the tail
// scaled by S(1) is left.
TEST(StereoReverb, ReflectionsOffAndBalanceOnThemLeavesTheScaledTail)
{
    ReverbRig scaled, full;
    scaled.set({{StereoReverb::Mix, 1.0f}, {StereoReverb::ERGain, 0.0f}});
    full.set({{StereoReverb::Mix, 1.0f}, {StereoReverb::ERGain, 1.0f}});
    const Stereo a = scaled.run(stereoImpulse(8192), 256);
    const Stereo b = full.run(stereoImpulse(8192), 256);
    ASSERT_GT(peak(b.left, 1), 0.01f);
    for (size_t i = 1; i < a.left.size(); ++i) {
        ASSERT_NEAR(a.left[i], kS1 * b.left[i], 1e-5f * std::fabs(kS1 * b.left[i]) + 1e-20f) << i;
        ASSERT_NEAR(a.right[i], kS1 * b.right[i], 1e-5f * std::fabs(kS1 * b.right[i]) + 1e-20f) << i;
    }
}

TEST(StereoReverb, OutputDoesNotDependOnBlockSizeOffsetOrBufferSharing)
{
    const Stereo in = stereoNoise(6000, 21);
    ReverbRig reference;
    reference.set({{StereoReverb::ERType, 3.0f / 15.0f}, {StereoReverb::PreDelay, 0.2f}});
    const Stereo expected = reference.run(in, 1536);
    for (int32_t block : {1, 64, 100, 512}) {
        ReverbRig rig;
        rig.set({{StereoReverb::ERType, 3.0f / 15.0f}, {StereoReverb::PreDelay, 0.2f}});
        EXPECT_EQ(rig.run(in, block).left, expected.left) << block;
    }

    // Separate input and output buffers give what in place gives.
    ReverbRig rig;
    rig.set({{StereoReverb::ERType, 3.0f / 15.0f}, {StereoReverb::PreDelay, 0.2f}});
    Stereo out{std::vector<float>(in.left.size(), 9.0f), std::vector<float>(in.left.size(), 9.0f)};
    for (int32_t start = 0; start < 6000; start += 500) {
        const float* inputs[2] = {in.left.data(), in.right.data()};
        float* outputs[2] = {out.left.data(), out.right.data()};
        uint32_t flags = 0;
        rig.reverb.process(const_cast<float**>(inputs), outputs, 500, &flags, start);
    }
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.right, expected.right);
}

namespace {

// Measures of the wet response to a 0.1 s noise burst, over 0.3 to 1.2 s.
struct Response {
    double high;  // share of the first difference: brightness
    double low;   // share of a 64-sample average: bass
    double side;  // (L - R) energy over (L + R) energy: width
    double late;  // energy of the window over the burst's
};

Response measure(std::initializer_list<std::pair<int32_t, float>> values)
{
    ReverbRig rig;
    rig.set({{StereoReverb::Mix, 1.0f}});
    rig.set(values);
    Stereo in = stereoNoise(66150, 41);
    for (size_t i = 4410; i < in.left.size(); ++i)
        in.left[i] = in.right[i] = 0.0f;
    const Stereo out = rig.run(in, 512);
    double energy = 0.0, diff = 0.0, avg = 0.0, side = 0.0, mid = 0.0, burst = 0.0;
    for (size_t i = 0; i < 4410; ++i)
        burst += double(out.left[i]) * out.left[i];
    double window = 0.0;
    for (size_t i = 0; i < out.left.size(); ++i) {
        window += out.left[i] - (i >= 64 ? out.left[i - 64] : 0.0f);
        if (i < 13230 || i >= 52920)
            continue;
        const double l = out.left[i], r = out.right[i];
        energy += l * l;
        diff += (l - out.left[i - 1]) * (l - out.left[i - 1]);
        avg += (window / 64.0) * (window / 64.0);
        side += (l - r) * (l - r);
        mid += (l + r) * (l + r);
    }
    return {diff / energy, avg / energy, side / mid, energy / burst};
}

} // namespace

// Each control moves its measure the right way: a parameter wired to the
// wrong place or with a reversed curve shows here.
TEST(StereoReverb, ControlsShapeTheReverberation)
{
    using P = StereoReverb;
    const std::pair<int32_t, float> none{P::Mix, 1.0f};
    const struct {
        const char* what;
        std::pair<int32_t, float> base, less, more;
        double Response::*measure;
    } rows[] = {
        {"high cut", none, {P::HighCut, 0.0f}, {P::HighCut, 1.0f}, &Response::high},
        {"output width", none, {P::OutWidth, 0.0f}, {P::OutWidth, 1.0f}, &Response::side},
        {"rev time", none, {P::RTimeMain, 0.3f}, {P::RTimeMain, 0.7f}, &Response::late},
        {"rev time high", none, {P::RTimeHigh, 0.0f}, {P::RTimeHigh, 1.0f}, &Response::high},
        // The crossover only matters once the high band decays differently.
        {"rev freq high", {P::RTimeHigh, 0.0f}, {P::RTFreqHigh, 0.0f}, {P::RTFreqHigh, 1.0f}, &Response::high},
        {"rev time low", none, {P::RTimeLow, 0.0f}, {P::RTimeLow, 1.0f}, &Response::low},
        {"rev freq low", {P::RTimeLow, 1.0f}, {P::RTFreqLow, 0.0f}, {P::RTFreqLow, 1.0f}, &Response::low},
        {"room size", none, {P::RoomSize, 0.2f}, {P::RoomSize, 1.0f}, &Response::late},
    };
    for (const auto& row : rows) {
        const Response less = measure({row.base, row.less}), more = measure({row.base, row.more});
        EXPECT_LT(less.*row.measure, more.*row.measure) << row.what;
    }
}

// 'Q2zz' caps the decays for a fading-out patch; the stored values stay.
TEST(StereoReverb, FadeOutRemovalCapsTheDecaysButNotTheStoredValues)
{
    const struct {
        float main, low, high;       // stored
        float capMain, capLow, capHigh; // what the network then runs
    } rows[] = {
        {0.9f, 0.5f, 0.5f, 0.7f, 0.5f, 0.5f},
        {0.9f, 0.8f, 0.6f, 0.7f, 0.5f, 0.5f},
        {0.3f, 0.2f, 0.9f, 0.3f, 0.2f, 0.5f},
        {0.7f, 0.5f, 0.4f, 0.7f, 0.5f, 0.4f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.main << " " << row.low << " " << row.high);
        ReverbRig capped, reference;
        capped.set({{StereoReverb::RTimeMain, row.main}, {StereoReverb::RTimeLow, row.low},
                    {StereoReverb::RTimeHigh, row.high}});
        reference.set({{StereoReverb::RTimeMain, row.capMain}, {StereoReverb::RTimeLow, row.capLow},
                       {StereoReverb::RTimeHigh, row.capHigh}});
        EXPECT_TRUE(capped.reverb.setProperty(kFadeOutRemoval, nullptr, 0));
        EXPECT_EQ(capped.reverb.getParameter(StereoReverb::RTimeMain), row.main);
        EXPECT_EQ(capped.reverb.getParameter(StereoReverb::RTimeLow), row.low);
        EXPECT_EQ(capped.reverb.getParameter(StereoReverb::RTimeHigh), row.high);
        const Stereo a = capped.run(stereoImpulse(30000), 512);
        const Stereo b = reference.run(stereoImpulse(30000), 512);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

// 'PTCC' makes this instance fully wet; instances made later keep the
// table's default.
TEST(StereoReverb, FullyWetPropertyChangesOnlyThisInstance)
{
    std::vector<Notification> log;
    ReverbRig rig;
    rig.set({{StereoReverb::PreDelay, 0.5f}});
    rig.reverb.setObserver(new RecordingObserver(log));
    EXPECT_TRUE(rig.reverb.setProperty(kFullyWet, nullptr, 0));
    EXPECT_EQ(rig.reverb.getParameter(StereoReverb::Mix), 1.0f);
    EXPECT_EQ(rig.reverb.getParameterDescriptor(StereoReverb::Mix)->defaultValue, 1.0f);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, int32_t(qxObserver::kValueChanged));
    EXPECT_EQ(log[0].index, 7);
    EXPECT_EQ(log[0].value, 1.0f);

    // Once the ramps have settled nothing dry is left before the pre-delay.
    rig.run({std::vector<float>(44100, 0.0f), std::vector<float>(44100, 0.0f)}, 512);
    const Stereo wet = rig.run(stereoImpulse(4096), 512);
    EXPECT_LE(peak(wet.left, 0, 2745), 1e-7f);
    EXPECT_GT(peak(wet.left, 2745), 0.01f);

    ReverbRig later;
    EXPECT_EQ(later.reverb.getParameter(StereoReverb::Mix), 0.5f);
    EXPECT_EQ(later.reverb.getParameterDescriptor(StereoReverb::Mix)->defaultValue, 0.5f);
    EXPECT_EQ(StereoReverb::parameterTable()[StereoReverb::Mix].defaultValue, 0.5f);

    EXPECT_FALSE(rig.reverb.setProperty(zel::fourCC("xxxx"), nullptr, 0));
}

TEST(StereoReverb, ClearPropertyEmptiesTheNetworkAtTheNextBlock)
{
    ReverbRig cleared, running;
    for (ReverbRig* rig : {&cleared, &running}) {
        rig->set({{StereoReverb::ERType, 11.0f / 15.0f}, {StereoReverb::RTimeMain, 0.8f}});
        rig->run(stereoNoise(44100, 7), 512);
    }
    EXPECT_TRUE(cleared.reverb.setProperty(StereoReverb::kClearProperty, nullptr, 0));
    const Stereo silence{std::vector<float>(22050, 0.0f), std::vector<float>(22050, 0.0f)};
    const Stereo after = cleared.run(silence, 512);
    const Stereo ringing = running.run(silence, 512);
    EXPECT_GT(peak(ringing.left, 11025), 0.05f);
    // What is left is the one sample of feedback that a clear keeps.
    EXPECT_LT(peak(after.left, 11025), 0.1f * peak(ringing.left, 11025));
    EXPECT_LT(peak(after.right, 11025), 0.1f * peak(ringing.right, 11025));
}

TEST(StereoReverb, SilentInputStopsOnceTheOutputStayedQuietForTheTail)
{
    ReverbRig rig; // 44.1 kHz: tail length 8820
    rig.set({{StereoReverb::RTimeMain, 0.0f}, {StereoReverb::RoomSize, 0.0f}});
    const int32_t block = 512;
    rig.run(stereoNoise(4096, 3), block);

    int32_t lastLoud = -1, firstSkipped = -1;
    for (int32_t n = 0; n < 400 && firstSkipped < 0; ++n) {
        std::vector<float> l(block, 0.0f), r(block, 0.0f);
        float* channels[2] = {l.data(), r.data()};
        uint32_t flags = kProcessInputSilent;
        rig.reverb.process(channels, channels, block, &flags, 0);
        if (flags & kProcessOutputSilent)
            firstSkipped = n;
        else if (peak(l) > 1e-6f || peak(r) > 1e-6f)
            lastLoud = n;
    }
    ASSERT_GE(firstSkipped, 0);
    // The quiet blocks after the last loud one cover the tail length.
    EXPECT_EQ(firstSkipped - lastLoud - 1, (8820 + block - 1) / block);

    // Skipped blocks leave the outputs alone.
    std::vector<float> l(block, 5.0f), r(block, 5.0f);
    float* channels[2] = {l.data(), r.data()};
    uint32_t flags = kProcessInputSilent;
    rig.reverb.process(channels, channels, block, &flags, 0);
    EXPECT_TRUE(flags & kProcessOutputSilent);
    EXPECT_EQ(l, std::vector<float>(block, 5.0f));

    // A pending change runs its fade to the end first.
    rig.reverb.setParameter(StereoReverb::PreDelay, 0.3f);
    int32_t processed = 0;
    for (int32_t n = 0; n < 20; ++n) {
        std::vector<float> quiet(block, 0.0f), quietR(block, 0.0f);
        float* io[2] = {quiet.data(), quietR.data()};
        uint32_t f = kProcessInputSilent | kProcessOutputSilent;
        rig.reverb.process(io, io, block, &f, 0);
        if (!(f & kProcessOutputSilent))
            ++processed;
    }
    EXPECT_GE(processed, 2 * 884 / block);
    EXPECT_LE(processed, 2 * 884 / block + 2);
    EXPECT_FALSE(rig.reverb.earlyReflections().hasPendingWork());

    // Sounding input restarts the tail.
    flags = kProcessOutputSilent;
    rig.reverb.process(channels, channels, block, &flags, 0);
    EXPECT_FALSE(flags & kProcessOutputSilent);
    EXPECT_EQ(rig.reverb.tailCounter, 8820);
}

TEST(StereoReverb, BlocksLongerThanTheBuffersComeOutSilent)
{
    ReverbRig rig(48000.0f, 512);
    EXPECT_EQ(rig.reverb.allocatedFrames(), StereoReverb::kMinimumFrames);
    const Stereo fits = rig.run(stereoNoise(1536, 4), 1536);
    EXPECT_GT(peak(fits.left), 0.1f);
    const Stereo tooLong = rig.run(stereoNoise(1537, 4), 1537);
    EXPECT_EQ(peak(tooLong.left), 0.0f);
    EXPECT_EQ(peak(tooLong.right), 0.0f);

    // Buffers grow with the block size and never shrink.
    qxStreamInfo bigger;
    ReverbRig::prepared(bigger, 48000.0f, 4096);
    rig.reverb.prepare(&bigger);
    EXPECT_EQ(rig.reverb.allocatedFrames(), 4096);
    ReverbRig::prepared(bigger, 48000.0f, 256);
    rig.reverb.prepare(&bigger);
    EXPECT_EQ(rig.reverb.allocatedFrames(), 4096);
    EXPECT_GT(peak(rig.run(stereoNoise(4096, 4), 4096).left), 0.1f);
}

TEST(StereoReverb, ProcessAllocatesNothing)
{
    ReverbRig rig(48000.0f, 1536);
    rig.set({{StereoReverb::ERType, 0.5f}});
    Stereo signal = stereoNoise(1536, 8);
    float* channels[2] = {signal.left.data(), signal.right.data()};
    zel::test::NoAllocationScope scope("reverb blocks");
    for (int32_t n = 0; n < 40; ++n) {
        uint32_t flags = n > 20 ? uint32_t(kProcessInputSilent) : 0u;
        if (n == 5) {
            rig.reverb.setParameter(StereoReverb::RoomSize, 0.3f);
            rig.reverb.setParameter(StereoReverb::PreDelay, 0.4f);
            rig.reverb.setParameter(StereoReverb::Mix, 0.8f);
            rig.reverb.setProperty(kFadeOutRemoval, nullptr, 0);
            rig.reverb.setProperty(StereoReverb::kClearProperty, nullptr, 0);
        }
        rig.reverb.process(channels, channels, n % 2 ? 1536 : 64, &flags, 0);
    }
}

// Parameter and property changes from a second thread while blocks run.
TEST(StereoReverb, ParameterChangesFromAnotherThreadAreSafe)
{
    ReverbRig rig(48000.0f, 256);
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        zel::Random15 random(77);
        for (int32_t n = 0; n < 20000 && !stop.load(); ++n) {
            const int32_t index = random.next() % 17;
            rig.reverb.setParameter(index, random.nextUnit());
            if (n % 997 == 0)
                rig.reverb.setProperty(kFadeOutRemoval, nullptr, 0);
            if (n % 1999 == 0)
                rig.reverb.setProperty(StereoReverb::kClearProperty, nullptr, 0);
        }
        stop.store(true);
    });
    Stereo signal = stereoNoise(256, 12);
    bool finite = true;
    int32_t blocks = 0;
    while (!stop.load() || blocks < 50) {
        Stereo work = signal;
        float* channels[2] = {work.left.data(), work.right.data()};
        uint32_t flags = 0;
        rig.reverb.process(channels, channels, 256, &flags, 0);
        for (float s : work.left)
            finite = finite && std::isfinite(s) && std::fabs(s) < 100.0f;
        ++blocks;
    }
    editor.join();
    EXPECT_TRUE(finite);
}

} // namespace reverb_module_test
