/*
 * Drives ProSamplerPart through SamplerRig, each test on a fresh rig with counting test voices and
 * a log of their renders, kills and stops. The tests cover what setParameter derives, how the
 * patch-state record overrides mono and glide, preload events, and the name, data, LFO-step and
 * patch-state properties. They cover how initialise and transport changes rescale the part. For
 * process they check flags, mixer pass-through and assertion counting, change-mask delivery,
 * freeing of ended voices, allocation-free rendering and bend smoothing. installProgram must run
 * before a render produces output; without it render returns the flags unchanged. The last tests
 * write parameters from a second thread while blocks render.
 */
#include "ProgramFixtures.h"
#include "SamplerPartRig.h"

#include "AllocationCounter.h"
#include "DebugCapture.h"
#include "Q2Effect.h"
#include "zelFourCC.h"
#include "zelSharedModTypes.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

namespace prosamplerpart_test {

namespace {

using namespace samplerrig;
namespace P = SamplerParameters;

// Property id of the patch-state record, passed to setProperty with a PatchState copy; a null
// pointer with size 0 clears it.
constexpr uint32_t kPatchStateId = zel::fourCC("Q2ps");
constexpr uint32_t kSilent = zelPlugin::kProcessOutputSilent;

// Counts the preload events a program posts.
struct PreloadWatch : Observer {
    int events = 0;
    ErrorCode handle(ObservedSubject*, Event* event) override
    {
        // Counts only preload-factor events; every other event is ignored and still answered with
        // 0.
        events += dynamic_cast<QeltProgramPreloadFactorChangedEvent*>(event) != nullptr;
        return 0;
    }
};

// --- setParameter -----------------------------------------------------------------------

TEST(SamplerPartSetParameter, EachIndexStoresWhatItDrives)
{
    struct Case {
        const char* what;
        std::function<void(ProSamplerPart&)> set;
        std::function<void(const ProSamplerPart&)> check;
    };
    // Each case runs on its own rig, so a setting from one case cannot leak into another's check.
    const Case cases[] = {
        {"octave +1 and semitones 11 transpose by 11",
         [](ProSamplerPart& p) {
             p.setParameter(P::Octave, 5.0f / 8.0f);
             p.setParameter(P::Semitones, 11.0f / 24.0f);
         },
         [](const ProSamplerPart& p) { EXPECT_EQ(p._transpose, 11); }},
        {"defaults transpose by nothing",
         [](ProSamplerPart& p) { p.setParameter(P::Semitones, 0.5f); },
         [](const ProSamplerPart& p) { EXPECT_EQ(p._transpose, 0); }},
        {"low key fade 0 is a hard edge",
         [](ProSamplerPart& p) { p.setParameter(P::LowKeyFade, 0.0f); },
         [](const ProSamplerPart& p) { EXPECT_FLOAT_EQ(p._lowKeyFade, 1.0f); }},
        {"high velocity fade 3 is a quarter per step",
         [](ProSamplerPart& p) { p.setParameter(P::HighVelFade, 3.0f / 127.0f); },
         [](const ProSamplerPart& p) { EXPECT_FLOAT_EQ(p._highVelFade, 0.25f); }},
        {"key and velocity windows",
         [](ProSamplerPart& p) {
             // Keys span 0..127 over 127 steps, so 36/127 is key 36. Velocities span 1..127 over
             // 126 steps, so 99/126 is velocity 1 + 99 = 100.
             p.setParameter(P::LowKey, 36.0f / 127.0f);
             p.setParameter(P::HighVel, 99.0f / 126.0f);
         },
         [](const ProSamplerPart& p) {
             EXPECT_EQ(p._lowKey, 36);
             EXPECT_EQ(p._highVel, 100);
         }},
        {"level x gives the output stage 4 x squared",
         [](ProSamplerPart& p) { p.setParameter(P::Level, 0.3f); },
         [](const ProSamplerPart& p) { EXPECT_FLOAT_EQ(p.output().getLevel(), 4.0f * 0.3f * 0.3f); }},
        {"pan goes to the stage unchanged",
         [](ProSamplerPart& p) { p.setParameter(P::Pan, 0.2f); },
         [](const ProSamplerPart& p) { EXPECT_FLOAT_EQ(p.output().getPan(), 0.2f); }},
        {"output bus 3",
         [](ProSamplerPart& p) { p.setParameter(P::OutputBus, 3.0f / 32.0f); },
         [](const ProSamplerPart& p) { EXPECT_EQ(p.output().getOutputBus(), 3); }},
        {"part active off ignores notes",
         [](ProSamplerPart& p) { p.setParameter(P::MidiMute, 0.0f); },
         [](const ProSamplerPart& p) { EXPECT_TRUE(p._inactive); }},
        {"voice limit and priority reach the voice user",
         [](ProSamplerPart& p) {
             // 12/256 selects 12 from the voice-limit list. The priority is stored in
             // _voicePriority now and reaches the voice user at the next MIDI event.
             p.setParameter(P::MaxPoly, 12.0f / 256.0f);
             p.setParameter(P::Priority, 1.0f);
         },
         [](const ProSamplerPart& p) {
             EXPECT_EQ(p.maxVoices, 12);
             EXPECT_EQ(p._voicePriority, 2); // the voice user's at the next MIDI event
         }},
        {"mono mode, key poly and legato",
         [](ProSamplerPart& p) {
             // 2/8 picks key polyphony 2 from the nine options "Any" to "8".
             p.setParameter(P::MonoMode, 1.0f);
             p.setParameter(P::KeyPoly, 2.0f / 8.0f);
             p.setParameter(P::Legato, 1.0f);
         },
         [](const ProSamplerPart& p) {
             EXPECT_EQ(p._monoPriority, 3); // the note stack's at the next MIDI event
             EXPECT_EQ(p._keyPoly, 2);
             EXPECT_TRUE(p._legato);
         }},
        {"glide time 0 glides at once",
         [](ProSamplerPart& p) { p.setParameter(P::GlideTime, 0.0f); },
         [](const ProSamplerPart& p) { EXPECT_EQ(p._glideCoefficient, 1.0f); }},
        {"glide time follows its time curve per control tick",
         [](ProSamplerPart& p) { p.setParameter(P::GlideTime, 0.5f); },
         [](const ProSamplerPart& p) {
             // The coefficient is per control tick of 32 samples: 1 − exp(−3.5·tick/t) with tick =
             // 32/44100 s, written here as (1/44100)/(t/32).
             const double t = double(ModulationTypes::envelopeTimeTo100s().getPlainValue(0.5f));
             EXPECT_NEAR(p._glideCoefficient, 1.0 - std::exp(-3.5 * (1.0 / 44100.0) / (t / 32.0)), 1e-7);
         }},
        {"performance switches",
         [](ProSamplerPart& p) {
             // 0.5 on the three-option list is the middle option, which sets ignore-in-release but
             // not ignore-always.
             p.setParameter(P::EqualPowerRangeFades, 0.5f);
             p.setParameter(P::NoPerformanceControls, 0.5f);
         },
         [](const ProSamplerPart& p) {
             EXPECT_TRUE(p._equalPowerRangeFades);
             EXPECT_TRUE(p._ignorePerformanceInRelease);
             EXPECT_FALSE(p._ignorePerformanceAlways);
         }},
        {"LFO 3 and 4 settings",
         [](ProSamplerPart& p) {
             // Mod3On + 1 is LFO 3's ramp/step switch, where 1.0 is "Step".
             p.setParameter(P::Mod3On + 1, 1.0f); // Step
             p.setParameter(P::Mod4On, 0.0f);
         },
         [](const ProSamplerPart& p) {
             EXPECT_TRUE(p._mod3._stepMode);
             EXPECT_FALSE(p._mod4._on);
         }},
        {"matrix row 2's source",
         [](ProSamplerPart& p) { p.setParameter(P::ModMatrixSource1 + 5, 3.0f / 32.0f); },
         [](const ProSamplerPart& p) { EXPECT_EQ(p._modMatrix._rows[1]._source, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SamplerRig rig;
        c.set(*rig.part);
        c.check(*rig.part);
    }
}

TEST(SamplerPartSetParameter, MonoAndGlideModeFollowThePatchOverrides)
{
    struct Case {
        int32_t monoOverride;
        float mono;
        bool expected;
    };
    // Override 0 leaves the Mono parameter in charge; 1 forces mono off and 2 forces it on,
    // whatever the parameter says.
    const Case monoCases[] = {{0, 0.0f, false}, {0, 1.0f, true}, {1, 1.0f, false}, {2, 0.0f, true}};
    for (const Case& c : monoCases) {
        SamplerRig rig;
        PatchState state = *rig.part->patchState();
        state.monoMode = c.monoOverride;
        // The parameter is set before the record arrives, so applying the record must re-derive
        // _mono from the stored value.
        rig.part->setParameter(P::Mono, c.mono);
        rig.part->setProperty(kPatchStateId, &state, sizeof(state));
        EXPECT_EQ(rig.part->_mono, c.expected) << c.monoOverride << " " << c.mono;
        // The part keeps state by address (patchState() answers &state further down), so the
        // record is cleared before state leaves scope.
        rig.part->setProperty(kPatchStateId, nullptr, 0);
    }
    struct Glide {
        int32_t glideOverride;
        float value;
        int32_t expected;
    };
    // Override 0 follows the three-option parameter, where 0.5 gives 1 and 1.0 gives 2. Override 1
    // forces 0 and override 3 forces 2. Here the record arrives first and the parameter after.
    const Glide glideCases[] = {{0, 0.5f, 1}, {0, 1.0f, 2}, {1, 1.0f, 0}, {3, 0.0f, 2}};
    for (const Glide& c : glideCases) {
        SamplerRig rig;
        PatchState state = *rig.part->patchState();
        state.glideMode = c.glideOverride;
        rig.part->setProperty(kPatchStateId, &state, sizeof(state));
        rig.part->setParameter(P::GlideMode, c.value);
        EXPECT_EQ(rig.part->_glideMode, c.expected) << c.glideOverride << " " << c.value;
        rig.part->setProperty(kPatchStateId, nullptr, 0);
    }
}

TEST(SamplerPartSetParameter, PreloadSetsTheProgramFactorOncePerChange)
{
    SamplerRig rig;
    // Without a program the value is only stored; nothing is posted.
    rig.part->setParameter(P::Preload, 1.0f); // no program: nothing to do
    rig.part->setParameter(P::Preload, 0.0625f);
    ref_ptr<QeltProgramDoc> program = rig.installProgram();
    PreloadWatch watch;
    program->attach(&watch);

    // Preload options run "1", "2" … "Inf" over 15 steps. 0.0625·15 ≈ 0.94 rounds to option 1,
    // "2", which equals the program's own factor, so no event is posted.
    rig.part->setParameter(P::Preload, 0.0625f); // "2", the program's own
    EXPECT_EQ(program->PreloadFactor(), 2.0f);
    EXPECT_EQ(watch.events, 0);
    // "Inf" sets a factor of 10000; repeating the same value posts nothing more.
    rig.part->setParameter(P::Preload, 1.0f); // "Inf"
    EXPECT_EQ(program->PreloadFactor(), 10000.0f);
    EXPECT_EQ(watch.events, 1);
    rig.part->setParameter(P::Preload, 1.0f);
    EXPECT_EQ(watch.events, 1);
    // 4/15 is option 4, "5", a real change, so a second event.
    rig.part->setParameter(P::Preload, 4.0f / 15.0f); // "5"
    EXPECT_EQ(program->PreloadFactor(), 5.0f);
    EXPECT_EQ(watch.events, 2);
    program->detach(&watch);
    rig.part->_installProgram(nullptr);
}

// --- properties --------------------------------------------------------------------------

std::string propertyText(ProSamplerPart& part, uint32_t id)
{
    // Size starts at −1 and the bytes are copied with the reported size, so the text need not be
    // terminated. A null answer reads as "<null>".
    int32_t size = -1;
    const char* data = static_cast<const char*>(part.getProperty(id, &size));
    return data ? std::string(data, size_t(size)) : std::string("<null>");
}

TEST(SamplerPartProperties, NameDataAndRequests)
{
    SamplerRig rig;
    ProSamplerPart& part = *rig.part;
    const int32_t before = ProSamplerPart::programRequestCount.load();

    const char name[] = "/content/Grand.qelt";
    // The same name set twice before the request is served counts as one program request.
    EXPECT_TRUE(part.setProperty(P::MultiSampleName, name, sizeof(name) - 1));
    EXPECT_TRUE(part.setProperty(P::MultiSampleName, name, sizeof(name) - 1));
    EXPECT_EQ(ProSamplerPart::programRequestCount.load(), before + 1); // one pending change counts once
    EXPECT_TRUE(part._nameChanged.load());
    EXPECT_EQ(propertyText(part, P::MultiSampleName), name);

    // "@" makes the rest program data.
    const char inline_[] = "@AAAAAHic";
    // Bytes after "@" go to _multiSampleData while the name stays as it was; no second request is
    // counted.
    EXPECT_TRUE(part.setProperty(P::MultiSampleName, inline_, sizeof(inline_) - 1));
    EXPECT_TRUE(part._dataChanged.load());
    EXPECT_FALSE(part._programTextDirty);
    EXPECT_EQ(part._multiSampleData, QByteArray("AAAAAHic"));
    EXPECT_EQ(propertyText(part, P::MultiSampleName), name);
    EXPECT_EQ(ProSamplerPart::programRequestCount.load(), before + 1);

    // The other platform's sine path is rewritten.
    const char sine[] = "/Applications/Brisvale/Pellory/Settings/Sine.wav";
    // sizeof(sine) includes the terminator, so the stored name keeps it: 51 path characters plus
    // the terminator make the 52 bytes expected.
    part.setProperty(P::MultiSampleName, sine, sizeof(sine));
    EXPECT_EQ(part._multiSampleName, QByteArray("C:/Program Files/Brisvale/Pellory/Settings/Sine.wav", 52));

    // A null name clears it and still succeeds. MetaData read after clearing is an empty string,
    // not null.
    EXPECT_TRUE(part.setProperty(P::MultiSampleName, nullptr, 0));
    EXPECT_TRUE(part._multiSampleName.isEmpty());
    EXPECT_TRUE(part.setProperty(P::MetaData, "tags", 4));
    EXPECT_EQ(propertyText(part, P::MetaData), "tags");
    EXPECT_TRUE(part.setProperty(P::MetaData, nullptr, 0));
    EXPECT_EQ(propertyText(part, P::MetaData), "");
}

TEST(SamplerPartProperties, DataIsRegeneratedOnlyWhenDirtyOrModified)
{
    SamplerRig rig;
    ProSamplerPart& part = *rig.part;
    EXPECT_EQ(propertyText(part, P::MultiSampleData), ""); // no program
    ref_ptr<QeltProgramDoc> program = rig.installProgram();
    program->setName("First");

    const std::string first = propertyText(part, P::MultiSampleData);
    // The data is base64 of qCompress output holding the program's XML, so it is unpacked in
    // reverse order.
    const QByteArray xml = qUncompress(QByteArray::fromBase64(QByteArray::fromStdString(first)));
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"));
    EXPECT_TRUE(xml.contains("<QeltProgram")) << xml.left(200).toStdString();
    EXPECT_TRUE(xml.contains("First"));

    // A cell parameter change only marks change bits: the text stands.
    ref_ptr<CellDoc> cell = program->createCell();
    program->insertCell(cell, 0);
    const std::string withCell = propertyText(part, P::MultiSampleData);
    EXPECT_NE(withCell, first);
    // setParam on a cell only raises change bits, so the cached text comes back unchanged. Setting
    // the program's modified flag forces a fresh text.
    cell->setParam(P::Level, 0.25f);
    EXPECT_EQ(propertyText(part, P::MultiSampleData), withCell);
    program->modified = true;
    const std::string modified = propertyText(part, P::MultiSampleData);
    EXPECT_NE(modified, withCell);
    program->modified = false;
    // Any other program event makes it dirty.
    program->setName("Second");
    EXPECT_TRUE(qUncompress(QByteArray::fromBase64(QByteArray::fromStdString(propertyText(part, P::MultiSampleData))))
                    .contains("Second"));

    // Stored data stands until a program is installed again.
    part.setProperty(P::MultiSampleData, "abc", 3);
    EXPECT_EQ(propertyText(part, P::MultiSampleData), "abc");
    part._installProgram(nullptr);
    EXPECT_EQ(propertyText(part, P::MultiSampleData), "");
}

TEST(SamplerPartProperties, LfoStepDataAnswersEightBytesPerStep)
{
    SamplerRig rig;
    int32_t size = 0;
    ASSERT_NE(rig.part->getProperty(P::Mod3Data, &size), nullptr);
    // 40 bytes: an 8-byte header and four points of two floats each.
    EXPECT_EQ(size, 8 + 8 * 4); // the default shape

    // Header, then six points of 8 bytes each: a phase in sixths and a value alternating between
    // −1 and 1.
    uint8_t blob[8 + 8 * 6] = {1, 0, 33, 6, 0, 5, 0, 0};
    for (int i = 0; i < 6; ++i) {
        const float point[2] = {float(i) / 6.0f, i % 2 ? 1.0f : -1.0f};
        std::memcpy(blob + 8 + 8 * i, point, sizeof(point));
    }
    EXPECT_TRUE(rig.part->setProperty(P::Mod4Data, blob, sizeof(blob)));
    const void* data = rig.part->getProperty(P::Mod4Data, &size);
    ASSERT_EQ(size, 8 + 8 * 6);
    EXPECT_EQ(std::memcmp(data, blob, sizeof(blob)), 0);
    // Writing Mod4's data leaves Mod3's four-point default as it was.
    rig.part->getProperty(P::Mod3Data, &size);
    EXPECT_EQ(size, 8 + 8 * 4);
}

TEST(SamplerPartProperties, PatchStateDrivesTheStageAndReappliesItsDependents)
{
    SamplerRig rig;
    ProSamplerPart& part = *rig.part;
    part.setParameter(P::Send1On, 1.0f);
    part.setParameter(P::Send1On + 2, 1.0f); // Send1Level
    part.setParameter(P::Mono, 0.0f);
    part.setParameter(P::GlideTime, 0.5f);
    const float glideBefore = part._glideCoefficient;
    ASSERT_GT(part.output().getTargetSend(0), 0.0f);

    // A copy of the current record is edited and handed over; from then on the part reads that
    // copy by address.
    PatchState state = *part.patchState();
    state.partSends = 0.0f;
    state.partOutputs = 0.0f;
    state.monoMode = 2;
    state.glideTimeFactor = 2.0f;
    // Cleared so that the 0x40 bit checked below comes from applying the record.
    part._cellChangeFlags.store(0);
    EXPECT_TRUE(part.setProperty(kPatchStateId, &state, sizeof(state)));
    EXPECT_EQ(part.patchState(), &state);
    EXPECT_EQ(part.output().getTargetSend(0), 0.0f);
    EXPECT_EQ(part.output().getTargetLeft(), 0.0f);
    EXPECT_TRUE(part._mono);
    // glideTimeFactor 2 doubles the glide time, which lowers the per-tick coefficient.
    EXPECT_LT(part._glideCoefficient, glideBefore); // twice the glide time
    EXPECT_EQ(part.pendingChangeMask() & 0x40u, 0x40u);

    // Sends and outputs back at 1 restore nonzero targets from the stored send and level settings.
    state.partSends = 1.0f;
    state.partOutputs = 1.0f;
    state.levelGain = 0.5f;
    part.setProperty(kPatchStateId, &state, sizeof(state));
    EXPECT_GT(part.output().getTargetSend(0), 0.0f);
    EXPECT_GT(part.output().getTargetLeft(), 0.0f);
    part.setProperty(kPatchStateId, nullptr, 0);
}

TEST(SamplerPartProperties, OtherIdsAreRefused)
{
    SamplerRig rig;
    // Text records 250 and 252, a mask-only index, 0, 255 and an unknown code are all refused;
    // getProperty answers null and sets size to 0.
    for (uint32_t id : {250u, 252u, 0u, 247u, 255u, uint32_t(zel::fourCC("abcd"))}) {
        EXPECT_FALSE(rig.part->setProperty(id, "x", 1)) << id;
        int32_t size = 99;
        EXPECT_EQ(rig.part->getProperty(id, &size), nullptr) << id;
        EXPECT_EQ(size, 0) << id;
    }
}

// --- initialise and transport ------------------------------------------------------------

TEST(SamplerPartInitialise, MixBufferAndRampFollowTheStream)
{
    struct Case {
        float rate;
        int32_t block;
        float ramp;
    };
    // The ramp rate is the smaller of 32/rate and 1/block. At 44100 Hz, 32/44100 ≈ 0.00073 is
    // below 1/512; at 8000 Hz, 1/1024 ≈ 0.00098 is below 32/8000 = 0.004.
    const Case cases[] = {{44100.0f, 512, 32.0f / 44100.0f}, {8000.0f, 1024, 1.0f / 1024.0f}};
    for (const Case& c : cases) {
        SamplerRig rig(c.rate, c.block);
        rig.addVoice(2);
        VoiceLog& log = rig.log;
        // initialise stops the voice already playing, so count drops to 0 and the log sees one
        // stop.
        rig.part->initialise(nullptr);
        EXPECT_EQ(rig.part->_mixBuffer->channels(), 8);
        EXPECT_EQ(rig.part->_mixBuffer->frames(), c.block);
        EXPECT_FLOAT_EQ(rig.part->output().getRampRate(), c.ramp);
        EXPECT_DOUBLE_EQ(rig.part->_sampleRate, double(c.rate));
        // Smoothing moves 64/rate per sample. The decay constant is log(100/(rate/32)), for
        // example log(100/1378.125) at 44100 Hz.
        EXPECT_FLOAT_EQ(rig.part->_smoothingRate, float(64.0 / double(c.rate)));
        EXPECT_FLOAT_EQ(rig.part->_modContext._decayG, std::log(100.0f / (c.rate / 32.0f)));
        // Every voice ended.
        EXPECT_EQ(rig.part->count, 0);
        EXPECT_EQ(log.stops, 1);
    }
}

TEST(SamplerPartInitialise, OnlyTheTempoFlagRescales)
{
    SamplerRig rig;
    ProSamplerPart& part = *rig.part;
    part.setParameter(150, 1.0f); // LFO 3 synced
    TestVoice* voice = rig.addVoice(2);
    const float scale = part._tempoScale;
    const double synced = part._mod3._ratePerTick;
    const double free = part._mod4._ratePerTick;

    rig.info.setTempo(60.0);
    // Position jumps and transport starts leave the tempo scale and the synced rates untouched.
    part.transportChanged(zelPlugin::kTransportPositionJumped | zelPlugin::kTransportStarted, 0.0);
    EXPECT_EQ(part._tempoScale, scale);
    EXPECT_EQ(part._mod3._ratePerTick, synced);

    part.transportChanged(zelPlugin::kTransportTempoChanged, 0.0);
    // The rig's tempo of 120 dropping to 60 gives a scale of 2, which reaches the voice as well.
    // Only the synced LFO 3 rate halves; free LFO 4 keeps its rate.
    EXPECT_FLOAT_EQ(part._tempoScale, 2.0f); // 120 / 60
    EXPECT_FLOAT_EQ(voice->tempoScale, 2.0f);
    EXPECT_NEAR(part._mod3._ratePerTick, synced / 2.0, 1e-12);
    EXPECT_EQ(part._mod4._ratePerTick, free);
}

// --- process -------------------------------------------------------------------------------

bool silent(const SamplerRig& rig)
{
    for (const auto& c : rig.out)
        for (float x : c)
            if (x != 0.0f)
                return false;
    return true;
}

TEST(SamplerPartProcess, WithoutAProgramNothingIsWrittenAndFlagsStay)
{
    SamplerRig rig;
    rig.addVoice(2);
    // Without a program the flags come back exactly as passed, including the silent bit and an
    // unrelated high bit, and no voice renders.
    for (uint32_t flags : {kSilent, 0u, kSilent | 0x100000u}) {
        EXPECT_EQ(rig.render(0, flags), flags);
        EXPECT_TRUE(silent(rig));
    }
    EXPECT_EQ(rig.log.renders, 0);
}

TEST(SamplerPartProcess, FlagsReportTheChannelsTheVoicesUse)
{
    for (int32_t channels = 1; channels <= 8; ++channels) {
        SCOPED_TRACE(channels);
        SamplerRig rig;
        rig.installProgram();
        // _maxChannels caps the channels reported. The second voice writes all of them, the first
        // only channel 0.
        rig.part->_maxChannels = channels;
        rig.addVoice(1, 0.5f);
        rig.addVoice(channels, 0.25f);
        const uint32_t flags = rig.render();
        EXPECT_EQ(flags, processFlagsWithChannels(0, channels));
        // Pass-through at unity: each channel carries its voices' sum.
        for (int32_t c = 0; c < 8; ++c) {
            // For example, with channels = 3: out[0] = 0.5 + 0.25, out[1] and out[2] = 0.25, and
            // the rest 0.
            const float expected = (c == 0 ? 0.5f : 0.0f) + (c < channels ? 0.25f : 0.0f);
            EXPECT_NEAR(rig.out[size_t(c)][17], expected, 2e-5f) << c; // the pan law rounds
        }
        // The mix buffer starts the next block silent.
        for (int32_t c = 0; c < 8; ++c)
            EXPECT_EQ(rig.part->_mixBuffer->channel(c)[17], 0.0f);
        // A pass-through mixer raises no mixer assertion.
        EXPECT_EQ(rig.part->assertionCount(1), 0);
    }
}

TEST(SamplerPartProcess, NoVoicesLeaveTheSilentFlag)
{
    SamplerRig rig;
    rig.installProgram();
    EXPECT_EQ(rig.render(), kSilent);
    EXPECT_TRUE(silent(rig));
}

TEST(SamplerPartProcess, AMixerThatChangesTheChannelsGoesThroughTheDelayBuffer)
{
    struct Case {
        const char* what;
        std::function<void(MixerConfig&)> edit;
        float left, right; // frame 10 of channels 0 and 1
    };
    // The voice puts 0.25 on channels 0 and 1. Gain 0.5 gives 0.125. Gain 2 on channel 1 gives
    // 0.5. Mask 0x2 on channel 0 moves its 0.25 onto channel 1, which then sums to 0.5, and leaves
    // channel 0 silent. A negative left value marks the delay case.
    const Case cases[] = {
        {"playback gain", [](MixerConfig& m) { m.playbackGain = 0.5f; }, 0.125f, 0.125f},
        {"channel gain", [](MixerConfig& m) { m.channels[1].gain = 2.0f; }, 0.25f, 0.5f},
        {"delay while delays are on",
         [](MixerConfig& m) {
             m.enableDelays = true;
             m.channels[0].delay = 0.5f;
         },
         -1.0f, -1.0f},
        {"foreign mask bit", [](MixerConfig& m) { m.channels[0].chmask = 0x2; }, 0.0f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SamplerRig rig;
        ref_ptr<QeltProgramDoc> program = rig.installProgram();
        c.edit(program->Mixer()->Config());
        program->Mixer()->publish();
        rig.addVoice(2, 0.25f);
        rig.render();
        // A mixer that does not pass through counts one assertion per block, as the second render
        // shows.
        EXPECT_EQ(rig.part->assertionCount(1), 1);
        if (c.left >= 0.0f) {
            EXPECT_NEAR(rig.out[0][10], c.left, 2e-5f);
            EXPECT_NEAR(rig.out[1][10], c.right, 2e-5f);
        } else {
            EXPECT_NE(rig.out[0][10], 0.25f); // delayed: not the dry block
        }
        rig.render();
        EXPECT_EQ(rig.part->assertionCount(1), 2);
    }
    // With the delay switch off, a channel delay passes through.
    SamplerRig rig;
    ref_ptr<QeltProgramDoc> program = rig.installProgram();
    program->Mixer()->Config().channels[0].delay = 0.5f;
    program->Mixer()->publish();
    rig.addVoice(2, 0.25f);
    rig.render();
    EXPECT_EQ(rig.part->assertionCount(1), 0);
    EXPECT_NEAR(rig.out[0][10], 0.25f, 2e-5f);
}

TEST(SamplerPartProcess, AssertionsAreCountedAndReportedOnceOffTheAudioThread)
{
    SamplerRig rig;
    ref_ptr<QeltProgramDoc> program = rig.installProgram();
    // 12 channels are asked for but the mix buffer holds 8, so the flags cap at 8 and every block
    // raises assertion 0 as well.
    rig.part->_maxChannels = 12; // wider than the mix buffer
    program->Mixer()->Config().playbackGain = 0.5f;
    program->Mixer()->publish();
    rig.addVoice(12, 0.25f); // feeds 8
    zel::test::DebugCapture capture;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rig.render(), processFlagsWithChannels(0, 8));
    // Rendering prints nothing; the counts wait for reportAssertions, and a second call prints no
    // more, hence exactly two lines.
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(rig.part->assertionCount(0), 3);
    EXPECT_EQ(rig.part->assertionCount(1), 3);
    rig.part->reportAssertions();
    rig.part->reportAssertions();
    const std::string all = capture.all();
    EXPECT_NE(all.find("Plugins/Pellory/dsp/ProSamplerPart(1124): assertion outChannels <= "
                       "Q2Surround::MAX_SURROUND_CHANNELS"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("(1162): assertion !(needMixer = !_prg->Mixer()->Config()->passesThrough( outChannels ))"),
              std::string::npos);
    EXPECT_EQ(capture.lines().size(), 2u);
}

TEST(SamplerPartProcess, TheMaskIsTakenOnceAndReachesEveryVoice)
{
    SamplerRig rig;
    rig.installProgram();
    TestVoice* voices[3] = {rig.addVoice(2), rig.addVoice(1), rig.addVoice(2)};
    rig.part->_cellChangeFlags.store(0);
    // FilterMode's mask 0x81 and AmpPan's 0x20 combine to 0xA1, which every voice receives in the
    // next render.
    rig.part->setParameter(P::FilterMode, 0.5f);
    rig.part->setParameter(P::AmpPan, 0.3f);
    rig.render();
    for (TestVoice* v : voices)
        EXPECT_EQ(v->lastMask, 0xA1u);
    // The render takes and clears the mask, so the block after hands voices 0.
    EXPECT_EQ(rig.part->pendingChangeMask(), 0u);
    rig.render();
    for (TestVoice* v : voices)
        EXPECT_EQ(v->lastMask, 0u);
}

TEST(SamplerPartProcess, AVoiceThatEndsIsFreedInItsBlock)
{
    SamplerRig rig;
    rig.installProgram();
    Q2VoiceManager* pool = rig.part->voiceManager;
    ASSERT_NE(pool, nullptr);
    const int32_t active = pool->activeCount();
    // The third argument is how many renders the voice lasts; −1 keeps it playing.
    rig.addVoice(2, 0.25f, -1);
    rig.addVoice(2, 0.25f, 1); // its first render is its last
    rig.addVoice(2, 0.25f, 2);
    EXPECT_EQ(rig.part->count, 3);
    rig.render();
    EXPECT_EQ(rig.part->count, 2);
    EXPECT_EQ(rig.log.stops, 1);
    // The ended voice is back in the pool within the same block, so two of the three remain
    // active.
    EXPECT_EQ(pool->activeCount(), active + 2);
    // Three voices of 0.25 sum to 0.75, the ending one included.
    EXPECT_NEAR(rig.out[0][5], 0.75f, 2e-5f); // it still sounded in its last block
    rig.render();
    EXPECT_EQ(rig.part->count, 1);
    EXPECT_EQ(rig.log.stops, 2);
    rig.render();
    EXPECT_EQ(rig.part->count, 1);
    EXPECT_EQ(pool->activeCount(), active + 1);
}

TEST(SamplerPartVoices, KillFadesAndStealTakesTheVoiceAway)
{
    SamplerRig rig;
    rig.installProgram();
    TestVoice* kept = rig.addVoice(2);
    TestVoice* stolen = rig.addVoice(2);
    // A null voice is ignored; a real one is only told to fade, so it stays counted.
    rig.part->killVoice(kept, nullptr);
    rig.part->killVoice(nullptr, nullptr);
    EXPECT_EQ(rig.log.kills, 1);
    EXPECT_EQ(kept->state, 0);
    EXPECT_EQ(rig.part->count, 2); // it fades out by itself

    // Stealing stops the voice and removes it from the part. Stealing it again returns null and
    // stops nothing.
    EXPECT_EQ(rig.part->stealVoice(stolen), stolen);
    EXPECT_EQ(rig.log.stops, 1);
    EXPECT_EQ(rig.part->count, 1);
    EXPECT_EQ(rig.part->stealVoice(stolen), nullptr); // no longer the part's
    EXPECT_EQ(rig.log.stops, 1);
    // The stolen voice is no longer the part's, so the test returns it to the pool itself.
    rig.part->voiceManager->freeVoice(stolen);
}

TEST(SamplerPartProcess, AllocatesNothing)
{
    SamplerRig rig;
    ref_ptr<QeltProgramDoc> program = rig.installProgram();
    rig.part->_maxChannels = 8;
    rig.addVoice(8);
    rig.addVoice(1, 0.5f, 2);
    rig.part->setParameter(P::FilterMode, 0.3f);
    rig.part->_bendTarget = 0.5f;
    // The allocation counter counts every thread: the streaming thread,
    // which the part started, finishes its start-up first.
    samplerrig::waitForRefillPasses(2);
    // Uneven block sizes, and a mixer changed after publish, must still render without allocating.
    EXPECT_NO_ALLOCATION(rig.render(256));
    EXPECT_NO_ALLOCATION(rig.render(100));
    program->Mixer()->Config().playbackGain = 0.5f;
    program->Mixer()->publish();
    EXPECT_NO_ALLOCATION(rig.render());
}

TEST(SamplerPartProcess, SmoothingMovesBendTowardsItsTargetAndMarksPitch)
{
    SamplerRig rig;
    ProSamplerPart& part = *rig.part;
    part._bendTarget = 2.0f;
    part._cellChangeFlags.store(0);
    rig.render(); // also without a program
    // Each render closes e = min(frames·64/rate, 1) of the gap: 256·64/44100 ≈ 0.37. One block
    // from 0 therefore lands at 2·0.37 and raises pitch bit 0x8.
    const float e = std::min(256.0f * float(64.0 / 44100.0), 1.0f);
    EXPECT_FLOAT_EQ(part._bendSmoothed, 2.0f * e);
    EXPECT_EQ(part.pendingChangeMask(), 0x8u);
    // Within a block's step of the target, the bend snaps to it exactly; once there, no bit is
    // raised.
    part._bendSmoothed = 1.995f;
    rig.render();
    EXPECT_EQ(part._bendSmoothed, 2.0f);
    part._cellChangeFlags.store(0);
    rig.render();
    EXPECT_EQ(part.pendingChangeMask(), 0u);
}

TEST(SamplerPartThreads, SetParameterDuringProcessIsSafe)
{
    SamplerRig rig;
    rig.installProgram();
    rig.part->_maxChannels = 4;
    for (int i = 0; i < 6; ++i)
        rig.addVoice(1 + i % 4, 0.01f);
    std::atomic<bool> done{false};
    // Sweeps every public parameter through values 0 to 1 in tenths while the main thread renders;
    // at least 50 blocks run however fast the writer finishes.
    std::thread ui([&] {
        for (int round = 0; round < 40; ++round)
            for (int32_t i = 0; i < P::kPublicCount; ++i)
                rig.part->setParameter(i, float((i * 7 + round) % 11) / 10.0f);
        done = true;
    });
    int blocks = 0;
    while (!done.load() || blocks < 50) {
        rig.render(64 + blocks % 3 * 64);
        ++blocks;
    }
    ui.join();
    // Parameter writes must neither end nor add voices, and the output must stay finite.
    EXPECT_EQ(rig.part->count, 6);
    for (float x : rig.out[0])
        EXPECT_TRUE(std::isfinite(x));
}

// The note path and real voices read what setParameter derives (windows,
// transpose, key polyphony, glide, the matrix rows) while another thread
// writes it: a note-on and a note-off every block. The writer starts once
// blocks run and ends by putting the first values back, so notes sound
// again however the two threads were scheduled.
TEST(SamplerPartThreads, SetParameterDuringNotesOnRealVoicesIsSafe)
{
    Pellory::test::NoteRig rig;
    rig.addCell();
    rig.addCell(0, 127, 0, 127, 2); // a round-robin pair
    rig.addCell(0, 127, 0, 127, 2);
    rig.publish();
    // Saved so the writer can put them back at the end and notes sound again.
    std::vector<float> first(static_cast<size_t>(P::kPublicCount));
    for (int32_t i = 0; i < P::kPublicCount; ++i)
        first[size_t(i)] = rig.part().getParameter(i);
    std::atomic<int> blocks{0};
    std::atomic<bool> done{false};
    std::thread ui([&] {
        // Waits for the first block so that the writes overlap rendering.
        while (blocks.load() == 0)
            std::this_thread::yield();
        for (int round = 0; round < 20; ++round)
            for (int32_t i = 0; i < P::kPublicCount; ++i)
                rig.part().setParameter(i, float((i * 7 + round) % 11) / 10.0f);
        for (int32_t i = 0; i < P::kPublicCount; ++i)
            rig.part().setParameter(i, first[size_t(i)]);
        done = true;
    });
    int notes = 0;
    int n = 0;
    // Ends once the writer is done, 50 blocks ran and a note sounded; 10^6
    // blocks at most, should notes never sound.
    while ((!done.load() || n < 50 || notes == 0) && n < 1000000) {
        // note reports whether a note sounded. Each note-on is matched by a note-off four blocks
        // later.
        notes += rig.note(36 + n % 48, 1 + n % 127);
        if (n >= 4)
            rig.off(36 + (n - 4) % 48);
        rig.rig.sampler.render(64 + n % 3 * 64);
        blocks = ++n;
    }
    ui.join();
    EXPECT_GT(notes, 0);
    for (const auto& channel : rig.rig.sampler.out)
        for (float x : channel)
            ASSERT_TRUE(std::isfinite(x));
}

// The patch's mono and glide rows change on the UI thread while the audio
// thread runs instance blocks with notes: the patch hands its record to the
// part ('Q2ps') there and the part derives its settings from it. The zone
// plays on "Out 1", so every voice start raises the patch's notification,
// which the UI thread takes (property 137). The writer starts once blocks
// run and ends with "Mono" and "On", after it took a notification.
TEST(SamplerPartThreads, PatchModeRowsAndNotificationsCrossThreadsWhileNotesPlay)
{
    namespace PP = Zel::Q2::PatchParameters;
    constexpr uint32_t kNotification = 137;
    Pellory::test::NoteRig rig;
    // 1/32 on the 33-option bus list is "Out 1".
    rig.addCell()->setParam(P::OutputBus, 1.0f / 32.0f); // "Out 1"
    rig.publish();
    Q2Patch& patch = *rig.rig.sampler.patch;
    Q2Instance& instance = *rig.rig.sampler.instance;
    // Runs blocks through the instance rather than the part, so the patch hands over its record on
    // the audio thread.
    const auto block = [&](int32_t frames) {
        uint32_t flags = 0;
        instance.process(nullptr, rig.rig.host, frames, &flags, 0);
    };

    std::atomic<int> blocks{0};
    std::atomic<bool> done{false};
    int taken = 0;
    std::thread ui([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (blocks.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // Runs past 200 rounds until at least one notification was taken, bounded by the
        // two-minute deadline.
        for (int round = 0; (round < 200 || taken == 0) && std::chrono::steady_clock::now() < deadline; ++round) {
            // Cycles mono over three values, glide mode over four and glide time over ten.
            patch.setParameter(PP::MonoMode, float(round % 3) / 2.0f);
            patch.setParameter(PP::GlideMode, float(round % 4) / 3.0f);
            patch.setParameter(PP::GlideTime, float(round % 10) / 9.0f);
            int32_t size = 0;
            taken += patch.getProperty(kNotification, &size) != nullptr;
        }
        patch.setParameter(PP::MonoMode, 1.0f);  // "Mono"
        patch.setParameter(PP::GlideMode, 1.0f); // "On"
        done = true;
    });
    int notes = 0;
    int n = 0;
    // Ends once the writer is done and 50 blocks ran; 10^6 blocks at most.
    while ((!done.load() || n < 50) && n < 1000000) {
        notes += rig.note(36 + n % 48, 1 + n % 127);
        if (n >= 4)
            rig.off(36 + (n - 4) % 48);
        block(64 + n % 3 * 64);
        blocks = ++n;
    }
    ui.join();
    // The final rows reach the part only on a block after the writer stops, so one more block runs
    // before the checks.
    block(64); // takes the writer's last rows

    EXPECT_GT(notes, 0);
    EXPECT_GT(taken, 0);
    EXPECT_TRUE(rig.part()._mono);
    // Glide mode 1.0 on the patch arrives on the part as 2.
    EXPECT_EQ(rig.part()._glideMode, 2); // "On"
    // 192 frames is the largest block the loop runs: 64 + 2·64.
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < 192; ++i)
            ASSERT_TRUE(std::isfinite(rig.rig.host[c][i]));
}

} // namespace

} // namespace prosamplerpart_test
