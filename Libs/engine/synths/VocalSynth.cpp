/*
 * Sings phoneme sequences by passing the audio of its child parts through lattice filters whose
 * reflection coefficients glide between per-phoneme targets. Notes and phoneme keys become queued
 * entries, each holding a delay in frames, a transition and a phoneme. process renders up to each
 * entry's delay and then calls applyPhoneme, which sets the filter targets and gain and sends a
 * note to the first child. renderSegment runs the first child into consonant buffers and later
 * children into voice buffers, filters the mix and adds a body high-pass. The text property is
 * parsed into a PhonemeSequence that is published through sequences and adopted when the first
 * note is held.
 */
#include "VocalSynth.h"

#include "FilterMath.h"
#include "Q2ModuleFactory.h"
#include "Q2PartArray.h"
#include "Q2Patch.h"
#include "SamplePlayback.h"
#include "qxSharedTypesBuild.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace VocalSynthTypes {
// Display types for the numeric parameters bound in table().
ZEL_SHARED_TYPE(qxParameterTypeOnOff, stereo, "%d", nullptr, 0, 1, 1)
ZEL_SHARED_TYPE(qxParameterTypeBiPercent, body, "%+.0f", "%", -100.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, formant, "%.2f", nullptr, -12.0f, 12.0f)
ZEL_SHARED_TYPE(qxParameterTypedB, fricatives, "%+.1f", "dB", -100.0f, 12.0f, "-Inf")
ZEL_SHARED_TYPE(qxParameterTypePercent, percent, "%.0f", "%", 0.0f, 100.0f)
} // namespace VocalSynthTypes

