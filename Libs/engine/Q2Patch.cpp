/*
 * Runs a patch: an ordered tree of parts plus the patch's own parameter rows, two LFOs and an
 * output stage. The UI thread changes the parts by building a fresh PartArray and publishing it.
 * The audio thread adopts that array at the top of process and transportChanged, runs each
 * top-level entry and leaves a container's subtree to the container. Parameter writes pass through
 * storeParameter, which adds relative assignment offsets, and then applyParameter, which updates
 * derived fields and sets pending for the audio thread's pending step. Mute, solo and bypass
 * changes crossfade a part against a copy of its input, and idle resets faded-out parts and frees
 * retired arrays and assignments.
 */
#include "Q2Patch.h"

#include "Q2ContentPool.h"
#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2StreamManager.h"
#include "Q2VoiceManager.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelLogging.h"
#include "zelModMatrix.h"
#include "zelStreamInfo.h"
#include "zelXml.h"
#include "zelCurves.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace Zel::Q2 {

namespace P = PatchParameters;

namespace {

constexpr uint32_t kFlagInputSilent = zelPlugin::kProcessInputSilent;
constexpr uint32_t kFlagOutputSilent = zelPlugin::kProcessOutputSilent;
// The flag word each block starts from; the aux branch and every part then clear or add bits.
constexpr uint32_t kFlagsAtBlockStart = 7;
// Property id under which each new part receives the address of the shared PatchState, in
// setUpSlot.
constexpr uint32_t kPatchStateId = zel::fourCC("Q2ps");
// Descriptor kind compared with a knob destination's kind; an 'offs' destination keeps the plain
// percent type.
constexpr int32_t kOffsKind = int32_t(zel::fourCC("offs"));
constexpr int32_t kTextKind = int32_t(zel::fourCC("text"));

// Walks the used entries of an array (top level and children alike).
template <class F>
void forEachSlot(PartArray* array, F&& f)
{
    // A null array walks nothing; the walk stops at the first empty entry, which each PartArray
    // keeps after its used ones.
    if (!array)
        return;
    for (int32_t i = 0; i < array->count && array->entries[i].slot; ++i)
        f(array->entries[i], i);
}

} // namespace

// Multiplies each sample by a gain that moves by step per sample, so a step of 0 gives a plain
// gain. Example: gain 0 and step 0.25 over four samples scale them by 0, 0.25, 0.5 and 0.75.
void applyGainRamp(float* samples, int32_t count, float gain, float step)
{
    for (int32_t i = 0; i < count; ++i) {
        samples[i] *= gain;
        gain += step;
    }
}

// Mixes the dry copy back into a part's output with weight g per sample, moving by s. At g 1 only
// the dry input is heard, and at g 0 only the part. Answers the gain reached after the block,
// which the caller stores in fadeGain.
float crossfadeChannels(float* const* dry, float** channels, int32_t offset, int32_t frames, uint32_t flagsAfter,
                        int32_t n, float g, float s)
{
    // At least two channels are mixed, matching the stereo count channelCountFromFlags gives when
    // no width bit is set.
    if (n < 2)
        n = 2;
    float reached = g;
    for (int32_t c = 0; c < n; ++c) {
        float gc = g;
        float* x = channels[c] + offset;
        const float* d = dry[c] + offset;
        for (int32_t i = 0; i < frames; ++i) {
            // Example: dry 1.0, part 0.0 and gc 0.25 give 0.25, a quarter of the dry signal.
            x[i] += (d[i] - x[i]) * gc;
            gc += s;
        }
        reached = gc;
    }
    // Channels the part added beyond the input's width have no dry copy, so they are only scaled
    // by 1 - g along the same ramp.
    const int32_t after = Q2Patch::channelCountFromFlags(flagsAfter);
    for (int32_t c = n; c < after; ++c) {
        float gc = g;
        float* x = channels[c] + offset;
        for (int32_t i = 0; i < frames; ++i) {
            x[i] *= 1.0f - gc;
            gc += s;
        }
    }
    // Each channel starts from g, so the last channel's end gain is the end gain of every channel.
    return reached;
}

// Patch list

void freePatchList(PatchListNode* first)
{
    // Frees a linked list of nodes. A patch's observer is told it is going away and the patch is
    // deleted, any other DSP is released, and each node is deleted.
    while (first) {
        PatchListNode* next = first->next;
        if (auto* patch = dynamic_cast<Q2Patch*>(first->dsp)) {
            if (qxObserver* observer = patch->getObserver())
                observer->notify(patch, qxObserver::kGoingAway, -1, 0.0f, nullptr, 0);
            delete patch;
        } else if (first->dsp) {
            first->dsp->release();
        }
        delete first;
        first = next;
    }
}

// Q2Patch: construction

Q2Patch::Q2Patch(qxDSP* owner, qxStreamInfo* info, content* pool, Q2VoiceManager* voices, Q2StreamManager* streams)
    : qxDSP(owner, info), contentPool(pool), streamManager(streams)
{
    voiceManager = voices;
    q2Print(1, "patch %p", static_cast<void*>(this));
    // Each patch copies the descriptor table, because getParameterDescriptor rewrites the types of
    // knob, rate and depth rows per instance.
    std::memcpy(descriptors, P::table(), sizeof(descriptors));
    bindParameterTable(descriptors, P::kPublicCount, P::kTotalCount);
    // The patch is its own slot, so its public rows get a value cache and assignment chains in the
    // same way as any part's rows.
    selfSlot.part = this;
    rebuildValueCache(&selfSlot);
    const float rate = streamInfo ? streamInfo->getSampleRate() : zel::kDefaultSampleRate;
    for (ModulatorParams* lfo : {&lfo1, &lfo2}) {
        lfo->_streamInfo = streamInfo;
        // The LFOs get the sample rate and a control rate of one tick per kControlTickFrames
        // samples; prepare repeats this when the stream changes.
        lfo->setTiming(rate, rate / float(zel::kControlTickFrames));
    }
    createDefaultAssignments();
    state.reset();
}

Q2Patch::~Q2Patch()
{
    q2Print(1, "~patch %p", static_cast<void*>(this));
    // The instance may still name it as its patch under construction or in a slot.
    if (auto* instance = dynamic_cast<Q2Instance*>(owner))
        instance->patchDestroyed(this);
    selfSlot.part = nullptr;
    // The count drops to zero first, so getPartSlot and everything built on it answer null while
    // the arrays are freed.
    partCount.store(0);
    parts.freeAll();
    for (Q2Assignment*& chain : sources) {
        delete chain;
        chain = nullptr;
    }
    retiredAssignments.releaseAll();
    delete[] xmlText;
    xmlText = nullptr;
}

// Builds the new cache of publicCount + 2 entries completely before swapping it in, so the old
// cache stays readable until the swap.
void Q2Patch::rebuildValueCache(PartSlot* slot)
{
    qxDSP* part = slot->part;
    slot->publicCount = part->getNumParameters(false);
    auto* cache = new PartSlot::CacheEntry[size_t(slot->publicCount) + 2];
    for (int32_t i = 0; i < slot->publicCount; ++i)
        cache[i] = {part == this ? values[i].load() : part->getParameter(i), nullptr};
    // The last two entries hold mute and solo as 0 or 1, and every new entry starts without a
    // chain.
    cache[slot->publicCount] = {slot->muted ? 1.0f : 0.0f, nullptr};
    cache[slot->publicCount + 1] = {slot->soloed ? 1.0f : 0.0f, nullptr};
    delete[] slot->valueCache;
    slot->valueCache = cache;
}

// Part list

PartSlot* Q2Patch::getPartSlot(int32_t i) const
{
    // Reads the UI thread's newest array. The index must be below both the published partCount and
    // that array's size.
    PartArray* array = parts.latest();
    if (!array || i < 0 || i >= getPartCount() || i >= array->count)
        return nullptr;
    return array->entries[i].slot;
}

const char* Q2Patch::getPartType(int32_t i) const
{
    PartSlot* slot = getPartSlot(i);
    return slot ? slot->typeName : nullptr;
}

const char* Q2Patch::getPartName(int32_t i) const
{
    PartSlot* slot = getPartSlot(i);
    return slot ? slot->name.get() : nullptr;
}

