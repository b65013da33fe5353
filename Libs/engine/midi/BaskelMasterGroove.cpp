/*
 * Holds a 16-step timing offset per sixteenth of the bar and derives a depth-scaled copy from it.
 * The editor replaces the table through properties: a raw 64-byte table (either byte order), a
 * decoded groove template, a preset index, or step edits. Every change ends in reapplyDepth, whose
 * GrooveDepth path rescales the table into scaledGroove with atomic word stores, tells the
 * observer ('updt') and sends 'nwgr' to the instance owner. The groove name tracks edits with a
 * trailing '*'. currentStep derives the playing sixteenth from the stream position while the
 * instance owner reports 'carp'.
 */
#include "BaskelMasterGroove.h"

#include "GrooveTemplate.h"
#include "MidiPartValues.h"
#include "Q2Patch.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace Zel::Q2 {

namespace MG = MasterGrooveParameters;

const qxParameterDescriptor* MG::table()
{
    // The fourCC 'text' marks the two name rows as text values.
    constexpr int32_t text = int32_t(zel::fourCC("text"));
    static const qxParameterDescriptor rows[kCount] = {
        {AccentDepth, "AccentDepth", 0, 1.0f, "Accent Depth", &EngineTypes::percent(), nullptr, 0},
        {GrooveDepth, "GrooveDepth", 0, 0.5f, "Groove Depth", &EngineTypes::percent(), nullptr, 0},
        {Dummy1, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0},
        {Dummy2, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0},
        {AccentPattern, "ACCENTPATT", 0, 0.0f, "Accent Pattern", nullptr, nullptr, 0},
        {GroovePattern, "GROOVEPATT", 0, 0.0f, "Groove Pattern", nullptr, nullptr, 0},
        {AccentName, "ACCENTNAME", text, 0.0f, "Accent Pattern Name", nullptr, nullptr, 0},
        {GrooveName, "GROOVENAME", text, 0.0f, "Groove Pattern Name", nullptr, nullptr, 0},
    };
    return rows;
}