namespace {

// Reflection coefficients of the phonemes that carry formants.
constexpr float kW[VocalSynth::kOrder] = {-0.9649f, -0.2347f, 0.4795f, 0.1016f, 0.1605f, 0.2566f, 0.0807f, 0.0477f, 0.1712f, -0.0755f, -0.2858f, -0.1226f, -0.0268f, 0.1912f, 0.0802f, -0.0106f, -0.0374f, -0.075f, -0.0161f, 0.0965f};
constexpr float kOo[VocalSynth::kOrder] = {-0.9352f, -0.2691f, 0.033f, -0.0452f, 0.3126f, 0.4974f, -0.1349f, -0.3704f, 0.3218f, 0.1639f, -0.1361f, 0.2021f, 0.2444f, 0.0829f, 0.3287f, 0.1131f, -0.0155f, -0.0686f, -0.2354f, 0.0698f};
constexpr float kOe[VocalSynth::kOrder] = {-0.9463f, 0.0302f, 0.4714f, -0.0106f, 0.1783f, 0.0725f, -0.2046f, 0.0627f, 0.3139f, -0.1816f, 0.1184f, 0.2109f, 0.258f, 0.3189f, 0.1652f, -0.3353f, -0.2081f, -0.1519f, -0.0885f, -0.0649f};
constexpr float kO[VocalSynth::kOrder] = {-0.9393f, 0.5411f, 0.4077f, 0.202f, 0.5109f, 0.23f, -0.5727f, 0.0493f, -0.2947f, 0.2097f, 0.2525f, 0.16f, -0.0018f, 0.2208f, 0.1169f, -0.1923f, -0.0798f, -0.1403f, -0.0236f, -0.0071f};
constexpr float kOr[VocalSynth::kOrder] = {-0.963f, 0.4863f, 0.536f, 0.2672f, 0.6124f, 0.2588f, -0.3578f, 0.0008f, -0.4652f, 0.1012f, 0.0165f, 0.1222f, -0.0348f, 0.3579f, 0.1912f, -0.0491f, -0.0912f, 0.0102f, -0.0201f, -0.0708f};
constexpr float kEr[VocalSynth::kOrder] = {-0.9116f, -0.0018f, 0.2579f, 0.1965f, 0.2595f, 0.3048f, 0.0418f, -0.1037f, 0.4187f, -0.0448f, -0.1787f, 0.0178f, 0.1199f, 0.2301f, 0.0285f, -0.1815f, -0.2362f, -0.0794f, -0.1384f, -0.0053f};
constexpr float kA[VocalSynth::kOrder] = {-0.7857f, -0.1823f, 0.4369f, 0.0615f, 0.1874f, -0.0032f, -0.2269f, -0.2253f, 0.2464f, 0.1702f, -0.1113f, 0.1052f, 0.0904f, 0.1326f, -0.116f, -0.2442f, 0.052f, -0.0126f, 0.0102f, -0.0075f};
constexpr float kU[VocalSynth::kOrder] = {-0.7596f, -0.2325f, 0.5559f, 0.1169f, 0.1766f, 0.3897f, -0.4047f, -0.2127f, -0.0441f, 0.096f, 0.1636f, 0.0897f, 0.0052f, 0.0209f, 0.0384f, -0.3445f, -0.1118f, 0.0273f, -0.1653f, -0.0125f};
constexpr float kAh[VocalSynth::kOrder] = {-0.9049f, 0.3923f, 0.5406f, 0.1576f, 0.1827f, 0.198f, -0.1261f, -0.2309f, 0.0538f, -0.1548f, -0.1385f, 0.2639f, 0.1677f, 0.0476f, -0.0831f, -0.2501f, -0.1503f, 0.0158f, 0.0067f, -0.0621f};
constexpr float kAe[VocalSynth::kOrder] = {-0.8063f, 0.0941f, 0.3933f, -0.1277f, -0.0444f, 0.5226f, -0.0295f, 0.0484f, 0.0683f, -0.122f, -0.1099f, 0.3057f, -0.0041f, -0.3327f, 0.0547f, -0.1319f, -0.1406f, -0.0158f, 0.1228f, 0.0619f};
constexpr float kEh[VocalSynth::kOrder] = {-0.6991f, 0.5046f, -0.0444f, -0.259f, -0.0466f, -0.0338f, -0.1137f, 0.2134f, 0.0244f, -0.0234f, 0.3453f, 0.4281f, -0.2238f, -0.3213f, -0.1044f, -0.2172f, -0.1243f, 0.0109f, -0.0309f, -0.0411f};
constexpr float kI[VocalSynth::kOrder] = {-0.5868f, 0.0643f, -0.0417f, -0.2962f, -0.3088f, -0.0415f, -0.2888f, 0.4231f, 0.2943f, -0.2878f, 0.4376f, 0.3861f, -0.0486f, -0.2312f, -0.1844f, -0.1965f, -0.1219f, -0.0693f, -0.0045f, -0.0541f};
constexpr float kEe[VocalSynth::kOrder] = {-0.5125f, 0.021f, -0.2844f, -0.4872f, -0.1474f, -0.0445f, -0.4693f, 0.1559f, 0.4939f, 0.171f, 0.2479f, 0.534f, -0.1319f, -0.3483f, -0.1966f, -0.0636f, -0.0923f, -0.0369f, 0.0476f, 0.0091f};
constexpr float kY[VocalSynth::kOrder] = {-0.829f, -0.0084f, -0.2467f, -0.364f, -0.1719f, -0.0571f, -0.2796f, 0.3223f, 0.4896f, 0.0454f, 0.0893f, 0.2109f, -0.2653f, -0.0648f, 0.1551f, -0.0967f, 0.0708f, -0.1764f, 0.0296f, -0.0765f};
constexpr float kM[VocalSynth::kOrder] = {-0.8712f, -0.2911f, 0.0169f, -0.354f, -0.5595f, 0.2142f, 0.2797f, 0.1901f, 0.0797f, 0.0423f, 0.1004f, 0.1591f, 0.2128f, 0.0449f, 0.0486f, 0.1152f, 0.2f, 0.0595f, -0.0736f, -0.0138f};
constexpr float kN[VocalSynth::kOrder] = {-0.8647f, 0.0182f, -0.3148f, -0.5204f, -0.2891f, 0.5607f, 0.1839f, -0.1823f, 0.3224f, 0.138f, 0.3014f, -0.0202f, 0.0122f, -0.1564f, 0.0419f, -0.002f, -0.11f, -0.0503f, -0.0279f, 0.0877f};
constexpr float kL[VocalSynth::kOrder] = {-0.9292f, -0.1838f, -0.3604f, 0.1467f, 0.5226f, 0.5663f, -0.14f, -0.1647f, 0.1584f, -0.06f, -0.1558f, 0.175f, 0.1865f, 0.0303f, -0.1908f, -0.0995f, -0.1495f, 0.0409f, -0.104f, -0.1476f};
constexpr float kR[VocalSynth::kOrder] = {-0.9189f, 0.7217f, 0.3954f, -0.4826f, -0.4601f, 0.1397f, -0.11f, 0.0979f, 0.0988f, 0.2586f, 0.0095f, -0.0727f, -0.1139f, 0.0632f, 0.144f, 0.1789f, 0.0489f, -0.0925f, -0.1147f, -0.1504f};
constexpr float kNg[VocalSynth::kOrder] = {-0.813f, -0.4552f, -0.0156f, -0.3869f, -0.0501f, 0.476f, 0.1394f, -0.1647f, 0.0778f, 0.1356f, 0.0925f, -0.0959f, 0.0718f, -0.1608f, 0.0443f, 0.2638f, 0.0057f, -0.131f, -0.0746f, 0.1805f};
constexpr float kV[VocalSynth::kOrder] = {-0.8457f, -0.6814f, 0.0933f, 0.0886f, -0.0516f, 0.2672f, 0.1341f, -0.093f, 0.1267f, 0.1882f, 0.0796f, -0.1998f, 0.0955f, -0.0316f, -0.0008f, 0.1625f, -0.0271f, -0.1488f, -0.1184f, 0.2045f};

// Row order is the phoneme number used by keys, sequences, kOoIndex and kYIndex. Row 0 is the
// fallback for unknown names and out-of-range indices, and applyPhoneme treats phoneme 0 as
// silence. "v" and "z" share the kV coefficients.
const PhonemeRow kPhonemeTable[VocalSynth::kPhonemes] = {
    {"STOP", 50, 0, 0.0f, nullptr},
    {"w", 0, 0, 0.1262f, kW},
    {"oo", 0, 0, 0.269f, kOo},
    {"oe", 0, 0, 0.25f, kOe},
    {"o", 0, 0, 0.2922f, kO},
    {"or", 0, 0, 0.19f, kOr},
    {"er", 0, 0, 0.5701f, kEr},
    {"a", 0, 0, 0.6387f, kA},
    {"u", 0, 0, 0.5741f, kU},
    {"ah", 0, 0, 0.4369f, kAh},
    {"ae", 0, 0, 0.629f, kAe},
    {"eh", 0, 0, 0.5892f, kEh},
    {"i", 0, 0, 0.5347f, kI},
    {"ee", 0, 0, 0.37f, kEe},
    {"y", 0, 0, 0.2231f, kY},
    {"m", 0, 0, 0.1824f, kM},
    {"n", 0, 0, 0.2185f, kN},
    {"l", 0, 0, 0.1694f, kL},
    {"r", 0, 0, 0.1671f, kR},
    {"ng", 0, 0, 0.2977f, kNg},
    {"b", 14, 120, 0.0f, nullptr},
    {"p", 44, 0, 0.0f, nullptr},
    {"pf", 123, 0, 0.0f, nullptr},
    {"wh", 160, 0, 0.0f, nullptr},
    {"f", 96, 0, 0.0f, nullptr},
    {"v", 0, 120, 0.3f, kV},
    {"th", 109, 0, 0.0f, nullptr},
    {"dh", 90, 120, 0.0f, nullptr},
    {"d", 23, 120, 0.0f, nullptr},
    {"t", 63, 0, 0.0f, nullptr},
    {"ts", 109, 0, 0.0f, nullptr},
    {"s", 109, -120, 0.0f, nullptr},
    {"z", 0, -120, 0.3f, kV},
    {"j", 90, -120, 0.0f, nullptr},
    {"ch", 120, -120, 0.0f, nullptr},
    {"hc", 123, -120, 0.0f, nullptr},
    {"sh", 130, -120, 0.0f, nullptr},
    {"zh", 0, 0, 0.0f, nullptr},
    {"g", 40, -120, 0.0f, nullptr},
    {"k", 80, -120, 0.0f, nullptr},
    {"hk", 130, 0, 0.0f, nullptr},
    {"h", 109, 0, 0.0f, nullptr},
    {"START", 0, 0, 0.0f, nullptr},
};

// These must match the positions of "oo" and "y" in kPhonemeTable; queuePhoneme uses them as the
// lead-in for rows with a positive or negative locus.
constexpr int32_t kOoIndex = 2;
constexpr int32_t kYIndex = 14;
constexpr int32_t kMaxNumber = 1000000; // ms; larger numbers are clamped

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }
// Bytes that separate tokens (and end words): 1..32 and 128..255.
bool isBlank(uint8_t c) { return (c >= 1 && c <= 32) || c >= 128; }

