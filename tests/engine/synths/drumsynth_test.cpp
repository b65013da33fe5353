// DrumSynth as a module: instrument and model, kits and macros, noise
// samples, properties, the state chunk, bad input, real-time rules.
#include "DrumFixtures.h"

#include "AllocationCounter.h"
#include "zelByteOrder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace drumsynth_test {

using namespace Zel::Q2;
using namespace drumfixtures;
namespace P = DrumParams;

namespace {

// Records the index of each kUserNotification into a vector the test owns and ignores every other
// code.
struct Told : qxObserver {
    std::vector<int32_t>* ids;
    explicit Told(std::vector<int32_t>* into) : ids(into) {}
    void notify(qxDSP*, int32_t code, int32_t index, float, void*, int32_t) override
    {
        if (code == kUserNotification)
            ids->push_back(index);
    }
};

// Returns a zero-filled buffer of the given size, with the magic stored little-endian in its first
// 4 bytes and the path copied after it, cut to size − 4. The zero fill ends shorter paths; a
// 256-character path in 260 bytes leaves no terminator.
std::vector<uint8_t> stateChunk(const std::string& path, int32_t magic = 1089, size_t size = 260)
{
    std::vector<uint8_t> c(size, 0);
    if (size >= 4)
        zel::storeLE32(c.data(), uint32_t(magic));
    std::memcpy(c.data() + 4, path.data(), std::min(path.size(), size > 4 ? size - 4 : 0));
    return c;
}

// True only when KOn is above 0.5 and every other layer switch is at or below 0.5.
bool onlyKickIsOn(DrumRig& rig)
{
    const int32_t switches[] = {P::KOn,    P::MK9On,  P::MKtOn,  P::MGnOn,  P::MKt2On,
                                P::MGn2On, P::MSm1On, P::MSm2On, P::MSm3On, P::MRmOn};
    for (int32_t s : switches)
        if ((rig.value(s) > 0.5f) != (s == P::KOn))
            return false;
    return true;
}

} // namespace

TEST(DrumSynth, DefaultsSoundOnlyWithNoiseSamples)
{
    DrumRig rig;
    ASSERT_NE(rig.drum, nullptr);
    // A new instance reports two voices and the "Default" kit.
    EXPECT_EQ(rig.drum->maxVoices, 2);
    EXPECT_EQ(rig.getText(DrumSynth::kKitPath), "Default");
    EXPECT_EQ(rig.getText(DrumSynth::kKitName), "Default");
    rig.part->idle(); // no kit on disk: the defaults stay
    EXPECT_EQ(rig.value(P::KOn), 1.0f);
    EXPECT_EQ(rig.value(P::MK9On), 1.0f);
    rig.play(48);
    // Without noise samples a note gives only zeros and starts no voice.
    const std::vector<float> silent = rig.collect(2048);
    for (float s : silent)
        ASSERT_EQ(s, 0.0f);
    EXPECT_EQ(rig.drum->count, 0);
    rig.off(48); // with the Nine kick gliding, a held key would swallow the next note

    ASSERT_TRUE(rig.loadNoise());
    EXPECT_TRUE(rig.drum->noiseSamplesLoaded());
    rig.play(48);
    rig.render();
    // Once the samples are loaded, the render must not flag its output as silent.
    EXPECT_EQ(rig.flags & zelPlugin::kProcessOutputSilent, 0u);
    float peak = 0.0f;
    for (float s : rig.collect(8192))
        peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.2f);
}

