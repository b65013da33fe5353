/*
 * Builds the mono piano roll's parameter descriptor table and applies parameter changes to its
 * playback state. `table()` returns one static array. Its fixed rows come from an initializer, and
 * the first call adds the per-phrase rows (phrase data, phrase name, fill mode) and the reset row.
 * `setParameter` clamps the value to 0..1 and stores it through the base class. It then turns the
 * value into a choice index through the row's type and updates member fields or raises flags,
 * several of which `serviceRequests` consumes later.
 */
#include "MonoPianoRoll.h"

#include "PhraseEvents.h"

#include "Q2Patch.h"
#include "qxSharedTypes.h"
#include "zelCurves.h"
#include "zelFourCC.h"

namespace Zel::Q2 {

namespace MP = MonoPianoRollParameters;

namespace {

// Last-field value for rows that are marked not automatable; rows with 0 there stay automatable.
constexpr int32_t kRollNoAuto = kParameterNotAutomatable;
// Type tag placed in the third field of the phrase-name rows to mark them as text parameters.
constexpr int32_t kRollText = int32_t(zel::fourCC("text"));
// Speed factor per Speed choice, in label order: index 0 (1/1 Note) gives 4.0 and index 4 (1/16
// Note) gives 0.25; syncedPosition multiplies host beats since bar start by it.
constexpr float kRollSpeed[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};
// Grid step per Grid choice, in label order, as fractions of a quarter note: 1/32 is 0.125, 1/16T
// is 1/6, 1/16 is 0.25 and 1/8T is 1/3.
constexpr float kRollGrid[4] = {0.125f, 1.0f / 6.0f, 0.25f, 1.0f / 3.0f};

// Ids and labels of the twelve fill-mode rows, indexed by phrase number.
const char* const kFillIds[12] = {"FillMode1", "FillMode2", "FillMode3",  "FillMode4",
                                  "FillMode5", "FillMode6", "FillMode7",  "FillMode8",
                                  "FillMode9", "FillMode10", "FillMode11", "FillMode12"};
const char* const kFillLabels[12] = {"Pattern 1 Mode", "Pattern 2 Mode",  "Pattern 3 Mode",  "Pattern 4 Mode",
                                     "Pattern 5 Mode", "Pattern 6 Mode",  "Pattern 7 Mode",  "Pattern 8 Mode",
                                     "Pattern 9 Mode", "Pattern 10 Mode", "Pattern 11 Mode", "Pattern 12 Mode"};

} // namespace

// Rows are addressed by their parameter enum value, so each row's first field must equal its
// position in the array.
const qxParameterDescriptor* MP::table()
{
    // The type objects are static because the rows keep pointers to them for as long as the table
    // exists.
    static const qxParameterTypeString speed("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
    static const qxParameterTypeString sync("Bar|Beat|1/16|Off");
    static const qxParameterTypeString groove("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
    static const qxParameterTypeString scale(
        "Off|C|cm|C#|c#m|D|dm|D#|d#m|E|em|F|fm|F#|f#m|G|gm|G#|g#m|A|am|A#|a#m|B|bm");
    static const qxParameterTypeString gridType("1/32|1/16T|1/16|1/8T");
    static const qxParameterTypeString bar("Bar 1+2|Bar 3+4");
    static const qxParameterTypeString page("Velocity|Filter|Decay|Pan|Glide");
    static const qxParameterTypeString range("Trigger Phrase|Transpose Phrase|Play Notes");
    static const qxParameterTypeString tool("Draw Tool|Smart Tool|Mute Tool|Delete Tool");
    static const qxParameterTypeString fill("Off|Auto Fill|While Held");
    static const qxParameterTypeInt phraseNumber("%d", nullptr, 0, 11, 1);
    static const qxParameterTypeInt keyShift("%d", nullptr, 0, 64, 10);
    const qxParameterTypeOnOff& onOff = EngineTypes::onOff();
    const qxParameterTypePercent& percent = EngineTypes::percent();
    // Rows not listed in this initializer (phrase, phrase name, fill mode and reset) stay
    // value-initialized until the first-call loop below fills them.
    static qxParameterDescriptor rows[kCount] = {
        {Active, "Active", 0, 1.0f, "Modul Active", &onOff, nullptr, kRollNoAuto},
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
        {Grid, "Grid", 0, 0.67f, "Edit Grid", &gridType, nullptr, kRollNoAuto},
        {KeyFollow, "KeyFollow", 0, 1.0f, "KeyFollow", &onOff, nullptr, kRollNoAuto},
        {PosFollow, "PosFollow", 0, 1.0f, "Position Follow", &onOff, nullptr, kRollNoAuto},
        {ViewPhrase, "ViewPhrase", 0, 0.0f, "Edit Phrase Select", &phraseNumber, nullptr, kRollNoAuto},
        {ViewKey, "ViewKey", 0, 1.0f, "Keyboard Shift", &keyShift, nullptr, kRollNoAuto},
        {ViewBar, "ViewBar", 0, 0.0f, "Edit Bar", &bar, nullptr, kRollNoAuto},
        {ViewPage, "ViewPage", 0, 0.0f, "View Page", &page, nullptr, kRollNoAuto},
        {NoteRange, "NoteRange", 0, 0.0f, "Note Range", &range, nullptr, 0},
        {EditTool, "EditTool", 0, 0.34f, "Edit Tool", &tool, nullptr, kRollNoAuto},
        {RandDepth, "RandDepth", 0, 0.5f, "ZirbelDepth", &percent, nullptr, kRollNoAuto},
        {RandReorder, "RandParamReorder", 0, 1.0f, "Zirbel Phrase", &onOff, nullptr, kRollNoAuto},
        {RandLevel, "RandParamLev", 0, 0.0f, "Zirbel Level", &onOff, nullptr, kRollNoAuto},
        {RandFilter, "RandParamFilter", 0, 0.0f, "Zirbel Cutoff", &onOff, nullptr, kRollNoAuto},
        {RandDecay, "RandParamDecay", 0, 0.0f, "Zirbel Decay", &onOff, nullptr, kRollNoAuto},
        {RandPan, "RandParamPan", 0, 0.0f, "Zirbel Pan", &onOff, nullptr, kRollNoAuto},
        {RandGlide, "RandParamGlide", 0, 0.0f, "Zirbel Glide", &onOff, nullptr, kRollNoAuto},
    };
    // The loop runs only on the first call; later calls return the already completed array.
    static bool built = false;
    if (!built) {
        for (int32_t i = 0; i < 12; ++i) {
            rows[Phrase1 + i] = {Phrase1 + i, PhraseFiles::phraseId(i), 0, 0.0f, PhraseFiles::phraseLabel(i), nullptr,
                                 nullptr, 0};
            rows[PhraseName1 + i] = {PhraseName1 + i, PhraseFiles::nameId(i), kRollText, 0.0f,
                                     PhraseFiles::nameLabel(i), nullptr, nullptr, 0};
            // Phrases at indices 1, 3, 6, 8 and 10 default to 0.5 on the fill row; all others
            // default to 0.
            const bool autoFill = i == 1 || i == 3 || i == 6 || i == 8 || i == 10;
            rows[FillMode1 + i] = {FillMode1 + i, kFillIds[i], 0, autoFill ? 0.5f : 0.0f, kFillLabels[i], &fill,
                                   nullptr, kRollNoAuto};
        }
        // The reset row has no type and no label text.
        rows[ResetNonSaveable] = {ResetNonSaveable, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0};
        built = true;
    }
    return rows;
}

namespace {
// Calling table() during static initialization completes the array before any instance reads it;
// the pointer itself is never read.
[[maybe_unused]] const qxParameterDescriptor* const rollTableAtLoad = MP::table();
} // namespace

void MonoPianoRoll::setParameter(int32_t index, float x)
{
    // Out-of-range indexes are ignored without touching the stored value.
    if (index < 0 || index >= totalCount)
        return;
    x = zel::clamp01(x);
    qxDSP::setParameter(index, x);
    // Rows without a type (the dummies, phrase data and names, and the reset row) yield choice 0.
    const int32_t i = table[index].type ? table[index].type->getIndex(x) : 0;
    switch (index) {
    case MP::Active:
        active = i == 1;
        break;
    case MP::Latch: {
        const bool was = latch;
        latch = i == 1;
        // Only an on-to-off change raises latchReleased; serviceRequests then clears the play
        // button and stops playback if no key is held.
        if (was && i == 0)
            latchReleased = true;
        break;
    }
    case MP::Speed: {
        // An index outside 0..4 falls back to 1.0; a changed factor raises timingRefresh so
        // serviceRequests re-reads the transport and resyncs.
        const float f = i >= 0 && i < 5 ? kRollSpeed[i] : 1.0f;
        if (f != speedFactor)
            timingRefresh = true;
        speedFactor = f;
        break;
    }
    case MP::Sync:
        syncMode = i;
        break;
    case MP::GrooveDepth:
        grooveDepth = x;
        grooveMarked = true;
        break;
    case MP::GrooveMode:
        grooveMode = i;
        // Swing modes 1..4 double the step each time: 1 gives 0.125, 2 gives 0.25, 3 gives 0.5 and
        // 4 gives 1.0; all other modes give 0.
        swingStep = i >= 1 && i <= 4 ? 0.125f * float(1 << (i - 1)) : 0.0f;
        grooveMarked = true;
        break;
    case MP::HumanizeVelo:
        humanizeVelocity = x;
        break;
    case MP::Scale:
        // Scale labels alternate major and minor after Off, so odd indices are type 1 and even
        // ones type 2. For example, index 4 (c#m) gives type 2 with root (4-1)/2 = 1.
        scaleType = i == 0 ? 0 : (i & 1) ? 1 : 2;
        scaleRoot = i == 0 ? 0 : (i - 1) / 2;
        if (i > 0 && !scaleFromReceived) {
            // The announcement is two int32 values (minor flag, root), hence 8 bytes; it is sent
            // only when the scale was not itself taken from a received message.
            const int32_t announce[2] = {(i & 1) ? 0 : 1, (i - 1) / 2};
            tellInstance(zel::fourCC("scal"), announce, 8);
        }
        phraseChanged = true;
        break;
    case MP::Grid:
        // An index outside 0..3 falls back to the 1/16 step.
        grid = i >= 0 && i < 4 ? kRollGrid[i] : 0.25f;
        break;
    case MP::KeyFollow:
        keyFollow = x > 0.5f;
        break;
    case MP::PosFollow:
        positionFollow = x > 0.5f;
        break;
    case MP::ViewPhrase:
        viewPhrase = i >= 0 && i < kPhrases ? i : 0;
        phraseChanged = true;
        break;
    case MP::ViewBar:
        // The second bar choice shifts the view by 8.0, the value process compares against when it
        // asks for a bar change near positions 7.75 and 8.25.
        viewBarOffset = i == 1 ? 8.0f : 0.0f;
        phraseChanged = true;
        break;
    case MP::ViewPage:
        viewPage = i;
        phraseChanged = true;
        break;
    case MP::NoteRange:
        noteRange = i;
        // Any choice other than Transpose Phrase asks serviceRequests to zero the transpose;
        // choosing Play Notes lets it stop a phrase held only by note-range keys.
        if (i != 1)
            transposeReset = true;
        if (i == 2)
            playNotesChosen = true;
        break;
    case MP::RandDepth:
        if (phraseGenerator)
            phraseGenerator->setDepth(x);
        break;
    case MP::RandReorder:
    case MP::RandLevel:
    case MP::RandFilter:
    case MP::RandDecay:
    case MP::RandPan:
    case MP::RandGlide:
        if (phraseGenerator) {
            // The member pointers follow the enum order RandReorder..RandGlide, so index -
            // RandReorder picks the matching switch; the rows must stay contiguous in that order.
            bool PianoRollGenerator::*const switches[] = {&PianoRollGenerator::phrase, &PianoRollGenerator::level,
                                                          &PianoRollGenerator::filter, &PianoRollGenerator::decay,
                                                          &PianoRollGenerator::pan,    &PianoRollGenerator::glide};
            phraseGenerator.get()->*switches[index - MP::RandReorder] = x > 0.5f;
        }
        break;
    default:
        // Fill-mode rows form a range and cannot be single case labels, so they are matched here.
        if (index >= MP::FillMode1 && index < MP::FillMode1 + kPhrases)
            fillMode[index - MP::FillMode1] = i;
        break;
    }
}

} // namespace Zel::Q2
