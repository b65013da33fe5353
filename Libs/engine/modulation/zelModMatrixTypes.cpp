/*
 * Supplies the display types of the 80 matrix parameters and the option lists behind them. The
 * modifier list is the source list followed by the modifier names, so an option index equals the
 * ModModifier value: "-" plus 32 sources fill indices 0 to 32, and Switch lands at 33. A single
 * function-local object holds every type, and getParameterType picks one by field. Depth and
 * Amount also depend on the row's current destination or modifier.
 */
#include "zelModMatrixTypes.h"

#include "zelNumberText.h"

namespace Zel::Q2 {

#define ZEL_MOD_SOURCES                                                                                              \
    "-|LFO 1|LFO 2|LFO 3|LFO 4|Filt Env|Amp Env|Pitch Bend|Aftertouch|Poly Press|Mod Wheel|Breath Ctl|Wheel 3|"      \
    "Foot Ctl|Sustain|Soft Pedal|Knob 1|Knob 2|Knob 3|Knob 4|Knob 5|Knob 6|Bus A|Bus B|Gate|Legato|Vel|Off Vel|Key|" \
    "Pitch|Constant|Alternate|Random"

const char* const kModSourceOptions = ZEL_MOD_SOURCES;
const char* const kModModifierOptions =
    ZEL_MOD_SOURCES "|Switch|Offset|Scale|Clip +|Clip -|Drive|Wrap|X-Fade|Curve|Exp|Quantize|S&H|Drift|Fade In|"
                    "Fade Out|Lag|Smooth|Peak Hold";
const char* const kModDestinationOptions =
    "-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|Filt Decay|Filt Release|Amp Attack|Amp Hold|Amp Decay|"
    "Amp Release|LFO 3 Rate|LFO 4 Rate|Bus A|Bus B";
const char* const kModXFadeOptions = "1/2|2/2|1/3|2/3|3/3|1/4|2/4|3/4|4/4|1/5|2/5|3/5|4/5|5/5|1/6|2/6|3/6|4/6|5/6|6/6";

#undef ZEL_MOD_SOURCES

void ModMatrixRow::qxParameterTypeExpInf::getValueText(char* out, size_t size, float x) const
{
    // The 0.99 threshold matches expDecayCurve, which freezes from a = 0.99 on, so the time shown
    // as "inf" is one that never moves.
    if (x >= 0.99f)
        zel::snprintfC(out, size, "%s", "inf");
    else
        qxParameterTypeExp::getValueText(out, size, x);
}

void ModMatrixRow::qxParameterTypeExpInf::getUnitText(char* out, size_t size, float x) const
{
    if (x >= 0.99f) {
        // With size 0 nothing is written and out stays untouched.
        if (size > 0)
            out[0] = '\0';
    } else {
        qxParameterTypeExp::getUnitText(out, size, x);
    }
}

namespace {

// Built once, on first use (start-up, control thread).
struct MatrixTypes {
    qxParameterTypeString sources{kModSourceOptions};
    qxParameterTypeString modifiers{kModModifierOptions};
    qxParameterTypeString destinations{kModDestinationOptions};
    qxParameterTypeString xfade{kModXFadeOptions};
    qxParameterTypeBiSquared pitchDepth{"%+.2f", "semi", -12.0f, 12.0f};
    qxParameterTypePercent percent{"%+.1f", "%", -100.0f, 100.0f};
    qxParameterTypeSquared factor{"%.2f", "x", 1.0f, 10.0f};
    qxParameterTypeInt steps{"%d", "steps", 2, 30, 1};
    ModMatrixRow::qxParameterTypeExpInf time{0.01f, 100.0f, "s", "%.2f"};
};

const MatrixTypes& matrixTypes()
{
    // The object is built on the first call, and the language serialises concurrent first calls.
    // Every returned pointer stays valid for the life of the program.
    static const MatrixTypes types;
    return types;
}

} // namespace

const qxParameterType* ModMatrix::getParameterType(int index) const
{
    if (index < 0 || index >= kNumParameters)
        return nullptr;
    const MatrixTypes& t = matrixTypes();
    const ModMatrixRow& row = _rows[index / kFieldsPerRow];
    // index / 5 picks the row and index % 5 picks the field. For example, 47 gives row 9, field 2
    // (Amount), which falls through to the modifier switch below.
    switch (index % kFieldsPerRow) {
    case FieldSource: return &t.sources;
    case FieldModifier: return &t.modifiers;
    case FieldDestination: return &t.destinations;
    case FieldDepth:
        // A row routed to Pitch shows its depth in semitones (±12, bi-squared); every other
        // destination shows a percentage.
        if (row._destination == ModDstPitch)
            return &t.pitchDepth;
        return &t.percent;
    default: break;
    }
    // Only Amount gets here, and its display follows the modifier. Source modifiers (below 33) and
    // the remaining functions show a percentage.
    switch (row._modifier) {
    case ModScale:
    case ModDrive:
    case ModWrap: return &t.factor;
    case ModXFade: return &t.xfade;
    case ModQuantize: return &t.steps;
    case ModSampleHold:
    case ModDrift:
    case ModFadeIn:
    case ModFadeOut:
    case ModLag:
    case ModSmooth:
    case ModPeakHold: return &t.time;
    default: return &t.percent;
    }
}

} // namespace Zel::Q2
