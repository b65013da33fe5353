/*
 * Implements the analogue polysynth module: its parameter table, the mapping of 0..1 parameter
 * values into the model _m, MIDI handling and per-block rendering. setParameter stores the value
 * and derives model fields. The eight Easy macros bend other parameters through macroBend and call
 * apply on the rows they affect, and each bent value lands in _effective, which property 77
 * exposes. MIDI starts, retriggers and releases pooled voices that borrow doubler delay lines from
 * this module. process renders every voice, kills finished ones and returns their lines, then
 * steps the two LFOs. A polyphony change is only flagged by setParameter and takes effect at the
 * start of the next process.
 */
#include "AnaloguePoly.h"

#include "AnalogueTypes.h"
#include "Q2ModuleFactory.h"
#include "Q2VoiceManager.h"
#include "RecordFields.h"
#include "SamplePlayback.h"
#include "zelFourCC.h"
#include "zelLogging.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

constexpr float kLn2 = 0.69314718f;
constexpr float kLn1000 = 6.9077554f;
constexpr int32_t kDisplayInfo[5] = {2, 2, 1, 1, 6};
// Floats per doubler delay line.
constexpr int32_t kLineFloats = 10001;

// fastExp's table, filled once for all instances.
struct FastExpTable {
    float v[40001];
    // v[i] = exp(i * 0.001 - 20), covering -20..20 in steps of 0.001.
    FastExpTable()
    {
        for (int i = 0; i <= 40000; ++i)
            v[i] = float(std::exp(double(i) * 0.001 - 20.0));
    }
};
const FastExpTable& fastExpTable()
{
    // Built on first call; the constructor calls this so the table exists before process uses
    // fastExp.
    static const FastExpTable t;
    return t;
}

// Non-finite input gives 0.
inline float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// A one-pole coefficient per control tick for a knob value e.
inline float tickCoefficient(float e)
{
    // w runs -1..1 and the exponent bends on w|w|, so a larger e gives a smaller coefficient: e =
    // 1 gives 1 - exp(-1 / 44100). The divisor is fixed and does not follow the stream's rate.
    const float w = 2.0f * e - 1.0f;
    return 1.0f - std::exp(-std::exp(5.7564626f - 5.7564626f * w * std::fabs(w)) / 44100.0f);
}

// Scale of a Mod 1 or LFO 2 destination code.
inline float codeScale(int32_t code)
{
    // Codes 1..7 follow the modDest list; any other code scales a depth to 0.
    switch (code) {
    case 1: return kLn1000;
    case 2: return 3.0f;
    case 3: return 1.0f;
    case 4:
    case 5: return kLn1000;
    case 6: return 2.0f * kLn1000;
    case 7: return 1.0f;
    default: return 0.0f;
    }
}

namespace types {
const qxParameterTypeBiPercent& biPercent()
{
    // Each type is a function-local static, built on first use and shared by the table rows and by
    // the copies in _rows.
    static const qxParameterTypeBiPercent t("%+.0f", "%", -100.0f, 100.0f);
    return t;
}
const qxParameterTypePercent& percent()
{
    static const qxParameterTypePercent t("%.0f", "%", 0.0f, 100.0f);
    return t;
}
const qxParameterTypeInt& polyphony()
{
    static const qxParameterTypeInt t("%d", "voices", 1, 7, 1);
    return t;
}
const qxParameterTypeOnOff& onOff()
{
    static const qxParameterTypeOnOff t("%d", nullptr, 0, 1, 1);
    return t;
}
const qxParameterTypeSquared& detune()
{
    static const qxParameterTypeSquared t("%.2f", "Semi", 0.0f, 1.0f);
    return t;
}
const qxParameterTypeExp& glide()
{
    static const qxParameterTypeExp t(0.01f, 2.0f, "s", nullptr);
    return t;
}
const qxParameterTypeString& osc1Range()
{
    static const qxParameterTypeString t("Wide|32'|16'|8'|4'|2'");
    return t;
}
const qxParameterTypeString& osc2Range()
{
    static const qxParameterTypeString t("Lo|32'|16'|8'|4'|2'");
    return t;
}
const qxParameterTypeBiSquared& fine()
{
    static const qxParameterTypeBiSquared t("%.3f", nullptr, -12.0f, 12.0f);
    return t;
}
const qxParameterTypeFloat& fineWide()
{
    static const qxParameterTypeFloat t("%.2f", "semi", -70.0f, 70.0f);
    return t;
}
const qxParameterTypeSquared& hz()
{
    static const qxParameterTypeSquared t("%.2f", "Hz", 0.01f, 20.0f);
    return t;
}
const qxParameterTypeDovrinWave& shape1()
{
    static const qxParameterTypeDovrinWave t("Tri");
    return t;
}
const qxParameterTypeDovrinWave& shape2()
{
    static const qxParameterTypeDovrinWave t("Noise");
    return t;
}
const qxParameterTypeString& quad()
{
    static const qxParameterTypeString t("Single|Quad");
    return t;
}
const qxParameterTypeInt& phase()
{
    static const qxParameterTypeInt t("%d", "deg", 0, 360, 12);
    return t;
}
const qxParameterTypeFloat& slope()
{
    static const qxParameterTypeFloat t("%.0f", "dB/oct", 0.0f, 24.0f);
    return t;
}
const qxParameterTypeWarpedExp& warped()
{
    static const qxParameterTypeWarpedExp t;
    return t;
}
const qxParameterTypeString& env3Dest()
{
    static const qxParameterTypeString t(
        "Off|Pitch|Osc 2 Pitch|LFO 1 Rate|LFO 2 Rate|Osc1 Quad Det.|Osc 1 Shape|Osc 2 Shape|Osc 1 Vol|Osc 2 Vol|Ring Vol");
    return t;
}
const qxParameterTypeString& lfo1Dest()
{
    static const qxParameterTypeString t("Off|Pitch|Filter|Level|Pan");
    return t;
}
const qxParameterTypeString& modSource()
{
    static const qxParameterTypeString t("Env 1|Env 2|Osc 1|Osc 2");
    return t;
}
const qxParameterTypeString& modDest()
{
    static const qxParameterTypeString t("Pitch|Osc 1 Shape|Osc 2 Shape|Osc 1 Pitch|Osc 2 Pitch|LPF|Quad Detune");
    return t;
}
const qxParameterTypeString& lfoMode()
{
    static const qxParameterTypeString t("Free|Sync|Drift");
    return t;
}
const qxParameterTypeString& noteLengths()
{
    static const qxParameterTypeString t(
        "8/4|6/4|5/4|4/4|7/8|3/4|5/8|2/4|1/4D|1/2T|1/4|1/8D|1/4T|1/8|1/16D|1/8T|1/16|1/32D|1/16T|1/32");
    return t;
}
const qxParameterTypedB& level()
{
    static const qxParameterTypedB t("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
    return t;
}
} // namespace types

} // namespace

