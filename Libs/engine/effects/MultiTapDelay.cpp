/*
 * Defines the stereo five-tap delay module: a 29-row parameter table, 17 preset tap layouts, and
 * the layout that tells TapDelayBody<2> where its rows lie. Each instance copies the table into
 * its own descriptors array through bindRows, so its delay rows can point at delay types of its
 * own. The Preset row's choice indexes kPresetRows, and the body hands out that row through the
 * preset property for an editor to apply.
 */
#include "MultiTapDelay.h"

#include "qxSharedTypes.h"

namespace Zel::Q2 {

namespace {

// The names follow the order of kPresetRows; preset 0 matches the defaults of rows 8 to 27.
const qxParameterTypeString& presetOptions()
{
    static const qxParameterTypeString t("Init|One Tap|Ping Pong|Shuffle|L-C-R|Four Taps|Four-And Pan|Four Swing Pan|"
                                         "Four Autopan|Five Fade|Checkin' It Out|House Pattern|Gallop Cloud|"
                                         "Three Fast|Three Slow|Three Early|Three Swung");
    return t;
}
// For each tap: on, delay, level, pan (the values of rows 8 to 27).
constexpr float kPresetRows[MultiTapDelay::kPresets][20] = {
    {1, 0.25f, 1, 0.5f, 1, 0.375f, 1, 0.5f, 1, 0.625f, 1, 0, 1, 0.75f, 1, 1, 1, 1, 1, 0.5f},
    {1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.5f, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.667f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.333f, 1, 0, 1, 0.667f, 1, 0.5f, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.25f, 1, 0.5f, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.75f, 1, 0.3f, 1, 0.875f, 1, 0.7f, 1, 1, 1, 1},
    {1, 0.313f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.666f, 1, 0.3f, 1, 0.813f, 0.7f, 0.7f, 1, 1, 1, 1},
    {1, 0.25f, 1, 0, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 1, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 1, 0.375f, 0.7f, 0.7f, 1, 0.5f, 0.7f, 0.3f, 1, 1, 1, 0.5f},
    {1, 0.125f, 0.7f, 1, 1, 0.25f, 0.7f, 1, 1, 0.375f, 1, 0.5f, 1, 0.75f, 0.7f, 1, 1, 1, 0.7f, 0},
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0.7f, 1, 0.625f, 0.7f, 0.5f, 1, 0.875f, 1, 0.3f, 1, 1, 1, 1},
    {1, 0.438f, 0.7f, 0.5f, 1, 0.6f, 1, 0.7f, 1, 0.775f, 1, 0, 1, 0.888f, 0.7f, 1, 1, 1, 1, 0.2f},
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.25f, 1, 1, 1, 0.5f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.25f, 1, 1, 1, 0.75f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.313f, 1, 1, 1, 0.813f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
};

const qxParameterDescriptor* buildMultiTapTable()
{
    // The delay rows use the shared placeholder type until bindRows gives each instance its own.
    const qxParameterType* delay = &TapTypes::delay();
    const qxParameterType* onOff = &EffectTypes::onOff();
    const qxParameterType* level = &EffectTypes::levelTo0dB();
    const qxParameterType* pan = &EffectTypes::pan();
    // Sync on with Delay 0.5 starts a fresh instance at 2 quarter notes; Mix 0.25 gives dry
    // 0.9375.
    static const qxParameterDescriptor table[MultiTapDelay::kParameterCount] = {
        {0, "Sync", 0, 1.0f, "Sync", onOff, nullptr, 0},
        {1, "Delay", 0, 0.5f, "Delay", delay, nullptr, 0},
        {2, "Feedback", 0, 0.5f, "Feedback", &EffectTypes::percent(), nullptr, 0},
        {3, "From", 0, 1.0f, "From", &TapTypes::sources(), nullptr, 0},
        {4, "To", 0, 0.0f, "To", &TapTypes::insertions(), nullptr, 0},
        {5, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowCut(), nullptr, 0},
        {6, "HighCut", 0, 1.0f, "High Cut", &EffectTypes::highCut(), nullptr, 0},
        {7, "Mix", 0, 0.25f, "Mix", &EffectTypes::percent(), nullptr, 0},
        {8, "Tap1", 0, 1.0f, "Tap 1", onOff, nullptr, 0},
        {9, "Tap1Delay", 0, 0.25f, "Tap 1 Delay", delay, nullptr, 0},
        {10, "Tap1Level", 0, 1.0f, "Tap 1 Level", level, nullptr, 0},
        {11, "Tap1Pan", 0, 0.5f, "Tap 1 Pan", pan, nullptr, 0},
        {12, "Tap2", 0, 1.0f, "Tap 2", onOff, nullptr, 0},
        {13, "Tap2Delay", 0, 0.375f, "Tap 2 Delay", delay, nullptr, 0},
        {14, "Tap2Level", 0, 1.0f, "Tap 2 Level", level, nullptr, 0},
        {15, "Tap2Pan", 0, 0.5f, "Tap 2 Pan", pan, nullptr, 0},
        {16, "Tap3", 0, 1.0f, "Tap 3", onOff, nullptr, 0},
        {17, "Tap3Delay", 0, 0.625f, "Tap 3 Delay", delay, nullptr, 0},
        {18, "Tap3Level", 0, 1.0f, "Tap 3 Level", level, nullptr, 0},
        {19, "Tap3Pan", 0, 0.0f, "Tap 3 Pan", pan, nullptr, 0},
        {20, "Tap4", 0, 1.0f, "Tap 4", onOff, nullptr, 0},
        {21, "Tap4Delay", 0, 0.75f, "Tap 4 Delay", delay, nullptr, 0},
        {22, "Tap4Level", 0, 1.0f, "Tap 4 Level", level, nullptr, 0},
        {23, "Tap4Pan", 0, 1.0f, "Tap 4 Pan", pan, nullptr, 0},
        {24, "Tap5", 0, 1.0f, "Tap 5", onOff, nullptr, 0},
        {25, "Tap5Delay", 0, 1.0f, "Tap 5 Delay", delay, nullptr, 0},
        {26, "Tap5Level", 0, 1.0f, "Tap 5 Level", level, nullptr, 0},
        {27, "Tap5Pan", 0, 0.5f, "Tap 5 Pan", pan, nullptr, 0},
        {28, "Preset", 0, 0.0f, "Preset", &presetOptions(), nullptr, 0},
    };
    return table;
}

// Builds the table during static initialisation rather than on first use.
[[maybe_unused]] const qxParameterDescriptor* const multiTapTableAtLoad = buildMultiTapTable();

const TapTableLayout& tableLayout()
{
    // Stride 4 and no centre row (-1); notifyPreset true, so a preset choice reaches
    // qxDSP::setParameter; 20 floats per preset, one for each of rows 8 to 27.
    static const TapTableLayout l{
        buildMultiTapTable(), MultiTapDelay::kParameterCount, -1, MultiTapDelay::Mix, MultiTapDelay::Tap1, 4,
        MultiTapDelay::Preset, &kPresetRows[0][0], 20, &TapTypes::sources(), &TapTypes::insertions(),
        &presetOptions(), true};
    return l;
}

} // namespace

const qxParameterDescriptor* MultiTapDelay::parameterTable() { return buildMultiTapTable(); }

qxDSP* MultiTapDelay::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new MultiTapDelay(parent, streamInfo); }

// The base constructor only stores the descriptors pointer; bindRows fills the array in the body,
// after the member exists.
MultiTapDelay::MultiTapDelay(qxDSP* parent, qxStreamInfo* streamInfo)
    : TapDelayBody<2>(parent, streamInfo, tableLayout(), descriptors)
{
    bindRows();
}

MultiTapDelay::~MultiTapDelay() = default;

} // namespace Zel::Q2
