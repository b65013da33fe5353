#pragma once
#include "qxDSP.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Zel::Q2 {

class content;
class Q2Patch;
class Q2StreamManager;
class Q2VoiceManager;

// The top of the sound engine: owns the voice pool, the buses and (normally)
// the content pool, holds the patches that sound and renders them block by
// block, routes MIDI to them, lowers polyphony when the previous block took
// too long, and keeps the instance-wide settings as instance parameters.
//
// Audio thread: process, sendMidi, midiEvent, transportChanged. UI thread:
// everything else. No lock is taken anywhere; the patch list is a lock-free
// stack that only the audio thread unlinks from.
class Q2Instance : public qxDSP {
public:
    enum InstanceParameter : int32_t {
        kMasterVolume = 0,
        kMasterFineTune = 1,
        kMasterTranspose = 2,
        kMaxPolyphony = 3,
        kBypassAllFX = 4,
        kKnob1DefaultCC = 5, // to 10
        kKeyswitchStart = 11,
        kKeyswitchDrums = 12,
        kOctaveDisplay = 13,
        kMaxCPUUsage = 14,
        kViewGroupName1 = 15, // to 22: text properties
        kInstanceParameterCount = 23,
    };
    static constexpr int32_t kKnobs = 6;
    static constexpr int32_t kViewGroups = 8;
    static constexpr int32_t kMidiChannels = 16;

    enum PatchNodeState : int32_t {
        kNew = 0,      // not yet told the transport
        kLive = 1,
        kRemoving = 2, // MIDI input disabled; waits until the patch is silent
        kDone = 3,     // unlinked at the next update
    };

    struct PatchNode {
        Q2Patch* patch = nullptr;
        std::atomic<PatchNode*> next{nullptr};
        std::atomic<int32_t> state{kNew};
        PatchNode* nextReleased = nullptr; // link in the release list
    };

    struct ChannelState {
        int32_t lastBank = 0;
        int32_t lastProgram = -1;
        int32_t bank = 0; // controllers 0 (bits 7-13) and 32 (bits 0-6)
        int32_t pendingBank = 0;
        int32_t pendingProgram = -1; // -1: none pending
    };

    // The stream information must be given: the CPU limits follow its rate.
    Q2Instance(qxDSP* owner, qxStreamInfo* streamInfo);
    ~Q2Instance() override;

    // A patch built from patch XML, not yet listed; null when the patch
    // refuses the XML.
    virtual Q2Patch* createPatch(const char* bytes, uint32_t length);
    // createPatch with a file read through the content pool.
    virtual Q2Patch* loadPatch(const char* path);
    virtual void addPatch(Q2Patch* patch);
    // Immediate: unlinked at the next block; otherwise faded out first.
    // False when the patch is not listed.
    virtual bool removePatch(Q2Patch* patch, bool immediate);
    // After all patches rendered; nothing here.
    virtual void postProcess(int32_t frames, int32_t offset);
    // 15, the first view-group name id, or 23, one past the last.
    virtual int32_t getViewGroupPropertyId(bool end);
    virtual void setInstanceParameter(int32_t index, float value);
    virtual float getInstanceParameter(int32_t index);
    // The row of the instance parameter table (no range check).
    virtual const qxParameterDescriptor* getInstanceParameterDescriptor(int32_t index);
    // Hooks of the idle program-change report and of General MIDI messages.
    virtual void onChannelProgramChange(int32_t channel, int32_t bank, int32_t program, bool sameAsLast);
    virtual void onGeneralMidiMode(int32_t mode, int32_t bus, uint8_t flag);

    // Puts a patch (or nothing) into slot index; a previous patch hands its
    // routing parameters to the new one and is removed with a fade.
    void replacePatch(int32_t index, Q2Patch* patch);
    void setMaxCpuUsage(float x);
    // A patch of this instance is being destroyed: the instance forgets it.
    void patchDestroyed(const Q2Patch* patch);
    // Routes one MIDI message; false when nobody handles it.
    bool routeMidi(const uint8_t* bytes, int32_t bus, uint8_t flag);