void Q2Patch::renamePart(int32_t i, const char* name)
{
    PartSlot* slot = getPartSlot(i);
    if (!name || !slot)
        return;
    slot->name.assign(name);
    if (observer)
        observer->notify(this, kObserverPartRenamed, i, 0.0f, nullptr, 0);
}

int32_t Q2Patch::getPartChildCount(int32_t i) const
{
    PartArray* array = parts.latest();
    // getPartSlot has already checked the index against the same latest array, so the entry read
    // next exists.
    if (!getPartSlot(i))
        return 0;
    return array->entries[i].childCount;
}

void Q2Patch::setPartChildCount(int32_t i, int32_t n)
{
    PartArray* array = parts.latest();
    // A subtree may not reach past the last part. With 4 parts, part 1 may have at most 2
    // children, because 1 + 3 >= 4 is rejected. The count is stored as given, without
    // fixChildCounts.
    if (!getPartSlot(i) || n < 0 || i + n >= getPartCount())
        return;
    array->entries[i].childCount = n;
}

qxDSP* Q2Patch::getPart(int32_t i) const
{
    PartSlot* slot = getPartSlot(i);
    return slot ? slot->part : nullptr;
}

int32_t Q2Patch::getPartIndex(const qxDSP* part) const
{
    int32_t found = -1;
    // The first slot holding the part wins; later matches are ignored.
    forEachSlot(parts.latest(), [&](PartEntry& entry, int32_t i) {
        if (found < 0 && entry.slot->part == part)
            found = i;
    });
    return found;
}

// Part parameters

void Q2Patch::setPartParameter(PartSlot* slot, uint32_t index, float value)
{
    if (!slot || !slot->part)
        return;
    if (slot->part == this) {
        // The patch's own rows keep their cache and offsets in setParameter.
        setParameter(int32_t(index), value);
        return;
    }
    // An index outside the cache goes straight to the part, with no assignment offsets.
    const int32_t ci = slot->cacheIndex(index);
    if (ci < 0) {
        slot->part->setParameter(int32_t(index), value);
        return;
    }
    PartSlot::CacheEntry& entry = slot->valueCache[ci];
    // The cache keeps the base value, and the part gets the base plus every relative offset in the
    // entry's chain. Example: base 0.7 with offsets 0.2 and 0.3 sends clamp01(1.2) = 1.0 to the
    // part, while the cache and getPartParameter still show 0.7.
    entry.value = value;
    float v = value;
    // zel::follow reads chain links the UI thread published, so this walk may run on either
    // thread.
    for (Q2Assignment* a = zel::follow(entry.chainHead); a; a = zel::follow(a->nextInDestination))
        v += a->relativeOffset();
    if (index < uint32_t(slot->publicCount)) {
        slot->part->setParameter(int32_t(index), zel::clamp01(v));
        return;
    }
    // Mute and solo are not clamped; the summed value is compared with 0.5, so base 0 plus an
    // offset of 0.6 turns the flag on.
    const bool on = v >= 0.5f;
    if (index == kPartMuteIndex)
        slot->muted.store(on, std::memory_order_relaxed);
    else
        slot->soloed.store(on, std::memory_order_relaxed);
    // Only mute and solo changes are reported here, on the part's own observer, with the summed
    // value.
    if (qxObserver* partObserver = slot->part->getObserver())
        partObserver->notify(slot->part, qxObserver::kValueChanged, int32_t(index), v, nullptr, 0);
}

void Q2Patch::setPartParameterAt(int32_t i, uint32_t index, float value)
{
    if (PartSlot* slot = getPartSlot(i))
        setPartParameter(slot, index, value);
}

// A cached index answers the base value without offsets; any other index asks the part.
float Q2Patch::getPartParameter(int32_t i, uint32_t index)
{
    PartSlot* slot = getPartSlot(i);
    if (!slot)
        return 0.0f;
    const int32_t ci = slot->cacheIndex(index);
    if (ci >= 0)
        return slot->valueCache[ci].value;
    return slot->part->getParameter(int32_t(index));
}

void Q2Patch::onChildParameterChanged(qxDSP* child, int32_t index, float value)
{
    // Parts report from the audio thread too, and the audio thread runs only
    // parts of the array it adopted: that array is searched first, so the
    // audio thread never reads the UI thread's newer one (which the UI thread
    // may free meanwhile). Only the UI thread frees adopted arrays, so it may
    // read that one too; a part not adopted yet is in its own latest array.
    PartSlot* found = nullptr;
    auto find = [&](PartEntry& entry, int32_t) {
        if (!found && entry.slot->part == child)
            found = entry.slot;
    };
    forEachSlot(parts.getCurrent(), find);
    if (!found)
        forEachSlot(parts.latest(), find);
    // A child with no slot in either array still gets the value, directly and without assignments.
    if (found)
        setPartParameter(found, uint32_t(index), value);
    else if (child)
        child->setParameter(index, value);
}

// Structural changes

void Q2Patch::fixChildCounts(PartArray* array, int32_t count)
{
    // Restores consistent child counts after an insert or a remove. A stack holds the last index
    // of each open router subtree, with the whole list as its bottom entry, which is never popped.
    struct Open {
        int32_t end;
    };
    std::vector<Open> open;
    open.reserve(size_t(count) + 1);
    open.push_back({count - 1});
    for (int32_t j = 0; j < count; ++j) {
        // Subtrees that ended before j are closed.
        while (open.size() > 1 && open.back().end < j)
            open.pop_back();
        PartEntry& entry = array->entries[j];
        if (!entry.slot)
            continue;
        const int32_t end = open.back().end;
        // A router's count is clamped into its enclosing subtree. Example: with 5 parts, a router
        // at 0 that claims 9 children keeps 4.
        if (entry.slot->category == Q2Factory::MidiRouter) {
            if (entry.childCount < 0)
                entry.childCount = 0;
            if (j + entry.childCount > end)
                entry.childCount = end - j;
            // The router opens a level, so the entries inside it are bounded by its end.
            open.push_back({j + entry.childCount});
        } else if (entry.slot->category == Q2Factory::MidiProcessor) {
            // A processor takes every following entry up to the end of its enclosing subtree, and
            // it opens no level of its own.
            entry.childCount = end - j;
        }
    }
}

// Answers a new slot holding the part the factory made for type. When the factory leaves the part
// null the slot is freed and null answered, and when it throws the slot is freed before the
// exception passes on.
PartSlot* Q2Patch::createSlot(const char* type)
{
    auto* slot = new PartSlot;
    try {
        Q2Factory::create(slot, type, this, streamInfo);
    } catch (...) {
        delete slot; // a creator that throws passes the exception on
        throw;
    }
    if (!slot->part) {
        delete slot;
        return nullptr;
    }
    return slot;
}

void Q2Patch::setUpSlot(PartSlot* slot, const XmlNode* root, bool keepAssignmentsActive, bool setId)
{
    // The cache is rebuilt from the new part's parameter count before the element is applied to
    // the slot.
    rebuildValueCache(slot);
    applyPartElement(root, slot, keepAssignmentsActive, setId, true);
    slot->part->prepare(streamInfo);
    // Each part receives the address of the patch's shared PatchState under 'Q2ps'.
    slot->part->setProperty(kPatchStateId, &state, sizeof(PatchState));
}

void Q2Patch::finishPartChange(const char* name, int32_t index)
{
    if (name)
        renamePart(index, name);
    // Bumping the pitch counter sets pending, so the next block calls runPendingChanges.
    pitchChanged();
}