TEST(DrumSynth, InstrumentChoosesTheModelListAndTheKit)
{
    DrumRig rig, other;
    std::vector<int32_t> told;
    rig.part->setObserver(new Told(&told));
    rig.part->idle();
    rig.part->setParameter(P::Model, 0.5f);
    rig.writeKit("Clap", "Noisy", "Param 1: 0.25\n", "Macro\t0\tParam\t18\t0\t1\t0\tDef\t0.2\tHold\n");
    // Choosing instrument 2/7 swaps this instance's model list for three entries and resets Model
    // to 0. The other rig keeps its ten entries, so the list belongs to each instance.
    rig.part->setParameter(P::Instrument, 2.0f / 7.0f);
    int32_t n = 0;
    const char* const* list = rig.part->getParameterDescriptor(P::Model)->type->getStrings(&n);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(list[0], "Noisy");
    EXPECT_STREQ(list[2], "Clicky");
    EXPECT_EQ(rig.value(P::Model), 0.0f);
    other.part->getParameterDescriptor(P::Model)->type->getStrings(&n);
    EXPECT_EQ(n, 10);
    // The kit file is applied only on the next idle call.
    EXPECT_TRUE(rig.drum->kitLoadPending());
    rig.part->idle();
    EXPECT_FALSE(rig.drum->kitLoadPending());
    EXPECT_EQ(rig.value(P::KLevel), 0.25f);
    EXPECT_EQ(rig.drum->macro(0).count, 1);
    EXPECT_EQ(rig.value(P::Macro1), 0.2f);
    EXPECT_EQ(rig.getText(DrumSynth::kMacroName), "Hold");
    EXPECT_FLOAT_EQ(rig.value(P::KHold), 0.2f);

    // Restoring: Instrument keeps Model, the kit keeps the knobs.
    rig.writeKit("Snare", "Comp A", "Param 1: 0.5\n", "Macro\t0\tParam\t18\t0\t1\t0\tDef\t0.7\tHold\n");
    const std::vector<uint8_t> chunk = stateChunk("Kits/Snare/Comp A");
    // A valid 260-byte chunk puts the instance into restoring until the next idle. During that
    // time an Instrument change leaves Model as the host set it.
    ASSERT_TRUE(rig.part->setProperty(zel::fourCC("chnk"), chunk.data(), 260));
    EXPECT_TRUE(rig.drum->restoring());
    rig.part->setParameter(P::Macro1, 0.9f);
    rig.part->setParameter(P::Model, 4.0f / 6.0f);
    rig.part->setParameter(P::Instrument, 1.0f / 7.0f);
    EXPECT_EQ(rig.value(P::Model), 4.0f / 6.0f);
    rig.part->idle();
    EXPECT_FALSE(rig.drum->restoring());
    // After the load the kit's Param line takes effect, but Macro1 keeps the host's 0.9 instead of
    // the kit's Def of 0.7.
    EXPECT_EQ(rig.value(P::KLevel), 0.5f);
    EXPECT_EQ(rig.value(P::Macro1), 0.9f);
    EXPECT_EQ(rig.getText(DrumSynth::kKitName), "Comp A");
    EXPECT_EQ(rig.getText(DrumSynth::kKitPath), "Kits/Snare/Comp A");
    EXPECT_NE(std::find(told.begin(), told.end(), DrumSynth::kKitPath), told.end());
    // Without the flag the next load takes the default again.
    rig.part->setParameter(P::Model, 5.0f / 6.0f);
    rig.part->setParameter(P::Model, 4.0f / 6.0f);
    rig.part->idle();
    EXPECT_EQ(rig.value(P::Macro1), 0.7f);
}

