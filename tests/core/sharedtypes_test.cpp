/*
 * Checks the shared parameter-type accessors of EngineTypes, PatchTypes, EffectTypes,
 * ModulationTypes and ModuleTypes against two expectation tables: option lists built by allLists
 * and numeric ranges built by allNumeric. OptionLists and NumericTypes walk those tables. They
 * compare counts, ranges, exact dynamic types and the texts shown at 0, 0.5 and 1, then feed those
 * texts back through getValueFromText to check they read back to the values that produced them. A
 * small static table filled during this file's initialisation, together with a no-allocation
 * scope, checks when the accessors' objects come into being. The remaining tests pin single cases,
 * object identity, string ownership and the process-wide middle-C octave, which
 * EngineTypeEdgeCases changes and must restore.
 */
#include "AllocationCounter.h"
#include "qxSharedTypes.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace sharedtypes_test {

using namespace Zel::Q2;

namespace {

// A module's static parameter table, bound while this file is initialised.
// This file is linked before the library, so its initialisers run before the
// library's own: the types must be built on demand.
struct Row {
    // Label only: the tests read entries by position, never by this text.
    const char* id;
    // Holds the address of the object the accessor returned during static initialisation.
    // BuiltBeforeAnyStaticTableNeedsThem later compares it with a fresh call, so the accessor must
    // hand back the same object each time.
    const qxParameterType* type;
};
// Order matters: optionsSeenAtStart reads entry 0 (part output bus) and levelTextAtStart reads
// entry 2 (level), so reordering the rows changes what those start-up probes measure.
const Row staticTable[] = {
    {"OutputBus", &EngineTypes::partOutputBus()},
    {"Mode", &ModuleTypes::halfTimeMode()},
    {"Level", &EngineTypes::level()},
};
// Asks the part output bus for its option list while this file's statics are still being
// initialised. The test expects 33 options, so the list must already be usable at that point.
int32_t optionsSeenAtStart()
{
    // Starts at -1 so that a call which never writes the count is distinguishable from a real
    // empty list, which reports 0.
    int32_t n = -1;
    staticTable[0].type->getStrings(&n);
    return n;
}
// Captured once during static initialisation and checked later by
// BuiltBeforeAnyStaticTableNeedsThem; by then the library's own initialisers have run, so only
// this value shows the state at start-up.
const int32_t outputBusOptionsAtStart = optionsSeenAtStart();
// An immediately invoked lambda formats the level type at x = 1 during static initialisation.
// getValueText gives the number without its unit, and the test expects "+12.0".
const std::string levelTextAtStart = [] {
    char buf[16];
    // The 16-byte buffer is enough for "+12.0" and its terminator; sizeof buf passes the full
    // array size, not a pointer size.
    staticTable[2].type->getValueText(buf, sizeof buf, 1.0f);
    return std::string(buf);
}();

// Formats only the value part, without the unit. For example, level at 1.0 yields "+12.0", whereas
// fullText yields "+12.0 dB". The 128-byte stack buffer is copied into the returned std::string
// before it goes out of scope.
std::string valueText(const qxParameterType& t, float x)
{
    char buf[128];
    t.getValueText(buf, sizeof buf, x);
    return buf;
}

// Formats value and unit together. The expectation tables show them joined by one space, with a
// trailing space when the type has no unit, as in "Off " or "C-2 ".
std::string fullText(const qxParameterType& t, float x)
{
    char buf[160];
    t.getValueAndUnitText(buf, sizeof buf, x);
    return buf;
}

// One expected option list: the accessor's object, how many options it must report, and all
// options joined with '|' in index order.
struct ListCase {
    // Pointer to the singleton returned by the accessor; SameTextListsAreSeparateObjects needs
    // each entry's pointer to differ from every other entry's in both tables.
    const qxParameterTypeString* type;
    // Must equal both the count written by getStrings and the number of '|'-separated parts in
    // text.
    int32_t count;
    const char* text;
};

// Built when first used (not at start-up), so that the accessors are first
// called from inside the tests.
const std::vector<ListCase>& allLists()
{
    // A function-local static, so the vector and the accessor calls inside it run on the first
    // call to allLists, from OptionLists or SameTextListsAreSeparateObjects. Both tests share this
    // single vector. Entries must not repeat a type, because the identity test inserts each
    // pointer into a set and fails on a duplicate.
    static const std::vector<ListCase> cases = {
        {&EngineTypes::middleCLabel(), 3, "60|C3|C4"},
        {&EngineTypes::patchOutputBus(), 33,
            "None|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|Out 12|Out 13|"
            "Out 14|Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|Out 23|Out 24|Out 25|"
            "Out 26|Out 27|Out 28|Out 29|Out 30|Out 31|Out 32"},
        {&EngineTypes::partOutputBus(), 33,
            "Patch|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|Out 12|Out 13|"
            "Out 14|Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|Out 23|Out 24|Out 25|"
            "Out 26|Out 27|Out 28|Out 29|Out 30|Out 31|Out 32"},
        {&PatchTypes::liveTranspose(), 25,
            "-12  (C)|-11  (C#)|-10  (D)|-9  (D#)|-8  (E#)|-7  (F)|-6  (F#)|-5  (G)|-4  (G#)|-3  (A)|"
            "-2  (A#)|-1  (B)|0  (C)|+1  (C#)|+2  (D)|+3  (D#)|+4  (E#)|+5  (F)|+6  (F#)|+7  (G)|"
            "+8  (G#)|+9  (A)|+10  (A#)|+11  (B)|+12  (C)"},
        {&PatchTypes::priority(), 3, "Low|Normal|High"},
        {&PatchTypes::monoMode(), 3, "-|Poly|Mono"},
        {&PatchTypes::glideMode(), 4, "-|Off|Legato|On"},
        {&PatchTypes::lfoDestination(), 6, "-|Pitch|Cutoff|Reso|Amp|Pan"},
        {&PatchTypes::knobDisplayMode(), 3, "Value|Percent|Bipolar"},
        {&PatchTypes::automationChannel(), 17, "-|A|B|C|D|E|F|G|H|I|J|K|L|M|N|O|P"},
        {&PatchTypes::editorGroup(), 8, "A|B|C|D|E|F|G|H"},
        {&PatchTypes::auxEffectRouting(), 6, "-|Master|Send 1|Send 2|Send 3|Send 4"},
        {&PatchTypes::samplerFilterMode(), 22,
            "OFF|LP24|LP12|LP6|BP24|BP12|HP24|HP12|HQ LP24|HQ LP18|HQ LP12|HQ LP6|HQ BP24|HQ BP12|"
            "HQ HP24|HQ HP18|HQ HP12|HQ HP6|HQ BR24|HQ BR12|ECO LP6|Multiple"},
        {&ModulationTypes::monoNotePriority(), 4, "Last|First|Lowest|Highest"},
        {&ModulationTypes::keyPolyphony(), 5, "Any|1|2|3|4"},
        {&ModulationTypes::offOn(), 2, "Off|On"},
        {&ModulationTypes::priority(), 3, "Low|Normal|High"},
        {&ModulationTypes::glideMode(), 3, "Off|Legato|On"},
        {&ModulationTypes::filterMode(), 10, "OFF|LP24|LP18|LP12|LP6|BP24|BP12|HP24|HP12|EQ"},
        {&ModulationTypes::velocityCurve(), 6, "Inverse|Linear|Normal|Squared|Cubed|dB"},
        {&ModulationTypes::syncedLfoRate(), 16, "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16"},
        {&ModulationTypes::lfoKeyTrigger(), 3, "Off|1st|On"},
        {&ModuleTypes::basslineDriveType(), 2, "Full|Bright"},
        {&ModuleTypes::chorusVoices(), 3, "3|4|6"},
        {&ModuleTypes::chorusLfoWave(), 2, "Tri|Sine"},
        {&ModuleTypes::automatorSpeed(), 5, "1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note"},
        {&ModuleTypes::automatorLaneMode(), 3, "Constnt|Key Held|Key Trig"},
        {&ModuleTypes::automatorTriggerKey(), 12, "C-1|C#-1|D-1|D#-1|E-1|F-1|F#-1|G-1|G#-1|A-1|A#-1|B-1"},
        {&ModuleTypes::automatorEditTool(), 3, "Smart Tool|Select Tool|Delete Tool"},
        {&ModuleTypes::talkBoxLfoRateSynced(), 16, "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16"},
        {&ModuleTypes::midiVocoderModulator(), 2, "Left|Right"},
        {&ModuleTypes::midiVocoderMode(), 2, "Digital|Analog"},
        {&ModuleTypes::phrasePlayerSwingMode(), 4, "1/32|1/16/|1/8|1/4"},
        {&ModuleTypes::midiTransformerSource(), 9,
            "Note Pitch|Note Vel|Pitch Bend|Aftertouch|Mod Wheel|Expression|Sustain|Sostenuto|"
            "Soft Pedal"},
        {&ModuleTypes::beatCutterSpeed(), 4, "1/8 note|1/16 note|1/8 triplet|1/16 triplet"},
        {&ModuleTypes::beatCutterScratchType(), 9, "1|2|3|4|5|6|Random|Oct Up|Oct Down"},
        {&ModuleTypes::vocalHarmonizerDelaySynced(), 21,
            "0|1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|5/8|"
            "3/4|7/8|4/4"},
        {&ModuleTypes::vocalCordsMono(), 2, "Poly|Mono"},
        {&ModuleTypes::polyPhraseSeqGrooveMode(), 8,
            "Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random"},
        {&ModuleTypes::polyPhraseSeqSync(), 4, "Bar|Beat|1/16|Off"},
        {&ModuleTypes::polyPhraseSeqFillMode(), 3, "Off|Auto Fill|While Held"},
        {&ModuleTypes::polyPhraseSeqGrid(), 13,
            "Off|1/128T|1/128|1/64T|1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4"},
        {&ModuleTypes::polyPhraseSeqSpeed(), 5, "1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note"},
        {&ModuleTypes::polyPhraseSeqNoteRange(), 3, "Trigger Phrase|Transpose Phrase|Play Notes"},
        {&ModuleTypes::polyPhraseSeqScale(), 25,
            "Off|C|cm|C#|c#m|D|dm|D#|d#m|E|em|F|fm|F#|f#m|G|gm|G#|g#m|A|am|A#|a#m|B|bm"},
        {&ModuleTypes::polyPhraseSeqNoteLength(), 9, "1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4|2/4|Off"},
        {&ModuleTypes::polyPhraseSeqNoteRepeatMode(), 5, "Al Equal|Decrease|Increase|Alt On|Alt Off"},
        {&ModuleTypes::polyPhraseSeqAccentuateMode(), 6, "Bar|2/4|1/4|1/8|2+4|OffBeat"},
        {&ModuleTypes::alternationFirstAlt(), 9, "1|2|3|4|5|6|7|8|Random"},
        {&ModuleTypes::alternationReset(), 2, "-|RESET"},
        {&ModuleTypes::alternationDest(), 2, "Zones|Parts"},
        {&ModuleTypes::grainCloudDirection(), 4, "Forwards|Reverse|Alternating|Random"},
        {&ModuleTypes::grainCloudPitchQuantize(), 7, "Off|1 semi|2 semi|Major|Minor|Fifths|Octaves"},
        {&ModuleTypes::slicerStepLength(), 11, "1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4|1/2T|1/2"},
        {&ModuleTypes::slicerPattern(), 20,
            "AABB|ABCC|AACD|ABC.|A.C.|A.CC|A...C...|ABcccc|AAccdd|AB..dd|AA..dd|ABC<|AB.<|AA.<|A.B.C<|"
            "AB<<|<<<<|AABB Fd1|AABB Fd2|AABB Fd3"},
        {&ModuleTypes::electricPianoTremoloMode(), 2, "Trem|Pan"},
        {&ModuleTypes::basslineMKIIStartPhaseMode(), 3, "Free|0 Degr|180 Degr"},
        {&ModuleTypes::basslineMKIIDriveType(), 2, "Overdrive|Clip"},
        {&ModuleTypes::vocoderModulator(), 2, "Left|Right"},
        {&ModuleTypes::vocoderMode(), 2, "Digital|Analog"},
        {&ModuleTypes::stutterIntervalLengthSynced(), 13,
            "1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4"},
        {&ModuleTypes::stutterNumSteps(), 19, "2|3|4|5|6|7|8|10|12|14|16|20|24|28|32|40|48|56|64"},
        {&ModuleTypes::tranceGateFilterMode(), 5, "Off|LP|BP|HP|Phaser"},
        {&ModuleTypes::tranceGateRate(), 15,
            "1/2 dotted|1/4 dotted|1/8 dotted|1/16 dotted|1/32 dotted|1/2 note|1/4 note|1/8 note|"
            "1/16 note|1/32 note|1/2 triplet|1/4 triplet|1/8 triplet|1/16 triplet|1/32 triplet"},
        {&ModuleTypes::tranceGateLfoSteps(), 21,
            "Random|2 steps|3 steps|4 steps|5 steps|6 steps|7 steps|8 steps|9 steps|10 steps|11 steps|"
            "12 steps|16 steps|24 steps|32 steps|48 steps|64 steps|96 steps|128 steps|192 steps|"
            "256 steps"},
        {&ModuleTypes::tranceGatePattern(), 32,
            "Straight|Pulse|Pumper|Marching|Fader|Offbeats|Off+Pan|L/R Pan|LL/RR Pan|Slow Pan|"
            "Rand Pan|Shorter|Longer|Reverse|Random|Keyed 1|Keyed 2|Half Time|12-Step|Ducked|Trance 1|"
            "Trance 2|Trance 3|Trance 4|Trance 5|Trance 6|Tech 1|Tech 2|Tech 3|Tech 4|Tech 5|Tech 6"},
        {&ModuleTypes::maximizerKnee(), 2, "Hard|Soft"},
        {&ModuleTypes::fuzzWahOrder(), 2, "Fuzz>Wah|Wah>Fuzz"},
        {&ModuleTypes::fuzzWahFilterMode(), 3, "Lowpass|Bandpass|Highpass"},
        {&ModuleTypes::fuzzWahModMode(), 2, "LFO|Env"},
        {&ModuleTypes::spectralRateSynced(), 11, "Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T"},
        {&ModuleTypes::filterGroupSendNoteOn(), 4, "Note On|Note Off|Key Up|Condition A True"},
        {&ModuleTypes::filterGroupCondition(), 16,
            "Key|Velocity|ModWheel|Sustain Pedal|Soft Pedal|Playing Speed|Legato Interval|Held Notes|"
            "Random Value|Smart Knob 1|Smart Knob 2|Smart Knob 3|Smart Knob 4|Smart Knob 5|"
            "Smart Knob 6|Keyswitch"},
        {&ModuleTypes::filterGroupConditionCustomCC(), 17,
            "Key|Velocity|ModWheel|Sustain Pedal|Soft Pedal|Playing Speed|Legato Interval|Held Notes|"
            "Random Value|Smart Knob 1|Smart Knob 2|Smart Knob 3|Smart Knob 4|Smart Knob 5|"
            "Smart Knob 6|Keyswitch|Custom CC"},
        {&ModuleTypes::filterGroupNoteOnVelocity(), 2, "Note-on|Note-off"},
        {&ModuleTypes::filterGroupBendRange(), 26,
            "-|0|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24"},
        {&ModuleTypes::saturationFilterType(), 2, "DCF|VCF"},
        {&ModuleTypes::saturationFilterAlgorithm(), 23,
            "LP4|LP3|LP2|LP1|BP2|BP4|HP2_LP1|HP3_LP1|HP4|HP3|HP2|HP1|BR2|BR4|BR2_LP1|BR2_LP2|HP1_BR2|"
            "BP2_BR2|HP1_LP2|HP1_LP3|AP3|AP3_LP1|HP1_AP3"},
        {&ModuleTypes::saturationFilterDistortionMode(), 6, "Resample|Bit Crush|Rectify|Hard Clip|Distort|Overdrive"},
        {&ModuleTypes::surroundReverbErType(), 16,
            "Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small Studio|Large Studio|"
            "Scoring Stage|Philharmonic|Concert Hall|Large Church|Opera|Stage|Small Church"},
        {&ModuleTypes::halfTimeLoopLength(), 15,
            "1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|3/4|1 Bar|1.5 Bars|2 Bars|4 Bars"},
        {&ModuleTypes::halfTimeMode(), 3, "1.5|2|4"},
        {&ModuleTypes::halfTimeFadeTime(), 9, "Hard|Soft|1/16|1/8|1/4|1/2|1 Bar|2 Bars|4 Bars"},
        {&ModuleTypes::killEqBandMode(), 2, "Thru|Kill"},
        {&ModuleTypes::patchMidiBus(), 9, "A|B|C|D|E|F|G|H|FX"},
    };
    // Returns a reference to the static, so later callers neither copy nor rebuild the table.
    return cases;
}

// Expected numeric range of a type. integer chooses which fields NumericTypes checks: min and max
// for float types, or offset, steps and bigStep for integer types. The unused fields stay zero.
struct Shape {
    bool integer;
    // min is the value shown at x = 0 and max the value at x = 1; min may exceed max, as in
    // invertedPercent (100 to -100) or beatCutterRate (68 to 2).
    float min, max;
    // offset is the value at x = 0, steps the number of steps up to x = 1, and bigStep the coarse
    // step size used by stepValue.
    int32_t offset, steps, bigStep;
};
// Builds a float shape with the integer fields zeroed; NumericTypes also requires steps to be 0 on
// float types.
constexpr Shape floats(float min, float max) { return {false, min, max, 0, 0, 0}; }
// Builds an integer shape. For example, polyphony's ints(32, 992, 10) shows 32 at x = 0, 32 + 992
// = 1024 at x = 1 and 32 + 496 = 528 at x = 0.5, matching its row in allNumeric.
constexpr Shape ints(int32_t offset, int32_t steps, int32_t bigStep) { return {true, 0, 0, offset, steps, bigStep}; }

// Value and unit texts at x = 0, 0.5 and 1.
struct NumericCase {
    // The accessor's object, compared by address in the identity test and inspected through
    // dynamic_cast in NumericTypes.
    const qxParameterType* type;
    // Held as a pointer because std::type_info cannot be copied. NumericTypes compares it with
    // typeid equality, so a subclass of the listed type does not match.
    const std::type_info* kind;
    // Expected format string, or nullptr when the type has none; compared with sameText so that
    // two nulls count as equal.
    const char* format;
    // Expected unit; nullptr means no unit, and the full texts then end in a bare space.
    const char* unit;
    Shape shape;
    // Expected full texts at x = 0, 0.5 and 1. atMiddle also labels failures in the identity test.
    const char* atZero;
    const char* atMiddle;
    const char* atOne;
};

const std::vector<NumericCase>& allNumeric()
{
    // Built on first use, like allLists. In the Exp and Sec rows the middle text is the geometric
    // mean of min and max: lowCut gives sqrt(20 * 1000) ≈ 141 Hz, and electricPianoDecay gives
    // sqrt(0.1 * 20) ≈ 1.41 s. In the Squared rows the middle is a quarter of the span:
    // chorusDelay gives 24 * 0.25 = 6.00 ms. Exp rows with no format expect three significant
    // figures, with kHz or ms chosen by size, as in "1.00 kHz" or "31.6 ms".
    static const std::vector<NumericCase> cases = {
        {&EngineTypes::onOff(), &typeid(qxParameterTypeOnOff), "%d", nullptr, ints(0, 1, 1), "Off ", "Off ", "On "},
        {&EngineTypes::percent(), &typeid(qxParameterTypePercent), "%.0f", "%", floats(0.0f, 100.0f), "0 %", "50 %", "100 %"},
        {&EngineTypes::bipolarPercent(), &typeid(qxParameterTypeFloat), "%+.0f", "%", floats(-100.0f, 100.0f), "-100 %", "0 %", "+100 %"},
        {&EngineTypes::randomDepth(), &typeid(qxParameterTypeFloat), "%.0f", "%", floats(0.0f, 200.0f), "0 %", "100 %", "200 %"},
        {&EngineTypes::octave(), &typeid(qxParameterTypeInt), "%+d", "oct", ints(-4, 8, 1), "-4 oct", "0 oct", "+4 oct"},
        {&EngineTypes::semitones(), &typeid(qxParameterTypeInt), "%+d", "semi", ints(-12, 24, 12), "-12 semi", "0 semi", "+12 semi"},
        {&EngineTypes::fineTune(), &typeid(qxParameterTypeFloat), "%+.1f", "cents", floats(-100.0f, 100.0f), "-100.0 cents", "0.0 cents", "+100.0 cents"},
        {&EngineTypes::level(), &typeid(qxParameterTypedB), "%+.1f", "dB", floats(-100.0f, 12.0f), "-Inf dB", "0.0 dB", "+12.0 dB"},
        {&EngineTypes::pan(), &typeid(qxParameterTypePan), "LCR", nullptr, floats(0.0f, 200.0f), "L 100 ", "<C> ", "R 100 "},
        {&EngineTypes::key(), &typeid(qxParameterTypeNote), "%s%d", nullptr, ints(0, 127, 10), "C-2 ", "E3 ", "G8 "},
        {&EngineTypes::velocity(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(1, 126, 10), "1 ", "64 ", "127 "},
        {&EngineTypes::keyVelocityFade(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(0, 127, 10), "0 ", "64 ", "127 "},
        {&EngineTypes::masterTranspose(), &typeid(qxParameterTypeInt), "%+d", "semi", ints(-24, 48, 12), "-24 semi", "0 semi", "+24 semi"},
        {&EngineTypes::polyphony(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(32, 992, 10), "32 ", "528 ", "1024 "},
        {&EngineTypes::controllerNumber(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(0, 119, 10), "0 ", "60 ", "119 "},
        {&EngineTypes::cpuLimit(), &typeid(qxParameterTypeFloat), "%.0f", "%", floats(20.0f, 90.0f), "20 %", "55 %", "90 %"},
        {&EngineTypes::sendLevel(), &typeid(qxParameterTypeLin_dB), "%+.1f", "dB", floats(-100.0f, 0.0f), "-Inf dB", "-6.0 dB", "0.0 dB"},
        {&PatchTypes::maxPoly(), &typeid(qxParameterTypeOff123), "Any", nullptr, ints(0, 256, 10), "Any ", "128 ", "256 "},
        {&PatchTypes::glideTime(), &typeid(qxParameterTypePower), "%.0f", "%", floats(0.0f, 1000.0f), "0 %", "100 %", "1000 %"},
        {&PatchTypes::transpose(), &typeid(qxParameterTypeInt), "%+d", "semi", ints(-24, 48, 12), "-24 semi", "0 semi", "+24 semi"},
        {&PatchTypes::currentKeyswitch(), &typeid(qxParameterTypeInt), "%+d", nullptr, ints(-1, 32, 10), "-1 ", "+15 ", "+31 "},
        {&PatchTypes::muteGroupPolyphony(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(1, 31, 10), "1 ", "17 ", "32 "},
        {&EffectTypes::onOff(), &typeid(qxParameterTypeOnOff), "%d", nullptr, ints(0, 1, 1), "Off ", "Off ", "On "},
        {&EffectTypes::percent(), &typeid(qxParameterTypePercent), "%.0f", "%", floats(0.0f, 100.0f), "0 %", "50 %", "100 %"},
        {&EffectTypes::bipolarPercent(), &typeid(qxParameterTypeBiPercent), "%+.0f", "%", floats(-100.0f, 100.0f), "-100 %", "0 %", "+100 %"},
        {&EffectTypes::width(), &typeid(qxParameterTypeFloat), "%.0f", "%", floats(0.0f, 200.0f), "0 %", "100 %", "200 %"},
        {&EffectTypes::levelTo0dB(), &typeid(qxParameterTypedB), "%+.1f", "dB", floats(-100.0f, 0.0f), "-Inf dB", "-12.0 dB", "0.0 dB"},
        {&EffectTypes::levelTo12dB(), &typeid(qxParameterTypedB), "%+.1f", "dB", floats(-100.0f, 12.0f), "-Inf dB", "0.0 dB", "+12.0 dB"},
        {&EffectTypes::outputGain(), &typeid(qxParameterTypeCutBoost), "%+.1f", "dB", floats(-20.0f, 20.0f), "-20.0 dB", "0.0 dB", "+20.0 dB"},
        {&EffectTypes::phase(), &typeid(qxParameterTypeFloat), "%+.0f", "deg", floats(-180.0f, 180.0f), "-180 deg", "0 deg", "+180 deg"},
        {&EffectTypes::pan(), &typeid(qxParameterTypePan), "LCR", nullptr, floats(0.0f, 200.0f), "L 100 ", "<C> ", "R 100 "},
        {&EffectTypes::lowCut(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(20.0f, 1000.0f), "20.0 Hz", "141 Hz", "1.00 kHz"},
        {&EffectTypes::highCut(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(1000.0f, 20000.0f), "1.00 kHz", "4.47 kHz", "20.0 kHz"},
        {&ModulationTypes::voiceLimit(), &typeid(qxParameterTypeOff123), "Any", nullptr, ints(0, 256, 10), "Any ", "128 ", "256 "},
        {&ModulationTypes::unisonVoices(), &typeid(qxParameterTypeOff123), "Off", nullptr, ints(0, 8, 1), "Off ", "4 ", "8 "},
        {&ModulationTypes::unisonDetune(), &typeid(qxParameterTypeSquared), "%.1f", "cents", floats(0.0f, 100.0f), "0.0 cents", "25.0 cents", "100.0 cents"},
        {&ModulationTypes::filterCutoff(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(20.0f, 40000.0f), "20.0 Hz", "894 Hz", "40.0 kHz"},
        {&ModulationTypes::voiceFadeOut(), &typeid(qxParameterTypeExp), nullptr, "s", floats(0.001f, 1.0f), "1.00 ms", "31.6 ms", "1.00 s"},
        {&ModulationTypes::fineTune(), &typeid(qxParameterTypeBiSquared), "%+.1f", "cents", floats(-100.0f, 100.0f), "-100.0 cents", "0.0 cents", "+100.0 cents"},
        {&ModulationTypes::invertedPercent(), &typeid(qxParameterTypeFloat), "%.0f", "%", floats(100.0f, -100.0f), "100 %", "0 %", "-100 %"},
        {&ModulationTypes::pitchKeytrack(), &typeid(qxParameterTypeFloat), "%.2f", "%", floats(-100.0f, 300.0f), "-100.00 %", "100.00 %", "300.00 %"},
        {&ModulationTypes::envelopeLevel(), &typeid(qxParameterTypedB), "%+.1f", "dB", floats(-100.0f, 0.0f), "-Inf dB", "-12.0 dB", "0.0 dB"},
        {&ModulationTypes::velocitySensitivity(), &typeid(qxParameterTypeSquared), "%.1f", "dB", floats(0.0f, 96.0f), "0.0 dB", "24.0 dB", "96.0 dB"},
        {&ModuleTypes::vinylFrequency(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(50.0f, 5000.0f), "50.0 Hz", "500 Hz", "5.00 kHz"},
        {&ModuleTypes::vinylTone(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(3500.0f, 14000.0f), "3.50 kHz", "7.00 kHz", "14.0 kHz"},
        {&ModuleTypes::vinylTimes(), &typeid(qxParameterTypeExp), nullptr, "s", floats(0.01f, 10.0f), "10.0 ms", "316 ms", "10.0 s"},
        {&ModuleTypes::basslineBipolar(), &typeid(qxParameterTypeBiPercent), "%+.0f", "%", floats(-100.0f, 100.0f), "-100 %", "0 %", "+100 %"},
        {&ModuleTypes::basslinePercent(), &typeid(qxParameterTypePercent), "%.0f", "%", floats(0.0f, 100.0f), "0 %", "50 %", "100 %"},
        {&ModuleTypes::basslineSwitch(), &typeid(qxParameterTypeOnOff), "%d", nullptr, ints(0, 1, 1), "Off ", "Off ", "On "},
        {&ModuleTypes::basslineLevel(), &typeid(qxParameterTypedB), "%+.1f", "dB", floats(-100.0f, 6.0f), "-Inf dB", "-6.0 dB", "+6.0 dB"},
        {&ModuleTypes::basslineGlide(), &typeid(qxParameterTypeExp), nullptr, "s", floats(0.01f, 2.0f), "10.0 ms", "141 ms", "2.00 s"},
        {&ModuleTypes::basslineCutoff(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(20.0f, 20000.0f), "20.0 Hz", "632 Hz", "20.0 kHz"},
        {&ModuleTypes::chorusDelay(), &typeid(qxParameterTypeSquared), "%.2f", "ms", floats(0.0f, 24.0f), "0.00 ms", "6.00 ms", "24.00 ms"},
        {&ModuleTypes::loopPlayerSwitch(), &typeid(qxParameterTypeOnOff), "%d", nullptr, ints(0, 1, 1), "Off ", "Off ", "On "},
        {&ModuleTypes::automatorLaneView(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(0, 8, 1), "0 ", "4 ", "8 "},
        {&ModuleTypes::graphicEqBand(), &typeid(qxParameterTypeCutBoost), "%+.1f", "dB", floats(-12.0f, 12.0f), "-12.0 dB", "0.0 dB", "+12.0 dB"},
        {&ModuleTypes::graphicEqOutput(), &typeid(qxParameterTypeCutBoost), "%+.1f", "dB", floats(-20.0f, 20.0f), "-20.0 dB", "0.0 dB", "+20.0 dB"},
        {&ModuleTypes::alternationMinTime(), &typeid(qxParameterTypeExp), nullptr, "s", floats(0.001f, 1.0f), "1.00 ms", "31.6 ms", "1.00 s"},
        {&ModuleTypes::alternationMaxTime(), &typeid(qxParameterTypeExp), nullptr, "s", floats(0.3f, 30.0f), "300 ms", "3.00 s", "30.0 s"},
        {&ModuleTypes::alternationNumAlt(), &typeid(qxParameterTypeOff123), "-", nullptr, ints(0, 8, 1), "- ", "4 ", "8 "},
        {&ModuleTypes::alternationKey(), &typeid(qxParameterTypeNote), "%s%d", nullptr, ints(0, 127, 10), "C-2 ", "E3 ", "G8 "},
        {&ModuleTypes::alternationSync(), &typeid(qxParameterTypeOnOff), "%d", nullptr, ints(0, 1, 1), "Off ", "Off ", "On "},
        {&ModuleTypes::basslineMKIIEnvMod(), &typeid(qxParameterTypeBiPercent), "%+.0f", "%", floats(-100.0f, 100.0f), "-100 %", "0 %", "+100 %"},
        {&ModuleTypes::basslineMKIIPercent(), &typeid(qxParameterTypePercent), "%.0f", "%", floats(0.0f, 100.0f), "0 %", "50 %", "100 %"},
        {&ModuleTypes::basslineMKIIRetrigger(), &typeid(qxParameterTypeOnOff), "%d", nullptr, ints(0, 1, 1), "Off ", "Off ", "On "},
        {&ModuleTypes::basslineMKIILevel(), &typeid(qxParameterTypedB), "%+.1f", "dB", floats(-100.0f, 6.0f), "-Inf dB", "-6.0 dB", "+6.0 dB"},
        {&ModuleTypes::basslineMKIIGlide(), &typeid(qxParameterTypeExp), nullptr, "s", floats(0.01f, 2.0f), "10.0 ms", "141 ms", "2.00 s"},
        {&ModuleTypes::basslineMKIICutoff(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(20.0f, 20000.0f), "20.0 Hz", "632 Hz", "20.0 kHz"},
        {&ModuleTypes::basslineMKIIEqFreq(), &typeid(qxParameterTypeExp), "* %.1f", nullptr, floats(1.0f, 240.0f), "* 1.0 ", "* 15.5 ", "* 240.0 "},
        {&ModuleTypes::basslineMKIIEqGain(), &typeid(qxParameterTypeFloat), "%.1f", "dB", floats(0.0f, 48.0f), "0.0 dB", "24.0 dB", "48.0 dB"},
        {&ModuleTypes::basslineMKIIHpfCutoff(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(10.0f, 500.0f), "10.0 Hz", "70.7 Hz", "500 Hz"},
        {&ModuleTypes::basslineMKIIPitchBendRange(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(0, 12, 1), "0 ", "6 ", "12 "},
        {&ModuleTypes::beatCutterAmount(), &typeid(qxParameterTypeSquared), "%.0f", "%", floats(0.0f, 100.0f), "0 %", "25 %", "100 %"},
        {&ModuleTypes::beatCutterRate(), &typeid(qxParameterTypeFloat), "%.1f", "ms", floats(68.0f, 2.0f), "68.0 ms", "35.0 ms", "2.0 ms"},
        {&ModuleTypes::beatCutterSweep(), &typeid(qxParameterTypeFloat), "%+.2f", "semi", floats(-12.0f, 12.0f), "-12.00 semi", "0.00 semi", "+12.00 semi"},
        {&ModuleTypes::diodeClipInHP(), &typeid(qxParameterTypeFloat), "%.0f", "Hz", floats(200.0f, 800.0f), "200 Hz", "500 Hz", "800 Hz"},
        {&ModuleTypes::diodeClipOutHP(), &typeid(qxParameterTypeFloat), "%.0f", "Hz", floats(1000.0f, 4000.0f), "1000 Hz", "2500 Hz", "4000 Hz"},
        {&ModuleTypes::diodeClipOutLP(), &typeid(qxParameterTypeFloat), "%.0f", "Hz", floats(2000.0f, 12000.0f), "2000 Hz", "7000 Hz", "12000 Hz"},
        {&ModuleTypes::diodeClipLevel(), &typeid(qxParameterTypedB), "%+.1f", "dB", floats(-100.0f, 12.0f), "-Inf dB", "0.0 dB", "+12.0 dB"},
        {&ModuleTypes::electricPianoPercent(), &typeid(qxParameterTypePercent), "%.0f", "%", floats(0.0f, 100.0f), "0 %", "50 %", "100 %"},
        {&ModuleTypes::electricPianoBipolar(), &typeid(qxParameterTypeBiPercent), "%+.0f", "%", floats(-100.0f, 100.0f), "-100 %", "0 %", "+100 %"},
        {&ModuleTypes::electricPianoTremoloRate(), &typeid(qxParameterTypeExp), "%.2f", "Hz", floats(0.25f, 13.0f), "0.25 Hz", "1.80 Hz", "13.00 Hz"},
        {&ModuleTypes::electricPianoSwitch(), &typeid(qxParameterTypeOnOff), "%d", nullptr, ints(0, 1, 1), "Off ", "Off ", "On "},
        {&ModuleTypes::electricPianoBellTune(), &typeid(qxParameterTypeInt), "%d", "semi", ints(0, 60, 12), "0 semi", "30 semi", "60 semi"},
        {&ModuleTypes::electricPianoDecay(), &typeid(qxParameterTypeSec), nullptr, nullptr, floats(0.1f, 20.0f), "100 ms", "1.41 s", "20.0 s"},
        {&ModuleTypes::electricPianoRelease(), &typeid(qxParameterTypeSec), nullptr, nullptr, floats(0.1f, 5.0f), "100 ms", "707 ms", "5.00 s"},
        {&ModuleTypes::electricPianoBellDecay(), &typeid(qxParameterTypeSec), nullptr, nullptr, floats(0.1f, 7.0f), "100 ms", "837 ms", "7.00 s"},
        {&ModuleTypes::electricPianoNoiseDecay(), &typeid(qxParameterTypeSec), nullptr, nullptr, floats(0.1f, 3.0f), "100 ms", "548 ms", "3.00 s"},
        {&ModuleTypes::electricPianoAttackMode(), &typeid(qxParameterTypeSec), nullptr, nullptr, floats(0.003f, 0.05f), "3 ms", "12 ms", "50 ms"},
        {&ModuleTypes::electricPianoMix(), &typeid(qxParameterTypedB), "%+.1f", "dB", floats(-100.0f, 6.0f), "-Inf dB", "-6.0 dB", "+6.0 dB"},
        {&ModuleTypes::electricPianoNoiseAttack(), &typeid(qxParameterTypeInt), "%d", "ms", ints(1, 49, 10), "1 ms", "26 ms", "50 ms"},
        {&ModuleTypes::electricPianoPolyphony(), &typeid(qxParameterTypeInt), "%d", "Voices", ints(1, 47, 10), "1 Voices", "25 Voices", "48 Voices"},
        {&ModuleTypes::electricPianoNoiseFreq(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(200.0f, 16000.0f), "200 Hz", "1.79 kHz", "16.0 kHz"},
        {&ModuleTypes::electricPianoPickupDistance(), &typeid(qxParameterTypeFloat), "%.1f", "mm", floats(0.1f, 10.0f), "0.1 mm", "5.0 mm", "10.0 mm"},
        {&ModuleTypes::electricPianoPickupHeight(), &typeid(qxParameterTypeFloat), "%.1f", "mm", floats(0.0f, 5.0f), "0.0 mm", "2.5 mm", "5.0 mm"},
        {&ModuleTypes::fmSynthPercent(), &typeid(qxParameterTypePercent), "%.0f", "%", floats(0.0f, 100.0f), "0 %", "50 %", "100 %"},
        {&ModuleTypes::fmSynthRatio(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(0, 32, 10), "0 ", "16 ", "32 "},
        {&ModuleTypes::filterGroupController(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(0, 127, 10), "0 ", "64 ", "127 "},
        {&ModuleTypes::filterGroupHeldNotes(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(0, 10, 1), "0 ", "5 ", "10 "},
        {&ModuleTypes::filterGroupKeyswitch(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(1, 31, 10), "1 ", "17 ", "32 "},
        {&ModuleTypes::filterGroupLegatoInterval(), &typeid(qxParameterTypeInt), "%+d", nullptr, ints(-24, 48, 12), "-24 ", "0 ", "+24 "},
        {&ModuleTypes::filterGroupHoldTime(), &typeid(qxParameterTypeExp), "%.2f", "s", floats(0.01f, 100.0f), "0.01 s", "1.00 s", "100.00 s"},
        {&ModuleTypes::fuzzWahDrive(), &typeid(qxParameterTypeFloat), "%.0f", "dB", floats(0.0f, 40.0f), "0 dB", "20 dB", "40 dB"},
        {&ModuleTypes::fuzzWahTone(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(1000.0f, 10000.0f), "1.00 kHz", "3.16 kHz", "10.0 kHz"},
        {&ModuleTypes::fuzzWahFrequency(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(50.0f, 4000.0f), "50.0 Hz", "447 Hz", "4.00 kHz"},
        {&ModuleTypes::grainCloudPitch(), &typeid(qxParameterTypeFloat), "%+.2f", "semi", floats(-12.0f, 12.0f), "-12.00 semi", "0.00 semi", "+12.00 semi"},
        {&ModuleTypes::grainCloudRandomPitch(), &typeid(qxParameterTypeSquared), "%.1f", "%", floats(0.0f, 100.0f), "0.0 %", "25.0 %", "100.0 %"},
        {&ModuleTypes::grainCloudDelay(), &typeid(qxParameterTypeSquared), "%.0f", "ms", floats(0.0f, 4000.0f), "0 ms", "1000 ms", "4000 ms"},
        {&ModuleTypes::grainCloudRandomDelay(), &typeid(qxParameterTypeSquared), "%.0f", "ms", floats(0.0f, 2000.0f), "0 ms", "500 ms", "2000 ms"},
        {&ModuleTypes::halfTimeSmooth(), &typeid(qxParameterTypeExp), nullptr, "ms", floats(1.0f, 200.0f), "1.00 ms", "14.1 ms", "200 ms"},
        {&ModuleTypes::killEqLowFreq(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(50.0f, 800.0f), "50.0 Hz", "200 Hz", "800 Hz"},
        {&ModuleTypes::killEqHighFreq(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(500.0f, 8000.0f), "500 Hz", "2.00 kHz", "8.00 kHz"},
        {&ModuleTypes::midiVocoderBands(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(4, 20, 10), "4 ", "14 ", "24 "},
        {&ModuleTypes::midiVocoderLowBand(), &typeid(qxParameterTypeExp), "%.0f", "Hz", floats(50.0f, 800.0f), "50 Hz", "200 Hz", "800 Hz"},
        {&ModuleTypes::midiVocoderHighBand(), &typeid(qxParameterTypeExp), "%.1f", "kHz", floats(2.0f, 8.0f), "2.0 kHz", "4.0 kHz", "8.0 kHz"},
        {&ModuleTypes::midiVocoderFormant(), &typeid(qxParameterTypeFloat), "%+.2f", nullptr, floats(-12.0f, 12.0f), "-12.00 ", "0.00 ", "+12.00 "},
        {&ModuleTypes::maximizerThreshold(), &typeid(qxParameterTypeFloat), "%.1f", "dB", floats(-40.0f, 0.0f), "-40.0 dB", "-20.0 dB", "0.0 dB"},
        {&ModuleTypes::maximizerCeiling(), &typeid(qxParameterTypeFloat), "%.1f", "dB FS", floats(-20.0f, 0.0f), "-20.0 dB FS", "-10.0 dB FS", "0.0 dB FS"},
        {&ModuleTypes::maximizerLookAhead(), &typeid(qxParameterTypeSquared), "%.1f", "ms", floats(0.0f, 20.0f), "0.0 ms", "5.0 ms", "20.0 ms"},
        {&ModuleTypes::maximizerRelease(), &typeid(qxParameterTypeExp), nullptr, "s", floats(0.01f, 10.0f), "10.0 ms", "316 ms", "10.0 s"},
        {&ModuleTypes::maximizerLowMono(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(10.0f, 1000.0f), "10.0 Hz", "100 Hz", "1.00 kHz"},
        {&ModuleTypes::midiTransformerSmooth(), &typeid(qxParameterTypeSquared), "%.2f", "s", floats(0.0f, 100.0f), "0.00 s", "25.00 s", "100.00 s"},
        {&ModuleTypes::phrasePlayerSwitch(), &typeid(qxParameterTypeOnOff), "%d", nullptr, ints(0, 1, 1), "Off ", "Off ", "On "},
        {&ModuleTypes::phrasePlayerCurPhrase(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(0, 12, 1), "0 ", "6 ", "12 "},
        {&ModuleTypes::phrasePlayerSwingDepth(), &typeid(qxParameterTypePercent), "%.0f", "%", floats(0.0f, 100.0f), "0 %", "50 %", "100 %"},
        {&ModuleTypes::polyPhraseSeqSwitch(), &typeid(qxParameterTypeOnOff), "%d", nullptr, ints(0, 1, 1), "Off ", "Off ", "On "},
        {&ModuleTypes::polyPhraseSeqPercent(), &typeid(qxParameterTypePercent), "%.0f", "%", floats(0.0f, 100.0f), "0 %", "50 %", "100 %"},
        {&ModuleTypes::polyPhraseSeqBipolar(), &typeid(qxParameterTypeBiPercent), "%+.0f", "%", floats(-100.0f, 100.0f), "-100 %", "0 %", "+100 %"},
        {&ModuleTypes::patchLevel(), &typeid(qxParameterTypedB), "%+.1f", "dB", floats(-100.0f, 6.0f), "-Inf dB", "-6.0 dB", "+6.0 dB"},
        {&ModuleTypes::patchMidiChannel(), &typeid(qxParameterTypeOff123), "OMNI", nullptr, ints(0, 16, 1), "OMNI ", "8 ", "16 "},
        {&ModuleTypes::patchBendRange(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(0, 24, 12), "0 ", "12 ", "24 "},
        {&ModuleTypes::saturationFilterDistortionGain(), &typeid(qxParameterTypeFloat), "%.1f", "dB", floats(0.0f, 12.0f), "0.0 dB", "6.0 dB", "12.0 dB"},
        {&ModuleTypes::saturationFilterCutoff(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(55.0f, 20000.0f), "55.0 Hz", "1.05 kHz", "20.0 kHz"},
        {&ModuleTypes::saturationFilterResonance(), &typeid(qxParameterTypeExp), "%.1f", nullptr, floats(0.707f, 20.0f), "0.7 ", "3.8 ", "20.0 "},
        {&ModuleTypes::scratcherLevel(), &typeid(qxParameterTypedB), "%+.1f", "dB", floats(-100.0f, 12.0f), "-Inf dB", "0.0 dB", "+12.0 dB"},
        {&ModuleTypes::scratcherPercent(), &typeid(qxParameterTypePercent), "%.0f", "%", floats(0.0f, 100.0f), "0 %", "50 %", "100 %"},
        {&ModuleTypes::scratcherSpeed(), &typeid(qxParameterTypeExp), "%.0f", "%", floats(10.0f, 1000.0f), "10 %", "100 %", "1000 %"},
        {&ModuleTypes::scratcherPitch(), &typeid(qxParameterTypeFloat), "%+.2f", "semi", floats(-24.0f, 24.0f), "-24.00 semi", "0.00 semi", "+24.00 semi"},
        {&ModuleTypes::spectralTime(), &typeid(qxParameterTypeExp), nullptr, "s", floats(0.01f, 10.0f), "10.0 ms", "316 ms", "10.0 s"},
        {&ModuleTypes::stereoReverbPreDelay(), &typeid(qxParameterTypeSquared), "%.0f", "ms", floats(0.0f, 250.0f), "0 ms", "62 ms", "250 ms"},
        {&ModuleTypes::stutterDecay(), &typeid(qxParameterTypeExp), nullptr, "s", floats(0.05f, 100.0f), "50.0 ms", "2.24 s", "100 s"},
        {&ModuleTypes::stutterFreezeVolume(), &typeid(qxParameterTypeFloat), "%.1f", "dB", floats(-12.0f, 6.0f), "-12.0 dB", "-3.0 dB", "6.0 dB"},
        {&ModuleTypes::stutterIntervalLength(), &typeid(qxParameterTypeSquared), "%.0f", "ms", floats(10.0f, 1000.0f), "10 ms", "258 ms", "1000 ms"},
        {&ModuleTypes::surroundReverbPreDelay(), &typeid(qxParameterTypeSquared), "%.0f", "ms", floats(0.0f, 250.0f), "0 ms", "62 ms", "250 ms"},
        {&ModuleTypes::surroundReverbReverbDelay(), &typeid(qxParameterTypeSquared), "%.0f", "ms", floats(0.0f, 250.0f), "0 ms", "62 ms", "250 ms"},
        {&ModuleTypes::surroundReverbRtFreqLow(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(20.0f, 2000.0f), "20.0 Hz", "200 Hz", "2.00 kHz"},
        {&ModuleTypes::surroundReverbRtFreqHigh(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(2000.0f, 20000.0f), "2.00 kHz", "6.32 kHz", "20.0 kHz"},
        {&ModuleTypes::sympatheticResonanceLevel(), &typeid(qxParameterTypedB), "%+.1f", "dB", floats(-100.0f, 0.0f), "-Inf dB", "-12.0 dB", "0.0 dB"},
        {&ModuleTypes::talkBoxEnvThreshold(), &typeid(qxParameterTypeFloat), "%.1f", "dB", floats(-60.0f, 0.0f), "-60.0 dB", "-30.0 dB", "0.0 dB"},
        {&ModuleTypes::talkBoxEnvTime(), &typeid(qxParameterTypeExp), "%.1f", "s", floats(0.1f, 10.0f), "0.1 s", "1.0 s", "10.0 s"},
        {&ModuleTypes::vocalCordsOctave(), &typeid(qxParameterTypeInt), "%+d", nullptr, ints(-2, 4, 1), "-2 ", "0 ", "+2 "},
        {&ModuleTypes::vocalCordsPercent(), &typeid(qxParameterTypePercent), "%.0f", "%", floats(0.0f, 100.0f), "0 %", "50 %", "100 %"},
        {&ModuleTypes::vocalCordsBipolar(), &typeid(qxParameterTypeBiPercent), "%+.0f", "%", floats(-100.0f, 100.0f), "-100 %", "0 %", "+100 %"},
        {&ModuleTypes::vocalCordsVibRate(), &typeid(qxParameterTypeExp), nullptr, "Hz", floats(2.75f, 11.0f), "2.75 Hz", "5.50 Hz", "11.0 Hz"},
        {&ModuleTypes::vocalHarmonizerEqGain(), &typeid(qxParameterTypeFloat), "%.1f", "dB", floats(-12.0f, 12.0f), "-12.0 dB", "0.0 dB", "12.0 dB"},
        {&ModuleTypes::vocalHarmonizerEqHighFreq(), &typeid(qxParameterTypeFloat), "%.0f", "Hz", floats(1000.0f, 20000.0f), "1000 Hz", "10500 Hz", "20000 Hz"},
        {&ModuleTypes::vocalHarmonizerEqMidFreq(), &typeid(qxParameterTypeFloat), "%.0f", "Hz", floats(200.0f, 4000.0f), "200 Hz", "2100 Hz", "4000 Hz"},
        {&ModuleTypes::vocalHarmonizerEqLowFreq(), &typeid(qxParameterTypeFloat), "%.0f", "Hz", floats(20.0f, 800.0f), "20 Hz", "410 Hz", "800 Hz"},
        {&ModuleTypes::vocoderBands(), &typeid(qxParameterTypeInt), "%d", nullptr, ints(4, 20, 10), "4 ", "14 ", "24 "},
        {&ModuleTypes::vocoderLowBand(), &typeid(qxParameterTypeExp), "%.0f", "Hz", floats(50.0f, 800.0f), "50 Hz", "200 Hz", "800 Hz"},
        {&ModuleTypes::vocoderHighBand(), &typeid(qxParameterTypeExp), "%.1f", "kHz", floats(2.0f, 8.0f), "2.0 kHz", "4.0 kHz", "8.0 kHz"},
        {&ModuleTypes::vocoderFormant(), &typeid(qxParameterTypeFloat), "%+.2f", nullptr, floats(-12.0f, 12.0f), "-12.00 ", "0.00 ", "+12.00 "},
    };
    // Returns the shared static by reference, as allLists does.
    return cases;
}

// Treats two null pointers as equal, one null and one non-null as different, and otherwise
// compares contents with strcmp, so a null format or unit can be matched against a table entry.
bool sameText(const char* a, const char* b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); }

} // namespace

// Reads values captured during static initialisation to show that the accessors answered correctly
// before main ran.
TEST(SharedTypes, BuiltBeforeAnyStaticTableNeedsThem)
{
    EXPECT_EQ(outputBusOptionsAtStart, 33);
    EXPECT_EQ(levelTextAtStart, "+12.0");
    // Pointer equality shows the object seen during static initialisation is the one a call made
    // now returns, not a second copy.
    EXPECT_EQ(staticTable[0].type, &EngineTypes::partOutputBus());
    EXPECT_EQ(staticTable[1].type, &ModuleTypes::halfTimeMode());
}

// Calls accessors directly rather than through allLists or allNumeric, because building those
// static vectors inside the scope would itself allocate.
TEST(SharedTypes, AllAlreadyBuiltWhenTheProgramStarts)
{
    // Every accessor ran while the library loaded: asking for ones that this
    // file has not used yet builds and allocates nothing, so the audio thread
    // may use them.
    zel::test::NoAllocationScope scope("shared type accessors");
    // The returned references are discarded; only whether the calls allocate while the scope is
    // open matters.
    EngineTypes::onOff();
    EngineTypes::sendLevel();
    PatchTypes::liveTranspose();
    EffectTypes::highCut();
    ModulationTypes::lfoKeyTrigger();
    ModuleTypes::automatorEditTool();
    ModuleTypes::patchMidiBus();
    ModuleTypes::vocoderFormant();
}

TEST(SharedTypes, OptionLists)
{
    for (const ListCase& c : allLists()) {
        // Labels any failure with the expected joined text so the failing list can be identified
        // among the entries.
        SCOPED_TRACE(c.text);
        // The -1 start proves that getStrings wrote the count before ASSERT_EQ compares it.
        int32_t count = -1;
        const char* const* options = c.type->getStrings(&count);
        ASSERT_EQ(count, c.count);
        ASSERT_NE(options, nullptr);
        // A list of n options has n - 1 steps, so "Off|On" gives 1 step and the 33 output buses
        // give 32.
        EXPECT_EQ(c.type->getNumSteps(), c.count - 1);
        // String types must behave as integers starting at 0 with a coarse step of 1, so that an
        // index and its option number coincide.
        EXPECT_EQ(c.type->offset, 0);
        EXPECT_EQ(c.type->bigStep, 1);
        // Option lists must report a non-zero flag value. NumericTypes holds numeric types to a
        // different rule, where level types report none.
        EXPECT_TRUE(c.type->getFlags());
        std::string joined;
        // Rejoins the options with '|' between them, with no separator before the first, so the
        // result can be compared with the table text in one step.
        for (int32_t k = 0; k < count; ++k)
            joined += (k ? "|" : "") + std::string(options[k]);
        EXPECT_EQ(joined, c.text);
        // Both ends are pinned: x = 0 shows the first option and x = 1 the last.
        EXPECT_EQ(valueText(*c.type, 0.0f), options[0]);
        EXPECT_EQ(valueText(*c.type, 1.0f), options[count - 1]);
        // The middle rounds half an index up. With 4 options ("-|Off|Legato|On"), 3 / 2.0 + 0.5 =
        // 2 gives "Legato". With 3 options, 1 + 0.5 truncates to 1, the centre option.
        EXPECT_EQ(valueText(*c.type, 0.5f), options[int((count - 1) / 2.0 + 0.5)]);
        // Typing an option's own text selects it.
        for (int32_t k = 0; k < count; ++k)
            EXPECT_EQ(c.type->getIndex(c.type->getValueFromText(options[k], 0.0f)), k) << options[k];
    }
}

// Pins single entries whose text or layout differs from a plain list, such as a leading
// placeholder, repeated spacing or the part bus's first entry.
TEST(SharedTypes, NamedListEdgeCases)
{
    // o and n are reused by each getStrings call below; each ASSERT_EQ on n guards the indexing
    // that follows it.
    const char* const* o = nullptr;
    int32_t n = 0;

    o = ModuleTypes::phrasePlayerSwingMode().getStrings(&n);
    ASSERT_EQ(n, 4);
    // Pins the stored text exactly, including its final character, as returned by getStrings.
    EXPECT_STREQ(o[1], "1/16/");

    const qxParameterTypeString& live = PatchTypes::liveTranspose();
    // 25 options give 24 steps, so x = 0.5 lands on index 12, the "0  (C)" entry with two spaces
    // before the bracket.
    EXPECT_EQ(live.getNumSteps(), 24);
    EXPECT_EQ(valueText(live, 0.5f), "0  (C)");
    EXPECT_EQ(valueText(live, 0.0f), "-12  (C)");

    o = ModuleTypes::filterGroupBendRange().getStrings(&n);
    ASSERT_EQ(n, 26);
    // The placeholder "-" occupies index 0, so from index 1 onward each option reads one less than
    // its index, up to "24" at index 25.
    EXPECT_STREQ(o[0], "-");
    EXPECT_STREQ(o[1], "0");
    EXPECT_STREQ(o[25], "24");

    o = ModuleTypes::alternationReset().getStrings(&n);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(o[1], "RESET");

    // The public count field must agree with the count that getStrings reports for the same list.
    EXPECT_EQ(ModulationTypes::syncedLfoRate().count, 16);
    EXPECT_EQ(valueText(ModulationTypes::syncedLfoRate(), 0.0f), "8/4");
    EXPECT_EQ(valueText(ModulationTypes::syncedLfoRate(), 1.0f), "16");

    const qxParameterTypeString& partBus = EngineTypes::partOutputBus();
    EXPECT_EQ(partBus.count, 33);
    // With offset 0 and 32 steps, getValueFromIndex(0) is x = 0 and getValueFromIndex(32) is x =
    // 1, the two ends of the list.
    EXPECT_EQ(valueText(partBus, partBus.getValueFromIndex(0)), "Patch");
    EXPECT_EQ(valueText(partBus, partBus.getValueFromIndex(32)), "Out 32");
    EXPECT_EQ(valueText(EngineTypes::patchOutputBus(), 0.0f), "None");
    // Lower-case "out 7" must select "Out 7", so matching ignores case. Index 7 of 32 steps is 7 /
    // 32 = 0.21875. The default of 0 would be the result if nothing matched.
    EXPECT_FLOAT_EQ(partBus.getValueFromText("out 7", 0.0f), 7.0f / 32);
}

// Lists that show the same text, whether under one accessor group or two, must still be distinct
// objects that each hold their own strings.
TEST(SharedTypes, SameTextListsAreSeparateObjects)
{
    // Each pair has identical option text but comes from a different accessor.
    const std::pair<const qxParameterTypeString*, const qxParameterTypeString*> pairs[] = {
        {&ModuleTypes::midiVocoderModulator(), &ModuleTypes::vocoderModulator()},
        {&ModuleTypes::midiVocoderMode(), &ModuleTypes::vocoderMode()},
        {&PatchTypes::priority(), &ModulationTypes::priority()},
        {&ModulationTypes::syncedLfoRate(), &ModuleTypes::talkBoxLfoRateSynced()},
    };
    for (const auto& [a, b] : pairs) {
        EXPECT_NE(a, b);
        // The arrays differ, and so do the first string pointers, while their contents match;
        // releasing one list therefore cannot free text the other still points to.
        EXPECT_NE(a->options, b->options);
        EXPECT_NE(a->options[0], b->options[0]) << "each list owns its own copy";
        EXPECT_STREQ(a->options[0], b->options[0]);
    }

    // Every accessor gives an object of its own.
    std::set<const qxParameterType*> seen;
    // set::insert reports false in .second when the pointer is already present, so any accessor
    // returning an object already seen in either table fails here with its label.
    for (const ListCase& c : allLists())
        EXPECT_TRUE(seen.insert(c.type).second) << c.text;
    // Continues with the same set, so a list and a numeric type sharing one object would also be
    // caught.
    for (const NumericCase& c : allNumeric())
        EXPECT_TRUE(seen.insert(c.type).second) << c.atMiddle;

    // Releasing one list leaves another of the same text intact.
    qxParameterTypeString first("Left|Right");
    // Two lists parsed from the same text; only the first is released below.
    qxParameterTypeString second("Left|Right");
    // Passing nullptr clears the first list, after which getStrings must return null and report a
    // count of 0.
    first.setStrings(nullptr);
    // Reset to -1 so that the 0 checked next is known to have been written by getStrings.
    int32_t n = -1;
    EXPECT_EQ(first.getStrings(&n), nullptr);
    EXPECT_EQ(n, 0);
    // The second list must still hold both of its own strings after the first was cleared.
    const char* const* o = second.getStrings(&n);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(o[0], "Left");
    EXPECT_STREQ(o[1], "Right");
}

// Table-driven check of every allNumeric entry: exact type, format, unit, flags, range fields,
// full texts at 0, 0.5 and 1, and reading those texts back.
TEST(SharedTypes, NumericTypes)
{
    for (const NumericCase& c : allNumeric()) {
        // Labels failures with the two end texts, which is enough to find the row.
        SCOPED_TRACE(testing::Message() << c.atZero << " .. " << c.atOne);
        const qxParameterType& t = *c.type;
        // typeid on a reference to a polymorphic type yields the dynamic type, so this requires
        // the exact class in the row rather than a base or derived class.
        EXPECT_TRUE(typeid(t) == *c.kind) << typeid(t).name();
        EXPECT_TRUE(sameText(t.format, c.format));
        EXPECT_TRUE(sameText(t.unit, c.unit));
        // dB and cut/boost types form the one group that the flag rule treats differently.
        const bool levelKind = dynamic_cast<const qxParameterTypedB*>(&t) || dynamic_cast<const qxParameterTypeCutBoost*>(&t);
        // Expects getFlags to compare equal to !levelKind: zero for dB and cut/boost types, and
        // equal to true otherwise.
        EXPECT_EQ(t.getFlags(), !levelKind);
        if (c.shape.integer) {
            // The ASSERT requires every integer-shaped kind, including OnOff, Note and Off123, to
            // derive from qxParameterTypeInt; otherwise the cast yields null and the row stops
            // here.
            const auto* i = dynamic_cast<const qxParameterTypeInt*>(&t);
            ASSERT_NE(i, nullptr);
            EXPECT_EQ(i->offset, c.shape.offset);
            EXPECT_EQ(i->steps, c.shape.steps);
            EXPECT_EQ(i->bigStep, c.shape.bigStep);
        } else {
            // Likewise every float-shaped kind, including Percent, Exp, Sec, dB, Pan and Squared,
            // must derive from qxParameterTypeFloat.
            const auto* f = dynamic_cast<const qxParameterTypeFloat*>(&t);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->min, c.shape.min);
            EXPECT_EQ(f->max, c.shape.max);
            // Float types are continuous, with no steps.
            EXPECT_EQ(f->steps, 0);
            if (auto* e = dynamic_cast<const qxParameterTypeExp*>(&t)) {
                // lnRatio must be ln(max / min). For example, lowCut gives ln(1000 / 20) = ln 50 ≈
                // 3.912.
                EXPECT_FLOAT_EQ(e->lnRatio, std::log(c.shape.max / c.shape.min));
            }
            // Sec types are checked separately for the same ratio, and their linearScale must be
            // exactly 0.
            if (auto* s = dynamic_cast<const qxParameterTypeSec*>(&t)) {
                EXPECT_FLOAT_EQ(s->lnRatio, std::log(c.shape.max / c.shape.min));
                EXPECT_EQ(s->linearScale, 0.0f);
            }
            if (auto* d = dynamic_cast<const qxParameterTypedB*>(&t)) {
                // Every dB type must show "-Inf" at its bottom end, which is why those rows expect
                // "-Inf dB" at x = 0.
                EXPECT_STREQ(d->minusInfText, "-Inf");
            }
        }
        EXPECT_EQ(fullText(t, 0.0f), c.atZero);
        EXPECT_EQ(fullText(t, 0.5f), c.atMiddle);
        EXPECT_EQ(fullText(t, 1.0f), c.atOne);

        // The texts read back to the values that gave them.
        if (std::strncmp(c.atZero, "-Inf", 4) != 0) {
            // The default of 0.5 is far from 0 and 1, so a result within 2e-3 can only come from
            // parsing the text, not from a fallback.
            EXPECT_NEAR(t.getValueFromText(c.atZero, 0.5f), 0.0, 2e-3) << c.atZero;
        }
        EXPECT_NEAR(t.getValueFromText(c.atOne, 0.5f), 1.0, 2e-3) << c.atOne;
        // OnOff gets its own check because its middle text is "Off", not a midpoint.
        if (typeid(t) == typeid(qxParameterTypeOnOff)) {
            // A default of 1.0 ensures that the 0 result comes from parsing "Off ".
            EXPECT_EQ(t.getValueFromText(c.atMiddle, 1.0f), 0.0f); // 0.5 shows "Off"
        } else if (c.shape.integer) {
            // The middle text is compared with the value of its rounded index rather than with
            // 0.5. For example, controllerNumber has 119 steps, so 0.5 shows "60", and 60 reads
            // back as 60 / 119 ≈ 0.504.
            EXPECT_FLOAT_EQ(t.getValueFromText(c.atMiddle, 0.0f), t.getValueFromIndex(t.getIndex(0.5f))) << c.atMiddle;
        } else {
            // Float texts are rounded, so only 0.01 is allowed. For example, lowCut's "141 Hz"
            // gives ln(141 / 20) / ln 50 ≈ 1.953 / 3.912 ≈ 0.499.
            EXPECT_NEAR(t.getValueFromText(c.atMiddle, 0.0f), 0.5, 0.01) << c.atMiddle;
        }
    }
}

// Pins engine and patch cases that the table checks do not reach: stepping, unparseable text, the
// power curve, linear-to-dB conversion and the note-name octave.
TEST(SharedTypes, EngineTypeEdgeCases)
{
    const qxParameterTypeInt& poly = EngineTypes::polyphony();
    EXPECT_EQ(valueText(poly, 0.0f), "32");
    EXPECT_EQ(valueText(poly, 1.0f), "1024");
    // getIndex includes the offset of 32. A third argument of 2 must move by bigStep, giving 32 +
    // 10 = 42; a third argument of 0 must move by one, giving 33.
    EXPECT_EQ(poly.getIndex(poly.stepValue(0.0f, 1, 2)), 42); // one coarse step: 10 voices
    EXPECT_EQ(poly.getIndex(poly.stepValue(0.0f, 1, 0)), 33);

    const qxParameterTypeOff123& maxPoly = PatchTypes::maxPoly();
    EXPECT_EQ(valueText(maxPoly, 0.0f), "Any");
    EXPECT_EQ(valueText(maxPoly, 1.0f), "256");
    // Unrecognised text must yield 0, which shows "Any", rather than the 0.7 default that was
    // passed in.
    EXPECT_EQ(maxPoly.getValueFromText("lots", 0.7f), 0.0f);

    // The power curve puts a plain value of 100 at x = 0.5 on the 0 to 1000 range, and the text
    // "100" must read back to 0.5.
    EXPECT_FLOAT_EQ(PatchTypes::glideTime().getPlainValue(0.5f), 100.0f);
    EXPECT_NEAR(PatchTypes::glideTime().getValueFromText("100", 0.0f), 0.5, 1e-5);

    const Zel::Q2::qxParameterTypeLin_dB& send = EngineTypes::sendLevel();
    EXPECT_EQ(valueText(send, 0.0f), "-Inf");
    // Amplitude 5e-6 is about 20 * log10(5e-6) ≈ -106 dB, below the -100 dB bottom of sendLevel's
    // range, so it still shows "-Inf".
    EXPECT_EQ(valueText(send, 5e-6f), "-Inf");
    EXPECT_EQ(valueText(send, 1.0f), "0.0");
    EXPECT_EQ(valueText(EngineTypes::level(), 0.0f), "-Inf");
    // The level type shows 0.0 dB at its middle, whereas the linear sendLevel shows -6.0 dB there.
    EXPECT_EQ(valueText(EngineTypes::level(), 0.5f), "0.0");
    EXPECT_EQ(valueText(EffectTypes::levelTo0dB(), 1.0f), "0.0");
    // Linear-to-dB reading: -6 dB is 10^(-6 / 20) ≈ 0.501187.
    EXPECT_NEAR(send.getValueFromText("-6", 0.0f), 0.501187, 1e-5);

    // Note texts follow the process-wide middle-C octave.
    const float n60 = EngineTypes::key().getValueFromIndex(60);
    // middleCOctave is a static shared by every Note type (alternationKey follows it too). It is
    // saved here and restored below because the table rows, such as "C-2 " and "E3 ", depend on
    // the value it had before.
    const int32_t old = qxParameterTypeNote::middleCOctave;
    qxParameterTypeNote::middleCOctave = 4;
    EXPECT_EQ(valueText(EngineTypes::key(), n60), "C4");
    EXPECT_EQ(valueText(ModuleTypes::alternationKey(), n60), "C4");
    // With 0 the note is shown as its plain number instead of a name.
    qxParameterTypeNote::middleCOctave = 0;
    EXPECT_EQ(valueText(EngineTypes::key(), n60), "60");
    qxParameterTypeNote::middleCOctave = old;
    // After the restore, index 60 must read "C3" again, as the table texts assume.
    EXPECT_EQ(valueText(EngineTypes::key(), n60), "C3");
    // middleCLabel is a fixed option list ("60|C3|C4"), so x = 1 shows its last entry, "C4",
    // whatever the octave setting.
    EXPECT_EQ(valueText(EngineTypes::middleCLabel(), 1.0f), "C4");
}

} // namespace sharedtypes_test