// In quarter notes, in the order of the noteLengths names: 4/4 is 4, 1/4D is 1.5 and 1/4T is 2/3.
const float AnaloguePoly::kNoteLengths[20] = {8.0f,  6.0f,         5.0f,        4.0f,  3.5f,  3.0f,         2.5f,
                                              2.0f,  1.5f,         4.0f / 3.0f, 1.0f,  0.75f, 2.0f / 3.0f,  0.5f,
                                              0.375f, 1.0f / 3.0f, 0.25f,       0.1875f, 1.0f / 6.0f, 0.125f};

float fastExp(float x)
{
    // Outside -20..19.999 the table's ends hold.
    const float u = std::isfinite(x) ? std::clamp(1000.0f * x + 20000.0f, 0.0f, 39999.0f) : 0.0f;
    const int i = int(u);
    const float f = u - float(i);
    const float* t = fastExpTable().v;
    // Linear interpolation: x = 0.0015 gives u = 20001.5, halfway between exp(0.001) and
    // exp(0.002).
    return (1.0f - f) * t[i] + f * t[i + 1];
}

float parabolicSine(float x)
{
    // For x in 0..2, y runs -1..1, and the result is two parabolic half-waves peaking at ±1 at y =
    // ±0.5; x = 1.5 gives y = 0.5 and 1.
    const float y = std::fmod(x, 2.0f) - 1.0f;
    return 4.0f * y * (1.0f - std::fabs(y));
}

const qxParameterDescriptor* AnaloguePoly::table()
{
    using namespace types;
    // Rows are indexed by parameter id, which setParameter's switch and its lists of row numbers
    // rely on. The macros default to 0.5, where macroBend's d is 0 and it leaves every value as it
    // is.
    static const qxParameterDescriptor rows[kParameterCount] = {
        {0, "EASY_COMPLEXITY", 0, 0.5f, "Complexity", &biPercent(), nullptr, 0},
        {1, "EASY_TONE", 0, 0.5f, "Tone", &biPercent(), nullptr, 0},
        {2, "EASY_PUNCH", 0, 0.5f, "Punch", &biPercent(), nullptr, 0},
        {3, "EASY_LENGTH", 0, 0.5f, "Length", &biPercent(), nullptr, 0},
        {4, "EASY_FAT", 0, 0.5f, "Fatness", &biPercent(), nullptr, 0},
        {5, "EASY_CONTOUR", 0, 0.5f, "Contour", &biPercent(), nullptr, 0},
        {6, "EASY_MOD", 0, 0.5f, "Modulation", &biPercent(), nullptr, 0},
        {7, "EASY_EMPH", 0, 0.5f, "Emphasis", &biPercent(), nullptr, 0},
        {8, "Polyphony", 0, 1.0f, "Polyphony", &polyphony(), nullptr, 3},
        {9, "Doubling", 0, 1.0f, "Doubling", &onOff(), nullptr, 3},
        {10, "DoublingDetune", 0, 0.4f, "Doubling Detune", &detune(), nullptr, 0},
        {11, "GlideTime", 0, 0.1f, "Glide Time", &glide(), nullptr, 0},
        {12, "Osc1Range", 0, 0.6f, "Osc 1 Range", &osc1Range(), nullptr, 2},
        {13, "Osc1Fine", 0, 0.5f, "Osc 1 Fine", &fine(), nullptr, 0},
        {14, "Osc1Shape", 0, 0.334f, "Osc 1 Shape", &shape1(), nullptr, 0},
        {15, "Osc1EnvShape", 0, 0.5f, "Osc 1 Env Shape", &biPercent(), nullptr, 0},
        {16, "Osc1Quad", 0, 0.0f, "Osc 1 Quad", &quad(), nullptr, 3},
        {17, "Osc1QuadDetune", 0, 0.25f, "Osc 1 Quad Detune", &percent(), nullptr, 0},
        {18, "Osc2Range", 0, 0.6f, "Osc 2 Range", &osc2Range(), nullptr, 2},
        {19, "Osc2Fine", 0, 0.5f, "Osc 2 Fine", &fine(), nullptr, 0},
        {20, "Osc2Shape", 0, 0.334f, "Osc 2 Shape", &shape2(), nullptr, 0},
        {21, "Osc2EnvShape", 0, 0.5f, "Osc 2 Env Shape", &biPercent(), nullptr, 0},
        {22, "Osc2Quad", 0, 0.0f, "Osc 2 Quad", &quad(), nullptr, 3},
        {23, "Osc2QuadDetune", 0, 0.125f, "Osc 2 Quad Detune", &percent(), nullptr, 0},
        {24, "Osc2Sync", 0, 0.0f, "Osc 2 Sync", &onOff(), nullptr, 3},
        {25, "Osc2Phase", 0, 0.0f, "Osc 2 Phase", &phase(), nullptr, 0},
        {26, "MixOsc1", 0, 1.0f, "Osc 1 Mix", &percent(), nullptr, 0},
        {27, "MixOsc2", 0, 1.0f, "Osc 2 Mix", &percent(), nullptr, 0},
        {28, "MixRing", 0, 0.0f, "Ring Mod Mix", &percent(), nullptr, 0},
        {29, "MixDrive", 0, 0.0f, "Mixer Drive", &percent(), nullptr, 0},
        {30, "LpfCutoff", 0, 1.0f, "LPF Cutoff", &percent(), nullptr, 0},
        {31, "LpfReso", 0, 0.0f, "LPF Reso", &percent(), nullptr, 0},
        {32, "LpfSlope", 0, 1.0f, "LPF Slope", &slope(), nullptr, 0},
        {33, "LpfDrive", 0, 0.0f, "LPF Saturation", &percent(), nullptr, 0},
        {34, "LpfEnv", 0, 0.5f, "LPF Env", &biPercent(), nullptr, 0},
        {35, "LpfKey", 0, 1.0f, "LPF Keytrack", &percent(), nullptr, 0},
        {36, "Env1Att", 0, 0.0f, "Env 1 Attack", &warped(), nullptr, 0},
        {37, "Env1Dec", 0, 0.5f, "Env 1 Decay", &warped(), nullptr, 0},
        {38, "Env1Sus", 0, 0.0f, "Env 1 Sustain", &percent(), nullptr, 0},
        {39, "Env1Rel", 0, 0.25f, "Env 1 Release", &warped(), nullptr, 0},
        {40, "Env2Att", 0, 0.0f, "Env 2 Attack", &warped(), nullptr, 0},
        {41, "Env2Dec", 0, 0.5f, "Env 2 Decay", &warped(), nullptr, 0},
        {42, "Env2Sus", 0, 1.0f, "Env 2 Sustain", &percent(), nullptr, 0},
        {43, "Env2Rel", 0, 0.0f, "Env 2 Release", &warped(), nullptr, 0},
        {44, "Env3StartLevel", 0, 0.5f, "Env 3 Start Level", &biPercent(), nullptr, 0},
        {45, "Env3AttackTime", 0, 0.0f, "Env 3 Start Time", &percent(), nullptr, 0},
        {46, "Env3Slope1", 0, 0.5f, "Env 3 Slope 1", &biPercent(), nullptr, 0},
        {47, "Env3Slope2", 0, 0.5f, "Env 3 Slope 2", &biPercent(), nullptr, 0},
        {48, "Env3Dest", 0, 0.0f, "Env 3 Destination", &env3Dest(), nullptr, 2},
        {49, "LFO1Dest", 0, 0.333f, "LFO 1 Dest", &lfo1Dest(), nullptr, 2},
        {50, "LFO1Depth", 0, 0.0f, "LFO 1 Depth", &percent(), nullptr, 0},
        {51, "Mod1Source", 0, 0.0f, "Mod 1 Source", &modSource(), nullptr, 2},
        {52, "Mod1Depth", 0, 0.5f, "Mod 1 Depth", &biPercent(), nullptr, 0},
        {53, "Mod1Dest", 0, 0.0f, "Mod 1 Dest", &modDest(), nullptr, 2},
        {54, "Mod2Depth", 0, 0.0f, "LFO 2 Depth", &percent(), nullptr, 0},
        {55, "Mod2Dest", 0, 1.0f, "LFO 2 Dest", &modDest(), nullptr, 2},
        {56, "LFO1DepthFade", 0, 0.5f, "LFO 1 Depth Fade", &biPercent(), nullptr, 0},
        {57, "LFO2DepthFade", 0, 0.5f, "LFO 2 Depth Fade", &biPercent(), nullptr, 0},
        {58, "ModLfoMode", 0, 0.0f, "LFO 1 Mode", &lfoMode(), nullptr, 0},
        {59, "ModLfo2Mode", 0, 0.0f, "LFO 2 Mode", &lfoMode(), nullptr, 0},
        {60, "ModLfoRate", 0, 0.524f, "LFO 1 Rate", &hz(), nullptr, 0},
        {61, "ModLfo2Rate", 0, 0.524f, "LFO  2 Rate", &hz(), nullptr, 0},
        {62, "AmpShape", 0, 0.0f, "Amp Shape", &percent(), nullptr, 0},
        {63, "AmpLevel", 0, 0.5f, "Amp Level", &level(), nullptr, 0},
        {64, "Width", 0, 0.7f, "Stereo Width", &percent(), nullptr, 0},
        {65, "Velo2Amp", 0, 0.0f, "Velo 2 Amp", &percent(), nullptr, 0},
        {66, "Velo2Hpf", 0, 0.0f, "Velo 2 HPF", &percent(), nullptr, 0},
        {67, "Velo2Lpf", 0, 0.0f, "Velo 2 LPF", &percent(), nullptr, 3},
    };
    return rows;
}

