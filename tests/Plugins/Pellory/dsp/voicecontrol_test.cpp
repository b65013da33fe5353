/*
 * Tests for the voice's control stage, which runs once every 32-frame period: gain and level
 * smoothing, range and controller fades, the amplitude cut for filter families, which targets
 * modulation-matrix rows mark, and pitch from detune, octave, semitone and glide. It also covers
 * pan clamping. Most tests start a voice on a constant 0.5 cell and read the voice's cached fields
 * after start or after whole periods.
 */
#include "SamplerVoiceRig.h"

#include "ProgramDimensionMap.h"

#include <gtest/gtest.h>

namespace voicecontrol_test {

using namespace Pellory;
using namespace Pellory::test;
using namespace Zel::Q2;
namespace P = SamplerParameters;

namespace {

// Cell parameter index of the filter envelope depth; setting it to zero stops the envelope from
// moving the cutoff.
constexpr int32_t kFilterEnvDepth = 52;

// A one-second cell of constant 0.5 with the filter envelope depth at zero, so the cutoff
// converges and render output is flat.
ref_ptr<CellDoc> dcCell(SamplerVoiceRig& rig, int channels = 2)
{
    ref_ptr<CellDoc> cell = rig.cell(channels, std::vector<float>(size_t(48000 * channels), 0.5f));
    cell->setParam(kFilterEnvDepth, 0.0f);
    return cell;
}

} // namespace

TEST(VoiceControlGains, TheRampsReachTheirTargetsAfter32Frames)
{
    SamplerVoiceRig rig;
    ref_ptr<CellDoc> cell = dcCell(rig);
    cell->setParam(P::AmpPan, 0.8f);
    cell->setParam(P::AmpAttack - 1, 0.0f); // init level 0: the envelope moves every period
    cell->setParam(P::AmpAttack, 0.3f);
    ProSamplerVoice* v = rig.start(cell);
    ASSERT_NE(v, nullptr);
    for (int period = 0; period < 20; ++period) {
        // Pan and gain are read before each period: the ramp heads for the targets that applied
        // when the period started.
        const float p = v->_pan;
        const float g = v->_amp * v->_ampEnvOut;
        ASSERT_TRUE(rig.render(*v, period * 32, 32));
        // 32 float additions of the step.
        EXPECT_NEAR(v->_gainL, (1.0f - p) * g, 4e-6f * g + 1e-9f) << period;
        EXPECT_NEAR(v->_gainR, p * g, 4e-6f * g + 1e-9f) << period;
    }
    EXPECT_FLOAT_EQ(v->_pan, 0.8f);
}

TEST(VoiceControlGains, TheFirstPassJumpsToItsTargetsAndLaterPassesSmooth)
{
    SamplerVoiceRig rig;
    ref_ptr<CellDoc> cell = dcCell(rig);
    cell->setParam(P::Cutoff, 0.3f);
    ProSamplerVoice* v = rig.start(cell);
    ASSERT_NE(v, nullptr);
    // Started at 1.0, the cutoff landed on its target at once (velocity and
    // key sensitivity at their centres).
    EXPECT_FLOAT_EQ(v->_cutoff01, 0.3f);
    // The first control pass puts amp straight at its target: the cached amplitude times
    // expression, plus a 1e-8 offset.
    EXPECT_EQ(v->_amp, v->_cachedAmp * v->_expression + 1e-8f);
    // The smoothing rate is 441/48000 ≈ 0.00919 per period, and the level rate is three times
    // that, ≈ 0.0276.
    EXPECT_FLOAT_EQ(v->_smoothRate, 441.0f / 48000.0f);
    EXPECT_FLOAT_EQ(v->_levelRate, 3.0f * 441.0f / 48000.0f);

    // A new amplitude target is approached, not jumped to.
    const float before = v->_amp;
    v->_noteGain *= 2.0f;
    v->_changeMask |= ProSamplerVoice::kAmpBit;
    ASSERT_TRUE(rig.render(*v, 0, 32));
    const float target = v->_cachedAmp * v->_expression + 1e-8f;
    EXPECT_GT(v->_amp, before);
    EXPECT_LT(v->_amp, target);
    // One period moves amp by a single one-pole step: before + (target - before) × _levelRate.
    EXPECT_FLOAT_EQ(v->_amp, before + (target - before) * v->_levelRate);
}

TEST(VoiceControlGains, TheLevelSnapsToItsTargetOnceWithin0001)
{
    SamplerVoiceRig rig;
    ProSamplerVoice* v = rig.start(dcCell(rig));
    ASSERT_NE(v, nullptr);
    v->_targetLevel = 1.0f;
    v->_level = 0.9f;
    float expected = 0.9f;
    int32_t at = 0;
    // Mirrors the voice's level smoothing in float: one step per 32-frame period, snapping to the
    // target once within 0.001. Going from 0.9 at a rate of ≈0.0276, a gap of 0.1 needs about 165
    // periods to fall below 0.001.
    while (expected != 1.0f) {
        expected += (1.0f - expected) * v->_levelRate;
        if (std::fabs(1.0f - expected) < 0.001f)
            expected = 1.0f;
        ASSERT_TRUE(rig.render(*v, at, 32));
        at += 32;
        ASSERT_EQ(v->_level, expected) << at;
        // The target must be reached in fewer than 1500 periods (48000 frames).
        ASSERT_LT(at, 48000);
    }
    EXPECT_GT(at, 32 * 10); // it smoothed before it snapped
}

TEST(VoiceControlAmplitude, RangeFadesScaleTheAmplitude)
{
    // A key dimension 40-80 with fades of 4 at both ends.
    struct Case {
        int32_t key;
        bool equalPower;
        float factor;
    };
    // The equal-power curve adds (a - a²) × 0.8282 to the linear factor; for example, ep(0.2) =
    // 0.2 + 0.16 × 0.8282 ≈ 0.3325.
    auto ep = [](float a) { return a + (a - a * a) * 0.8282f; };
    // Linear fades step in fifths: key 40 gives 1/5 and key 43 gives 4/5 at the bottom, and key 80
    // gives 1/5 at the top. Keys 44 to 76 play at full level, and keys outside 40 to 80 give 0.
    const Case cases[] = {
        {39, false, 0.0f},      {40, false, 0.2f},      {42, false, 0.6f},     {43, false, 0.8f},
        {44, false, 1.0f},      {60, false, 1.0f},      {76, false, 1.0f},     {77, false, 0.8f},
        {80, false, 0.2f},      {81, false, 0.0f},      {40, true, ep(0.2f)},  {42, true, ep(0.6f)},
        {60, true, 1.0f},       {79, true, ep(0.4f)},   {81, true, 0.0f},
    };
    // A one-level dimension path: `depth` 1 with a key-dimension code pointing at this node.
    DimTreeItem node(DimensionRange{40, 80, 4, 4, "Key"}, nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << (c.equalPower ? " equal power" : ""));
        SamplerVoiceRig rig;
        rig.part()._equalPowerRangeFades = c.equalPower;
        NoteContext note;
        note.depth = 1;
        note.dimCodes[0] = kDimensionKey;
        note.nodes[0] = &node;
        ProSamplerVoice* v = rig.start(dcCell(rig), c.key, note);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->_rangeFadeCount, 1);
        EXPECT_FLOAT_EQ(v->_rangeFade, c.factor);
    }
}

