/*
 * Supplies the patch state record and the LFO routing math that fills it, an owned byte buffer,
 * two display types, and the patch parameter table. lfoRouting turns three normalized rows (Source
 * Mix, Dest and Depth) into a LfoRouting, and setLfoRoutings copies two such routings into the
 * record along with their summed pan offset. The parameter table is built once by a static
 * TableBuilder and is reachable through table(). A file-scope pointer also calls table() during
 * static initialization.
 */
#include "Q2PatchState.h"

#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelModMatrix.h"
#include "zelNumberText.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

void PatchState::reset()
{
    // Zeroing covers every field. Only the gains, which must default to unity, and keyswitch,
    // where -1 means none selected, need other values.
    std::memset(this, 0, sizeof(*this));
    partSends = 1.0f;
    partOutputs = 1.0f;
    levelGain = 1.0f;
    masterGain = 1.0f;
    keyswitch = -1;
}

namespace {

// One LFO's fields of the record.
struct LfoFields {
    // Binds one LFO's fields by pointer and reference, so one copy routine serves LFO 1 and LFO 2.
    // sources points at the record's two-element array.
    int32_t* sources;
    int32_t& destination;
    int32_t& ampMode;
    float& sourceMix;
    float& depth;

    void set(const LfoRouting& r) const
    {
        sources[0] = r.sources[0];
        sources[1] = r.sources[1];
        destination = r.destination;
        ampMode = r.ampMode;
        sourceMix = r.sourceMix;
        depth = r.depth;
    }
};

} // namespace

void PatchState::setLfoRoutings(const LfoRouting& lfo1, const LfoRouting& lfo2)
{
    LfoFields{lfo1Sources, lfo1Destination, lfo1AmpMode, lfo1SourceMix, lfo1Depth}.set(lfo1);
    LfoFields{lfo2Sources, lfo2Destination, lfo2AmpMode, lfo2SourceMix, lfo2Depth}.set(lfo2);
    // The record holds a single pan offset: the two LFOs' offsets added together.
    write(panOffset, lfo1.panOffset + lfo2.panOffset);
}

int32_t lfoDestinationCode(float destinationRow)
{
    // Option 0 is "-"; "Pitch" (option 1) is destination 2, and so on.
    const int32_t o = PatchTypes::lfoDestination().getIndex(destinationRow);
    // For example, option 0 gives code 0, option 1 gives 2, and option 3 gives 4; code 1 is never
    // produced.
    return o == 0 ? 0 : o + 1;
}

LfoRouting lfoRouting(int32_t lfo, float sourceRow, float destinationRow, float depthRow)
{
    // LFO 1 pairs with the mod wheel, LFO 2 with aftertouch; from the
    // middle of the Source row on, the controller leads.
    const int32_t controller = lfo == 0 ? ModSrcModWheel : ModSrcAftertouch;
    const int32_t self = lfo == 0 ? ModSrcLfo1 : ModSrcLfo2;
    // Below 0.5 the LFO leads, with mix = row + 0.5; for example, row 0 gives 0.5. From 0.5 the
    // controller leads, with mix = 1.5 - row; row 0.5 gives 1.0 and row 1.0 gives 0.5. For
    // example, row 0.75 puts the controller first with mix 0.75.
    const bool controllerLeads = sourceRow >= 0.5f;
    LfoRouting r = {};
    r.sources[0] = controllerLeads ? controller : self;
    r.sources[1] = controllerLeads ? self : controller;
    r.sourceMix = controllerLeads ? 1.5f - sourceRow : sourceRow + 0.5f;
    r.destination = lfoDestinationCode(destinationRow);
    // The depth curve follows the destination: pitch and cutoff each have their own, and all other
    // destinations use a bipolar mapping.
    r.depth = r.destination == ModDstPitch    ? zel::pitchDepth(depthRow)
              : r.destination == ModDstCutoff ? zel::lfoCutoffDepth(depthRow)
                                              : zel::bipolar(depthRow);
    // Only the amp destination gets a nonzero mode: 4 when the controller leads, 3 otherwise.
    r.ampMode = r.destination == ModDstAmp ? (controllerLeads ? 4 : 3) : 0;
    // A pan offset exists only when the controller leads past the exact middle. For example, depth
    // 0.25 with row 1.0 gives 0.25, and depth 0.5 gives 0.
    if (r.destination == ModDstPan && sourceRow > 0.5f)
        r.panOffset = (0.5f - depthRow) * (2.0f * sourceRow - 1.0f);
    return r;
}