bool Q2Patch::insertPartFromXml(int32_t position, const char* xml, int32_t length, bool keepAssignmentsActive)
{
    // position may equal count, which appends after the last part.
    const int32_t count = getPartCount();
    if (position < 0 || position > count || !xml)
        return false;
    const std::unique_ptr<XmlNode> owned(parseXml(xml, length));
    XmlNode* root = owned.get();
    const char* type = nullptr;
    const char* name = nullptr;
    readPartElementHeader(root, &type, &name);
    PartSlot* slot = type ? createSlot(type) : nullptr;
    if (!slot)
        return false;
    // The slot is set up and prepared before any array holds it.
    setUpSlot(slot, root, keepAssignmentsActive, true);

    PartArray* taken = nullptr;
    // beginChange answers the newest array and hands back in taken a published array that was not
    // adopted yet, which finishChange frees.
    PartArray* old = parts.beginChange(&taken);
    // count + 1 used entries, plus the empty entry that ends every walk.
    auto* array = new PartArray(count + 2);
    for (int32_t i = 0, j = 0; i <= count; ++i) {
        PartEntry& entry = array->entries[i];
        // The new slot takes position, and the old entries fill the rest in order, so old entry k
        // lands at k or k + 1.
        if (i == position) {
            entry = PartEntry{slot, true, 0};
            continue;
        }
        const PartEntry& from = old->entries[j++];
        entry = PartEntry{from.slot, true, from.childCount};
        // An earlier entry whose subtree reaches position takes the new part in. Example: for a
        // router at 0 with 2 children, inserting at 2 makes it 3, while inserting at 3 leaves it
        // at 2 and the new part follows outside it.
        if (i < position && i + entry.childCount >= position)
            ++entry.childCount;
    }
    // Counts are clamped again, now over count + 1 parts.
    fixChildCounts(array, count + 1);
    // The old array gives up every slot, so freeing it destroys none of the slots the new array
    // reuses.
    if (old)
        for (int32_t i = 0; i < old->count; ++i)
            old->entries[i].owned = false;
    // partCount rises before the array is published.
    partCount.store(count + 1, std::memory_order_release);
    parts.finishChange(array, taken);
    finishPartChange(name, position);
    return true;
}

bool Q2Patch::replacePartFromXml(int32_t i, const char* xml, int32_t length, bool keepAssignmentsActive, bool setId)
{
    const int32_t count = getPartCount();
    if (i < 0 || i >= count || !xml)
        return false;
    std::lock_guard<std::mutex> lock(stateMutex);
    const std::unique_ptr<XmlNode> owned(parseXml(xml, length));
    XmlNode* root = owned.get();
    const char* type = nullptr;
    const char* name = nullptr;
    readPartElementHeader(root, &type, &name);
    PartSlot* slot = type ? createSlot(type) : nullptr;
    if (!slot) {
        // Nothing changes: the part keeps running with its assignments.
        return false;
    }
    // Assignments aimed at the old part are dropped only after the new slot exists; when creation
    // fails, nothing has changed.
    dropAssignmentsToPart(i);
    setUpSlot(slot, root, keepAssignmentsActive, setId);

    PartArray* taken = nullptr;
    PartArray* old = parts.beginChange(&taken);
    // The same size as before: count entries plus the empty one that ends the walk.
    auto* array = new PartArray(count + 1);
    for (int32_t j = 0; j < count; ++j) {
        const PartEntry& from = old->entries[j];
        array->entries[j] = PartEntry{j == i ? slot : from.slot, true, from.childCount};
    }
    // Only the replaced slot stays owned by the old array, so it is destroyed together with that
    // array. All other slots pass to the new array.
    for (int32_t j = 0; j < old->count; ++j)
        old->entries[j].owned = j == i;
    parts.finishChange(array, taken);
    finishPartChange(name, i);
    return true;
}

bool Q2Patch::removePart(int32_t i)
{
    const int32_t count = getPartCount();
    if (i < 0 || i >= count)
        return false;
    // Assignments aimed at the part are dropped before the array changes.
    dropAssignmentsToPart(i);
    PartArray* taken = nullptr;
    PartArray* old = parts.beginChange(&taken);
    // count - 1 used entries leave room for the empty entry that ends the walk.
    auto* array = new PartArray(count);
    for (int32_t j = 0, k = 0; j < count; ++j) {
        if (j == i)
            continue;
        const PartEntry& from = old->entries[j];
        PartEntry& entry = array->entries[k++];
        entry = PartEntry{from.slot, true, from.childCount};
        // An ancestor whose subtree held i loses one child. Example: removing part 2 from a router
        // at 0 with 3 children leaves the router 2.
        if (j < i && j + entry.childCount >= i && entry.childCount > 0)
            --entry.childCount;
    }
    fixChildCounts(array, count - 1);
    // The removed slot alone stays owned by the old array and is destroyed with it.
    for (int32_t j = 0; j < old->count; ++j)
        old->entries[j].owned = j == i;
    partCount.store(count - 1, std::memory_order_release);
    parts.finishChange(array, taken);
    return true;
}

// Preparing and processing

bool Q2Patch::prepare(qxStreamInfo* info)
{
    if (info)
        streamInfo = info;
    // Held notes and queued messages are dropped and the pitch counter is bumped; pending makes
    // the next block run the pending step.
    heldNotes.clear();
    pitchCounter.fetch_add(1);
    queue.clear();
    pending.store(true);

    const float rate = streamInfo ? streamInfo->getSampleRate() : zel::kDefaultSampleRate;
    for (ModulatorParams* lfo : {&lfo1, &lfo2}) {
        lfo->_streamInfo = streamInfo;
        lfo->setTiming(rate, rate / float(zel::kControlTickFrames));
    }

    // Every row is applied again with assignments off, so knob rows write the state without
    // driving their chains.
    assignmentsOn = false;
    for (int32_t i = 0; i < P::kTotalCount; ++i)
        setParameter(i, i < P::kPublicCount ? selfSlot.valueCache[i].value.load() : float(values[i]));
    assignmentsOn = true;
    applyLfoRoutings(); // the pending step's part, here while no block runs

    const bool soloActive = partSoloActive.load();
    // A part waits when it is muted, when a solo is active and it is not soloed, or when it is
    // soloed while no solo is active. In process, a waiting part that is not silenced fades in.
    forEachSlot(parts.latest(), [&](PartEntry& entry, int32_t) {
        PartSlot* slot = entry.slot;
        slot->part->prepare(streamInfo);
        const bool wait = slot->muted || soloActive != bool(slot->soloed);
        slot->fadeState.store(wait ? PartSlot::Waiting : PartSlot::Running);
    });

    partFadeFinished.store(false);
    partsOutputting.store(0);
    const int32_t blockSize = streamInfo ? streamInfo->getBlockSize() : 0;
    // fadeStep is the per-sample ramp step used for part fades, the send gain and the output
    // stage.
    fadeStep = zel::fadeStep(rate, blockSize);

    // Dry buffers are sized for the current tree and block size; deeper nesting or longer blocks
    // fall back to the shared scratch in dryChannels.
    prepareDryLevels();
    output.setStreamManager(streamManager);
    output.setRampRate(fadeStep);
    output.jumpToTargets();
    resetPeaks();
    // After a prepare the send gain starts at its target, with no ramp.
    auxSendGain = auxSendTarget.load(std::memory_order_relaxed);
    return true;
}

// The widest bit wins, so the cumulative patterns of channelBitsForCount read back correctly. For
// example, 0x00300000 gives 5, because 0x00200000 is checked before 0x00100000.
int32_t Q2Patch::channelCountFromFlags(uint32_t flags)
{
    if (flags & 0x00800000)
        return 8;
    if (flags & 0x00400000)
        return 6;
    if (flags & 0x00200000)
        return 5;
    if (flags & 0x00100000)
        return 4;
    return 2;
}

// Sets every width bit up to the wanted one, rounding odd counts up. A count of 3 reads back as 4
// and 7 reads back as 8; 1 or 2 set nothing and read back as 2.
uint32_t Q2Patch::channelBitsForCount(int32_t channels)
{
    switch (channels) {
    case 3:
    case 4:
        return 0x00100000;
    case 5:
        return 0x00300000;
    case 6:
        return 0x00700000;
    case 7:
    case 8:
        return 0x00F00000;
    default:
        return 0;
    }
}

