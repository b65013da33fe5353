#pragma once
#include "Q2ModSlot.h"
#include "Q2RampSegment.h"
#include "zelEnvelope.h"
#include "CellOscillator.h"
#include "NoteContext.h"
#include "ProSamplerPartVoice.h"
#include "VoiceRenderContext.h"

#include <cstdint>

namespace Pellory {

class ProSamplerPart;

// The sampler part's voice: one cell of the program for one note, played by
// its cell oscillator, shaped by two envelopes, four modulators, the
// modulation slots and one filter family, mixed into the part's outputs and
// the send buses. Lives in a voice-manager slot (Q2Voice first base);
// nothing of it allocates. Every method runs on the audio thread; the
// streaming thread reads only the record the oscillator publishes to (the
// part's record of the voice's slot), never the voice itself.
class ProSamplerVoice : public SamplerPartVoice, public VoiceOutputState {
public:
    // Change-mask bits.
    enum ChangeBit : uint32_t {
        kAmpBit = 0x1,
        kCutoffBit = 0x2,
        kResonanceBit = 0x4,
        kFinePitchBit = 0x8,
        kCoarsePitchBit = 0x10,
        kPanBit = 0x20,
        kMatrixBit = 0x40,
        kFilterModeBit = 0x80,
        kRangeFadeBit = 0x400,
        kAmpEnvelopeBit = 0x800,
        kFilterEnvelopeBit = 0x1000,
        kSegmentBit = 0x2000,
        kOutputsBit = 0x4000,
        kAllTerms = 2047,
    };
    // Render families: 0 none, 1-5 the FilterMode families, 6 the
    // FilterVersion ladder.
    static constexpr int32_t kFamilyV = 6;
    static constexpr int kSlotCapacity = 18;
    static constexpr int kMaxRangeFades = NoteContext::kMaxLevels;

    struct FilterRow {
        int32_t family;
        int32_t kind;
    };
    // Family and kind of FilterMode option i; option 21 ("Zone") and
    // anything outside give "OFF".
    static FilterRow filterRow(int32_t i);

    struct RangeFade {
        int32_t low = 0;
        int32_t high = 0;
        int32_t fadeInEnd = 0;    // first value at full level
        int32_t fadeOutStart = 0; // first value of the fade-out
        float inStep = 1.0f;
        float outStep = 1.0f;
        uint16_t dimension = 0;
        bool equalPower = false;

        // The factor for note value u.
        float factor(int32_t u) const;
    };

    ProSamplerVoice() = default;

    // Takes over program and cell (both dropped before it returns). False:
    // nothing sounds, the part frees the voice.
    bool start(ProSamplerPart* part, ref_ptr<QeltProgramDoc> program, ref_ptr<CellDoc> cell,
               const NoteContext& note);
    // Note-off with the release velocity (negative: none).
    void release(int32_t velocity);

    // SamplerPartVoice
    void _updateParameters(uint32_t changeBits) override;
    bool render(float* const* outputs, int32_t start, int32_t count) override;
    void stop() override;
    void kill() override;
    void setTempoScale(float scale) override;
    int32_t outputChannels() const override { return _outChannels; }

    void _setKey(const NoteContext& note);
    void _setupOutputs();
    void _setupRangeFades(const NoteContext& note);
    void _loadAmpEnvelope();
    void _loadFilterEnvelope();
    bool _renderWithSends(float* const* outputs, int32_t start, int32_t count);
    bool _renderMain(float* const* outputs, int32_t start, int32_t count);

    // Control update, every 32 output frames (called by the block drivers).
    void _controlTick();
    void _controlTickLadder();
    void _controlTickSvf();
    void _modulate();
    float _amplitude();
    float _filterCutoff();
    void _updatePitch();
    void _buildModMatrix();
    void _markModulatedTargets(int32_t source, int32_t modifier, int32_t destination);
    float* _modSource(int32_t source, bool asModifier);
    float* _modDestination(int32_t destination);

    // The family the dispatch takes this block (FV when the part's filter
    // version is 2 and the voice is filtered).
    int32_t renderFamily() const;
    // The note's value in a dimension.
    int32_t dimensionValue(uint16_t code) const;

