/*
 * Builds the drum synthesizer's parameter descriptor table once, as a function-local static, from
 * per-layer row arrays of id, label, default and value type. A Builder copies each array into its
 * index range of the table and gives every row a group number. For the second modal and grain
 * layers and for sample layers 2 and 3, it rewrites the id and label prefix, so one array serves
 * several layers. The row strings live inside the Table itself, and descriptor text pointers are
 * taken only after all edits are done. Load-time initializers make sure both the glide type and
 * the table exist before first use.
 */
#include "DrumSynthParameters.h"

#include "SynthTypes.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelNumberText.h"

#include <array>
#include <string>

namespace Zel::Q2 {

// Passes the 1..2000 ms range, the unit and the format to the exponential base type; only the text
// output differs from the base.
qxParameterTypeGlide::qxParameterTypeGlide() : qxParameterTypeExp(1.0f, 2000.0f, "ms", "%.0f") {}

void qxParameterTypeGlide::getValueText(char* out, size_t size, float x) const
{
    // Values under 0.001 read "Off" instead of a millisecond figure; this is the same cut
    // deriveDrumSettings uses for glideOff. For example, 0.0005 prints "Off", while 0.3 goes to
    // the exponential formatter.
    if (x < 0.001f) {
        zel::snprintfC(out, size, "%s", "Off");
        return;
    }
    qxParameterTypeExp::getValueText(out, size, x);
}

void qxParameterTypeGlide::getUnitText(char* out, size_t size, float x) const
{
    // Uses the same 0.001 cut as getValueText, so "Off" appears with no unit. The buffer is
    // written only when it exists and has room for the terminator.
    if (x < 0.001f) {
        if (out && size > 0)
            out[0] = 0;
        return;
    }
    qxParameterTypeExp::getUnitText(out, size, x);
}

namespace DrumParams {

namespace {

// Each line names one shared value type. Float types take the format and unit first, then min and
// max. Exp types take min and max first, then unit and format, the same order as the glide
// constructor above. ratio1To20 passes no unit.
ZEL_SHARED_TYPE(qxParameterTypeFloat, ms500, "%.0f", "ms", 0.0f, 500.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, ms200, "%.0f", "ms", 0.0f, 200.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, ms100, "%.0f", "ms", 0.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, ms50, "%.0f", "ms", 0.0f, 50.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, ms10, "%.2f", "ms", 0.0f, 10.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, us5000, "%.0f", "us", 0.0f, 5000.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, hz30To80, "%.0f", "Hz", 30.0f, 80.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, hz30To1000, "%.0f", "Hz", 30.0f, 1000.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, hz300To10000, "%.0f", "Hz", 300.0f, 10000.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, hz100To4000, "%.0f", "Hz", 100.0f, 4000.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, ratio1To20, "%.2f", nullptr, 1.0f, 20.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, hz80To14000, 80.0f, 14000.0f, "Hz", "%.0f")
ZEL_SHARED_TYPE(qxParameterTypeExp, modFreq, 0.125f, 100.0f, "*Freq", "%.3f")
ZEL_SHARED_TYPE(qxParameterTypeExp, hz2To1000, 2.0f, 1000.0f, "Hz", "%.2f")
ZEL_SHARED_TYPE(qxParameterTypeExp, ms01To500, 0.1f, 500.0f, "ms", "%.1f")
const qxParameterTypeGlide& glide()
{
    // Built on the first call and shared by every caller, so the GlideTime row and any other user
    // point at one object.
    static const qxParameterTypeGlide object;
    return object;
}
// Namespace-scope initializer that calls glide() during static initialization, so the object
// exists before the table or any other code first asks for it.
[[maybe_unused]] const qxParameterTypeGlide& glideAtLoad = glide();
// Pipe-separated choice lists whose order matters. modelList maps instrument indices in the order
// of this instrument list, and deriveDrumSettings treats grainMode index 1 as the random-envelope
// mode.
ZEL_SHARED_TYPE(qxParameterTypeString, instruments, "Kick|Snare|Clap|Hi-Hat|Ride|Crash|Tom|Percussion")
ZEL_SHARED_TYPE(qxParameterTypeString, kickModels,
                "Sorvik|Trancy|Eightish|Ninish|Hard 1|Hard 2|Clipped|Driven 8|Realish A|Realish B")
ZEL_SHARED_TYPE(qxParameterTypeString, snareModels, "Eightish|Ninish|Realish|Ringy|Comp A|Comp B|Bandpass")
ZEL_SHARED_TYPE(qxParameterTypeString, clapModels, "Noisy|Clappy|Clicky")
ZEL_SHARED_TYPE(qxParameterTypeString, hihatModels, "Eightish|Noisy|Ninish|Ninish 2|Electric|Complex|Bandpass")
ZEL_SHARED_TYPE(qxParameterTypeString, rideModels, "Ninish|Eightish|Complex|Bandpass")
ZEL_SHARED_TYPE(qxParameterTypeString, crashModels, "Eightish|Ninish|Noisy|Complex|Bandpass")
ZEL_SHARED_TYPE(qxParameterTypeString, tomModels, "Ninish|Realish|Eightish|Pitchy")
ZEL_SHARED_TYPE(qxParameterTypeString, percussionModels,
                "Rim-9|Stick-8|Rim|Cowbell|Clave-8|Conga-8|Conga|Bongo|Tambourine|Shaker|Darbuka|Timpani|Tabla|FM-Synth")
ZEL_SHARED_TYPE(qxParameterTypeString, veloTargets, "None|Param 1|Param 2|Param 3|Param 4|Param 5|Param 6|Param 7|Param 8")
ZEL_SHARED_TYPE(qxParameterTypeString, spectrum, "Kettle|Conga")
ZEL_SHARED_TYPE(qxParameterTypeString, grainSpectrum, "Noise|OH909|RD909|4|5|6")
ZEL_SHARED_TYPE(qxParameterTypeString, grainBandpass, "24LH R:L|24LH R:H|6L24H R:H|CLAP MD|2BP Mix|BP Mix")
ZEL_SHARED_TYPE(qxParameterTypeString, grainMode, "Count|Env-Rand|Env")
ZEL_SHARED_TYPE(qxParameterTypeString, samples, "808-1|808-2|808-3|808-4|808-5|909-CL|909-CR|8|9|10|11|12|13|14|15|")
ZEL_SHARED_TYPE(qxParameterTypeString, clip, "Normal|Clip|Swing")
ZEL_SHARED_TYPE(qxParameterTypeString, clipFilter, "24|18|12|LIN-DEC")
ZEL_SHARED_TYPE(qxParameterTypeString, nineMode, "80old|808|909|90old")

struct Row {
    // Parameter id; for repeated layers its prefix is rewritten by renamed().
    const char* id;
    // Display label, rewritten with the same prefix rule as the id.
    const char* label;
    // Default value, copied unchanged into the descriptor.
    float defaultValue;
    // The descriptor keeps this pointer, so the type must outlive the table.
    const qxParameterType* type;
};

// Short helpers returning the addresses of common types from SynthTypes and EffectTypes, so each
// row list stays one line per parameter.
const qxParameterType* P() { return &SynthTypes::percent(); }
const qxParameterType* B() { return &EffectTypes::bipolarPercent(); }
const qxParameterType* S() { return &SynthTypes::onOff(); }
const qxParameterType* L() { return &SynthTypes::levelTo12dB(); }

// Kick layer, 16-43.
const Row kickRows[] = {
    {"KOn", "Kick On", 1.0f, S()},
    {"KLevel", "Kick Level", 0.7f, L()},
    {"KHold", "Kick Hold", 0.25f, &ms500()},
    {"KDecay", "Kick Decay", 0.5f, P()},
    {"KClick", "KClick", 0.0f, P()},
    {"KFreq", "Kick Freq", 0.3f, &hz30To80()},
    {"KStartFreq", "Kick Start Pitch", 1.0f, &hz80To14000()},
    {"KPitchSpeed", "Kick Pitch Speed", 0.5f, P()},
    {"KPitchSpeedTweak", "KPitchSpeedTweak", 1.0f, P()},
    {"KAttack", "Kick Attach", 0.6f, P()},
    {"KPunch", "Kick Punch", 0.7f, P()},
    {"KRumble", "Kick Rumble", 0.0f, P()},
    {"KDist", "Kick Dist", 0.0f, P()},
    {"KDistType", "Kick Dist Alt", 0.0f, S()},
    {"KHarm", "Kick Harm", 0.0f, P()},
    {"KHarmTrack", "Kick Harm Track", 0.0f, S()},
    {"KHarmDecay", "Kick Harm Decay", 0.3f, P()},
    {"KClickNoizLev", "Kick Click-Noize Level", 0.5f, P()},
    {"KClickNoizStyle", "Kick Click-Noize Style", 1.0f, P()},
    {"KClickNoizFilt", "Kick Click-Noize Colour", 0.9f, P()},
    {"KClickNoizDec", "Kick Click-Noize Decay", 0.2f, P()},
    {"KClickNoizFiltDec", "Kick Click-Noize Filter Decay", 0.5f, P()},
    {"KClickNoizPitch", "Kick Click-Noize Tune", 0.5f, P()},
    {"KHarm05", "KHarm05", 0.0f, P()},
    {"KRumbleFadeIn", "KRumbleFadeIn", 0.0f, &ms100()},
    {"KStartDec", "KStartDec", 0.0f, &ms50()},
    {"KReserved4", "KReserved4", 0.5f, P()},
    {"KReserved5", "KReserved5", 1.0f, P()},
};

// Modal tone layer 1, 44-78 (layer 2 at + 65).
const Row modalRows[] = {
    {"MKtOn", "MKtOn", 0.0f, S()},
    {"MKtLevel", "MKtLevel", 0.5f, P()},
    {"MKtFreq", "MKtFreq", 0.1f, &hz30To1000()},
    {"MKtFreqX10", "MKtFreqX10", 0.0f, S()},
    {"MKtDecay", "MKtDecay", 0.45f, P()},
    {"MKtRelease", "MKtRelease", 0.5f, P()},
    {"MKtAttack", "MKtAttack", 0.5f, &ms10()},
    {"MKtSpike", "MKtSpike", 0.0f, P()},
    {"MKtSpikeDecay", "MKtSpikeDecay", 0.2f, P()},
    {"MKtHarmLevel", "MKtHarmLevel", 0.8f, P()},
    {"MKtHarmDamp", "MKtHarmDecay", 0.7f, P()},
    {"MKtHarmHigh", "MKtHarmHigh", 0.7f, P()},
    {"MKtHarmWidth", "MKtHarmWidth", 0.5f, P()},
    {"MKtSpectrum", "MKtSpectrum", 0.0f, &spectrum()},
    {"MKtHarmonizeSpeed", "Harmonize Speed", 0.0f, P()},
    {"MKtPitch", "MKtPitch", 0.15f, P()},
    {"MKtPitchDecay", "MKtPitchDecay", 0.3f, P()},
    {"MKtFM", "MKtFM", 0.0f, P()},
    {"MKtFMModFreq", "MKtFMModFreq", 0.2f, &modFreq()},
    {"MKtFMModShape", "MKtFMModShape", 0.0f, P()},
    {"MKtFMDecay", "MKtFMDecay", 1.0f, P()},
    {"MKtFMModPitchTrack", "MKtFMModPitchTrack", 0.0f, S()},
    {"MKtFM2", "MKtFM2", 0.0f, P()},
    {"MKtFM2ModFreq", "MKtFM2ModFreq", 0.2f, &modFreq()},
    {"MKtFM2ModShape", "MKtFM2ModShape", 0.0f, P()},
    {"MKtFM2Decay", "MKtFM2Decay", 1.0f, P()},
    {"MKtFM2ModPitchTrack", "MKtFM2ModPitchTrack", 0.0f, S()},
    {"MKtFM2ToFM1", "MKtFM2ToFM1", 0.0f, S()},
    {"MKtDist", "MKtDist", 0.0f, P()},
    {"MKtDistDecay", "MKtDistDecay", 1.0f, P()},
    {"MKtHold", "MKtHold", 0.0f, &ms500()},
    {"MKtReserved2", "MKtReserved2", 0.0f, P()},
    {"MKtReserved3", "MKtReserved3", 0.0f, P()},
    {"MKtReserved4", "MKtReserved4", 0.5f, P()},
    {"MKtReserved5", "MKtReserved5", 1.0f, P()},
};

// Grain noise layer 1, 79-108 (layer 2 at + 65).
const Row grainRows[] = {
    {"MGnOn", "MGnOn", 0.0f, S()},
    {"MGnLevel", "MGnLevel", 0.5f, L()},
    {"MGnWidth", "MGnLevel", 1.0f, P()},
    {"MGnHold", "MGnHold", 0.25f, &ms500()},
    {"MGnDecay", "MGnDecay", 0.5f, P()},
    {"MGnRelease", "MGnRelease", 0.5f, P()},
    {"MGnMidFreq", "MGnMidFreq", 0.5f, P()},
    {"MGnBandWidth", "MGnBandWidth", 1.0f, P()},
    {"MGnFilterReso", "MGnFilterReso", 0.0f, P()},
    {"MGnFilterDecay", "MGnFilterDecay", 0.5f, P()},
    {"MGnFilterEnvDepth", "MGnFilterEnvDepth", 0.0f, P()},
    {"MGnGrainSmooth", "MGnGrainSmooth", 0.0f, P()},
    {"MGnGrainDecay", "MGnGrainDecay", 0.5f, P()},
    {"MGnGrainSpeed", "MGnGrainSpeed", 1.0f, &hz2To1000()},
    {"MGnGrainSpeedVari", "MGnGrainSpeedVari", 0.5f, P()},
    {"MGnGrainSpeedEnvDepth", "MGnGrainSpeedEnvDepth", 0.0f, P()},
    {"MGnGrainSpeedDecay", "MGnGrainSpeedDecay", 0.5f, P()},
    {"MGnDensity", "MGnDensity", 1.0f, P()},
    {"MGnDensityEnvDepth", "MGnDensityEnvDepth", 0.0f, P()},
    {"MGnDensityDecay", "MGnDensityDecay", 0.75f, P()},
    {"MGnTune", "MGnTune", 0.5f, B()},
    {"MGnAntiBoost", "MGnAntiBoost", 0.0f, P()},
    {"MGnUnused", "MGnUnused", 0.3f, P()},
    {"MGnSpike", "MGnSpike", 0.5f, P()},
    {"MGnSpikeLen", "MGnSpikeLen", 0.5f, P()},
    {"MGnSpektrum", "MGnSpektrum", 0.0f, &grainSpectrum()},
    {"MGnStart", "MGnStart", 0.0f, &ms200()},
    {"MGnBandpass", "MGnBandpass", 0.0f, &grainBandpass()},
    {"MGnTweakVol", "MGnTweakVol", 0.5f, P()},
    {"MGnGrainMode", "MGnGrainMode", 1.0f, &grainMode()},
};

// Sample layer 1, 174-192 (layers 2 and 3 at + 19 and + 38).
const Row sampleRows[] = {
    {"MSm1On", "MSm1On", 0.0f, S()},
    {"MSm1Sample", "MSm1Sample", 0.0f, &samples()},
    {"MSm1Tune", "MSm1Tune", 0.5f, B()},
    {"MSm1Level", "MSm1Level", 0.5f, L()},
    {"MSm1FadeIn", "MSm1FadeIn", 0.0f, &ms01To500()},
    {"MSm1Spike", "MSm1Spike", 0.0f, P()},
    {"MSm1SpikeDec", "MSm1SpikeDec", 0.5f, P()},
    {"MSm1Hold", "MSm1Hold", 0.5f, &ms500()},
    {"MSm1Decay", "MSm1Decay", 0.5f, P()},
    {"MSm1HoldDecay", "MSm1HoldDecay", 0.5f, P()},
    {"MSm1Release", "MSm1Release", 0.5f, P()},
    {"MSm1Width", "MSm1Width", 1.0f, P()},
    {"MSm1FilterFreq", "MSm1FilterFreq", 0.0f, P()},
    {"MSm1FilterReso", "MSm2FilterReso", 0.0f, P()},
    {"MSm1LevelTweak", "MSm1LevelTweak", 0.5f, P()},
    {"MSm1Clip", "MSm1Clip", 0.0f, &clip()},
    {"MSm1ClipLPFreq", "MSm1ClipLPFreq", 0.0f, P()},
    {"MSm1ClipLPMode", "MSm1ClipLPMode", 1.0f, &clipFilter()},
    {"MSm1ClipLPReso", "MSm1ClipLPReso", 1.0f, P()},
};

// Metal layer, 231-252.
const Row metalRows[] = {
    {"MRmOn", "MRmOn", 0.0f, S()},
    {"MRmFreq1", "MRmFreq1", 0.0305f, &hz100To4000()},
    {"MRmFreq2", "MRmFreq2", 0.067f, &ratio1To20()},
    {"MRmFreq3", "MRmFreq3", 0.1865f, &ratio1To20()},
    {"MRmAtt", "MRmAtt", 0.0f, P()},
    {"MRmLev1", "MRmLev1", 0.51f, P()},
    {"MRmLev2", "MRmLev2", 0.56f, P()},
    {"MRmLev3", "MRmLev3", 0.7f, P()},
    {"MRmDec1", "MRmDec1", 0.375f, P()},
    {"MRmDec2", "MRmDec2", 0.345f, P()},
    {"MRmDec3", "MRmDec3", 0.115f, P()},
    {"MRmClip", "MRmClip", 0.185f, P()},
    {"MRmLP", "MRmLP", 0.67f, P()},
    {"MRmLinDec", "MRmLinDec", 0.215f, P()},
    {"MRmHP", "MRmHP", 0.5f, P()},
    {"MRmNoise", "MRmNoise", 0.0f, P()},
    {"MRmFadeIn", "MRmFadeIn", 0.0f, P()},
    {"MRmFlam", "MRmFlam", 0.0f, P()},
    {"MRmFreq05", "MRmFreq05", 0.0f, S()},
    {"MRmReserved5", "MRmReserved5", 1.0f, P()},
    {"MRmReserved6", "MRmReserved5", 0.5f, P()},
    {"MRmReserved7", "MRmReserved7", 0.5f, P()},
};

// Nine kick layer, 253-280.
const Row nineRows[] = {
    {"MK9On", "MK9On", 1.0f, S()},
    {"MK9Level", "MK9Level", 0.7f, L()},
    {"MK9BodyLevel", "MK9BodyLevel", 0.7f, P()},
    {"MK9Hold", "MK9Hold", 0.25f, &ms500()},
    {"MK9Decay", "MK9Decay", 0.5f, P()},
    {"MK9Freq", "MK9Freq", 0.3f, &hz30To80()},
    {"MK9PostSatSoft", "MK9PostSatSoft", 0.1f, P()},
    {"MK9StartFreq", "MK9StartFreq", 1.0f, &hz80To14000()},
    {"MK9PitchSpeed", "MK9PitchSpeed", 0.5f, P()},
    {"MK9PitchSpeedTweak", "MK9PitchSpeedTweak", 1.0f, P()},
    {"MK9HiLev", "MK9HiLev", 0.6f, P()},
    {"MK9MidLev", "MK9MidLev", 0.7f, P()},
    {"MK9Sat", "MK9Sat", 0.5f, P()},
    {"MK9SatShape", "MK9SatShape", 0.5f, P()},
    {"MK9NoiseLev", "MK9NoiseLev", 0.5f, P()},
    {"MK9NoiseLP", "MK9NoiseLP", 0.5f, P()},
    {"MK9NoiseReso", "MK9NoiseReso", 0.2f, P()},
    {"MK9PostSat", "MK9PostSat", 0.0f, P()},
    {"MK9NoiseDec", "MK9NoiseDec", 0.5f, P()},
    {"MK9NoiseAtt", "MK9NoiseAtt", 0.4f, &us5000()},
    {"MK9PulseLev", "MK9PulseLev", 0.5f, P()},
    {"MK9PulseDec", "MK9PulseDec", 0.5f, P()},
    {"MK9AttackFromStartFreq", "MK9AttackFromStartFreq", 0.0f, P()},
    {"MK9StartPhase", "MK9StartPhase", 0.0f, P()},
    {"MK9Alpha", "MK9Alpha", 0.5f, P()},
    {"MK9AlphaDec", "MK9AlphaDec", 1.0f, P()},
    {"MK9NineMode", "MK9NineMode", 1.0f, &nineMode()},
    {"MK9PostSatUnbalanced", "MK9PostSatUnbalanced", 0.0f, P()},
};

// Texts of the repeated layers, made at load time.
struct Texts {
    // Owns the id and label strings of all kCount rows. Descriptors point into these strings, so
    // Texts must live as long as the Table that holds it.
    std::array<std::string, kCount> ids, labels;
};

// Returns text with a leading from replaced by to, or an unchanged copy when text does not start
// with from.
std::string renamed(const char* text, const char* from, const char* to)
{
    std::string s(text);
    const std::string prefix(from);
    // The compare over the prefix length matches only at position 0. For example, from "MKt" to
    // "MKt2" turns "MKtFreq" into "MKt2Freq", while "Harmonize Speed" is left as it is.
    if (s.compare(0, prefix.size(), prefix) == 0)
        s = to + s.substr(prefix.size());
    return s;
}

// Writes consecutive rows into the table under construction, holding the Table's descriptor array,
// text store and group array by reference.
struct Builder {
    qxParameterDescriptor* rows;
    Texts& texts;
    std::array<int32_t, kCount>& groups;
    // Fills indices first..first+n-1 from the n entries of from and tags each with group. With a
    // prefix, both id and label pass through renamed; without one, they are copied verbatim. There
    // is no bounds check, so first + n must not exceed kCount.
    void add(int32_t first, const Row* from, int32_t n, int32_t group, const char* prefix = nullptr,
             const char* newPrefix = nullptr)
    {
        for (int32_t i = 0; i < n; ++i) {
            const int32_t index = first + i;
            texts.ids[size_t(index)] = prefix ? renamed(from[i].id, prefix, newPrefix) : from[i].id;
            texts.labels[size_t(index)] = prefix ? renamed(from[i].label, prefix, newPrefix) : from[i].label;
            // The descriptor's first field gets the table position. Id and label stay null here
            // and are pointed at the stored strings only at the end of the Table constructor.
            rows[index] = {index, nullptr, 0, from[i].defaultValue, nullptr, from[i].type, "", 0};
            groups[size_t(index)] = group;
        }
    }
};

// The complete table: descriptors, the strings they point to and the group of each row. built()
// makes the only instance.
struct Table {
    qxParameterDescriptor rows[kCount];
    Texts texts;
    std::array<int32_t, kCount> groups{};
    Table()
    {
        // kPublicCount fixes the array size, so these 16 entries line up with indices 0..15 and
        // the GlideTime row uses the shared glide object.
        const Row publicRows[kPublicCount] = {
            {"Instrument", "Instrument", 0.0f, &instruments()},
            {"Model", "Model", 0.0f, &kickModels()},
            {"Volume", "Volume", 0.7f, P()},
            {"Velo", "Velo", 1.0f, P()},
            {"Velo2", "Velo2", 0.5f, B()},
            {"Velo2Target", "Velo2Target", 0.0f, &veloTargets()},
            {"Oneshot", "Oneshot", 1.0f, S()},
            {"GlideTime", "GlideTime", 0.3f, &glide()},
            {"Macro1", "Macro1", 0.5f, P()},
            {"Macro2", "Macro2", 0.5f, P()},
            {"Macro3", "Macro3", 0.5f, P()},
            {"Macro4", "Macro4", 0.5f, P()},
            {"Macro5", "Macro5", 0.5f, P()},
            {"Macro6", "Macro6", 0.5f, P()},
            {"Macro7", "Macro7", 0.5f, P()},
            {"Macro8", "Macro8", 0.5f, P()},
        };
        // Each add starts at its layer's first index from the header's Index enum, and the counts
        // fill the gaps between those starts. For example, 28 kick rows fill 16..43 and 35 modal
        // rows fill 44..78, and the 28 nine kick rows end at 280, one below kCount.
        Builder b{rows, texts, groups};
        b.add(0, publicRows, kPublicCount, 0);
        b.add(KOn, kickRows, 28, 1);
        b.add(MKtOn, modalRows, 35, 2);
        b.add(MGnOn, grainRows, 30, 3);
        // These four calls reuse the first layer's rows under a new id and label prefix. For
        // example, row MKtDecay becomes MKt2Decay at 109 + 4 = 113.
        b.add(MKt2On, modalRows, 35, 4, "MKt", "MKt2");
        b.add(MGn2On, grainRows, 30, 5, "MGn", "MGn2");
        b.add(MSm1On, sampleRows, 19, 6);
        b.add(MSm2On, sampleRows, 19, 7, "MSm1", "MSm2");
        b.add(MSm3On, sampleRows, 19, 8, "MSm1", "MSm3");
        b.add(MRmOn, metalRows, 22, 9);
        b.add(MK9On, nineRows, 28, 10);
        // Runs after the adds, so it overrides the group 2 that add gave MKtOn; that switch is
        // reported in group 1.
        groups[MKtOn] = 1;
        // Direct label replacements at fixed indices, made after all adds so they win over the
        // renamed text. Indices 123 and 139 lie in the second modal layer (109 + 14, 109 + 30);
        // 225 and 230 lie in the third sample layer (212 + 13, 212 + 18).
        texts.labels[123] = "MKt2HarmonizeSpeed";
        texts.labels[139] = "MKtHold";
        texts.labels[225] = "MSm3FilterReso";
        texts.labels[230] = "MSm31ClipLPReso";
        // Pointers are taken last because the assignments above may reallocate a string's buffer,
        // which would leave an earlier c_str pointer dangling. The strings are never changed after
        // this, so the pointers stay valid for the Table's life.
        for (int32_t i = 0; i < kCount; ++i) {
            rows[i].id = texts.ids[size_t(i)].c_str();
            rows[i].label = texts.labels[size_t(i)].c_str();
        }
    }
};

// Function-local static, built on the first call; every later call returns the same table.
const Table& built()
{
    static const Table t;
    return t;
}

} // namespace

// Returns the first of kCount descriptors, indexed by the Index enum.
const qxParameterDescriptor* table() { return built().rows; }

// Negative indices and indices of kCount or more give -1 instead of reading past the group array.
int32_t group(int32_t index) { return index >= 0 && index < kCount ? built().groups[size_t(index)] : -1; }

namespace {
// Builds the table during static initialization rather than at the first table() call made
// elsewhere.
[[maybe_unused]] const qxParameterDescriptor* tableAtLoad = table();
} // namespace

const qxParameterTypeString& instrumentList() { return instruments(); }

// Instrument 0 and any value outside 1..7 fall to the default branch and get the kick list, so
// out-of-range input still yields a valid list.
const qxParameterTypeString& modelList(int32_t instrument)
{
    switch (instrument) {
    case 1:
        return snareModels();
    case 2:
        return clapModels();
    case 3:
        return hihatModels();
    case 4:
        return rideModels();
    case 5:
        return crashModels();
    case 6:
        return tomModels();
    case 7:
        return percussionModels();
    default:
        return kickModels();
    }
}

// Selects the modal frequency row's type by the layer's FreqX10 flag.
const qxParameterType& modalFrequencyType(bool x10)
{
    if (x10)
        return hz300To10000();
    return hz30To1000();
}

} // namespace DrumParams
} // namespace Zel::Q2