int64_t Q2Patch::process(float**, float** channels, int32_t frames, uint32_t*, int32_t offset)
{
    // Counts the block on every way out: assignments the UI thread took out
    // of the chains are freed once a block has ended since.
    const zel::BlockCounter::Scope blockEnd(blocks);

    // Adopting first means the whole block, including the pending step, runs on one array; a newer
    // array waits for the next block.
    parts.adopt();
    if (pending.load(std::memory_order_acquire))
        runPendingChanges();
    // An empty block still adopts the array and runs pending changes.
    if (frames <= 0)
        return 0;
    uint32_t flags = kFlagsAtBlockStart;
    effectsBypassed = bypassAllFx.load(std::memory_order_relaxed);
    const int32_t aux = auxEffectPatch.load(std::memory_order_relaxed);

    // An ordinary patch only advances its LFOs. An aux effect patch instead takes its channels
    // from the stream manager: the captured main bus for aux 1 and a send bus for higher values.
    if (aux == 0) {
        const double position = streamInfo ? streamInfo->getPosition() - streamInfo->getBarStart() : 0.0;
        for (int32_t n = 0; n < 2; ++n) {
            ModulatorParams& lfo = n == 0 ? lfo1 : lfo2;
            // The synced phase is the bar position times the cycles, and adding 8 keeps the fmod
            // argument positive for positions down to -8 cycles. Example: position 0.75 and 2
            // cycles give fmod(9.5, 1) = 0.5.
            lfo._syncPhase = std::fmod(position * lfo._syncCycles + 8.0, 1.0);
            // The free phase advances by the previous block's increment, and then this block's
            // increment is stored, so each block starts at the phase that all earlier frames
            // reached.
            lfo._freePhase = std::fmod(lfo._freePhase + lfoPhaseIncrement[n], 1.0);
            lfoPhaseIncrement[n] = double(frames) * lfo._ratePerSample;
        }
    } else {
        if (!streamManager)
            return 0;
        // A silenced aux patch still processes its channels, but with its effects bypassed.
        if (silenced.load(std::memory_order_relaxed))
            effectsBypassed = true;
        int32_t n = 0;
        if (aux == 1) {
            channels = streamManager->getBusBuffers(0, 0);
            n = streamManager->captureChannels;
            if (n != 0)
                flags &= ~kFlagInputSilent;
        } else {
            // aux values 2 to 5 pick send buses 0 to 3, and larger values stay on bus 3.
            Q2StreamManager::SendBus& bus = streamManager->sendBuses[std::min(aux - 2, 3)];
            if (bus.channelsUsed < 0)
                bus.channelsUsed = 0;
            channels = bus.channels;
            n = bus.channelsUsed;
            const float target = auxSendTarget.load(std::memory_order_relaxed);
            // A change of send target ramps over the block. Example: gain 0, target 1, fadeStep
            // 0.001 and 64 frames give step 0.001, so the block is scaled from 0 to 0.063 and
            // auxSendGain becomes 0.064. Gaps below 0.001 snap to the target.
            if (auxSendGain != target) {
                if (std::fabs(target - auxSendGain) >= 0.001f) {
                    const float step = (target - auxSendGain) * fadeStep;
                    for (int32_t c = 0; c < n; ++c)
                        applyGainRamp(channels[c] + offset, frames, auxSendGain, step);
                    auxSendGain += float(frames) * step;
                } else {
                    auxSendGain = target;
                }
            } else if (auxSendGain != 1.0f) {
                for (int32_t c = 0; c < n; ++c)
                    applyGainRamp(channels[c] + offset, frames, auxSendGain, 0.0f);
            }
        }
        // Channel counts from 1 to 8 set the width bits and mark the input as audible.
        if (n >= 1 && n <= 8) {
            flags |= channelBitsForCount(n);
            flags &= ~kFlagInputSilent;
        }
    }
    if (!channels)
        return 0;

    partsOutputting.store(0, std::memory_order_relaxed);
    partSoloSeen = false;
    if (PartArray* array = parts.getCurrent()) {
        // Only top-level entries are visited here. Each one skips its subtree, which a container
        // runs from its own entry.
        for (int32_t i = 0; i < array->count && array->entries[i].slot;) {
            PartEntry& entry = array->entries[i];
            processParts(&entry, channels, frames, &flags, offset);
            i += entry.childCount + 1;
        }
    }
    // The solo state becomes whether a soloed instrument was seen in this block, which ends a solo
    // whose part was unsoloed or removed.
    partSoloActive.store(partSoloSeen, std::memory_order_relaxed);

    // A silent result reports no channels to the output stage and the meters.
    const int32_t outputChannels = (flags & kFlagOutputSilent) ? 0 : channelCountFromFlags(flags);
    output.process(channels, frames, offset, outputChannels, nullptr);
    updateMeters(channels, outputChannels, frames, offset);
    // The buffers are zeroed only after the output stage and the meters have read them.
    for (int32_t c = 0; c < outputChannels; ++c)
        if (channels[c])
            std::memset(channels[c] + offset, 0, sizeof(float) * size_t(frames));
    return 0;
}

void Q2Patch::updateMeters(float** channels, int32_t channelCount, int32_t frames, int32_t offset)
{
    // Blocks of two frames or fewer leave the peaks as they are.
    if (frames <= 2)
        return;
    // Channels map to three meters: channels 0, 2 and 6 to the first, 1, 3 and 7 to the second,
    // and 4 and 5 to the third.
    static constexpr int32_t kMeterOf[8] = {0, 1, 0, 1, 2, 2, 0, 1};
    for (int32_t c = 0; c < channelCount; ++c) {
        const float* x = channels[c];
        if (!x)
            continue;
        std::atomic<float>& stored = peaks[kMeterOf[c]];
        float peak = stored.load(std::memory_order_relaxed);
        // Only the samples at offsets 2, 4, 8 and so on are checked, so a 64-frame block looks at
        // 5 samples.
        for (int32_t k = 2; k < frames; k *= 2)
            peak = std::max(peak, std::fabs(x[offset + k]));
        // Peaks only grow here; reading meter property 131 or 132 resets them.
        stored.store(peak, std::memory_order_relaxed);
    }
}

float** Q2Patch::dryChannels(int32_t depth, int32_t end)
{
    // Depth 1 uses the first kFadeChannels buffers, depth 2 the next ones, and so on.
    const size_t first = size_t(depth - 1) * kFadeChannels;
    // The level must exist, and its buffers must hold offset + frames samples.
    if (depth > 0 && first + kFadeChannels <= dryLevels.size() && end <= dryFrames)
        return &dryLevels[first];
    // The outermost fade, or one deeper than the nesting at the last prepare:
    // the shared scratch.
    return streamManager ? streamManager->scratchB.channels : nullptr;
}

void Q2Patch::prepareDryLevels()
{
    // The deepest nesting of the parts: each router or processor opens a
    // level for its subtree.
    int32_t deepest = 0;
    std::vector<int32_t> ends;
    forEachSlot(parts.latest(), [&](PartEntry& entry, int32_t i) {
        // Subtrees that ended before i are popped, and the remaining stack depth is the nesting of
        // entry i. Example: a router at 0 with 2 children and a processor at 1 with 1 child put
        // entry 2 at depth 2.
        while (!ends.empty() && ends.back() < i)
            ends.pop_back();
        deepest = std::max(deepest, int32_t(ends.size()));
        if (entry.childCount > 0)
            ends.push_back(i + entry.childCount);
    });
    const int32_t frames = streamInfo ? streamInfo->getBlockSize() : 0;
    dryFrames = frames;
    // deepest levels of kFadeChannels buffers, each one block long, all held in one store.
    dryStore.assign(size_t(deepest) * kFadeChannels * size_t(frames), 0.0f);
    dryLevels.assign(size_t(deepest) * kFadeChannels, nullptr);
    for (size_t k = 0; k < dryLevels.size(); ++k)
        dryLevels[k] = dryStore.data() + k * size_t(frames);
}