// The next token's value from text[pos..size), or false at the end.
bool nextToken(const char* text, size_t size, size_t& pos, int32_t& value)
{
    // Any blank byte separates tokens, and a zero byte ends the text even before size.
    const auto* t = reinterpret_cast<const uint8_t*>(text);
    while (pos < size && isBlank(t[pos]))
        ++pos;
    if (pos >= size || t[pos] == 0)
        return false;
    // Numbers saturate, so "9999999" yields 1000000.
    if (isDigit(t[pos])) {
        int64_t v = 0;
        while (pos < size && isDigit(t[pos])) {
            v = std::min<int64_t>(v * 10 + (t[pos] - '0'), kMaxNumber);
            ++pos;
        }
        value = int32_t(v);
        return true;
    }
    const size_t start = pos;
    // A word is a run of printable ASCII non-digits, so "ah80" gives the phoneme "ah" and then 80.
    // An unknown word gives 0.
    while (pos < size && t[pos] > 32 && t[pos] < 128 && !isDigit(t[pos]))
        ++pos;
    value = VocalSynth::findPhoneme(text + start, pos - start);
    return true;
}


PhonemeSequence* defaultSequence()
{
    // The caller owns the allocation; a phoneme of -1 ends the step list.
    auto* s = new PhonemeSequence;
    s->steps[0] = {0, 10, 17};  // "l"
    s->steps[1] = {80, 25, 9};  // "ah"
    s->steps[2] = {0, 0, -1};
    return s;
}

} // namespace