TEST(VoiceControlAmplitude, ControllerDimensionsFadeByTheirControllersValue)
{
    // A dimension 40-80 with fades of 4, driven by controller n (code n + 3)
    // or by the modulation wheel (code 123); other controllers stay at 0.
    struct Case {
        uint16_t code;
        uint8_t controller;
        uint8_t value;
        float factor;
    };
    // The third case moves controller 11 while the dimension follows controller 4, which stays at
    // 0, so the fade is 0. Controller 1 drives both code 4 and code 123.
    const Case cases[] = {
        {3 + 11, 11, 42, 0.6f}, {3 + 11, 11, 60, 1.0f}, {3 + 4, 4, 80, 0.2f},
        {3 + 4, 11, 60, 0.0f},  {123, 1, 79, 0.4f},     {3 + 1, 1, 43, 0.8f},
    };
    DimTreeItem node(DimensionRange{40, 80, 4, 4, "Pedal"}, nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " controller " << int(c.controller));
        SamplerVoiceRig rig;
        // A control-change message on the first channel, sent to the part before the voice starts.
        const uint8_t cc[3] = {0xB0, c.controller, c.value};
        ASSERT_TRUE(rig.part().midiEvent(cc, 0, 0));
        NoteContext note;
        note.depth = 1;
        note.dimCodes[0] = int16_t(c.code);
        note.nodes[0] = &node;
        ProSamplerVoice* v = rig.start(dcCell(rig), 60, note);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->_rangeFadeCount, 1);
        EXPECT_FLOAT_EQ(v->_rangeFade, c.factor);
    }
}

