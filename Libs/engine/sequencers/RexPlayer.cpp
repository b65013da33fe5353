/*
 * Implements a slice-loop player on the queued MIDI part: its parameters, four step variations and
 * the property calls an editor uses to load, edit, randomize and display them. Each variation is a
 * sorted list of steps, each with a ready engine-note record and a beat position; source holds the
 * imported or set state and edit.working the edited one, which publish hands over through handover
 * and may flag for a resync. setParameter turns normalized values into member settings, some
 * changes only raising an atomic request flag. importFile builds all four variations from a
 * sample's markers, and randomize rewrites the current one from its source.
 */
#include "RexPlayer.h"
#include "PartContent.h"
#include "PositionSort.h"

#include "Q2ContentPool.h"
#include "Q2Instance.h"
#include "Q2Patch.h"
#include "q2ContentItem.h"
#include "q2Sample.h"
#include "qxSharedTypes.h"
#include "zelByteOrder.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelLogging.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Zel::Q2 {

namespace RP = RexPlayerParameters;

namespace {

// Type tag of the text-valued descriptor rows: the variation names and the import path.
constexpr int32_t kRexText = int32_t(zel::fourCC("text"));
// These tables are indexed by the option of a list parameter, their entries following the order of
// its labels in table(); each lookup clamps the option first.
constexpr float kRexSpeedFactors[3] = {0.5f, 1.0f, 2.0f};
// Slices Only maps to 128, one past the highest MIDI key.
constexpr int32_t kSplitKeys[8] = {0, 24, 36, 48, 60, 72, 84, 128};
constexpr float kRexSwingUnits[4] = {0.125f, 0.25f, 0.5f, 1.0f};
constexpr float kRexQuantizeGrids[4] = {0.125f, 0.1667f, 0.25f, 0.3333f};
// Per randomize call: segment swap, key repeat, key reassign.
constexpr bool kRexStyles[10][3] = {{0, 0, 1}, {0, 1, 1}, {0, 1, 1}, {1, 0, 0}, {0, 0, 1},
                                 {1, 0, 1}, {0, 1, 1}, {1, 1, 0}, {0, 0, 1}, {1, 1, 1}};
// A swap that never meets its exit test still ends after this many tries.
constexpr int32_t kRexMaxSwapTries = 256;

// Id and label of each variation row and name row, indexes 0..3.
const char* const kVariationIds[4] = {"VARIATION1", "VARIATION2", "VARIATION3", "VARIATION4"};
const char* const kVariationLabels[4] = {"Variation 1", "Variation 2", "Variation 3", "Variation 4"};
const char* const kRexNameIds[4] = {"VARIATIONNAME1", "VARIATIONNAME2", "VARIATIONNAME3", "VARIATIONNAME4"};
const char* const kRexNameLabels[4] = {"Variation Name 1", "Variation Name 2", "Variation Name 3", "Variation Name 4"};

void sortSteps(RexVariation& v, int32_t n)
{
    sortByPosition(v.steps, n);
}

// The smallest gap between the first n steps, the gap from the last to
// the loop end included.
float rexSmallestGap(const RexVariation& v, int32_t n, float loopEnd)
{
    // Needs n >= 1, as it reads step n-1. Example: positions 0, 0.5, 1.25 with loop end 2 give
    // min(0.75, 0.5, 0.75) = 0.5.
    float gap = loopEnd - v.steps[n - 1].position;
    for (int32_t i = 1; i < n; ++i)
        gap = std::min(gap, v.steps[i].position - v.steps[i - 1].position);
    return gap;
}

} // namespace

RexStep RexStep::ofSlice(int32_t slice, float position)
{
    // Starts zeroed, so unset record bytes and flags are 0.
    RexStep s{};
    s.record[0] = QueuedMidiEvent::EngineNote;
    // Byte 1 holds the key, one per slice from kFirstKey; bytes 12..15 take a native float 1.0 and
    // 20..23 the slice index, little-endian.
    s.record[1] = uint8_t(kFirstKey + slice);
    s.record[2] = 100;
    const float one = 1.0f;
    std::memcpy(s.record + 12, &one, 4);
    zel::storeLE32(s.record + 20, uint32_t(slice));
    s.position = position;
    return s;
}

int32_t rexPlayableCount(const RexVariation& v, float loopLength)
{
    int32_t n = 0;
    // Counts leading steps only, so it relies on sorted steps; 0.05 beat of slack lets a step
    // close to the end count: with loop length 4, a step at 3.95 counts and one at 3.96 does not.
    while (n < v.count && v.steps[n].position + 0.05f <= loopLength)
        ++n;
    return n;
}

