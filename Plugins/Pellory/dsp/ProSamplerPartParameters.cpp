/*
 * Builds the sampler part's process-wide table of 255 parameter descriptors, and defines two
 * display types for it: a start offset on an exponential scale and a note scale whose top reads
 * "Zone". TableBuilder gives every record its kind, default and display type from kindOf,
 * defaultOf and typeOf. It then adds ids and labels from kRows, generated names for the channel
 * gains and the mod matrix, and help texts from kHelp. table() builds this once, first while the
 * library loads, and afterwards only hands out the same rows. changeMask, followsZone and
 * convertZoneValue are free lookups: which change bits a parameter raises, and how a part's value
 * combines with each cell's own value.
 */
#include "ProSamplerPartParameters.h"

#include "Q2EffectParameterTypes.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/SamplerValueLists.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelFourCC.h"
#include "zelModMatrix.h"
#include "zelModMatrixTypes.h"
#include "zelNumberText.h"
#include "zelSharedModTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Pellory {

// --- display types ----------------------------------------------------------------

float qxParameterTypeStartpoint::getPlainValue(float x) const
{
    // The negated test sends zero, negative values and NaN to 0. The formula also gives 0 at x =
    // 0, since min·e^0 − min is 0, so the scale really starts at 0 s rather than at min.
    if (!(x > 0.0f))
        return 0.0f;
    // Inverse of getValueFromText, which takes log((min + b) / min) / lnRatio.
    return min * std::exp(lnRatio * x) - min;
}

void qxParameterTypeStartpoint::getValueText(char* out, size_t size, float x) const
{
    // Below one millisecond the exponential display is skipped. For example, a plain 0.0005 s
    // shows as "0.50" and getUnitText turns the unit "s" into "ms".
    const float plain = getPlainValue(x);
    if (plain >= 0.001f)
        qxParameterTypeExp::getValueText(out, size, x);
    else
        zel::snprintfC(out, size, "%.2f", double(plain) * 1000.0);
}

// Must use the same 0.001 threshold as getValueText so that number and unit always agree.
void qxParameterTypeStartpoint::getUnitText(char* out, size_t size, float x) const
{
    if (getPlainValue(x) >= 0.001f)
        qxParameterTypeExp::getUnitText(out, size, x);
    else
        zel::snprintfC(out, size, "m%s", unit ? unit : "");
}

float qxParameterTypeStartpoint::getValueFromText(const char* text, float current) const
{
    // Starts from the current value in milliseconds, so a null or unparsable text leaves the
    // position as it is.
    double ms = double(getPlainValue(current)) * 1000.0;
    if (text)
        zel::sscanfC(text, "%lf", &ms);
    // Typed text is always milliseconds. For example, "1" gives b = 0.001 and returns ln((0.0002 +
    // 0.001) / 0.0002) / lnRatio = ln 6 / lnRatio for the sample start type.
    const double b = ms * 0.001;
    // Negative or NaN input maps to position 0.
    if (!(b >= 0.0))
        return 0.0f;
    // Anything past max maps to 1; with the sample start type's max of 2 s, "2500" returns 1.
    if (b > double(max))
        return 1.0f;
    return float(std::log((double(min) + b) / double(min)) / double(lnRatio));
}

void qxParameterTypeNoteZone::getValueText(char* out, size_t size, float x) const
{
    // The top of the scale is reserved for "Zone", meaning the cell's own value (see
    // convertZoneValue); below it the position shows as a note.
    if (x > 0.999f)
        zel::snprintfC(out, size, "%s", "Zone");
    else
        qxParameterTypeNote::getValueText(out, size, x);
}