const PhonemeRow& VocalSynth::phoneme(int32_t index)
{
    // Out-of-range indices read row 0.
    return kPhonemeTable[index >= 0 && index < kPhonemes ? index : 0];
}

int32_t VocalSynth::findPhoneme(const char* word, size_t length)
{
    for (int32_t i = 0; i < kPhonemes; ++i) {
        const char* name = kPhonemeTable[i].name;
        // The whole word must match, case-sensitively; no match gives 0.
        if (std::strlen(name) == length && std::memcmp(name, word, length) == 0)
            return i;
    }
    return 0;
}

void VocalSynth::parse(const char* text, size_t size, PhonemeSequence& into)
{
    size_t pos = 0;
    int32_t k = 0;
    int32_t v = 0;
    // Three tokens per step: phoneme, transition, the next step's delay.
    while (k < PhonemeSequence::kSlots - 1 && text && nextToken(text, size, pos, v)) {
        into.steps[k].phoneme = v;
        ++k;
        if (!nextToken(text, size, pos, v))
            break;
        into.steps[k - 1].transition = v;
        if (!nextToken(text, size, pos, v))
            break;
        into.steps[k].delay = v;
    }
    // With null or empty text, this makes steps[0] the terminator.
    into.steps[k].phoneme = -1;
}