const qxParameterDescriptor* RP::table()
{
    static const qxParameterTypeString splitType(
        "Loop Only|Loop from C0|Loop from C1|Loop from C2|Loop from C3|Loop from C4|Loop from C5|Slices Only");
    static const qxParameterTypeString speedType("Half|Normal|Double");
    static const qxParameterTypeString swingType("1/32|1/16|1/8|1/4");
    static const qxParameterTypeString variationType("Variation 1|Variation 2|Variation 3|Variation 4");
    static const qxParameterTypeString gridType("1/32|1/32T|1/16|1/16T");
    static const qxParameterTypeString syncType("Off|On");
    static const qxParameterTypeString lengthType("Original|1 Bar|2 Bar|3 Bar|4 Bar");
    static const qxParameterDescriptor* rows = [] {
        // Rows after Length start zeroed and are filled below: the variation rows with no type,
        // and the name and import rows as text.
        static qxParameterDescriptor r[kCount] = {
            {Latch, "Latch", 0, 0.0f, "Latch On/Off", &EngineTypes::onOff(), nullptr, 0},
            {Speed, "Speed", 0, 0.5f, "Speed", &speedType, nullptr, 0},
            {SplitMode, "SplitMode", 0, 0.3f, "Split Mode", &splitType, nullptr, 0},
            {Keytrack, "Keytrack", 0, 1.0f, "Keytracking", &EngineTypes::percent(), nullptr, 0},
            {Retrigger, "Retrigger", 0, 0.0f, "Retrigger", &EngineTypes::onOff(), nullptr, 0},
            {SwingDepth, "SwingDepth", 0, 0.0f, "Swing", &EngineTypes::percent(), nullptr, 0},
            {SwingMode, "SwingMode", 0, 0.33f, "Swing Mode", &swingType, nullptr, 0},
            {CurVariation, "CurVariation", 0, 0.0f, "Current Variation", &variationType, nullptr, 0},
            {HQDepth, "HQDepth", 0, 0.0f, "Quantize Depth", &EngineTypes::percent(), nullptr, 0},
            {HQGrid, "HQGrid", 0, 0.0f, "Quantize Grid", &gridType, nullptr, 0},
            {HostSync, "HostSync", 0, 0.0f, "Host Sync", &syncType, nullptr, 0},
            {Length, "Length", 0, 0.4f, "Loop Length", &lengthType, nullptr, 0},
        };
        for (int32_t i = 0; i < RexPlayer::kVariations; ++i) {
            r[Variation1 + i] = {Variation1 + i, kVariationIds[i], 0, 0.0f, kVariationLabels[i], nullptr, nullptr, 0};
            r[VariationName1 + i] = {VariationName1 + i, kRexNameIds[i], kRexText, 0.0f, kRexNameLabels[i],
                                     nullptr, nullptr, 0};
        }
        r[ImportRexFile] = {ImportRexFile, "IMPORT_REXFILE", kRexText, 0.0f, "Import RexFile", nullptr, nullptr, 0};
        return r;
    }();
    return rows;
}

namespace {
// Calling it during static initialization builds the table at load.
[[maybe_unused]] const qxParameterDescriptor* const rexTableAtLoad = RP::table();
} // namespace

qxDSP* RexPlayer::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new RexPlayer(parent, streamInfo); }

RexPlayer::RexPlayer(qxDSP* owner, qxStreamInfo* info) : Q2MidiPartArp(owner, info)
{
    bindParameterTable(RP::table(), RP::kPublic, RP::kCount);
    // Each public parameter is set to its stored value once, so the derived members match the
    // table.
    for (int32_t i = 0; i < RP::kPublic; ++i)
        setParameter(i, getParameter(i));
    for (int32_t v = 0; v < kVariations; ++v) {
        std::snprintf(names[v], sizeof names[v], "Variation %d", int(v + 1));
        // Default variations: 16 slices a quarter beat apart in a 4-beat loop.
        source[v].count = 16;
        source[v].length = 4.0f;
        for (int32_t i = 0; i < 16; ++i)
            source[v].steps[i] = RexStep::ofSlice(i, 0.25f * float(i));
    }
    readTiming();
}

float RexPlayer::loopLengthOf(float firstLength) const
{
    // Option 0 (Original) keeps the first length; option n gives n bars capped at it: with
    // barLength 4 and option 2, a 16-beat loop gives 8 and a 6-beat loop 6.
    const int32_t option = lengthOption;
    if (option <= 0)
        return firstLength;
    const float bars = float(option) * barLength;
    return bars < firstLength ? bars : firstLength;
}

