#pragma once
#include "PitchTracker.h"
#include "Q2StreamManager.h"
#include "Q2VoiceUser.h"
#include "WarpedHalfbandFilter.h"
#include "qxDSP.h"
#include "realtime/RelaxedAtomic.h"

#include <cstdint>

namespace Zel::Q2 {

namespace HarmonizerParameters {
enum Index : int32_t { Thru = 0, Mode, Poly, Formant, KeyFormant, Test, Count };
} // namespace HarmonizerParameters

// One voice of the harmonizer: two grain heads cross-faded by the grain
// phase, each reading the input history twice per sample at the formant
// ratio, a new grain every input period divided by the note's ratio.
class HarmonizerVoice : public Q2Voice {
public:
    enum : int32_t { Released = 1, Playing = 4 };

    int32_t key = 0;
    float halfRatio = 0.5f;      // 0.5 * 2^((key + offsets - 60) / 12)
    float grainPhase = 0.0f;     // 0..1
    int32_t headA = 0, headB = 0, nextGrain = 0; // even indices into the history
    float fractionA = 0.0f, fractionB = 0.0f, fractionNext = 0.0f;
    float velocityGain = 0.0f;
    float gain = 0.0f;
    float gainRate = 0.0f;
    float filter[2] = {};
};

// A keyed effect: every note starts a voice that replays the stereo input
// at the note's pitch relative to middle C by pitch-synchronous grains; the
// grain period comes from a pitch tracker on the decimated input. The dry
// input passes at the Thru level. Voices come from the patch's voice pool.
//
// Threads: setParameter on one control thread (atomics only); process and
// midiEvent on the audio thread; prepare while nothing processes.
class Harmonizer : public qxDSP, public Q2VoiceUser {
public:
    Harmonizer(qxDSP* parent, qxStreamInfo* streamInfo);
    ~Harmonizer() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    // Outside 0..Count-1 nothing happens; the value is limited to 0..1 (not
    // a number keeps the stored value), stored, observed and applied.
    void setParameter(int32_t index, float value) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // Engine note (0x10) and bend (0x30) records, note-offs (0x8n, 0x9n) and
    // all-notes-off controllers (0xBn 120 and 123).
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    // Released, fading out rather than stopping.
    void killVoice(Q2Voice* voice, float* out) override;

    // For tests (audio side).
    float inputPeriod() const { return period; }
    int32_t analysisLength() const { return analysis; }
    int32_t decimation() const { return factor; }
    float bendFactor() const { return bend; }
    int32_t voices() const { return count; }

private:
    void apply(int32_t index, float x);
    void releaseVoice(HarmonizerVoice& v);
    void renderVoice(HarmonizerVoice& v, float** out, int32_t frames, float step, float increment);
    void readHead(int32_t& index, float& fraction, float step, float* sum) const;

    zel::RelaxedAtomic<float> thruTarget{1.0f}, formantExponent{0.0f}, keyFormant{1.0f}, testIncrement{0.0f};

    float sampleRate = 44100.0f;
    float smoothing = 0.0f;
    float thru = 1.0f;
    float bend = 1.0f;
    float testPhase = 0.0f;
    AudioBuffer history;
    int32_t length = 2, writeIndex = 2;
    WarpedHalfbandFilter tracking;
    int32_t factor = 6, decimationCounter = 1;
    AudioBuffer analysisBuffer;
    int32_t analysis = 162, analysisIndex = 162;
    PitchTracker tracker;
    int32_t countdown = 1;
    float period = 24.5f;
};

} // namespace Zel::Q2