// Q2Buffer

Q2Buffer::~Q2Buffer() { clear(); }

void Q2Buffer::clear()
{
    delete[] _data;
    _data = nullptr;
    _length = 0;
}

bool Q2Buffer::assign(const void* data, int32_t length)
{
    // Null data is refused, and the buffer keeps its old contents.
    if (!data)
        return false;
    // A length of 0 or less means a NUL-terminated string, copied with its terminator. For
    // example, "abc" stores 4 bytes.
    if (length <= 0)
        length = int32_t(std::strlen(static_cast<const char*>(data)) + 1);
    // The copy is made before the old data is freed, so assigning from the buffer's own bytes
    // works.
    auto* copy = new uint8_t[size_t(length)];
    std::memcpy(copy, data, size_t(length));
    delete[] _data;
    _data = copy;
    _length = length;
    return true;
}

// Types

void qxParameterTypeModSourceMix::getValueText(char* out, size_t size, float x) const
{
    // Shows the split as two rounded percentages. For example, x = 0.25 gives a = 25 and "75:25".
    const int a = int(100.0f * x + 0.5f);
    zel::snprintfC(out, size, "%d:%d", 100 - a, a);
}

void qxParameterTypeModSourceMix::getUnitText(char* out, size_t size, float) const
{
    // The unit is empty because the value text already carries both sides.
    if (out && size > 0)
        out[0] = 0;
}

qxParameterTypeMacroKnobDisplay::qxParameterTypeMacroKnobDisplay() : qxParameterTypeFloat(nullptr, nullptr, 0.0f, 1.0f)
{
}

void qxParameterTypeMacroKnobDisplay::load(qxDSP* part, uint32_t index, float value)
{
    // The target part is stored last, after the index and value it is read with.
    _index = index;
    _value = value;
    _part.store(part, std::memory_order_relaxed);
}

void qxParameterTypeMacroKnobDisplay::getValueText(char* out, size_t size, float) const
{
    if (!out || size == 0)
        return;
    qxDSP* part = _part.load(std::memory_order_relaxed);
    const bool pseudo = _index == zel::fourCC("mute") || _index == zel::fourCC("solo");
    if (part && !pseudo) {
        // _inText is set while the target's type writes its text. If that type leads back into a
        // knob display already writing, the raw percent is shown instead of recursing.
        if (_inText) {
            // Knobs that show each other in a loop: this knob's own percent.
            EngineTypes::percent().getValueText(out, size, _value);
            return;
        }
        const qxParameterDescriptor* row = part->getParameterDescriptor(int32_t(_index));
        if (row && row->type) {
            _inText = true;
            row->type->getValueText(out, size, _value);
            _inText = false;
            return;
        }
    }
    // For the mute or solo pseudo indexes, or a missing part or descriptor, the part is cleared.
    // The knob then shows "On" below 0.5 and otherwise "Mute" or "Solo" by index.
    _part.store(nullptr, std::memory_order_relaxed);
    const char* text = _value < 0.5f ? "On" : (_index == zel::fourCC("mute") ? "Mute" : "Solo");
    zel::snprintfC(out, size, "%s", text);
}

// The patch parameter table

namespace PatchParameters {

namespace {

// Flag set for rows that are neither automatable and that are marked as routing.
constexpr int32_t kNotAutomatable = kParameterNotAutomatable | kParameterRouting;
// Kind value that marks a row holding text rather than a number.
constexpr int32_t kText = int32_t(zel::fourCC("text"));

const qxParameterTypeString& lfoMode()
{
    static const qxParameterTypeString type("Ramp|Step");
    return type;
}

const qxParameterTypeModSourceMix& lfoSourceMix()
{
    static const qxParameterTypeModSourceMix type("%.2f", nullptr, 0.0f, 100.0f);
    return type;
}

const qxParameterType& lfoDelayFadeType() { return RateTypes::modulatorTime(); }

// Rows are indexed by the PatchParameters enum, and each descriptor carries its own index. A row
// no set call reaches stays zero-initialized.
struct TableBuilder {
    qxParameterDescriptor rows[kTotalCount] = {};

    void set(int32_t i, const char* id, const char* label, const qxParameterType* type, float def,
             int32_t flags = 0, int32_t kind = 0)
    {
        rows[i] = qxParameterDescriptor{i, id, kind, def, label, type, nullptr, flags};
    }

