/*
 * Supplies the parameter descriptors, preset rows and table layout for the five-tap surround
 * delay, and creates its instances. buildSurroundTable fills one function-local static array of 35
 * descriptors once and hands the same array to every caller. surroundTableLayout packs that array
 * into one static TapTableLayout, together with the Parameter indices of the centre output, mix,
 * first tap and preset, the tap count, the flattened preset rows and the option types. The
 * constructor passes that layout and the instance's own descriptors array to TapDelayBody<5>, then
 * calls bindRows.
 */
#include "MultiTapSurround.h"

#include "qxSharedTypes.h"

namespace Zel::Q2 {

namespace {

const qxParameterTypeString& surroundPresetOptions()
{
    // Six options, one for each of the kPresets rows of kSurroundPresetRows, in the same order.
    static const qxParameterTypeString t("Init|One Tap|Ping-Pong|Shuffle|L-C-R|Four Taps");
    return t;
}
// For each tap: on, delay, level, pan, rear (the values of rows 9 to 33).
// The pan 1.1 of "Four Taps" is limited when an editor applies it.
constexpr float kSurroundPresetRows[MultiTapSurround::kPresets][25] = {
    {1, 0.25f, 1, 0.5f, 0.5f, 1, 0.375f, 1, 0.5f, 0.5f, 1, 0.625f, 1, 0, 0.5f,
     1, 0.75f, 1, 1, 0.5f, 1, 1, 1, 0.5f, 0.5f},
    {1, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f,
     0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.5f, 1, 0, 0.5f, 1, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0.5f,
     0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.667f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f,
     0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 0.5f, 0, 1, 0.75f, 1, 1, 0,
     0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 1.1f, 0, 1, 0.75f, 1, 0, 1,
     1, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0.5f},
};

const qxParameterDescriptor* buildSurroundTable()
{
    // These pointers only feed the static initializer below, which runs on the first call, so
    // values fetched on later calls go unused.
    const qxParameterType* delay = &TapTypes::delay();
    const qxParameterType* onOff = &EffectTypes::onOff();
    const qxParameterType* level = &EffectTypes::levelTo0dB();
    const qxParameterType* pan = &EffectTypes::pan();
    const qxParameterType* percent = &EffectTypes::percent();
    // The first field of each row equals its position in the array, and the Parameter enum depends
    // on those positions: CentreOutput 7, Mix 8, Tap1 9 with five rows per tap through 33, and
    // Preset 34, giving kParameterCount 35.
    static const qxParameterDescriptor table[MultiTapSurround::kParameterCount] = {
        {0, "Sync", 0, 1.0f, "Sync", onOff, nullptr, 0},
        {1, "Delay", 0, 0.5f, "Delay", delay, nullptr, 0},
        {2, "Feedback", 0, 0.5f, "Feedback", percent, nullptr, 0},
        {3, "From", 0, 1.0f, "From", &TapTypes::sources(), nullptr, 0},
        {4, "To", 0, 0.0f, "To", &TapTypes::insertions(), nullptr, 0},
        {5, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowCut(), nullptr, 0},
        {6, "HighCut", 0, 1.0f, "High Cut", &EffectTypes::highCut(), nullptr, 0},
        {7, "CentreOutput", 0, 0.0f, "Center Output", percent, nullptr, 0},
        {8, "Mix", 0, 0.25f, "Mix", percent, nullptr, 0},
        {9, "Tap1", 0, 1.0f, "Tap 1", onOff, nullptr, 0},
        {10, "Tap1Delay", 0, 0.25f, "Tap 1 Delay", delay, nullptr, 0},
        {11, "Tap1Level", 0, 1.0f, "Tap 1 Level", level, nullptr, 0},
        {12, "Tap1Pan", 0, 0.5f, "Tap 1 Pan", pan, nullptr, 0},
        {13, "Tap1Rear", 0, 0.0f, "Tap 1 Rear", percent, nullptr, 0},
        {14, "Tap2", 0, 1.0f, "Tap 2", onOff, nullptr, 0},
        {15, "Tap2Delay", 0, 0.375f, "Tap 2 Delay", delay, nullptr, 0},
        {16, "Tap2Level", 0, 1.0f, "Tap 2 Level", level, nullptr, 0},
        {17, "Tap2Pan", 0, 0.5f, "Tap 2 Pan", pan, nullptr, 0},
        {18, "Tap2Rear", 0, 0.0f, "Tap 2 Rear", percent, nullptr, 0},
        {19, "Tap3", 0, 1.0f, "Tap 3", onOff, nullptr, 0},
        {20, "Tap3Delay", 0, 0.625f, "Tap 3 Delay", delay, nullptr, 0},
        {21, "Tap3Level", 0, 1.0f, "Tap 3 Level", level, nullptr, 0},
        {22, "Tap3Pan", 0, 0.0f, "Tap 3 Pan", pan, nullptr, 0},
        {23, "Tap3Rear", 0, 0.0f, "Tap 3 Rear", percent, nullptr, 0},
        {24, "Tap4", 0, 1.0f, "Tap 4", onOff, nullptr, 0},
        {25, "Tap4Delay", 0, 0.75f, "Tap 4 Delay", delay, nullptr, 0},
        {26, "Tap4Level", 0, 1.0f, "Tap 4 Level", level, nullptr, 0},
        {27, "Tap4Pan", 0, 1.0f, "Tap 4 Pan", pan, nullptr, 0},
        {28, "Tap4Rear", 0, 0.0f, "Tap 4 Rear", percent, nullptr, 0},
        {29, "Tap5", 0, 1.0f, "Tap 5", onOff, nullptr, 0},
        {30, "Tap5Delay", 0, 1.0f, "Tap 5 Delay", delay, nullptr, 0},
        {31, "Tap5Level", 0, 1.0f, "Tap 5 Level", level, nullptr, 0},
        {32, "Tap5Pan", 0, 0.5f, "Tap 5 Pan", pan, nullptr, 0},
        {33, "Tap5Rear", 0, 0.0f, "Tap 5 Rear", percent, nullptr, 0},
        {34, "Preset", 0, 0.0f, "Preset", &surroundPresetOptions(), nullptr, 0},
    };
    // Every call returns this same array; nothing here copies it.
    return table;
}

// Calls buildSurroundTable during static initialization of this file, so the static table is built
// at load time rather than on its first use.
[[maybe_unused]] const qxParameterDescriptor* const surroundTableAtLoad = buildSurroundTable();

const TapTableLayout& surroundTableLayout()
{
    // The arguments in order: the table and its 35 rows, the centre output and mix indices, the
    // first tap row with 5 taps, the preset row, the preset values flattened at 25 floats per row
    // (5 taps × on, delay, level, pan, rear), the source, insertion and preset types, and false.
    static const TapTableLayout l{
        buildSurroundTable(), MultiTapSurround::kParameterCount, MultiTapSurround::CentreOutput, MultiTapSurround::Mix,
        MultiTapSurround::Tap1, 5, MultiTapSurround::Preset, &kSurroundPresetRows[0][0], 25, &TapTypes::sources(),
        &TapTypes::insertions(), &surroundPresetOptions(), false};
    return l;
}

} // namespace

// Returns the shared static table, not an instance's descriptors array.
const qxParameterDescriptor* MultiTapSurround::parameterTable() { return buildSurroundTable(); }

qxDSP* MultiTapSurround::create(qxDSP* parent, qxStreamInfo* streamInfo)
{
    return new MultiTapSurround(parent, streamInfo);
}

MultiTapSurround::MultiTapSurround(qxDSP* parent, qxStreamInfo* streamInfo)
    : TapDelayBody<5>(parent, streamInfo, surroundTableLayout(), descriptors)
{
    // Runs in the body, after TapDelayBody<5> has been built from the layout and the descriptors
    // array.
    bindRows();
}

MultiTapSurround::~MultiTapSurround() = default;

} // namespace Zel::Q2