void Q2Patch::processParts(PartEntry* entry, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    PartSlot* slot = entry->slot;
    const int32_t category = slot->category;
    // A part starts out silenced when it is muted; solo and bypass may add to that.
    bool silent = slot->muted.load(std::memory_order_relaxed);
    if (category == Q2Factory::Instrument) {
        // A soloed instrument turns the solo on at once, so later instruments in the same block
        // are already silenced by it.
        if (slot->soloed.load(std::memory_order_relaxed)) {
            partSoloSeen = true;
            partSoloActive.store(true, std::memory_order_relaxed);
        } else if (partSoloActive.load(std::memory_order_relaxed)) {
            silent = true;
        }
    } else if (category == Q2Factory::Effect && effectsBypassed) {
        silent = true;
    }

    int32_t fade = slot->fadeState.load(std::memory_order_acquire);
    if (!silent) {
        // A waiting part fades in from dry only, at gain 1. A MIDI processor starts at gain 0, so
        // it becomes Running after one block.
        if (fade == PartSlot::Waiting) {
            slot->fadeGain = category == Q2Factory::MidiProcessor ? 0.0f : 1.0f;
            fade = PartSlot::Fading;
            slot->fadeState.store(fade, std::memory_order_relaxed);
        }
        if (fade == PartSlot::Running) {
            slot->part->process(channels, channels, frames, flags, offset);
        } else if (fade == PartSlot::Fading) {
            const int32_t n = channelCountFromFlags(*flags);
            // The input is copied at the current nesting depth before the part overwrites it.
            // openFades is raised while the part runs, so a nested fade inside a container uses
            // the next level.
            float** dry = dryChannels(openFades, offset + frames);
            if (dry)
                for (int32_t c = 0; c < n; ++c)
                    std::memcpy(dry[c] + offset, channels[c] + offset, sizeof(float) * size_t(frames));
            ++openFades;
            slot->part->process(channels, channels, frames, flags, offset);
            --openFades;
            // The gain falls by fadeStep per sample but stops at 0 at the end of the block.
            // Example: gain 0.01, 64 frames and fadeStep 0.001 give 0.01 - 0.064 <= 0, so the step
            // is -0.01/64 and the gain ends at 0.
            float step = -fadeStep;
            if (slot->fadeGain - float(frames) * fadeStep <= 0.0f)
                step = -slot->fadeGain / float(frames);
            // Without a dry copy no audio is mixed, but the gain still moves, so the fade ends on
            // schedule.
            slot->fadeGain = dry ? crossfadeChannels(dry, channels, offset, frames, *flags, n, slot->fadeGain, step)
                                 : slot->fadeGain + float(frames) * step;
            // Below 0.001 the part becomes Running, and it is no longer copied or mixed.
            if (slot->fadeGain < 0.001f)
                slot->fadeState.store(PartSlot::Running, std::memory_order_relaxed);
        } else if (!(*flags & kFlagInputSilent)) {
            *flags &= ~kFlagOutputSilent;
        }
    } else {
        // A running part that is being silenced starts from gain 0, its own output, and rises
        // toward the dry input.
        if (fade == PartSlot::Running) {
            slot->fadeGain = 0.0f;
            fade = PartSlot::Fading;
            slot->fadeState.store(fade, std::memory_order_relaxed);
        }
        if (fade == PartSlot::Fading) {
            const int32_t n = channelCountFromFlags(*flags);
            float** dry = dryChannels(openFades, offset + frames);
            if (dry)
                for (int32_t c = 0; c < n; ++c)
                    std::memcpy(dry[c] + offset, channels[c] + offset, sizeof(float) * size_t(frames));
            ++openFades;
            slot->part->process(channels, channels, frames, flags, offset);
            --openFades;
            // A MIDI processor jumps to dry at once, so it is faded out after this block.
            if (category == Q2Factory::MidiProcessor) {
                slot->fadeGain = 1.0f;
            } else {
                float step = fadeStep;
                // The rise stops at 1 at the end of the block, mirroring the clamp of the fade-in.
                if (float(frames) * fadeStep + slot->fadeGain >= 1.0f)
                    step = (1.0f - slot->fadeGain) / float(frames);
                slot->fadeGain = dry ? crossfadeChannels(dry, channels, offset, frames, *flags, n, slot->fadeGain,
                                                         step)
                                     : slot->fadeGain + float(frames) * step;
            }
            // Above 0.999 the part is faded out; idle later prepares it again and returns it to
            // Waiting, off the audio thread.
            if (slot->fadeGain > 0.999f) {
                slot->fadeState.store(PartSlot::FadedOut, std::memory_order_relaxed);
                partFadeFinished.store(true, std::memory_order_release);
            }
        } else {
            // A faded-out or waiting part is not run; its input passes on unchanged and counts as
            // output when it was audible.
            if (!(*flags & kFlagInputSilent))
                *flags &= ~kFlagOutputSilent;
            // A silenced router skips its children but still reports their solo, so a soloed child
            // keeps the solo on.
            if (category == Q2Factory::MidiRouter) {
                for (int32_t k = 1; k <= entry->childCount; ++k)
                    if (entry[k].slot && entry[k].slot->soloed.load(std::memory_order_relaxed))
                        partSoloSeen = true;
            } else if (category == Q2Factory::MidiProcessor) {
                // A silenced processor's children still run one by one at this level, and each of
                // them skips its own subtree.
                for (int32_t k = 1; k <= entry->childCount && entry[k].slot; k += entry[k].childCount + 1)
                    processParts(&entry[k], channels, frames, flags, offset);
            }
        }
    }
    // Audible output makes the next part's input audible and is counted in partsOutputting.
    if (!(*flags & kFlagOutputSilent)) {
        *flags &= ~kFlagInputSilent;
        partsOutputting.fetch_add(1, std::memory_order_relaxed);
    }
}

void Q2Patch::transportChanged(uint32_t flags, double amount)
{
    // The array is adopted here too, so parts hear transport changes against the array that
    // process will use.
    parts.adopt();
    forEachSlot(parts.getCurrent(), [&](PartEntry& entry, int32_t) { entry.slot->part->transportChanged(flags, amount); });
    if (!(flags & zelPlugin::kTransportTempoChanged) || !streamInfo)
        return;
    const double tempo = streamInfo->getTempo();
    const double rate = streamInfo->getSampleRate();
    for (ModulatorParams* lfo : {&lfo1, &lfo2}) {
        if (!lfo->_syncOn)
            continue;
        // The per-sample rate is the per-tick rate divided by 32. Example: tempo 120, 1 cycle and
        // 48000 Hz give 2 × 32 / 48000 ≈ 0.00133 per tick and 0.0000417 per sample, which is two
        // cycles a second.
        lfo->_ratePerTick = (tempo * lfo->_syncCycles / 60.0) * 32.0 / rate;
        lfo->_ratePerSample = lfo->_ratePerTick / 32.0;
    }
}

void Q2Patch::idle()
{
    // Retired arrays are freed first, on this thread, before the newest array is walked.
    parts.freeRetired();
    PartArray* array = parts.latest();
    // exchange clears the flag in the same step that reads it, so a fade that finishes during the
    // walk sets it again for the next idle.
    if (partFadeFinished.exchange(false, std::memory_order_acq_rel)) {
        forEachSlot(array, [](PartEntry& entry, int32_t) {
            if (entry.slot->fadeState.load(std::memory_order_acquire) == PartSlot::FadedOut) {
                // A faded-out part is prepared with a null stream info and returned to Waiting,
                // ready to fade in once it is unsilenced.
                entry.slot->part->prepare(nullptr);
                entry.slot->fadeState.store(PartSlot::Waiting, std::memory_order_release);
            }
        });
    }
    forEachSlot(array, [](PartEntry& entry, int32_t) { entry.slot->part->idle(); });
    releaseRetiredAssignments();
    if (contentPool)
        contentPool->purge();
    qxDSP::idle();
}

// Parameters

int32_t Q2Patch::stepOf(int32_t index, float value) const
{
    // Converts a row's value to its type's step index; a row without a type counts as step 0.
    const qxParameterType* type = P::table()[index].type;
    return type ? type->getIndex(value) : 0;
}

void Q2Patch::stateChanged()
{
    // The counter tells the pending step that state changed, and pending makes the next block call
    // runPendingChanges.
    stateCounter.fetch_add(1, std::memory_order_acq_rel);
    pending.store(true, std::memory_order_release);
}

void Q2Patch::pitchChanged()
{
    pitchCounter.fetch_add(1, std::memory_order_acq_rel);
    pending.store(true, std::memory_order_release);
}

void Q2Patch::updateSilenced()
{
    // The patch is silenced when it is muted, or when a solo is active and it is neither soloed
    // nor solo-safe.
    const bool now = values[P::Mute] >= 0.5f ||
                     (values[P::Solo] < 0.5f && values[P::SoloActive] >= 0.5f && !soloSafe);
    const bool was = silenced.exchange(now, std::memory_order_relaxed);
    // Only the step into silence requests all-sound-off, through the pending step.
    if (now && !was) {
        allSoundOffDue.store(true, std::memory_order_release);
        pending.store(true, std::memory_order_release);
    }
}