    // Fills 13 consecutive rows from base. n picks the LFO 1 or LFO 2 names, and the types and
    // defaults are shared.
    void lfo(int32_t base, int n, float rateDefault, float destDefault)
    {
        using namespace EngineTypes;
        static const char* const ids[2][13] = {
            {"Mod1On", "Mod1Mode", "Mod1Sync", "Mod1Rate", "Mod1Trig", "Mod1Delay", "Mod1Fade", "Mod1RandomRate",
             "Mod1RandomDepth", "Mod1RandomStart", "Mod1Source", "Mod1Dest", "Mod1Depth"},
            {"Mod2On", "Mod2Mode", "Mod2Sync", "Mod2Rate", "Mod2Trig", "Mod2Delay", "Mod2Fade", "Mod2RandomRate",
             "Mod2RandomDepth", "Mod2RandomStart", "Mod2Source", "Mod2Dest", "Mod2Depth"}};
        static const char* const labels[2][13] = {
            {"LFO1 On", "LFO1 Mode", "LFO1 Sync", "LFO1 Rate", "LFO1 Key Trig", "LFO1 Delay", "LFO1 Fade",
             "LFO1 Random Rate", "LFO1 Random Depth", "LFO1 Random Start", "LFO1 Source Mix", "LFO1 Dest",
             "LFO1 Depth"},
            {"LFO2 On", "LFO2 Mode", "LFO2 Sync", "LFO2 Rate", "LFO2 Key Trig", "LFO2 Delay", "LFO2 Fade",
             "LFO2 Random Rate", "LFO2 Random Depth", "LFO2 Random Start", "LFO2 Source Mix", "LFO2 Dest",
             "LFO2 Depth"}};
        const qxParameterType* types[13] = {
            &onOff(), &lfoMode(), &onOff(), &lfoRateType(), &ModulationTypes::lfoKeyTrigger(), &lfoDelayFadeType(),
            &lfoDelayFadeType(), &percent(), &randomDepth(), &percent(), &lfoSourceMix(),
            &PatchTypes::lfoDestination(), &bipolarPercent()};
        // Defaults: the LFO on, the given rate and destination, source mix 0.5, and depth 0.5 (the
        // middle of the bipolar percent range).
        const float defaults[13] = {1.0f, 0, 0, rateDefault, 0, 0, 0, 0, 0, 0, 0.5f, destDefault, 0.5f};
        for (int k = 0; k < 13; ++k)
            set(base + k, ids[n][k], labels[n][k], types[k], defaults[k]);
    }