namespace SamplerParameters {

namespace {

using namespace Zel::Q2;

// Kinds are four-character codes; kindOf returns these or 0.
constexpr int32_t kOffsKind = int32_t(zel::fourCC("offs"));
constexpr int32_t kTextKind = int32_t(zel::fourCC("text"));

// The sampler's own types (the shared ones are those of the engine).
ZEL_SHARED_TYPE(qxParameterTypeStartpoint, sampleStartType, 0.0002f, 2.0f, "s")
ZEL_SHARED_TYPE(qxParameterTypeNoteZone, noteZoneType, "%s%d", nullptr, 0, 127, 12)
ZEL_SHARED_TYPE(qxParameterTypeInt, filterVersionType, "%d", nullptr, 1, 1, 1)
ZEL_SHARED_TYPE(qxParameterTypeBiSquared, detuneType, "%+.0f", "cents", -1200.0f, 1200.0f)
ZEL_SHARED_TYPE(qxParameterTypeOff123, muteGroupType, "Off", nullptr, 0, 8, 1)
ZEL_SHARED_TYPE(qxParameterTypeFloat, keySensType, "%+.0f", "%", -200.0f, 200.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, curveType, "%+.0f", "%", 100.0f, -100.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, centsType, "%+.2f", "cents", -100.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, keytrackType, "%+.2f", "%", -100.0f, 300.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, lfoModeType, "Ramp|Step")
ZEL_SHARED_TYPE(qxParameterTypeString, matrixSourceType, kModSourceOptions)
ZEL_SHARED_TYPE(qxParameterTypeString, matrixModifierType, kModModifierOptions)

struct Row {
    // Position in the table, which the TableBuilder constructor writes through without bounds
    // checks, so every index must be below kTotalCount.
    int32_t index;
    const char* id;
    // Null for the text records 248-254, which therefore have no label.
    const char* label;
};

// Records 0-13, 46-167 and 248-254 by index, id and label.
const Row kRows[] = {
    {0, "Rank", "Rank"},
    {1, "Gain", "Gain"},
    {2, "ReleaseGain", "Release gain"},
    {3, "ReleaseXFadeType", "Release crossfade time"},
    {4, "ReleaseLoudnessFollow", "Release loudness follow"},
    {5, "PitchOctave", "Pitch Octave"},
    {6, "PitchSemitone", "Pitch Semitones"},
    {7, "Detune", "Detune"},
    {8, "Mute", "Mute"},
    {9, "Pitchtrack", "Pitch track"},
    {10, "LoopMode", "Loop mode"},
    {11, "VariationMode", "Variation mode"},
    {12, "Delay", "Delay"},
    {13, "ZoneMuteGroup", "Zone Mute Group"},
    {46, "FilterMode", "Filter Mode"},
    {47, "Cutoff", "Cutoff"},
    {48, "Resonance", "Resonance"},
    {49, "FilterRootKey", "Filter Keytrack Root"},
    {50, "FilterCutoffVelSens", "Filter Cutoff Vel Sens"},
    {51, "FilterCutoffKeySens", "Filter Cutoff Key Sens"},
    {52, "FilterEnvDepth", "Filter Env Depth"},
    {53, "FilterEnvPolarity", "Filter Env Polarity"},
    {54, "FiltEnvOn", "Filter Envelope Enable"},
    {55, "FiltInitLevel", "Filter Init Level"},
    {56, "FiltAttack", "Filter Attack"},
    {57, "FiltAttackVel", "Filter Attack Vel Sens"},
    {58, "FiltAttackCurve", "Filter Attack Curve"},
    {59, "FiltAttackLevel", "Filter Attack Level"},
    {60, "FiltHold", "Filter Hold"},
    {61, "FiltHoldVel", "Filter Hold Vel Sens"},
    {62, "FiltHoldCurve", "Filter Hold Curve"},
    {63, "FiltHoldLevel", "Filter Hold Level"},
    {64, "FiltDecay", "Filter Decay"},
    {65, "FiltDecayVel", "Filter Decay Vel Sens"},
    {66, "FiltDecayCurve", "Filter Decay Curve"},
    {67, "FiltSustain", "Filter Sustain Level"},
    {68, "FiltSustainVel", "Filter Sustain Vel Sens"},
    {69, "FiltRelease", "Filter Release"},
    {70, "FiltReleaseVel", "Filter Release Vel Sens"},
    {71, "FiltReleaseCurve", "Filter Release Curve"},
    {72, "FiltReleaseKey", "Filter Release Keytrack"},
    {73, "FiltKeytrack", "Filter Env Keytrack"},
    {74, "FiltVelSens", "Filter Vel Sens"},
    {75, "FiltVelCurve", "Filter Vel Curve"},
    {76, "FiltSync", "Filter Sync"},
    {77, "AmpLevel", "Level"},
    {78, "AmpPan", "Pan"},
    {79, "AmpRootKey", "Level Keytrack Root"},
    {80, "AmpKeySens", "Level Key Sens"},
    {81, "AmpInitLevel", "Init Level"},
    {82, "AmpAttack", "Attack"},
    {83, "AmpAttackVel", "Attack Vel Sens"},
    {84, "AmpAttackCurve", "Attack Curve"},
    {85, "AmpAttackLevel", "Attack Level"},
    {86, "AmpHold", "Hold"},
    {87, "AmpHoldVel", "Hold Vel Sens"},
    {88, "AmpHoldCurve", "Hold Curve"},
    {89, "AmpHoldLevel", "Hold Level"},
    {90, "AmpDecay", "Decay"},
    {91, "AmpDecayVel", "Decay Vel Sens"},
    {92, "AmpDecayCurve", "Decay Curve"},
    {93, "AmpSustain", "Sustain Level"},
    {94, "AmpSustainVel", "Sustain Vel Sens"},
    {95, "AmpRelease", "Release"},
    {96, "AmpReleaseVel", "Release Vel Sens"},
    {97, "AmpReleaseCurve", "Release Curve"},
    {98, "AmpReleaseKey", "Release Keytrack"},
    {99, "AmpKeytrack", "Env Keytrack"},
    {100, "AmpVelSens", "Vel Sens"},
    {101, "AmpVelCurve", "Vel Curve"},
    {102, "AmpSync", "Sync"},
    {103, "AmpOverlap", "Stolen Voice Fadeout"},
    {104, "AmpOneShot", "One-Shot"},
    {105, "Level", "Level"},
    {106, "Pan", "Pan"},
    {107, "OutputBus", "Output"},
    {108, "Send1On", "Send 1"},
    {109, "Send1Pre", "Send 1 Pre"},
    {110, "Send1Level", "Send 1 Level"},
    {111, "Send2On", "Send 2"},
    {112, "Send2Pre", "Send 2 Pre"},
    {113, "Send2Level", "Send 2 Level"},
    {114, "Send3On", "Send 3"},
    {115, "Send3Pre", "Send 3 Pre"},
    {116, "Send3Level", "Send 3 Level"},
    {117, "Send4On", "Send 4"},
    {118, "Send4Pre", "Send 4 Pre"},
    {119, "Send4Level", "Send 4 Level"},
    {120, "MidiMute", "Part Active"},
    {121, "LowKey", "Low Key"},
    {122, "HighKey", "High Key"},
    {123, "LowKeyFade", "Low Key Fade"},
    {124, "HighKeyFade", "High Key Fade"},
    {125, "LowVel", "Low Velocity"},
    {126, "HighVel", "High Velocity"},
    {127, "LowVelFade", "Low Vel Fade"},
    {128, "HighVelFade", "High Vel Fade"},
    {129, "Mono", "Mono"},
    {130, "MonoMode", "Mono Mode"},
    {131, "KeyPoly", "Key Poly"},
    {132, "MaxPoly", "Max Poly"},
    {133, "Priority", "Priority"},
    {134, "Octave", "Octave"},
    {135, "Semitones", "Semitones"},
    {136, "Cents", "Fine Tune"},
    {137, "PitchKeytrack", "Keytrack"},
    {138, "ReceivePitchBend", "Receive Pitch Bend"},
    {139, "Legato", "Legato"},
    {140, "GlideMode", "Glide Mode"},
    {141, "GlideTime", "Glide Time"},
    {142, "SampleStart", "Sample Start Offset"},
    {143, "Preload", "Sample Preload factor"},
    {144, "EnableZoneSends", "Enable Zone Sends"},
    {145, "FilterVersion", "Filter Version"},
    {146, "EqualPowerRangeFades", "Equal Power Range Fades"},
    {147, "NoPerformanceControls", "Ignore Performance Controls"},
    {148, "Mod3On", "Mod3 On"},
    {149, "Mod3Mode", "Mod3 Mode"},
    {150, "Mod3Sync", "Mod3 Sync"},
    {151, "Mod3Rate", "Mod3 Rate"},
    {152, "Mod3Trig", "Mod3 Key Trig"},
    {153, "Mod3Delay", "Mod3 Delay"},
    {154, "Mod3Fade", "Mod3 Fade"},
    {155, "Mod3RandomRate", "Mod3 Random Rate"},
    {156, "Mod3RandomDepth", "Mod3 Random Depth"},
    {157, "Mod3RandomStart", "Mod3 Random Start"},
    {158, "Mod4On", "Mod4 On"},
    {159, "Mod4Mode", "Mod4 Mode"},
    {160, "Mod4Sync", "Mod4 Sync"},
    {161, "Mod4Rate", "Mod4 Rate"},
    {162, "Mod4Trig", "Mod4 Key Trig"},
    {163, "Mod4Delay", "Mod4 Delay"},
    {164, "Mod4Fade", "Mod4 Fade"},
    {165, "Mod4RandomRate", "Mod4 Random Rate"},
    {166, "Mod4RandomDepth", "Mod4 Random Depth"},
    {167, "Mod4RandomStart", "Mod4 Random Start"},
    {248, "MultiSampleName", nullptr},
    {249, "MultiSampleData", nullptr},
    {250, "Mod3Name", nullptr},
    {251, "Mod3Data", nullptr},
    {252, "Mod4Name", nullptr},
    {253, "Mod4Data", nullptr},
    {254, "MetaData", nullptr},
};

// One help string attached to the descriptor at index.
struct Help {
    int32_t index;
    const char* text;
};
const Help kHelp[] = {
    {12, "Delay before voice starts playing"},
    {49, "Pivot point for filter cutoff keytracking"},
    {76, "Sync filter envelope times to tempo"},
    {102, "Sync amp envelope times to tempo"},
    {103, "Release time when a voice is stolen or muted"},
    {104, "Ignore note-off"},
    {120, "Part responds to MIDI note-on"},
    {131, "Limit simultaneous voices per key"},
    {132, "Limit total voices used by part"},
    {133, "Low priority voices are stolen first"},
    {138, "Receive pitch bend (range specified in patch)"},
};

// Linear search; the lists are short literals.
bool inList(int32_t index, std::initializer_list<int32_t> list)
{
    return std::find(list.begin(), list.end(), index) != list.end();
}

// Both bounds are inclusive.
bool inRange(int32_t index, int32_t low, int32_t high) { return index >= low && index <= high; }

// The matrix field of a record (-1 outside the matrix).
int32_t matrixField(int32_t index)
{
    // Records 168-247 form rows of kFieldsPerRow fields. With the header's 16 rows of 5, index 175
    // gives (175 − 168) % 5 = 2, the third field of row 2.
    return inRange(index, ModMatrixSource1, ModMatrixLast) ? (index - ModMatrixSource1) % ModMatrix::kFieldsPerRow
                                                           : -1;
}

int32_t kindOf(int32_t i)
{
    // Records that are not listed get kind 0, including the data records 251 and 253.
    if (inRange(i, 47, 53) || inRange(i, 55, 74) || inRange(i, 77, 78) || inRange(i, 80, 100) ||
        inList(i, {103, 105, 106, 110, 113, 116, 119}))
        return kOffsKind;
    if (inList(i, {248, 249, 250, 252, 254}))
        return kTextKind;
    return 0;
}

float defaultOf(int32_t i)
{
    // The matrix test comes first. Amount and depth default to 0.5, the middle of the bipolar
    // percent scale typeOf gives them; the other matrix fields fall through to 0.
    const int32_t field = matrixField(i);
    if (field == ModMatrix::FieldAmount || field == ModMatrix::FieldDepth)
        return 0.5f;
    // Many zone records default to 0.5 because convertZoneValue's general formula 2v + z − 1
    // leaves the cell's value unchanged at v = 0.5.
    if (inRange(i, 1, 3) || inRange(i, 5, 7) || inRange(i, 14, 45) || inRange(i, 68, 70) || inRange(i, 98, 100) ||
        inRange(i, 133, 137) ||
        inList(i, {50, 51, 54, 57, 58, 61, 64, 65, 72, 73, 77, 78, 80, 83, 84, 87, 90, 91, 94, 96, 105, 106, 151, 161}))
        return 0.5f;
    if (inList(i, {9, 10, 47, 59, 63, 67, 74, 85, 89, 93, 120, 122, 126, 138, 148, 158}))
        return 1.0f;
    // Note 60 on the 0-127 note scale of noteZoneType, about 0.472.
    if (i == 49 || i == 79)
        return 60.0f / 127.0f;
    if (inList(i, {53, 76, 102, 104}))
        return 0.01f;
    if (i == 75 || i == 101)
        return 0.33f;
    if (i == 95)
        return 0.158f;
    if (i == 141)
        return 0.25f;
    if (i == 143)
        return 0.0625f;
    // Every record not matched above, including matrix source, modifier and destination, defaults
    // to 0.
    return 0.0f;
}

const qxParameterType* typeOf(int32_t i)
{
    namespace E = EngineTypes;
    namespace M = ModulationTypes;
    using namespace samplerLists;
    // An option list supplied for the cell parameter wins over every rule below.
    if (const qxParameterTypeString* list = cellOptionList(i))
        return list;
    switch (matrixField(i)) {
    case ModMatrix::FieldSource: return &matrixSourceType();
    case ModMatrix::FieldModifier: return &matrixModifierType();
    case ModMatrix::FieldDestination: return &modDestination();
    case ModMatrix::FieldAmount:
    case ModMatrix::FieldDepth: return &E::bipolarPercent();
    default: break;
    }
    // The checks run in order and the first match decides, so an index in two lists gets the
    // earlier type.
    if (inRange(i, 14, 45) || inList(i, {0, 4, 48, 52, 155, 157, 165, 167}))
        return &E::percent();
    if (inList(i, {1, 2, 77, 105}))
        return &E::level();
    if (inList(i, {55, 59, 63, 67, 81, 85, 89, 93}))
        return &M::envelopeLevel();
    if (inList(i, {110, 113, 116, 119}))
        return &E::sendLevel();
    if (inList(i, {3, 103}))
        return &M::voiceFadeOut();
    if (inList(i, {8, 9, 108, 109, 111, 112, 114, 115, 117, 118, 120, 138, 144, 146, 148, 150, 158, 160}))
        return &E::onOff();
    if (inList(i, {12, 56, 60, 64, 69, 82, 86, 90, 95, 141}))
        return &M::envelopeTimeTo100s();
    if (inRange(i, 70, 73) || inRange(i, 96, 99) ||
        inList(i, {50, 57, 61, 62, 65, 66, 68, 80, 83, 87, 88, 91, 92, 94}))
        return &E::bipolarPercent();
    switch (i) {
    case 5:
    case 134: return &E::octave();
    case 6:
    case 135: return &E::semitones();
    case 7: return &detuneType();
    case 13: return &muteGroupType();
    case 47: return &M::filterCutoff();
    case 49:
    case 79: return &noteZoneType();
    case 51: return &keySensType();
    case 58:
    case 84: return &curveType();
    case 74:
    case 100: return &M::velocitySensitivity();
    case 78:
    case 106: return &E::pan();
    case 107: return &E::partOutputBus();
    case 121:
    case 122: return &E::key();
    case 123:
    case 124:
    case 127:
    case 128: return &E::keyVelocityFade();
    case 125:
    case 126: return &E::velocity();
    case 129:
    case 139: return &offOn();
    case 130: return &monoMode();
    case 131: return &keyPoly();
    case 132: return &M::voiceLimit();
    case 133: return &samplerLists::priority();
    case 136: return &centsType();
    case 137: return &keytrackType();
    case 140: return &glideMode();
    case 142: return &sampleStartType();
    case 143: return &preload();
    case 145: return &filterVersionType();
    case 147: return &noPerformance();
    case 149:
    case 159: return &lfoModeType();
    case 151:
    case 161: return &RateTypes::modulatorRate();
    case 152:
    case 162: return &M::lfoKeyTrigger();
    case 153:
    case 154:
    case 163:
    case 164: return &RateTypes::modulatorTime();
    case 156:
    case 166: return &E::randomDepth();
    // Records with no display type keep a null type in their descriptor.
    default: return nullptr;
    }
}

struct TableBuilder {
    // Each slot is initialized in the constructor; the char arrays below back the generated ids
    // and labels, which point into them and stay valid as long as the builder lives.
    qxParameterDescriptor rows[kTotalCount] = {};
    // 24 bytes hold the longest id, "ModMatrixModifier16" plus NUL.
    char matrixIds[ModMatrix::kNumParameters][24] = {};
    // 40 bytes hold the longest label, "Mod Matrix Modifier Amount 16" plus NUL.
    char matrixLabels[ModMatrix::kNumParameters][40] = {};
    // 16 bytes hold "ChannelGain31" plus NUL.
    char gainIds[32][16] = {};

