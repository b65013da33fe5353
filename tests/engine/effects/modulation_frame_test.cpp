// The shared mechanics of the modulation effects: block ramp, tail rule,
// LFO phases, tempo sync and the variable-speed read head.

#include "BlockRamp.h"
#include "Chorus.h"
#include "EffectSignals.h"
#include "EffectTail.h"
#include "Ensemble.h"
#include "Flanger.h"
#include "LfoPhase.h"
#include "MultiChorus.h"
#include "ReadHead.h"
#include "TempoSync.h"
#include "VintageChorus.h"
#include "VintageFlanger.h"
#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace modulation_frame_test {

using namespace Zel::Q2;
using namespace effecttest;
using zelPlugin::kProcessInputSilent;
using zelPlugin::kProcessOutputSilent;

namespace {

constexpr float kRate = 48000.0f;

template <class E>
std::unique_ptr<ModulationEffect> make(qxStreamInfo& info)
{
    return std::make_unique<E>(nullptr, &info);
}

// One block of a constant (or silence) through an effect; answers the flags.
uint32_t runBlock(qxDSP& fx, int32_t frames, float level, std::vector<float>* left = nullptr)
{
    std::vector<float> l(size_t(frames), level), r(size_t(frames), level);
    float* ch[2] = {l.data(), r.data()};
    uint32_t flags = level == 0.0f ? kProcessInputSilent : 0u;
    fx.process(ch, ch, frames, &flags, 0);
    if (left)
        *left = l;
    return flags;
}

} // namespace

TEST(ModulationFrame, ARampStartsOnlyWhenTheTargetIsFarEnough)
{
    struct Case {
        float current;
        float target;
        float step;
        bool moves;
        float after; // current after start
    };
    const Case cases[] = {
        {0.5f, 0.5f, 1e-3f, false, 0.5f},  // target equal to the current value
        {0.5f, 0.5005f, 1e-3f, false, 0.5005f}, // a step below 1e-6 lands on the target
        {0.0f, 1.0f, 1e-3f, true, 0.0f},
        {100.0f, 50.0f, 0.25f, true, 100.0f},
    };
    for (const Case& c : cases) {
        SmoothedValue v;
        v.current = c.current;
        EXPECT_EQ(v.start(c.target, c.step), c.moves) << c.current << " -> " << c.target;
        EXPECT_FLOAT_EQ(v.current, c.after);
        if (c.moves) {
            EXPECT_FLOAT_EQ(v.delta, (c.target - c.current) * c.step);
            v.advance();
            EXPECT_FLOAT_EQ(v.current, c.after + v.delta);
        } else {
            EXPECT_EQ(v.delta, 0.0f);
        }
    }
    // The distance rule: 0.1 % plus a tenth of a sample.
    EXPECT_FALSE(delayStillMoving(100.0f, 100.19f));
    EXPECT_TRUE(delayStillMoving(100.0f, 100.25f));
    EXPECT_TRUE(delayStillMoving(0.0f, 0.11f));
}

// Settled modules: a value set to what it already is makes no ramp, so the
// smoothing flag that the call raised is down after the next block.
TEST(ModulationFrame, SettingTheCurrentValueAgainMakesNoRamp)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ModulationEffect>(qxStreamInfo&)> make;
        int32_t index;
    };
    const Case cases[] = {
        {"Chorus", make<Chorus>, ChorusParameters::Mix},
        {"Flanger", make<Flanger>, FlangerParameters::Mix},
        {"MultiChorus", make<MultiChorus>, MultiChorusParameters::Width},
        {"Ensemble", make<Ensemble>, EnsembleParameters::Mix},
        {"VintageChorus", make<VintageChorus>, VintageChorusParameters::Mix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qxStreamInfo info;
        setStream(info, kRate, 512);
        auto fx = c.make(info);
        for (int i = 0; i < 200; ++i)
            runBlock(*fx, 512, 0.1f);
        EXPECT_FALSE(fx->isSmoothing());
        fx->setParameter(c.index, fx->getParameter(c.index));
        EXPECT_TRUE(fx->isSmoothing()) << "the call raises the flag";
        runBlock(*fx, 512, 0.1f);
        EXPECT_FALSE(fx->isSmoothing()) << "nothing moved";
        fx->setParameter(c.index, fx->getParameter(c.index) < 0.5f ? 0.9f : 0.1f);
        runBlock(*fx, 512, 0.1f);
        EXPECT_TRUE(fx->isSmoothing()) << "a real change ramps";
    }
}