void Q2Patch::applyLevel()
{
    float g = values[P::Level] * values[P::LevelTrim];
    if (silenced.load(std::memory_order_relaxed))
        g = auxEffectPatch.load(std::memory_order_relaxed) == 1 ? values[P::LevelTrim] * zel::kUnityLevel : 0.0f;
    const float gain = zel::levelGain(g);
    output.setParameter(Q2SendAndOutput::kLevel, gain);
    PatchState::write(state.levelGain, gain);
    stateChanged();
}

void Q2Patch::applyLfoRoutings()
{
    // Each row read once: a routing's fields come from one set of rows.
    state.setLfoRoutings(lfoRouting(0, values[P::Mod1Source], values[P::Mod1Dest], values[P::Mod1Depth]),
                         lfoRouting(1, values[P::Mod2Source], values[P::Mod2Dest], values[P::Mod2Depth]));
}

void Q2Patch::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= P::kTotalCount)
        return;
    // storeParameter answers the effective value, offsets included, and that value drives the
    // derived state.
    value = storeParameter(index, value);
    applyParameter(index, value, stepOf(index, value));
}

float Q2Patch::storeParameter(int32_t index, float value)
{
    // The low key is held at or below the high key's base value, and the high key at or above the
    // low key's. Example: KeyLow 0.8 with KeyHigh 0.5 stores 0.5.
    if (index == P::KeyLow)
        value = std::min(value, selfSlot.valueCache[P::KeyHigh].value.load());
    else if (index == P::KeyHigh)
        value = std::max(value, selfSlot.valueCache[P::KeyLow].value.load());

    if (index < P::kPublicCount) {
        PartSlot::CacheEntry& entry = selfSlot.valueCache[index];
        entry.value = value;
        // Offsets are added and the result clamped only when the row has a chain; without one, the
        // value is stored as given, even outside 0 to 1.
        if (Q2Assignment* head = zel::follow(entry.chainHead)) {
            for (Q2Assignment* a = head; a; a = zel::follow(a->nextInDestination))
                value += a->relativeOffset();
            value = zel::clamp01(value);
        }
    }
    // values holds the effective value, while the cache keeps the base value.
    values[index] = value;
    if (observer)
        observer->notify(this, qxObserver::kValueChanged, index, value, nullptr, 0);
    return value;
}

void Q2Patch::applyParameter(int32_t index, float value, int32_t o)
{
    switch (index) {
    case P::Solo:
        // The owner hears of a solo change through 'Q2so' before the silence is recomputed.
        if (owner)
            owner->setProperty(zel::fourCC("Q2so"), nullptr, 0);
        [[fallthrough]];
    case P::Mute:
    case P::SoloActive:
        updateSilenced();
        // Sends and outputs are applied again from their base values, so silencing writes 0 and
        // unsilencing restores them.
        setParameter(P::PartSends, selfSlot.valueCache[P::PartSends].value);
        setParameter(P::PartOutputs, selfSlot.valueCache[P::PartOutputs].value);
        applyLevel();
        break;
    case P::LevelTrim:
    case P::Level:
        applyLevel();
        break;
    case P::PartSends:
    case P::PartOutputs:
        PatchState::write(index == P::PartSends ? state.partSends : state.partOutputs, silenced.load() ? 0.0f : value);
        stateChanged();
        break;
    case P::MidiChannel:
        // Only a change to a nonzero step flushes held notes; a change to step 0 does not.
        if (o != channelFilter) {
            channelFilter = o;
            if (o != 0) {
                flushHeld.store(1, std::memory_order_release);
                pending.store(true, std::memory_order_release);
            }
        }
        break;
    case P::MidiBus:
        if (o != midiBus) {
            midiBus = o;
            flushHeld.store(1, std::memory_order_release);
            pending.store(true, std::memory_order_release);
        }
        break;
    case P::Octave:
    case P::Transpose:
    case P::MasterTranspose:
        // The steps are summed as semitones, twelve for each octave step.
        transpose = 12 * stepOf(P::Octave, values[P::Octave]) + stepOf(P::MasterTranspose, values[P::MasterTranspose]) +
                    stepOf(P::Transpose, values[P::Transpose]);
        break;
    case P::LiveTranspose:
    case P::FineTune:
    case P::MasterFineTune: {
        // Live transpose rounds to 0 to 24 and is centred, so 0.5 gives 0 and 0.75 gives 18, which
        // is +6. Each fine tune adds -1 to +1, and 0.5 adds 0.
        const int32_t k = std::min(24, int32_t(24.0f * values[P::LiveTranspose] + 0.5f));
        tuningOffset = float(k - 12) + (2.0f * values[P::FineTune] - 1.0f) + (2.0f * values[P::MasterFineTune] - 1.0f);
        pitchChanged();
        break;
    }
    case P::BendRangeUp:
        bendRangeUp = o;
        pitchChanged();
        break;
    case P::BendRangeDown:
        bendRangeDown = o;
        pitchChanged();
        break;
    case P::KeyLow:
        keyRange.low = o;
        break;
    case P::KeyHigh:
        keyRange.high = o;
        break;
    case P::VelLow:
        velocityRange.low = o;
        break;
    case P::VelHigh:
        velocityRange.high = o;
        break;
    case P::KeyLowFade:
        keyRange.lowFadeFactor = zel::fadeFactor(o);
        break;
    case P::KeyHighFade:
        keyRange.highFadeFactor = zel::fadeFactor(o);
        break;
    case P::VelLowFade:
        velocityRange.lowFadeFactor = zel::fadeFactor(o);
        break;
    case P::VelHighFade:
        velocityRange.highFadeFactor = zel::fadeFactor(o);
        break;
    case P::MonoMode:
        PatchState::write(state.monoMode, o);
        stateChanged();
        break;
    case P::GlideMode:
        PatchState::write(state.glideMode, o);
        stateChanged();
        break;
    case P::GlideTime:
        PatchState::write(state.glideTimeFactor,
                          std::exp((value - 0.5f) * 6.1f) * (value <= 0.04f ? 25.0f * value : 1.0f));
        stateChanged();
        break;
    case P::MaxPoly:
        maxPolyphony = o;
        break;
    case P::Priority:
        priority = o;
        break;
    case P::Mod1Source:
    case P::Mod2Source:
        stateChanged(); // the pending step derives the routing from the rows
        break;
    case P::Mod1Dest:
    case P::Mod2Dest:
    case P::Mod1Depth:
    case P::Mod2Depth: {
        stateChanged();
        // The depth row shows in its destination's terms.
        const int32_t depthRow = index == P::Mod1Dest || index == P::Mod2Dest ? index + 1 : index;
        // The depth row is announced again, so its descriptor is read in terms of the new
        // destination.
        if (observer)
            observer->notify(this, qxObserver::kValueChanged, depthRow, values[depthRow], nullptr, 0);
        break;
    }
    case P::MasterVolume: {
        const float gain = zel::masterGain(value);
        output.setParameter(Q2SendAndOutput::kBusTrim, gain);
        PatchState::write(state.masterGain, gain);
        stateChanged();
        break;
    }
    case P::SendAllCCsToParts:
        sendAssignedControllers = o != 0;
        break;
    case P::KeyswitchStartNote:
        keyswitchStart = o;
        break;
    case P::KeyswitchMidiEnable:
        keyswitchMidiEnable = o != 0;
        break;
    case P::CurrentKeyswitch:
        // Leaving a keyswitch resets its active Current-mode assignments to 0 and, where min is
        // not -1, drives their destinations to min.
        if (const int32_t k = PatchState::read(state.keyswitch); o != k) {
            if (k >= 0 && k < kKeyswitchSources)
                for (Q2Assignment* a = sources[kKeyswitchSourceBase + k]; a; a = a->nextInSource) {
                    if (!a->active || a->mode != Q2Assignment::Current)
                        continue;
                    a->value = 0.0f;
                    if (a->min != -1.0f)
                        setDestination(a, a->min);
                }
            PatchState::write(state.keyswitch, o);
            stateChanged();
        }
        break;
    case P::SoloSafe:
        // Aux effect patches are solo-safe whatever the row says, and SoloActive is applied again
        // to recompute the silence.
        soloSafe = o != 0 || auxEffectPatch.load(std::memory_order_relaxed) != 0;
        setParameter(P::SoloActive, values[P::SoloActive]);
        break;
    case P::AuxEffectPatch: {
        const int32_t was = auxEffectPatch.exchange(o, std::memory_order_relaxed);
        soloSafe = values[P::SoloSafe] >= 0.5f || o != 0;
        // Aux 1 switches capture on and detaches the patch's own output bus with -1.
        if (o == 1) {
            if (streamManager)
                streamManager->capture = true;
            output.setOutputBus(-1);
        } else if (was == 1) {
            // No longer rendering the main bus in place: without this the main
            // mix would stay captured and never reach the host.
            if (streamManager)
                streamManager->capture = false;
            output.setOutputBus(0);
            // The stored output-bus row is then applied to the output stage again.
            output.setParameter(P::OutputBus - 3, values[P::OutputBus]);
        }
        break;
    }
    case P::AuxMasterSend:
        auxSendTarget.store(zel::sendGain(value), std::memory_order_relaxed);
        break;
    case P::BypassAllFX:
        bypassAllFx.store(o != 0, std::memory_order_relaxed);
        break;
    case P::Disabled: {
        const bool was = midiDisabled.exchange(o != 0);
        // Only the change to disabled sends 'Q2zz' to the parts; staying disabled or turning off
        // sends nothing.
        if (o != 0 && !was)
            sendToAllParts(zel::fourCC("Q2zz"), nullptr, 0);
        break;
    }
    default:
        if (index >= P::Edit1 && index <= P::Edit6) {
            const int32_t k = index - P::Edit1;
            if (value != PatchState::read(state.knobs[k])) {
                // Stored before the knob drives anything, and a knob drives
                // its chain once at a time: a stored patch may aim knobs at
                // knob rows, even in a loop.
                PatchState::write(state.knobs[k], value);
                PatchState::write(state.knobChangeCounter, PatchState::read(state.knobChangeCounter) + 1);
                // drivingKnob stops a chain that leads back to this knob from driving it a second
                // time.
                if (assignmentsOn && sources[kKnobSourceBase + k] && !drivingKnob[k]) {
                    drivingKnob[k] = true;
                    applyAssignments(sources[kKnobSourceBase + k], value);
                    drivingKnob[k] = false;
                }
                stateChanged();
            }
        } else if (index >= P::Mod1On && index <= P::Mod1RandomStart) {
            lfo1.setParameter(index - P::Mod1On, value);
            stateChanged();
            if (index == P::Mod1Sync && observer)
                observer->notify(this, qxObserver::kValueChanged, P::Mod1Rate, values[P::Mod1Rate], nullptr, 0);
        } else if (index >= P::Mod2On && index <= P::Mod2RandomStart) {
            lfo2.setParameter(index - P::Mod2On, value);
            stateChanged();
            if (index == P::Mod2Sync && observer)
                observer->notify(this, qxObserver::kValueChanged, P::Mod2Rate, values[P::Mod2Rate], nullptr, 0);
        } else if (index >= P::Send1On && index <= P::Send4Level) {
            // Output rows map onto the output stage's indices three lower.
            output.setParameter(index - 3, value);
        } else if (index == P::Pan || index == P::OutputBus) {
            output.setParameter(index - 3, value);
        } else if (index >= P::Edit1Display && index <= P::Edit6Display) {
            // getParameterDescriptor reads these modes: 2 means bipolar percent, 0 means the
            // destination's type, and anything else means plain percent.
            knobDisplayModes[index - P::Edit1Display] = o;
        } else if (index >= P::MuteGroup1Poly && index <= P::MuteGroup8Poly) {
            muteGroupPolyphony[index - P::MuteGroup1Poly] = o;
        }
        break;
    }
}