TEST(VoiceControlAmplitude, FilterFamiliesFromThreeOnHalveTheAmplitude)
{
    auto amplitude = [](int32_t option, int32_t family) {
        SamplerVoiceRig rig;
        // option / 21 selects option `option` out of 22 filter modes.
        rig.part().setParameter(P::FilterMode, float(option) / 21.0f);
        ProSamplerVoice* v = rig.start(dcCell(rig));
        EXPECT_EQ(v->_renderFamily, family);
        return v->_cachedAmp;
    };
    const float open = amplitude(0, 0);
    ASSERT_GT(open, 0.0f);
    EXPECT_EQ(amplitude(8, 1), open);  // "HQ LP24"
    EXPECT_EQ(amplitude(20, 2), open); // "ECO LP6"
    // Families 3 to 5 halve the cached amplitude; families 0 to 2 leave it as it is.
    EXPECT_EQ(amplitude(4, 3), open * 0.5f);
    EXPECT_EQ(amplitude(2, 4), open * 0.5f);
    EXPECT_EQ(amplitude(1, 5), open * 0.5f);
}

TEST(VoiceControlModulation, MatrixRowsMarkTheirTargets)
{
    struct Case {
        const char* name;
        int32_t source;
        int32_t modifier;
        int32_t destination;
        uint32_t persistent;
        uint32_t pending;
    };
    // Bits 0x2, 0x4 and 0x8 stand for cutoff, resonance and pitch. The LFO, envelope, bus and
    // pitch sources mark their target as persistent. Plain velocity and mod wheel mark it as
    // pending only, while velocity modified by LFO 4 becomes persistent. The constant-to-amp and
    // LFO-2-to-pan rows set neither mask.
    const Case cases[] = {
        {"LFO 1 to pitch", ModSrcLfo1, 0, ModDstPitch, 0x8, 0},
        {"filter envelope to cutoff", ModSrcFiltEnv, 0, ModDstCutoff, 0x2, 0},
        {"amp envelope to resonance", ModSrcAmpEnv, 0, ModDstReso, 0x4, 0},
        {"bus A to pitch", ModSrcBusA, 0, ModDstPitch, 0x8, 0},
        {"pitch to cutoff", ModSrcPitch, 0, ModDstCutoff, 0x2, 0},
        {"velocity modified by LFO 4", ModSrcVel, ModSrcLfo4, ModDstReso, 0x4, 0},
        {"velocity to cutoff", ModSrcVel, 0, ModDstCutoff, 0, 0x2},
        {"mod wheel to pitch", ModSrcModWheel, 0, ModDstPitch, 0, 0x8},
        {"constant to amp", ModSrcConstant, 0, ModDstAmp, 0, 0},
        {"LFO 2 to pan", ModSrcLfo2, 0, ModDstPan, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SamplerVoiceRig rig;
        ModMatrix& matrix = rig.part()._voiceMatrix;
        matrix._activeRows = 1;
        matrix._rows[0]._source = c.source;
        matrix._rows[0]._modifier = c.modifier;
        matrix._rows[0]._destination = c.destination;
        matrix._rows[0]._depth = 0.25f;
        ProSamplerVoice* v = rig.start(dcCell(rig));
        ASSERT_NE(v, nullptr);
        // The voice reports 3 slots whatever the row holds.
        EXPECT_EQ(v->_slotCount, 3);
        EXPECT_EQ(v->_persistentMask, c.persistent);
        EXPECT_EQ(v->_pendingMask, c.pending);
    }
}

TEST(VoiceControlModulation, AFilterEnvelopeWithDepthKeepsTheCutoffRecomputed)
{
    SamplerVoiceRig rig;
    ref_ptr<CellDoc> cell = dcCell(rig);
    cell->setParam(kFilterEnvDepth, 0.6f);
    ProSamplerVoice* v = rig.start(cell);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->_persistentMask & ProSamplerVoice::kCutoffBit, ProSamplerVoice::kCutoffBit);
    // With depth 0.6, the cutoff bit stays set through every one of 100 periods.
    for (int32_t at = 0; at < 3200; at += 32) {
        ASSERT_TRUE(rig.render(*v, at, 32));
        ASSERT_TRUE(v->_changeMask & ProSamplerVoice::kCutoffBit) << at;
    }
    // Without depth the cutoff converges and stops being recomputed.
    ProSamplerVoice* w = rig.start(dcCell(rig));
    ASSERT_NE(w, nullptr);
    for (int32_t at = 0; at < 3200; at += 32)
        ASSERT_TRUE(rig.render(*w, at, 32));
    // Without depth, the cutoff has converged by the 100th period and its bit is cleared.
    EXPECT_FALSE(w->_changeMask & ProSamplerVoice::kCutoffBit);
}

