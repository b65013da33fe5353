/*
 * Runs one sampler note from start to end on the audio thread. start() builds the voice from the
 * part, program, cell and note context: oscillator, gains, outputs, envelopes, modulators, a first
 * modulation pass, the start delay and the sample offset. Each block, _updateParameters folds the
 * part's change bits into _changeMask. render then handles the start delay, refreshes outputs and
 * sends, and dispatches to a filter-family instantiation of the oscillator loop. On each control
 * tick, _commonTick advances envelopes and modulators and runs _modulate, which recomputes cached
 * terms only where mask bits ask before the slots add modulation. _pendingMask is re-added every
 * block and _persistentMask every pass.
 */
#include "ProSamplerPart.h"
#include "ProSamplerVoice.h"
#include "ProgramDimensionMap.h"

#include "Q2StreamManager.h"
#include "StreamSegment.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/SegmentDoc.h"
#include "dorvDoc/TagInfo.h"
#include "zelCurves.h"

#include <algorithm>
#include <cmath>

namespace Pellory {

using namespace Zel::Q2;
namespace P = SamplerParameters;

namespace {

// ln 2 / 12 turns semitones into a natural-log pitch that std::exp makes a ratio, e.g. 12
// semitones give ln 2, ratio 2.
constexpr double kLn2Over12 = 0.0577622652053833;
// _updateParameters applies these bits itself, by reloading envelope times or regions, and strips
// them before the rest joins _changeMask.
constexpr uint32_t kReloadBits = ProSamplerVoice::kAmpEnvelopeBit | ProSamplerVoice::kFilterEnvelopeBit |
                                 ProSamplerVoice::kSegmentBit;

// Parameters the voice reads that the part's index list does not name.
enum VoiceParam : int32_t {
    FilterCutoffVelSens = 50,
    FilterCutoffKeySens = 51,
    FilterEnvDepth = 52,
    FilterEnvPolarity = 53,
    FiltEnvOn = 54,
    FiltInitLevel = 55,
    // AmpInitLevel + 0..21 and FiltInitLevel + 0..21 are the envelope parameter blocks read by the
    // load and reload code below.
    AmpInitLevel = 81,
    // Gate for all of the zone's sends in _setupOutputs; below 0.5 no send is collected.
    ZoneSendsOn = 120,
};

// The FilterMode table: family and kind of options 0-20.
constexpr ProSamplerVoice::FilterRow kFilterRows[21] = {
    {0, 0}, {5, 0}, {4, 1}, {4, 2}, {3, 3}, {4, 4}, {3, 5},  {3, 6},  {1, 0},  {1, 1},  {1, 2},
    {1, 3}, {1, 5}, {1, 4}, {1, 8}, {1, 9}, {1, 10}, {1, 11}, {1, 13}, {1, 12}, {2, 3},
};

// Attack, hold, decay and release: the stages a slot's time modulation
// reaches.
constexpr int kTimeStages[4] = {EnvelopeParams::Attack, EnvelopeParams::Hold, EnvelopeParams::Decay,
                                EnvelopeParams::Release};

// Zeroes the four time offsets the mod slots write into, so each modulation pass starts them from
// zero instead of carrying the previous tick's values.
void clearTimeModulation(EnvelopeGenerator& envelope)
{
    // Stage by stage: the control update runs it twice per tick.
    envelope._timeOffset[kTimeStages[0]] = 0.0f;
    envelope._timeOffset[kTimeStages[1]] = 0.0f;
    envelope._timeOffset[kTimeStages[2]] = 0.0f;
    envelope._timeOffset[kTimeStages[3]] = 0.0f;
}

// The 32.32 increment of a frequency ratio; false leaves it (not finite).
bool setIncrement(FixedPos& increment, float factor, double pitchRatio)
{
    // A NaN or infinite factor leaves the previous increment as it was, and _updatePitch then
    // keeps its old _pitchFactor.
    if (!std::isfinite(factor))
        return false;
    // Whole frames stay below 2^26 - 1.
    constexpr double kLimit = double((1 << 26) - 2);
    // Negative products clamp to 0, so the read position stands still rather than moving
    // backwards.
    const double x = std::clamp(double(factor) * pitchRatio, 0.0, kLimit);
    const double whole = std::floor(x);
    // Example: x = 1.5 gives whole part 1 and fraction 0.5 x 2^32 = 2147483648.
    increment = fixedFromParts(int32_t(whole), uint32_t((x - whole) * 4294967296.0));
    return true;
}

} // namespace

// Any index outside 0-20 takes row 0, family 0, which _dispatch renders through F0.
ProSamplerVoice::FilterRow ProSamplerVoice::filterRow(int32_t i)
{
    // Option 21 ("Zone") as a cell value has no row: "OFF".
    return i >= 0 && i < 21 ? kFilterRows[i] : kFilterRows[0];
}

// Gain of one range dimension at value u: 0 outside low..high, linear ramps across the fade
// widths, 1 between them. Example: low 10, fadeInEnd 13, inStep 1/3: u = 10 gives 1/3, 11 gives
// 2/3, 12 gives 1.
float ProSamplerVoice::RangeFade::factor(int32_t u) const
{
    float a = 1.0f;
    if (u < low || u > high)
        a = 0.0f;
    else if (u < fadeInEnd)
        a = float(u - low + 1) * inStep;
    else if (u >= fadeOutStart)
        a = float(high - u + 1) * outStep;
    // Equal power lifts the middle of the ramp and leaves 0 and 1 unchanged: 0.5 becomes 0.5 +
    // 0.25 x 0.8282 ≈ 0.707.
    return equalPower ? a + (a - a * a) * 0.8282f : a;
}

// --- start ------------------------------------------------------------------------------

void ProSamplerVoice::_dropReferences(ref_ptr<QeltProgramDoc>& program, ref_ptr<CellDoc>& cell)
{
    // The oscillator holds its own references: these are never the last.
    program = nullptr;
    cell = nullptr;
}

// Returns false, and plays nothing, when the oscillator setup fails or the stream has no channels.
// The numbered steps depend on their order: outputs set _targetLevel before _level copies it, and
// settings load before the envelopes start. The first _modulate fills _delay and _sampleStart,
// which steps 20-21 read.
bool ProSamplerVoice::start(ProSamplerPart* part, ref_ptr<QeltProgramDoc> program, ref_ptr<CellDoc> cell,
                            const NoteContext& note)
{
    // 1. Identity.
    _started = false;
    _channels = 0;
    _part = part;
    _ignorePerformance = false;
    _expression = part->_expression;
    _modWheel = part->_modWheelSmoothed;
    _serial = note.serial;
    _trackKey = note.key;
    const NoteEventRecord* event = note.event;
    // Key and velocity come from the event when there is one; _trackKey keeps the note's own key
    // for keytracking and dimensions.
    _key = event ? int32_t(event->key) : note.key;
    _velocity = event ? int32_t(event->velocity) : note.velocity;

    // 2.-3. The oscillator.
    _osc.resetReaders();
    const double sampleRate = part->_sampleRate;
    if (!_osc.setup(part, program, cell, int32_t(sampleRate))) {
        _dropReferences(program, cell);
        return false;
    }

    // 4.-6. Gain, channels, root key.
    StreamSegment* stream = _osc.stream();
    // Event gain, window gain and the stream's own gain multiply into the per-note gain that
    // _amplitude scales by.
    _noteGain = (event ? event->gain : 1.0f) * note.windowGain * stream->gain();
    if (stream->channels() < 1) {
        _dropReferences(program, cell);
        return false;
    }
    // A sample wider than the mix buffer plays its first eight channels.
    _channels = std::min(stream->channels(), kMaxChannels);
    // A 3-channel sample feeds 5 outputs and anything under 2 feeds 2: mono gives 2, 3 gives 5, 6
    // gives 6.
    _outChannels = std::max(clampOutputChannels(_channels == 3 ? 5 : _channels), 2);
    _rootKey = -1;
    // _rootKey stays -1 without segment tags, which makes _setKey ignore the root.
    if (cell->Segment() && cell->Segment()->Tags())
        _rootKey = cell->Segment()->Tags()->baseKey;

    // 7. Key and glide.
    _setKey(note);

    // 8. Per-note sources.
    _random = float(part->_modContext._random.next()) * 2.0f / 32767.0f - 1.0f;
    const int32_t roundRobin = note.roundRobin;
    // A round robin counts from 1, so its parity after subtracting 1 alternates 0, 1, 0; without
    // one, the serial's parity is used.
    _alternate = float((roundRobin != 0 ? roundRobin - 1 : _serial) & 1);
    const bool firstNote = part->_monoStack.count() == 1;
    // Legato is 0 only for a note that is alone on the mono stack and is not a replayed held note.
    _legato = firstNote && !part->_replayingHeldNote ? 0.0f : 1.0f;
    _polyPressure = 0.0f;
    // Velocity 1 maps to 0 and 127 to 1.
    _vel01 = float(_velocity - 1) / 126.0f;
    _offVel01 = 0.5f;
    _key01 = float(_key) / 127.0f;

    // 9.-11. Envelope settings, range fades, outputs.
    const float controlRate = float(sampleRate / ProSamplerPart::kControlPeriod);
    for (EnvelopeParams* settings : {&_ampEnvSettings, &_filterEnvSettings}) {
        *settings = EnvelopeParams();
        settings->_tickRate = controlRate;
    }
    _setupRangeFades(note);
    _setupOutputs();
    // The level starts at its target, so a new note has no level ramp.
    _level = _targetLevel;
    _loadAmpEnvelope();
    _loadFilterEnvelope();
    _ampEnvSettings._syncFactor = note.tempoScale;
    _filterEnvSettings._syncFactor = note.tempoScale;

    // 12.-13. Envelopes.
    _keyPitch = float(double(_key - 60) * kLn2Over12);
    // Cleared so the first start ignores leftover attack modulation; step 22 restarts the envelope
    // if the first pass writes an attack offset.
    _ampEnv._timeOffset[EnvelopeParams::Attack] = 0.0f;
    _ampEnvOut = _ampEnv.start(_ampEnvSettings, _vel01, _keyPitch);
    _releasePending = false;
    _filterEnv._timeOffset[EnvelopeParams::Attack] = 0.0f;
    _filterEnvOut = _filterEnv.start(_filterEnvSettings, _vel01, _keyPitch);
    _envDepth = float(part->convert(FilterEnvDepth, cell->param(FilterEnvDepth)));

    // 14.-16. First-pass rates, modulators, caches.
    _cutoff01 = 1.0f;
    _smoothRate = 1.0f;
    _levelRate = 1.0f;
    _frameCount = 0;
    // Modulators 0-3 feed _modOut[0..3]. Their change counts are recorded so _buildModMatrix
    // reapplies only settings that change later.
    ModulatorParams* settings[4] = {part->_lfo1Params, part->_lfo2Params, &part->_mod3, &part->_mod4};
    for (int i = 0; i < 4; ++i) {
        _modOut[i] = _mods[i].start(*settings[i], firstNote);
        _lfoSeenChange[i] = settings[i]->_changeCount;
    }
    for (int k = 0; k < 2; ++k) {
        _lfoRateArg[k] = 0.0f;
        _lfoRateFactor[k] = 1.0f;
    }
    // Every term is marked dirty, so the first _modulate computes each cached value.
    _changeMask = kAllTerms;
    _pendingMask = 0;
    _persistentMask = 0;
    _pitchArg = 0.0;
    _pitchFactor = 1.0f;
    _cutoffArg = 0.0f;
    // Matches _cutoffArg 0: e^0 x 40 / sample rate, the value _updateCutoffNorm would produce.
    _cutoffNorm = float(40.0 / sampleRate);

    // 17.-19. Base values, fresh slots, the first modulation pass.
    _baseDelay = float(part->convert(P::Delay, cell->param(P::Delay)));
    _baseSampleStart = part->partValue(P::SampleStart);
    // The matrix slots lose their previous note's hooks until _buildModMatrix sets them up again.
    const int32_t rows = std::min(part->_voiceMatrix._activeRows, int32_t(ModMatrix::kRows));
    for (int32_t r = 0; r < rows; ++r)
        _slots[2 + r]._apply = nullptr;
    _multimodeFilter.init();
    // Runs each branch whose bit kAllTerms holds before the first _modulate reads the slots.
    _updateParameters(kAllTerms);
    _ampPrev = 1.0f;
    // Fills _delay and _sampleStart from the base values plus slot modulation, read by the next
    // two steps.
    _modulate();

    // 20. Start delay.
    const double x = std::clamp(double(_delay), 0.0, 1.0);
    // Below 0.5 the delay is 4 x^2 seconds, e.g. 0.25 gives 0.25 s, then frames at the sample
    // rate.
    const double seconds = x >= 0.5 ? 100.0 * std::exp(((x - 0.5) * 12.42068 + 3.0) * (x - 0.5) - 4.60517)
                                    : 100.0 * 0.01 * 4.0 * x * x;
    _startDelay = int32_t(seconds * sampleRate);
    _releasedInDelay = false;

    // 21. Sample start offset.
    int32_t offset = 0;
    if (_sampleStart > 0.0f) {
        // Offset in frames; it is 0 at _sampleStart 0 and grows exponentially.
        const double s = 0.0002 * (std::exp(double(_sampleStart) * 9.2103405) - 1.0) * sampleRate;
        double limit = double(stream->length());
        // A stream longer than its preload caps the offset at half a second before the end of the
        // preloaded frames, never below 0.
        if (stream->length() > stream->preloadFrames())
            limit = std::max(0.0, double(stream->preloadFrames()) - 0.5 * sampleRate);
        offset = int32_t(std::min(s, limit));
    }
    _osc.startAt(offset);

    // 22. Envelopes restarted for attack-time modulation or an offset start.
    if (_filterEnv._timeOffset[EnvelopeParams::Attack] != 0.0f)
        _filterEnvOut = _filterEnv.start(_filterEnvSettings, _vel01, _keyPitch);
    if (offset > 0) {
        // An offset start begins mid-sample, so the amp attack restarts with a minimum time set
        // for this start only.
        _ampEnvSettings._minTimeOnce = 0.0135f;
        _ampEnvOut = _ampEnv.start(_ampEnvSettings, _vel01, _keyPitch);
    } else if (_ampEnv._timeOffset[EnvelopeParams::Attack] != 0.0f) {
        _ampEnvOut = _ampEnv.start(_ampEnvSettings, _vel01, _keyPitch);
    }

    // 23. Gains and their first ramp.
    const float p = _pan;
    // The gains now and after one envelope tick give the first period's per-sample ramp. Pan 0
    // puts everything in the left gain.
    const float g = _amp * _ampEnvOut;
    _gainR = p * g;
    _gainL = (1.0f - p) * g;
    _ampEnvOut = _ampEnv.tick();
    const float g1 = _amp * _ampEnvOut;
    _gainStepR = float(double(p * g1 - _gainR) * part->_controlPeriodInv);
    _gainStepL = float(double((1.0f - p) * g1 - _gainL) * part->_controlPeriodInv);

    // 24.-25. One-shot, pitch.
    if ((event && event->choke != 0) || part->convert(P::AmpOneShot, cell->param(P::AmpOneShot)) >= 0.5)
        _ampEnv._oneShot = true;
    _updatePitch();

    // 26.-28. Filters.
    _updateCutoffNorm();
    _ladder.init(_cutoffNorm);
    _ladder.kind = _filterKind;
    _ladderValues();
    _multimodeFilter.setCutoffResonance(_cutoffNorm, _resonance);
    // Set only after the first pass, so those values jump straight to their targets with rates 1.
    // Smoothing starts from here: at 44100 Hz this gives 0.01 per tick.
    _smoothRate = float(441.0 / sampleRate);
    _levelRate = 3.0f * _smoothRate;
    if (_renderFamily == 1)
        _ladder.updateDrivenCoefficients();
    else if (_renderFamily == 2)
        _ladder.updateOnePoleCoefficients();

    // 29.-30.
    _ignorePerformance = part->_ignorePerformanceAlways;
    _started = true;
    _dropReferences(program, cell);
    return true;
}

void ProSamplerVoice::_setKey(const NoteContext& note)
{
    _tuning = note.event ? note.event->pitchOffset : 0.0f;
    // Keytrack spans -1 to 3 from the part's 0..1 value, with 0.5 giving 1.
    _keytrack = _part->partValue(P::PitchKeytrack) * 4.0f - 1.0f;
    _keyPitchTarget = float(double(_trackKey - 60) * double(_keytrack) * kLn2Over12);
    // A glide note starts from the part's last pitch; otherwise it starts at its target.
    _glidePitch = (note.flags & NoteContext::kGlide) ? _part->_lastPitch : _keyPitchTarget;
    CellDoc* cell = _osc.cell();
    // With a tagged root and Pitchtrack on, _updatePitch subtracts the root's pitch, so key = root
    // plays unshifted. Otherwise all three are set to the target, which cancels the key and the
    // glide.
    if (_rootKey >= 0 && cell && cell->param(P::Pitchtrack) >= 0.5f)
        _rootPitch = float(double(_rootKey - 60) * double(_keytrack) * kLn2Over12);
    else
        _glidePitch = _rootPitch = _keyPitchTarget;
}

void ProSamplerVoice::_setupRangeFades(const NoteContext& note)
{
    // Adds one fade per level that has a dimension code and a node. _amplitude multiplies their
    // factors at the current dimension values.
    _rangeFadeCount = 0;
    const int32_t depth = std::clamp<int32_t>(note.depth, 0, NoteContext::kMaxLevels);
    for (int32_t d = 0; d < depth; ++d) {
        const DimTreeItem* node = note.nodes[d];
        if (note.dimCodes[d] == 0 || !node)
            continue;
        RangeFade& f = _rangeFades[_rangeFadeCount++];
        f.low = node->rangeMin();
        f.high = node->rangeMax();
        // Example: range 20-40 with fade widths 3 and 0 gives fadeInEnd 24 and inStep 1/4, and
        // fadeOutStart 41, so only the low edge ramps.
        f.fadeInEnd = node->rangeMin() + node->_rangeFadeMin + 1;
        f.fadeOutStart = node->rangeMax() - node->_rangeFadeMax + 1;
        f.inStep = 1.0f / float(node->_rangeFadeMin + 1);
        f.outStep = 1.0f / float(node->_rangeFadeMax + 1);
        f.dimension = uint16_t(note.dimCodes[d]);
        f.equalPower = _part->_equalPowerRangeFades;
    }
}

int32_t ProSamplerVoice::dimensionValue(uint16_t code) const
{
    // Mod wheel and controller codes read the part's live controller values; any other code gives
    // 0.
    if (code == kDimensionKey)
        return _trackKey;
    if (code == kDimensionVelocity)
        return _velocity;
    if (code == kDimensionModWheel)
        return _part->_controllers[1];
    if (code >= kDimensionControllerBase && code < kDimensionControllerBase + 128)
        return _part->_controllers[code - kDimensionControllerBase];
    return 0;
}

void ProSamplerVoice::_setupOutputs()
{
    // Sets the target level and, for a bus choice, an output override, then collects the active
    // sends. Runs at start and whenever render sees kOutputsBit.
    CellDoc* cell = _osc.cell();
    PatchState* ps = _part->_record();
    Q2StreamManager* streams = _part->_streams;
    const float level = cell ? cell->param(P::Level) : 0.5f;
    // The level is squared and times 4: 0.5 gives 1, and 1 gives 4.
    const float a = level * level * 4.0f;
    const float m = a * Zel::Q2::PatchState::read(ps->levelGain);

    // OutputBus picks 0-32 in steps of 1/32; 0 keeps the part's outputs, and n uses bus n-1.
    const int32_t n = cell ? std::clamp(int32_t(std::lround(cell->param(P::OutputBus) * 32.0f)), 0, 32) : 0;
    _outputOverride = nullptr;
    _targetLevel = a;
    if (n > 0 && streams) {
        _outputOverride = streams->getBusBuffers(n - 1, _outChannels);
        Zel::Q2::PatchState::write(ps->notification, 1);
        // Only buses after the first also take the master gain.
        _targetLevel = n > 1 ? m * Zel::Q2::PatchState::read(ps->masterGain) : m;
    }

    _sendCount = 0;
    if (!cell || cell->param(ZoneSendsOn) < 0.5f || !streams)
        return;
    for (int32_t k = 0; k < kMaxSends; ++k) {
        const float on = cell->param(P::Send1On + 3 * k);
        const float pre = cell->param(P::Send1On + 1 + 3 * k);
        const float l = cell->param(P::Send1On + 2 + 3 * k);
        if (on < 0.5f)
            continue;
        float amount = l * l * 4.0f;
        // Post sends follow the level-scaled m; pre sends use only their own level.
        if (pre < 0.5f)
            amount *= m;
        // Amounts at or below 1e-4, or NaN, add no send.
        if (!(amount > 1e-4f))
            continue;
        float** buffers = streams->getSendBusBuffers(k, _outChannels);
        if (!buffers)
            continue;
        _sendIndex[_sendCount] = k;
        _sendOutputs[_sendCount] = buffers;
        _sendLevel[_sendCount] = amount;
        ++_sendCount;
    }
}

void ProSamplerVoice::_loadAmpEnvelope()
{
    CellDoc* cell = _osc.cell();
    // Loads parameters 0-21 from the AmpInitLevel block through the part's conversion, plus
    // overlap as parameter 24.
    for (int i = 0; i <= 21; ++i)
        _ampEnvSettings.setParameter(i, float(_part->convert(AmpInitLevel + i, cell->param(AmpInitLevel + i))));
    _ampEnvSettings.setParameter(24, float(_part->convert(P::AmpOverlap, cell->param(P::AmpOverlap))));
}

void ProSamplerVoice::_loadFilterEnvelope()
{
    CellDoc* cell = _osc.cell();
    for (int i = 0; i <= 21; ++i)
        _filterEnvSettings.setParameter(i, float(_part->convert(FiltInitLevel + i, cell->param(FiltInitLevel + i))));
}

void ProSamplerVoice::setTempoScale(float scale)
{
    _ampEnvSettings._syncFactor = scale;
    _filterEnvSettings._syncFactor = scale;
}

// --- parameter update, release, stop ------------------------------------------------------

void ProSamplerVoice::_updateParameters(uint32_t b)
{
    // Envelope and segment bits are applied here at once; the remaining bits mark cached terms for
    // _modulate. Filter mode and the matrix are rebuilt here.
    CellDoc* cell = _osc.cell();
    // Stage times: attack, hold, decay, sustain and release.
    auto reloadTimes = [&](EnvelopeParams& settings, EnvelopeGenerator& envelope, int32_t first) {
        // Only these offsets of the 22-parameter block are reloaded; the other settings keep their
        // values from start.
        const int32_t offsets[5] = {1, 5, 9, 12, 14};
        for (int32_t o : offsets)
            settings.setParameter(o, float(_part->convert(first + o, cell->param(first + o))));
        envelope.updateRates();
    };
    if (cell && (b & kAmpEnvelopeBit))
        reloadTimes(_ampEnvSettings, _ampEnv, AmpInitLevel);
    if (cell && (b & kFilterEnvelopeBit))
        reloadTimes(_filterEnvSettings, _filterEnv, FiltInitLevel);
    if (b & kSegmentBit) {
        _osc.refreshRegions();
        if (cell && cell->Segment())
            _osc._equalPower = float(cell->Segment()->loopXFade().equalPower);
    }
    // Reload bits never reach _changeMask; _pendingMask re-adds the bits of slots with constant
    // sources.
    _changeMask |= (b & ~kReloadBits) | _pendingMask;

    if (_changeMask & kFilterModeBit) {
        _changeMask &= ~uint32_t(kFilterModeBit);
        // The index rounds the part value times 21, e.g. 0.5 gives 11; index 21 defers to the
        // cell's own setting.
        int32_t i = int32_t(_part->partValue(P::FilterMode) * 21.0f + 0.5f);
        if (i == 21 && cell)
            i = int32_t(cell->param(P::FilterMode) * 21.0f + 0.5f);
        const FilterRow row = filterRow(i);
        _renderFamily = row.family;
        _filterKind = row.kind;
        _multimodeFilter.setMode(_filterKind);
        _ladder.kind = _filterKind;
    }
    if (_changeMask & kMatrixBit) {
        _changeMask &= ~uint32_t(kMatrixBit);
        _buildModMatrix();
        // A positive envelope depth keeps the cutoff recomputed on every pass, since the filter
        // envelope keeps moving it.
        if (cell && _part->convert(FilterEnvDepth, cell->param(FilterEnvDepth)) > 0.0)
            _persistentMask |= kCutoffBit;
    }
}

void ProSamplerVoice::release(int32_t velocity)
{
    // A release during the start delay makes the next render end the voice unheard.
    if (_startDelay != 0)
        _releasedInDelay = true;
    state = 1;
    // A negative velocity keeps the previous off-velocity.
    if (velocity >= 0)
        _offVel01 = (velocity > 0 ? float(velocity - 1) / 126.0f : 0.0f) + 1e-10f;
    // The sounding level, for a release that follows loudness.
    _osc.keyUp(_amp * _ampEnvOut);
    // Each envelope that is not one-shot enters release; the modulators are released as well.
    for (EnvelopeGenerator* envelope : {&_filterEnv, &_ampEnv}) {
        if (envelope->_oneShot)
            continue;
        envelope->_timeOffset[EnvelopeParams::Fadeout] = 0.0f;
        envelope->enterStage(EnvelopeParams::Release);
    }
    // The next _modulate rereads the release rates once the slots have written any release-time
    // offsets.
    _releasePending = true;
    for (RampSegment& mod : _mods)
        mod.release();
    _ignorePerformance = _part->_ignorePerformanceInRelease;
}

void ProSamplerVoice::stop()
{
    // The oscillator hands cell, stream and program to the deferred-deletion
    // ring without blocking, allocating or releasing.
    _osc.reset();
    _started = false;
}

void ProSamplerVoice::kill()
{
    // Only the amp envelope fades; the filter envelope and modulators run on. A stage past Fadeout
    // ends the voice in render.
    if (_startDelay != 0)
        _releasedInDelay = true;
    _ampEnv._timeOffset[EnvelopeParams::Fadeout] = 0.0f;
    _ampEnv.enterStage(EnvelopeParams::Fadeout);
}

// --- render -------------------------------------------------------------------------------

int32_t ProSamplerVoice::renderFamily() const
{
    // With FilterVersion on, every filtered mode renders through family V; mode 0 stays family 0.
    if (_renderFamily == 0)
        return 0;
    return _part->partValue(P::FilterVersion) >= 0.5f ? kFamilyV : _renderFamily;
}

bool ProSamplerVoice::render(float* const* outputs, int32_t start, int32_t count)
{
    if (count <= 0)
        return true;
    // 1. Start delay.
    if (_startDelay != 0) {
        if (_releasedInDelay)
            return false;
        // A block that crosses the delay's end renders only the remainder: with delay 100 and 256
        // frames, 156 frames are rendered from start + 100.
        const int32_t delay = _startDelay;
        _startDelay -= count;
        // Frames still remaining, or exactly zero: nothing renders this block.
        if (_startDelay >= 0)
            return true;
        start += delay;
        count -= delay;
        _startDelay = 0;
    }
    // 2.-4. Outputs and sends.
    if (_changeMask & kOutputsBit) {
        _changeMask &= ~uint32_t(kOutputsBit);
        _setupOutputs();
    }
    if (Q2StreamManager* streams = _part->_streams) {
        int32_t kept = 0;
        // Sends whose bus buffers are gone are dropped for good, and the arrays are compacted in
        // order.
        for (int32_t k = 0; k < _sendCount; ++k) {
            float** buffers = streams->getSendBusBuffers(_sendIndex[k], _outChannels);
            if (!buffers)
                continue;
            _sendIndex[kept] = _sendIndex[k];
            _sendLevel[kept] = _sendLevel[k];
            _sendOutputs[kept++] = buffers;
        }
        _sendCount = kept;
    }
    // Targets of constant-source slots are recomputed in each block's first pass.
    _changeMask |= _pendingMask;

    // 5. The output table in sample-channel order.
    float* const* from = _outputOverride ? _outputOverride : outputs;
    float* table[kMaxChannels];
    static constexpr int kOrder[3][kMaxChannels] = {
        {0, 1, 2, 3, 4, 5, 6, 7}, {0, 4, 1, 2, 3, 5, 6, 7}, {0, 6, 4, 7, 1, 2, 3, 5}};
    // 3, 5 and 6 channels use the second order, and 7 or 8 the third. With 3 channels, sample
    // channel 1 writes to output 4.
    const int* order = kOrder[_channels == 3 || _channels == 5 || _channels == 6 ? 1 : _channels >= 7 ? 2 : 0];
    for (int c = 0; c < kMaxChannels; ++c)
        table[c] = from[order[c]];

    // 6.-7.
    const bool rendered = _sendCount > 0 ? _renderWithSends(table, start, count) : _renderMain(table, start, count);
    // Only an audible voice widens the part's used-channel count.
    if (_level > 1e-4f)
        _part->_usedChannels = std::max(_part->_usedChannels, _outChannels);

    // 8.-10.
    if (std::fabs(_glidePitch - _keyPitchTarget) < 1e-8f)
        _glidePitch = _keyPitchTarget;
    _part->_lastPitch = _glidePitch;
    // State (1 once released) plus stamp plus the current amplitude.
    level = float(state) + stamp + _amp * _ampEnvOut;
    // The voice ends when rendering stops, the amp envelope passes Fadeout, or the oscillator must
    // stop.
    return rendered && _ampEnv._stage <= EnvelopeParams::Fadeout && !_osc._mustStop();
}

bool ProSamplerVoice::_renderWithSends(float* const* outputs, int32_t start, int32_t count)
{
    return _dispatch<Route::Sends>(outputs, start, count);
}

bool ProSamplerVoice::_renderMain(float* const* outputs, int32_t start, int32_t count)
{
    return _dispatch<Route::Main>(outputs, start, count);
}

template <Route R>
bool ProSamplerVoice::_dispatch(float* const* outputs, int32_t start, int32_t count)
{
    VoiceOutputState* self = this;
    const VoiceRenderContext context{outputs, &self, this};
    // Instantiates the oscillator loop for filter family F; a positive frame count means the voice
    // still produces output.
    const auto run = [&]<class F>(F) {
        return _osc.render<F, R, ProSamplerVoice>(context, start, count) > 0;
    };
    if (_renderFamily == 0) {
        if (!_osc.stream() || _osc.state() == CellOscillator::Ended)
            return false;
        return run(F0{});
    }
    const int32_t family = renderFamily();
    _ladder.prepareBlock();
    if (!_osc.stream())
        return false;
    // Once the oscillator has ended, a filtered voice renders on while its filter still rings;
    // family 0 stops at once.
    if (_osc.state() == CellOscillator::Ended) {
        // Families 1, 2 and V run the ladder; 3-5 run the multimode filter.
        const bool ringing = family <= 2 || family == kFamilyV ? ladderTailActive(_ladder, _channels)
                                                               : filterTailActive(_multimodeFilter, _channels);
        if (!ringing)
            return false;
    }
    switch (family) {
    case 1: return run(F1{});
    case 2: return run(F2{});
    case 3: return run(F3{});
    case 4: return run(F4{});
    case 5: return run(F5{});
    default: return run(FV{});
    }
}

// --- control update -----------------------------------------------------------------------

void ProSamplerVoice::_controlTick()
{
    _commonTick();
}

void ProSamplerVoice::_controlTickLadder()
{
    // The filtered variants recompute the cutoff after the common tick and pass it to their
    // filter.
    _commonTick();
    _updateCutoffNorm();
    _ladderValues();
}

void ProSamplerVoice::_controlTickSvf()
{
    _commonTick();
    _updateCutoffNorm();
    _multimodeFilter.setCutoffResonance(_cutoffNorm, _resonance);
}

void ProSamplerVoice::_updateCutoffNorm()
{
    // 40 Hz x e^cutoff as a fraction of the sample rate.
    if (_cutoff == _cutoffArg)
        return;
    // Skips exp while the cutoff is unchanged. Example: _cutoff ln 10 gives 400 Hz, which is
    // 400/48000 at 48 kHz.
    _cutoffArg = _cutoff;
    _cutoffNorm = float(std::exp(double(_cutoff)) * (1.0 / _part->_sampleRate) * 40.0);
}

void ProSamplerVoice::_ladderValues()
{
    _ladder.cutoffTarget = LadderFilter::clampCutoff(_cutoffNorm);
    _ladder.setResonance(_resonance);
    // The offset alternates sign on every call.
    _ladder.offset = -_ladder.offset;
}

void ProSamplerVoice::_commonTick()
{
    // Envelopes and modulators advance before _modulate, which reads their new outputs; gain ramps
    // and pitch then follow its results.
    _ampEnvOut = _ampEnv.tick();
    _filterEnvOut = _filterEnv.tick();
    // One-pole glide towards the key target by the part's glide coefficient per tick.
    _glidePitch += (_keyPitchTarget - _glidePitch) * _part->_glideCoefficient;
    const float rates[2] = {_lfo3Rate, _lfo4Rate};
    for (int k = 0; k < 2; ++k) {
        if (rates[k] != _lfoRateArg[k]) {
            _lfoRateArg[k] = rates[k];
            // The rate modulation of LFO 3 and 4 scales their tick by e^rate, and exp runs only
            // when the rate changes.
            _lfoRateFactor[k] = std::exp(rates[k]);
        }
    }
    _modOut[0] = _mods[0].tick();
    _modOut[1] = _mods[1].tick();
    _modOut[2] = _mods[2].tickScaled(_lfoRateFactor[0]);
    _modOut[3] = _mods[3].tickScaled(_lfoRateFactor[1]);
    _modulate();

    const float p = _pan;
    const float g = _amp * _ampEnvOut;
    // Per-sample steps that carry the gains to this tick's targets over one control period.
    _gainStepR = float(double(p * g - _gainR) * _part->_controlPeriodInv);
    _gainStepL = float(double((1.0f - p) * g - _gainL) * _part->_controlPeriodInv);
    if (_level != _targetLevel) {
        // The level eases towards its target by _levelRate and snaps within 0.001.
        _level += (_targetLevel - _level) * _levelRate;
        if (std::fabs(_targetLevel - _level) < 0.001f)
            _level = _targetLevel;
    }
    _updatePitch();
}

void ProSamplerVoice::_modulate()
{
    // Base or cached terms come first, recomputed only where _changeMask asks; the slots then add
    // into the same fields. The persistent mask is re-added at the end, so moving targets are
    // recomputed next pass.
    ProSamplerPart& part = *_part;
    CellDoc* cell = _osc.cell();
    const auto conv = [&](int32_t i) { return part.convert(i, cell ? cell->param(i) : 0.5f); };

    // 1.-2.
    if (!_ignorePerformance) {
        // With performance ignored, the voice keeps the expression and wheel it captured earlier.
        _expression = part._expression;
        _modWheel = part._modWheelSmoothed;
    }
    _delay = _baseDelay;
    _sampleStart = _baseSampleStart;

    // 3. Fine pitch.
    if (_changeMask & kFinePitchBit) {
        _changeMask &= ~uint32_t(kFinePitchBit);
        if (!_ignorePerformance) {
            // Cents spans ±1 semitone around 0.5, plus the part's tune offset, scaled by keytrack;
            // bend is added if received.
            double semitones = (2.0 * part.partValue(P::Cents) + part._tuneOffset - 1.0) *
                               (4.0 * part.partValue(P::PitchKeytrack) - 1.0);
            if (part.partValue(P::ReceivePitchBend) >= 0.5f)
                semitones += part._bendSmoothed;
            _cachedFinePitch = float(semitones * kLn2Over12);
        }
    }
    _pitch = _cachedFinePitch + _glidePitch;

    // 4.-5. Cutoff and resonance.
    _cutoff = _filterCutoff() * 7.6009026f;
    if (_changeMask & kResonanceBit) {
        _changeMask &= ~uint32_t(kResonanceBit);
        _cachedResonance = float(conv(P::Resonance));
    }
    _resonance = _cachedResonance;

    // 6.-7. Amplitude and pan.
    const float a = _amplitude() * _expression + 1e-8f;
    _ampPrev += (a - _ampPrev) * _levelRate;
    _amp = _ampPrev;
    if (_changeMask & kPanBit) {
        _changeMask &= ~uint32_t(kPanBit);
        // Cell pan plus the patch's pan offset, clamped to 0..1.
        _cachedPan = zel::clamp01(float(conv(P::AmpPan)) + PatchState::read(part._record()->panOffset));
    }
    _pan = _cachedPan;

    // 8.-10. The slots.
    _busA = _busB = 0.0f;
    _lfo3Rate = _lfo4Rate = 0.0f;
    clearTimeModulation(_ampEnv);
    clearTimeModulation(_filterEnv);
    evaluateModSlots(_slots, _slotCount);
    // Slots may push pan past 0..1, so it is clamped again after them.
    _pan = zel::clamp01(_pan);

    // 11.-12.
    if (_releasePending) {
        _releasePending = false;
        for (EnvelopeGenerator* envelope : {&_filterEnv, &_ampEnv}) {
            if (envelope->_timeOffset[EnvelopeParams::Release] == 0.0f)
                continue;
            --envelope->_seenChange;
            envelope->updateRates();
        }
    }
    _changeMask |= _persistentMask;
}

float ProSamplerVoice::_amplitude()
{
    // Cached unless kAmpBit is set; with performance ignored, the bit is cleared and the cache
    // kept.
    if (!(_changeMask & kAmpBit) || _ignorePerformance) {
        _changeMask &= ~uint32_t(kAmpBit);
        return _cachedAmp;
    }
    _changeMask &= ~uint32_t(kAmpBit);
    CellDoc* cell = _osc.cell();
    const auto conv = [&](int32_t i) { return _part->convert(i, cell ? cell->param(i) : 0.5f); };
    // Key sensitivity tilts the level around the root key, clamped to 0..1, then squared times 4.
    // Level 0.5 at the root gives 1.
    const double g = std::clamp(
        (double(_key01) - conv(P::AmpRootKey)) * (conv(P::AmpKeySens) - 0.5) * 4.0 + conv(P::AmpLevel), 0.0, 1.0);
    if (_changeMask & kRangeFadeBit) {
        _changeMask &= ~uint32_t(kRangeFadeBit);
        float product = 1.0f;
        for (int32_t i = 0; i < _rangeFadeCount; ++i)
            product *= _rangeFades[i].factor(dimensionValue(_rangeFades[i].dimension));
        _rangeFade = product;
    }
    // Row families 3 and above play at half gain.
    const float half = _renderFamily >= 3 ? 0.5f : 1.0f;
    const float g2 = float(g * g * 4.0);
    _cachedAmp = _rangeFade * half * _noteGain * g2;
    return _cachedAmp;
}

float ProSamplerVoice::_filterCutoff()
{
    if (!(_changeMask & kCutoffBit))
        return _cachedCutoff01;
    CellDoc* cell = _osc.cell();
    const auto conv = [&](int32_t i) { return _part->convert(i, cell ? cell->param(i) : 0.5f); };
    // Velocity 127 leaves the cell cutoff as set; lower velocities shift it by the sensitivity.
    const double v = (2.0 * conv(FilterCutoffVelSens) - 1.0) * (double(_vel01) - 1.0) + conv(P::Cutoff);
    const double k0 = std::floor(conv(P::FilterRootKey) * 127.0 + 0.5);
    const float t = float((double(_key01) - k0 / 127.0) * (conv(FilterCutoffKeySens) - 0.5) * 4.0 + v);
    const float d = float(conv(FilterEnvDepth));
    // Far targets move by _smoothRate per call. Within 0.001 the values snap and kCutoffBit
    // clears, unless _persistentMask sets it again.
    if (std::fabs(t - _cutoff01) + std::fabs(d - _envDepth) > 0.001f) {
        _cutoff01 += (t - _cutoff01) * _smoothRate;
        _envDepth += (d - _envDepth) * _smoothRate;
    } else {
        _cutoff01 = t;
        _envDepth = d;
        _changeMask &= ~uint32_t(kCutoffBit);
    }
    float w = 0.0f;
    if (conv(FiltEnvOn) >= 0.5)
        w = ((_envDepth * _envDepth * _envDepth + 1.0f) * _envDepth * 0.5f) * _filterEnvOut;
    const float c = conv(FilterEnvPolarity) >= 0.5 ? _cutoff01 - w : _cutoff01 + w;
    _cachedCutoff01 = zel::clamp01(c);
    return _cachedCutoff01;
}

void ProSamplerVoice::_updatePitch()
{
    // Coarse pitch is cached; exp and the increment are recomputed only when the total log pitch
    // changes.
    if (_changeMask & kCoarsePitchBit) {
        _changeMask &= ~uint32_t(kCoarsePitchBit);
        CellDoc* cell = _osc.cell();
        // Detune squared with its sign: ±12 semitones at the extremes, 0 at the centre.
        const double d = 2.0 * (cell ? _part->convert(P::Detune, cell->param(P::Detune)) : 0.5) - 1.0;
        // Octave 0-8 with 5 as no shift, and semitone 0-24. The defaults 4 and 12 give -12 + 12 =
        // 0.
        const int32_t octave = cell ? int32_t(cell->param(P::PitchOctave) * 8.0f + 0.5f) : 4;
        const int32_t semitone = cell ? int32_t(cell->param(P::PitchSemitone) * 24.0f + 0.5f) : 12;
        _cachedCoarsePitch = (std::fabs(d) * d * 12.0 + 12.0 * (octave - 5) + semitone + double(_tuning)) *
                             double(_keytrack) * kLn2Over12;
    }
    const double p = _cachedCoarsePitch + double(_pitch) - double(_rootPitch);
    if (p == _pitchArg)
        return;
    _pitchArg = p;
    const float factor = float(std::exp(p));
    // A non-finite factor keeps the previous increment and _pitchFactor.
    if (setIncrement(_osc._increment, factor, _osc._pitchRatio))
        _pitchFactor = factor;
}

// --- modulation slots ---------------------------------------------------------------------

void ProSamplerVoice::_buildModMatrix()
{
    // Slots 0 and 1 are the patch's two LFO routings, and 2 onwards the part's active matrix rows.
    // Both masks are rebuilt from nothing.
    ProSamplerPart& part = *_part;
    _pendingMask = 0;
    _persistentMask = 0;
    const auto build = [&](int32_t slot, int32_t source, int32_t modifier, float amount, int32_t destination,
                           float depth, int32_t kind) {
        setupModSlot(_slots[slot], part._modContext, _modSource(source, false), _modSource(modifier, true), amount,
                     _modDestination(destination), depth, kind);
        // Zero-depth slots are still set up but leave the masks alone.
        if (depth != 0.0f)
            _markModulatedTargets(source, modifier, destination);
    };
    const PatchState& ps = *part._record();
    build(0, ps.lfo1Sources[0], ps.lfo1Sources[1], ps.lfo1SourceMix, ps.lfo1Destination, ps.lfo1Depth,
          ps.lfo1AmpMode);
    build(1, ps.lfo2Sources[0], ps.lfo2Sources[1], ps.lfo2SourceMix, ps.lfo2Destination, ps.lfo2Depth,
          ps.lfo2AmpMode);
    const int32_t rows = std::min(part._voiceMatrix._activeRows, int32_t(ModMatrix::kRows));
    for (int32_t r = 0; r < rows; ++r) {
        const ModMatrixRow& row = part._voiceMatrix._rows[r];
        build(2 + r, row._source, row._modifier, row._amount, row._destination, row._depth, row._kind);
    }
    _slotCount = 2 + rows;

    // Modulators whose settings changed since they were last seen reapply them; a failed apply
    // zeroes that output.
    for (int i = 0; i < 4; ++i) {
        RampSegment& mod = _mods[i];
        if (!mod._params || mod._params->_changeCount == _lfoSeenChange[i])
            continue;
        _lfoSeenChange[i] = mod._params->_changeCount;
        if (!mod.applySettings())
            _modOut[i] = 0.0f;
    }
}

void ProSamplerVoice::_markModulatedTargets(int32_t source, int32_t modifier, int32_t destination)
{
    // Sources from ModSrcLfo1 to ModSrcAmpEnv, the buses and pitch move per tick, so their targets
    // go in the persistent mask. Other targets need a recompute only once per block. Destinations
    // other than pitch, cutoff and resonance mark nothing.
    const auto moving = [](int32_t s) {
        return (s >= ModSrcLfo1 && s <= ModSrcAmpEnv) || s == ModSrcBusA || s == ModSrcBusB || s == ModSrcPitch;
    };
    uint32_t bit = 0;
    if (destination == ModDstPitch)
        bit = kFinePitchBit;
    else if (destination == ModDstCutoff)
        bit = kCutoffBit;
    else if (destination == ModDstReso)
        bit = kResonanceBit;
    if (moving(source) || moving(modifier))
        _persistentMask |= bit;
    else
        _pendingMask |= bit;
}

float* ProSamplerVoice::_modSource(int32_t source, bool asModifier)
{
    ProSamplerPart& part = *_part;
    // Slots get addresses and read them each pass, so values stay live. An unknown source reads a
    // fixed zero, or gives no modifier at all.
    switch (source) {
    case ModSrcLfo1:
    case ModSrcLfo2:
    case ModSrcLfo3:
    case ModSrcLfo4: return &_modOut[source - ModSrcLfo1];
    case ModSrcFiltEnv: return &_filterEnvOut;
    case ModSrcAmpEnv: return &_ampEnvOut;
    case ModSrcPitchBend: return &part._bend;
    case ModSrcAftertouch: return &part._pressureSmoothed;
    case ModSrcPolyPress: return &_polyPressure;
    case ModSrcModWheel: return &_modWheel;
    case ModSrcBreath: return &part._breath;
    case ModSrcWheel3: return &part._wheel3;
    case ModSrcFoot: return &part._foot;
    case ModSrcSustain: return &part._sustain;
    case ModSrcSoftPedal: return &part._softPedal;
    case ModSrcKnob1:
    case ModSrcKnob2:
    case ModSrcKnob3:
    case ModSrcKnob4:
    case ModSrcKnob5:
    case ModSrcKnob6: return &part._knobs[source - ModSrcKnob1];
    case ModSrcBusA: return &_busA;
    case ModSrcBusB: return &_busB;
    case ModSrcGate: return &_ampEnv._gate;
    case ModSrcLegato: return &_legato;
    case ModSrcVel: return &_vel01;
    case ModSrcOffVel: return &_offVel01;
    case ModSrcKey: return &_keyPitch;
    case ModSrcPitch: return &_pitch;
    case ModSrcConstant: return &_one;
    case ModSrcAlternate: return &_alternate;
    case ModSrcRandom: return &_random;
    default: return asModifier ? nullptr : &_zero;
    }
}

float* ProSamplerVoice::_modDestination(int32_t destination)
{
    switch (destination) {
    case ModDstDelay: return &_delay;
    case ModDstPitch: return &_pitch;
    case ModDstCutoff: return &_cutoff;
    case ModDstReso: return &_resonance;
    case ModDstAmp: return &_amp;
    case ModDstPan: return &_pan;
    case ModDstFiltAttack:
    case ModDstFiltHold:
    case ModDstFiltDecay:
    // Indexes kTimeStages by offset from the group's first destination, so the four destinations
    // must stay consecutive.
    case ModDstFiltRelease: return &_filterEnv._timeOffset[kTimeStages[destination - ModDstFiltAttack]];
    case ModDstAmpAttack:
    case ModDstAmpHold:
    case ModDstAmpDecay:
    case ModDstAmpRelease: return &_ampEnv._timeOffset[kTimeStages[destination - ModDstAmpAttack]];
    case ModDstLfo3Rate: return &_lfo3Rate;
    case ModDstLfo4Rate: return &_lfo4Rate;
    case ModDstBusA: return &_busA;
    case ModDstBusB: return &_busB;
    case 19: return &_sampleStart;
    // Unknown destinations write into _scratch.
    default: return &_scratch;
    }
}

} // namespace Pellory