float AnaloguePoly::macroBend(float v, float m, int kind, float s)
{
    // d is the macro's distance from its neutral 0.5; s scales how far the bend reaches.
    const float d = m - 0.5f;
    switch (kind) {
    case 1:
        if (v < 0.001f)
            return v;
        [[fallthrough]];
    // Moves v toward 1 for d > 0 or toward 0 for d < 0 by 2sd of the distance: v 0.4, m 0.75, s 1
    // gives 0.4 + 0.5 * 0.6 = 0.7, and m 0.25 gives 0.2. Kind 1 leaves values below 0.001
    // untouched.
    case 0: return d >= 0.0f ? v + 2.0f * s * d * (1.0f - v) : v + 2.0f * s * d * v;
    case 5:
        // Kind 5 leaves a centred value alone, and for d < 0 pulls toward 0.5 without s.
        if (v > 0.49f && v < 0.51f)
            return v;
        if (d < 0.0f)
            return v + d * (2.0f * v - 1.0f);
        [[fallthrough]];
    case 4:
        if (d >= 0.0f)
            return v >= 0.5f ? v + 2.0f * s * d * (1.0f - v) : v - 2.0f * s * d * v;
        // Pulls v toward 0.5: v 0.9, d -0.5, s 1 gives 0.9 - 0.5 * 0.8 = 0.5.
        return v + s * d * (2.0f * v - 1.0f);
    // Only values within 0.4..0.6 are spread around 0.5 by 1 + 2sd: m 1, s 1 takes 0.55 to 0.6.
    case 6: return v >= 0.4f && v <= 0.6f ? v + 2.0f * s * d * (v - 0.5f) : v;
    default: return v;
    }
}

// Replaces the blob for id with a 4-byte length followed by the data; a negative length or null
// data stores an empty payload with length 0.
const std::vector<uint8_t>& EditStateBuffer::set(int32_t id, const void* data, int32_t length)
{
    if (length < 0 || !data)
        length = 0;
    std::vector<uint8_t>& blob = _blobs[id];
    blob.assign(size_t(length) + 4, 0);
    std::memcpy(blob.data(), &length, 4);
    if (length > 0)
        std::memcpy(blob.data() + 4, data, size_t(length));
    return blob;
}

const std::vector<uint8_t>* EditStateBuffer::find(int32_t id) const
{
    const auto it = _blobs.find(id);
    // Null when no blob was set for id.
    return it == _blobs.end() ? nullptr : &it->second;
}

AnaloguePoly::AnaloguePoly(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    fastExpTable();
    const qxParameterDescriptor* t = table();
    // Copies of the four rows whose type getParameterDescriptor swaps with the current mode, so
    // the shared table stays unchanged.
    _rows[0] = t[Osc1Fine];
    _rows[1] = t[Osc2Fine];
    _rows[2] = t[ModLfoRate];
    _rows[3] = t[ModLfo2Rate];
    bindParameterTable(t, kParameterCount, kParameterCount);
    for (int32_t i = 0; i < kParameterCount; ++i)
        _effective[i] = values[i];
    _randomizer = std::make_unique<AnalogueRandomizer>(this);
    setStampOffset(1);
    Q2Factory::attachVoiceUser(this, parent);
    // Runs prepare so the model is filled from every parameter before the first block.
    prepare(nullptr);
}

AnaloguePoly::~AnaloguePoly()
{
    // The randomizer goes first, then every voice is released.
    _randomizer.reset();
    Q2VoiceUser::releaseAllVoices();
}

qxDSP* AnaloguePoly::create(qxDSP* parent, qxStreamInfo* info) { return new AnaloguePoly(parent, info); }

float* AnaloguePoly::lendLine()
{
    // The first allocated line not lent out, or null when all are lent; a voice started with null
    // has no line.
    for (int32_t i = 0; i < kDoublerLines; ++i)
        if (_lines[i] && !_lineUsed[i]) {
            _lineUsed[i] = true;
            return _lines[i];
        }
    return nullptr;
}