TEST(VoiceControlPitch, DetuneSpansTwelveSemitonesOnASquaredCurve)
{
    struct Case {
        float detune;
        Pellory::FixedPos increment;
    };
    // Detune 0.5 leaves the increment at 1; 1.0 doubles it (+12 semitones) and 0.0 halves it (-12
    // semitones).
    const Case cases[] = {
        {0.5f, fixedFromParts(1, 0)},
        {1.0f, fixedFromParts(2, 0)},
        {0.0f, fixedFromParts(0, 0x80000000u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detune);
        SamplerVoiceRig rig;
        ref_ptr<CellDoc> cell = dcCell(rig, 1);
        cell->setParam(P::Detune, c.detune);
        ProSamplerVoice* v = rig.start(cell);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->_osc._increment, c.increment);
    }
}

TEST(VoiceControlPitch, OctaveAndSemitoneComeRawFromTheCell)
{
    SamplerVoiceRig rig;
    rig.part().setParameter(P::PitchOctave, 0.0f); // the part's value is not read
    ref_ptr<CellDoc> cell = dcCell(rig, 1);
    // Octave 5/8 means +1 octave and semitone 12/24 means 0 semitones, so the increment is exactly
    // 2, and the part's octave of 0 has no effect.
    cell->setParam(P::PitchOctave, 5.0f / 8.0f);     // +1 octave
    cell->setParam(P::PitchSemitone, 12.0f / 24.0f); // 0
    ProSamplerVoice* v = rig.start(cell);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->_osc._increment, fixedFromParts(2, 0));
}

TEST(VoiceControlPitch, AGlideCoefficientOfOneReachesTheKeyAtTheFirstTick)
{
    SamplerVoiceRig rig;
    rig.part()._lastPitch = -0.5f;
    rig.part()._glideCoefficient = 1.0f;
    NoteContext note;
    note.flags = NoteContext::kGlide;
    ProSamplerVoice* v = rig.start(dcCell(rig, 1), 72, note);
    ASSERT_NE(v, nullptr);
    // The glide starts from the part's last pitch.
    EXPECT_EQ(v->_glidePitch, -0.5f);
    ASSERT_TRUE(rig.render(*v, 0, 32));
    // A coefficient of 1 covers the whole distance in the first tick. Key 72 then plays at
    // increment 2, and the part records the key target as its new last pitch.
    EXPECT_EQ(v->_glidePitch, v->_keyPitchTarget);
    EXPECT_EQ(v->_osc._increment, fixedFromParts(2, 0));
    EXPECT_EQ(rig.part()._lastPitch, v->_keyPitchTarget);
}

TEST(VoiceControlPan, APanPushedBeyondOnePlaysFullyRight)
{
    SamplerVoiceRig rig;
    ModMatrix& matrix = rig.part()._voiceMatrix;
    matrix._activeRows = 1;
    matrix._rows[0]._source = ModSrcConstant;
    matrix._rows[0]._destination = ModDstPan;
    // A constant source at depth 4 pushes pan well beyond 1, and the voice clamps it to 1.
    matrix._rows[0]._depth = 4.0f;
    ProSamplerVoice* v = rig.start(dcCell(rig));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->_pan, 1.0f);
    for (int32_t at = 0; at < 256; at += 64)
        ASSERT_TRUE(rig.render(*v, at, 64));
    // The cell's own pan of 0.5 is still cached; the clamped modulated pan is what reaches the
    // outputs.
    EXPECT_EQ(v->_cachedPan, 0.5f); // the cell's pan, taken afresh each period
    // A pan of 1 silences the left output and sends the signal to the right.
    EXPECT_EQ(rig.mix[0][200], 0.0f);
    EXPECT_GT(rig.mix[1][200], 0.0f);
}

} // namespace voicecontrol_test
