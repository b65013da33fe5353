#pragma once
// "TonewheelOrgan": nine drawbars over a wheel-set content file of twelve
// looped wheel groups (eight 16-bit tones each). The groups are mixed with a
// twelve-by-eight table of integer gains into a ring at the content's rate
// and read out with a two-step linear resampler at the bent pitch.

#include "Q2MidiPart.h"
#include "SamplePlayback.h"
#include "qxDSP.h"
#include "zelRandom.h"

#include <atomic>
#include <vector>

namespace Zel::Q2 {

class TonewheelOrgan : public qxDSP {
public:
    static constexpr int32_t kGroups = 12;
    static constexpr int32_t kTones = 8;
    static constexpr int32_t kDrawbars = 9;
    static constexpr int32_t kLeakage = 9;
    static constexpr int32_t kKeyClick = 10;
    static constexpr int32_t kContentIndex = 11;
    static constexpr int32_t kParameterCount = 12;
    // Gain of one key at 8' setting 8: two read-out half steps of a full-scale
    // tone make 0.25 (-12 dBFS).
    static constexpr int32_t kFullGain = 3815;
    // The highest read-out rate (content rate × bend); the ring holds a block at it.
    static constexpr float kMaxRate = 8.0f;

    // The parsed header of a wheel set, checked against its data.
    struct WheelSet {
        const int16_t* data = nullptr;
        float logRate = 0.0f;
        int32_t start[kGroups] = {};
        int32_t length[kGroups] = {};
    };
    // False when the bytes are no wheel set or an offset or length leaves the data.
    static bool parseWheelSet(const void* data, int32_t size, WheelSet& out);

    // Control thread.
    TonewheelOrgan(qxDSP* parent, qxStreamInfo* streamInfo);
    ~TonewheelOrgan() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* table();

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    // Audio thread.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    float getPitchFactor() const { return pitchFactor; }
    int32_t getLeakageGain() const { return leakageGain; }
    int32_t gainAt(int32_t group, int32_t tone) const { return gains[group][tone]; }
    const HeldNotes& getHeldNotes() const { return heldNotes; }

private:
    void rebuildGains();
    void fill(const WheelSet& set, int32_t at, int32_t n, bool& sounded);

    float sampleRate = 44100.0f;
    int32_t blockSize = 512;
    std::atomic<int32_t> drawbars[kDrawbars] = {};
    std::atomic<int32_t> leakageGain{0};
    std::atomic<bool> keyClick{false};
    std::atomic<int32_t> settingsVersion{1};
    int32_t seenSettings = 0;
    int32_t seenNotes = -1;
    HeldNotes heldNotes;
    int32_t gains[kGroups][kTones] = {};
    int32_t positions[kGroups] = {};
    float pitchFactor = 1.0f;
    std::vector<float> ring; // sized in prepare
    int32_t writePosition = 0;
    int32_t readPosition = 0;
    float fraction = 0.0f;
    float held = 0.0f;
    float click = 0.0f; // level of the key-click burst
    zel::Random15 random;
    ContentHandOver contentItems;
};

} // namespace Zel::Q2