void AnaloguePoly::returnLine(float* line)
{
    // Null is ignored; lines are matched by pointer.
    for (int32_t i = 0; i < kDoublerLines; ++i)
        if (line && _lines[i] == line)
            _lineUsed[i] = false;
}

bool AnaloguePoly::prepare(qxStreamInfo* info)
{
    // Releases voices first, so every line can be marked free below.
    Q2VoiceUser::releaseAllVoices();
    // Allocated once and kept across later prepares, so lent pointers never move.
    if (_lineMemory.empty()) {
        _lineMemory.assign(size_t(kDoublerLines) * kLineFloats, 0.0f);
        for (int32_t i = 0; i < kDoublerLines; ++i)
            _lines[i] = _lineMemory.data() + size_t(i) * kLineFloats;
    }
    std::fill(std::begin(_lineUsed), std::end(_lineUsed), false);
    _noteStack.clear();
    _hold = false;
    qxDSP::prepare(info);
    _sampleRate = sampleRateOf(streamInfo);
    // Natural-log bases per sample used by the pitch, cutoff and LFO mappings; they change with
    // the sample rate, so the apply loop below runs after them.
    _lnLfoBase = std::log(20.0f / _sampleRate);
    _lnCutoffBase = std::log(10.0f / _sampleRate);
    _lnPitchBase = std::log(261.62558f / _sampleRate);
    _driftScale = _sampleRate / 88.2f;
    // A per-sample fade factor used by killVoice.
    _killFade = std::exp(-400.0f / _sampleRate);
    for (AnalogueLfoGenerator& l : _lfo)
        l = AnalogueLfoGenerator{};
    _meter = 0.0f;
    // In index order, so the macros run first and then each row is derived once more with the
    // macros in place.
    for (int32_t i = 0; i < kParameterCount; ++i)
        apply(i);
    // The voice count is set directly here, so the pending flag is cleared.
    _polyphonyChanged.store(false);
    setMaxVoices(_m.polyphony);
    return true;
}

void AnaloguePoly::applyRate(int l, float x)
{
    _m.lfoRate[l] = x;
    if (_m.lfoSyncOrDrift[l]) {
        // Sync or drift picks a note length at index round(19x): the default 0.524 gives 10.456,
        // index 10, a quarter note.
        const float length = kNoteLengths[std::min(int(19.0f * x + 0.5f), 19)];
        _m.lfoNoteLength[l] = length;
        _m.lfoIncrement[l] = _m.tempoFactor / length * 0.001f;
    } else {
        _m.lfoNoteLength[l] = 1.0f;
        // Free rate per sample is 39.98x² + 0.02 over the rate: 0.524 gives about 11 / sampleRate.
        _m.lfoIncrement[l] = (39.98f * x * x + 0.02f) / _sampleRate;
    }
    // Piecewise linear and continuous at 0.6 (both give 0.69); at x 1 it reaches 1.0.
    const float t = x < 0.6f ? 1.15f * x : 0.69f + 0.775f * (x - 0.6f);
    const float u = 1.0f - t;
    // Drift segment length in ticks: x = 1 gives 20, and x = 0 gives driftScale + 20, which is 520
    // at 44100.
    _m.driftSegment[l] = int32_t(_driftScale * u * u * u + 20.0f);
    // stepLfos reads and clears this and restarts its tick countdown.
    _driftRestart[l].store(true, std::memory_order_relaxed);
}