    ProSamplerPart* _part = nullptr;
    int32_t _key = 0; // MIDI key as received
    int32_t _channels = 0;
    int32_t _outChannels = 2;
    int32_t _startDelay = 0;
    bool _releasedInDelay = false;
    bool _ignorePerformance = false;
    float _expression = 1.0f;
    float _modWheel = 0.0f;
    float _noteGain = 1.0f;
    float _rangeFade = 1.0f;
    float _tuning = 0.0f;
    int32_t _serial = 0;
    int32_t _rootKey = -1;
    int32_t _trackKey = 60;
    int32_t _velocity = 100;
    int32_t _sendIndex[kMaxSends] = {};
    float _targetLevel = 0.0f;
    float* const* _outputOverride = nullptr;
    Zel::Q2::EnvelopeGenerator _filterEnv;
    Zel::Q2::EnvelopeGenerator _ampEnv;
    Zel::Q2::RampSegment _mods[4];
    bool _releasePending = false;
    int32_t _renderFamily = 0;
    int32_t _filterKind = 0;
    Zel::Q2::EnvelopeParams _filterEnvSettings;
    Zel::Q2::EnvelopeParams _ampEnvSettings;
    float _ampEnvOut = 0.0f;
    float _filterEnvOut = 0.0f;
    float _envDepth = 0.0f;
    float _modOut[4] = {};
    int32_t _lfoSeenChange[4] = {}; // settings change counters the modulators last took
    uint32_t _changeMask = 0;
    uint32_t _pendingMask = 0;
    uint32_t _persistentMask = 0;
    float _cachedAmp = 0.0f;
    float _levelRate = 1.0f;
    float _cachedPan = 0.5f;
    float _cachedFinePitch = 0.0f;
    double _cachedCoarsePitch = 0.0;
    float _cachedCutoff01 = 0.0f;
    float _cutoff01 = 1.0f;
    float _smoothRate = 1.0f;
    float _cachedResonance = 0.0f;
    float _lfoRateArg[2] = {};
    float _lfoRateFactor[2] = {1.0f, 1.0f};
    double _pitchArg = 0.0;
    float _pitchFactor = 1.0f;
    float _cutoffArg = 0.0f;
    float _cutoffNorm = 0.0f;
    int32_t _slotCount = 0;
    Zel::Q2::ModSlot _slots[kSlotCapacity];
    float _delay = 0.0f;
    float _sampleStart = 0.0f;
    float _pitch = 0.0f;
    float _cutoff = 0.0f;
    float _resonance = 0.0f;
    float _amp = 0.0f;
    float _ampPrev = 1.0f;
    float _pan = 0.5f;
    float _busA = 0.0f;
    float _busB = 0.0f;
    float _lfo3Rate = 0.0f;
    float _lfo4Rate = 0.0f;
    float _random = 0.0f;
    float _alternate = 0.0f;
    float _legato = 0.0f;
    float _polyPressure = 0.0f;
    float _key01 = 0.0f;
    float _keyPitch = 0.0f;
    float _vel01 = 0.0f;
    float _offVel01 = 0.5f;
    float _baseDelay = 0.0f;
    float _baseSampleStart = 0.0f;
    float _keytrack = 1.0f;
    float _keyPitchTarget = 0.0f;
    float _glidePitch = 0.0f;
    float _rootPitch = 0.0f;
    RangeFade _rangeFades[kMaxRangeFades];
    int32_t _rangeFadeCount = 0;
    bool _started = false;
    // Sources and destinations without a value of their own.
    float _zero = 0.0f;
    float _one = 1.0f;
    float _scratch = 0.0f;
    CellOscillator _osc;

private:
    template <Route R>
    bool _dispatch(float* const* outputs, int32_t start, int32_t count);
    void _commonTick();
    void _ladderValues();
    void _updateCutoffNorm();
    void _dropReferences(ref_ptr<QeltProgramDoc>& program, ref_ptr<CellDoc>& cell);
};

} // namespace Pellory
