/*
 * Checks the patch parameter table and how a patch turns its parameter values into derived state:
 * gains, transpose and tuning, ranges, LFO settings, silence, output routing, knob assignments and
 * properties. Most tests use the PatchParameterTest fixture, whose PatchRig builds one patch and
 * exposes its PatchState record by reference, so each setParameter call can be checked against the
 * record right away. Values that reach inserted parts travel only in the pending step of the next
 * block, so those tests call rig.block() between setting a row and reading what a part saw. Some
 * tests build extra PatchRig objects to show that per-patch state is kept apart.
 */
#include "AllocationCounter.h"
#include "PatchTestParts.h"
#include "qxSharedTypes.h"

#include <cmath>
#include <cstddef>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace patchstate_test {

using namespace Zel::Q2;
using namespace patchtest;
namespace P = PatchParameters;

namespace {

// Pins the PatchState layout: its size and the offsets of notification and panOffset. Adding,
// removing or reordering a field fails here at compile time, before any part reading the record by
// offset could see the wrong bytes.
static_assert(sizeof(PatchState) == 116, "the patch state record");
static_assert(offsetof(PatchState, notification) == 40, "parts find the notification byte at 40");
static_assert(offsetof(PatchState, panOffset) == 112, "the last field");

// Inverts a type's integer mapping by subtracting the offset and dividing by the step count. For
// example, a type with offset 3 and 10 steps gives (7 - 3) / 10 = 0.4 for the shown value 7.
float typeValue(const qxParameterType& type, int32_t shown)
{
    // The normalised value that shows the integer.
    return float(shown - type.offset) / float(type.steps);
}

std::string valueText(Q2Patch* patch, int32_t row, float x)
{
    // Zero-filled so the result is an empty string if getValueText writes nothing. The descriptor
    // comes from the patch, so the text follows that patch's own display changes rather than the
    // shared table.
    char text[64] = {};
    patch->getParameterDescriptor(row)->type->getValueText(text, sizeof text, x);
    return text;
}

class PatchParameterTest : public ::testing::Test {
protected:
    // Outlives the patch, whose observer writes here until it goes away.
    std::vector<RecordingObserver::Call> calls;
    // Members are initialised in declaration order, so rig must come before patch and state, which
    // read from it; calls is declared first and so is destroyed after rig.
    PatchRig rig;
    Q2Patch* patch = rig.patch;
    // A reference into the live record, so every read after a call sees the patch's current
    // derived values.
    const PatchState& state = rig.patch->getPatchState();
};

TEST(PatchParameterTable, RowsIdentifiersAndFlags)
{
    const qxParameterDescriptor* table = P::table();
    std::set<std::string> ids;
    // Only these rows have flags 3; every other row must have 0.
    const std::set<int32_t> routing = {5, 20, 21, 28, 29, 30, 31, 32, 33, 34, 35};
    // Only these rows have the "text" four-character code as kind; every other row has 0.
    const std::set<int32_t> textRows = {101, 103, 105, 106, 107, 108, 109, 111};
    for (int32_t i = 0; i < P::kTotalCount; ++i) {
        EXPECT_EQ(table[i].index, i);
        ASSERT_NE(table[i].id, nullptr) << i;
        // set::insert returns false for an id already seen, so every id in the table must be
        // unique.
        EXPECT_TRUE(ids.insert(table[i].id).second) << table[i].id;
        EXPECT_EQ(table[i].flags, routing.count(i) ? 3 : 0) << table[i].id;
        EXPECT_EQ(table[i].kind, textRows.count(i) ? int32_t(zel::fourCC("text")) : 0) << table[i].id;
    }
    // Spot checks of identifier, label and default for rows spread from the first up to row 127.
    const struct {
        int32_t row;
        const char* id;
        const char* label;
        float def;
    } rows[] = {{0, "Mute", "Mute", 0},
                {3, "Level", "Level", 0.7072f},
                {5, "OutputBus", "Output", 0.03f},
                {17, "Send4Level", "Send 4 Level", 0},
                {24, "LiveTranspose", "Semitones", 0.5f},
                {26, "BendRangeUp", "Pitch Bend Up", 0.1f},
                {39, "MaxPoly", "Max Polyphony", 0.125f},
                {50, "Mod1Rate", "LFO1 Rate", 0.8004f},
                {55, "Mod1RandomDepth", "LFO1 Random Depth", 0},
                {58, "Mod1Dest", "LFO1 Dest", 0.2f},
                {63, "Mod2Rate", "LFO2 Rate", 0.5f},
                {71, "Mod2Dest", "LFO2 Dest", 0.4f},
                {78, "KeyswitchStartNote", "Keyswitch Start Note", 0.1875f},
                {83, "AuxMasterSend", "Master Send Level", 0.7072f},
                {92, "Edit6Display", "Smart Knob 6 Display", 0.5f},
                {100, "MuteGroup8Poly", "Mute Group 8 Polyphony", 0},
                {113, "SFFiltMode", "Filter Mode", 1.0f},
                {127, "SFAmpVel", "Vel Sens", 0.5f}};
    for (const auto& row : rows) {
        EXPECT_STREQ(table[row.row].id, row.id);
        EXPECT_STREQ(table[row.row].label, row.label);
        EXPECT_FLOAT_EQ(table[row.row].defaultValue, row.def) << row.id;
    }
    // These rows have neither a type nor a label, so code reading descriptors must handle null for
    // both.
    for (int32_t row : {86, 101, 102, 110, 128}) {
        EXPECT_EQ(table[row].type, nullptr) << row;
        EXPECT_EQ(table[row].label, nullptr) << row;
    }
}

TEST_F(PatchParameterTest, BindsTheTableWithDefaultsAndStartState)
{
    // With false only 73 rows are counted; with true every row of the table is counted.
    EXPECT_EQ(patch->getNumParameters(false), 73);
    EXPECT_EQ(patch->getNumParameters(true), 129);
    // Table defaults become the patch's starting values without any prepare call.
    EXPECT_FLOAT_EQ(patch->getParameter(P::Mod1Rate), 0.8004f);
    EXPECT_FLOAT_EQ(patch->getParameter(P::AuxMasterSend), 0.7072f);
    // The record holds these starting gains, keyswitch -1 and a zero knob counter before any
    // prepare.
    EXPECT_FLOAT_EQ(state.partSends, 1.0f);
    EXPECT_FLOAT_EQ(state.levelGain, 1.0f);
    EXPECT_FLOAT_EQ(state.masterGain, 1.0f);
    EXPECT_EQ(state.keyswitch, -1);
    EXPECT_EQ(state.knobChangeCounter, 0);
    for (int32_t g = 0; g < 8; ++g)
        EXPECT_EQ(patch->muteGroupPolyphony[g], 1);
    // 32 is the MaxPoly default 0.125 times 256, the count that 1.0 gives in
    // VoiceAndGlideSettings.
    EXPECT_EQ(patch->maxPolyphony, 32);
}

// The row is the one source of the keyswitch start: a new patch does not
// answer another start before its first prepare.
TEST_F(PatchParameterTest, KeyswitchStartFollowsItsRowBeforeAndAfterPrepare)
{
    // The start is read through the row's own type, so the default 0.1875 and the index 24 are
    // tied to each other rather than written twice.
    const int32_t fromRow = P::table()[P::KeyswitchStartNote].type->getIndex(patch->getParameter(P::KeyswitchStartNote));
    EXPECT_EQ(fromRow, 24);
    EXPECT_EQ(patch->getKeyswitchStart(), fromRow) << "new patch";
    patch->prepare(nullptr);
    EXPECT_EQ(patch->getKeyswitchStart(), fromRow) << "after prepare";
}

TEST_F(PatchParameterTest, PrepareDerivesEverythingFromTheValues)
{
    patch->prepare(nullptr);
    // The Level default 0.7072 is only close to the square root of one half, so the derived gain
    // is only near 1; hence the tolerance.
    EXPECT_NEAR(state.levelGain, 1.0f, 1e-3f);
    EXPECT_FLOAT_EQ(state.masterGain, 1.0f);
    EXPECT_EQ(patch->getTranspose(), 0);
    EXPECT_FLOAT_EQ(patch->getTuningOffset(), 0.0f);
    EXPECT_EQ(patch->getBendRangeUp(), 2);
    EXPECT_EQ(patch->getBendRangeDown(), 2);
    EXPECT_EQ(patch->getKeyRange().high, 127);
    EXPECT_EQ(patch->getVelocityRange().low, 1);
    EXPECT_EQ(patch->getVelocityRange().high, 127);
    EXPECT_EQ(patch->maxPolyphony, 32);
    EXPECT_EQ(patch->getPriority(), 1);
    EXPECT_EQ(patch->getKeyswitchStart(), 24);
    // The Dest defaults 0.2 and 0.4 give destinations 2 and 3.
    EXPECT_EQ(state.lfo1Destination, 2);
    EXPECT_EQ(state.lfo2Destination, 3);
    // OutputBus default 0.03 times 32 is about 0.96, which lands on bus 1.
    EXPECT_EQ(patch->getOutput().getOutputBus(), 1) << "\"Out 1\"";
    EXPECT_FALSE(patch->isSilenced());
    EXPECT_EQ(patch->getQueuedMessageCount(), 0);
}

TEST_F(PatchParameterTest, LevelGainIsEightTimesTheSquaredProduct)
{
    const struct {
        float level, trim, gain;
    } rows[] = {{0.7072f, 0.5f, 1.0f}, {1.0f, 0.5f, 2.0f}, {0.7072f, 1.0f, 4.0f}, {0.0f, 0.5f, 0.0f}};
    for (const auto& row : rows) {
        patch->setParameter(P::Level, row.level);
        patch->setParameter(P::LevelTrim, row.trim);
        // Tolerance relative to the gain, with a small absolute floor so the zero row can pass.
        EXPECT_NEAR(state.levelGain, row.gain, row.gain * 1e-3f + 1e-6f) << row.level << " " << row.trim;
        // The output's level mirrors the record's gain after each change.
        EXPECT_FLOAT_EQ(patch->getOutput().getLevel(), state.levelGain);
    }
}

TEST_F(PatchParameterTest, MuteSilencesOnceAndUnmuteRestores)
{
    patch->prepare(nullptr);
    // Mute zeroes sends, outputs and level gain at once and raises the all-sound-off flag.
    patch->setParameter(P::Mute, 1.0f);
    EXPECT_TRUE(patch->isSilenced());
    EXPECT_EQ(state.partSends, 0.0f);
    EXPECT_EQ(state.partOutputs, 0.0f);
    EXPECT_EQ(state.levelGain, 0.0f);
    EXPECT_TRUE(patch->isAllSoundOffDue());
    EXPECT_EQ(patch->getQueuedMessageCount(), 0) << "not through the UI thread's queue";
    // A zero-frame process call with null buffers is enough to run the pending step that clears
    // the flag.
    patch->process(nullptr, nullptr, 0, nullptr, 0); // the pending step sends it
    EXPECT_FALSE(patch->isAllSoundOffDue());
    // Muting again while already silenced leaves the flag down.
    patch->setParameter(P::Mute, 1.0f);
    EXPECT_FALSE(patch->isAllSoundOffDue()) << "only when silencing begins";
    // Unmuting recomputes sends and gain from the current values.
    patch->setParameter(P::Mute, 0.0f);
    EXPECT_FALSE(patch->isSilenced());
    EXPECT_EQ(state.partSends, 1.0f);
    EXPECT_NEAR(state.levelGain, 1.0f, 1e-3f);
}

TEST_F(PatchParameterTest, SoloStateDecidesSilence)
{
    // The rows show silence only when solo is active and the patch is not soloed, not solo-safe
    // and not the Master aux patch; with solo inactive nothing silences.
    const struct {
        float solo, soloActive, soloSafe, aux;
        bool silenced;
    } rows[] = {
        {0, 1, 0, 0, true},  {1, 1, 0, 0, false}, {0, 1, 1, 0, false},
        {0, 1, 0, 0.2f, false}, // renders the master aux effects
        {0, 0, 0, 0, false},
    };
    for (const auto& row : rows) {
        // All four rows are set on every pass, so each outcome rests on that row's values alone.
        patch->setParameter(P::AuxEffectPatch, row.aux);
        patch->setParameter(P::SoloSafe, row.soloSafe);
        patch->setParameter(P::Solo, row.solo);
        patch->setParameter(P::SoloActive, row.soloActive);
        EXPECT_EQ(patch->isSilenced(), row.silenced)
            << row.solo << " " << row.soloActive << " " << row.soloSafe << " " << row.aux;
    }
    // soloNews counts how often the owner was told about solo changes.
    const int before = rig.owner->soloNews;
    patch->setParameter(P::Solo, 1.0f);
    EXPECT_EQ(rig.owner->soloNews, before + 1) << "Solo tells the instance";
    patch->setParameter(P::Mute, 1.0f);
    EXPECT_EQ(rig.owner->soloNews, before + 1) << "Mute does not";
}

TEST_F(PatchParameterTest, SilencedMasterAuxPatchKeepsItsTrim)
{
    // 0.2 selects aux patch 1, which turns on capture in the rig's streams and takes the output
    // off every bus (-1).
    patch->setParameter(P::AuxEffectPatch, 0.2f); // "Master"
    ASSERT_EQ(patch->getAuxEffectPatch(), 1);
    EXPECT_TRUE(rig.streams.capture);
    EXPECT_EQ(patch->getOutput().getOutputBus(), -1);
    patch->setParameter(P::LevelTrim, 0.8f);
    patch->setParameter(P::Mute, 1.0f);
    // The muted Master aux patch keeps 8 * (0.8 * 0.7072)^2, about 2.56, instead of 0.
    const float g = 0.8f * 0.7072f;
    EXPECT_NEAR(state.levelGain, 8.0f * g * g, 1e-5f);

    // For Send 1 silence applies, so the gain stays 0 even after a Level change.
    patch->setParameter(P::AuxEffectPatch, 0.4f); // "Send 1": silenced gives 0
    patch->setParameter(P::Level, 0.7072f);
    EXPECT_EQ(state.levelGain, 0.0f);
}

TEST_F(PatchParameterTest, LeavingMasterGivesTheMainBusBack)
{
    patch->setParameter(P::OutputBus, 2.0f / 32.0f); // "Out 2"
    const int32_t bus = patch->getOutput().getOutputBus();
    ASSERT_EQ(bus, 2);
    patch->setParameter(P::AuxEffectPatch, 0.2f); // "Master"
    EXPECT_TRUE(rig.streams.capture);
    EXPECT_EQ(patch->getOutput().getOutputBus(), -1);
    // The row still stores 1/32 while the bus is fixed; it takes effect only once Master is left.
    patch->setParameter(P::OutputBus, 1.0f / 32.0f); // ignored while fixed
    EXPECT_EQ(patch->getOutput().getOutputBus(), -1);

    // Leaving Master ends capture and takes the bus from the row, now 1, not the 2 that was set
    // before Master.
    patch->setParameter(P::AuxEffectPatch, 0.0f); // "-"
    EXPECT_FALSE(rig.streams.capture) << "the main mix reaches the host again";
    EXPECT_EQ(patch->getOutput().getOutputBus(), 1) << "the row's bus applies again";
    // Send 1 was never Master, so neither capture nor the bus changes.
    patch->setParameter(P::AuxEffectPatch, 0.4f); // "Send 1": never was Master
    EXPECT_FALSE(rig.streams.capture);
    EXPECT_EQ(patch->getOutput().getOutputBus(), 1);
}

TEST_F(PatchParameterTest, TransposeAndTuning)
{
    // Octave 1 is 12 semitones, so 12 - 3 + 2 gives the transpose of 11.
    patch->setParameter(P::Octave, typeValue(EngineTypes::octave(), 1));
    patch->setParameter(P::Transpose, typeValue(EngineTypes::semitones(), -3));
    patch->setParameter(P::MasterTranspose, typeValue(PatchTypes::transpose(), 2));
    EXPECT_EQ(patch->getTranspose(), 11);

    // LiveTranspose 14/24 gives +2, FineTune 0.75 adds 0.5 (the same 0.5 the pitch event carries
    // later) and MasterFineTune 0.5 adds 0, so the offset is 2.5.
    patch->setParameter(P::LiveTranspose, 14.0f / 24.0f); // "+2  (D)"
    patch->setParameter(P::FineTune, 0.75f);
    patch->setParameter(P::MasterFineTune, 0.5f);
    EXPECT_FLOAT_EQ(patch->getTuningOffset(), 2.5f);

    // Bend row 0.1 gives range 2 and 0.5 gives 12.
    patch->setParameter(P::BendRangeUp, 0.1f);
    patch->setParameter(P::BendRangeDown, 0.5f);
    EXPECT_EQ(patch->getBendRangeUp(), 2);
    EXPECT_EQ(patch->getBendRangeDown(), 12);
}

TEST_F(PatchParameterTest, KeyRangeEndsMeet)
{
    patch->setParameter(P::KeyHigh, 0.5f);
    // A low end above the high end is clamped down to it, so KeyLow reads back 0.5 and the low key
    // becomes 64.
    patch->setParameter(P::KeyLow, 0.8f);
    EXPECT_FLOAT_EQ(patch->getParameter(P::KeyLow), 0.5f);
    EXPECT_EQ(patch->getKeyRange().low, 64);
    patch->setParameter(P::KeyLow, 0.25f);
    // A high end below the low end is raised to it instead.
    patch->setParameter(P::KeyHigh, 0.1f);
    EXPECT_FLOAT_EQ(patch->getParameter(P::KeyHigh), 0.25f);

    // A fade of 12 keys gives the factor 1 / (12 + 1).
    patch->setParameter(P::KeyLowFade, 12.0f / 127.0f);
    EXPECT_FLOAT_EQ(patch->getKeyRange().lowFadeFactor, 1.0f / 13.0f);
    // Velocity rows map like key rows: 0.5 gives 64.
    patch->setParameter(P::VelLow, 0.5f);
    EXPECT_EQ(patch->getVelocityRange().low, 64);
}

TEST_F(PatchParameterTest, LfoDepthFollowsTheDestination)
{
    // Pitch gives ln 2 times the bipolar value 2 * depth - 1, so depth 1 gives 0.693, 0.5 gives 0
    // and 0 gives -0.693. Reso gives the bipolar value alone, 0.5 at depth 0.75, and with no
    // destination the depth passes through as 1.
    const struct {
        float dest, depth, expected;
    } rows[] = {
        {0.2f, 1.0f, 0.6931472f}, // Pitch
        {0.2f, 0.5f, 0.0f},
        {0.2f, 0.0f, -0.6931472f},
        {0.4f, 1.0f, 0.0f},       // Cutoff: y - y^4 at y = 1
        {0.4f, 0.75f, 1.6627f},
        {0.4f, 0.25f, -1.6627f},
        {0.6f, 0.75f, 0.5f},      // Reso: plain bipolar
        {0.0f, 1.0f, 1.0f},       // none
    };
    // The record takes the rows in the next block's pending step.
    for (const auto& row : rows) {
        patch->setParameter(P::Mod1Depth, row.depth);
        patch->setParameter(P::Mod1Dest, row.dest);
        rig.block();
        EXPECT_NEAR(state.lfo1Depth, row.expected, 1e-4f) << row.dest << " " << row.depth;
    }
    patch->setParameter(P::Mod1Dest, 0.6f);
    rig.block();
    // Dest 0.6 gives destination 4 and 0.0 gives 0.
    EXPECT_EQ(state.lfo1Destination, 4);
    patch->setParameter(P::Mod1Dest, 0.0f);
    rig.block();
    EXPECT_EQ(state.lfo1Destination, 0);

    patch->setParameter(P::Mod2Dest, 0.2f);
    patch->setParameter(P::Mod2Depth, 1.0f);
    rig.block();
    // LFO2 follows the same Pitch mapping as LFO1: depth 1 gives ln 2.
    EXPECT_NEAR(state.lfo2Depth, 0.6931472f, 1e-5f);
}

TEST_F(PatchParameterTest, LfoSourceMixChoosesTheSourcePair)
{
    // At 0.5 the pair is (10, 1); just below 0.5 the order swaps to (1, 10). The mix is 1 minus
    // the distance from 0.5: 0.5 gives 1.0 and 0.49 gives 0.99.
    patch->setParameter(P::Mod1Source, 0.5f);
    rig.block();
    EXPECT_EQ(state.lfo1Sources[0], 10);
    EXPECT_EQ(state.lfo1Sources[1], 1);
    EXPECT_FLOAT_EQ(state.lfo1SourceMix, 1.0f);
    patch->setParameter(P::Mod1Source, 0.49f);
    rig.block();
    EXPECT_EQ(state.lfo1Sources[0], 1);
    EXPECT_EQ(state.lfo1Sources[1], 10);
    EXPECT_FLOAT_EQ(state.lfo1SourceMix, 0.99f);
    // LFO2 has its own pair (8, 2); 0.9 is 0.4 from 0.5, so the mix is 0.6.
    patch->setParameter(P::Mod2Source, 0.9f);
    rig.block();
    EXPECT_EQ(state.lfo2Sources[0], 8);
    EXPECT_EQ(state.lfo2Sources[1], 2);
    EXPECT_FLOAT_EQ(state.lfo2SourceMix, 0.6f);
    // The display shows both shares: 0.25 reads as 75:25.
    EXPECT_EQ(valueText(patch, P::Mod1Source, 0.25f), "75:25");
}

TEST_F(PatchParameterTest, ObserverHearsTheRowsThatDependOnAChange)
{
    // Every observer call is appended to the fixture's calls vector.
    patch->setObserver(new RecordingObserver(&calls));
    // Sync also changes the Mod1Rate row, so the observer hears Mod1Rate, with its unchanged value
    // 0.8004, right after Mod1Sync.
    patch->setParameter(P::Mod1Sync, 1.0f);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].index, P::Mod1Sync);
    EXPECT_EQ(calls[1].index, P::Mod1Rate);
    EXPECT_FLOAT_EQ(calls[1].value, 0.8004f);

    calls.clear();
    // A new destination changes the Mod2Depth row, so a kValueChanged call for Mod2Depth follows
    // the Dest change.
    patch->setParameter(P::Mod2Dest, 0.2f);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].index, P::Mod2Depth);
    EXPECT_EQ(calls[1].code, qxObserver::kValueChanged);
}