namespace {

// Builds the table during static initialization rather than on first use.
[[maybe_unused]] const qxParameterDescriptor* const grooveTableAtLoad = MG::table();

constexpr int32_t kSteps = BaskelMasterGroove::kSteps;
constexpr float kRelativeLimit = 0.33333334f;
// A template offset this far from a step or farther is no offset of that step.
constexpr float kTemplateReach = 0.24f;

struct Preset {
    const char* name;
    float scale;
    float row[kSteps];
};

// Stored offsets are scale times row: "1/16 Swing" gives 0.25 × 0.333 ≈ 0.083 on odd steps, the
// same as the constructor's default table.
const Preset kPresets[] = {
    {"1/16 Swing", 0.25f, {0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f}},
    {"1/8 Swing", 0.55f,
     {0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f}},
    {"1/4 Swing", 1.0f,
     {0, 0.082f, 0.167f, 0.247f, 0.333f, 0.247f, 0.167f, 0.082f, 0, 0.082f, 0.167f, 0.247f, 0.333f, 0.247f, 0.167f,
      0.082f}},
    {"Laid Back", 0.25f,
     {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f, 0.2f, 0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f}},
    {"Ahead", 0.25f,
     {-0.4f, -0.3f, -0.15f, -0.25f, -0.3f, -0.2f, 0, -0.2f, -0.4f, -0.3f, -0.15f, -0.25f, -0.3f, -0.2f, 0, -0.2f}},
};
constexpr int32_t kPresetCount = int32_t(sizeof kPresets / sizeof kPresets[0]);

// No step is played behind one of the four following steps or before one of
// the four preceding ones: such a step is pulled to the same time. Walks the
// steps in order with the values as they change; `keep` (-1: none) is never
// moved.
void keepPlayedOrder(float* t, int32_t keep)
{
    // Step i sits at i/4 + t[i] quarters and step e = i + j at that position plus j/4. With t[3] =
    // 0.3 and t[4] = 0, the test 0.3 >= 0 + 0.25 holds, so t[4] becomes 0.05 and both steps fall
    // on the same time. Indices wrap across the bar end.
    for (int32_t i = 0; i < kSteps; ++i) {
        const float x = t[i];
        if (x == 0.0f)
            continue;
        for (int32_t j = 1; j <= 4; ++j) {
            const float gap = float(j) * 0.25f;
            if (x > 0.0f) {
                const int32_t e = (i + j) % kSteps;
                if (x >= t[e] + gap && e != keep)
                    t[e] = x - gap;
            } else {
                const int32_t e = (i - j + kSteps) % kSteps;
                if (x <= t[e] - gap && e != keep)
                    t[e] = x + gap;
            }
        }
    }
}

bool allFinite(const float* v, int32_t n)
{
    return std::all_of(v, v + n, [](float x) { return std::isfinite(x); });
}

int32_t countInUnitRange(const float* v)
{
    return int32_t(std::count_if(v, v + kSteps, [](float x) { return x >= -1.0f && x <= 1.0f; }));
}

bool anySubnormal(const float* v)
{
    return std::any_of(v, v + kSteps, [](float x) { return std::fpclassify(x) == FP_SUBNORMAL; });
}

void reverseBytes(float* v)
{
    // Swaps the four bytes of each float in place, to read a table from the other byte order.
    for (int32_t k = 0; k < kSteps; ++k) {
        auto* b = reinterpret_cast<uint8_t*>(&v[k]);
        std::reverse(b, b + 4);
    }
}

struct TemplateEntry {
    float start;
    float target;
    float end;
    float velocity;
};

// The offset of the step at quarter p of a template of length `length`.
float templateOffset(const std::vector<TemplateEntry>& entries, float length, int32_t k)
{
    // p is the step's quarter position folded into the template length. Step 2 (p = 0.5) inside an
    // entry spanning 0.4..0.7 with target 0.55 gets +0.05. A step outside every entry, or 0.24
    // quarters or more from its entry's target, gets 0.
    const float p = std::fmod(float(k) * 0.25f, length);
    for (const TemplateEntry& e : entries)
        if (e.start <= p && p < e.end) {
            const float d = e.target - p;
            return std::fabs(d) >= kTemplateReach ? 0.0f : d;
        }
    return 0.0f;
}

void setText(zel::OwnedText& text, const void* data, uint32_t size)
{
    // A size below 2 leaves no room for a character plus terminator. strnlen keeps the read within
    // size bytes.
    if (!data || size < 2) {
        text.reset();
        return;
    }
    const auto* chars = static_cast<const char*>(data);
    text.assign(chars, strnlen(chars, size));
}

void* answerText(const zel::OwnedText& text, int32_t& n)
{
    if (!text)
        return nullptr;
    // The reported size includes the terminator. An unset text answers null with size 0.
    n = int32_t(std::strlen(text.get())) + 1;
    return const_cast<char*>(text.get());
}

} // namespace

qxDSP* BaskelMasterGroove::create(qxDSP* parent, qxStreamInfo* streamInfo)
{
    return new BaskelMasterGroove(parent, streamInfo);
}

BaskelMasterGroove::BaskelMasterGroove(qxDSP* owner, qxStreamInfo* info) : Q2Part(owner, info)
{
    bindParameterTable(MG::table(), MG::kPublicCount, MG::kCount);
    // Default table: odd steps late by 1/12 quarter, matching the name "1/16 Swing".
    for (int32_t k = 0; k < kSteps; ++k)
        grooveTable[k] = k % 2 ? 0.083333f : 0.0f;
    grooveNameText.assign("1/16 Swing");
    // Runs setParameter for each non-dummy index so GrooveDepth publishes the scaled offsets; the
    // other indices are only stored.
    for (int32_t i = 0; i < MG::kCount; ++i)
        if (i != MG::Dummy1 && i != MG::Dummy2)
            setParameter(i, getParameter(i));
}

qxDSP* BaskelMasterGroove::instanceOwner() const
{
    if (!owner)
        return nullptr;
    // Walks from this part's owner to its patch, from the patch to its owner, and from that object
    // to its owner.
    Q2Patch* patch = Q2Patch::fromParent(owner);
    qxDSP* instance = patch ? patch->getOwner() : nullptr;
    return instance ? instance->getOwner() : nullptr;
}

void BaskelMasterGroove::notifyUpdated()
{
    if (observer)
        observer->notify(this, qxObserver::kUserNotification, int32_t(zel::fourCC("updt")), 0.0f, nullptr, 0);
}