const qxParameterDescriptor* VocalSynth::table()
{
    using namespace VocalSynthTypes;
    // The text row is left out of the numeric bind (kParameterCount - 1) and reaches the part only
    // through setProperty and getProperty.
    static const qxParameterDescriptor rows[kParameterCount] = {
        {Stereo, "Stereo", 0, 0.0f, "Stereo", &VocalSynthTypes::stereo(), "", 0},
        {Body, "Body", 0, 0.5f, "Body", &body(), "", 0},
        {Formant, "Formant", 0, 0.5f, "Formant", &formant(), "", 0},
        {Fricatives, "Fricatives", 0, 0.5f, "Fricatives", &fricatives(), "", 0},
        {StopLength, "StopLength", 0, 0.0f, "Stop Length", &percent(), "", 0},
        {Test1, "Test1", 0, 0.25f, "a", &percent(), "", 0},
        {Test2, "Test2", 0, 0.25f, "b", &percent(), "", 0},
        {Test3, "Test3", 0, 0.25f, "fric filt", &percent(), "", 0},
        {PhonemeText, "PhonemeSequence", int32_t(zel::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, 0},
    };
    return rows;
}

VocalSynth::VocalSynth(qxDSP* parent, qxStreamInfo* info) : Q2MidiPart(parent, info)
{
    bindParameterTable(table(), kParameterCount - 1, kParameterCount);
    // Published before prepare so that a note always finds a sequence.
    sequences.publish(defaultSequence());
    prepare(nullptr);
}

VocalSynth::~VocalSynth() = default;

qxDSP* VocalSynth::create(qxDSP* parent, qxStreamInfo* info) { return new VocalSynth(parent, info); }

bool VocalSynth::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    held.clear();
    sampleRate = sampleRateOf(streamInfo);
    blockSize = streamInfo && streamInfo->getBlockSize() > 0 ? streamInfo->getBlockSize() : 512;
    for (auto& b : scratch)
        b.assign(size_t(blockSize), 0.0f);
    // Halves the rate above 64 kHz and doubles divisions each time. At 44100 Hz, r stays 44100, n
    // = 3 and rateFactor is 1. At 96000 Hz, r = 48000, n = 6 and rateFactor is 0.91875, which
    // formantFactor then includes.
    int32_t n = 3;
    float r = sampleRate;
    while (r > 64000.0f) {
        r *= 0.5f;
        n *= 2;
    }
    divisions = n;
    rateFactor = r > 46000.0f ? 0.91875f : 1.0f;
    for (LatticeFilter& l : lattice) {
        // Each lattice reads the shared coefficients and gain, so both channels follow the same
        // glide.
        l.resize(coefficients, kOrder, &gain, n);
        l.clear();
    }
    smoothing = 0.05f;
    silence = false;
    gate = 1.0f;
    dryGain = filteredGain = 1.0f;
    highpass[0] = highpass[1] = 0.0f;
    // One control tick per millisecond, at least one frame: 48 frames at 48000 Hz.
    interval = countdown = std::max(int32_t(sampleRate * 0.001f), 1);
    // For 100 ms after prepare, renderSegment keeps the output marked as not silent.
    outputActive = int32_t(sampleRate * 0.1f);
    for (int32_t i = 0; i < kParameterCount - 1; ++i)
        setParameter(i, values[i]);
    // Matching lastStereo stops the first renderSegment from clearing the right lattice.
    lastStereo = stereo;
    clearQueue();
    lastPhoneme = 0;
    // The queue starts with a silence entry that the first process applies at once.
    queuePhoneme(0, 0, 0);
    return true;
}

void VocalSynth::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount - 1)
        return;
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    if (index == Body)
        bodyCoefficient = warpCoefficient(std::exp(6.4f - 2.2f * value) / sampleRate);
    else if (index == Formant)
        formantFactor = (0.66f * value + 0.67f) * rateFactor;
    else if (index == Stereo)
        stereo = value > 0.5f;
}

