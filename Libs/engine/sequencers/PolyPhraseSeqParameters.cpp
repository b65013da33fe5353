/*
 * Builds the descriptor table of the sequencer's parameters and turns normalized values in 0..1
 * into the settings the audio thread reads. setParameter clamps the value and stores it in the
 * base class. It then converts the value to a list index through the row's type and maps that
 * index through small lookup tables into relaxed-atomic fields. Where the audio side must react,
 * it also raises flags such as timingRefresh, grooveChanged, processedOutdated, activeOff and
 * latchReleased, which are taken at the next block. Since setParameter may run on any thread, it
 * only stores values and raises flags.
 */
#include "PolyPhraseSeq.h"

#include "PolyPhraseRandomize.h"
#include "PolyPhraseSeqPatternModel.h"
#include "qxSharedTypes.h"
#include "zelCurves.h"
#include "zelFourCC.h"

namespace Zel::Q2 {

namespace PP = PolyPhraseSeqParameters;
namespace {

// True only when the value really changes, so setting the same value again raises no flag.
template <class T>
bool swapIn(zel::RelaxedAtomic<T>& slot, T value)
{
    const T old = slot;
    slot = value;
    return old != value;
}

constexpr int32_t kPolyNoAuto = kParameterNotAutomatable;
constexpr int32_t kPolyText = int32_t(zel::fourCC("text"));
// Indexed by the Speed list position: "1/4 Note" (index 2) gives 1.0 and "1/1 Note" gives 4.0.
constexpr float kPolySpeed[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};
// Indexed by the Grid list position. All 13 entries line up with the 13 list items; setParameter
// falls back to 0.25.
constexpr float kPolyGrid[13] = {0.015625f, 1.0f / 48, 1.0f / 32, 1.0f / 24, 1.0f / 16, 1.0f / 12, 0.125f,
                             1.0f / 6,  0.25f,      1.0f / 3,  0.5f,      2.0f / 3,  1.0f};
// Shared by MaxNoteLength and NoteRepeat. The last item, "Off", maps to 10000 quarters.
constexpr float kNoteLength[9] = {1.0f / 12, 0.125f, 1.0f / 6, 0.25f, 1.0f / 3, 0.5f, 1.0f, 2.0f, 10000.0f};
// Entries 4 and 5 repeat units 1 and 0.5. They are the alternating modes, chosen by index above 3.
constexpr float kAccentUnit[6] = {4.0f, 2.0f, 1.0f, 0.5f, 1.0f, 0.5f};

template <class T, int N>
T pick(const T (&table)[N], int32_t i, T otherwise)
{
    // An out-of-range index gives the caller's fallback instead of reading past the table.
    return i >= 0 && i < N ? table[i] : otherwise;
}

} // namespace

const qxParameterDescriptor* PP::table()
{
    // The number of items in each list sets the index range that getIndex returns for that
    // parameter.
    static const qxParameterTypeString speed("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
    static const qxParameterTypeString sync("Bar|Beat|1/16|Off");
    static const qxParameterTypeString groove("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
    static const qxParameterTypeString scale(
        "Off|C|cm|C#|c#m|D|dm|D#|d#m|E|em|F|fm|F#|f#m|G|gm|G#|g#m|A|am|A#|a#m|B|bm");
    static const qxParameterTypeString grid("Off|1/128T|1/128|1/64T|1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4");
    static const qxParameterTypeString range("Trigger Phrase|Transpose Phrase|Play Notes");
    static const qxParameterTypeString fill("Off|Auto Fill|While Held");
    static const qxParameterTypeString length("1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4|2/4|Off");
    static const qxParameterTypeString repeat("Al Equal|Decrease|Increase|Alt On|Alt Off");
    static const qxParameterTypeString accent("Bar|2/4|1/4|1/8|2+4|OffBeat");
    const qxParameterTypeOnOff& onOff = EngineTypes::onOff();
    const qxParameterTypePercent& percent = EngineTypes::percent();
    const qxParameterTypeFloat& bipolar = EngineTypes::bipolarPercent();
    static const char* const phraseIds[12] = {"Phrase1", "Phrase2", "Phrase3", "Phrase4",  "Phrase5",  "Phrase6",
                                              "Phrase7", "Phrase8", "Phrase9", "Phrase10", "Phrase11", "Phrase12"};
    static const char* const phraseLabels[12] = {"Phrase 1", "Phrase 2", "Phrase 3",  "Phrase 4",
                                                 "Phrase 5", "Phrase 6", "Phrase 7",  "Phrase 8",
                                                 "Phrase 9", "Phrase 10", "Phrase 11", "Phrase 12"};
    static const char* const nameIds[12] = {"PhraseName1", "PhraseName2", "PhraseName3",  "PhraseName4",
                                            "PhraseName5", "PhraseName6", "PhraseName7",  "PhraseName8",
                                            "PhraseName9", "PhraseName10", "PhraseName11", "PhraseName12"};
    static const char* const nameLabels[12] = {"PhraseName 1", "PhraseName 2", "PhraseName 3",  "PhraseName 4",
                                               "PhraseName 5", "PhraseName 6", "PhraseName 7",  "PhraseName 8",
                                               "PhraseName 9", "PhraseName 10", "PhraseName 11", "PhraseName 12"};
    static const char* const fillIds[12] = {"FillMode1", "FillMode2", "FillMode3",  "FillMode4",
                                            "FillMode5", "FillMode6", "FillMode7",  "FillMode8",
                                            "FillMode9", "FillMode10", "FillMode11", "FillMode12"};
    static const char* const fillLabels[12] = {"Pattern 1 Mode", "Pattern 2 Mode",  "Pattern 3 Mode",
                                               "Pattern 4 Mode", "Pattern 5 Mode",  "Pattern 6 Mode",
                                               "Pattern 7 Mode", "Pattern 8 Mode",  "Pattern 9 Mode",
                                               "Pattern 10 Mode", "Pattern 11 Mode", "Pattern 12 Mode"};
    static qxParameterDescriptor rows[kCount] = {
        {Active, "Active", 0, 1.0f, "Modul Active", &onOff, nullptr, kPolyNoAuto},
        {Latch, "Latch", 0, 0.0f, "Latch On/Off", &onOff, nullptr, 0},
        {Speed, "Speed", 0, 0.5f, "Speed", &speed, nullptr, 0},
        {Sync, "Sync", 0, 0.0f, "Sync Mode", &sync, nullptr, 0},
        {GrooveDepth, "GrooveDepth", 0, 1.0f, "Groove", &percent, nullptr, 0},
        {GrooveMode, "GrooveMode", 0, 0.0f, "Groove Mode", &groove, nullptr, 0},
        {HumanizeVelo, "HumanizeVelo", 0, 0.0f, "Humanize Velocity", &percent, nullptr, 0},
        {HumanizeTime, "HumanizeTime", 0, 0.0f, "Humanize Timing", &percent, nullptr, 0},
        {Scale, "Scale", 0, 0.0f, "Scale", &scale, nullptr, 0},
        {Dummy1, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0},
        {Dummy2, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0},
        {Grid, "Grid", 0, 0.67f, "Edit Grid", &grid, nullptr, kPolyNoAuto},
        {NoteRange, "NoteRange", 0, 0.5f, "Note Range", &range, nullptr, 0},
        {RandDepth, "RandDepth", 0, 0.5f, "ZirbelDepth", &percent, nullptr, kPolyNoAuto},
        {RandReorder, "RandParamReorder", 0, 1.0f, "Zirbel Phrase", &onOff, nullptr, kPolyNoAuto},
        {RandLevel, "RandParamLev", 0, 0.0f, "Zirbel Level", &onOff, nullptr, kPolyNoAuto},
        {RandFilter, "RandParamFilter", 0, 0.0f, "Zirbel Cutoff", &onOff, nullptr, kPolyNoAuto},
        {RandDecay, "RandParamDecay", 0, 0.0f, "Zirbel Decay", &onOff, nullptr, kPolyNoAuto},
        {RandPan, "RandParamPan", 0, 0.0f, "Zirbel Pan", &onOff, nullptr, kPolyNoAuto},
    };
    // The aggregate fills rows 0 to RandPan only. Every later row is filled once, on the first
    // call.
    static bool built = false;
    if (!built) {
        // Three blocks of 12 rows start at Phrase1 (19), PhraseName1 (31) and FillMode1 (43). The
        // name rows carry the text type.
        for (int32_t i = 0; i < 12; ++i) {
            rows[Phrase1 + i] = {Phrase1 + i, phraseIds[i], 0, 0.0f, phraseLabels[i], nullptr, nullptr, 0};
            rows[PhraseName1 + i] = {PhraseName1 + i, nameIds[i], kPolyText, 0.0f, nameLabels[i], nullptr, nullptr, 0};
            rows[FillMode1 + i] = {FillMode1 + i, fillIds[i], 0, 0.0f, fillLabels[i], &fill, nullptr, kPolyNoAuto};
        }
        rows[MaxNoteLength] = {MaxNoteLength, "MaxNoteLength", 0, 1.0f, "Max Note Length", &length, nullptr, 0};
        rows[NoteRepeat] = {NoteRepeat, "NoteRepeat", 0, 1.0f, "Note Repeat", &length, nullptr, 0};
        rows[NoteRepeatMode] = {NoteRepeatMode, "NoteRepeatMode", 0, 0.2f, "Note Repeat Mode", &repeat, nullptr, 0};
        rows[NoteRepeatDepth] = {NoteRepeatDepth, "NoteRepeatModeDepth", 0, 0.0f, "Note Repeat Depth", &percent,
                                 nullptr, 0};
        rows[VeloOffset] = {VeloOffset, "VeloOffset", 0, 0.5f, "Velocity", &bipolar, nullptr, 0};
        rows[Dynamics] = {Dynamics, "Dynamics", 0, 0.5f, "Dynamics", &bipolar, nullptr, 0};
        rows[Accentuate] = {Accentuate, "Accentuate", 0, 0.0f, "Note Repeat", &percent, nullptr, 0};
        rows[AccentuateMode] = {AccentuateMode, "AccentuateMode", 0, 0.0f, "Note Repeat", &accent, nullptr, 0};
        built = true;
    }
    return rows;
}

namespace {
// Calls the table at static initialization, so the rows are complete before any instance reads
// them.
[[maybe_unused]] const qxParameterDescriptor* const polyTableAtLoad = PP::table();
} // namespace

void PolyPhraseSeq::setParameter(int32_t index, float x)
{
    // Indices outside totalCount are dropped without storing anything.
    if (index < 0 || index >= totalCount)
        return;
    x = zel::clamp01(x);
    qxDSP::setParameter(index, x);
    // A row without a type gives index 0, so only the raw x matters for it.
    const int32_t i = table[index].type ? table[index].type->getIndex(x) : 0;
    switch (index) {
    case PP::Active:
        // activeOff is raised only on a change from on to off. latchReleased follows the same
        // pattern for Latch.
        if (swapIn(active, i == 1) && i == 0)
            activeOff = true;
        break;
    case PP::Latch:
        if (swapIn(latch, i == 1) && i == 0)
            latchReleased = true;
        break;
    case PP::Speed: {
        const float f = pick(kPolySpeed, i, 1.0f);
        if (swapIn(speedFactor, f))
            timingRefresh = true;
        break;
    }
    case PP::Sync:
        syncMode = i;
        break;
    case PP::GrooveDepth:
        grooveDepth = x;
        grooveChanged = true;
        break;
    case PP::GrooveMode:
        grooveMode = i;
        // Swing modes 1 to 4 give units of 0.125, 0.25, 0.5 and 1.0. Master, the offsets and
        // Random give 0.
        swingUnit = i >= 1 && i <= 4 ? 0.125f * float(1 << (i - 1)) : 0.0f;
        grooveChanged = true;
        break;
    case PP::HumanizeVelo:
        humanizeVelocity = x;
        break;
    case PP::Scale: {
        // After Off, the list alternates major and minor for each root. i=1 "C" gives type 1 and
        // root 0, i=2 "cm" gives type 2 and root 0, and i=24 "bm" gives type 2 and root 11.
        scaleType = i == 0 ? 0 : (i & 1) ? 1 : 2;
        scaleRoot = i == 0 ? 0 : (i - 1) / 2;
        // Announces the choice to the other instances as {0 for major or 1 for minor, root}. A
        // scale that was itself received from another instance is not sent back out.
        if (i > 0 && !scaleFromReceived) {
            const int32_t announce[2] = {(i + 1) % 2, (i - 1) / 2};
            tellInstance(zel::fourCC("scal"), announce, 8);
        }
        patternChanged = true;
        break;
    }
    case PP::Grid:
        editGrid = pick(kPolyGrid, i, 0.25f);
        break;
    case PP::NoteRange:
        keyMode = i;
        // Only "Play Notes" raises playNotesChosen.
        if (i == 2)
            playNotesChosen = true;
        break;
    case PP::RandDepth:
        if (randomizer)
            randomizer->setDepth(x);
        break;
    case PP::RandReorder:
    case PP::RandLevel:
    case PP::RandFilter:
    case PP::RandDecay:
    case PP::RandPan:
        if (randomizer) {
            // Ordered like the five parameter indices, so index minus RandReorder picks the
            // switch. A value above 0.5 turns it on.
            bool* switches[] = {&randomizer->reorderPhrase, &randomizer->varyLevel, &randomizer->varyCutoff,
                                &randomizer->varyDecay, &randomizer->varyPan};
            *switches[index - PP::RandReorder] = x > 0.5f;
            if (model)
                model->notifySettingsChanged();
        }
        break;
    case PP::MaxNoteLength:
        maxNoteLength = pick(kNoteLength, i, 10000.0f);
        // These four settings shape the processed phrase, so they mark it for rebuilding.
        processedOutdated = true;
        break;
    case PP::NoteRepeat:
        repeatLength = pick(kNoteLength, i, 10000.0f);
        processedOutdated = true;
        break;
    case PP::NoteRepeatMode:
        repeatMode = i;
        processedOutdated = true;
        break;
    case PP::NoteRepeatDepth:
        repeatDepth = x;
        processedOutdated = true;
        break;
    case PP::VeloOffset:
        // Maps 0..1 onto -1..1: the default 0.5 gives no offset.
        velocityOffset = 2.0f * x - 1.0f;
        break;
    case PP::Dynamics:
        // Up to 0.5 the result is 2x, from 0 to 1. Above 0.5 it jumps to 2x+1, so 0.5 gives 1.0
        // and 0.75 gives 2.5.
        dynamics = 2.0f * x + (x > 0.5f ? 1.0f : 0.0f);
        break;
    case PP::Accentuate:
        accentAmount = x;
        break;
    case PP::AccentuateMode:
        accentUnit = pick(kAccentUnit, i, 4.0f);
        // Modes "2+4" and "OffBeat" alternate the accents.
        accentAlternate = i > 3;
        break;
    default:
        // The fill modes go here. Every other index that has no case is only stored in the base
        // class.
        if (index >= PP::FillMode1 && index < PP::FillMode1 + kPatternCount)
            fillMode[index - PP::FillMode1] = i;
        break;
    }
}

} // namespace Zel::Q2