// After a note, silent blocks of a third of the tail: the tail counts down,
// the block that reaches 0 is processed and the next is skipped with the
// output-silent bit. Modules with the output rescan first reload the tail
// while the note still rings out of the line.
TEST(ModulationFrame, SilentBlocksCountTheTailDownThenAreSkipped)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ModulationEffect>(qxStreamInfo&)> make;
        std::vector<std::pair<int32_t, float>> settings;
        int32_t processedBlocks;
    };
    const Case cases[] = {
        {"Chorus", make<Chorus>, {}, 4},
        {"Flanger", make<Flanger>, {{FlangerParameters::LowCut, 1.0f}}, 4},
        {"MultiChorus", make<MultiChorus>, {}, 3},
        {"Ensemble", make<Ensemble>, {}, 3},
        {"VintageChorus", make<VintageChorus>, {}, 3},
        {"VintageFlanger", make<VintageFlanger>, {{VintageFlangerParameters::Feedback, 0.0f}}, 4},
    };
    const int32_t third = int32_t(0.2f * kRate) / 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qxStreamInfo info;
        setStream(info, kRate, third);
        auto fx = c.make(info);
        for (const auto& [index, value] : c.settings)
            fx->setParameter(index, value);
        for (int i = 0; i < 30; ++i)
            runBlock(*fx, third, 0.25f);
        EXPECT_EQ(fx->tailCounter, fx->tailLength);
        int32_t processed = 0;
        uint32_t flags = 0;
        for (int i = 0; i < 10; ++i) {
            flags = runBlock(*fx, third, 0.0f);
            if (flags & kProcessOutputSilent)
                break;
            ++processed;
        }
        EXPECT_EQ(processed, c.processedBlocks);
        EXPECT_TRUE(flags & kProcessOutputSilent);
        EXPECT_LE(fx->tailCounter, 0);
    }
}

TEST(ModulationFrame, ARingingOutputReloadsTheTailWhereTheRescanApplies)
{
    qxStreamInfo info;
    setStream(info, kRate, 512);
    Chorus chorus(nullptr, &info);
    chorus.setParameter(ChorusParameters::Feedback, 1.0f);
    chorus.setParameter(ChorusParameters::Mix, 1.0f);
    for (int i = 0; i < 40; ++i)
        runBlock(chorus, 512, 0.25f);
    // 0.2 s of tail would end after 19 blocks; the feedback rings longer.
    int32_t processed = 0;
    for (int i = 0; i < 60; ++i)
        if (!(runBlock(chorus, 512, 0.0f) & kProcessOutputSilent))
            ++processed;
    EXPECT_GT(processed, 25);

    // The tail rule by itself.
    struct Case {
        uint32_t flags;
        int32_t counter;
        bool keepGoing;
        bool process;
        int32_t counterAfter;
        bool silentOut;
    };
    const Case cases[] = {
        {0, -5, false, true, 9600, false},
        {kProcessInputSilent, 100, false, true, -412, false},
        {kProcessInputSilent, 0, false, false, 0, true},
        {kProcessInputSilent, 0, true, true, 0, false}, // a module still smoothing
        {kProcessInputSilent | kProcessOutputSilent, 600, false, true, 88, false},
    };
    for (const Case& c : cases) {
        uint32_t flags = c.flags;
        int32_t counter = c.counter;
        EXPECT_EQ(tailAllowsBlock(&flags, 512, counter, 9600, c.keepGoing), c.process);
        EXPECT_EQ(counter, c.counterAfter);
        EXPECT_EQ(bool(flags & kProcessOutputSilent), c.silentOut);
    }
    float quiet[4] = {1e-7f, -1e-6f, 0.0f, 0.0f};
    float loud[4] = {0.0f, 0.0f, -2e-6f, 0.0f};
    int32_t counter = -3;
    rescanTail(quiet, quiet, 4, counter, 9600);
    EXPECT_EQ(counter, -3);
    rescanTail(quiet, loud, 4, counter, 9600);
    EXPECT_EQ(counter, 9600);
}

