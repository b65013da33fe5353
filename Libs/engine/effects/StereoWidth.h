#pragma once
#include "BlockRamp.h"
#include "LatestValue.h"
#include "Q2Effect.h"
#include "Q2StreamManager.h"
#include "qxParameterType.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace StereoWidthParameters {
enum Index : int32_t { Mode = 0, Width, Low, Mid, High, Delay, LevelTrim, PanTrim, Count };
} // namespace StereoWidthParameters

// The exponential type, except above 0.99: no value text and the unit "Off".
class qxParameterTypeWidthAllpass : public qxParameterTypeExp {
public:
    using qxParameterTypeExp::qxParameterTypeExp;
    void getValueText(char* out, size_t size, float x) const override;
    void getUnitText(char* out, size_t size, float x) const override;
};

// The stereo image of a two-channel signal in one of three modes: "Adjust"
// sets the side signal's level in three bands, "Comb" widens mono material
// with complementary comb filters, "Phase" runs each channel through its own
// allpass chain. A level and pan trim follow; the right channel can be
// delayed. A mode change fades out, switches and fades back in.
//
// Threads: process on the audio thread; setParameter and
// getParameterDescriptor on one control thread at a time; prepare while the
// audio thread does not process.
class StereoWidth : public Q2Effect {
public:
    enum ModeIndex : int32_t { Adjust = 0, Comb, Phase };
    // Targets from the parameters, handed to the audio thread as one record.
    struct Design {
        int32_t mode = Adjust;
        float band[3] = {1.0f, 1.0f, 1.0f}; // low, mid, high
        float out[2] = {0.5f, 0.5f};        // left, right
        float comb = 1.0f;                   // comb input gain
        float delay = 0.0f;                  // right-channel delay in whole samples
        float allpass[2][3] = {};            // left and right chain coefficients
    };

    StereoWidth(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    // Indices 2 to 4 show this instance's mode: 0..200 % or, in "Phase",
    // frequencies.
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // An allpass coefficient of a normalised band value x and a frequency
    // scale at a sample rate.
    static float allpassCoefficient(float x, float scale, float sampleRate);

    const Design& design() const { return control; }
    int32_t activeMode() const { return active; }

private:
    void applyBand(int32_t index);
    void publish();
    void startRamps(const Design& d);

    qxParameterDescriptor phaseRows[3] = {}; // rows 2 to 4 in mode "Phase"
    std::atomic<int32_t> shownMode{Adjust};
    Design control;
    float widthScale = 1.0f;
    LatestValue<Design> handover;

    // Audio thread.
    bool changed = false;
    int32_t active = Adjust;
    SmoothedValue band[3], out[2], comb, allpass[2][3];
    float crossover3600 = 0.0f, crossover280 = 0.0f;
    float l1 = 0.0f, l2 = 0.0f;
    float chain[2][4] = {}; // per chain: previous input, three stage outputs
    AudioBuffer line;       // len samples plus one guard
    int32_t len = 441;
    int32_t writeIndex = 0;
    float currentDelay = 0.0f;
};

} // namespace Zel::Q2
