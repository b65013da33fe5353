#pragma once
#include "BrevandoParameters.h"
#include "SamplerSettings.h"
#include "TessalineContentInterface.h"
#include "TessalineDSP.h"
#include "realtime/SpscRing.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

// The piano's DSP: the family DSP with the fixed "Master" (indexed slot 0)
// and "AuxFX" (slot 1, the room in its part slot 0) patches and the 14 piano
// patches in slots 2 to 15, of which exactly one is soloed. Turns the eight
// product parameters into engine operations, holds the editor keyboard's
// ring, finds the content file and loads the factory sounds, and notices in
// idle when every requested program has loaded ("content ready").
//
// Threads: construction, properties, idle, prepare, postMidi, the content
// operations and destruction on the UI thread; flushMidi, processMidi (also
// as sendMidi and midiEvent) on the audio thread; setParameter on either
// (host automation reaches it on the audio thread) and never locks or
// allocates: a Room change is applied by the next idle, newest value first.
class BrevandoDSP : public CTessalineDSP, public TessalineContentInterface, private PresetListener {
public:
    static constexpr int32_t kMasterSlot = 0;
    static constexpr int32_t kAuxFxSlot = 1;
    static constexpr int32_t kFirstPianoSlot = 2;
    static constexpr int32_t kRingMessages = 31; // 32 cells, one always free
    static constexpr int64_t kArchiveReleaseMs = 500;
    static constexpr int kLoaderFastInterval = 1;     // microseconds, while loading
    static constexpr int kLoaderSlowInterval = 10000; // once content is ready
    static constexpr const char* kContentFile = "Brevando.big";

    // What idle reads from outside; tests replace them. Empty members read
    // the monotonic clock, the sampler's program counters and
    // countBusySamplerParts.
    struct Probes {
        std::function<int64_t()> clockMs;
        std::function<int32_t()> programsRequested;
        std::function<int32_t()> programsLoaded;
        std::function<int32_t()> busySamplerParts;
    };

    BrevandoDSP(zelPlugin::IDSPParentInterface* hostParent, zelPlugin::IStreamInfoInterface* streamInfo);
    ~BrevandoDSP() override;
    BrevandoDSP(const BrevandoDSP&) = delete;
    BrevandoDSP& operator=(const BrevandoDSP&) = delete;

    // Any thread; indexes outside 0..7 are ignored.
    void setParameter(int32_t index, float value) override;
    // 3000, 3001, 'prst', 'plfi' as the family's ('plfi' names the program
    // to the host); 'chnk', 'chna', 'sess' ignored; the rest the engine's.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    // The engine's prepare, an empty ring, the document library's rate.
    bool prepare(qxStreamInfo* streamInfo) override;
    void installDefaultAssignments(InstanceAssignments* assignments) override;
    // Stale segments of every sampler part of the indexed patches reload.
    void abortSamplerLoading();

    // Audio thread: MIDI for every patch (its channel imposed), then for
    // "Master", whose answer is the result; false until content is ready.
    bool processMidi(const uint8_t* bytes, int32_t offset, bool flag);
    void sendMidi(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    // The editor keyboard's ring: postMidi (UI thread) takes three bytes
    // unless content is not ready or 31 wait; flushMidi (audio thread, at
    // the start of every block) plays them.
    bool postMidi(const uint8_t* bytes) override;
    void flushMidi(float** context, float** channels, int32_t frames) override;

    // UI thread, every 40 ms: archive release, loader settling, content
    // ready, the deferred Room, the engine's idle, deferred deletions.
    void idle() override;

    // Content (UI thread). readContentLocation tries the stored folder (or
    // the program-files default); setContentLocation a folder, loading the
    // factory sounds while content is not ready.
    bool readContentLocation();
    bool setContentLocation(QString folder) override;
    QString settingsKey() const override { return QStringLiteral("Content"); }
    // Clears the list, then appends every ":/FX" part in name order.
    int32_t loadEffectParts(QList<QByteArray>& list);
    // One patch per ":/Patches" resource, into slots 2 upwards.
    int32_t loadPatches();
    // Solos piano patch index (0..13) alone; an empty slot selects nothing.
    void selectPatch(int32_t index);
    int32_t countBusySamplerParts() const;
    // Program segments of all sampler parts that play placeholder audio.
    int32_t countMissingAudio() const;

    void setAutomation(zelPlugin::IAutomationInterface* a) { automation = a; }
    void setProbes(Probes p);

    bool isContentReady() const { return contentReady.load(std::memory_order_acquire); }
    int32_t getCurrentPatch() const { return currentPatch.load(std::memory_order_relaxed); }
    int32_t getCurrentRoom() const { return currentRoom; }
    int32_t getCurrentTuning() const { return currentTuning.load(std::memory_order_relaxed); }
    int32_t getReverbPartsLoaded() const { return reverbPartsLoaded; }
    int32_t getPatchesLoaded() const { return patchesLoaded.load(std::memory_order_relaxed); }
    const QList<QByteArray>& getReverbPartTexts() const { return reverbPartTexts; }
    const QString& getContentFolder() const { return contentFolder; }
    Zel::Q2::Q2Patch* getAuxFxPatch() const { return auxFxPatch; }
    const Pellory::SamplerSettings& getSamplerSettings() const { return preferences; }
    int32_t getPendingMidiCount() const { return int32_t(ring.size()); }

private:
    struct MidiCell {
        uint8_t bytes[4];
    };

    void presetNameChanged(const char* name) override;
    void applyEngineSettings();
    void applyPendingRoom();
    void selectModelAndTuning(int32_t tuning);
    template <class Visit>
    void forEachSamplerPart(Visit visit) const;
    bool patchesReady() const;
    int64_t nowMs() const;

    Zel::Q2::Q2Patch* auxFxPatch = nullptr;
    zelPlugin::IAutomationInterface* automation = nullptr;
    zel::SpscRing<MidiCell, kRingMessages> ring;
    Pellory::SamplerSettings preferences;
    QList<QByteArray> reverbPartTexts;
    int32_t reverbPartsLoaded = 0;
    std::atomic<int32_t> patchesLoaded{0};
    std::atomic<int32_t> currentPatch{0};
    int32_t currentRoom = -1;
    std::atomic<int32_t> pendingRoom{-1};
    std::atomic<int32_t> currentTuning{0};
    std::atomic<bool> contentReady{false};
    std::atomic<bool> forceReselection{false};
    bool idleRunning = false;
    QString contentFolder;
    Probes probes;
    int64_t lastArchiveRelease = 0;
    int32_t lastRequested = 0;
    int32_t settleCounter = 0;
};