bool RexPlayer::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    // Parameters are applied again before timing and loop are read, then playback stops.
    for (int32_t i = 0; i < RP::kPublic; ++i)
        setParameter(i, getParameter(i));
    readTiming();
    refreshLoop();
    stop();
    return true;
}

void RexPlayer::setParameter(int32_t index, float value)
{
    // Out-of-range indexes are ignored, and values are clamped to 0..1 before they are stored.
    if (index < 0 || index >= totalCount)
        return;
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    // Rows without a type, such as the variation and name rows, give option 0.
    const int32_t option = table[index].type ? table[index].type->getIndex(value) : 0;
    switch (index) {
    case RP::Latch:
        latch = value > 0.5f;
        // Only turning latch off raises latchOffRequest.
        if (!latch)
            latchOffRequest.store(true);
        break;
    case RP::Speed:
        // Each clamp keeps an option beyond the list inside its table.
        speedFactor = kRexSpeedFactors[std::clamp(option, 0, 2)];
        timingRequest.store(true);
        break;
    case RP::SplitMode:
        splitKey = kSplitKeys[std::clamp(option, 0, 7)];
        break;
    case RP::Keytrack:
        keytrack = value;
        break;
    case RP::Retrigger:
        retrigger = value > 0.5f;
        break;
    case RP::SwingDepth:
        swingDepth = value;
        break;
    case RP::SwingMode:
        swingUnit = kRexSwingUnits[std::clamp(option, 0, 3)];
        break;
    case RP::CurVariation:
        // Changes to which steps play, or where, raise resyncRequest; speed raises timingRequest,
        // while split mode, keytrack, retrigger, swing and host sync raise nothing.
        currentVariation = std::clamp(option, 0, kVariations - 1);
        resyncRequest.store(true);
        break;
    case RP::HQDepth:
        quantizeDepth = value;
        resyncRequest.store(true);
        break;
    case RP::HQGrid:
        quantizeGrid = kRexQuantizeGrids[std::clamp(option, 0, 3)];
        resyncRequest.store(true);
        break;
    case RP::HostSync:
        // Only the On option, index 1, enables host sync.
        hostSync = option == 1;
        break;
    case RP::Length:
        lengthOption = std::clamp(option, 0, 4);
        resyncRequest.store(true);
        break;
    default:
        break;
    }
}

void RexPlayer::publish(bool resync)
{
    // The whole edit state is published whether or not a resync is asked for.
    handover.publish(edit);
    if (resync)
        resyncRequest.store(true);
}

namespace {

// A variation in compact form, or false when it does not fit the record,
// has a length outside kMinLength..kMaxLength, a position outside
// 0..kMaxLength (a step far before the loop would come due at once on
// every pass) or a key above 127.
bool readVariation(const void* data, uint32_t size, RexVariation& out)
{
    // Layout: count (int32) at 0, length (float) at 4, then count raw RexStep structs from 8, all
    // in native byte order; more than a full RexVariation is refused.
    if (!data || size < 8 || size > sizeof(RexVariation))
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    RexVariation v{};
    std::memcpy(&v.count, bytes, 4);
    std::memcpy(&v.length, bytes + 4, 4);
    // The count is range-checked before the step bytes it implies are compared with size.
    if (v.count < 0 || v.count > RexVariation::kMaxSteps || uint32_t(v.compactSize()) > size)
        return false;
    // The negated range tests also refuse a NaN length or position.
    if (!(v.length >= RexVariation::kMinLength && v.length <= RexVariation::kMaxLength))
        return false;
    std::memcpy(v.steps, bytes + 8, size_t(v.count) * sizeof(RexStep));
    for (int32_t i = 0; i < v.count; ++i)
        if (!(v.steps[i].position >= 0.0f && v.steps[i].position <= RexVariation::kMaxLength) ||
            v.steps[i].key() > 127)
            return false;
    // Steps are sorted by position, equal positions keeping their order, before out is written; on
    // failure out is untouched.
    sortSteps(v, v.count);
    out = v;
    return true;
}

} // namespace