TEST_F(PatchParameterTest, MidiChannelAndBusRequestAFlush)
{
    const struct {
        int32_t row;
        float value;
        bool flush;
    } rows[] = {{P::MidiChannel, 0.0f, false}, {P::MidiChannel, 3.0f / 16.0f, true},
                {P::MidiChannel, 0.0f, false}, {P::MidiBus, 0.25f, true}};
    for (const auto& row : rows) {
        // A fresh rig per row keeps one row's pending flush from showing up in the next; channel 0
        // on a fresh patch changes nothing and asks for no flush.
        PatchRig fresh;
        fresh.patch->setParameter(row.row, row.value);
        EXPECT_EQ(fresh.patch->isHeldNoteFlushDue(), row.flush) << row.row << " " << row.value;
    }
    // 3/16 selects channel 3, and MidiBus 1.0 gives bus 8.
    patch->setParameter(P::MidiChannel, 3.0f / 16.0f);
    EXPECT_EQ(patch->getChannelFilter(), 3);
    patch->setParameter(P::MidiBus, 1.0f);
    EXPECT_EQ(patch->getMidiBus(), 8) << "\"FX\"";
}

TEST_F(PatchParameterTest, VoiceAndGlideSettings)
{
    // MaxPoly 0 gives 0, shown as "Any", and 1.0 gives 256.
    patch->setParameter(P::MaxPoly, 0.0f);
    EXPECT_EQ(patch->maxPolyphony, 0) << "\"Any\"";
    patch->setParameter(P::MaxPoly, 1.0f);
    EXPECT_EQ(patch->maxPolyphony, 256);
    patch->setParameter(P::Priority, 1.0f);
    EXPECT_EQ(patch->getPriority(), 2);
    // Mute group row at offset 2 set to 1.0 allows 32 voices in group index 2.
    patch->setParameter(P::MuteGroup1Poly + 2, 1.0f);
    EXPECT_EQ(patch->muteGroupPolyphony[2], 32);
    patch->setParameter(P::MonoMode, 1.0f);
    EXPECT_EQ(state.monoMode, 2);
    patch->setParameter(P::GlideMode, 2.0f / 3.0f);
    EXPECT_EQ(state.glideMode, 2);
    // GlideTime 0.5 gives factor 1; 0.02, which lies 0.48 below 0.5, gives exp(-0.48 * 6.1) * 0.5.
    patch->setParameter(P::GlideTime, 0.5f);
    EXPECT_FLOAT_EQ(state.glideTimeFactor, 1.0f);
    patch->setParameter(P::GlideTime, 0.02f);
    EXPECT_NEAR(state.glideTimeFactor, std::exp(-0.48f * 6.1f) * 0.5f, 1e-6f);
    // MasterVolume 0.5 gives gain 1 and 1.0 gives 4, the square of twice the value in both cases.
    patch->setParameter(P::MasterVolume, 0.5f);
    EXPECT_FLOAT_EQ(state.masterGain, 1.0f);
    patch->setParameter(P::MasterVolume, 1.0f);
    EXPECT_FLOAT_EQ(state.masterGain, 4.0f);
    patch->setParameter(P::AuxMasterSend, 0.5f);
    EXPECT_FLOAT_EQ(patch->getAuxSendTarget(), 0.5f);
    // The display row of knob index 3 at 1.0 gives mode 2.
    patch->setParameter(P::Edit1Display + 3, 1.0f);
    EXPECT_EQ(patch->getKnobDisplayMode(3), 2);
}

