#pragma once
#include "Q2Assignment.h"
#include "Q2PartArray.h"
#include "Q2MidiPart.h"
#include "Q2PatchState.h"
#include "Q2PatchVoices.h"
#include "Q2SendAndOutput.h"
#include "qxDSP.h"
#include "qxPartOwner.h"
#include "realtime/DeferredReclaim.h"
#include "realtime/SpscRing.h"
#include "zelLfo.h"
#include "zelCurves.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Zel::Q2 {

class content;
class Q2Patch;
class Q2StreamManager;
class Q2VoiceManager;
struct XmlNode;

// samples[i] * gain, with gain + step after each sample.
void applyGainRamp(float* samples, int32_t count, float gain, float step);
// Mixes the first n channels of a block towards their dry copy by gain g,
// which advances by s per sample, and fades channels the part added (up to
// the count its flags give) by 1 - g. Answers the gain after the last sample.
float crossfadeChannels(float* const* dry, float** channels, int32_t offset, int32_t frames, uint32_t flagsAfter,
                        int32_t n, float g, float s);

// Free list of the instance's patches (and other DSPs).
struct PatchListNode {
    qxDSP* dsp = nullptr;
    PatchListNode* next = nullptr;
    int32_t state = 0;
};

// Releases every DSP of the list and frees the nodes; a patch's observer
// hears that it goes away before the patch is deleted.
void freePatchList(PatchListNode* first);

// One playable sound of an engine instance: an ordered list of parts built
// by type name, its own 129 parameters, MIDI input with assignments and a
// send-and-output stage into the instance's buses.
class Q2Patch : public qxDSP, public Q2PatchVoices, public qxPartOwner {
public:
    using PartSlot = Zel::Q2::PartSlot;
    using PartEntry = Zel::Q2::PartEntry;

    static constexpr int32_t kControllerSources = 132;
    static constexpr int32_t kKnobSources = 6;
    static constexpr int32_t kKeyswitchSources = 32;
    static constexpr int32_t kDrumPadSources = 16;
    static constexpr int32_t kAutomationSources = 12;
    static constexpr int32_t kKnobSourceBase = kControllerSources;
    static constexpr int32_t kKeyswitchSourceBase = kKnobSourceBase + kKnobSources;
    static constexpr int32_t kDrumPadSourceBase = kKeyswitchSourceBase + kKeyswitchSources;
    static constexpr int32_t kAutomationSourceBase = kDrumPadSourceBase + kDrumPadSources;
    static constexpr int32_t kSourceCount = kAutomationSourceBase + kAutomationSources; // 198
    static constexpr int32_t kQueueSize = 32;
    static constexpr int32_t kObserverPartRenamed = 131;

    Q2Patch(qxDSP* owner, qxStreamInfo* streamInfo, content* contentPool, Q2VoiceManager* voiceManager,
            Q2StreamManager* streamManager);
    ~Q2Patch() override;

    // Part list (UI thread; read from the latest array).
    int32_t getPartCount() const { return partCount.load(std::memory_order_acquire); }
    const char* getPartType(int32_t i) const;
    const char* getPartName(int32_t i) const;
    void renamePart(int32_t i, const char* name);
    int32_t getPartChildCount(int32_t i) const;
    void setPartChildCount(int32_t i, int32_t n);
    qxDSP* getPart(int32_t i) const;
    int32_t getPartIndex(const qxDSP* part) const override;
    // The slot of entry i, or null outside the list.
    PartSlot* getPartSlot(int32_t i) const;
    PartSlot* getSelfSlot() { return &selfSlot; }

    float getPartParameter(int32_t i, uint32_t index) override;
    void setPartParameter(PartSlot* slot, uint32_t index, float value);
    void setPartParameterAt(int32_t i, uint32_t index, float value);

    bool insertPartFromXml(int32_t position, const char* xml, int32_t length, bool keepAssignmentsActive);
    bool replacePartFromXml(int32_t i, const char* xml, int32_t length, bool keepAssignmentsActive, bool setId);
    bool removePart(int32_t i);

    // qxDSP
    bool prepare(qxStreamInfo* streamInfo) override;
    void onChildParameterChanged(qxDSP* child, int32_t index, float value) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    void idle() override;

