/*
 * Builds the shared descriptor rows for the filter group and maps each condition to the type its
 * range bounds display. A function-local static TableBuilder fills all 47 rows on the first call
 * to table(), and every later call answers that same array. The three ranges are written by a loop
 * at stride 7 from Condition1 and the four sends at stride 3 from Send1On; together with the
 * single rows they cover indices 0 to 46 once each.
 */
#include "FilterGroup.h"

#include "qxSharedTypes.h"

namespace Zel::Q2::FilterGroupParameters {

namespace {

struct TableBuilder {
    qxParameterDescriptor rows[kCount] = {};

    // Each row keeps its index, id, default value, label and the type's address, and leaves the
    // description null, so each type object must outlive the table.
    void row(int32_t i, const char* id, const char* label, const qxParameterType& type, float value)
    {
        rows[i] = {i, id, 0, value, label, &type, nullptr, 0};
    }

    TableBuilder()
    {
        using namespace EngineTypes;
        using namespace ModuleTypes;
        static const char* const ids[kRanges][kRangeStride] = {
            {"Condition1", "RangeLow1", "RangeHigh1", "FadeLow1", "FadeHigh1", "Active1", "CustomCC1"},
            {"Condition2", "RangeLow2", "RangeHigh2", "FadeLow2", "FadeHigh2", "Active2", "CustomCC2"},
            {"Condition3", "RangeLow3", "RangeHigh3", "FadeLow3", "FadeHigh3", "Active3", "CustomCC3"}};
        static const char* const labels[kRanges][kRangeStride] = {
            {"Condition A", "Range A Low", "Range A High", "Range A Fade Low", "Range A Fade High", "Range A Active",
             "Range A MIDI CC"},
            {"Condition B", "Range B Low", "Range B High", "Range B Fade Low", "Range B Fade High", "Range B Active",
             "Range B MIDI CC"},
            {"Condition C", "Range C Low", "Range C High", "Range C Fade Low", "Range C Fade High", "Range C Active",
             "Range C MIDI CC"}};
        // Per-range defaults, stored as normalized values: ranges A and B start active and C
        // inactive, and every range starts at low 0 and high 1 with no fade.
        constexpr float conditions[kRanges] = {0.0f, 1.0f / 15.0f, 0.0f};
        constexpr float active[kRanges] = {1.0f, 1.0f, 0.0f};
        constexpr float controllers[kRanges] = {16.0f / 127.0f, 19.0f / 127.0f, 68.0f / 127.0f};

        row(Filtering, "Filtering", "Filtering Active", onOff(), 0.0f);
        for (int32_t r = 0; r < kRanges; ++r) {
            // Range r's base index: for r = 2 it is 1 + 14 = 15, so its rows run from 15 to 21,
            // just before SendNoteOn at 22.
            const int32_t b = Condition1 + kRangeStride * r;
            const char* const* id = ids[r];
            const char* const* label = labels[r];
            // Each range repeats the same seven-column layout, matching the ids and labels tables
            // column by column.
            row(b, id[0], label[0], filterGroupCondition(), conditions[r]);
            row(b + 1, id[1], label[1], percent(), 0.0f);
            row(b + 2, id[2], label[2], percent(), 1.0f);
            row(b + 3, id[3], label[3], percent(), 0.0f);
            row(b + 4, id[4], label[4], percent(), 0.0f);
            row(b + 5, id[5], label[5], onOff(), active[r]);
            row(b + 6, id[6], label[6], filterGroupController(), controllers[r]);
        }
        row(SendNoteOn, "SendNoteOn", "Trigger On", filterGroupSendNoteOn(), 0.0f);
        row(NoteOnVelocity, "NoteOnVelocity", "Velocity Source", filterGroupNoteOnVelocity(), 0.0f);
        row(HoldTimeToLevel, "HoldTimeToLevel", "Level Decay", filterGroupHoldTime(), 1.0f);
        row(HoldTimeToVelocity, "HoldTimeToVelocity", "Velocity Decay", filterGroupHoldTime(), 1.0f);
        row(HoldTimeKeytrack, "HoldTimeKeytrack", "Decay Keytrack", percent(), 0.0f);
        row(Octave, "Octave", "Octave", octave(), 0.5f);
        row(Transpose, "Transpose", "Semi", semitones(), 0.5f);
        row(FineTune, "FineTune", "Fine Tune", fineTune(), 0.5f);
        row(BendRangeUp, "BendRangeUp", "Pitch Bend Up", filterGroupBendRange(), 0.0f);
        row(BendRangeDown, "BendRangeDown", "Pitch Bend Down", filterGroupBendRange(), 0.0f);
        row(Level, "Level", "Level", level(), 0.5f);
        row(Pan, "Pan", "Pan", pan(), 0.5f);
        row(OutputBus, "OutputBus", "Output", partOutputBus(), 0.0f);
        static const char* const sendIds[4][3] = {{"Send1On", "Send1Pre", "Send1Level"},
                                                  {"Send2On", "Send2Pre", "Send2Level"},
                                                  {"Send3On", "Send3Pre", "Send3Level"},
                                                  {"Send4On", "Send4Pre", "Send4Level"}};
        static const char* const sendLabels[4][3] = {{"Send 1", "Send 1 Pre", "Send 1 Level"},
                                                     {"Send 2", "Send 2 Pre", "Send 2 Level"},
                                                     {"Send 3", "Send 3 Pre", "Send 3 Level"},
                                                     {"Send 4", "Send 4 Pre", "Send 4 Level"}};
        for (int32_t k = 0; k < 4; ++k) {
            // Send k's three rows: send 4 (k = 3) takes 44, 45 and 46, the last rows of the table.
            const int32_t b = Send1On + 3 * k;
            row(b, sendIds[k][0], sendLabels[k][0], onOff(), 0.0f);
            row(b + 1, sendIds[k][1], sendLabels[k][1], onOff(), 0.0f);
            row(b + 2, sendIds[k][2], sendLabels[k][2], sendLevel(), 0.0f);
        }
    }
};

} // namespace

const qxParameterDescriptor* table()
{
    // C++ runs this initialization once, even when two threads make the first call together; the
    // rows then live for the rest of the program.
    static const TableBuilder built;
    return built.rows;
}

const qxParameterType* boundType(int32_t condition)
{
    using namespace ModuleTypes;
    switch (condition) {
    case Key:
        return &EngineTypes::key();
    case Velocity:
    case ModWheel:
    case SustainPedal:
    case SoftPedal:
        return &filterGroupController();
    case PlayingSpeed:
        return &filterGroupHoldTime();
    case LegatoInterval:
        return &filterGroupLegatoInterval();
    case HeldNotes:
        return &filterGroupHeldNotes();
    case Keyswitch:
        return &filterGroupKeyswitch();
    // Any other value, including negative or out-of-range ones, lands here too.
    default: // Random Value and the Smart Knobs
        return &EngineTypes::percent();
    }
}

} // namespace Zel::Q2::FilterGroupParameters