TEST_F(PatchParameterTest, StateAndPitchReachThePartsOnceAtTheNextBlock)
{
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    patch->prepare(nullptr);
    rig.block();
    TestPart* part = rig.part(0);
    ASSERT_NE(part, nullptr);
    // Counters are read after the first block, so the checks below count only calls caused by
    // later changes.
    const int states = part->stateCalls;
    const int pitches = part->pitchEvents;
    const int32_t knobChanges = state.knobChangeCounter;
    // The part is given a pointer to the patch's own record.
    EXPECT_EQ(part->state, &state);

    // Each knob change bumps knobChangeCounter and its knob value at once; MonoMode leaves the
    // counter alone, hence plus 2.
    patch->setParameter(P::Edit1, 0.9f);
    patch->setParameter((P::Edit1 + 1), 0.1f);
    patch->setParameter(P::MonoMode, 1.0f);
    EXPECT_EQ(part->stateCalls, states) << "nothing before the block";
    EXPECT_EQ(state.knobChangeCounter, knobChanges + 2);
    EXPECT_FLOAT_EQ(state.knobs[0], 0.9f);
    // One block brings one state call however many rows changed, and no pitch event since no pitch
    // row changed.
    rig.block();
    EXPECT_EQ(part->stateCalls, states + 1);
    EXPECT_EQ(part->pitchEvents, pitches);

    patch->setParameter(P::BendRangeUp, 0.5f);
    patch->setParameter(P::FineTune, 0.75f);
    // The block that carries a pitch event must not allocate.
    EXPECT_NO_ALLOCATION(rig.block());
    EXPECT_EQ(part->pitchEvents, pitches + 1);
    // Byte 1 holds bend up 12 (row 0.5), byte 2 bend down 2, and bytes 8 to 11 the tuning float
    // 0.5 from FineTune 0.75.
    const uint8_t* e = part->lastPitchEvent;
    EXPECT_EQ(e[0], 0x30);
    EXPECT_EQ(e[1], 12);
    EXPECT_EQ(e[2], 2);
    float tuning = 0.0f;
    std::memcpy(&tuning, e + 8, 4);
    EXPECT_FLOAT_EQ(tuning, 0.5f);
    // A block with nothing changed brings neither a state call nor a pitch event.
    rig.block();
    EXPECT_EQ(part->stateCalls, states + 1);
    EXPECT_EQ(part->pitchEvents, pitches + 1);
}