    // A user change: passes through the owner when the value differs.
    void setParameterAsUser(uint32_t index, float value);
    // Maps x through every assignment of a chain and sets their destinations.
    void applyAssignments(Q2Assignment* first, float x);
    // Deletes every assignment aimed at part i (before it is replaced or removed).
    void dropAssignmentsToPart(int32_t i);
    // Source chain s (0 to 197); the patch owns the chains.
    Q2Assignment*& sourceChain(int32_t s) { return sources[s]; }
    // Audio thread: applyAssignments over the chain of source s (nothing
    // outside 0..197).
    void applySourceAssignments(int32_t s, float x);
    // Audio thread: switches every assignment of source s on or off and
    // clears its provisional mark.
    void setSourceAssignmentsActive(int32_t s, bool on);

    // MIDI input (audio thread). sendMidi passes messages of this patch's
    // bus on to midiEvent.
    void sendMidi(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    // A note for part p alone (queued by the editor).
    void sendNoteToPart(const uint8_t* message, int32_t p);
    // Runs a part entry's step of the block (MIDI parts run their children with it).
    void processParts(PartEntry* entry, float** channels, int32_t frames, uint32_t* flags, int32_t offset);
    // Delivers an event to the children of a muted MIDI processor entry.
    void deliverToChildren(PartEntry* entry, const uint8_t* event);

    // Assignments (UI thread).
    void createDefaultAssignments();
    // Takes the assignment into the chain of source s: an empty chain or a
    // provisional head is replaced, otherwise it is appended.
    void addAssignmentToSource(int32_t s, Q2Assignment* assignment);
    void linkRelativeAssignment(Q2Assignment* assignment);
    // Frees the assignments taken out of the chains that the audio thread
    // can no longer be walking.
    void releaseRetiredAssignments();
    int32_t getRetiredAssignmentCount() const { return retiredAssignments.count(); }
    const Q2Buffer& getSourceName(int32_t s) const;
    Q2Buffer* sourceName(int32_t s);

    // Patch and part XML (UI thread).
    const char* getState(int32_t* length);
    bool setState(const char* bytes, int32_t length, bool keepParts, bool skipAssignments);
    // A new text (delete[]) or null.
    char* getPartState(int32_t i, int32_t* length, bool writeAll);
    bool setPartState(int32_t i, const char* xml, int32_t length, bool rename, bool setId, bool readAssignments);
    bool setPartParametersFromXml(int32_t i, const char* xml, int32_t length, bool setId);

    // Part XML elements (the header and the element applied to a slot).
    static void readPartElementHeader(const XmlNode* element, const char** type, const char** name);
    void applyPartElement(const XmlNode* element, PartSlot* slot, bool keepAssignmentsActive, bool setId,
                          bool readAssignments);
    bool setPartParameterFromXml(PartSlot* slot, const XmlNode* element, int32_t* hint);
    // Reads the element again into the row at index (its type has changed).
    void rereadPartParameter(PartSlot* slot, const XmlNode* element, int32_t index);
    void readAssignment(const XmlNode* element, PartSlot* slot, bool deactivateConflicting);

    // Read by the instance and by tests.
    const PatchState& getPatchState() const { return state; }
    PatchState* getPatchStatePointer() { return &state; }
    // The patch a module's parent answers for 'Q2pp' (itself, or the patch
    // it belongs to); null without one.
    static Q2Patch* fromParent(qxDSP* parent);
    bool isSilenced() const { return silenced.load(std::memory_order_relaxed); }
    bool isPartSoloActive() const { return partSoloActive.load(std::memory_order_relaxed); }
    int32_t getPartsOutputting() const { return partsOutputting.load(std::memory_order_relaxed); }
    float getFadeStep() const { return fadeStep; }
    int32_t getTranspose() const { return transpose; }
    float getTuningOffset() const { return tuningOffset; }
    int32_t getBendRangeUp() const { return bendRangeUp; }
    int32_t getBendRangeDown() const { return bendRangeDown; }
    const FadeRange& getKeyRange() const { return keyRange; }
    const FadeRange& getVelocityRange() const { return velocityRange; }
    int32_t getChannelFilter() const { return channelFilter; }
    int32_t getMidiBus() const { return midiBus; }
    bool isHeldNoteFlushDue() const { return flushHeld.load(std::memory_order_relaxed) != 0; }
    int32_t getQueuedMessageCount() const { return int32_t(queue.size()); }
    // An All Sound Off the silencing asked for, not yet sent to the parts.
    bool isAllSoundOffDue() const { return allSoundOffDue.load(std::memory_order_relaxed); }
    int32_t getAuxEffectPatch() const { return auxEffectPatch.load(std::memory_order_relaxed); }
    bool isSoloSafe() const { return soloSafe; }
    bool isMidiDisabled() const { return midiDisabled.load(std::memory_order_relaxed); }
    int32_t getPriority() const { return priority; }
    int32_t getKnobDisplayMode(int32_t k) const { return knobDisplayModes[k]; }
    float getAuxSendTarget() const { return auxSendTarget.load(std::memory_order_relaxed); }
    bool areEffectsBypassed() const { return bypassAllFx.load(std::memory_order_relaxed); }
    int32_t getKeyswitchStart() const { return keyswitchStart; }
    const HeldNotes& getHeldNotes() const { return heldNotes; }
    int32_t getActivityCounter() const { return activityCounter.load(std::memory_order_relaxed); }
    int32_t getRpn() const { return rpn; }
    float getPitchBend() const { return pitchBend; }
    int32_t getLastControllerIndex() const { return lastControllerIndex; }
    // Messages the UI thread queued while the queue was full.
    uint32_t getDroppedMessageCount() const { return droppedMessages.load(std::memory_order_relaxed); }
    uint32_t getBlocksProcessed() const { return blocks.count(); }
    Q2SendAndOutput& getOutput() { return output; }
    ModulatorParams& getLfo(int32_t n) { return n == 0 ? lfo1 : lfo2; }
    PartArrayExchange& getParts() { return parts; }

    // Process flags shared with the parts.
    static constexpr uint32_t kChannelBits = 0x00F00000;
    static int32_t channelCountFromFlags(uint32_t flags);
    static uint32_t channelBitsForCount(int32_t channels);

private:
    void rebuildValueCache(PartSlot* slot);
    PartSlot* createSlot(const char* type);
    void setUpSlot(PartSlot* slot, const XmlNode* root, bool keepAssignmentsActive, bool setId);
    void finishPartChange(const char* name, int32_t index);
    static void fixChildCounts(PartArray* array, int32_t count);
    static void clipChildCounts(PartArray* array, int32_t count);
    void runPendingChanges();
    // MIDI input steps.
    void deliverToParts(const uint8_t* event, bool noteSoloRule);
    void deliverToEntry(PartEntry* entry, const uint8_t* event);
    bool applyRpn();
    bool applySourceValue(int32_t s, float x);
    bool handleKeyswitch(int32_t key, int32_t velocity);
    void sendPitchEvent(bool allTopLevel);
    bool feed(uint8_t b0, uint8_t b1, uint8_t b2);
    void retireAssignment(Q2Assignment* assignment, bool wholeChain);
    Q2Assignment* loadSource(int32_t s) const;
    void storeSource(int32_t s, Q2Assignment* head);
    // XML steps.
    void readPartElement(const XmlNode* element, bool skipAssignments, int32_t& created);
    void writeParameters(XmlNode* element, PartSlot* slot, bool writeAll);
    void writeAssignments(XmlNode* element, PartSlot* slot);
    bool resolveSource(const char* text, int32_t* source) const;
    void sendToAllParts(uint32_t id, const void* data, uint32_t size);
    bool queueMessage(uint8_t b0, uint8_t b1, uint8_t b2);
    void setDestination(Q2Assignment* assignment, float value);
    void stateChanged();
    void pitchChanged();
    void updateSilenced();
    void applyLevel();
    // The record's LFO routings from their rows: the audio thread's pending
    // step, or prepare.
    void applyLfoRoutings();
    int32_t stepOf(int32_t index, float value) const;
    // setParameter's steps. Store: the row's value (limited, with the
    // relative assignments on it) into the cache and values; answers it.
    // Apply: derives what depends on the row (curves in zelCurves.h) and
    // publishes it to the output stage, the state (stateChanged) or the
    // MIDI input. step: the value's index in its type.
    float storeParameter(int32_t index, float value);
    void applyParameter(int32_t index, float value, int32_t step);
    void updateMeters(float** channels, int32_t channelCount, int32_t frames, int32_t offset);
    // The dry copy of the fade opened at this depth (end: the frames it needs).
    float** dryChannels(int32_t depth, int32_t end);
    void prepareDryLevels();
    float readMeterLevel(float peak) const;
    void resetPeaks();

    content* contentPool;
    Q2StreamManager* streamManager;
    std::atomic<bool> partSoloActive{false};
    bool partSoloSeen = false;
    PartArrayExchange parts;
    std::atomic<int32_t> partCount{0};
    PatchState state = {};

    // MIDI input.
    int32_t channelFilter = 0;
    int32_t midiBus = 0;
    std::atomic<int32_t> activityCounter{0};
    int32_t lastControllerIndex = -1;
    float lastControllerValue = 0.0f;
    int32_t lastControllerCount = 0;
    // MIDI messages of the UI thread (property 129), its only producer.
    struct QueuedMessage {
        uint8_t bytes[3];
    };
    zel::SpscRing<QueuedMessage, kQueueSize - 1> queue;
    // The silencing's All Sound Off, from whichever thread silences.
    std::atomic<bool> allSoundOffDue{false};
    std::atomic<bool> pending{false};
    std::atomic<int32_t> pitchCounter{0};
    int32_t pitchCopy = 0;
    std::atomic<int32_t> stateCounter{0};
    int32_t stateCopy = 0;
    std::atomic<uint8_t> flushHeld{0};
    std::atomic<uint32_t> droppedMessages{0};
    int32_t rpn = 0x3FFF;
    int32_t dataEntry = 0;
    HeldNotes heldNotes;
    Q2Assignment* sources[kSourceCount] = {};
    RetiredAssignments retiredAssignments;
    // Walks over the chains (audio thread) and finished blocks: an
    // assignment taken out of a chain is freed once both say no walk can
    // stand on it.
    zel::WalkCounter chainWalks;
    zel::BlockCounter blocks;
    Q2Buffer controllerNames[kControllerSources];
    Q2Buffer knobNames[kKnobSources];
    Q2Buffer keyswitchNames[kKeyswitchSources];
    int32_t keyswitchStart = 24; // row KeyswitchStart's default
    bool keyswitchMidiEnable = true;
    bool sendAssignedControllers = false;
    bool assignmentsOn = true;
    std::atomic<bool> silenced{false};
    std::atomic<bool> midiDisabled{false};
    FadeRange keyRange;
    FadeRange velocityRange;
    int32_t transpose = 0;
    float pitchBend = 0.0f;

    int32_t knobDisplayModes[6] = {1, 1, 1, 1, 1, 1};
    bool drivingKnob[6] = {}; // a knob's chain is being driven
    int32_t keyswitchStates[32] = {};
    Q2SendAndOutput output;
    std::atomic<float> peaks[3] = {}; // left, right, centre
    int32_t bendRangeUp = 2;
    int32_t bendRangeDown = 2;
    float tuningOffset = 0.0f;
    ModulatorParams lfo1;
    ModulatorParams lfo2;
    double lfoPhaseIncrement[2] = {};
    Q2Buffer texts[9];
    int32_t priority = 1;
    std::atomic<int32_t> auxEffectPatch{0};
    float auxSendGain = 1.0f;
    std::atomic<float> auxSendTarget{1.0f};
    bool soloSafe = false;
    std::atomic<bool> bypassAllFx{false};
    bool effectsBypassed = false;
    std::atomic<bool> partFadeFinished{false};
    std::atomic<int32_t> partsOutputting{0};
    float fadeStep = zel::fadeStep(zel::kDefaultSampleRate, 0);
    PartSlot selfSlot;
    // Dry copies of fading parts, one set per fade open at once: a router
    // fading with a child keeps its own. Depth 0 is the stream manager's
    // scratch; deeper ones are made at prepare for the parts' nesting.
    static constexpr int32_t kFadeChannels = 8;
    std::vector<float> dryStore;
    std::vector<float*> dryLevels; // kFadeChannels per level beyond the first
    int32_t dryFrames = 0;
    int32_t openFades = 0; // audio thread
    std::mutex stateMutex;
    char* xmlText = nullptr;

    // This patch's own copy of the parameter table: the rows it hands out
    // change with the knob display modes, the LFO sync and destinations.
    qxParameterDescriptor descriptors[PatchParameters::kTotalCount];
    qxParameterTypeMacroKnobDisplay macroKnobTypes[6];
    // Answer buffers of getProperty.
    int32_t propertyInts[4] = {};
    float propertyFloats[2] = {};

    Q2Buffer* textBuffer(int32_t index);

    // Sequencer links: 'curp', 'lpfr' and 'grve' are answered by the first
    // part that answers them at their size; 'strt' goes to every part. A
    // link being routed is not routed again (a part asking back gets no
    // answer). Any thread; each walks the parts array it may read.
    void* routeQuery(uint32_t id, int32_t size, int32_t* answered);
    bool routeStart(const void* data, uint32_t size);
    PartArray* readableParts() const;
    std::atomic<uint32_t> linksRouted{0};
};

} // namespace Zel::Q2
