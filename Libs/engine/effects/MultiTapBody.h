#pragma once
#include "MultiTapEngine.h"
#include "Q2Effect.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// Types the multi-tap tables share, built at load time.
namespace TapTypes {
// "From": "Tap 1|Tap 2|Tap 3|Tap 4|Tap 5"
const qxParameterTypeString& sources();
// "To": "Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5"
const qxParameterTypeString& insertions();
// the stand-in of the static tables' delay rows; instances answer their own
const qxParameterTypeDelay& delay();
} // namespace TapTypes

// Where a five-tap table keeps its rows. Rows 0 to 6 are Sync, Delay,
// Feedback, From, To, LowCut and HighCut in every table; each tap has on,
// delay, level and pan rows (and a rear row when the stride is 5).
struct TapTableLayout {
    const qxParameterDescriptor* table;
    int32_t count;
    int32_t centre; // -1 for none
    int32_t mix;
    int32_t firstTap;
    int32_t tapStride;
    int32_t preset; // the hidden last row; also the id of its property
    const float* presetRows;
    int32_t presetFloats;
    const qxParameterTypeString* sources;
    const qxParameterTypeString* insertions;
    const qxParameterTypeString* presets;
    bool notifyPreset;
};

// The body of the multi-tap delays: a filtered mono sum of the input runs
// into a clean line and a feedback line (both written backwards); five taps
// read them with a gain per output channel. One tap's signal ("From") is
// fed back at the input or at another tap ("To"). The master delay is free
// (up to 4 s) or synced. The preset row selects a tap layout that an editor
// reads through the property of the same id and applies itself; property
// preset + 2 answers non-null while From lies beyond To, preset + 3 while
// the synced delay fits without halving.
//
// Threads: construction, prepare and destruction on the UI thread while the
// module is not processed; process and transportChanged on the audio
// thread; setParameter, getParameterDescriptor and getProperty on any
// parameter thread.
template <int kChannels>
class TapDelayBody : public Q2Effect {
public:
    enum SharedRow : int32_t { Sync, Delay, Feedback, From, To, LowCut, HighCut };
    static constexpr int32_t kTaps = 5;

    bool prepare(qxStreamInfo* streamInfo) override;
    // NaN is ignored; other values are limited to 0..1.
    void setParameter(int32_t index, float value) override;
    // Time rows answer this instance's delay types, scaled for sync and the
    // master delay.
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    void transportChanged(uint32_t flags, double amount) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    float baseDelay() const { return base.load(std::memory_order_relaxed); }
    bool tapFading(int32_t tap) const { return taps[tap].fading(); }

protected:
    TapDelayBody(qxDSP* parent, qxStreamInfo* streamInfo, const TapTableLayout& layout, qxParameterDescriptor* rows);
    ~TapDelayBody() override;
    // Copies the layout's table into the instance's rows with this
    // instance's delay types and binds them; the module's constructor calls it.
    void bindRows();

private:
    void apply(int32_t index);
    void applyDelay();
    void applyFrom();
    void applyTo();
    void updateTap(int32_t tap);
    void settle();
    int32_t row(int32_t tap, int32_t field) const { return layout.firstTap + layout.tapStride * tap + field; }
    bool isTapDelayRow(int32_t index) const;
    int32_t tapDelaySamples(int32_t tap) const;

    template <bool kFade, int kInputs>
    void runLine(float** channels, int32_t n, int32_t offset, float dryInc, float gainInc, float feedbackInc,
                 float fadeStep);

    const TapTableLayout layout;
    qxParameterDescriptor* rows;
    qxParameterTypeDelay masterType, tapType;

    AudioBuffer feedbackLine, cleanLine;
    int32_t length = 0;
    int32_t writeIndex = 0;

    std::atomic<int32_t> fromTarget{0}, toTarget{0};
    int32_t fromCurrent = 0, toCurrent = 0, fromFade = 0, toFade = 0;
    std::atomic<float> dryTarget{1.0f}, wetFactor{0.0f}, feedbackTarget{0.0f}, centre{0.0f};
    float dry = 1.0f, feedbackGain = 0.0f;
    float position = 0.0f, fadeStep = 0.0f;
    float inputGain = 0.0f;
    std::atomic<float> base{0.0f};
    float inHigh = 0.0f, feedbackHigh = 0.0f, inLow = 0.0f, feedbackLow = 0.0f;
    std::atomic<float> lowCutCoefficient{0.0f}, highCutCoefficient{1.0f};
    std::atomic<bool> sync{true}, fits{true};
    bool idle = false;
    TapVoice<kChannels> taps[kTaps];
};

using TapState = TapVoice<2>;
using SurroundTapState = TapVoice<5>;

extern template class TapDelayBody<2>;
extern template class TapDelayBody<5>;

} // namespace Zel::Q2