void AnaloguePoly::setParameter(int32_t i, float x)
{
    if (i < 0 || i >= kParameterCount) {
        // An out-of-range index still invalidates the randomizer's base.
        if (_randomizer)
            _randomizer->invalidateBase();
        return;
    }
    x = clamp01(x);
    const float previous = values[i];
    qxDSP::setParameter(i, x);
    _effective[i] = x;
    const qxParameterType* type = table()[i].type;
    // Index within a stepped type less its offset; 0 for continuous types.
    const int32_t idx = type && type->steps > 0 ? type->getIndex(x) - type->offset : 0;
    const float w = 2.0f * x - 1.0f;
    // Reads another parameter's stored raw value, not its bent one.
    auto macro = [this](int32_t m) { return float(values[m]); };
    // Records the bent value in _effective and returns it.
    auto bent = [&](float e) {
        _effective[i] = e;
        return e;
    };
    const float ln2over12 = kLn2 / 12.0f;
    // Only an Emphasis macro above 0.5 bends the oscillator mix: 0.8 gives 0.2, a d of -0.3,
    // lowering both levels.
    const float emphasisMacro = 1.0f - std::max(macro(EasyEmph), 0.5f);
    switch (i) {
    case EasyComplexity:
        // The row numbers are the table's ids; each macro case calls apply on the rows it bends.
        for (int32_t r : {17, 23, 13, 19, 27, 28})
            apply(r);
        break;
    case EasyTone: apply(30); break;
    case EasyPunch:
        apply(36);
        apply(40);
        break;
    case EasyLength:
        for (int32_t r : {37, 41, 39, 43, 42})
            apply(r);
        break;
    case EasyFat:
        for (int32_t r : {29, 33, 62})
            apply(r);
        break;
    case EasyContour:
        apply(34);
        apply(30);
        break;
    case EasyMod:
        for (int32_t r : {52, 54, 46, 47, 44, 50})
            apply(r);
        break;
    case EasyEmph:
        for (int32_t r : {31, 26, 27})
            apply(r);
        break;
    case Polyphony: {
        // Only flagged here; process releases the voices and sets the new count at the start of a
        // block.
        const int32_t n = std::clamp(idx + 1, 1, 8);
        if (n != _m.polyphony) {
            _m.polyphony = n;
            _polyphonyChanged.store(true, std::memory_order_release);
        }
        break;
    }
    case Doubling: _m.doubling = x > 0.5f; break;
    case DoublingDetune:
        _m.doublingDetune = 0.1f * x;
        _m.doublerRate = std::exp2(-0.2f * x / 12.0f);
        break;
    case GlideTime: _m.glide = tickCoefficient(x); break;
    case Osc1Range: {
        // Rounds to 0..5; 3 (the default 0.6) sits on the pitch base, and 5 is two octaves above
        // it.
        const int r = std::min(int(5.0f * x + 0.5f), 5);
        _m.osc1Wide = r == 0;
        _m.osc1RangePitch = r == 0 ? 0.0f : float(r - 3) * kLn2 + _lnPitchBase;
        // Fine depends on the range mode and pitch, so it is derived again.
        apply(Osc1Fine);
        break;
    }
    case Osc1Fine: {
        const float e = bent(macroBend(x, macro(EasyComplexity), 6, 1.0f));
        const float we = 2.0f * e - 1.0f;
        // Wide mode spans ±70 semitones linearly; otherwise ±12 on a w|w| curve, so e 0.75 gives
        // we 0.5 and +3 semitones.
        _m.osc1Pitch = _m.osc1Wide ? _lnPitchBase + 70.0f * we * kLn2 / 12.0f
                                   : _m.osc1RangePitch + 12.0f * we * std::fabs(we) * ln2over12;
        break;
    }
    // Maps 0..1 onto -0.9986..1.9914.
    case Osc1Shape: _m.osc1Shape = 2.99f * x - 0.9986f; break;
    case Osc1EnvShape: _m.osc1EnvShape = 3.0f * w * std::fabs(w); break;
    case Osc1Quad: _m.osc1Quad = x > 0.8f; break;
    case Osc1QuadDetune: _m.osc1QuadDetune = bent(macroBend(x, macro(EasyComplexity), 4, 1.0f)); break;
    case Osc2Range: {
        const int r = std::min(int(5.0f * x + 0.5f), 5);
        _m.osc2Lo = r == 0;
        // Lo mode takes its pitch from Osc2Fine alone.
        _m.osc2RangePitch = r == 0 ? 0.0f : (float(r) - 3.00123f) * kLn2 + _lnPitchBase;
        apply(Osc2Fine);
        break;
    }
    case Osc2Fine: {
        const float e = bent(macroBend(x, macro(EasyComplexity), 6, 1.0f));
        const float we = 2.0f * e - 1.0f;
        // In lo mode e runs from 0.01 Hz (log of 0.0005, times 20 Hz) at e 0 to 20 Hz at e 1,
        // since _lnLfoBase is the log of 20 Hz per sample.
        _m.osc2Pitch = _m.osc2Lo ? std::log(0.9995f * e * e + 0.0005f) + _lnLfoBase
                                 : _m.osc2RangePitch + 12.0f * we * std::fabs(we) * ln2over12;
        break;
    }
    case Osc2Shape: _m.osc2Shape = 2.99f * x - 0.9986f; break;
    case Osc2EnvShape: _m.osc2EnvShape = 3.0f * w * std::fabs(w); break;
    case Osc2Quad: _m.osc2Quad = x > 0.8f; break;
    case Osc2QuadDetune: {
        const float e = bent(macroBend(x, macro(EasyComplexity), 4, 1.0f));
        // Runs 0.5..32.5.
        _m.osc2QuadDetune = 32.0f * e * e + 0.5f;
        break;
    }
    case Osc2Sync: _m.osc2Sync = x > 0.8f; break;
    case Osc2Phase: _m.osc2Phase = x; break;
    case MixOsc1: {
        const float e = bent(macroBend(x, emphasisMacro, 0, 0.3f));
        // The tiny constant keeps the level above zero.
        _m.osc1Level = e * e + 1e-8f;
        // MixOsc2 and MixRing choose their bend from this level, so the Complexity rows are
        // applied again, and only when the raw value changed.
        if (previous != x)
            apply(EasyComplexity);
        break;
    }
    case MixOsc2: {
        float e = x;
        // Complexity bends osc 2 only while osc 1 is audible, and kind 1 leaves an osc 2 that is
        // off alone.
        if (macro(MixOsc1) > 0.1f)
            e = macroBend(e, macro(EasyComplexity), 1, 1.0f);
        e = bent(macroBend(e, emphasisMacro, 0, 0.3f));
        _m.osc2Level = e * e + 1e-8f;
        if (previous != x)
            apply(EasyComplexity);
        break;
    }
    case MixRing: {
        float e = x;
        if (macro(MixOsc1) + macro(MixOsc2) > 0.2f)
            e = bent(macroBend(e, macro(EasyComplexity), 1, 1.0f));
        _m.ringLevel = 2.0f * e * e;
        break;
    }
    case MixDrive: {
        const float e = bent(macroBend(x, macro(EasyFat), 0, 1.0f));
        _m.drive = 4.0f * e * e;
        // Asymmetry only above 0.5, reaching 0.4 at e 1.
        _m.driveAsym = e > 0.5f ? 0.8f * (e - 0.5f) : 0.0f;
        break;
    }
    case LpfCutoff: {
        const float e = macroBend(x, macro(EasyTone), 0, 1.0f);
        // The contour offset from LpfEnv, weighted by Env 1 Sustain, is taken off the toned
        // cutoff; k stays within 0..1.
        const float k = bent(std::clamp(e - macro(Env1Sus) * _m.contourOffset, 0.0f, 1.0f));
        _m.cutoff = 7.6009026f * k + _lnCutoffBase + 1.837877f;
        break;
    }
    case LpfReso: {
        const float e = bent(macroBend(x, macro(EasyEmph), 0, 1.0f));
        // e 1 gives zero damping.
        _m.damping = (1.0f - e) * (1.0f - e);
        break;
    }
    case LpfSlope: _m.slope = 3.999999f * x; break;
    case LpfDrive: {
        const float e = bent(macroBend(x, macro(EasyFat), 0, 1.0f));
        _m.satGain = 5.0f * e + 1.021f;
        _m.cascadeScale = e / 3.14159265f + 2.0f / 3.14159265f;
        _m.satAmount = e >= 0.5f ? 32.0f * (e - 0.5f) * (e - 0.5f) : 0.0f;
        break;
    }
    case LpfEnv: {
        const float e = bent(macroBend(x, macro(EasyContour), 5, 1.0f));
        const float we = 2.0f * e - 1.0f;
        // The Contour macro's shift of this row, which LpfCutoff subtracts, scaled by Env1Sus.
        const float offset = e - x;
        const bool changed = offset != _m.contourOffset;
        _m.contourOffset = offset;
        // Signed we|we| curve; full scale is ±ln 1000.
        _m.filterEnv = kLn1000 * we * std::fabs(we);
        // The cutoff is derived again only when the offset moved.
        if (changed)
            apply(LpfCutoff);
        break;
    }
    case LpfKey: _m.keyTrack = x; break;
    case Env1Att:
    case Env2Att: {
        const float e = bent(macroBend(x, macro(EasyPunch), 0, 0.75f));
        // The attack coefficient is halved against the other stages.
        _m.envCoefficient[i == Env1Att ? 0 : 1][0] = tickCoefficient(e) / 2.0f;
        break;
    }
    case Env1Dec:
    case Env2Dec: {
        const float e = bent(macroBend(x, macro(EasyLength), 0, 0.5f));
        _m.envCoefficient[i == Env1Dec ? 0 : 1][1] = tickCoefficient(e);
        break;
    }
    case Env1Rel:
    case Env2Rel: {
        const float e = bent(macroBend(x, macro(EasyLength), 0, 0.75f));
        _m.envCoefficient[i == Env1Rel ? 0 : 1][2] = tickCoefficient(e);
        break;
    }
    case Env1Sus:
        _m.envSustain[0] = x * x + 1e-8f;
        // The cutoff takes this sustain times the contour offset, so it is derived again on a
        // change.
        if (previous != x)
            apply(LpfCutoff);
        break;
    case Env2Sus: {
        // Only a Length macro below 0.5 bends sustain, lowering it; above that sustain is left
        // raw.
        const float e = macro(EasyLength) < 0.5f ? bent(macroBend(x, macro(EasyLength), 0, 1.0f)) : x;
        _m.envSustain[1] = e * e + 1e-8f;
        break;
    }
    case Env3StartLevel:
        // Maps the bent value onto -1..1.
        _m.env3StartLevel = 2.0f * bent(macroBend(x, macro(EasyMod), 5, 1.0f)) - 1.0f;
        break;
    case Env3AttackTime: _m.env3StartTime = 5000.0f * x * x; break;
    case Env3Slope1:
    case Env3Slope2: {
        const int n = i == Env3Slope1 ? 0 : 1;
        const float e = bent(macroBend(x, macro(EasyMod), 5, 0.2f));
        // s is 1 at the centre and 0 at either end, so a centred slope is the longest: 30100 for
        // slope 1, 10020 for slope 2.
        const float s = e >= 0.5f ? 2.0f - 2.0f * e : 2.0f * e;
        // Below the centre the slope runs down.
        _m.env3SlopeDown[n] = e < 0.5f;
        _m.env3SlopeTime[n] = n == 0 ? 30000.0f * s * s + 100.0f : 10000.0f * s * s + 20.0f;
        break;
    }
    case Env3Dest: _m.env3Dest = std::clamp(idx, 0, 10); break;
    case LFO1Dest: {
        const int r = std::min(int(4.0f * x + 0.5f), 4);
        static const int32_t codes[5] = {0, 1, 6, 8, 9};
        static const float scales[5] = {0.0f, kLn2, kLn1000, 1.0f, 1.0f};
        // The list position maps onto shared destination codes; the default 0.333 rounds to 1,
        // pitch, scaled by ln 2.
        _m.lfo1Code = codes[r];
        _m.lfo1Scale = scales[r];
        break;
    }
    case LFO1Depth: {
        const float e = bent(macroBend(x, macro(EasyMod), 0, 1.0f));
        _m.lfo1Depth = e * e + 1e-8f;
        break;
    }
    // Sources are numbered 1..4.
    case Mod1Source: _m.mod1Source = std::clamp(idx, 0, 3) + 1; break;
    case Mod1Depth: {
        const float e = bent(macroBend(x, macro(EasyMod), 5, 0.5f));
        const float we = 2.0f * e - 1.0f;
        // Signed, and scaled by the current destination, so Mod1Dest applies this row again.
        _m.mod1Depth = we * std::fabs(we) * codeScale(_m.mod1Code);
        break;
    }
    case Mod1Dest:
        _m.mod1Code = std::clamp(idx, 0, 6) + 1;
        apply(Mod1Depth);
        break;
    case Mod2Depth: {
        const float e = bent(macroBend(x, macro(EasyMod), 0, 1.0f));
        // Unsigned, e² scaled by the destination's scale.
        _m.lfo2Depth = e * e * codeScale(_m.lfo2Code);
        break;
    }
    case Mod2Dest:
        _m.lfo2Code = std::clamp(idx, 0, 6) + 1;
        apply(Mod2Depth);
        break;
    case LFO1DepthFade:
    case LFO2DepthFade: _m.lfoDepthFade[i - LFO1DepthFade] = x; break;
    case ModLfoMode:
    case ModLfo2Mode: {
        const int l = i - ModLfoMode;
        // Three modes: free up to 0.1, sync above 0.1, drift above 0.8; the rate row is applied
        // again because its mapping depends on the mode.
        _m.lfoDrift[l] = x > 0.8f;
        _m.lfoSyncOrDrift[l] = x > 0.1f;
        apply(ModLfoRate + l);
        break;
    }
    case ModLfoRate:
    case ModLfo2Rate: applyRate(i - ModLfoRate, x); break;
    case AmpShape: {
        const float fat = macro(EasyFat);
        // Fat up to 0.5 passes through, 0.5..0.8 holds neutral, and above 0.8 it rises to 1 at fat
        // 1 (0.9 gives 0.75).
        const float m = fat > 0.8f ? 0.5f + 2.5f * (fat - 0.8f) : std::min(fat, 0.5f);
        _m.ampShape = bent(macroBend(x, m, 0, 0.5f));
        break;
    }
    case AmpLevel:
        _m.ampLevel = x * x;
        // The gain is restored to ampLevel on controller 121.
        _m.ampLevelGain = x * x;
        break;
    case Width: _m.width = x; break;
    case Velo2Amp: _m.velo2Amp = x; break;
    case Velo2Hpf: _m.velo2Hpf = x; break;
    case Velo2Lpf: _m.velo2Lpf = x; break;
    default: break;
    }
    // Every accepted change invalidates the randomizer's base.
    if (_randomizer)
        _randomizer->invalidateBase();
}