TEST_F(PatchParameterTest, StateSentToPartsCarriesPanOffsetAndAmpModes)
{
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    patch->prepare(nullptr);
    patch->setParameter(P::Mod1Dest, 1.0f); // Pan
    patch->setParameter(P::Mod1Source, 0.75f);
    patch->setParameter(P::Mod1Depth, 0.25f);
    patch->setParameter(P::Mod2Dest, 0.8f); // Amp
    patch->setParameter(P::Mod2Source, 0.2f);
    rig.block();
    // (0.5 - depth 0.25) * (2 * source 0.75 - 1) = 0.25 * 0.5 = 0.125.
    EXPECT_FLOAT_EQ(state.panOffset, (0.5f - 0.25f) * (2.0f * 0.75f - 1.0f));
    // LFO1 aims at Pan, so its amp mode stays 0; LFO2 aims at Amp, and source 0.2 gives mode 3
    // while 0.8 gives mode 4.
    EXPECT_EQ(state.lfo1AmpMode, 0);
    EXPECT_EQ(state.lfo2AmpMode, 3) << "first source is 2, not 8";
    patch->setParameter(P::Mod2Source, 0.8f);
    rig.block();
    EXPECT_EQ(state.lfo2AmpMode, 4);
}

TEST_F(PatchParameterTest, DisablingMidiTellsThePartsOnce)
{
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    ASSERT_TRUE(rig.insert(1, "ProbeEffect"));
    patch->setParameter(P::Disabled, 1.0f);
    // A repeated 1 changes nothing, so each part hears of it only once.
    patch->setParameter(P::Disabled, 1.0f);
    EXPECT_TRUE(patch->isMidiDisabled());
    EXPECT_EQ(rig.part(0)->disabledCalls, 1);
    EXPECT_EQ(rig.part(1)->disabledCalls, 1);
    patch->setParameter(P::Disabled, 0.0f);
    EXPECT_FALSE(patch->isMidiDisabled());
}