bool RexPlayer::setProperty(uint32_t id, const void* data, uint32_t size)
{
    if (id >= uint32_t(RP::Variation1) && id < uint32_t(RP::Variation1 + kVariations)) {
        const int32_t v = int32_t(id) - RP::Variation1;
        // A failed read leaves both the working and the source copy as they were.
        if (!readVariation(data, size, edit.working[v]))
            return false;
        source[v] = edit.working[v];
        publish(true);
        return true;
    }
    if (id >= uint32_t(RP::VariationName1) && id < uint32_t(RP::VariationName1 + kVariations)) {
        // strnlen stops at size, so an unterminated name is measured within the data only; a name
        // must leave room for its terminator.
        const size_t n = data ? strnlen(static_cast<const char*>(data), size) : 0;
        if (!data || n >= sizeof names[0])
            return false;
        char* name = names[int32_t(id) - RP::VariationName1];
        std::memcpy(name, data, n);
        name[n] = 0;
        return true;
    }
    const int32_t cur = currentVariation;
    switch (id) {
    case RP::ImportRexFile:
        if (!data || !size)
            return false;
        // The std::string copy adds the terminator the data may lack; the call answers true even
        // when the file is refused.
        importFile(std::string(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size)).c_str());
        return true;
    case Randomize:
        // The working copy is randomized starting from the source, not from itself.
        randomize(edit.working[cur], source[cur]);
        publish(true);
        return true;
    case Revert:
        edit.working[cur] = source[cur];
        publish(true);
        return true;
    case Copy:
        clipboard = edit.working[cur];
        return true;
    case Paste:
        // An empty clipboard leaves the variation as it is and still answers true.
        if (clipboard.count > 0) {
            edit.working[cur] = clipboard;
            publish(true);
        }
        return true;
    case Edit: {
        // Payload: step index (LE32) at 0, operation (LE32) at 4, and for SetSlice the slice
        // number at byte 8; 16 bytes are required.
        if (!data || size < 16)
            return false;
        const auto* bytes = static_cast<const uint8_t*>(data);
        const auto step = int32_t(zel::loadLE32(bytes));
        const auto op = int32_t(zel::loadLE32(bytes + 4));
        RexVariation& v = edit.working[cur];
        if (step < 0 || step >= v.count)
            return false;
        if (op == SetSlice) {
            // The slice byte is added to kFirstKey, and a key above 127 is refused.
            const int32_t key = kFirstKey + bytes[8];
            if (key > 127)
                return false;
            v.steps[step].record[1] = uint8_t(key);
            publish(true);
        } else if (op == ToggleMute) {
            v.steps[step].flags ^= RexStep::kMuted;
            // Muting publishes without a resync request.
            publish(false);
        } else if (op == Audition) {
            // Audition only stores the key; nothing is published.
            auditionKey.store(v.steps[step].key());
        } else {
            return false;
        }
        return true;
    }
    default:
        break;
    }
    // Q2pc goes to the base part; Q2zz raises stopRequest.
    if (id == zel::fourCC("Q2pc"))
        return Q2MidiPartArp::setProperty(id, data, size);
    if (id == zel::fourCC("Q2zz")) {
        stopRequest.store(true);
        return true;
    }
    return false;
}

void* RexPlayer::getProperty(uint32_t id, int32_t* size)
{
    // Unknown ids answer null with size 0.
    int32_t n = 0;
    void* out = nullptr;
    if (id >= uint32_t(RP::Variation1) && id < uint32_t(RP::Variation1 + kVariations)) {
        const RexVariation& v = edit.working[int32_t(id) - RP::Variation1];
        n = v.compactSize();
        // The answer points at the member buffer compact, which the next variation query
        // overwrites.
        std::memcpy(compact, &v, size_t(n));
        out = compact;
    } else if (id >= uint32_t(RP::VariationName1) && id < uint32_t(RP::VariationName1 + kVariations)) {
        char* name = names[int32_t(id) - RP::VariationName1];
        // The size counts the terminator.
        n = int32_t(std::strlen(name)) + 1;
        out = name;
    } else if (id == Display) {
        buildDisplay();
        n = kDisplaySize;
        out = displayBlock;
    } else if (id == Position) {
        // While shownRunning is false, Position answers -1 and LastStep -1.
        floatAnswer = shownRunning.load() ? shownPosition.load() + 8.0f : -1.0f;
        n = 4;
        out = &floatAnswer;
    } else if (id == LastStep) {
        answer = shownRunning.load() ? shownStep.load() : -1;
        n = 4;
        out = &answer;
    } else if (id == zel::fourCC("trig")) {
        answer = splitKey;
        n = 4;
        out = &answer;
    }
    if (size)
        *size = n;
    return out;
}

