#pragma once
// "Scratcher": a turntable scratch. Each key 0..127 may hold a gesture (a
// position curve and a fade curve over beats, and a name); a note-on runs
// the key's gesture over the loaded sample, the read head following the
// position curve through a speed-dependent smoothing filter. Monophonic.

#include "Q2PatchState.h"
#include "SamplePlayback.h"
#include "ScratchCurve.h"
#include "qxDSP.h"

#include "realtime/DeferredReclaim.h"

#include <atomic>
#include <string>
#include <vector>

namespace Zel::Q2 {

class Sample;

class Scratcher : public qxDSP {
public:
    enum Index : int32_t { Level = 0, Start, Speed, Pitch, VelPitch, Content, kPublicCount = 5 };
    static constexpr int32_t kKeys = 128;
    static constexpr int32_t kFirstKeyRow = 6; // then three rows per key: position, fade, name
    static constexpr int32_t kTotalCount = kFirstKeyRow + 3 * kKeys; // 390
    static constexpr uint32_t kCurveTableId = 391;
    static constexpr uint32_t kCurveExchangeId = 392;

    // The in-process exchange record of property 392.
    struct CurveExchange {
        int32_t key;
        int32_t which; // 0 position, 1 fade
        ScratchCurve* curve;
    };

    // Control thread.
    Scratcher(qxDSP* parent, qxStreamInfo* streamInfo);
    ~Scratcher() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void transportChanged(uint32_t flags, double amount) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    // Frees the curves that the audio thread can no longer be reading.
    void idle() override;
    // The texts of the built-in gestures on keys 60, 62 and 64.
    void loadDefaultScratches();
    // Curves replaced but not yet freed.
    int32_t retiredCurveCount() const { return int32_t(retired.size()); }

    // Audio thread.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    // Read by tests.
    float getGain() const { return gain; }
    float getNoteRate() const { return noteRate; }
    float getBendRatio() const { return bendRatio; }
    float getPitchOverSpeed() const { return pitchOverSpeed; }
    float getAdvanceFactor() const { return advanceFactor; }
    double getReadPosition() const { return readPosition; }
    float getBeatTime() const { return beatTime; }
    float getLevel() const { return level; }

private:
    void updateTempo();
    void replaceCurve(int32_t key, int32_t which, ScratchCurve* curve);
    void freeRetiredCurves(bool all);

    float inverseRate = 1.0f / 44100.0f;
    std::atomic<float> gain{1.0f};
    std::atomic<float> start{0.0f};
    std::atomic<float> advanceFactor{1.0f / 44100.0f};
    std::atomic<float> pitchOverSpeed{1.0f};
    std::atomic<float> velocityFactor{0.0f};
    float beatTime = 0.0f;
    float noteRate = 0.0f;
    float bendRatio = 1.0f;
    float gate = 0.0f;
    float level = 0.0f;
    float levelCoefficient = 100.0f / 44100.0f;
    std::atomic<float> beatsPerSecond{2.0f};
    std::atomic<float> secondsPerBeat{0.5f};
    double readPosition = 0.0;
    float band[2] = {};
    float low[2] = {};
    float dcCoefficient = 100.0f / 44100.0f;
    float dc[2] = {};
    float previousPosition = 0.0f;
    int32_t cursors[2] = {};

    ContentHandOver sampleItems;
    Q2Buffer names[kKeys];
    std::atomic<ScratchCurve*> curves[kKeys][2] = {};
    std::atomic<const ScratchCurve*> active[2] = {}; // the running gesture (audio thread writes)
    struct Retired {
        ScratchCurve* curve;
        uint32_t block;
    };
    std::vector<Retired> retired; // control thread
    zel::BlockCounter blocks;
    std::string textBuffer;
    ScratchCurve* curveTable[2 * kKeys] = {};
    std::vector<std::string> rowIds;
    std::vector<qxParameterDescriptor> rows;
};

} // namespace Zel::Q2