float Q2Patch::getParameter(int32_t index)
{
    if (index < 0 || index >= P::kTotalCount)
        return 0.0f;
    // Public rows answer the cache's base value, without assignment offsets; before the cache
    // exists, and for all other rows, values answers.
    if (index < P::kPublicCount && selfSlot.valueCache)
        return selfSlot.valueCache[index].value;
    return values[index];
}

void Q2Patch::setParameterAsUser(uint32_t index, float value)
{
    if (index >= uint32_t(P::kTotalCount))
        return;
    if (getParameter(int32_t(index)) == value || !owner)
        setParameter(int32_t(index), value);
    else
        owner->childParameterChanged(this, int32_t(index), value);
}

const qxParameterDescriptor* Q2Patch::getParameterDescriptor(int32_t index)
{
    if (index < 0 || index >= P::kTotalCount)
        return nullptr;
    // The row is rewritten in place and returned, so each call changes the type that every earlier
    // caller's pointer sees.
    qxParameterDescriptor& row = descriptors[index];
    if (index >= P::Edit1 && index <= P::Edit6) {
        const int32_t k = index - P::Edit1;
        const qxParameterType* type = &EngineTypes::percent();
        if (knobDisplayModes[k] == 2) {
            type = &EngineTypes::bipolarPercent();
        } else if (knobDisplayModes[k] == 0) {
            const Q2Assignment* a = sources[kKnobSourceBase + k];
            PartSlot* slot = a ? a->destination : nullptr;
            if (slot && slot->part) {
                const uint32_t i = a->destinationIndex;
                // The patch's own rows: their kind, without describing a knob row again.
                const qxParameterDescriptor* d = i >= uint32_t(slot->publicCount) ? nullptr
                                                 : slot->part == this ? &descriptors[i]
                                                                      : slot->part->getParameterDescriptor(int32_t(i));
                // A destination of kind 'offs' keeps the plain percent type; otherwise the knob
                // shows the destination's current value through macroKnobTypes.
                if (!d || d->kind != kOffsKind) {
                    float v = 0.0f;
                    const int32_t ci = slot->cacheIndex(i);
                    if (slot->part == this)
                        v = getParameter(int32_t(i));
                    else if (i == kPartMuteIndex || i == kPartSoloIndex)
                        v = ci >= 0 ? slot->valueCache[ci].value.load() : 0.0f;
                    else
                        v = slot->part->getParameter(int32_t(i));
                    macroKnobTypes[k].load(slot->part, i, v);
                    type = &macroKnobTypes[k];
                }
            }
        }
        row.type = type;
    } else if (index == P::Mod1Rate || index == P::Mod2Rate) {
        const ModulatorParams& lfo = index == P::Mod1Rate ? lfo1 : lfo2;
        // Rate rows follow the sync switch of their LFO.
        row.type = lfo._syncOn ? static_cast<const qxParameterType*>(&ModulationTypes::syncedLfoRate())
                               : &P::lfoRateType();
    } else if (index == P::Mod1Depth || index == P::Mod2Depth) {
        // From the Dest row: the record's copy belongs to the audio thread.
        row.type = lfoDestinationCode(values[index - 1]) == ModDstPitch ? &P::lfoPitchDepthType()
                                    : static_cast<const qxParameterType*>(&EngineTypes::bipolarPercent());
    }
    return &row;
}

// Properties

Q2Buffer* Q2Patch::textBuffer(int32_t index)
{
    // Nine text ids map to buffers, and every other id answers null.
    switch (index) {
    case P::Mod1Name:
        return &texts[0];
    case P::Mod2Name:
        return &texts[1];
    case P::Name:
        return &texts[2];
    case P::Comment:
        return &texts[3];
    case P::Keywords:
        return &texts[4];
    case P::Author:
        return &texts[5];
    case P::UiRef:
        return &texts[6];
    case P::MetaData:
        return &texts[7];
    case P::LogoBitmap:
        return &texts[8];
    default:
        return nullptr;
    }
}

void Q2Patch::sendToAllParts(uint32_t id, const void* data, uint32_t size)
{
    forEachSlot(parts.latest(), [&](PartEntry& entry, int32_t) { entry.slot->part->setProperty(id, data, size); });
}

