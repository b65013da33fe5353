/*
 * Describes the chord sequencer's parameters and turns each incoming normalized value into the
 * engine state that playback reads. CP::table() builds the descriptor rows once, with option-list
 * or exponential types. ChordProcessor::setParameter clamps a value, stores it through qxDSP, maps
 * it through the row's type to an option index and updates the derived members. Changes that alter
 * the voiced chord only raise revoiceRequest, and only while arpeggio playback is shown as
 * running. Atomic flags such as speedChanged, latchChanged and onsetValuesChanged are left for
 * preRender to act on.
 */
#include "ChordProcessor.h"

#include "ChordSeqPatternModel.h"
#include "ChordSeqRandomize.h"
#include "qxSharedTypes.h"
#include "zelCurves.h"
#include "zelFourCC.h"

#include <cmath>

namespace Zel::Q2 {

namespace CP = ChordProcessorParameters;

namespace {
// Quarter-length multipliers for the Speed options in list order. setParameter clamps the option
// to 0–4 before indexing, so option 3 (1/8 Note) gives 0.5.
constexpr float kChordSpeedFactors[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};
// Swing grid per GrooveMode option, indexed with option & 7 so all eight slots are reachable. Only
// options 1–4 have a grid because grooveOffset handles 0 and 5–7 in other branches and reads
// swingGrid only in its default case.
constexpr float kChordSwingGrids[8] = {0.0f, 0.125f, 0.25f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f};
// Marks a row as not automatable in the descriptor's last field; every other row passes 0.
constexpr int32_t kNotAutomatable = kParameterNotAutomatable;
} // namespace

// Builds the rows on the first call and returns the same array afterwards, because function-local
// statics are initialized once. The aggregate list fills rows from index 0 in listed order, so
// that order must match the index each row repeats in its first field. The phrase, randomize and
// Grid rows are then written by index, and any row not written keeps static zero-initialization.
const qxParameterDescriptor* CP::table()
{
    // Option lists separated by '|'; the row's type maps a normalized value to the option index
    // that setParameter switches on.
    static const qxParameterTypeString speedType("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
    static const qxParameterTypeString syncType("Bar|Beat|1/16|Off");
    static const qxParameterTypeString modeType("Detect|Create|Detect/Correct");
    static const qxParameterTypeString scaleType("Major|Minor");
    static const qxParameterTypeString rootType("C|C#|D|D#|E|F|F#|G|G#|A|A#|B");
    static const qxParameterTypeString amountType("Never|Few|Some|Many");
    static const qxParameterTypeString layoutType("Wide|Piano|Guitar|Strings|Brass|3-Note|2-Note|Octaves");
    static const qxParameterTypeString transposeType("-1 Oct.|0 Oct.|1 Oct.|2 Oct.|3 Oct.");
    static const qxParameterTypeString playType("Manual|Arpeggio");
    // Exponential range of 0.01–1.0 s for ChordTime; setParameter reads its plain value and scales
    // it by 0.2 into strumTime.
    static const qxParameterTypeExp timeType(0.01f, 1.0f, "s", "%.2f");
    static const qxParameterTypeString grooveType("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
    static const qxParameterTypeString humanizeType("Velocity|Timing|Velo+Time");
    static const qxParameterTypeString correctType("Kept|Choked|Retuned");
    static const qxParameterTypeString bassType("C1|C#1|D1|D#1|E1|F1|F#1|G1|G#1|A1|A#1|B1|C2");
    static const qxParameterTypeString gridType("1/32|1/16T|1/16|1/8T|1/8");
    static const qxParameterDescriptor* rows = [] {
        static qxParameterDescriptor r[kCount] = {
            {Active, "Active", 0, 1.0f, "Modul Active", &EngineTypes::onOff(), nullptr, kNotAutomatable},
            {Latch, "Latch", 0, 0.0f, "Latch", &EngineTypes::onOff(), nullptr, 0},
            {Speed, "Speed", 0, 0.5f, "Speed", &speedType, nullptr, 0},
            {Sync, "Sync", 0, 0.0f, "Sync Mode", &syncType, nullptr, 0},
            {ChordMode, "ChordMode", 0, 0.0f, "Chord Definition Mode", &modeType, nullptr, 0},
            {Scale, "Scale", 0, 1.0f, "Scale Type", &scaleType, nullptr, 0},
            {Root, "Root", 0, 0.0f, "Root Note", &rootType, nullptr, 0},
            {Add76, "Add76", 0, 0.0f, "Add 7th or 6th", &amountType, nullptr, 0},
            {Add9, "Add9", 0, 0.0f, "Add 9th", &amountType, nullptr, 0},
            {ChordLayout, "ChordLayout", 0, 0.0f, "Chord Layout", &layoutType, nullptr, 0},
            {Transpose, "Transpose", 0, 0.21f, "Transpose", &transposeType, nullptr, 0},
            {Mode, "Mode", 0, 1.0f, "Playing Mode", &playType, nullptr, 0},
            {ChordTime, "ChordTime", 0, 0.0f, "Chord Time", &timeType, nullptr, 0},
            {GrooveMode, "GrooveMode", 0, 0.0f, "Groove Mode", &grooveType, nullptr, 0},
            {GrooveDepth, "GrooveDepth", 0, 1.0f, "Groove", &EngineTypes::percent(), nullptr, 0},
            {HumanizeDepth, "HumanizeDepth", 0, 0.3f, "Humanize Depth", &EngineTypes::percent(), nullptr, 0},
            {HumanizeMode, "HumanizeMode", 0, 0.0f, "Humanize Mode", &humanizeType, nullptr, 0},
            {CorrectMode, "CorrectMode", 0, 0.5f, "Keep/Choke/Retune wrong held Notes", &correctType, nullptr, 0},
            {BassLimit, "BassLimit", 0, 0.4f, "Lowest Bass Key", &bassType, nullptr, 0},
            {AutoInversion, "AutoInversion", 0, 1.0f, "Automatic Inversion", &EngineTypes::onOff(), nullptr, 0},
            {Dummy1, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0},
            {Dummy2, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0},
        };
        // Twelve phrase rows take id and label from PhraseFiles and have no type, so, like the two
        // dummy rows, they reach setParameter's default case with option 0.
        for (int32_t i = 0; i < 12; ++i)
            r[Phrase1 + i] = {Phrase1 + i, PhraseFiles::phraseId(i), 0, 0.0f, PhraseFiles::phraseLabel(i), nullptr,
                              nullptr, 0};
        // The randomize and Grid rows are not automatable; Grid has no case in setParameter and
        // falls through its default.
        r[RandDepth] = {RandDepth, "RandDepth", 0, 0.5f, "Zirbel Depth", &EngineTypes::percent(), nullptr,
                        kNotAutomatable};
        r[RandParamReorder] = {RandParamReorder, "RandParamReorder", 0, 1.0f, "Zirbel Phrase", &EngineTypes::onOff(),
                               nullptr, kNotAutomatable};
        r[RandParamVelo] = {RandParamVelo, "RandParamVelo", 0, 1.0f, "Zirbel Level", &EngineTypes::onOff(), nullptr,
                            kNotAutomatable};
        r[RandParamType] = {RandParamType, "RandParamType", 0, 0.0f, "Zirbel Chord-Type", &EngineTypes::onOff(),
                            nullptr, kNotAutomatable};
        r[Grid] = {Grid, "Grid", 0, 0.6f, "Edit Grid", &gridType, nullptr, kNotAutomatable};
        return r;
    }();
    return rows;
}

namespace {
// Calls table() during static initialization, so the rows exist before the first parameter call;
// the pointer itself is never read.
[[maybe_unused]] const qxParameterDescriptor* const chordTableAtLoad = CP::table();
} // namespace

// Ignores indices outside totalCount, clamps the value to 0..1 and stores it in qxDSP so paired
// parameters can be reread below, then converts it into the member that playback uses.
void ChordProcessor::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    // Typeless rows yield option 0.
    const qxParameterType* type = table[index].type;
    const int32_t option = type ? type->getIndex(value) : 0;
    bool revoice = false;
    switch (index) {
    case CP::Active:
        active = value > 0.5f;
        break;
    case CP::Latch:
        latch = value > 0.5f;
        latchChanged.store(true);
        break;
    case CP::Speed: {
        // speedChanged is raised only when the factor differs; preRender then rereads timing and
        // resyncs while playing.
        const float f = kChordSpeedFactors[option < 0 ? 0 : (option > 4 ? 4 : option)];
        if (f != speedFactor)
            speedChanged.store(true);
        speedFactor = f;
        break;
    }
    case CP::Sync:
        syncMode = option;
        break;
    case CP::ChordMode:
    case CP::Scale:
    case CP::Root:
        // These three cases set their own member, then share the revoice and announce steps; scale
        // keeps one bit and root wraps to 0–11.
        if (index == CP::ChordMode)
            chordMode = option;
        else if (index == CP::Scale)
            scaleType = option & 1;
        else
            keyRoot = option % 12;
        revoice = true;
        // Scale and root changes are sent to the instance as two int32 values {scaleType, keyRoot}
        // under 'scal', unless the scale came from a received message or the chord mode is Detect;
        // a ChordMode change itself never sends.
        if (index != CP::ChordMode && !scaleFromReceived && chordMode != CP::Detect) {
            const int32_t key[2] = {scaleType, keyRoot};
            tellInstance(zel::fourCC("scal"), key, sizeof key);
        }
        break;
    case CP::Add76:
    case CP::Add9: {
        // Both amounts are reread from the stored values so a change to either gives one
        // consistent column, e.g. Add76 option 2 and Add9 option 1 give 2 * 4 + 1 = 9, always
        // within 0–15.
        const int32_t a = table[CP::Add76].type->getIndex(qxDSP::getParameter(CP::Add76));
        const int32_t b = table[CP::Add9].type->getIndex(qxDSP::getParameter(CP::Add9));
        createColumn = (a & 3) * 4 + (b & 3);
        revoice = true;
        break;
    }
    case CP::ChordLayout:
        layout = option & 7;
        revoice = true;
        break;
    case CP::Transpose:
        // Semitones added to each played key: option 0 gives 12, option 4 gives 60.
        transposition = (option + 1) * 12;
        revoice = true;
        break;
    case CP::Mode:
        arpeggio = option == 1;
        break;
    case CP::ChordTime:
        // A plain value of 0.5 s gives strumTime 0.1, which strum multiplies by the sample rate
        // for per-note delays.
        strumTime = type->getPlainValue(value) * 0.2f;
        break;
    case CP::GrooveMode:
        grooveMode = option & 7;
        // Masking keeps the index inside the eight-entry grid table.
        swingGrid = kChordSwingGrids[option & 7];
        break;
    case CP::GrooveDepth:
        grooveDepth = value;
        break;
    case CP::HumanizeDepth:
    case CP::HumanizeMode: {
        // Depth and mode are recomputed together from stored values: mode 0 humanizes velocity
        // only, mode 1 timing only, mode 2 both. Velocity uses depth^1.5, so 0.3 gives about
        // 0.164, while timing uses the depth directly.
        const float v = qxDSP::getParameter(CP::HumanizeDepth);
        const int32_t mode = table[CP::HumanizeMode].type->getIndex(qxDSP::getParameter(CP::HumanizeMode));
        humanizeVelocity = mode == 1 ? 0.0f : std::pow(v, 1.5f);
        humanizeTiming = mode == 0 ? 0.0f : v;
        break;
    }
    case CP::CorrectMode:
        correctMode = option;
        // preRender calls recomputeOnsetValues when it sees this flag.
        onsetValuesChanged.store(true);
        break;
    case CP::BassLimit:
        // Key number of the lowest bass key: option 0 gives 24, option 12 gives 36.
        bassLimit = option + 24;
        revoice = true;
        break;
    case CP::AutoInversion:
        autoInversion = value > 0.5f;
        revoice = true;
        break;
    case CP::RandDepth:
        if (randomizer)
            randomizer->setDepth(value);
        break;
    case CP::RandParamReorder:
    case CP::RandParamVelo:
    case CP::RandParamType:
        if (randomizer) {
            // Member pointers in the order RandParamReorder, RandParamVelo, RandParamType; the
            // offset from RandParamReorder selects the flag, so these three indices must stay
            // consecutive.
            bool ChordSeqRandomize::*const options[] = {&ChordSeqRandomize::regeneratePattern,
                                                        &ChordSeqRandomize::varyVelocity, &ChordSeqRandomize::varyStyle};
            randomizer.get()->*options[index - CP::RandParamReorder] = value > 0.5f;
        }
        // A changed option starts a new randomize series (the model only tells us, never resets itself).
        if (model)
            model->resetRandomizeBaseline();
        break;
    default:
        break;
    }
    // A voicing change is requested only while the editor-visible transport shows playing and
    // arpeggio mode is on; preRender rebuilds the chord and resyncs when it sees the request.
    if (revoice && shownPlaying.load() && arpeggio)
        revoiceRequest.store(true);
}

} // namespace Zel::Q2