TEST_F(PatchParameterTest, KnobDrivesItsAssignmentsExceptWhilePreparing)
{
    // The knob with source index 1 drives Pan between min 0.2 and max 0.6.
    auto* a = new Q2Assignment;
    a->destination = patch->getSelfSlot();
    a->destinationIndex = P::Pan;
    a->min = 0.2f;
    a->max = 0.6f;
    patch->sourceChain(Q2Patch::kKnobSourceBase + 1) = a;

    // The knobs start at 0 in the state record; prepare moves them to 0.5.
    patch->prepare(nullptr);
    // Prepare moves the knob without driving Pan, so neither Pan nor the owner's change count
    // moves.
    EXPECT_FLOAT_EQ(state.knobs[1], 0.5f);
    EXPECT_FLOAT_EQ(patch->getParameter(P::Pan), 0.5f) << "re-applying the knob must not drive Pan";
    EXPECT_EQ(rig.owner->childChanges, 0);

    // The knob at 1.0 sets Pan to max 0.6, and the owner hears one change.
    patch->setParameter((P::Edit1 + 1), 1.0f);
    EXPECT_FLOAT_EQ(patch->getParameter(P::Pan), 0.6f);
    EXPECT_EQ(rig.owner->childChanges, 1) << "the owner hears that patch parameters changed";
    patch->setParameter((P::Edit1 + 1), 1.0f);
    EXPECT_EQ(rig.owner->childChanges, 1) << "an unchanged knob drives nothing";
    // The knob at 0 sets Pan to min 0.2.
    patch->setParameter((P::Edit1 + 1), 0.0f);
    EXPECT_FLOAT_EQ(patch->getParameter(P::Pan), 0.2f);
}