void BaskelMasterGroove::setParameter(int32_t index, float value)
{
    qxDSP::setParameter(index, value);
    if (index != MG::GrooveDepth)
        return;
    depth = MidiPartValues::unit(value);
    // Depth maps to a factor in -1..+1: depth 0 inverts the groove, 0.5 cancels it, and 1 applies
    // it in full.
    const float scale = 2.0f * depth - 1.0f;
    for (int32_t k = 0; k < kSteps; ++k)
        std::atomic_ref<float>(scaledGroove[k]).store(scale * grooveTable[k], std::memory_order_relaxed);
    notifyUpdated();
    if (qxDSP* top = instanceOwner())
        top->setProperty(zel::fourCC("nwgr"), nullptr, 0);
}

void BaskelMasterGroove::reapplyDepth() { setParameter(MG::GrooveDepth, depth); }

bool BaskelMasterGroove::setProperty(uint32_t id, const void* data, uint32_t size)
{
    switch (id) {
    // Every id answers true, whether or not the data was taken.
    case kTableId:
        setTable(data, size);
        return true;
    case kAccentNameId:
        setText(accentNameText, data, size);
        return true;
    case kGrooveNameId: {
        setText(grooveNameText, data, size);
        const char* name = grooveNameText.get();
        const size_t length = name ? std::strlen(name) : 0;
        // A trailing '*' in an incoming name marks the groove as edited, the same as markModified
        // does.
        modified = length > 0 && name[length - 1] == '*';
        notifyUpdated();
        return true;
    }
    case kTemplateId:
        setTemplate(data, size);
        return true;
    case kPresetId:
        setPreset(data, size);
        return true;
    case kStepEditId:
        editStep(data, size);
        return true;
    default:
        return true;
    }
}

void* BaskelMasterGroove::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    switch (id) {
    case kTableId:
        // kTableId hands out a copy in readOut, while kTableLiveId exposes the table itself.
        std::memcpy(readOut, grooveTable, kTableBytes);
        n = int32_t(kTableBytes);
        return readOut;
    case kAccentNameId:
        return answerText(accentNameText, n);
    case kGrooveNameId:
        return answerText(grooveNameText, n);
    case kTableLiveId:
        n = int32_t(kTableBytes);
        return grooveTable;
    case kScaledId:
        n = int32_t(kTableBytes);
        return scaledGroove;
    case kCurrentStepId: {
        bool valid = false;
        stepAnswer = currentStep(&valid);
        if (!valid)
            return nullptr;
        n = int32_t(sizeof stepAnswer);
        return &stepAnswer;
    }
    default:
        return nullptr;
    }
}

bool BaskelMasterGroove::setTable(const void* data, uint32_t size)
{
    if (!data || size != kTableBytes)
        return false;
    float in[kSteps];
    std::memcpy(in, data, kTableBytes);
    // Data from the other byte order: rarely do all 16 values fall in -1..+1.
    const bool nativeFinite = allFinite(in, kSteps);
    if (countInUnitRange(in) < kSteps) {
        reverseBytes(in);
        // A native NaN or infinity reads reversed as a subnormal, which no
        // groove offset is: such a table is refused, not taken as foreign.
        if (!nativeFinite && (countInUnitRange(in) < kSteps || anySubnormal(in)))
            return false;
    }
    // Whichever reading stands must be all finite before it replaces the table.
    if (!allFinite(in, kSteps))
        return false;
    std::memcpy(grooveTable, in, kTableBytes);
    reapplyDepth();
    notifyUpdated();
    return true;
}