// Returns a member copy whose type follows the current mode, so the pointer's type may change on
// later calls.
const qxParameterDescriptor* AnaloguePoly::getParameterDescriptor(int32_t index)
{
    switch (index) {
    case Osc1Fine:
        _rows[0].type = _m.osc1Wide ? static_cast<const qxParameterType*>(&types::fineWide()) : &types::fine();
        return &_rows[0];
    case Osc2Fine:
        _rows[1].type = _m.osc2Lo ? static_cast<const qxParameterType*>(&types::hz()) : &types::fine();
        return &_rows[1];
    case ModLfoRate:
    case ModLfo2Rate: {
        const int l = index - ModLfoRate;
        const float mode = values[ModLfoMode + l];
        // Shows note lengths only for a mode value strictly between 0.2 and 0.8.
        _rows[2 + l].type = mode > 0.2f && mode < 0.8f ? static_cast<const qxParameterType*>(&types::noteLengths())
                                                       : &types::hz();
        return &_rows[2 + l];
    }
    default: return qxDSP::getParameterDescriptor(index);
    }
}

void* AnaloguePoly::getProperty(uint32_t id, int32_t* size)
{
    // Each property answers a pointer to member data and its size in bytes; an unknown id answers
    // null and size 0.
    static_assert(sizeof(_effective) == 272, "property 77 is 68 floats");
    int32_t n = 0;
    void* answer = nullptr;
    if (id == 77) {
        answer = _effective;
        n = 272;
    } else if (id == zel::fourCC("CADi")) {
        answer = const_cast<int32_t*>(kDisplayInfo);
        n = int32_t(sizeof kDisplayInfo);
    } else if (id == zel::fourCC("CADs")) {
        // The meter is scaled to a 0..9 integer and kept in a member so the pointer stays valid.
        _meterAnswer = int32_t(9.0f * _meter);
        answer = &_meterAnswer;
        n = 4;
    } else if (id == zel::fourCC("esbf")) {
        answer = &_editState;
        n = 24;
    } else if (id == zel::fourCC("rand")) {
        answer = static_cast<AbstractRandomizerModel*>(_randomizer.get());
        n = 56;
    }
    if (size)
        *size = n;
    return answer;
}