TEST_F(PatchParameterTest, RelativeAssignmentOffsetsThePatchRowButNotItsCache)
{
    auto* a = new Q2Assignment;
    a->destination = patch->getSelfSlot();
    a->destinationIndex = P::Pan;
    // A Relative assignment adds 2 * value - 1 to the row's value for the output only, leaving the
    // row's cache alone.
    a->mode = Q2Assignment::Relative;
    a->value = 0.75f;
    ASSERT_EQ(patch->sourceChain(3), nullptr) << "controller 3 has no built-in chain";
    patch->sourceChain(3) = a;
    // Linking the assignment into Pan's cache entry makes the Pan row take it into account.
    patch->getSelfSlot()->valueCache[P::Pan].chainHead = a;
    patch->setParameter(P::Pan, 0.5f);
    EXPECT_FLOAT_EQ(patch->getParameter(P::Pan), 0.5f) << "the cached value";
    EXPECT_FLOAT_EQ(patch->getOutput().getPan(), 1.0f) << "0.5 + 2 * 0.75 - 1";
    // Value 0 gives 0.5 + 2 * 0 - 1 = -0.5.
    patch->applyAssignments(a, 0.0f);
    EXPECT_FLOAT_EQ(patch->getOutput().getPan(), 0.0f) << "a negative sum gives 0";
}

TEST_F(PatchParameterTest, LeavingACurrentKeyswitchResetsItsAssignments)
{
    auto* a = new Q2Assignment;
    a->destination = patch->getSelfSlot();
    a->destinationIndex = P::Level;
    a->mode = Q2Assignment::Current;
    a->min = 0.25f;
    a->value = 1.0f;
    // This assignment hangs on the keyswitch source with index 2 and, in Current mode, holds Level
    // at min 0.25 once that keyswitch is left.
    patch->sourceChain(Q2Patch::kKeyswitchSourceBase + 2) = a;
    const float keyswitch2 = typeValue(PatchTypes::currentKeyswitch(), 2);
    // While keyswitch 2 is current, Level stays at its default 0.7072.
    patch->setParameter(P::CurrentKeyswitch, keyswitch2);
    EXPECT_EQ(state.keyswitch, 2);
    EXPECT_FLOAT_EQ(patch->getParameter(P::Level), 0.7072f);

    // Moving to keyswitch 5 zeroes the assignment's value and drives Level to min 0.25.
    patch->setParameter(P::CurrentKeyswitch, typeValue(PatchTypes::currentKeyswitch(), 5));
    EXPECT_EQ(state.keyswitch, 5);
    EXPECT_FLOAT_EQ(a->value, 0.0f);
    EXPECT_FLOAT_EQ(patch->getParameter(P::Level), 0.25f);

    int32_t size = 0;
    // Property 138 returns a record of size 128 indexed by keyswitch; here entry 2 is 1 and entry
    // 3 is 0.
    const auto* states = static_cast<const int32_t*>(patch->getProperty(138, &size));
    ASSERT_EQ(size, 128);
    EXPECT_EQ(states[2], 1);
    EXPECT_EQ(states[3], 0);
}

TEST_F(PatchParameterTest, DescriptorTypesAreThisPatchsOwn)
{
    // A second rig shows that one patch's descriptor types do not reach another patch.
    PatchRig other;
    patch->setParameter(P::Edit1Display, 1.0f); // Bipolar
    patch->setParameter(P::Mod1Sync, 1.0f);
    patch->setParameter(P::Mod1Dest, 0.2f);
    other.patch->setParameter(P::Mod1Dest, 0.4f);

    EXPECT_EQ(patch->getParameterDescriptor(P::Edit1)->type, &EngineTypes::bipolarPercent());
    EXPECT_EQ(other.patch->getParameterDescriptor(P::Edit1)->type, &EngineTypes::percent());
    EXPECT_EQ(patch->getParameterDescriptor(P::Mod1Rate)->type, &ModulationTypes::syncedLfoRate());
    EXPECT_EQ(other.patch->getParameterDescriptor(P::Mod1Rate)->type, &P::lfoRateType());
    // With Dest 0.2, Mod1Depth at 1.0 is shown as +12.00.
    EXPECT_EQ(valueText(patch, P::Mod1Depth, 1.0f), "+12.00");
    EXPECT_EQ(other.patch->getParameterDescriptor(P::Mod1Depth)->type, &EngineTypes::bipolarPercent());
    // The shared table keeps its types after both patches changed their own.
    EXPECT_EQ(P::table()[P::Edit1].type, &EngineTypes::percent()) << "the shared table stays as it is";
    EXPECT_EQ(P::table()[P::Mod1Rate].type, &P::lfoRateType());
}