bool VocalSynth::setProperty(uint32_t id, const void* data, uint32_t size)
{
    if (id == uint32_t(PhonemeText)) {
        if (!data || size == 0)
            return false;
        const char* chars = static_cast<const char*>(data);
        // strnlen stops at the first zero byte; input shorter than two bytes clears the text.
        text = size < 2 ? std::string() : std::string(chars, strnlen(chars, size));
        PhonemeSequence* taken = nullptr;
        // The sequence handed back in taken is deleted here, after finishChange has published its
        // replacement.
        const PhonemeSequence* base = sequences.beginChange(&taken);
        // Starts from a copy of the current sequence; parse then overwrites from step 0 and writes
        // a terminator.
        auto* next = base ? new PhonemeSequence(*base) : defaultSequence();
        next->nextRetired = nullptr;
        parse(text.data(), text.size(), *next);
        sequences.finishChange(next);
        delete taken;
        return true;
    }
    return Q2MidiPart::setProperty(id, data, size);
}

void* VocalSynth::getProperty(uint32_t id, int32_t* size)
{
    if (id == uint32_t(PhonemeText) && !text.empty()) {
        // The size counts the terminator; the pointer stays valid until the text is next replaced.
        if (size)
            *size = int32_t(text.size()) + 1;
        return text.data();
    }
    if (size)
        *size = 0;
    return nullptr;
}

void VocalSynth::push(int32_t frames, int32_t transition, int32_t phoneme)
{
    // One slot always stays empty so that equal indices mean empty; at most kQueueSize - 1 entries
    // fit.
    const int32_t next = (writeIndex + 1) % kQueueSize;
    if (next == readIndex)
        return; // full: the new entry is dropped
    queue[writeIndex] = {frames, transition, phoneme};
    writeIndex = next;
}

void VocalSynth::queuePhoneme(int32_t delay, int32_t transition, int32_t p)
{
    const PhonemeRow& row = phoneme(p);
    // Rows with a nonzero duration go through up to four steps: a release of the previous sound, a
    // locus lead-in, the phoneme itself and a timed re-apply.
    if (row.duration > 0) {
        // After a zero-duration phoneme other than silence, the previous sound first fades to
        // silence with transition 120. A request for silence ends there; any other phoneme follows
        // after a delay of 50.
        if (lastPhoneme != 0 && phoneme(lastPhoneme).duration == 0) {
            push(framesOf(delay), 120, 0);
            if (p == 0) {
                lastPhoneme = 0;
                return;
            }
            delay = 50;
        }
        if (row.locus != 0) {
            // Locus lead-in: "oo" for a positive locus, "y" for a negative one, placed at the
            // requested delay. The phoneme itself then follows at once.
            push(framesOf(delay), 0, row.locus > 0 ? kOoIndex : kYIndex);
            delay = 0;
        }
        push(framesOf(delay), transition, p);
        const float stop = values[StopLength];
        // A StopLength of at least 0.01 overrides the row's duration, so 0.5 gives 100. This entry
        // re-applies p with transition 0 after that time.
        push(framesOf(stop >= 0.01f ? int32_t(200.0f * stop) : row.duration), 0, p);
    } else {
        int32_t t = transition;
        const char* name = row.name;
        // The transition from silence is immediate. "l" and "r" use 30, and "m", "n" and "ng" use
        // 10, whatever the caller passed.
        if (lastPhoneme == 0)
            t = 0;
        else if (!std::strcmp(name, "l") || !std::strcmp(name, "r"))
            t = 30;
        else if (!std::strcmp(name, "m") || !std::strcmp(name, "n") || !std::strcmp(name, "ng"))
            t = 10;
        push(framesOf(delay), t, p);
    }
    lastPhoneme = p;
}