    // qxDSP
    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    void transportChanged(uint32_t flags, double amount) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    uint32_t getPropertyId(int32_t n) override;
    void onChildParameterChanged(qxDSP* child, int32_t index, float value) override;
    void sendMidi(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void idle() override;

    content* getContentPool() const { return contentPool; }
    Q2VoiceManager* getVoiceManager() const { return voiceManager; }
    Q2StreamManager* getStreamManager() const { return streamManager; }
    // The factory keyswitch note of kind 1 (ordinary) or 2 (drums); -1 otherwise.
    int32_t getFactoryKeyswitchNote(int32_t kind) const;
    int32_t getKnobController(int32_t k) const { return knobControllers[k]; }
    int32_t getOctaveDisplay() const { return octaveDisplay; }
    bool isSoloActive() const { return soloActive.load(std::memory_order_relaxed); }
    int64_t getCpuLimit() const { return cpuLimit; }
    int64_t getCpuLimitSevere() const { return cpuLimitSevere; }
    int64_t getLastBlockTicks() const { return lastBlockTicks; }
    int32_t getProgramChangeCount() const { return programChangeCount.load(std::memory_order_relaxed); }
    const ChannelState& getChannelState(int32_t channel) const { return channels[channel]; }
    PatchNode* getPatchList() const { return patches.load(std::memory_order_acquire); }
    int32_t getIndexedPatchCount() const { return int32_t(indexedPatches.size()); }
    Q2Patch* getIndexedPatch(int32_t index) const;
    Q2Patch* getPatchUnderConstruction() const { return patchUnderConstruction; }

    static const qxParameterDescriptor* instanceTable();

private:
    void updatePatchList();
    void unlinkNode(PatchNode* previous, PatchNode* node);
    void pushReleased(PatchNode* node);
    void setOnEveryPatch(int32_t index, float value);
    bool soloChanged();
    bool passOn(uint32_t id, const void* data, uint32_t size);
    // 'mgrv': the scaled groove of the first listed master-groove part, or null.
    void* masterGroove(int32_t* size) const;
    bool renameSharedContent(const char* const* paths);
    void* writeInstanceXml(int32_t* size);
    void readInstanceXml(const char* bytes, uint32_t size);
    bool routeSystemExclusive(const uint8_t* bytes, int32_t bus, uint8_t flag);
    static float normalisedInteger(const qxParameterType* type, int32_t value);

    int32_t knobControllers[kKnobs] = {};
    int32_t keyswitchStart = 24;
    int32_t keyswitchStartDrums = 84;
    int32_t octaveDisplay = 1;
    bool ownsContent = true;
    content* contentPool = nullptr;
    Q2VoiceManager* voiceManager = nullptr;
    Q2StreamManager* streamManager = nullptr;
    float** patchBuses = nullptr;
    std::atomic<PatchNode*> patches{nullptr};
    std::atomic<PatchNode*> releaseList{nullptr};
    std::atomic<bool> listChanged{false};
    std::vector<Q2Patch*> indexedPatches;
    Q2Patch* patchUnderConstruction = nullptr;
    int32_t housekeepingCounter = 0;
    ChannelState channels[kMidiChannels];
    std::atomic<int32_t> programChangeCount{0};
    int32_t reportedProgramChangeCount = 0;
    char* viewGroupNames[kViewGroups] = {};
    char* instanceXml = nullptr;
    std::atomic<float> masterVolume{0.5f};
    std::atomic<float> masterFineTune{0.5f};
    std::atomic<float> masterTranspose{0.5f};
    std::atomic<float> bypassAllEffects{0.0f};
    std::atomic<bool> soloActive{false};
    int64_t cpuLimit = 0;
    int64_t cpuLimitSevere = 0;
    int64_t lastBlockTicks = 0;
    int32_t maxFrames = 0;
    float maxCpuUsage = 1.0f;
};

} // namespace Zel::Q2