float AnaloguePoly::transportPhase(float noteLength, int32_t extraFrames) const
{
    if (!streamInfo || noteLength <= 0.0f)
        return 0.0f;
    const double quartersPerSample = streamInfo->getQuartersPerSample();
    // Quarters since the bar start, plus extraFrames ahead.
    const double position = streamInfo->getPosition() - streamInfo->getBarStart() + extraFrames * quartersPerSample;
    // Maps one note length onto 0..2: note length 1 and position 2.25 give fmod 0.25 and p 0.5.
    double p = 2.0 * std::fmod(position, double(noteLength)) / double(noteLength);
    p = std::fmod(p, 2.0);
    // Negative positions are folded back into 0..2.
    if (p < 0.0)
        p += 2.0;
    return std::isfinite(p) ? float(p) : 0.0f;
}

void AnaloguePoly::transportChanged(uint32_t flags, double amount)
{
    if (streamInfo) {
        const float tempo = float(streamInfo->getTempo());
        if (std::isfinite(tempo) && tempo > 0.0f)
            _m.tempoFactor = tempo / 960.0f;
    }
    // The rates again with the new tempo (values only: no report from here).
    applyRate(0, values[ModLfoRate]);
    applyRate(1, values[ModLfo2Rate]);
    // Phases are realigned only for flag 4, or flag 8 with a jump above 1.5.
    if (!streamInfo || !((flags & 4) || ((flags & 8) && std::fabs(amount) > 1.5)))
        return;
    // Absolute position in samples.
    const double q = streamInfo->getSamplesPerQuarter() * streamInfo->getPosition();
    for (int l = 0; l < 2; ++l) {
        // The free LFO phase is where it would be had it run since position 0.
        const double p = std::fmod(double(_m.lfoIncrement[l]) * q, 2.0);
        _lfo[l].phase = std::isfinite(p) ? float(p) : 0.0f;
        const double d = std::fmod(q, 2.0);
        // The drift index becomes 0 or 1, so drift targets replay from the same point.
        _lfo[l].driftIndex = std::isfinite(d) ? int32_t(d) : 0;
    }
    for (Q2Voice* v = head; v; v = v->nextInUser) {
        auto* voice = static_cast<AnaloguePolyVoice*>(v);
        for (int l = 0; l < 2; ++l)
            if (_m.lfoSyncOrDrift[l])
                voice->syncLfo(l, transportPhase(_m.lfoNoteLength[l], 0) - 1.0f);
    }
}

void AnaloguePoly::stepLfos(int32_t frames)
{
    for (int l = 0; l < 2; ++l) {
        AnalogueLfoGenerator& g = _lfo[l];
        // A rate change makes the next sample start a drift tick at once.
        if (_driftRestart[l].exchange(false, std::memory_order_relaxed))
            g.tickCountdown = 1;
        if (_m.lfoDrift[l]) {
            const int32_t segment = _m.driftSegment[l];
            for (int32_t i = 0; i < frames; ++i) {
                // Ticks come every sampleRate * 0.001 samples, at least 1.
                if (--g.tickCountdown >= 1)
                    continue;
                g.tickCountdown = std::max(1, int32_t(_sampleRate * 0.001f));
                if (g.driftLeft < 1) {
                    g.driftPrev = g.driftTarget;
                    // a rises 0..399 over each 400 steps and is mirrored in the upper half of
                    // every 800, so the sequence depends only on driftIndex.
                    int32_t a = g.driftIndex % 400;
                    if (g.driftIndex % 800 > 400)
                        a = 400 - a;
                    // r lies in -1..1, so the target below lies in 0..1; a = 0 gives r = -1 and a
                    // target of 0.5.
                    const float r = std::fmod(1000.0f * std::sqrt(float(a)), 2.0f) - 1.0f;
                    ++g.driftIndex;
                    g.driftTarget = 0.5f + 2.0f * r * (1.0f - std::fabs(r));
                    g.driftLeft = segment;
                }
                --g.driftLeft;
            }
        } else if (_m.lfoSyncOrDrift[l]) {
            // Sync reads the phase at the end of this block.
            g.phase = transportPhase(_m.lfoNoteLength[l], frames);
        } else {
            const float p = std::fmod(g.phase + float(frames) * _m.lfoIncrement[l], 2.0f);
            // A non-finite phase restarts at 0.
            g.phase = std::isfinite(p) ? p : 0.0f;
        }
    }
}

int64_t AnaloguePoly::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    qxDSP::process(context, channels, frames, flags, offset);
    // The voice count changes at block start, before any voice renders; lines are returned first
    // since every voice is released.
    if (_polyphonyChanged.exchange(false, std::memory_order_acquire)) {
        for (Q2Voice* v = head; v; v = v->nextInUser)
            returnLine(static_cast<AnaloguePolyVoice*>(v)->delayLine);
        Q2VoiceUser::releaseAllVoices();
        setMaxVoices(_m.polyphony);
    }
    // Falls by 3 per second of audio, so a full meter empties in a third of a second.
    _meter = std::max(0.0f, _meter - 3.0f * float(frames) / _sampleRate);
    // Without both channels the block ends here and the LFOs are not stepped.
    if (frames <= 0 || !channels || !channels[0] || !channels[1])
        return 0;
    float* left = channels[0] + offset;
    float* right = channels[1] + offset;
    if (head && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    for (Q2Voice* q = head; q;) {
        // Taken before render, since killing a voice can unlink it.
        Q2Voice* after = q->nextInUser;
        auto* v = static_cast<AnaloguePolyVoice*>(q);
        // false means the voice has finished; its line goes back to the pool before the base class
        // kills it, without the fade used by killVoice.
        if (!v->render(left, right, frames)) {
            returnLine(v->delayLine);
            v->delayLine = nullptr;
            Q2VoiceUser::killVoice(v, nullptr);
        }
        q = after;
    }
    stepLfos(frames);
    return 0;
}

void AnaloguePoly::idle()
{
    qxDSP::idle();
    const int32_t dropped = _dropped.load(std::memory_order_relaxed);
    // Reports only the drops since the last report; midiEvent increments the atomic counter.
    if (dropped != _droppedReported) {
        q2Print(128, "AnaloguePoly: %d note(s) found no free voice", dropped - _droppedReported);
        _droppedReported = dropped;
    }
}

