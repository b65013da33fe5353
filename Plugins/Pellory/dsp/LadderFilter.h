#pragma once
#include <cmath>
#include <cstdint>

// The voice's ladder and one-pole filter: four one-pole stages per sample
// channel and five output taps that give the response shape. Three steps
// share the record: the driven ladder (processChannelDriven), the plain
// ladder of the second filter version (processChannel) and the economy
// one-pole low-pass (processOnePole). Single precision, one rounded
// operation at a time, in the order written; the order is the result.
//
// Coefficients are shared by the channels and change only in the coefficient
// updates (voice start, the 32-frame control step, and after every frame in
// the stereo driven writers of the main route). Audio thread, one voice.
namespace Pellory {

struct LadderFilter {
    // Indices into coef.
    enum Coef : int32_t {
        kDriveScale = 0,    // c0: driven step's drive multiplier
        kFeedbackA = 1,     // c1: driven feedback, 2p
        kFeedbackB = 2,     // c2: driven feedback, -p^2
        kPole = 3,          // c3: p
        kStageGain = 4,     // c4: weight of a stage's input plus its previous input
        kStageFeedback = 5, // c5: weight of a stage's previous output
    };

    static constexpr int32_t kChannels = 8;
    static constexpr int32_t kTaps = 5;
    static constexpr int32_t kKinds = 23;
    static constexpr float kMinCutoff = 4e-6f;
    static constexpr float kMaxCutoff = 0.99f;
    // A state at or above this magnitude in some channel keeps the voice
    // rendering after its sample has ended.
    static constexpr float kTailLevel = 1e-5f;

    // Nine floats per sample channel.
    struct Channel {
        float u = 0.0f; // stage 1's previous input; the one-pole state
        float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
        float dc = 0.0f;    // plain step: DC-blocked stage 4, the feedback source
        float f1 = 0.0f;    // driven step: feedback value
        float f2 = 0.0f;    // driven step: second feedback state
        float level = 0.0f; // driven step: level follower
    };

    float coef[6] = {};
    float offset = 1e-10f;     // denormal guard, its sign flipped by every control tick
    float feedback = 0.0f;     // plain step's resonance feedback
    float drive = 0.0f;        // driven step: resonance + 0.042
    float cutoffTarget = 0.0f; // fraction of the sample rate, 4e-6 to 0.99
    float cutoff = 0.0f;       // smoothed towards the target by the updates
    float resonance = 0.0f;    // r (2 - r)
    float inputGain = 0.0f;    // plain step: (resonance + 1) / 4
    float taps[kTaps] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    int32_t appliedKind = 0; // whose taps are loaded
    int32_t kind = 0;        // requested, loaded by the next prepareBlock
    Channel channels[kChannels];

    // A cutoff fraction held within 4e-6 .. 0.99; not a number gives 4e-6.
    static float clampCutoff(float cutoff);

    // The control update's resonance r, clamped to 0..1 (not a number gives
    // 0): resonance r (2 - r), drive resonance + 0.042, input gain
    // (resonance + 1) / 4.
    void setResonance(float r);

    // At voice start: clears every channel, c0 to c4, feedback, drive,
    // resonance, input gain and both kinds, loads kind 0's taps, offset
    // 1e-10, target and smoothed cutoff the clamped cutoff. c5 stays.
    void init(float startCutoff);
    // The plain ladder's coefficients and feedback from the smoothed cutoff.
    void updateCoefficients();
    // p, stage gain and stage feedback, then c0 to c2 for the driven step.
    void updateDrivenCoefficients();
    // p, stage gain and stage feedback of the one-pole step.
    void updateOnePoleCoefficients();
    // Once per render call: every channel float below 1e-12 in magnitude, or
    // not a number, becomes 0 (the driven level follower excepted); then the
    // taps of a changed kind are loaded. Kinds outside 0..22 give all taps 0.
    void prepareBlock();

