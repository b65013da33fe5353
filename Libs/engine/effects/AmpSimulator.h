#pragma once
#include "LatestValue.h"
#include "ModulationEffect.h"
#include "Q2StreamManager.h"

#include <cstdint>

namespace Zel::Q2 {

namespace AmpSimulatorParameters {
enum Index : int32_t {
    Drive = 0,
    SoftClip,
    TopBoost,
    Bias,
    Feedback,
    Bass,
    Mid,
    MidFreq,
    Treble,
    Output,
    CabModel,
    Stereo,
    LowF, // 12 to 23: the cabinet, stored but not public
    LowQ,
    MidF,
    MidQ,
    MidG,
    MidShelf,
    Comb1,
    Comb2,
    CombMix,
    HighF,
    HighQ,
    Trim,
    Count,
    PublicCount = 12,
};
} // namespace AmpSimulatorParameters

// A guitar amplifier: feedback from the output, three saturating gain
// stages with bias, a tone stack and a cabinet (resonant low cut, mid peak
// and shelf, two-tap comb, resonant high cut) chosen from eleven presets
// that rewrite the hidden parameters 12 to 23. Mono (inputs summed) or
// stereo (a cheaper second chain for the right channel).
//
// Threads: setParameter and setProperty on one control thread at a time
// (their coefficients reach the audio thread through a latest-value
// exchange); process on the audio thread; prepare while nothing processes.
class AmpSimulator : public ModulationEffect {
public:
    static constexpr int32_t kCabinets = 11;
    static const float kCabinetPresets[kCabinets][12];

    // The coefficients setParameter derives (control side, handed over whole).
    struct Design {
        float driveGain = 0.25f, stageLowpass = 0.0f;
        bool stage3Clip = false;
        float stage3Curvature = 0.0f, stage3Gain = 0.5f;
        float topBoost = 0.0f, edge = 0.1f, feedback = 0.0f;
        float bassGain = 0.0f, bassCoefficient = 0.0f, midGain = 0.0f, midCoefficient = 0.0f;
        float trebleCoefficient = 0.0f, outputGain = 1.0f;
        bool stereo = false;
        float lowCoefficient = 0.0f, lowDamping = 1.0f, cabMidCoefficient = 0.0f, cabMidDamping = 1.0f;
        float peakGain = 0.0f, shelfGain = 0.0f;
        int32_t delay1 = 1, delay2 = 1;
        float combGain = 0.0f, highDamping = 1.0f, highCoefficient = 0.0f;
        int32_t outputJumps = 0; // counts cabinet changes: the output gain jumps
    };

    AmpSimulator(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // 'Q2zz' (the patch fades out): no feedback until Feedback is written.
    // Other ids answer false.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;

    // Control side, for tests.
    const Design& design() const { return control; }
    // Audio side, for tests.
    float makeupGain() const { return makeup; }

private:
    struct Chain {
        float d1 = -0.97014f, d2 = -0.48958f, d3 = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;
        float bp = 0.0f, lp = 0.0f;
        float previous1 = 0.0f, previous2 = 0.0f, previous3 = 0.0f;
        float bass = 0.0f, midBand = 0.0f, midLow = 0.0f, trebleBand = 0.0f, trebleLow = 0.0f;
        float cabBand = 0.0f, cabLow = 0.0f;
        float highBand = 0.0f, highLow = 0.0f, previousHigh = 0.0f;
        float lowBand = 0.0f, lowLow = 0.0f;
        int32_t combWrite = 0;
    };
    enum Pair { DrivePair = 0, TopPair, Stage3GainPair, CurvaturePair, OutputPair, kPairs };

    void applyParameter(int32_t index, float x) override;
    float cabinet(Chain& c, AudioBuffer& comb, const Design& d, float y);
    static float pairTarget(const Design& d, int32_t p);

    Design control;
    LatestValue<Design> handover;

    AudioBuffer feedbackLine;
    AudioBuffer combLines[2];
    int32_t feedbackLength = 0; // int(0.05 sr)
    int32_t combLength = 0;     // int(0.01 sr)
    int32_t feedbackWrite = 0;
    int32_t delayWhole = 0;
    float delayFraction = 0.0f;
    float c30 = 0.0f, c60 = 0.0f, bandCoefficient = 0.0f;
    SmoothedValue pairs[kPairs];
    float edge = 0.1f;
    float makeup = 256.0f;
    int32_t appliedJumps = 0;
    Chain chains[2];
};

} // namespace Zel::Q2