void AnaloguePoly::killAll()
{
    // Uses this module's killVoice, so each voice fades and gives back its line.
    for (Q2Voice* q = head; q; q = q->nextInUser)
        killVoice(q, nullptr);
}

void AnaloguePoly::killVoice(Q2Voice* voice, float*)
{
    if (!voice)
        return;
    auto* v = static_cast<AnaloguePolyVoice*>(voice);
    returnLine(v->delayLine);
    v->delayLine = nullptr;
    // Fades with the per-sample _killFade.
    v->kill(_killFade);
}

Q2Voice* AnaloguePoly::stealVoice(Q2Voice* voice)
{
    // Only this module's own voices hold its lines.
    if (voice && voice->owner == this) {
        auto* v = static_cast<AnaloguePolyVoice*>(voice);
        returnLine(v->delayLine);
        v->delayLine = nullptr;
    }
    return Q2VoiceUser::stealVoice(voice);
}

bool AnaloguePoly::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    const uint8_t status = bytes[0];
    const uint8_t kind = status & 0xF0;
    // 0x10 and 0x60 start a note from a record copied from the start of the bytes.
    if (kind == 0x10 || kind == 0x60) {
        // A negative float at 44 in a 0x60 record drops the note and any pending glide.
        if (kind == 0x60 && recordFloat(bytes, 44) < 0.0f) {
            _glidePending = 0;
            return false;
        }
        MonoNoteStack::Note record;
        std::memcpy(&record, bytes, sizeof record);
        AnaloguePolyVoice::Note note;
        note.key = bytes[1];
        note.velocity = bytes[2];
        note.keyOffset = record.keyOffset;
        note.pitchOffset = finiteOr(record.pitchOffset, 0.0f);
        note.gain = finiteOr(record.gain, 1.0f);
        float pan = 0.5f, cutoff = 1.0f, decay = 1.0f;
        if (kind == 0x60) {
            // Only 0x60 carries pan, cutoff and decay; the others keep the defaults above.
            pan = recordFloat(bytes, 32, 0.5f);
            cutoff = recordFloat(bytes, 36, 1.0f);
            decay = recordFloat(bytes, 40, 1.0f);
        }
        _noteStack.push(record);
        _lastNote = note.key;
        // Mono with a sounding voice retriggers it instead of starting another.
        if (_m.polyphony == 1 && head && head->state > 1) {
            static_cast<AnaloguePolyVoice*>(head)->retrigger(note);
        } else {
            Q2Voice* raw = allocateVoice(0, nullptr);
            auto* v = raw ? voiceManager->emplace<AnaloguePolyVoice>(raw) : nullptr;
            if (v) {
                v->delayLine = lendLine();
                // Glides from _glideFromNote only when controller 84 came first; -1 means no
                // glide.
                v->start(note, this, cutoff, decay, pan, _glidePending ? _glideFromNote : -1);
            } else {
                if (raw)
                    Q2VoiceUser::killVoice(raw, nullptr);
                // A failed start is counted and reported by idle.
                _dropped.fetch_add(1, std::memory_order_relaxed);
            }
        }
        // A glide applies to one note only.
        _glidePending = 0;
        return true;
    }
    if (kind == 0x80 || kind == 0x90) {
        const int32_t key = bytes[1];
        // A 0x80 with velocity 0x80 kills at once instead of releasing.
        const bool hard = kind == 0x80 && bytes[2] == 0x80;
        // The stack answers the note that should sound next, or null.
        const MonoNoteStack::Note* next = _noteStack.release(key);
        for (Q2Voice* q = head; q; q = q->nextInUser) {
            auto* v = static_cast<AnaloguePolyVoice*>(q);
            if (v->note != key + kNoteOffset || v->state <= 0)
                continue;
            if (hard) {
                killVoice(v, nullptr);
            } else if (_hold && v->state > 1) {
                // With the pedal down the voice is held until pedal up releases it.
                v->state = AnaloguePolyVoice::Held;
            } else if (_m.polyphony == 1 && next) {
                const MonoNoteStack::Note n = *next;
                // The next note is pushed back onto the stack as it takes over the voice.
                _noteStack.push(n);
                AnaloguePolyVoice::Note note;
                note.key = n.key;
                note.velocity = n.velocity;
                note.keyOffset = n.keyOffset;
                note.pitchOffset = finiteOr(n.pitchOffset, 0.0f);
                note.gain = finiteOr(n.gain, 1.0f);
                v->retrigger(note);
            } else {
                v->release();
            }
        }
        return true;
    }
    if (kind == 0xB0) {
        const int32_t controller = bytes[1];
        if (controller == 84) {
            // A value of 128 or more glides from the last note played.
            _glideFromNote = (bytes[2] < 128 ? int32_t(bytes[2]) : _lastNote) + kNoteOffset;
            _glidePending = 1;
        } else if (controller == 64) {
            const bool on = bytes[2] > 63;
            // Pedal up releases every held voice.
            if (_hold && !on)
                for (Q2Voice* q = head; q; q = q->nextInUser)
                    if (q->state == AnaloguePolyVoice::Held)
                        static_cast<AnaloguePolyVoice*>(q)->release();
            _hold = on;
        } else if (controller == 120 || controller == 123) {
            _noteStack.clear();
            killAll();
        } else if (controller == 121) {
            // Reset sends itself a pedal up first, so held voices are released.
            const uint8_t pedalUp[3] = {uint8_t(0xB0 | (status & 0x0F)), 64, 0};
            midiEvent(pedalUp, 0, 0);
            _m.ampLevelGain = float(_m.ampLevel);
            _m.pitchBend = _pitchBendRaw * kLn2 / 12.0f;
            _pressure = 0.0f;
        }
        return true;
    }
    if (kind == 0xD0) {
        const float d = float(bytes[1]);
        // Pressure is squared; 127 gives about 1.
        _pressure = d * d * 6.200012e-5f + 1e-8f;
        return true;
    }
    if (kind == 0x20) {
        // Per-key pitch: the float at 4 in semitones becomes a ratio, so 12 gives 2.
        const float ratio = std::exp(recordFloat(bytes, 4) * kLn2 / 12.0f);
        for (Q2Voice* q = head; q; q = q->nextInUser) {
            auto* v = static_cast<AnaloguePolyVoice*>(q);
            if (v->note == int32_t(bytes[1]) + kNoteOffset)
                v->pitchRatio = ratio;
        }
        return true;
    }
    if (kind == 0x30) {
        _pitchBendRaw = recordFloat(bytes, 8);
        // The raw bend is kept for controller 121; the model stores semitones as a natural-log
        // ratio.
        _m.pitchBend = bendSemitones(bytes) * kLn2 / 12.0f;
        return true;
    }
    // Any other kind goes unhandled.
    return false;
}

} // namespace Zel::Q2