void RexPlayer::importFile(const char* path)
{
    content* pool = poolOfPart(this);
    Q2ContentItem* item = pool ? pool->load(path, true, false) : nullptr;
    const Sample* s = item && item->isSample ? static_cast<const Sample*>(item) : nullptr;
    // Needs a sample with 1..kMaxSteps markers; otherwise no variation changes, but the publish
    // and notify below still run.
    const int32_t n = s && s->markers ? s->markerCount : 0;
    if (n > 0 && n <= RexVariation::kMaxSteps) {
        RexVariation v{};
        v.count = n;
        for (int32_t i = 0; i < n; ++i)
            v.steps[i] = RexStep::ofSlice(i, s->markers[i].beat);
        // The length comes from the marker after the last slice; unless it is within 0.1 beat past
        // a multiple of 4, it rounds up to the next one: 13.5 becomes 16, 3.95 becomes 4, 8.05
        // stays.
        float length = s->markers[n].beat;
        if (std::fmod(length, 4.0f) > 0.1f)
            length = 4.0f * std::ceil(length / 4.0f);
        v.length = length;
        sortSteps(v, n);
        // After sorting, every slice must lie within 0..length and the length within
        // kMinLength..kMaxLength, or the file is reported and nothing changes.
        bool inLoop = length >= RexVariation::kMinLength && length <= RexVariation::kMaxLength;
        for (int32_t i = 0; i < n && inLoop; ++i)
            inLoop = v.steps[i].position >= 0.0f && v.steps[i].position <= length;
        if (inLoop) {
            // A loaded file replaces all four variations, working and source alike.
            for (int32_t k = 0; k < kVariations; ++k)
                edit.working[k] = source[k] = v;
        } else {
            q2Print(0, "RexPlayer: %s refused: its slices do not fall within a loop of 1/64 to 4096 beats", path);
        }
    }
    if (item)
        item->release();
    publish(true);
    // The observer hears Length's current value after every import attempt.
    if (qxObserver* o = getObserver())
        o->notify(this, qxObserver::kChangedByDSP, RP::Length, getParameter(RP::Length), nullptr, 0);
}