bool Q2Patch::setProperty(uint32_t id, const void* data, uint32_t size)
{
    // An id below 256 that names a text is stored as bytes and accepted.
    if (Q2Buffer* buffer = id < 256 ? textBuffer(int32_t(id)) : nullptr) {
        buffer->assign(data, int32_t(size));
        return true;
    }
    switch (id) {
    case P::Mod1Data:
    case P::Mod2Data:
        (id == P::Mod1Data ? lfo1 : lfo2).setData(data, int32_t(size));
        return true;
    case P::SFPartParamTable:
        return true;
    // The first three bytes go to queueMessage, and data shorter than three bytes is refused.
    case 129: {
        if (!data || size < 3)
            return false;
        const auto* bytes = static_cast<const uint8_t*>(data);
        return queueMessage(bytes[0], bytes[1], bytes[2]);
    }
    case zel::fourCC("Q2sd"):
    case zel::fourCC("Q2sr"): {
        // Every part receives the property, and the answer is true when any part accepted it.
        bool any = false;
        forEachSlot(parts.latest(), [&](PartEntry& entry, int32_t) {
            any = entry.slot->part->setProperty(id, data, size) || any;
        });
        return any;
    }
    case zel::fourCC("strt"):
        return routeStart(data, size);
    case zel::fourCC("chnk"):
    case zel::fourCC("chna"):
        // 'chnk' and 'chna' restore state with both flags off, and 'para' with both on.
        return setState(static_cast<const char*>(data), int32_t(size), false, false);
    case zel::fourCC("para"):
        return setState(static_cast<const char*>(data), int32_t(size), true, true);
    default:
        return false;
    }
}

void Q2Patch::resetPeaks()
{
    for (std::atomic<float>& peak : peaks)
        peak.store(0.0f, std::memory_order_relaxed);
}

// Maps a peak to a logarithmic meter value: 1.0 gives 1, 0.5 about 0.90 and 0.001 about 0.03,
// while anything below 0.000001 gives 0.
float Q2Patch::readMeterLevel(float peak) const { return peak >= 0.000001f ? 0.14f * std::log(peak) + 1.0f : 0.0f; }

void* Q2Patch::getProperty(uint32_t id, int32_t* size)
{
    // A null size is redirected to a local, so every branch may set n.
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    if (Q2Buffer* buffer = id < 256 ? textBuffer(int32_t(id)) : nullptr) {
        if (buffer->empty())
            return nullptr;
        n = buffer->length();
        return const_cast<uint8_t*>(buffer->data());
    }
    switch (id) {
    case P::Mod1Data:
    case P::Mod2Data: {
        int length = 0;
        const uint8_t* block = (id == P::Mod1Data ? lfo1 : lfo2).getData(&length);
        n = length;
        return const_cast<uint8_t*>(block);
    }
    case 130:
        propertyInts[0] = activityCounter.load();
        n = 4;
        return propertyInts;
    case 131: {
        // Answers the loudest of the three meters, after which the peaks restart from 0.
        const float m = std::max({peaks[0].load(), peaks[1].load(), peaks[2].load()});
        resetPeaks();
        propertyFloats[0] = readMeterLevel(m);
        n = 4;
        return propertyFloats;
    }
    case 132: {
        // Pan weights the two sides: pan 0 keeps the left peak whole and sets the right to 0,
        // while the third meter counts fully on both sides.
        const float pan = values[P::Pan];
        propertyFloats[0] = readMeterLevel(std::max((1.0f - pan) * peaks[0].load(), peaks[2].load()));
        propertyFloats[1] = readMeterLevel(std::max(pan * peaks[1].load(), peaks[2].load()));
        resetPeaks();
        n = 8;
        return propertyFloats;
    }
    case 134:
        propertyInts[0] = voicesInUse;
        propertyInts[1] = maxPolyphony;
        n = 8;
        return propertyInts;
    case 135:
        propertyInts[0] = lastControllerIndex;
        std::memcpy(&propertyInts[1], &lastControllerValue, 4);
        propertyInts[2] = lastControllerCount;
        n = 12;
        return propertyInts;
    case 133:
        n = int32_t(sizeof(HeldNotes));
        return &heldNotes;
    case 136:
        // The live flag: MIDI parts keep its address.
        static_assert(sizeof(partSoloActive) == 1, "part solo is read as one byte");
        n = 1;
        return &partSoloActive;
    case zel::fourCC("chnk"):
        return const_cast<char*>(getState(&n));
    case 137:
        // Taken in one step: a part's notification never falls between a read and a clear.
        if (!PatchState::exchange(state.notification, 0))
            return nullptr;
        propertyInts[0] = 1;
        n = 4;
        return propertyInts;
    case 138:
        for (int32_t k = 0; k < kKeyswitchSources; ++k) {
            const Q2Assignment* a = sources[kKeyswitchSourceBase + k];
            // Each keyswitch reads 0 with no assignment, 3 when its first assignment's value is 1,
            // and 1 otherwise.
            keyswitchStates[k] = !a ? 0 : (a->value == 1.0f ? 3 : 1);
        }
        n = int32_t(sizeof(keyswitchStates));
        return keyswitchStates;
    case zel::fourCC("Q2ls"):
    case zel::fourCC("Q2ms"): {
        ContentEntry* joined = nullptr;
        forEachSlot(parts.latest(), [&](PartEntry& entry, int32_t) {
            int32_t length = 0;
            auto* chain = static_cast<ContentEntry*>(entry.slot->part->getProperty(id, &length));
            // The parts' chains are joined into one, and n is 8 only when something was joined.
            joined = joinContentChains(chain, joined);
        });
        if (joined)
            n = 8;
        return joined;
    }
    case zel::fourCC("Q2pp"):
        // Answers the patch itself; fromParent checks the size before using the pointer.
        n = int32_t(sizeof(void*));
        return static_cast<void*>(this);
    case zel::fourCC("mgrv"):
        // The master groove is the instance's.
        return owner ? owner->getProperty(id, size) : nullptr;
    case zel::fourCC("curp"):
    // Link queries go to the parts through routeQuery's guard.
    case zel::fourCC("lpfr"):
        return routeQuery(id, 4, &n);
    case zel::fourCC("grve"):
        return routeQuery(id, 64, &n);
    default:
        return nullptr;
    }
}

Q2Patch* Q2Patch::fromParent(qxDSP* parent)
{
    if (!parent)
        return nullptr;
    int32_t size = 0;
    void* answer = parent->getProperty(zel::fourCC("Q2pp"), &size);
    // A parent that answers nothing, or a size other than a pointer's, is not taken as a patch.
    return answer && size == int32_t(sizeof(void*)) ? static_cast<Q2Patch*>(answer) : nullptr;
}

} // namespace Zel::Q2

namespace Zel::Q2 {

namespace {

uint32_t linkBit(uint32_t id)
{
    switch (id) {
    case zel::fourCC("curp"): return 1;
    case zel::fourCC("lpfr"): return 2;
    case zel::fourCC("grve"): return 4;
    // Every other id, 'strt' included, shares bit 8.
    default: return 8; // 'strt'
    }
}

} // namespace

PartArray* Q2Patch::readableParts() const
{
    // The audio thread reads the array it adopted; the UI thread, which
    // frees retired arrays itself, may read it too.
    PartArray* array = parts.getCurrent();
    // Before the first adopt there is no current array, so the newest one answers.
    return array ? array : parts.latest();
}

void* Q2Patch::routeQuery(uint32_t id, int32_t size, int32_t* answered)
{
    const uint32_t bit = linkBit(id);
    // Each id has its own bit, so a part that asks the patch for the same id while the patch is
    // asking the parts gets null instead of recursing.
    if (linksRouted.fetch_or(bit, std::memory_order_acq_rel) & bit)
        return nullptr;
    void* answer = nullptr;
    // The first part that answers exactly size bytes wins, and the later parts are not asked.
    forEachSlot(readableParts(), [&](PartEntry& entry, int32_t) {
        if (answer || !entry.slot->part)
            return;
        int32_t n = 0;
        void* data = entry.slot->part->getProperty(id, &n);
        if (data && n == size)
            answer = data;
    });
    // The bit is cleared on the way out, so the next query runs.
    linksRouted.fetch_and(~bit, std::memory_order_acq_rel);
    *answered = answer ? size : 0;
    return answer;
}

bool Q2Patch::routeStart(const void* data, uint32_t size)
{
    const uint32_t bit = linkBit(zel::fourCC("strt"));
    // The same guard as in routeQuery, used for the start message.
    if (linksRouted.fetch_or(bit, std::memory_order_acq_rel) & bit)
        return false;
    bool any = false;
    forEachSlot(readableParts(), [&](PartEntry& entry, int32_t) {
        // Every part is told, and the answer is true when any part accepted.
        if (entry.slot->part)
            any = entry.slot->part->setProperty(zel::fourCC("strt"), data, size) || any;
    });
    linksRouted.fetch_and(~bit, std::memory_order_acq_rel);
    return any;
}

} // namespace Zel::Q2
