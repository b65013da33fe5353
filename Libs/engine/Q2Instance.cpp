/*
 * Runs a sound engine that holds patches, renders them each audio block, routes MIDI to them and
 * keeps instance-wide settings. The UI thread pushes patch nodes onto a lock-free list and marks
 * them for removal. The audio thread alone unlinks marked nodes in updatePatchList, lowers
 * polyphony when the previous block ran over its CPU budget, and renders every listed patch in
 * place on shared buses. Unlinked nodes go to a release stack that idle frees one at a time. Idle
 * also reports program changes that MIDI recorded on the audio thread. Instance parameters,
 * view-group names and XML state are read and written through the property and parameter calls.
 */
#include "Q2Instance.h"

#include "PerfCounter.h"
#include "Q2ContentPool.h"
#include "Q2Patch.h"
#include "Q2StreamManager.h"
#include "Q2VoiceManager.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelLogging.h"
#include "zelNumberText.h"
#include "zelStreamInfo.h"
#include "zelXml.h"
#include "zelCurves.h"

#include <algorithm>
#include <cstring>

namespace Zel::Q2 {

namespace P = PatchParameters;

namespace {

// Property ids handled by setProperty and getProperty, each built from four characters.
constexpr uint32_t kInstanceXmlId = zel::fourCC("Q2in");
constexpr uint32_t kSoloChangedId = zel::fourCC("Q2so");
constexpr uint32_t kSharedDataId = zel::fourCC("Q2sd");
constexpr uint32_t kSharedRenameId = zel::fourCC("Q2sr");
constexpr uint32_t kAuxModeId = zel::fourCC("auxM");
constexpr uint32_t kAuxOutputId = zel::fourCC("auxo");
constexpr uint32_t kContentListId = zel::fourCC("Q2ls");
constexpr uint32_t kContentMissingId = zel::fourCC("Q2ms");
constexpr uint32_t kPatchXmlId = zel::fourCC("chnk");
// The scaled master groove (16 floats) and the property of the master-groove
// part that holds it.
constexpr uint32_t kMasterGrooveId = zel::fourCC("mgrv");
constexpr uint32_t kMasterGrooveScaledId = 10;

// Transport news for a patch that joins the list: bar length, tempo and
// position jump, plus started while the transport plays.
constexpr uint32_t kJoinStopped = 0x68;
constexpr uint32_t kJoinPlaying = 0x6C;

// Upper bound on the polyphony set through MaxPolyphony, whatever index the polyphony type
// returns.
constexpr int32_t kMaxVoices = 1024;


// Descriptor rows of the instance parameters, in the order of the InstanceParameter enum; the
// view-group rows have no label or type.
struct InstanceTable {
    qxParameterDescriptor rows[Q2Instance::kInstanceParameterCount];