TEST(ModulationFrame, LfoPhaseConventions)
{
    struct Case {
        const char* what;
        float (*advance)(float, float);
        float phase;
        float step;
        float expected;
    };
    const Case cases[] = {
        {"bipolar stays", Lfo::advanceBipolar, 0.5f, 0.25f, 0.75f},
        {"bipolar at 1 stays", Lfo::advanceBipolar, 0.75f, 0.25f, 1.0f},
        {"bipolar wraps", Lfo::advanceBipolar, 0.9f, 0.2f, -0.9f},
        {"period two", Lfo::advancePeriodTwo, 1.5f, 0.25f, 1.75f},
        {"period two wraps", Lfo::advancePeriodTwo, 1.9f, 0.2f, 0.1f},
        {"period two wraps twice", Lfo::advancePeriodTwo, 1.9f, 2.2f, 0.1f},
        {"unit", Lfo::advanceUnit, 0.5f, 0.25f, 0.75f},
        {"unit wraps", Lfo::advanceUnit, 0.9f, 0.2f, 0.1f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.advance(c.phase, c.step), c.expected, 1e-6) << c.what;
    // Bipolar and period-two phases step twice as far as unit phases.
    EXPECT_FLOAT_EQ(Lfo::bipolarStep(3.0f, 1.0f / 48000.0f), 2.0f * Lfo::unitStep(3.0f, 1.0f / 48000.0f));
    EXPECT_FLOAT_EQ(Lfo::unitStep(480.0f, 1.0f / 48000.0f), 0.01f);
    // Offsets in degrees: 2x + 1.
    const float offsets[][2] = {{0.5f, 2.0f}, {0.75f, 2.5f}, {0.0f, 1.0f}, {1.0f, 3.0f}, {0.25f, 1.5f}};
    for (const auto& o : offsets)
        EXPECT_FLOAT_EQ(Lfo::offsetOfDegrees(o[0]), o[1]);
    EXPECT_FLOAT_EQ(Lfo::periodTwoTriangle(1.5f), 0.5f);
    EXPECT_FLOAT_EQ(Lfo::bipolarTriangle(-0.25f), 0.25f);
}

TEST(ModulationFrame, SyncedRateTakesTheNoteOfTheList)
{
    int32_t count = 0;
    const char* const* notes = ModulationTypes::syncedLfoRate().getStrings(&count);
    ASSERT_EQ(count, 16);
    struct Case {
        float x;
        const char* note;
        float cycles;
    };
    const Case cases[] = {
        {0.0f, "8/4", 0.125f}, {0.6f, "4", 1.0f},  {1.0f, "16", 4.0f},     {0.03f, "8/4", 0.125f},
        {0.04f, "6/4", 1.0f / 6.0f}, {0.5f, "2T", 0.75f}, {0.8f, "8", 2.0f}, {0.7f, "4T", 1.5f}, {0.95f, "8T", 3.0f},
    };
    for (const Case& c : cases) {
        const int32_t i = TempoSync::noteIndex(c.x);
        EXPECT_STREQ(notes[i], c.note) << c.x;
        EXPECT_FLOAT_EQ(TempoSync::cyclesPerQuarter(i), c.cycles) << c.x;
    }
    EXPECT_EQ(TempoSync::noteIndex(-3.0f), 0);
    EXPECT_EQ(TempoSync::noteIndex(7.0f), 15);

    // A Flanger at 0.6 synced: one cycle (two bipolar units) per quarter.
    qxStreamInfo info;
    setStream(info, kRate, 512);
    info.setTempo(120.0);
    Flanger flanger(nullptr, &info);
    flanger.setParameter(FlangerParameters::Rate, 0.6f);
    flanger.setParameter(FlangerParameters::Sync, 1.0f);
    EXPECT_NEAR(flanger.lfoIncrement(), 2.0 * info.getQuartersPerSample(), 1e-9);
    info.setTempo(90.0);
    flanger.transportChanged(0, 0.0);
    EXPECT_NEAR(flanger.lfoIncrement(), 2.0 * info.getQuartersPerSample(), 1e-9);
    // A quarters-per-sample that is not a number never reaches the phase.
    const float before = flanger.lfoIncrement();
    for (double bad : {double(NAN), double(INFINITY)}) {
        info.setQuartersPerSample(bad);
        flanger.transportChanged(0, 0.0);
        EXPECT_EQ(flanger.lfoIncrement(), before);
    }
    float refused = 0.5f;
    EXPECT_FALSE(TempoSync::syncedIncrement(1e300, 4.0f, 2.0f, refused));
    EXPECT_EQ(refused, 0.5f);
}

TEST(ModulationFrame, RateShowsTheNoteListOnlyWhileSyncedAndOnlyForThatInstance)
{
    qxStreamInfo info;
    setStream(info, kRate, 512);
    Flanger synced(nullptr, &info), free(nullptr, &info);
    const qxParameterType* freeType = &RateTypes::effectRate();
    const qxParameterType* noteType = &ModulationTypes::syncedLfoRate();
    EXPECT_EQ(synced.getParameterDescriptor(FlangerParameters::Rate)->type, freeType);
    synced.setParameter(FlangerParameters::Sync, 1.0f);
    const qxParameterDescriptor* d = synced.getParameterDescriptor(FlangerParameters::Rate);
    EXPECT_EQ(d->type, noteType);
    EXPECT_STREQ(d->id, "Rate");
    EXPECT_FLOAT_EQ(d->defaultValue, 0.5f);
    char text[16];
    d->type->getValueText(text, sizeof text, 0.6f);
    EXPECT_STREQ(text, "4");
    EXPECT_EQ(free.getParameterDescriptor(FlangerParameters::Rate)->type, freeType) << "never another instance's";
    EXPECT_EQ(d->type, noteType) << "asking the other instance changes nothing here";
    synced.setParameter(FlangerParameters::Sync, 0.0f);
    EXPECT_EQ(synced.getParameterDescriptor(FlangerParameters::Rate)->type, freeType);
    EXPECT_EQ(synced.getParameterDescriptor(FlangerParameters::Depth)->type, free.getParameterDescriptor(3)->type);
}

// Two synced Flangers whose LFOs start a second apart follow the same
// running transport and agree once the lock has pulled them together.
TEST(ModulationFrame, SyncedFlangersFollowTheSharedTransport)
{
    qxStreamInfo info;
    setStream(info, kRate, 480);
    info.setTempo(120.0);
    info.setPlaying(true);
    Flanger first(nullptr, &info), second(nullptr, &info);
    for (Flanger* f : {&first, &second}) {
        f->setParameter(FlangerParameters::Rate, 0.6f);
        f->setParameter(FlangerParameters::Sync, 1.0f);
    }
    const std::vector<float> input = noise(480, 4);
    double position = 1.37;
    auto block = [&](Flanger& f) {
        StereoRun run(input, input);
        run.through(f, 480);
    };
    for (int i = 0; i < 100; ++i) { // one second of the first alone
        info.setPosition(position);
        block(first);
        position += 480.0 * info.getQuartersPerSample();
    }
    EXPECT_GT(std::fabs(first.lfoPhase() - second.lfoPhase()), 0.05f);
    for (int i = 0; i < 400; ++i) { // four seconds of both
        info.setPosition(position);
        block(first);
        block(second);
        position += 480.0 * info.getQuartersPerSample();
    }
    float d = std::fabs(first.lfoPhase() - second.lfoPhase());
    d = std::min(d, 2.0f - d);
    EXPECT_LT(d, 1e-3f);
    // And they sit on the bar grid: one cycle per quarter from the bar start.
    const double expected = std::fmod(position * 2.0 + 1.0, 2.0) - 1.0;
    float e = std::fabs(first.lfoPhase() - float(expected));
    EXPECT_LT(std::min(e, 2.0f - e), 0.01f);
}

// After a Trigger press the latch frees the LFO from the bar grid until the
// next prepare.
TEST(ModulationFrame, AfterATriggerPressTheSyncedLfoRunsFree)
{
    qxStreamInfo info;
    setStream(info, kRate, 480);
    info.setTempo(120.0);
    Flanger locked(nullptr, &info), pressed(nullptr, &info);
    for (Flanger* f : {&locked, &pressed}) {
        f->setParameter(FlangerParameters::Rate, 0.6f);
        f->setParameter(FlangerParameters::Sync, 1.0f);
    }
    const std::vector<float> input = noise(480, 4);
    double position = 0.5;
    auto run = [&](int blocks) {
        for (int i = 0; i < blocks; ++i) {
            info.setPosition(position);
            for (Flanger* f : {&locked, &pressed}) {
                StereoRun r(input, input);
                r.through(*f, 480);
            }
            position += 480.0 * info.getQuartersPerSample();
        }
    };
    run(50);
    pressed.setParameter(FlangerParameters::Trigger, 1.0f);
    run(1);
    pressed.setParameter(FlangerParameters::Trigger, 0.0f);
    // A quarter of a cycle off the grid, then two seconds of transport.
    run(25);
    run(200);
    auto gridDistance = [&](const Flanger& f) {
        const float grid = float(std::fmod(position * 2.0 + 1.0, 2.0) - 1.0);
        const float e = std::fabs(f.lfoPhase() - grid);
        return std::min(e, 2.0f - e);
    };
    EXPECT_LT(gridDistance(locked), 0.01f);
    EXPECT_GT(gridDistance(pressed), 0.2f) << "free-running since the press";
    pressed.prepare(&info); // the latch ends here
    run(400);
    EXPECT_LT(gridDistance(pressed), 0.01f);
}

// The variable-speed head reaches a shorter target within one tick and
// grows by at most one sample per sample, never moving backwards.
TEST(ModulationFrame, ReadHeadReachesShorterDelaysInATickAndNeverRunsBackwards)
{
    struct Case {
        float start;
        float target;
        float afterOneTick;
    };
    const int32_t tick = 32, length = 1000;
    const Case cases[] = {
        {300.0f, 200.0f, 200.0f},  // shorter: reached in the tick
        {300.0f, 300.0f, 300.0f},  // held
        {300.0f, 400.0f, 332.0f},  // longer: one sample per sample
        {300.0f, 310.5f, 310.5f},  // a little longer: reached
        {5.0f, 900.0f, 37.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        int32_t write = 10;
        ReadHead head;
        const float whole = std::floor(c.start);
        head.position = write + int32_t(whole);
        head.fraction = c.start - whole;
        ASSERT_FLOAT_EQ(head.delay(write, length, false), c.start);
        head.retarget(c.target, head.delay(write, length, false), tick);
        EXPECT_LE(head.rate, 0.0f);
        float previous = c.start;
        for (int32_t i = 0; i < tick; ++i) {
            const int32_t before = head.position;
            write = write == 0 ? length - 1 : write - 1;
            head.move(length - 1);
            const float now = head.delay(write, length, false);
            EXPECT_LE(now - previous, 1.0f + 1e-3f);
            EXPECT_TRUE(head.position == before || head.position < before || before == 0) << "never backwards";
            previous = now;
        }
        EXPECT_NEAR(head.delay(write, length, false), c.afterOneTick, 1e-2);
    }
    // The two wraps: a difference of zero is a whole line where the at-or-below rule applies.
    ReadHead h;
    h.position = 7;
    EXPECT_FLOAT_EQ(h.delay(7, 100, false), 0.0f);
    EXPECT_FLOAT_EQ(h.delay(7, 100, true), 100.0f);
    EXPECT_FLOAT_EQ(h.delay(9, 100, false), 98.0f);
}

} // namespace modulation_frame_test