    // One sample of channel c through the plain ladder; output times 4.
    inline float processChannel(int32_t c, float x);
    // One sample of a channel record through the driven ladder.
    static inline float processChannelDriven(Channel& ch, float x, const LadderFilter& f);
    // One sample of the one-pole low-pass on channel c's state u.
    inline float processOnePole(int32_t c, float x);
};

// p of the one-pole and driven steps for a smoothed cutoff s: a polynomial
// close to -tan(pi (s - 0.5) / 2); 1 at s = 0, 0 at s = 0.5.
inline float ladderPole(float s)
{
    const float v = s - 0.5f;
    const float w = v * v;
    return ((w * -2.200619f - 1.1424173f) * w - 1.576857f) * v;
}

// The taps of a kind: shaped input, stages 1 to 4.
struct LadderTaps {
    float w[LadderFilter::kTaps];
};
extern const LadderTaps kLadderTaps[LadderFilter::kKinds];

// Whether a ladder still rings: some channel below `channels` holds u or a
// stage at 1e-5 or more in magnitude. The feedback, DC and level values are
// not looked at; not a number counts as silent.
bool ladderTailActive(const LadderFilter& filter, int32_t channels);

inline float LadderFilter::processChannel(int32_t c, float x)
{
    Channel& ch = channels[c];
    const float g = coef[kStageGain];
    const float p = coef[kStageFeedback];
    const float v = (x * inputGain + offset) - ch.dc * feedback;
    float y = ((std::fabs(v + 0.5f) + 0.2f) - std::fabs(v - 0.7f)) * 0.5f;
    y = ((0.3f - y) * y + 1.0f) * y;
    const float s1 = (y + ch.u) * g + ch.s1 * p;
    const float s2 = (ch.s1 + s1) * g + ch.s2 * p;
    const float s3 = (ch.s2 + s2) * g + ch.s3 * p;
    const float s4 = (ch.s3 + s3) * g + ch.s4 * p;
    ch.dc = (ch.dc * 0.999875f + s4) - ch.s4;
    ch.u = y;
    ch.s1 = s1;
    ch.s2 = s2;
    ch.s3 = s3;
    ch.s4 = s4;
    return ((((y * taps[0] + s1 * taps[1]) + s2 * taps[2]) + s3 * taps[3]) + s4 * taps[4]) * 4.0f;
}

inline float LadderFilter::processChannelDriven(Channel& ch, float x, const LadderFilter& f)
{
    const float g = f.coef[kStageGain];
    const float p = f.coef[kStageFeedback];
    const float k = (f.drive - ch.level * 0.04f) * f.coef[kDriveScale];
    const float xi = x + f.offset;
    const float d = (k * 2.72f + 0.64f) * k + 1.0f;
    const float kk = k * d;
    const float fb = (((kk + 2.0f) - d) * kk) * (ch.f1 + xi);
    const float v = ch.f1 + fb;
    const float q = std::fabs(v + 4.0f) - std::fabs(v - 4.0f);
    const float h = q * 0.5f;
    ch.level = ((q * q) * 0.00125f + 5.0000003e-6f) + ch.level * 0.995f;
    ch.f1 = h * f.coef[kFeedbackA] + ch.f2;
    ch.f2 = h * f.coef[kFeedbackB] - fb;
    const float u = h + xi;
    const float s1 = (u + ch.u) * g + ch.s1 * p;
    const float s2 = (ch.s1 + s1) * g + ch.s2 * p;
    const float s3 = (ch.s2 + s2) * g + ch.s3 * p;
    const float s4 = (ch.s3 + s3) * g + ch.s4 * p;
    ch.u = u;
    ch.s1 = s1;
    ch.s2 = s2;
    ch.s3 = s3;
    ch.s4 = s4;
    return (((u * f.taps[0] + s1 * f.taps[1]) + s2 * f.taps[2]) + s3 * f.taps[3]) + s4 * f.taps[4];
}

inline float LadderFilter::processOnePole(int32_t c, float x)
{
    float& u = channels[c].u;
    const float t = (x + offset) * coef[kStageGain];
    const float y = t + u;
    u = y * coef[kPole] + t;
    return y;
}

} // namespace Pellory