    InstanceTable()
    {
        using namespace EngineTypes;
        // Defaults are normalised: a knob default of 91 is stored as 91/119, and a keyswitch of 24
        // as 24/127.
        auto row = [this](int32_t i, const char* id, const char* label, const qxParameterType* type, float def) {
            rows[i] = qxParameterDescriptor{i, id, 0, def, label, type, nullptr, 0};
        };
        row(0, "MasterVolume", "Master Volume", &level(), 0.5f);
        row(1, "MasterFineTune", "Master Fine Tune", &fineTune(), 0.5f);
        row(2, "MasterTranspose", "Master Transpose", &masterTranspose(), 0.5f);
        row(3, "MaxPolyphony", "Max Polyphony", &polyphony(), 1.0f);
        row(4, "BypassAllFX", "Bypass All Effects", &onOff(), 0.0f);
        static const char* const knobIds[6] = {"Knob1DefaultCC", "Knob2DefaultCC", "Knob3DefaultCC",
                                               "Knob4DefaultCC", "Knob5DefaultCC", "Knob6DefaultCC"};
        static const char* const knobLabels[6] = {"Smart Knob 1 CC", "Smart Knob 2 CC", "Smart Knob 3 CC",
                                                  "Smart Knob 4 CC", "Smart Knob 5 CC", "Smart Knob 6 CC"};
        static const int32_t knobDefaults[6] = {91, 93, 74, 71, 73, 72};
        for (int32_t k = 0; k < 6; ++k)
            row(5 + k, knobIds[k], knobLabels[k], &controllerNumber(), float(knobDefaults[k]) / 119.0f);
        row(11, "KeyswitchStart", "Keyswitch Start", &key(), 24.0f / 127.0f);
        row(12, "KeyswitchDrums", "Keyswitch Start (Drums)", &key(), 84.0f / 127.0f);
        row(13, "OctaveDisplay", "Label Middle C as", &middleCLabel(), 0.5f);
        row(14, "MaxCPUUsage", "Max CPU Usage", &cpuLimit(), 1.0f);
        static const char* const groupIds[8] = {"ViewGroupName1", "ViewGroupName2", "ViewGroupName3",
                                                "ViewGroupName4", "ViewGroupName5", "ViewGroupName6",
                                                "ViewGroupName7", "ViewGroupName8"};
        // Rows 15 to 22 are the eight view-group names, kept as text properties and not as float
        // parameters.
        for (int32_t k = 0; k < 8; ++k)
            row(15 + k, groupIds[k], nullptr, nullptr, 0.0f);
    }
};

} // namespace

const qxParameterDescriptor* Q2Instance::instanceTable()
{
    // A function-local static, so the table is built once, on first use, and shared by every
    // instance.
    static const InstanceTable table;
    return table.rows;
}

// Construction and destruction

Q2Instance::Q2Instance(qxDSP* owner, qxStreamInfo* info) : qxDSP(owner, info)
{
    contentPool = new content;
    voiceManager = new Q2VoiceManager;
    streamManager = new Q2StreamManager;
    q2Print(1, "instance %p", static_cast<void*>(this));
    // Runs before the defaults so that the CPU limits exist; the loop then sets row 14 again to
    // its default of 1.0.
    setMaxCpuUsage(1.0f);
    const qxParameterDescriptor* table = instanceTable();
    // Stops before kViewGroupName1: only rows 0 to 14 are numeric and accepted by
    // setInstanceParameter.
    for (int32_t i = 0; i < kViewGroupName1; ++i)
        setInstanceParameter(i, table[i].defaultValue);
}

Q2Instance::~Q2Instance()
{
    q2Print(1, "~instance %p", static_cast<void*>(this));
    // Nodes still listed are chained through next, and released nodes through nextReleased, so
    // each list is walked by its own link.
    for (std::atomic<PatchNode*>* list : {&patches, &releaseList}) {
        const bool released = list == &releaseList;
        PatchNode* node = list->exchange(nullptr);
        while (node) {
            PatchNode* next = released ? node->nextReleased : node->next.load();
            if (node->patch)
                node->patch->release();
            delete node;
            node = next;
        }
    }
    for (char*& name : viewGroupNames) {
        delete[] name;
        name = nullptr;
    }
    delete[] instanceXml;
    delete streamManager;
    delete voiceManager;
    // The content pool is deleted only while ownsContent is set.
    if (ownsContent)
        delete contentPool;
}

// Patches

Q2Patch* Q2Instance::createPatch(const char* bytes, uint32_t length)
{
    auto* patch = new Q2Patch(this, streamInfo, contentPool, voiceManager, streamManager);
    // Recorded so that passOn can offer shared properties to this patch while it reads its XML,
    // before addPatch lists it.
    patchUnderConstruction = patch;
    if (!patch->setProperty(kPatchXmlId, bytes, length)) {
        patchUnderConstruction = nullptr;
        patch->release();
        return nullptr;
    }
    // A new patch starts with the instance's current master values and solo state, as patches
    // already listed received them.
    patch->setParameter(P::MasterVolume, masterVolume.load());
    patch->setParameter(P::MasterFineTune, masterFineTune.load());
    patch->setParameter(P::MasterTranspose, masterTranspose.load());
    patch->setParameter(P::BypassAllFX, bypassAllEffects.load());
    patch->setParameter(P::SoloActive, soloActive.load() ? 1.0f : 0.0f);
    return patch;
}

Q2Patch* Q2Instance::loadPatch(const char* path)
{
    if (!path || !contentPool)
        return nullptr;
    Q2ContentItem* item = contentPool->load(path, false, false);
    if (!item)
        return nullptr;
    // A negative item size becomes a length of 0, so the unsigned length never wraps.
    Q2Patch* patch = createPatch(static_cast<const char*>(item->data), uint32_t(std::max(item->size, 0)));
    // The item's reference is dropped as soon as createPatch has returned.
    item->release();
    return patch;
}

// Pushes the patch onto the front of the list; the audio thread tells it the transport and marks
// it live at its next block.
void Q2Instance::addPatch(Q2Patch* patch)
{
    if (!patch)
        return;
    // The patch is prepared before it is published, so the audio thread never renders an
    // unprepared patch.
    patch->prepare(nullptr);
    patchUnderConstruction = nullptr;
    auto* node = new PatchNode;
    node->patch = patch;
    PatchNode* head = patches.load(std::memory_order_relaxed);
    // On a failed exchange head is reloaded and the node relinked until it becomes the head.
    do {
        node->next.store(head, std::memory_order_relaxed);
    } while (!patches.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
    listChanged.store(true, std::memory_order_release);
}

// Only marks the node; the audio thread unlinks it in updatePatchList and idle later releases the
// patch.
bool Q2Instance::removePatch(Q2Patch* patch, bool immediate)
{
    patchUnderConstruction = nullptr;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    PatchNode* found = nullptr;
    for (PatchNode* node = patches.load(std::memory_order_acquire); node && !found;
         node = node->next.load(std::memory_order_acquire))
        if (node->patch == patch)
            found = node;
    if (found) {
        // kDone unlinks the node at the next block even while it still sounds.
        if (immediate) {
            found->state.store(kDone, std::memory_order_release);
        } else {
            found->state.store(kRemoving, std::memory_order_release);
            // The patch is disabled and stays listed until getPartsOutputting reports 0.
            patch->setParameter(P::Disabled, 1.0f);
        }
    }
    listChanged.store(true, std::memory_order_release);
    return found != nullptr;
}

// Slots beyond the end are created as null, so replacePatch(3, p) on an empty vector gives four
// slots, the last holding p.
void Q2Instance::replacePatch(int32_t index, Q2Patch* patch)
{
    if (index < 0)
        return;
    if (size_t(index) >= indexedPatches.size())
        indexedPatches.resize(size_t(index) + 1, nullptr);
    Q2Patch* previous = indexedPatches[size_t(index)];
    if (patch == previous)
        return;
    // Routing settings such as mute, solo, level, pan and buses move from the old patch to the new
    // one before either is listed or removed.
    if (patch && previous) {
        static constexpr int32_t kTakenOver[] = {P::Mute,      P::Solo,    P::Level,
                                                 P::Pan,       P::OutputBus, P::MidiChannel,
                                                 P::MidiBus,   P::AutomationChannel, P::UiGroup};
        for (int32_t row : kTakenOver)
            patch->setParameter(row, previous->getParameter(row));
    }
    // The new patch is listed before the old one is marked, so the slot never goes silent between
    // them.
    if (patch)
        addPatch(patch);
    indexedPatches[size_t(index)] = patch;
    if (previous)
        removePatch(previous, false);
}

// Clears every reference the instance keeps outside the patch list.
void Q2Instance::patchDestroyed(const Q2Patch* patch)
{
    if (patchUnderConstruction == patch)
        patchUnderConstruction = nullptr;
    for (Q2Patch*& slot : indexedPatches)
        if (slot == patch)
            slot = nullptr;
}

Q2Patch* Q2Instance::getIndexedPatch(int32_t index) const
{
    if (index < 0 || size_t(index) >= indexedPatches.size())
        return nullptr;
    return indexedPatches[size_t(index)];
}

void Q2Instance::postProcess(int32_t, int32_t) {}

// With kViewGroups at 8 this gives 15 or 23.
int32_t Q2Instance::getViewGroupPropertyId(bool end) { return end ? kViewGroupName1 + kViewGroups : kViewGroupName1; }

void Q2Instance::onChannelProgramChange(int32_t, int32_t, int32_t, bool) {}

void Q2Instance::onGeneralMidiMode(int32_t, int32_t, uint8_t) {}

// Both notes are the keyswitch rows turned into integers by the key type in setInstanceParameter.
int32_t Q2Instance::getFactoryKeyswitchNote(int32_t kind) const
{
    if (kind == 1)
        return keyswitchStart;
    if (kind == 2)
        return keyswitchStartDrums;
    return -1;
}

// Patch list (audio thread)

void Q2Instance::pushReleased(PatchNode* node)
{
    // Same lock-free push as addPatch, but through nextReleased, so the next link of a node just
    // unlinked stays intact.
    PatchNode* head = releaseList.load(std::memory_order_relaxed);
    do {
        node->nextReleased = head;
    } while (!releaseList.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
}

// Called only from updatePatchList on the audio thread; previous is null when the node was first
// during that walk.
void Q2Instance::unlinkNode(PatchNode* previous, PatchNode* node)
{
    PatchNode* next = node->next.load(std::memory_order_acquire);
    if (!previous) {
        // The first node: other threads may push new nodes in front of it at
        // any time, but only this thread unlinks, so once it is no longer
        // first it stays behind the nodes pushed in front of it.
        PatchNode* expected = node;
        // If a push has put nodes in front, the exchange fails and expected holds the new head,
        // from which the node's predecessor is searched.
        if (!patches.compare_exchange_strong(expected, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
            previous = expected;
            while (previous->next.load(std::memory_order_acquire) != node)
                previous = previous->next.load(std::memory_order_acquire);
        }
    }
    if (previous)
        previous->next.store(next, std::memory_order_release);
    // The node keeps its next link, so that a walker standing on it goes on.
    const bool wasSoloed = node->patch && node->patch->getParameter(P::Solo) >= 0.5f;
    // From here idle may free the node, so nothing reads it afterwards.
    pushReleased(node);
    if (wasSoloed)
        setProperty(kSoloChangedId, nullptr, 0);
}

// Walks the list once, moving each node through its states and unlinking the ones that are done.
void Q2Instance::updatePatchList()
{
    // Cleared before the walk, so that a change made by the UI during the walk sets the flag again
    // and is handled at the next block.
    listChanged.store(false, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const bool playing = streamInfo && streamInfo->isPlaying();
    PatchNode* previous = nullptr;
    PatchNode* node = patches.load(std::memory_order_acquire);
    while (node) {
        PatchNode* next = node->next.load(std::memory_order_acquire);
        int32_t state = node->state.load(std::memory_order_acquire);
        // On a failed exchange state holds the value the UI stored, so a removal falls into the
        // branches below in this same walk.
        if (state == kNew) {
            node->patch->transportChanged(playing ? kJoinPlaying : kJoinStopped, 0.0);
            // A removal on the UI thread in the meantime wins.
            if (node->state.compare_exchange_strong(state, kLive, std::memory_order_acq_rel))
                state = kLive;
        }
        if (state == kRemoving) {
            if (node->patch->getPartsOutputting() > 0) {
                // Keeps the flag set so that the next block checks again whether the patch has
                // gone silent.
                listChanged.store(true, std::memory_order_release);
            } else {
                node->state.store(kDone, std::memory_order_release);
                state = kDone;
            }
        }
        if (state == kDone) {
            unlinkNode(previous, node);
            // When the node was first and new ones came in front, the
            // predecessor is among them; the walk goes on behind the node.
        } else {
            previous = node;
        }
        node = next;
    }
}

// Processing

bool Q2Instance::prepare(qxStreamInfo* info)
{
    // A null info keeps the stream information held before.
    if (info)
        streamInfo = info;
    if (streamInfo)
        streamManager->configure(streamInfo->getBlockSize(), streamInfo->getNumInputs(), streamInfo->getNumOutputs());
    // Every patch renders in place on these channels: it gets the same array as input and output.
    patchBuses = streamManager->scratchA.channels;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (PatchNode* node = patches.load(std::memory_order_acquire); node;
         node = node->next.load(std::memory_order_acquire))
        node->patch->prepare(info);
    // Recomputed because the sample rate may have changed.
    setMaxCpuUsage(maxCpuUsage);
    housekeepingCounter = 0;
    return true;
}

// Turns the 0 to 1 setting into a budget of counter ticks per frame: the normal limit uses 20 to
// 90 percent of real time, the severe one 10 percent more.
void Q2Instance::setMaxCpuUsage(float x)
{
    maxCpuUsage = x;
    const double percent = 20.0 + (90.0 - 20.0) * double(x);
    const double f = double(zel::platform::perfFrequency());
    double rate = streamInfo ? double(streamInfo->getSampleRate()) : 0.0;
    if (!(rate > 0.0))
        rate = zel::kDefaultSampleRate;
    // With x = 1.0, a counter frequency of 10,000,000 and 48000 Hz, percent is 90, cpuLimit 187
    // and cpuLimitSevere 208 ticks per frame.
    cpuLimit = int64_t(f * percent * 0.01 / rate);
    cpuLimitSevere = int64_t((percent + 10.0) * f * 0.01 / rate);
    // Clearing the measurements stops throttling until a new block has been timed.
    lastBlockTicks = 0;
    maxFrames = 0;
}

int64_t Q2Instance::process(float** context, float** hostChannels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Judges the previous block against the largest block size seen. With cpuLimit 187 and
    // maxFrames 512 it throttles above 95744 ticks; the second argument tells whether the overrun
    // stays within the severe limit.
    if (lastBlockTicks > cpuLimit * maxFrames && voiceManager->activeCount() >= 1)
        voiceManager->limitVoices(true, lastBlockTicks <= cpuLimitSevere * maxFrames, frames);
    else
        voiceManager->limitVoices(false, false, frames);

    const int64_t start = zel::platform::perfCounter();
    // Only this thread unlinks nodes, and only here, before the walk that renders.
    if (listChanged.load(std::memory_order_acquire))
        updatePatchList();
    streamManager->beginBlock(context, hostChannels, frames, offset);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (PatchNode* node = patches.load(std::memory_order_acquire); node;
         node = node->next.load(std::memory_order_acquire))
        node->patch->process(patchBuses, patchBuses, frames, flags, offset);
    postProcess(frames, offset);
    streamManager->endBlock(frames, offset);
    const int64_t end = zel::platform::perfCounter();

    // Measures the list update, the patches and the bus handling, not the throttling call.
    lastBlockTicks = end - start;
    housekeepingCounter = 0;
    // Grows to the largest block seen; only setMaxCpuUsage resets it.
    maxFrames = std::max(maxFrames, frames);
    return lastBlockTicks;
}

void Q2Instance::transportChanged(uint32_t flags, double amount)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (PatchNode* node = patches.load(std::memory_order_acquire); node;
         node = node->next.load(std::memory_order_acquire))
        node->patch->transportChanged(flags, amount);
}

// Instance parameters

void Q2Instance::setOnEveryPatch(int32_t index, float value)
{
    // Walks every listed node whatever its state, including nodes waiting to be unlinked.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (PatchNode* node = patches.load(std::memory_order_acquire); node;
         node = node->next.load(std::memory_order_acquire))
        node->patch->setParameter(index, value);
}

// Rows are normalised values; n is the integer the row's type makes of one, or 0 for a row without
// a type.
void Q2Instance::setInstanceParameter(int32_t index, float value)
{
    // Rejects the view-group rows and anything out of range; names go through setProperty.
    if (index < 0 || index >= kViewGroupName1)
        return;
    const qxParameterType* type = instanceTable()[index].type;
    const int32_t n = type ? type->getIndex(value) : 0;
    switch (index) {
    case kMasterVolume:
        masterVolume.store(value);
        setOnEveryPatch(P::MasterVolume, value);
        break;
    case kMasterFineTune:
        masterFineTune.store(value);
        setOnEveryPatch(P::MasterFineTune, value);
        break;
    case kMasterTranspose:
        masterTranspose.store(value);
        setOnEveryPatch(P::MasterTranspose, value);
        break;
    case kMaxPolyphony:
        // The integer index of the polyphony type is capped at 1024 voices.
        voiceManager->setUserLimit(std::min(n, kMaxVoices));
        break;
    case kBypassAllFX:
        bypassAllEffects.store(value);
        setOnEveryPatch(P::BypassAllFX, value);
        break;
    case kKeyswitchStart:
        keyswitchStart = n;
        break;
    case kKeyswitchDrums:
        keyswitchStartDrums = n;
        break;
    case kOctaveDisplay:
        octaveDisplay = n;
        // Stored in a static of the note type, so it changes note labels in every instance; n = 1
        // stores 3, and n = 0 stores 0.
        qxParameterTypeNote::middleCOctave.store(n != 0 ? n + 2 : 0);
        break;
    case kMaxCPUUsage:
        setMaxCpuUsage(value);
        break;
    default: // the knob controllers
        // Only the knob rows 5 to 10 reach this, giving slots 0 to 5.
        knobControllers[index - kKnob1DefaultCC] = n;
        break;
    }
}

// Turns an integer back into the normalised value of its type; a row without a type reads as 0.
float Q2Instance::normalisedInteger(const qxParameterType* type, int32_t value)
{
    return type ? type->getValueFromIndex(value) : 0.0f;
}

float Q2Instance::getInstanceParameter(int32_t index)
{
    if (index < 0 || index >= kViewGroupName1)
        return 0.0f;
    const qxParameterType* type = instanceTable()[index].type;
    switch (index) {
    case kMasterVolume:
        return masterVolume.load();
    case kMasterFineTune:
        return masterFineTune.load();
    case kMasterTranspose:
        return masterTranspose.load();
    case kMaxPolyphony:
        // Reports the voice manager's effective limit, not the stored setting.
        return normalisedInteger(type, voiceManager->effectiveLimit());
    case kBypassAllFX:
        return bypassAllEffects.load();
    case kKeyswitchStart:
        return normalisedInteger(type, keyswitchStart);
    case kKeyswitchDrums:
        return normalisedInteger(type, keyswitchStartDrums);
    case kOctaveDisplay:
        return normalisedInteger(type, octaveDisplay);
    case kMaxCPUUsage:
        return maxCpuUsage;
    default:
        return normalisedInteger(type, knobControllers[index - kKnob1DefaultCC]);
    }
}

// No range check: the index must lie in 0 to 22.
const qxParameterDescriptor* Q2Instance::getInstanceParameterDescriptor(int32_t index)
{
    return &instanceTable()[index];
}

// Properties

uint32_t Q2Instance::getPropertyId(int32_t) { return 0; }

// Offers the property to every indexed patch and to the patch under construction; true when any
// accepts it, and none is skipped after a success.
bool Q2Instance::passOn(uint32_t id, const void* data, uint32_t size)
{
    bool handled = false;
    for (Q2Patch* patch : indexedPatches)
        if (patch && patch->setProperty(id, data, size))
            handled = true;
    // The patch being built reads its XML before it gets an index slot, so it is asked separately.
    if (patchUnderConstruction && patchUnderConstruction->setProperty(id, data, size))
        handled = true;
    return handled;
}

// Recomputes whether any listed patch is soloed and sends the result to every patch.
bool Q2Instance::soloChanged()
{
    bool any = false;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (PatchNode* node = patches.load(std::memory_order_acquire); node;
         node = node->next.load(std::memory_order_acquire))
        if (node->patch->getParameter(P::Solo) >= 0.5f)
            any = true;
    soloActive.store(any);
    setOnEveryPatch(P::SoloActive, any ? 1.0f : 0.0f);
    return true;
}

// Renames pool items whose path matches the old one, telling the listener of an unload under the
// old path and a load under the new.
bool Q2Instance::renameSharedContent(const char* const* paths)
{
    // The data is an array of two paths: the old one, then the new one.
    const char* oldPath = paths[0];
    const char* newPath = paths[1];
    bool renamed = false;
    if (!contentPool || !oldPath)
        return false;
    ContentListener* listener = contentPool->listener;
    for (Q2ContentItem* item = contentPool->getItems(); item; item = item->next) {
        // Items whose refCount is below -3 are skipped.
        if (!item->path || std::strcmp(item->path, oldPath) != 0 || item->refCount < -3)
            continue;
        // Without a listener or a new path, nothing is renamed.
        if (!listener || !newPath)
            continue;
        listener->notify(ContentListener::kUnloaded, item->path);
        item->setPath(newPath);
        listener->notify(ContentListener::kLoaded, item->path);
        renamed = true;
    }
    return renamed;
}

bool Q2Instance::setProperty(uint32_t id, const void* data, uint32_t size)
{
    // Ids 15 to 22 hold view-group names; the stored copy gets a terminating zero of its own.
    if (id >= uint32_t(kViewGroupName1) && id < uint32_t(kViewGroupName1 + kViewGroups)) {
        char*& name = viewGroupNames[id - uint32_t(kViewGroupName1)];
        delete[] name;
        name = nullptr;
        // Data shorter than 2 bytes clears the name: an empty string sent with its terminator has
        // size 1.
        if (data && size >= 2) {
            name = new char[size + 1];
            std::memcpy(name, data, size);
            name[size] = 0;
        }
        return true;
    }
    switch (id) {
    case kInstanceXmlId:
        readInstanceXml(static_cast<const char*>(data), size);
        return true;
    case kSoloChangedId:
        return soloChanged();
    case kSharedDataId:
        return passOn(id, data, size);
    case kSharedRenameId: {
        // The pool is renamed first; the patches are then asked whatever the result.
        const bool renamed = data && renameSharedContent(static_cast<const char* const*>(data));
        return passOn(id, data, size) || renamed;
    }
    case kAuxModeId:
        // The data must be exactly one byte; any non-zero byte switches aux mode on.
        if (size != 1 || !data)
            return false;
        streamManager->setAuxMode(*static_cast<const uint8_t*>(data) != 0);
        return true;
    case kAuxOutputId: {
        // The channel comes from the host: only a pair of the host's own
        // outputs beyond the main ones names an auxiliary bus.
        if (!data || size < 2 * sizeof(int32_t))
            return false;
        int32_t channel = 0;
        int32_t enabled = 0;
        std::memcpy(&channel, data, sizeof channel);
        std::memcpy(&enabled, static_cast<const uint8_t*>(data) + sizeof channel, sizeof enabled);
        const int32_t main = streamManager->mainChannels;
        if (channel < main || channel >= streamManager->numOutputs)
            return false;
        // Each pair of outputs past the main ones is one bus: with 2 main channels, channels 2 and
        // 3 give bus 1 and channels 4 and 5 give bus 2.
        const int32_t bus = (channel - main) / 2 + 1;
        if (bus >= Q2StreamManager::kBuses)
            return false;
        streamManager->setBusEnabled(bus, enabled != 0);
        return true;
    }
    default:
        return false;
    }
}

// size may be null; it is always set to 0 first, and then to the length of what is returned.
void* Q2Instance::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id >= uint32_t(kViewGroupName1) && id < uint32_t(kViewGroupName1 + kViewGroups)) {
        char* name = viewGroupNames[id - uint32_t(kViewGroupName1)];
        if (!name)
            return nullptr;
        n = int32_t(std::strlen(name)) + 1;
        return name;
    }
    switch (id) {
    case kInstanceXmlId:
        return writeInstanceXml(&n);
    case kContentListId:
    case kContentMissingId: {
        // The content chains of all indexed patches are joined into one chain.
        ContentEntry* joined = nullptr;
        for (Q2Patch* patch : indexedPatches) {
            if (!patch)
                continue;
            int32_t length = 0;
            auto* chain = static_cast<ContentEntry*>(patch->getProperty(id, &length));
            joined = joinContentChains(chain, joined);
        }
        if (joined)
            n = 8;
        return joined;
    }
    case kMasterGrooveId:
        return masterGroove(size);
    default:
        return nullptr;
    }
}

// Looks for the first part typed as the master-groove part and returns its scaled groove property.
void* Q2Instance::masterGroove(int32_t* size) const
{
    // The patch list, not the indexed slots: pattern players ask from the
    // audio thread.
    for (PatchNode* node = getPatchList(); node; node = node->next.load(std::memory_order_acquire)) {
        // Nodes waiting to be unlinked are passed over.
        const Q2Patch* patch = node->state.load(std::memory_order_acquire) == kDone ? nullptr : node->patch;
        const int32_t parts = patch ? patch->getPartCount() : 0;
        for (int32_t i = 0; i < parts; ++i) {
            const char* type = patch->getPartType(i);
            if (type && std::strcmp(type, "BaskelMasterGroove") == 0)
                return patch->getPart(i)->getProperty(kMasterGrooveScaledId, size);
        }
    }
    return nullptr;
}

// A negative index or a null child is ignored.
void Q2Instance::onChildParameterChanged(qxDSP* child, int32_t index, float value)
{
    if (index >= 0 && child)
        child->setParameter(index, value);
}

// Instance XML

void* Q2Instance::writeInstanceXml(int32_t* size)
{
    const qxParameterDescriptor* table = instanceTable();
    XmlNode root;
    root.init("Q2Instance", nullptr, false);
    // Only these five rows are written, formatted to four decimals; bypass, knobs, keyswitches and
    // octave display are not stored.
    for (int32_t row : {kMasterVolume, kMasterFineTune, kMasterTranspose, kMaxPolyphony, kMaxCPUUsage})
        root.addChild(XmlNode::kAsLastChild, table[row].id, "%.4f", double(getInstanceParameter(row)));
    for (int32_t k = 0; k < kViewGroups; ++k) {
        const char* name = viewGroupNames[k];
        if (!name)
            continue;
        // Formatting keeps at most 1023 characters; a format longer than 128
        // characters is taken as the text itself.
        if (std::strlen(name) > 128)
            root.addChild(XmlNode::kAsLastChild, table[kViewGroupName1 + k].id, name, 0);
        else
            root.addChild(XmlNode::kAsLastChild, table[kViewGroupName1 + k].id, "%s", name);
    }
    int32_t length = 0;
    char* text = writeXml(&root, &length, "UTF-8");
    // The previous text is freed; the returned buffer stays owned by the instance and lives until
    // the next call or destruction.
    delete[] instanceXml;
    instanceXml = text;
    *size = text ? length : 0;
    return text;
}

// Applies a Q2Instance XML tree: each element is matched against the table ids, and unknown
// elements or another root name change nothing.
void Q2Instance::readInstanceXml(const char* bytes, uint32_t size)
{
    if (!bytes)
        return;
    XmlNode* root = parseXml(bytes, int32_t(size));
    if (!root)
        return;
    if (xmlNameEquals(root->name, "Q2Instance")) {
        const qxParameterDescriptor* table = instanceTable();
        for (const XmlNode* child = root->firstChild; child; child = child->next) {
            if (child->isAttribute)
                continue;
            for (int32_t row = 0; row < kInstanceParameterCount; ++row) {
                if (!xmlNameEquals(child->name, table[row].id))
                    continue;
                // Names go through setProperty with their terminator, so an empty element clears
                // the name.
                if (row >= kViewGroupName1) {
                    const char* text = child->text ? child->text : "";
                    setProperty(uint32_t(row), text, uint32_t(std::strlen(text) + 1));
                } else {
                    // A damaged number leaves the row as it is.
                    float value = table[row].defaultValue;
                    if (child->text && !parseXmlFloat(child->text, value))
                        break;
                    // An element without text sets the row to its default; any value is clamped to
                    // 0 to 1 first.
                    setInstanceParameter(row, zel::clamp01(value));
                }
                break;
            }
        }
    }
    delete root;
}

// MIDI

void Q2Instance::sendMidi(const uint8_t* bytes, int32_t bus, uint8_t flag) { routeMidi(bytes, bus, flag); }

// Input from the host always arrives as bus 0 with flag 1.
bool Q2Instance::midiEvent(const uint8_t* bytes, int32_t, uint8_t) { return routeMidi(bytes, 0, 1); }

bool Q2Instance::routeSystemExclusive(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    // The message runs to its end byte: reading stops at the first byte with
    // the high bit set (the end byte, or a status byte that cuts the message
    // short), and after the longest message handled here. Only a message of
    // exactly the right length, ended by 0xF7, is handled.
    constexpr int32_t kLongest = 7;
    // m holds the status byte and up to six data bytes.
    uint8_t m[kLongest] = {bytes[0]};
    int32_t count = 1;
    uint8_t end = 0;
    while (count <= kLongest) {
        const uint8_t b = bytes[count];
        if (b >= 0x80) {
            end = b;
            break;
        }
        if (count == kLongest)
            break; // longer than any message handled here
        m[count++] = b;
    }
    if (end != 0xF7)
        return false;
    // General MIDI mode message of four data bytes: mode byte 2 gives 0, 3 gives 2, any other
    // gives 1.
    if (count == 5 && m[1] == 0x7E && m[2] == 0x7F && m[3] == 9) {
        onGeneralMidiMode(m[4] == 2 ? 0 : (m[4] == 3 ? 2 : 1), bus, flag);
        return true;
    }
    // Only the master messages of six data bytes are handled; the fifth byte chooses which one.
    if (count != kLongest || m[1] != 0x7F || m[2] != 0x7F || m[3] != 4)
        return false;
    const int32_t lsb = m[5];
    const int32_t msb = m[6];
    // The 14-bit value: msb 64 and lsb 0 give 8192.
    const int32_t value = msb * 128 + lsb;
    int32_t index = -1;
    float normalised = 0.0f;
    switch (m[4]) {
    case 1:
        // 8192 gives 8192 × 16385 / 268435456, about 0.50003; the largest value, 16383, gives
        // about 0.99994.
        normalised = float(double(value) * 16385.0 / 268435456.0);
        masterVolume.store(normalised);
        index = P::MasterVolume;
        // Heard at once, as when the parameter is set.
        setOnEveryPatch(P::MasterVolume, normalised);
        break;
    case 3:
        // 8192 gives 0.5, the centre.
        normalised = float(double(value) / 16384.0);
        masterFineTune.store(normalised);
        index = P::MasterFineTune;
        break;
    case 4:
        // Only the high byte counts: msb 64 gives (64 - 40) / 48 = 0.5, while msb 40 or below
        // gives 0 and 88 or above gives 1.
        normalised = std::clamp(float(msb - 40) / 48.0f, 0.0f, 1.0f);
        masterTranspose.store(normalised);
        index = P::MasterTranspose;
        break;
    default:
        break;
    }
    // Also handed to setParameter on the instance itself through onChildParameterChanged.
    if (index >= 0)
        onChildParameterChanged(this, index, normalised);
    return true;
}

// Keeps bank select and program change for the instance and hands channel messages to every listed
// patch.
bool Q2Instance::routeMidi(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return false;
    const uint8_t status = bytes[0];
    const int32_t kind = status & 0xF0;
    const int32_t channel = status & 0x0F;
    // Bank select is absorbed: controller 0 sets bits 7 to 13 and controller 32 sets bits 0 to 6,
    // so 2 and 5 give 2 × 128 + 5 = 261.
    if (kind == 0xB0 && (bytes[1] == 0 || bytes[1] == 32)) {
        ChannelState& c = channels[channel];
        if (bytes[1] == 0)
            c.bank = (c.bank & 0x7F) | (int32_t(bytes[2] & 0x7F) << 7);
        else
            c.bank = (c.bank & 0x3F80) | int32_t(bytes[2] & 0x7F);
        return true;
    }
    if (kind == 0xC0) {
        ChannelState& c = channels[channel];
        // The bank is taken at the program change, and the count tells idle that a report is due.
        c.pendingBank = c.bank;
        c.pendingProgram = bytes[1] & 0x7F;
        programChangeCount.fetch_add(1, std::memory_order_release);
        return true;
    }
    // A system exclusive message not handled here is still passed on to the patches.
    if (status == 0xF0 && routeSystemExclusive(bytes, bus, flag))
        return true;
    // Status bytes above 0xF0 reach no patch.
    if (status > 0xF0)
        return false;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (PatchNode* node = patches.load(std::memory_order_acquire); node;
         node = node->next.load(std::memory_order_acquire))
        node->patch->sendMidi(bytes, bus, flag);
    return true;
}

// Idle

void Q2Instance::idle()
{
    // Reporting runs only when the count has moved; each channel is reported once, with its latest
    // pending bank and program.
    const int32_t changes = programChangeCount.load(std::memory_order_acquire);
    if (changes != reportedProgramChangeCount) {
        reportedProgramChangeCount = changes;
        for (int32_t ch = 0; ch < kMidiChannels; ++ch) {
            ChannelState& c = channels[ch];
            if (c.pendingProgram < 0)
                continue;
            // sameAsLast tells the hook that this bank and program equal the last ones reported
            // for this channel.
            const bool same = c.pendingBank == c.lastBank && c.pendingProgram == c.lastProgram;
            onChannelProgramChange(ch, c.pendingBank, c.pendingProgram, same);
            c.lastBank = c.pendingBank;
            c.lastProgram = c.pendingProgram;
            c.pendingProgram = -1;
        }
    }

    // Pops one released node per call; further nodes wait for later calls.
    PatchNode* head = releaseList.load(std::memory_order_acquire);
    while (head && !releaseList.compare_exchange_weak(head, head->nextReleased, std::memory_order_acq_rel,
                                                      std::memory_order_acquire)) {
    }
    if (head) {
        if (head->patch)
            head->patch->release();
        delete head;
    }

    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (PatchNode* node = patches.load(std::memory_order_acquire); node;
         node = node->next.load(std::memory_order_acquire))
        node->patch->idle();
    // Runs after the patches' idle calls, and before the base class's idle.
    if (contentPool)
        contentPool->purge();
    qxDSP::idle();
}

} // namespace Zel::Q2