TEST_F(PatchParameterTest, KnobInValueModeShowsItsDestination)
{
    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    patch->setParameter(P::Edit1Display, 0.0f); // Value
    // Value mode without any assignment keeps the percent type.
    EXPECT_EQ(patch->getParameterDescriptor(P::Edit1)->type, &EngineTypes::percent()) << "no assignment";

    auto* a = new Q2Assignment;
    a->destination = rig.slot(0);
    a->destinationIndex = kPartMuteIndex;
    patch->sourceChain(Q2Patch::kKnobSourceBase) = a;
    // The text shows the destination's current value, not the x passed: x 0 gives Mute or On
    // according to the part's mute row.
    patch->setPartParameterAt(0, kPartMuteIndex, 1.0f);
    EXPECT_EQ(valueText(patch, P::Edit1, 0.0f), "Mute");
    patch->setPartParameterAt(0, kPartMuteIndex, 0.0f);
    EXPECT_EQ(valueText(patch, P::Edit1, 0.0f), "On");

    a->destinationIndex = 0; // the part's "Amount"
    patch->setPartParameterAt(0, 0, 0.25f);
    // Even with x 0.9 the text is the part's current 0.25.
    EXPECT_EQ(valueText(patch, P::Edit1, 0.9f), "0.25") << "the destination's text for its value";

    patch->setParameter(P::Edit1Display, 0.5f); // Percent
    EXPECT_EQ(patch->getParameterDescriptor(P::Edit1)->type, &EngineTypes::percent());
}

// A stored patch may aim knobs at the patch's own knob rows, even in a
// loop. Turning a knob drives each knob once; showing one ends.
TEST_F(PatchParameterTest, KnobsAimedAtKnobRowsEndTheirChains)
{
    const struct {
        const char* what;
        int32_t knobA, rowA; // knob A's source drives row rowA
        int32_t knobB, rowB; // -1: no second assignment
    } cases[] = {
        {"a knob drives its own row", 0, P::Edit1, -1, 0},
        {"two knobs drive each other", 0, P::Edit1 + 1, 1, P::Edit1},
    };
    // Each case builds its own rig, so one case's assignments never reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PatchRig local;
        Q2Patch* p = local.patch;
        auto aim = [&](int32_t knob, int32_t row) {
            auto* a = new Q2Assignment;
            a->destination = p->getSelfSlot();
            a->destinationIndex = uint32_t(row);
            a->min = 1.0f; // inverted: a loop never settles by itself
            a->max = 0.0f;
            p->sourceChain(Q2Patch::kKnobSourceBase + knob) = a;
        };
        p->prepare(nullptr); // the knobs of the state record follow their rows
        aim(c.knobA, c.rowA);
        if (c.knobB >= 0)
            aim(c.knobB, c.rowB);

        // Setting knob row 0 drives through the chain; once it returns, each knob in the record
        // must match its row.
        p->setParameter(P::Edit1, 0.3f);
        const PatchState& s = p->getPatchState();
        for (int32_t k = 0; k < 2; ++k)
            EXPECT_FLOAT_EQ(s.knobs[k], p->getParameter(P::Edit1 + k)) << "knob " << k << " and its row agree";

        // In Value mode a knob's text follows its destination, here a knob row aimed back at it;
        // getValueText must still return with some text.
        p->setParameter(P::Edit1Display, 0.0f); // Value
        p->setParameter(P::Edit1Display + 1, 0.0f);
        const qxParameterDescriptor* row = p->getParameterDescriptor(P::Edit1);
        ASSERT_NE(row, nullptr);
        char text[64] = {};
        row->type->getValueText(text, sizeof text, 0.25f);
        EXPECT_NE(text[0], 0);
    }
}

TEST_F(PatchParameterTest, IndexesOutsideTheTableAreRefused)
{
    patch->setObserver(new RecordingObserver(&calls));
    // -1 and kTotalCount are ignored, and the observer hears nothing.
    patch->setParameter(-1, 1.0f);
    patch->setParameter(P::kTotalCount, 1.0f);
    EXPECT_TRUE(calls.empty());
    // Reads outside the table give 0 and descriptors outside it give null.
    EXPECT_EQ(patch->getParameter(-1), 0.0f);
    EXPECT_EQ(patch->getParameter(500), 0.0f);
    EXPECT_EQ(patch->getParameterDescriptor(129), nullptr);
    EXPECT_EQ(patch->getParameterDescriptor(-5), nullptr);
}

TEST_F(PatchParameterTest, AsUserChangesGoThroughTheOwner)
{
    // An unchanged value is set directly, without calling the owner.
    patch->setParameterAsUser(P::Pan, 0.5f);
    EXPECT_EQ(rig.owner->childChanges, 0) << "unchanged value: set directly";
    // A change goes to the owner with its index and value; Pan stays 0.5 because the patch leaves
    // applying it to the owner.
    patch->setParameterAsUser(P::Pan, 0.25f);
    EXPECT_EQ(rig.owner->childChanges, 1);
    EXPECT_EQ(rig.owner->lastChildIndex, P::Pan);
    EXPECT_FLOAT_EQ(rig.owner->lastChildValue, 0.25f);
    EXPECT_FLOAT_EQ(patch->getParameter(P::Pan), 0.5f) << "the owner decides";
}