    TableBuilder()
    {
        using namespace EngineTypes;
        const qxParameterType* sw = &onOff();
        set(Mute, "Mute", "Mute", sw, 0);
        set(Solo, "Solo", "Solo", sw, 0);
        set(LevelTrim, "LevelTrim", "Level Trim", &level(), 0.5f);
        set(Level, "Level", "Level", &ModuleTypes::patchLevel(), 0.7072f);
        set(Pan, "Pan", "Pan", &pan(), 0.5f);
        set(OutputBus, "OutputBus", "Output", &patchOutputBus(), 0.03f, kNotAutomatable);
        static const char* const sendIds[4][3] = {{"Send1On", "Send1Pre", "Send1Level"},
                                                  {"Send2On", "Send2Pre", "Send2Level"},
                                                  {"Send3On", "Send3Pre", "Send3Level"},
                                                  {"Send4On", "Send4Pre", "Send4Level"}};
        static const char* const sendLabels[4][3] = {{"Send 1", "Send 1 Pre", "Send 1 Level"},
                                                     {"Send 2", "Send 2 Pre", "Send 2 Level"},
                                                     {"Send 3", "Send 3 Pre", "Send 3 Level"},
                                                     {"Send 4", "Send 4 Pre", "Send 4 Level"}};
        // Each send takes three consecutive rows (On, Pre, Level) starting at Send1On + 3 * s.
        // Sends start on, post, at level 0.
        for (int s = 0; s < 4; ++s) {
            set(Send1On + 3 * s, sendIds[s][0], sendLabels[s][0], sw, 1.0f);
            set(Send1On + 3 * s + 1, sendIds[s][1], sendLabels[s][1], sw, 0);
            set(Send1On + 3 * s + 2, sendIds[s][2], sendLabels[s][2], &sendLevel(), 0);
        }
        set(PartSends, "PartSends", "Enable Part Sends", sw, 1.0f);
        set(PartOutputs, "PartOutputs", "Enable Part Outputs", sw, 1.0f);
        set(MidiChannel, "MidiChannel", "MIDI Channel", &ModuleTypes::patchMidiChannel(), 0, kNotAutomatable);
        set(MidiBus, "MidiBus", "MIDI Bus", &ModuleTypes::patchMidiBus(), 0, kNotAutomatable);
        set(Octave, "Octave", "Octave", &octave(), 0.5f);
        set(Transpose, "Transpose", "Semitones", &semitones(), 0.5f);
        set(LiveTranspose, "LiveTranspose", "Semitones", &PatchTypes::liveTranspose(), 0.5f);
        set(FineTune, "FineTune", "Fine Tune", &fineTune(), 0.5f);
        set(BendRangeUp, "BendRangeUp", "Pitch Bend Up", &ModuleTypes::patchBendRange(), 0.1f);
        set(BendRangeDown, "BendRangeDown", "Pitch Bend Down", &ModuleTypes::patchBendRange(), 0.1f);
        set(KeyLow, "KeyLow", "Key Range Low", &key(), 0, kNotAutomatable);
        set(KeyLowFade, "KeyLowFade", "Key Fade Low", &keyVelocityFade(), 0, kNotAutomatable);
        set(KeyHigh, "KeyHigh", "Key Range High", &key(), 1.0f, kNotAutomatable);
        set(KeyHighFade, "KeyHighFade", "Key Fade High", &keyVelocityFade(), 0, kNotAutomatable);
        set(VelLow, "VelLow", "Vel Range Low", &velocity(), 0, kNotAutomatable);
        set(VelLowFade, "VelLowFade", "Vel Fade Low", &keyVelocityFade(), 0, kNotAutomatable);
        set(VelHigh, "VelHigh", "Vel Range High", &velocity(), 1.0f, kNotAutomatable);
        set(VelHighFade, "VelHighFade", "Vel Fade High", &keyVelocityFade(), 0, kNotAutomatable);
        set(MonoMode, "MonoMode", "Mono/Poly Mode", &PatchTypes::monoMode(), 0);
        set(GlideMode, "GlideMode", "Glide Mode", &PatchTypes::glideMode(), 0);
        set(GlideTime, "GlideTime", "Glide Time", &PatchTypes::glideTime(), 0.5f);
        set(MaxPoly, "MaxPoly", "Max Polyphony", &PatchTypes::maxPoly(), 0.125f);
        set(Priority, "Priority", "Priority", &PatchTypes::priority(), 0.5f);
        static const char* const knobIds[6] = {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6"};
        static const char* const knobLabels[6] = {"Smart Knob 1", "Smart Knob 2", "Smart Knob 3",
                                                  "Smart Knob 4", "Smart Knob 5", "Smart Knob 6"};
        for (int k = 0; k < 6; ++k)
            set(Edit1 + k, knobIds[k], knobLabels[k], &percent(), 0.5f);
        // Each LFO block takes 13 rows from its On row.
        lfo(Mod1On, 0, 0.8004f, 0.2f);
        lfo(Mod2On, 1, 0.5f, 0.4f);
        set(MasterVolume, "MasterVolume", "Master Volume", &level(), 0.5f);
        set(MasterTranspose, "MasterTranspose", "Master Transpose", &PatchTypes::transpose(), 0.5f);
        set(MasterFineTune, "MasterFineTune", "Master Fine Tune", &fineTune(), 0.5f);
        set(AutomationChannel, "AutomationChannel", "Automation Channel", &PatchTypes::automationChannel(), 0);
        set(SendAllCCsToParts, "SendAllCCsToParts", "Also Send Assigned CCs to Parts", sw, 0);
        set(KeyswitchStartNote, "KeyswitchStartNote", "Keyswitch Start Note", &key(), 0.1875f);
        set(KeyswitchMidiEnable, "KeyswitchMidiEnable", "Keyswitch MIDI Enable", sw, 1.0f);
        set(CurrentKeyswitch, "CurrentKeyswitch", "Current Keyswitch", &PatchTypes::currentKeyswitch(), 0);
        set(SoloSafe, "SoloSafe", "Solo Safe", sw, 0);
        set(AuxEffectPatch, "AuxEffectPatch", "Patch Renders Aux FX", &PatchTypes::auxEffectRouting(), 0);
        set(AuxMasterSend, "AuxMasterSend", "Master Send Level", &ModuleTypes::patchLevel(), 0.7072f);
        set(BypassAllFX, "BypassAllFX", "Disable All Effects", sw, 0);
        set(Disabled, "Disabled", "Disable Patch MIDI Input", sw, 0);
        set(SoloActive, "SoloActive", nullptr, nullptr, 0);
        static const char* const displayIds[6] = {"Edit1Display", "Edit2Display", "Edit3Display",
                                                  "Edit4Display", "Edit5Display", "Edit6Display"};
        static const char* const displayLabels[6] = {"Smart Knob 1 Display", "Smart Knob 2 Display",
                                                     "Smart Knob 3 Display", "Smart Knob 4 Display",
                                                     "Smart Knob 5 Display", "Smart Knob 6 Display"};
        for (int k = 0; k < 6; ++k)
            set(Edit1Display + k, displayIds[k], displayLabels[k], &PatchTypes::knobDisplayMode(), 0.5f);
        static const char* const groupIds[8] = {"MuteGroup1Poly", "MuteGroup2Poly", "MuteGroup3Poly",
                                                "MuteGroup4Poly", "MuteGroup5Poly", "MuteGroup6Poly",
                                                "MuteGroup7Poly", "MuteGroup8Poly"};
        static const char* const groupLabels[8] = {
            "Mute Group 1 Polyphony", "Mute Group 2 Polyphony", "Mute Group 3 Polyphony",
            "Mute Group 4 Polyphony", "Mute Group 5 Polyphony", "Mute Group 6 Polyphony",
            "Mute Group 7 Polyphony", "Mute Group 8 Polyphony"};
        for (int g = 0; g < 8; ++g)
            set(MuteGroup1Poly + g, groupIds[g], groupLabels[g], &PatchTypes::muteGroupPolyphony(), 0);
        set(Mod1Name, "Mod1Name", nullptr, nullptr, 0, 0, kText);
        set(Mod1Data, "Mod1Data", nullptr, nullptr, 0);
        set(Mod2Name, "Mod2Name", nullptr, nullptr, 0, 0, kText);
        set(Mod2Data, "Mod2Data", nullptr, nullptr, 0);
        set(Comment, "Comment", nullptr, nullptr, 0, 0, kText);
        set(Keywords, "Keywords", nullptr, nullptr, 0, 0, kText);
        set(Author, "Author", nullptr, nullptr, 0, 0, kText);
        set(Name, "Name", nullptr, nullptr, 0, 0, kText);
        set(MetaData, "MetaData", nullptr, nullptr, 0, 0, kText);
        set(LogoBitmap, "LogoBitmap", nullptr, nullptr, 0);
        set(UiRef, "UiRef", nullptr, nullptr, 0, 0, kText);
        set(UiGroup, "UiGroup", "UI Group", &PatchTypes::editorGroup(), 0);
        set(SFFiltMode, "SFFiltMode", "Filter Mode", &PatchTypes::samplerFilterMode(), 1.0f);
        static const char* const samplerIds[14] = {
            "SFCutoff", "SFReso", "SFFiltEnvDepth", "SFFiltAttack", "SFFiltHold", "SFFiltDecay", "SFFiltSustain",
            "SFFiltRelease", "SFAmpAttack", "SFAmpHold", "SFAmpDecay", "SFAmpSustain", "SFAmpRelease", "SFAmpVel"};
        static const char* const samplerLabels[14] = {
            "Cutoff", "Resonance", "Filter Env Depth", "Filter Attack", "Filter Hold", "Filter Decay",
            "Filter Sustain", "Filter Release", "Attack", "Hold", "Decay", "Sustain", "Release", "Vel Sens"};
        // The 14 sampler rows directly follow SFFiltMode, all bipolar percent and centred at 0.5.
        for (int k = 0; k < 14; ++k)
            set(SFFiltMode + 1 + k, samplerIds[k], samplerLabels[k], &bipolarPercent(), 0.5f);
        set(SFPartParamTable, "SFPartParamTable", nullptr, nullptr, 0);
    }
};

} // namespace

const qxParameterType& lfoRateType() { return RateTypes::modulatorRate(); }

const qxParameterType& lfoPitchDepthType()
{
    static const qxParameterTypeBiSquared type("%+.2f", "semi", -12.0f, 12.0f);
    return type;
}

// The builder is a function-local static: it is built once, on the first call, with thread-safe
// initialization. The returned rows live for the rest of the program.
const qxParameterDescriptor* table()
{
    static const TableBuilder built;
    return built.rows;
}

namespace {
// Calling table() here builds the table during static initialization instead of at its first later
// use.
[[maybe_unused]] const qxParameterDescriptor* tableAtLoad = table();
}

} // namespace PatchParameters

} // namespace Zel::Q2
