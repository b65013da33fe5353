#pragma once
#include "Q2Effect.h"
#include "Q2StreamManager.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// The engine's stereo delay, type "Delay": one interleaved line of four
// seconds read in Mono, Stereo or Cross routing, a free or synced time split
// by a left/right ratio, feedback that decays both sides alike per second,
// low and high cut on every repeat, width and mix. Every change crossfades
// from the old read positions and levels to the new ones.
//
// DynamicDelay is this body with an envelope follower on the input that
// scales the feedback and the wet level.
//
// Threads: construction, prepare and destruction on the UI thread while the
// module is not processed; process and transportChanged on the audio
// thread; setParameter and getParameterDescriptor on any parameter thread.
class Delay : public Q2Effect {
public:
    enum Parameter : int32_t { Mode, Sync, Time, Feedback, Ratio, Width, LowCut, HighCut, Mix, kParameterCount };
    enum Routing : int32_t { Mono, Stereo, Cross };

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();

    Delay(qxDSP* parent, qxStreamInfo* streamInfo);
    ~Delay() override;

    // Sizes and clears the line, applies every value and fades the input in.
    bool prepare(qxStreamInfo* streamInfo) override;
    // NaN is ignored; other values are limited to 0..1.
    void setParameter(int32_t index, float value) override;
    // Row 2 answers the note list while synced, the free type otherwise.
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t lineFloats() const { return lineLength; }
    // Target read offsets in floats: left 2 nL, right 2 nR - 1.
    int32_t targetLeftOffset() const { return targetLeft.load(std::memory_order_relaxed); }
    int32_t targetRightOffset() const { return targetRight.load(std::memory_order_relaxed); }
    bool crossfading() const { return position != 0.0f; }

protected:
    // A derived table: its rows, counts, the index of its Mix row and the
    // free and synced types of its Time row.
    struct Layout {
        const qxParameterDescriptor* table;
        int32_t count;
        int32_t mixIndex;
        const qxParameterType* freeTime;
        const qxParameterType* syncedTime;
    };
    Delay(qxDSP* parent, qxStreamInfo* streamInfo, const Layout& layout);
    // Copies the layout's table into the instance's rows (count of them)
    // and binds them; the most derived constructor calls it.
    void bindRows(qxParameterDescriptor* instanceRows);

    // Maps one stored value; false for rows this body does not know.
    bool applyShared(int32_t index, float x);
    void applyTime();
    void applyFeedback();
    void raiseChangeCount() { changeCount.fetch_add(1, std::memory_order_release); }

    // Envelope gains per frame; Delay's are both 1.
    struct Envelope {
        float peak = 0.0f;
        float smoothed = 0.0f;
        float coefficient = 0.0f;
        float feedbackSlope = 0.0f, feedbackOffset = 1.0f;
        float mixSlope = 0.0f, mixOffset = 1.0f;
    };
    struct EnvelopeTargets {
        std::atomic<float> coefficient{0.0f};
        std::atomic<float> feedbackSlope{0.0f}, feedbackOffset{1.0f};
        std::atomic<float> mixSlope{0.0f}, mixOffset{1.0f};
    };
    Envelope envelope;
    EnvelopeTargets envelopeTargets;
    bool followsEnvelope = false;

private:
    template <bool kEnvelope, bool kFade>
    void run(float** inputs, float** outputs, int32_t frames, int32_t offset, float inputStep, float fadeStep);

    Layout layout;
    qxParameterDescriptor* rows = nullptr;

    std::atomic<bool> sync{true};
    std::atomic<int32_t> mode{Stereo};
    AudioBuffer line;
    int32_t lineLength = 0;
    int32_t writeIndex = 0;
    std::atomic<int32_t> targetLeft{0}, targetRight{0};
    int32_t seenChanges = 0;
    int32_t incomingLeft = 0, incomingRight = 0;
    std::atomic<int32_t> changeCount{0};
    int32_t outgoingLeft = 0, outgoingRight = 0;

    enum Level : int32_t { Wet, Dry, FeedbackLeft, FeedbackRight, WidthTerm, kLevels };
    std::atomic<float> target[kLevels] = {};
    float current[kLevels] = {};
    std::atomic<float> crossAmount{0.0f};
    float cross = 0.0f;
    float position = 0.0f;
    float inputGain = 0.0f;
    float lowState[2] = {}, highState[2] = {};
    std::atomic<float> lowCoefficient{0.0f}, highCoefficient{1.0f};
    std::atomic<float> lastDelay{22050.0f}; // the last usable delay, kept at an unusable tempo

    qxParameterDescriptor descriptors[kParameterCount];
    qxParameterDescriptor syncedDescriptor;
};

} // namespace Zel::Q2