TEST_F(PatchParameterTest, TextAndDataProperties)
{
    EXPECT_TRUE(patch->setProperty(P::Comment, "warm piano", 0));
    int32_t size = 0;
    auto* text = static_cast<const char*>(patch->getProperty(P::Comment, &size));
    ASSERT_NE(text, nullptr);
    // Size counts the terminator: 10 characters plus 1.
    EXPECT_EQ(size, 11) << "with its terminator";
    EXPECT_STREQ(text, "warm piano");
    // A null Comment is accepted but keeps the stored text.
    EXPECT_TRUE(patch->setProperty(P::Comment, nullptr, 0));
    EXPECT_STREQ(static_cast<const char*>(patch->getProperty(P::Comment, &size)), "warm piano");

    const uint8_t logo[3] = {1, 0, 2};
    // LogoBitmap stores the given bytes with their length, zeros included.
    EXPECT_TRUE(patch->setProperty(P::LogoBitmap, logo, 3));
    auto* bytes = static_cast<const uint8_t*>(patch->getProperty(P::LogoBitmap, &size));
    ASSERT_EQ(size, 3);
    EXPECT_EQ(bytes[2], 2);
    // An unset Author answers null with size 0.
    EXPECT_EQ(patch->getProperty(P::Author, &size), nullptr);
    EXPECT_EQ(size, 0);

    const void* block = patch->getProperty(P::Mod1Data, &size);
    ASSERT_NE(block, nullptr);
    // Byte 3 of an LFO data block holds its step count; the block is 8 bytes plus 8 per step.
    const uint8_t steps = static_cast<const uint8_t*>(block)[3];
    EXPECT_EQ(size, 8 + 8 * steps);
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(block), static_cast<const uint8_t*>(block) + size);
    // Copying Mod1Data into Mod2Data round-trips byte for byte.
    EXPECT_TRUE(patch->setProperty(P::Mod2Data, copy.data(), uint32_t(copy.size())));
    int32_t size2 = 0;
    const void* block2 = patch->getProperty(P::Mod2Data, &size2);
    ASSERT_EQ(size2, size);
    EXPECT_EQ(std::memcmp(block2, copy.data(), copy.size()), 0);

    // Property 128 accepts null, while an unknown code is refused and reads back as null with size
    // 0.
    EXPECT_TRUE(patch->setProperty(128, nullptr, 0));
    EXPECT_FALSE(patch->setProperty(zel::fourCC("nope"), nullptr, 0));
    EXPECT_EQ(patch->getProperty(zel::fourCC("nope"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST_F(PatchParameterTest, PatchAnswersItselfAndItsSmallRecords)
{
    int32_t size = 0;
    // The Q2pp code answers with the patch itself and size 8.
    EXPECT_EQ(patch->getProperty(zel::fourCC("Q2pp"), &size), static_cast<void*>(patch));
    EXPECT_EQ(size, 8);

    // Property 134 returns two int32 values, 0 and 32, the second matching maxPolyphony.
    const auto* voices = static_cast<const int32_t*>(patch->getProperty(134, &size));
    ASSERT_EQ(size, 8);
    EXPECT_EQ(voices[0], 0);
    EXPECT_EQ(voices[1], 32);

    const uint8_t noteOn[3] = {0x90, 60, 100};
    // A three-byte note-on sent through property 129 is queued as one message.
    EXPECT_TRUE(patch->setProperty(129, noteOn, 3));
    EXPECT_EQ(patch->getQueuedMessageCount(), 1);

    // Property 137 answers only while the notification byte is set.
    EXPECT_EQ(patch->getProperty(137, &size), nullptr);
    patch->getPatchStatePointer()->notification = 1;
    EXPECT_NE(patch->getProperty(137, &size), nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(patch->getProperty(137, &size), nullptr) << "read once";
}

TEST_F(PatchParameterTest, MeterReadsAndResetsThePeaks)
{
    int32_t size = 0;
    patch->prepare(nullptr);
    rig.block();
    // Property 131 returns one peak and resets it on each read.
    EXPECT_FLOAT_EQ(*static_cast<const float*>(patch->getProperty(131, &size)), 0.0f) << "silent patch";

    ASSERT_TRUE(rig.insert(0, "ProbeTone"));
    patch->prepare(nullptr);
    rig.block();
    EXPECT_NEAR(*static_cast<const float*>(patch->getProperty(131, &size)), 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(*static_cast<const float*>(patch->getProperty(131, &size)), 0.0f) << "reset by the read";

    rig.part(0)->tone = 0.001f;
    rig.block();
    // Property 132 returns two floats, one per side, which are equal with the pan in the middle.
    const auto* two = static_cast<const float*>(patch->getProperty(132, &size));
    ASSERT_EQ(size, 8);
    // Pan in the middle halves each side's peak: 0.14 ln(0.0005) + 1.
    EXPECT_NEAR(two[0], 0.14f * std::log(0.0005f) + 1.0f, 1e-4f);
    EXPECT_NEAR(two[1], two[0], 1e-6f);
    rig.block();
    // After one more block the single meter reads 0.0329.
    EXPECT_NEAR(*static_cast<const float*>(patch->getProperty(131, &size)), 0.0329f, 1e-4f);
}

TEST_F(PatchParameterTest, PassOnPropertiesReachEveryPart)
{
    // Q2sd succeeds only when some part answers; Q2sr fails even with ProbeEffect inserted.
    EXPECT_FALSE(patch->setProperty(zel::fourCC("Q2sd"), nullptr, 0)) << "no part answers";
    ASSERT_TRUE(rig.insert(0, "ProbeEffect"));
    EXPECT_TRUE(patch->setProperty(zel::fourCC("Q2sd"), nullptr, 0));
    EXPECT_FALSE(patch->setProperty(zel::fourCC("Q2sr"), nullptr, 0));
}

TEST(ModSourceMixType, ShowsBothShares)
{
    // Over the range 0 to 100, x is shown as 100 - 100x and 100x, rounded: 0.333 gives 67:33.
    qxParameterTypeModSourceMix type("%.2f", nullptr, 0.0f, 100.0f);
    char text[32];
    const struct {
        float x;
        const char* text;
    } rows[] = {{0.0f, "100:0"}, {0.5f, "50:50"}, {0.333f, "67:33"}, {1.0f, "0:100"}};
    for (const auto& row : rows) {
        type.getValueText(text, sizeof text, row.x);
        EXPECT_STREQ(text, row.text);
    }
    // This type has no unit text.
    type.getUnitText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "");
}

} // namespace

} // namespace patchstate_test