void RexPlayer::randomize(RexVariation& v, const RexVariation& from)
{
    // style walks 0..9 and wraps, one row per call.
    const bool* row = kRexStyles[style];
    // Styles 0, 3, 6 and 9 start from the current working steps; the others first go back to the
    // source.
    const bool restoreFirst = style % 3 != 0;
    style = (style + 1) % 10;
    // restore copies the source but keeps each step's mute flag from the current steps where both
    // have that index; other steps keep the source's flag.
    auto restore = [&] {
        RexVariation r = from;
        for (int32_t i = 0; i < r.count; ++i) {
            const int32_t mute = i < v.count ? (v.steps[i].flags & RexStep::kMuted) : 0;
            r.steps[i].flags = (r.steps[i].flags & ~RexStep::kMuted) | mute;
        }
        v = r;
    };
    // Keys are clamped to 0..127.
    auto setKey = [&](int32_t i, int32_t key) { v.steps[i].record[1] = uint8_t(std::clamp(key, 0, 127)); };
    if (restoreFirst)
        restore();
    // The loop end comes from variation 0's length, whichever variation is randomized.
    const float loopEnd = loopLengthOf(edit.working[0].length);
    auto playableNow = [&] { return rexPlayableCount(v, loopEnd); };
    // Each of the first n steps whose draw is below 0.8 gets back the key of its own index from
    // kFirstKey.
    auto rekey = [&](int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            if (random.nextUnit() < 0.8f)
                setKey(i, kFirstKey + i);
    };

    bool swapped = false;
    // Whole bars of the variation's length, with 0.025 slack: 7.95 beats give 1.9875 + 0.025, so
    // 2.
    const int32_t bars = int32_t(v.length * 0.25f + 0.025f);
    // Swapping needs a bar and at least one playable source step; baseGap, the source's smallest
    // gap, is the measure for each try.
    if (row[0] && bars >= 1 && rexPlayableCount(from, loopEnd) > 0) {
        const float baseGap = rexSmallestGap(from, rexPlayableCount(from, loopEnd), loopEnd);
        for (int32_t attempt = 0; attempt < kRexMaxSwapTries; ++attempt) {
            // Each try restarts from the restored source, so tries do not add up.
            restore();
            const int32_t n = playableNow();
            float shift = 0.0f;
            const int32_t times = 1 + int32_t(float(random.next()) * 4.5777764e-5f);
            for (int32_t t = 0; t < times; ++t) {
                const float h = float(random.next()) * 2.0f / 32767.0f;
                for (int32_t j = 0; j < bars; ++j) {
                    // In bar j a window of width h starts at o, from 4j on, and another at m, from
                    // 4j + 2 on; steps in the first move forward by shift and those in the second
                    // move back, shift being m - o floored to half a beat: o 0.5, m 2.7 give 2.0.
                    const float o = 4.0f * float(j) + (2.0f - h) * float(random.next()) / 32767.0f;
                    const float m = 4.0f * float(j) + 2.0f + (2.0f - h) * float(random.next()) / 32767.0f;
                    shift = std::floor((m - o) * 2.0f) * 0.5f;
                    for (int32_t i = 0; i < n; ++i) {
                        float& p = v.steps[i].position;
                        if (p >= o && p <= o + h)
                            p += shift;
                        else if (p >= m && p <= m + h)
                            p -= shift;
                    }
                }
            }
            // Only the first n steps, counted before the swap, are re-sorted.
            sortSteps(v, n);
            rekey(n);
            // A try is kept once the last shift is at least 0.6 beat and the smallest gap stays at
            // 70% of baseGap or more; after 256 tries the last stands, and swapped is set either
            // way.
            if (shift >= 0.6f && n > 0 && rexSmallestGap(v, n, loopEnd) >= 0.7f * baseGap)
                break;
        }
        swapped = true;
    }
    const int32_t n = playableNow();
    if (row[1]) {
        // Without a swap, rekey still runs here, so this style resets keys as well.
        if (!swapped)
            rekey(n);
        // A draw above 0.95 gives a step its predecessor's key, and above 0.98 the following
        // playable step gets it too.
        for (int32_t i = 1; i < n; ++i) {
            const float r = random.nextUnit();
            if (r > 0.95f) {
                const int32_t key = v.steps[i - 1].key();
                setKey(i, key);
                if (r > 0.98f && i < n - 1)
                    setKey(i + 1, key);
            }
        }
    }
    if (row[2]) {
        for (int32_t i = 0; i < n; ++i) {
            const float d = random.nextUnit();
            // Only draws above 0.8 reassign a step.
            if (d <= 0.8f)
                continue;
            // A random slice from 0 to count-1: with 16 steps the factor tops out below 15.9,
            // giving 15.
            const int32_t key = kFirstKey + int32_t((float(v.count) - 0.1f) * random.nextUnit());
            setKey(i, key);
            const float place = std::fmod(v.steps[i].position, 4.0f);
            // A higher draw also gives the key to every other step at the same place in a 4-beat
            // bar, within 0.05; past 3.3 in the bar the draw must exceed 0.92 rather than 0.85.
            if (d > (place > 3.3f ? 0.92f : 0.85f))
                for (int32_t j = 0; j < n; ++j) {
                    const float q = std::fmod(v.steps[j].position, 4.0f);
                    if (j != i && q >= place - 0.05f && q < place + 0.05f)
                        setKey(j, key);
                }
        }
    }
}

void RexPlayer::buildDisplay()
{
    const RexVariation& v = edit.working[currentVariation];
    const float loopEnd = loopLengthOf(edit.working[0].length);
    const int32_t n = rexPlayableCount(v, loopEnd);
    // Block: playable count (int32) at 0, loop end (float) at 4, then four float arrays of
    // kMaxSteps from 8: shown position, length to the next unmuted step or loop end, slice index,
    // and 1 unmuted or 0 muted. Zeroing leaves entries past n at 0.
    std::memset(displayBlock, 0, sizeof displayBlock);
    std::memcpy(displayBlock, &n, 4);
    std::memcpy(displayBlock + 4, &loopEnd, 4);
    auto at = [&](int32_t array, int32_t i) { return displayBlock + 8 + (array * RexVariation::kMaxSteps + i) * 4; };
    for (int32_t i = 0; i < n; ++i) {
        const RexStep& s = v.steps[i];
        // The shown position comes from swungQuantized, while the length uses the raw positions.
        const float shown = swungQuantized(s.position, true);
        float next = loopEnd;
        for (int32_t j = i + 1; j < n; ++j)
            if (!v.steps[j].muted()) {
                next = v.steps[j].position;
                break;
            }
        const float values[4] = {shown, next - s.position, float(s.key() - kFirstKey), s.muted() ? 0.0f : 1.0f};
        for (int32_t a = 0; a < 4; ++a)
            std::memcpy(at(a, i), &values[a], 4);
    }
}

} // namespace Zel::Q2