TEST(DrumSynth, KitFiles)
{
    struct Case {
        const char* what;
        std::string sound, macros;
        std::function<void(DrumRig&)> check;
    };
    // With range 0.2–0.8 and curve 1, Def 0.25 must give 0.5 on row 17, and macro 0.6 must give
    // 0.8.
    const std::string macroLine = "Macro\t0\tParam\t17\t0.2\t0.8\t1\tDef\t0.25\tLevel\n";
    const Case cases[] = {
        {"one switch line", "Param 0: 1\n", "",
         [](DrumRig& r) {
             EXPECT_TRUE(onlyKickIsOn(r));
             EXPECT_EQ(r.value(P::Velo2Target), 0.0f);
         }},
        {"offset", "Param 0: 1\n", "ParamOffset\t16\nMacro\t0\tParam\t1\t0\t1\t0\tDef\t0.5\tLevel\n",
         [](DrumRig& r) {
             EXPECT_EQ(r.drum->macro(0).count, 1);
             EXPECT_EQ(r.drum->macro(0).target[0], 17);
         }},
        {"eight targets", "Param 0: 1\n",
         [] {
             std::string s;
             for (int k = 0; k < 8; ++k)
                 s += zel::formatC("Macro\t2\tParam\t%d\t0\t1\t0\tDef\t1\tM%d\n", 30 + k, k);
             return s;
         }(),
         [](DrumRig& r) {
             // Of eight macro lines only seven targets are kept: the seventh aims at 36, and row
             // 37 keeps its default.
             EXPECT_EQ(r.drum->macro(2).count, 7);
             EXPECT_EQ(r.drum->macro(2).target[6], 36);
             EXPECT_EQ(r.value(36), 1.0f);
             EXPECT_EQ(r.value(37), P::table()[37].defaultValue);
             EXPECT_EQ(r.getText(DrumSynth::kMacroName + 2), "M0");
         }},
        {"curve 1", "Param 0: 1\n", macroLine,
         [](DrumRig& r) {
             EXPECT_FLOAT_EQ(r.value(17), 0.5f);
             r.part->setParameter(P::Macro1, 0.6f);
             EXPECT_FLOAT_EQ(r.value(17), 0.8f);
         }},
        {"curve 3", "Param 0: 1\n", "Macro\t0\tParam\t17\t0\t1\t3\tDef\t0.5\tLevel\n",
         [](DrumRig& r) { EXPECT_FLOAT_EQ(r.value(17), 0.75f); }},
        {"curve 5", "Param 0: 1\n", "Macro\t0\tParam\t17\t0.3\t1\t5\tDef\t0.9\tLevel\n",
         [](DrumRig& r) {
             EXPECT_EQ(r.value(17), 0.0f);
             r.part->setParameter(P::Macro1, 0.1f);
             EXPECT_EQ(r.value(17), 0.0f);
         }},
        {"pitch 0 or negative", "Param 0: 1\n", "Pitch\t0\nPitch\t-4\n",
         [](DrumRig& r) { EXPECT_EQ(r.drum->pitchParameter(), 0); }},
        {"pitch after offset", "Param 5: 0.5\n", "ParamOffset\t1\nPitch\t20\n",
         [](DrumRig& r) {
             EXPECT_EQ(r.drum->pitchParameter(), 21);
             EXPECT_EQ(r.getText(DrumSynth::kNoteText), "A"); // 55 Hz
         }},
        {"missing sound file", "", macroLine,
         [](DrumRig& r) {
             // With no sound file, the parameters keep their defaults and the macro lines are not
             // loaded either: Macro1 stays at 0.5 and has no targets.
             EXPECT_EQ(r.value(P::MK9On), 1.0f);
             EXPECT_EQ(r.value(P::Macro1), 0.5f);
             EXPECT_EQ(r.drum->macro(0).count, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrumRig rig;
        std::vector<int32_t> told;
        rig.part->setObserver(new Told(&told));
        rig.writeKit("Kick", "Sorvik", c.sound, c.macros);
        rig.part->idle();
        c.check(rig);
        int32_t size = 0;
        // The changed flag is one byte. It reads 1 after a kit load, and reading it clears it, so
        // the second read gives 0.
        const auto* changed = static_cast<const char*>(rig.part->getProperty(DrumSynth::kParametersChanged, &size));
        ASSERT_EQ(size, 1);
        EXPECT_EQ(*changed, 1);
        EXPECT_EQ(*static_cast<const char*>(rig.part->getProperty(DrumSynth::kParametersChanged, &size)), 0);
        // The next idle reports the note text to the observer.
        rig.part->idle();
        EXPECT_NE(std::find(told.begin(), told.end(), DrumSynth::kNoteText), told.end());
    }
}

TEST(DrumSynth, MissingKitEmptiesTheMacrosOnly)
{
    DrumRig rig;
    rig.writeKit("Kick", "Sorvik", "Param 0: 1\nParam 4: 0.75\n", "Macro\t1\tParam\t20\t0\t1\t0\tDef\t0.4\tClick\n");
    rig.part->idle();
    EXPECT_EQ(rig.drum->macro(1).count, 1);
    // A model without kit files clears the macro targets and names but leaves the parameters from
    // the previous kit: KClick keeps the macro Def 0.4.
    rig.part->setParameter(P::Model, 1.0f / 9.0f); // "Trancy": no files
    rig.part->idle();
    EXPECT_EQ(rig.drum->macro(1).count, 0);
    EXPECT_EQ(rig.getText(DrumSynth::kMacroName + 1), "");
    EXPECT_TRUE(onlyKickIsOn(rig));
    EXPECT_FLOAT_EQ(rig.value(P::KClick), 0.4f);
}

TEST(DrumSynth, NoteTextOfThePitchParameter)
{
    DrumRig rig;
    rig.writeKit("Kick", "Sorvik", "Param 0: 1\n", "Pitch\t21\n");
    rig.part->idle();
    const struct {
        int32_t index;
        float value;
        const char* text;
    } cases[] = {{21, 0.5f, "A"}, {21, 0.0f, "B - 49 cents"}, {21, 0.3f, "Gb - 47 cents"}, {21, 0.62f, "B - 21 cents"}, {21, 0.52f, "A + 31 cents"}};
    for (const auto& c : cases) {
        // Each value is applied and idle is called before the note text is read, so the text
        // follows the pitch row after idle.
        rig.part->setParameter(c.index, c.value);
        rig.part->idle();
        EXPECT_EQ(rig.getText(DrumSynth::kNoteText), c.text) << c.value;
    }
}

TEST(DrumSynth, NoiseSamples)
{
    {
        DrumRig rig;
        ASSERT_TRUE(rig.loadNoise());
        EXPECT_TRUE(rig.drum->noiseSamplesLoaded());
        EXPECT_EQ(rig.drum->contentFolder(), rig.root());
        // Empty or null folders are ignored.
        EXPECT_FALSE(rig.part->setProperty(DrumSynth::kContentFolder, "", 1));
        // A null folder is refused even with a nonzero size, and the samples already loaded stay.
        EXPECT_FALSE(rig.part->setProperty(DrumSynth::kContentFolder, nullptr, 5));
        EXPECT_TRUE(rig.drum->noiseSamplesLoaded());
    }
    DrumRig rig;
    // With this argument loadNoise reports failure, and the instance has no samples.
    EXPECT_FALSE(rig.loadNoise("RD05.wav"));
    EXPECT_FALSE(rig.drum->noiseSamplesLoaded());
    rig.kickOnly();
    rig.play(48);
    rig.render();
    // No voice starts for the note while the noise samples are missing.
    EXPECT_EQ(rig.drum->count, 0); // the Kick layer needs the samples
    // A later folder with every file loads them.
    writeNoiseSamples(rig.root());
    const std::string f = rig.root();
    EXPECT_TRUE(rig.part->setProperty(DrumSynth::kContentFolder, f.c_str(), uint32_t(f.size() + 1)));
    EXPECT_TRUE(rig.drum->noiseSamplesLoaded());
}

TEST(DrumSynth, StateChunk)
{
    DrumRig rig;
    const std::string path = "Presets/Kick/Trancy";
    ASSERT_TRUE(rig.setText(DrumSynth::kKitPath, path));
    int32_t size = 0;
    // The chunk is 260 bytes: the magic in little-endian order, then the NUL-terminated kit path
    // at offset 4.
    const auto* got = static_cast<const uint8_t*>(rig.part->getProperty(zel::fourCC("chnk"), &size));
    ASSERT_EQ(size, 260);
    EXPECT_EQ(zel::loadLE32(got), 1089u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got + 4)), path);
    const std::vector<uint8_t> saved(got, got + 260);

    DrumRig copy;
    // The "chna" key accepts the same chunk. The kit name is the last path component.
    ASSERT_TRUE(copy.part->setProperty(zel::fourCC("chna"), saved.data(), 260));
    EXPECT_EQ(copy.getText(DrumSynth::kKitPath), path);
    EXPECT_EQ(copy.getText(DrumSynth::kKitName), "Trancy");
    EXPECT_TRUE(copy.drum->restoring());

    // Short, long, foreign and unterminated chunks are refused.
    const std::vector<uint8_t> bad[] = {stateChunk("x", 1089, 259), stateChunk("x", 1089, 261),
                                        stateChunk("x", 1090), stateChunk(std::string(256, 'k'))};
    DrumRig fresh;
    for (const auto& c : bad) {
        EXPECT_FALSE(fresh.part->setProperty(zel::fourCC("chnk"), c.data(), uint32_t(c.size())));
        EXPECT_EQ(fresh.getText(DrumSynth::kKitPath), "Default");
        EXPECT_FALSE(fresh.drum->restoring());
    }
    EXPECT_FALSE(fresh.part->setProperty(zel::fourCC("chnk"), nullptr, 260));
    // A path text below two bytes clears it.
    ASSERT_TRUE(fresh.part->setProperty(DrumSynth::kKitPath, "", 1));
    fresh.part->getProperty(DrumSynth::kKitPath, &size);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(fresh.getText(DrumSynth::kKitName), "");
}

TEST(DrumSynth, BadKitInputIsSkipped)
{
    // An explicit length of 31 keeps the embedded NUL bytes and high bytes in the string.
    const std::string binary("Param 3:\x01\xff\x00\x80 0.5\nPar\0am 2: 0.1\n", 31);
    // A value with 10000 digits after "0."; read as float it gives 0.7777778, the click expected
    // for this case.
    const std::string longLine = "Param 4: 0." + std::string(10000, '7') + "\n";
    const std::string longName = "Macro\t0\tParam\t30\t0\t1\t0\tDef\t0.5\t" + std::string(200, 'n') + "\n";
    const struct {
        const char* what;
        std::string sound, macros;
        float click; // "Param 4" of the long line is a valid value
    } cases[] = {
        {"out of range", "Param -1: 0.5\nParam 265: 0.5\nParam 99999: 1\nParam 3: -2\nParam 0: 1\n",
         "Macro\t8\tParam\t20\t0\t1\t0\tDef\t1\tX\nMacro\t-1\tParam\t20\t0\t1\t0\tDef\t1\tX\n"
         "Macro\t0\tParam\t-20\t0\t1\t0\tDef\t1\tX\nMacro\t0\tParam\t20\t-3\t1\t0\tDef\t1\tX\n"
         "Macro\t0\tParam\t20\t0\t1\t-1\tDef\t1\tX\nMacro\t0\tParam\t20\t0\t1\t0\nPitch\t99999\n"
         "Macro\t0\tParam\t9\t0\t1\t0\tDef\t1\tSelf\nMacro\t1\tParam\t99999\t0\t1\t0\tDef\t1\tFar\n",
         0.0f},
        {"binary", binary + "Param 0: 1\n", binary, 0.0f},
        {"long lines", longLine + "Param 0: 1\n", longLine + longName, 0.7777778f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DrumRig rig;
        rig.writeKit("Kick", "Sorvik", c.sound, c.macros);
        rig.part->idle();
        EXPECT_TRUE(onlyKickIsOn(rig)) << rig.value(P::KOn) << rig.value(P::MK9On);
        EXPECT_EQ(rig.drum->pitchParameter(), 0);
        for (int32_t m = 0; m < 8; ++m)
            EXPECT_LT(rig.getText(DrumSynth::kMacroName + uint32_t(m)).size(), 32u);
        // A macro aimed at a knob or past the table changes nothing else.
        rig.part->setParameter(P::Macro1, 0.3f);
        rig.part->setParameter(P::Macro1 + 1, 0.3f);
        // KClick keeps the value from the sound file, so none of the malformed macro lines gained
        // a target on it.
        EXPECT_FLOAT_EQ(rig.value(P::KClick), c.click);
        EXPECT_EQ(rig.value(P::Macro1 + 1), 0.3f);
    }
    // Paths over 255 characters are refused, not overrun.
    DrumRig rig;
    // Root plus 240 characters exceeds 255, so the folder is refused even though every sample file
    // exists there.
    const std::string folder = rig.root() + std::string(240, 'f') + "/";
    writeNoiseSamples(folder);
    EXPECT_FALSE(rig.part->setProperty(DrumSynth::kContentFolder, folder.c_str(), uint32_t(folder.size() + 1)));
    EXPECT_FALSE(rig.drum->noiseSamplesLoaded());
    rig.part->idle();
    EXPECT_EQ(rig.value(P::MK9On), 1.0f);
}

TEST(DrumSynth, ProcessAndMidiAllocateNothing)
{
    DrumRig rig;
    ASSERT_TRUE(rig.loadNoise());
    rig.kickOnly();
    // Gives Macro2 a level target so macro handling also runs inside the scope.
    rig.drum->addMacroTarget(1, P::KLevel, 0.0f, 1.0f, 0, 0.5f, "Level", false);
    rig.part->setParameter(P::Velo2Target, 2.0f / 8.0f);
    rig.part->setParameter(P::Velo2, 1.0f);
    rig.render();
    {
        // Notes at six velocities, note-offs, a change of velocity target, and MIDI controllers
        // 120 (all sound off) and 123 (all notes off) must all run without a heap allocation.
        zel::test::NoAllocationScope scope("drum notes");
        for (int k = 0; k < 6; ++k) {
            rig.play(40 + k, 20 + 20 * k);
            rig.render();
            rig.off(40 + k);
            rig.render();
        }
        rig.part->setParameter(P::Velo2Target, 0.0f);
        for (int k = 0; k < 4; ++k) {
            rig.play(48, 100);
            for (int b = 0; b < 20; ++b)
                rig.render();
        }
        rig.midi(0xB0, 120, 0);
        rig.render();
        rig.midi(0xB0, 123, 0);
        rig.render();
    }
}

TEST(DrumSynth, KitLoadsAndShadowWorkWhileNotesPlay)
{
    DrumRig rig(256);
    ASSERT_TRUE(rig.loadNoise());
    rig.writeKit("Kick", "Sorvik", "Param 0: 1\nParam 2: 0\nParam 3: 0\n",
                 "Macro\t0\tParam\t17\t0\t1\t0\tDef\t0.5\tLevel\nPitch\t21\n");
    rig.writeKit("Kick", "Trancy", "Param 0: 1\nParam 253: 1\nParam 3: 0.2\n",
                 "Macro\t0\tParam\t18\t0\t1\t0\tDef\t0.5\tHold\n");
    rig.part->idle();
    std::atomic<bool> stop{false};
    // The control thread keeps alternating Model between 0 and 1/9 (the "Trancy" value used
    // earlier), so kit loads alternate. It sweeps Macro1 through 0–0.9, calls idle and reads the
    // note text until stopped.
    std::thread control([&] {
        for (int i = 0; !stop.load(); ++i) {
            rig.part->setParameter(P::Model, (i % 2) / 9.0f);
            rig.part->setParameter(P::Macro1, float(i % 10) / 10.0f);
            rig.part->idle();
            int32_t size = 0;
            rig.part->getProperty(DrumSynth::kNoteText, &size);
        }
    });
    for (int i = 0; i < 600; ++i) {
        // The key changes every seven notes across 40–42, velocity cycles 30–119, and every third
        // note is released.
        rig.play(40 + (i / 7) % 3, 30 + i % 90);
        rig.render();
        if (i % 3 == 0)
            rig.off(40 + (i / 7) % 3);
        rig.render();
        rig.part->setParameter(P::Velo2Target, i % 50 == 0 ? 0.125f : 0.0f);
    }
    stop = true;
    control.join();
    // All notes off followed by 50 renders must leave no voice running after the concurrent loads.
    rig.midi(0xB0, 123, 0);
    for (int b = 0; b < 50; ++b)
        rig.render();
    EXPECT_EQ(rig.drum->count, 0);
}

} // namespace drumsynth_test