bool BaskelMasterGroove::setTemplate(const void* data, uint32_t size)
{
    constexpr size_t kEntriesAt = 12;
    if (!data || size == 0)
        return false;
    // GrooveTemplate::decode is given a private copy of the data. The decoded layout has a float
    // length at byte 4, an int32 count at byte 8, and 16-byte entries from byte 12.
    std::vector<uint8_t> blob(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    if (!GrooveTemplate::decode(blob.data(), blob.size()) || blob.size() < kEntriesAt)
        return false;
    float length = 0.0f;
    int32_t count = 0;
    std::memcpy(&length, blob.data() + 4, 4);
    std::memcpy(&count, blob.data() + 8, 4);
    // count must fit in the bytes after the header.
    if (count < 1 || size_t(count) > (blob.size() - kEntriesAt) / sizeof(TemplateEntry))
        return false;
    if (!(std::isfinite(length) && length > 0.0f))
        return false;
    std::vector<TemplateEntry> entries(static_cast<size_t>(count));
    std::memcpy(entries.data(), blob.data() + kEntriesAt, entries.size() * sizeof(TemplateEntry));
    for (const TemplateEntry& e : entries)
        if (!std::isfinite(e.start) || !std::isfinite(e.target) || !std::isfinite(e.end))
            return false;
    float t[kSteps];
    // Dense means more than three entries per quarter, with every sixteenth read from the
    // template. Otherwise only even steps are read, and each odd step is the mean of its
    // neighbours, with step 15 averaging steps 14 and 0. Eight entries over 4 quarters is not
    // dense.
    const bool dense = float(count) / length > 3.0f;
    for (int32_t k = 0; k < kSteps; ++k)
        t[k] = dense || k % 2 == 0 ? templateOffset(entries, length, k) : 0.0f;
    if (!dense)
        for (int32_t k = 1; k < kSteps; k += 2)
            t[k] = (t[k - 1] + t[(k + 1) % kSteps]) / 2.0f;
    // No step is fixed, so any step may be pulled to keep the played order.
    keepPlayedOrder(t, -1);
    std::memcpy(grooveTable, t, kTableBytes);
    reapplyDepth();
    return true;
}

bool BaskelMasterGroove::setPreset(const void* data, uint32_t size)
{
    // The data is one native int32 index, 0 to kPresetCount - 1.
    if (!data || size != 4)
        return false;
    int32_t n = 0;
    std::memcpy(&n, data, 4);
    if (n < 0 || n >= kPresetCount)
        return false;
    const Preset& p = kPresets[n];
    for (int32_t k = 0; k < kSteps; ++k)
        grooveTable[k] = p.scale * p.row[k];
    reapplyDepth();
    // A preset restores its plain name and clears the edited mark.
    grooveNameText.assign(p.name);
    modified = false;
    notifyUpdated();
    return true;
}

bool BaskelMasterGroove::editStep(const void* data, uint32_t size)
{
    if (!data || size != sizeof(StepEdit))
        return false;
    StepEdit e;
    std::memcpy(&e, data, sizeof e);
    if (e.step < 0 || e.step >= kSteps || !std::isfinite(e.value))
        return false;
    const bool reset = (e.flags & kReset) != 0;
    // Mode 0 sets one step, keeps the order around it, and snapshots the table into editBase. Mode
    // 1 adds value (a fifth of it with kFine) to that snapshot rather than the current table, so
    // successive relative values replace one another instead of adding up. Results are clamped to
    // ±1/3 quarter, on one step or all steps.
    if (e.mode == 0) {
        grooveTable[e.step] = reset ? 0.0f : e.value;
        keepPlayedOrder(grooveTable, e.step);
        std::memcpy(editBase, grooveTable, kTableBytes);
    } else if (e.mode == 1) {
        const float delta = (e.flags & kFine) ? e.value * 0.2f : e.value;
        for (int32_t k = 0; k < kSteps; ++k) {
            if (!(e.flags & kAllSteps) && k != e.step)
                continue;
            grooveTable[k] = reset ? 0.0f : std::clamp(editBase[k] + delta, -kRelativeLimit, kRelativeLimit);
        }
        keepPlayedOrder(grooveTable, e.step);
    }
    markModified();
    notifyUpdated();
    reapplyDepth();
    return true;
}

// The flag keeps the star from repeating: "1/16 Swing" becomes "1/16 Swing*" once.
void BaskelMasterGroove::markModified()
{
    if (modified)
        return;
    modified = true;
    const std::string name = std::string(grooveNameText ? grooveNameText.get() : "") + "*";
    grooveNameText.assign(name.c_str());
}

int32_t BaskelMasterGroove::currentStep(bool* valid) const
{
    *valid = false;
    qxDSP* top = instanceOwner();
    if (!top || !streamInfo)
        return 0;
    int32_t n = 0;
    // The step is valid only while the instance owner answers 'carp' with a 4-byte int32 of 1 or
    // more.
    const void* answer = top->getProperty(zel::fourCC("carp"), &n);
    if (!answer || n != 4)
        return 0;
    int32_t playing = 0;
    std::memcpy(&playing, answer, 4);
    if (playing < 1)
        return 0;
    *valid = true;
    // Sixteenths since bar start, wrapped to 0..15: position 5.6 with the bar starting at 4.0
    // gives 1.6 × 4 = 6.4, which is step 6.
    const float sincebar = float(streamInfo->getPosition()) - float(streamInfo->getBarStart());
    return int32_t(std::trunc(std::fmod(sincebar * 4.0f, 16.0f)));
}

} // namespace Zel::Q2