    TableBuilder()
    {
        // Both arrays are indexed by field, so kFieldsPerRow must not exceed five.
        static const char* const fieldIds[5] = {"ModMatrixSource", "ModMatrixModifier", "ModMatrixLevel",
                                                "ModMatrixDest", "ModMatrixDepth"};
        static const char* const fieldLabels[5] = {"Mod Matrix Source", "Mod Matrix Modifier",
                                                   "Mod Matrix Modifier Amount", "Mod Matrix Destination",
                                                   "Mod Matrix Depth"};
        // The first pass gives every record its index, kind, default and type, with null id, label
        // and help. The later passes only overwrite those three pointers, so their order among
        // themselves does not matter.
        for (int32_t i = 0; i < kTotalCount; ++i)
            rows[i] = qxParameterDescriptor{i, nullptr, kindOf(i), defaultOf(i), nullptr, typeOf(i), nullptr, 0};
        for (const Row& row : kRows) {
            rows[row.index].id = row.id;
            rows[row.index].label = row.label;
        }
        // 32 gain channels fill records 14-45 starting at ChannelGain0; each one's label is the
        // same text as its id.
        for (int32_t c = 0; c < 32; ++c) {
            zel::snprintfC(gainIds[c], sizeof(gainIds[c]), "ChannelGain%d", int(c));
            rows[ChannelGain0 + c].id = rows[ChannelGain0 + c].label = gainIds[c];
        }
        for (int32_t n = 0; n < ModMatrix::kNumParameters; ++n) {
            // Rows are numbered from 1. For example, n = 7 gives row 2, field 2: "ModMatrixLevel2"
            // and "Mod Matrix Modifier Amount 2".
            const int32_t row = n / ModMatrix::kFieldsPerRow + 1;
            const int32_t field = n % ModMatrix::kFieldsPerRow;
            zel::snprintfC(matrixIds[n], sizeof(matrixIds[n]), "%s%d", fieldIds[field], int(row));
            zel::snprintfC(matrixLabels[n], sizeof(matrixLabels[n]), "%s %d", fieldLabels[field], int(row));
            rows[ModMatrixSource1 + n].id = matrixIds[n];
            rows[ModMatrixSource1 + n].label = matrixLabels[n];
        }
        // Records not in kHelp keep a null help text.
        for (const Help& help : kHelp)
            rows[help.index].help = help.text;
    }
};

// Built while the library loads, so that no audio-thread caller is the first.
[[maybe_unused]] const qxParameterDescriptor* const tableAtLoad = table();

} // namespace

const qxParameterDescriptor* table()
{
    // A function-local static, so C++ builds it exactly once even if several threads call at the
    // same time. tableAtLoad makes that first call during static initialization.
    static const TableBuilder builder;
    return builder.rows;
}

// The first matching range decides. For example, 48 gets 0x4 alone because the 0x2 group skips it;
// 46 raises two bits at once.
uint32_t changeMask(int32_t i)
{
    if (inRange(i, 5, 7))
        return 0x10;
    if (i == 46)
        return 0x81;
    if (i == 47 || inRange(i, 49, 54))
        return 0x2;
    if (i == 48)
        return 0x4;
    if (inList(i, {56, 60, 64, 67, 69}))
        return 0x1000;
    if (inList(i, {77, 79, 80}))
        return 0x1;
    if (i == 78)
        return 0x20;
    if (inList(i, {82, 86, 90, 93, 95}))
        return 0x800;
    // The output-stage records 105-119 share one bit.
    if (inRange(i, 105, 119))
        return 0x4000;
    // Any matrix field change raises the same bit, whichever row it belongs to.
    if (inRange(i, ModMatrixSource1, ModMatrixLast))
        return 0x40;
    return 0;
}

// Matches the records whose convertZoneValue branches treat v > 0.999 as selecting the cell's
// value z.
bool followsZone(int32_t i) { return inList(i, {10, 11, 46, 49, 75, 79, 101}); }

double convertZoneValue(int32_t i, double v, double z)
{
    // A 7-option position (steps of 1/6) on the cell's 6-option scale (1/5).
    constexpr double kCurveScale = 1.2000000000000002;
    // A top position selects z before scaling. Otherwise a position k/6 becomes k/5; for example v
    // = 5/6 gives exactly 1.0 and v = 0.5 gives 0.6.
    if (i == FiltVelCurve || i == AmpVelCurve)
        return (v > 0.999 ? z : v) * kCurveScale;
    // Scales the cell's level, with no clamp: v = 0.5 keeps z, and v = 1 doubles it, for example
    // 0.7 becomes 1.4.
    if (i == AmpLevel)
        return 2.0 * v * z;
    if (followsZone(i))
        return v > 0.999 ? z : v;
    // An offset around the neutral v = 0.5, clamped to 0-1. For example, v = 0.75 and z = 0.6 give
    // 1.1, clamped to 1; v = 0 and z = 0.6 give 0.2.
    return std::clamp(2.0 * v + z - 1.0, 0.0, 1.0);
}

// These return the same shared instances typeOf assigns to the envelope time records and to the
// LFO rate records 151 and 161.
const qxParameterType& envelopeTime() { return ModulationTypes::envelopeTimeTo100s(); }
const qxParameterType& syncedEnvelopeTime() { return ModulationTypes::syncedEnvelopeTime(); }
const qxParameterType& lfoRate() { return RateTypes::modulatorRate(); }
const qxParameterType& syncedLfoRate() { return ModulationTypes::syncedLfoRate(); }

} // namespace SamplerParameters

} // namespace Pellory