void VocalSynth::applyPhoneme(int32_t transition, int32_t p)
{
    lastApplied.store(p, std::memory_order_relaxed);
    // Silence only drives the gate toward zero; the filter targets stay as they were.
    if (p == 0) {
        silence = true;
        return;
    }
    const PhonemeRow& row = phoneme(p);
    if (row.gain != 0.0f && row.coefficients) {
        targetGain = row.gain;
        // Glide fraction per tick: transition 20 gives 1 − exp(−0.085) ≈ 0.082, and transition 0
        // jumps at the next tick.
        smoothing = transition >= 1 ? 1.0f - std::exp(-1.7f / float(transition)) : 1.0f;
        const float factor = formantFactor;
        for (int32_t k = 0; k < kOrder; ++k) {
            // Formant resampling: with factor 1.33, k = 10 reads position 13.3, 30% of the way
            // from coefficient 13 to 14. Positions past kOrder - 2 use the last coefficient.
            const float position = float(k) * factor;
            const int32_t i = int32_t(position);
            if (i > kOrder - 2) {
                targets[k] = row.coefficients[kOrder - 1];
            } else {
                const float f = position - float(i);
                targets[k] = row.coefficients[i] + (row.coefficients[i + 1] - row.coefficients[i]) * f;
            }
        }
        silence = false;
    }
    // Fricatives 0.5 gives f = 1; with Test3 at 0.25 the filtered share is 0.25 and the dry share
    // 0.75. Rows without coefficients still reach this step and the child note.
    const float fricatives = values[Fricatives];
    const float f = 4.0f * fricatives * fricatives;
    filteredGain = f * values[Test3];
    dryGain = f - filteredGain;
    // The child directly after this entry, if it takes MIDI and is not muted, gets a note at the
    // phoneme number plus kConsonantKeyOffset.
    if (ownEntry && ownEntry->childCount > 0) {
        PartSlot* first = ownEntry[1].slot;
        if (first && first->part && first->receivesMidi && !first->muted.load(std::memory_order_relaxed)) {
            const uint8_t on[3] = {0x90, uint8_t(p + kConsonantKeyOffset), 64};
            first->part->midiEvent(on, 0, 0);
        }
    }
}

bool VocalSynth::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    const uint8_t status = bytes[0];
    const uint8_t kind = status & 0xF0;
    const int32_t key = bytes[1];
    // Engine note records and raw note messages are treated alike, and velocity 0 counts as an
    // off.
    const bool on = (status == 0x10 || kind == 0x90) && bytes[2] > 0;
    const bool off = kind == 0x80 || ((status == 0x10 || kind == 0x90) && bytes[2] == 0);
    if (on) {
        if (key >= kFirstPhonemeKey) {
            if (key <= kLastPhonemeKey)
                queuePhoneme(0, int32_t(std::exp(5.7f - 0.03f * float(bytes[2]))), key - kFirstPhonemeKey);
            return true;
        }
        if (held.empty()) {
            // Only the first held note starts a sequence, and adopt picks up the latest published
            // text. Steps whose phoneme number is kPhonemes or more are skipped without ending the
            // list.
            sequences.adopt();
            if (const PhonemeSequence* s = sequences.getCurrent()) {
                for (int32_t i = 0; i < PhonemeSequence::kSlots && s->steps[i].phoneme >= 0; ++i)
                    if (s->steps[i].phoneme < kPhonemes)
                        queuePhoneme(s->steps[i].delay, s->steps[i].transition, s->steps[i].phoneme);
            }
        }
        held.addNote(key);
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    }
    if (off) {
        if (key >= kFirstPhonemeKey)
            return true;
        // Releasing the last held note drops the pending entries and fades to silence with
        // transition 20.
        if (held.removeNote(key) == 0) {
            clearQueue();
            queuePhoneme(0, 20, 0);
        }
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    }
    return Q2MidiPart::midiEvent(bytes, bus, flag);
}

int64_t VocalSynth::process(float**, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    int32_t done = 0;
    while (done < frames) {
        const bool pending = readIndex != writeIndex;
        // No segment exceeds blockSize, the size of the scratch buffers.
        int32_t segment = std::min(frames - done, blockSize); // the scratch buffers hold a block
        if (pending)
            segment = std::clamp(queue[readIndex].frames, 0, segment);
        if (segment > 0) {
            renderSegment(channels, segment, flags, offset + done);
            done += segment;
            if (pending)
                queue[readIndex].frames -= segment;
        }
        // The entry is applied at the sample where its delay ends, so phoneme changes fall on
        // exact samples within the block.
        if (pending && queue[readIndex].frames <= 0) {
            const QueueEntry e = queue[readIndex];
            readIndex = (readIndex + 1) % kQueueSize;
            applyPhoneme(e.transition, e.phoneme);
        }
    }
    return 0;
}

void VocalSynth::renderSegment(float** channels, int32_t n, uint32_t* flags, int32_t offset)
{
    float* consonant[kMaxProcessChannels] = {scratch[0].data(), scratch[1].data()};
    float* voice[kMaxProcessChannels] = {scratch[2].data(), scratch[3].data()};
    // Further channels (as many as the flags say) are the part's own outputs.
    const int32_t count = flags ? Q2Patch::channelCountFromFlags(*flags) : 2;
    // Extra channels point straight into the host outputs at offset, so both groups of children
    // write there.
    for (int32_t c = 2; c < count; ++c)
        consonant[c] = voice[c] = channels[c] ? channels[c] + offset : nullptr;
    uint32_t childFlags = flags ? *flags : 0;
    if (ownEntry && patch) {
        const int32_t subtree = ownEntry->childCount;
        bool first = true;
        // Walks direct children only, skipping each child's subtree by its childCount. The first
        // child feeds the consonant buffers and the rest feed the voice buffers.
        for (int32_t k = 1; k <= subtree;) {
            PartEntry* child = ownEntry + k;
            if (!child->slot)
                break;
            patch->processParts(child, first ? consonant : voice, n, &childFlags, 0);
            first = false;
            k += child->childCount + 1;
        }
    }
    const bool split = stereo;
    // Switching stereo resets the right filter so that it starts from rest.
    if (split != lastStereo) {
        lastStereo = split;
        highpass[1] = 0.0f;
        lattice[1].clear();
    }
    const float body = bodyCoefficient;
    float* outL = channels[0] + offset;
    float* outR = channels[1] + offset;
    float* cL = scratch[0].data();
    float* cR = scratch[1].data();
    float* vL = scratch[2].data();
    float* vR = scratch[3].data();
    for (int32_t i = 0; i < n; ++i) {
        // Control tick: gain, coefficients and gate each glide by their fraction once every
        // interval frames.
        if (--countdown <= 0) {
            countdown = interval;
            gain += (targetGain - gain) * smoothing;
            for (int32_t k = 0; k < kOrder; ++k)
                coefficients[k] += (targets[k] - coefficients[k]) * smoothing;
            // On silence the gate falls toward 1e-8, not zero, losing 10% of its distance per
            // tick.
            gate += ((silence ? 1e-8f : 1.0f) - gate) * 0.1f;
        }
        const float yL = lattice[0].tick(cL[i] * filteredGain + gate * vL[i] + 1e-8f);
        const float hL = yL - highpass[0];
        highpass[0] += hL * body;
        // In mono the right output repeats the left filtered signal.
        float hR = hL;
        if (split) {
            const float yR = lattice[1].tick(vR[i] * gate + cR[i] * filteredGain + 1e-8f);
            hR = yR - highpass[1];
            highpass[1] += hR * body;
        }
        // Consonant audio is also mixed in dry by dryGain, besides its filtered share.
        outL[i] += cL[i] * dryGain + hL;
        outR[i] += cR[i] * dryGain + hR;
        // Scratch is cleared for the next segment's children.
        cL[i] = cR[i] = vL[i] = vR[i] = 0.0f;
    }
    if (outputActive > 0) {
        outputActive -= n;
        if (flags)
            *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    }
    // A child that is not silent also marks this part as not silent.
    if (flags && !(childFlags & zelPlugin::kProcessOutputSilent))
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
}

} // namespace Zel::Q2
