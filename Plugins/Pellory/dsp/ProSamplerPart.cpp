/*
 * Implements the sampler part, which keeps its parameters and properties, applies them to its own
 * fields, output stage, LFOs and modulation matrix, and renders its voices into an eight-channel
 * mix buffer each block. setParameter stores a value, applies it and ORs change bits into
 * _cellChangeFlags; process takes those bits once per block, adopts any handed-over matrix rows,
 * and passes the mask to each voice's _updateParameters before it renders. Matrix rows are derived
 * through _matrixWriter, published by _modMatrixHandOver on the setting thread and adopted on the
 * audio thread. Voices that stop are unlinked, have their stream slot deactivated, and have their
 * parked references flushed to the deferred deletion queue.
 */
#include "ProSamplerPart.h"

#include "ProgramDimensionMap.h"
#include "ProgramText.h"
#include "ProSamplerVoice.h"

#include "DeferredDeletionQueue.h"
#include "LoaderProgramDoc.h"
#include "Doc/DocumentObject.h"
#include "File/FileContext.h"
#include "Q2Effect.h"
#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "Q2StreamManager.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/MixerDoc.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "zelAssertReport.h"
#include "zelFourCC.h"
#include "zelLogging.h"
#include "zelSharedModTypes.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace Pellory {

using namespace Zel::Q2;
namespace P = SamplerParameters;

namespace {

// Property id under which setProperty receives a PatchState pointer; null data returns the part to
// its standalone record.
constexpr uint32_t kPatchStateId = zel::fourCC("Q2ps");
// Source path given to assertion reports.
constexpr const char* kSourcePath = "Plugins/Pellory/dsp/ProSamplerPart";
// setProperty rewrites a multisample name that starts with the first path into the second path,
// and keeps a trailing NUL if the name had one.
constexpr const char* kForeignSinePath = "/Applications/Brisvale/Pellory/Settings/Sine.wav";
constexpr const char* kSinePath = "C:/Program Files/Brisvale/Pellory/Settings/Sine.wav";
// Size of the mix buffer until initialise resizes it to the stream's block size.
constexpr int32_t kInitialMixFrames = 4096;
// Preload factor used for the top Preload step, 15.
constexpr float kInfinitePreload = 10000.0f;

// Change bits that setParameter adds beyond the mask function.
constexpr uint32_t kPitchBits = 0x18;
// Also ORed in on LFO changes, patch-state changes and newly adopted matrix rows.
constexpr uint32_t kModulationBits = 0x40;

// Fractional part in [0, 1), also for negative input: -0.25 gives 0.75.
double fractionOf(double x) { return x - std::floor(x); }

// current moves towards target by (target - current) * e; within 0.01 it
// arrives. True when it moved.
bool smoothTowards(float& current, float target, float e)
{
    if (current == target)
        return false;
    const float d = target - current;
    // For example, with current 0, target 1 and e 0.25, the value goes to 0.25, then to 0.4375,
    // and so on. Once it is within 0.01 it snaps to the target, so the equality test above ends
    // the motion.
    current = std::fabs(d) <= 0.01f ? target : current + d * e;
    return true;
}

Q2StreamManager* instanceStreams(Q2Patch* patch)
{
    // Null unless the patch's owner is a Q2Instance.
    auto* instance = patch ? dynamic_cast<Q2Instance*>(patch->getOwner()) : nullptr;
    return instance ? instance->getStreamManager() : nullptr;
}

// Calls samplerDeletionQueue during static initialisation, so the queue is built at load and not
// on a first call made later.
[[maybe_unused]] DeferredDeletionQueue& deletionQueueAtLoad = samplerDeletionQueue();

} // namespace

DeferredDeletionQueue& samplerDeletionQueue()
{
    // A function-local static: it is built once, on the first call, and its initialisation is
    // thread-safe in C++11.
    static DeferredDeletionQueue queue(DeferredDeletionQueue::kInitialCapacity);
    return queue;
}

// --- construction -------------------------------------------------------------------

qxDSP* ProSamplerPart::create(qxDSP* parent, qxStreamInfo* streamInfo)
{
    auto* part = new ProSamplerPart(parent, streamInfo);
    // The voice user is attached only after construction completes, with the same parent.
    Q2Factory::attachVoiceUser(part, parent);
    return part;
}

ProSamplerPart::ProSamplerPart(qxDSP* parent, qxStreamInfo* info)
    : Q2Part(parent, info), _mixBuffer(std::make_unique<ChannelBuffer>(kInitialMixFrames))
{
    setStampOffset(1); // priority "Normal"
    _standalone.state.reset();
    PatchState::write(_standalone.state.glideTimeFactor, 1.0f);
    _mixBuffer->setChannels(2);
    _mod3.reset();
    _mod4.reset();
    _controllers[11] = 127;
    // The tempo scale is 120 / tempo, so 1.0 at 120 BPM and 0.5 at 240. Without a positive tempo
    // it keeps its initial value.
    if (info && info->getTempo() > 0.0)
        _tempoScale = float(120.0 / info->getTempo());

    // The static table is copied, so getParameterDescriptor can rewrite a row's type for this
    // instance without touching P::table().
    const qxParameterDescriptor* rows = P::table();
    for (int32_t i = 0; i < P::kTotalCount; ++i)
        _descriptors[i] = rows[i];
    bindParameterTable(_descriptors, P::kPublicCount, P::kTotalCount);
    for (int32_t i = 0; i < P::kZoneCount; ++i)
        values[i] = P::followsZone(i) ? 1.0f : 0.5f;

    q2Print(1, "creating ProSamplerPart %p", static_cast<void*>(this));
    // The standalone record and LFO parameters are set first; a patch parent replaces all three.
    _patchState.store(&_standalone.state, std::memory_order_relaxed);
    _lfo1Params = &_standalone.lfo1;
    _lfo2Params = &_standalone.lfo2;
    if ((_patch = Q2Patch::fromParent(parent))) {
        _patchState.store(_patch->getPatchStatePointer(), std::memory_order_relaxed);
        _lfo1Params = &_patch->getLfo(0);
        _lfo2Params = &_patch->getLfo(1);
    }
    _output.setOwnerMixFlag(&_mixedIntoOwner);
    _streams = instanceStreams(_patch);
    _output.setStreamManager(_streams);
    // Rates are published before process first reads them.
    _publishLfoRates();
    // The ring stopped voices hand their documents to: built here, never on
    // the audio thread (and after the stream registry, so it is gone first).
    deferredDeletionQueue();
    // The part is registered only once fully built; the destructor removes it after ending the
    // voices.
    StreamingThread::instance().addClient(this);
}

ProSamplerPart::~ProSamplerPart()
{
    q2Print(1, "removing ProSamplerPart %p", static_cast<void*>(this));
    // Voices end first: _endVoice deactivates their stream records and hands their parked
    // references to the deletion queue.
    _stopAndReleaseAllVoices();
    // No refill pass reads this part's voices from here on.
    StreamingThread::instance().removeClient(this);
    _installProgram(nullptr);
    // The three dimension maps (in use, pending and retired) are deleted only after the program is
    // uninstalled.
    delete std::exchange(_dimensionMap, nullptr);
    delete _pendingDimensionMap.exchange(nullptr);
    delete _retiredDimensionMap.exchange(nullptr);
    // Drains the shared queue, which holds what _endVoice handed over.
    StreamingThread::instance().drainBetweenPasses(samplerDeletionQueue());
    // A name or data change that is still pending added one to programRequestCount in
    // _countProgramRequest. It is taken back here so the count stays balanced.
    if (_nameChanged.load() || _dataChanged.load())
        --programRequestCount;
    q2Print(1, "removed ProSamplerPart %p", static_cast<void*>(this));
    _lastCell = nullptr;
    // Each counted assertion is reported at most once.
    reportAssertions();
}

void ProSamplerPart::_stopAndReleaseAllVoices()
{
    for (Q2Voice* v = head; v; v = v->nextInUser)
        _endVoice(v);
    releaseAllVoices();
}

void ProSamplerPart::_endVoice(Q2Voice* voice)
{
    // A slot outside 0 to kSlotCount - 1 has no stream record.
    if (voice->slotIndex >= 0 && voice->slotIndex < Q2VoiceManager::kSlotCount)
        _streamRecords.deactivate(voice->slotIndex);
    static_cast<SamplerPartVoice*>(voice)->stop();
    // Only sampled voices park references. They move to the part's list and go to the deferred
    // deletion queue rather than being freed here.
    if (auto* sampled = dynamic_cast<ProSamplerVoice*>(voice); sampled && sampled->_osc.parkedCount() > 0) {
        sampled->_osc.handParkedTo(_parkedReferences);
        _parkedReferences.flush(deferredDeletionQueue());
    }
}

// --- parameters ---------------------------------------------------------------------

int32_t ProSamplerPart::_indexOf(int32_t index, float x) const
{
    // The static record's type: the copy's type may be rewritten by a
    // descriptor query on another thread.
    const qxParameterType* type = P::table()[index].type;
    // A parameter without a type indexes as 0.
    return type ? type->getIndex(x) : 0;
}

void ProSamplerPart::setParameter(int32_t index, float value)
{
    // Out-of-range indices and a part without a bound table are ignored.
    if (index < 0 || index >= P::kTotalCount || !table)
        return;
    qxDSP::setParameter(index, value);
    _applyParameter(index, value);
    // These three rows are marked so that process reapplies them against the latest patch record.
    if (index == P::Mono || index == P::GlideMode || index == P::GlideTime)
        _patchStateRows.mark(1);
    // The bits are ORed, so changes from several calls add up until process exchanges them to 0.
    _cellChangeFlags.fetch_or(P::changeMask(index), std::memory_order_relaxed);
}

void ProSamplerPart::_applyPatchStateRows()
{
    // Reapplies from the stored values, not from any value the caller passed.
    for (int32_t index : {int32_t(P::Mono), int32_t(P::GlideMode), int32_t(P::GlideTime)})
        _applyParameter(index, values[index]);
}

void ProSamplerPart::_deriveMatrixRows(uint32_t rows)
{
    // rows is a bit mask with bit r for matrix row r. Each marked row is rederived from values
    // field by field, at n = r * kFieldsPerRow + f from ModMatrixSource1.
    for (int32_t r = 0; r < ModMatrix::kRows; ++r) {
        if (!(rows & (1u << r)))
            continue;
        // Destination before depth: the depth's curve follows the destination.
        for (int32_t f = 0; f < ModMatrix::kFieldsPerRow; ++f) {
            const int32_t n = r * ModMatrix::kFieldsPerRow + f;
            const float x = values[P::ModMatrixSource1 + n];
            _modMatrix.setParameter(n, x, _indexOf(P::ModMatrixSource1 + n, x));
        }
        // A row is published only after all of its fields are set, so adopt takes it whole.
        _modMatrixHandOver.publish(_modMatrix, r);
    }
}

void ProSamplerPart::_applyParameter(int32_t index, float x)
{
    const int32_t n = _indexOf(index, x);
    // Used by the fade parameters: n steps give 1 / (n + 1), so step 3 gives 0.25 and step 0 gives
    // 1.0.
    const float reciprocalFade = 1.0f / float(n + 1);
    // The Mod3 and Mod4 blocks lie back to back, each kNumParameters long, and k is the offset
    // within its block.
    if (index >= P::Mod3On && index < P::Mod3On + 2 * ModulatorParams::kNumParameters) {
        const bool four = index >= P::Mod4On;
        const int32_t k = index - (four ? P::Mod4On : P::Mod3On);
        (four ? _mod4 : _mod3).setParameter(k, x);
        _publishLfoRates();
        // Observers are notified of the parameter after the sync field, whose descriptor type may
        // follow the sync setting.
        if (k == P::Mod3Sync - P::Mod3On)
            _refreshParameter(index + 1);
        _cellChangeFlags.fetch_or(kModulationBits, std::memory_order_relaxed);
        return;
    }
    if (index >= P::ModMatrixSource1 && index <= P::ModMatrixLast) {
        const int32_t r = (index - P::ModMatrixSource1) / ModMatrix::kFieldsPerRow;
        // The row's bit goes to _matrixWriter together with the derivation; process calls catchUp
        // with the same derivation.
        _matrixWriter.write(1u << r, [this](uint32_t rows) { _deriveMatrixRows(rows); });
        // A destination change also refreshes the following field, whose type follows the
        // destination.
        if ((index - P::ModMatrixSource1) % ModMatrix::kFieldsPerRow == ModMatrix::FieldDestination)
            _refreshParameter(index + 1);
        return;
    }
    if (index == P::Level) {
        // Level x maps to gain 4x², so 0.5 gives 1.0 and 1.0 gives 4.0.
        _output.setParameter(Q2SendAndOutput::kLevel, 4.0f * x * x);
        return;
    }
    if (index > P::Level && index <= P::Send4Level) {
        // The offset from Level is the output stage's parameter index.
        _output.setParameter(index - P::Level, x);
        return;
    }
    switch (index) {
    case P::MidiMute: _inactive = n == 0; break;
    case P::LowKey: _lowKey = n; break;
    case P::HighKey: _highKey = n; break;
    case P::LowKeyFade: _lowKeyFade = reciprocalFade; break;
    case P::HighKeyFade: _highKeyFade = reciprocalFade; break;
    case P::LowVel: _lowVel = n; break;
    case P::HighVel: _highVel = n; break;
    case P::LowVelFade: _lowVelFade = reciprocalFade; break;
    case P::HighVelFade: _highVelFade = reciprocalFade; break;
    // Mono and glide mode are passed through the patch record, which can override the part's
    // setting.
    case P::Mono: _mono = _record()->monoFor(n != 0); break;
    case P::MonoMode: _monoPriority = n; break;
    case P::KeyPoly: _keyPoly = n; break;
    case P::MaxPoly: setMaxVoices(n); break;
    case P::Priority: _voicePriority = n; break;
    case P::Octave:
    case P::Semitones:
        // For example, Octave 0.75 gives lround(6) - 5 = 1 octave, which is 12 semitones.
        // Semitones 0.25 adds lround(6) = 6, so _transpose is 18.
        _transpose = 12 * (int32_t(std::lround(8.0f * float(values[P::Octave]))) - 5) +
                     int32_t(std::lround(24.0f * float(values[P::Semitones])));
        _cellChangeFlags.fetch_or(kPitchBits, std::memory_order_relaxed);
        break;
    case P::Cents:
    case P::PitchKeytrack:
    case P::ReceivePitchBend: _cellChangeFlags.fetch_or(kPitchBits, std::memory_order_relaxed); break;
    case P::Legato: _legato = n != 0; break;
    case P::GlideMode: _glideMode = _record()->glideModeFor(n); break;
    case P::GlideTime: {
        const double t = double(ModulationTypes::envelopeTimeTo100s().getPlainValue(x)) *
                         double(PatchState::read(_record()->glideTimeFactor));
        // The ratio equals one control period in seconds divided by t, so after t seconds of
        // control steps about exp(-3.5), roughly 3%, of the distance remains. A time of 0 or less
        // gives a coefficient of 1, so the glide jumps at once.
        _glideCoefficient = t > 0.0 ? float(1.0 - std::exp(-3.5 * _sampleTime / (t * _controlPeriodInv))) : 1.0f;
        break;
    }
    case P::Preload: _applyPreload(); break;
    case P::EqualPowerRangeFades: _equalPowerRangeFades = x >= 0.5f; break;
    case P::NoPerformanceControls:
        // Three ranges: below 1/3 neither flag is set, from 1/3 to below 2/3 only the release
        // flag, and from 2/3 up both flags.
        _ignorePerformanceAlways = x >= 0.6667f;
        _ignorePerformanceInRelease = x >= 0.3333f;
        break;
    default: break; // read by the voices, or properties
    }
}

void ProSamplerPart::_applyPreload()
{
    if (!_program)
        return;
    // Sixteen steps: steps 0 to 14 give factors 1 to 15, and step 15 gives kInfinitePreload.
    const int32_t p = std::clamp(_indexOf(P::Preload, values[P::Preload]), 0, 15);
    const float factor = p == 15 ? kInfinitePreload : float(p + 1);
    // An unchanged factor is not posted again.
    if (factor != _program->PreloadFactor())
        _program->setPreloadFactor(factor); // posts the change on the program
}

void ProSamplerPart::_publishLfoRates()
{
    const ModulatorParams* lfos[2] = {&_mod3, &_mod4};
    for (int k = 0; k < 2; ++k) {
        _lfoRatePerSample[k].store(lfos[k]->_ratePerSample, std::memory_order_relaxed);
        _lfoSyncCycles[k].store(lfos[k]->_syncCycles, std::memory_order_relaxed);
    }
}

void ProSamplerPart::_refreshParameter(int32_t index)
{
    if (index >= 0 && index < totalCount && observer)
        observer->notify(this, qxObserver::kValueChanged, index, values[index], nullptr, 0);
}

const qxParameterDescriptor* ProSamplerPart::getParameterDescriptor(int32_t index)
{
    if (!table || index < 0 || index >= P::kTotalCount)
        return nullptr;
    // The instance copy's type is rewritten from the current values before it is returned, which
    // is why _indexOf reads the static table instead.
    qxParameterDescriptor& row = _descriptors[index];
    switch (index) {
    case P::FiltAttack:
    case P::FiltHold:
    case P::FiltDecay:
    case P::FiltRelease:
        // A sync value of 0.67 or more selects the tempo-synced time type.
        row.type = values[P::FiltSync] >= 0.67f ? &P::syncedEnvelopeTime() : &P::envelopeTime();
        break;
    case P::AmpAttack:
    case P::AmpHold:
    case P::AmpDecay:
    case P::AmpRelease:
        row.type = values[P::AmpSync] >= 0.67f ? &P::syncedEnvelopeTime() : &P::envelopeTime();
        break;
    case P::Mod3Rate: row.type = _mod3._syncOn ? &P::syncedLfoRate() : &P::lfoRate(); break;
    case P::Mod4Rate: row.type = _mod4._syncOn ? &P::syncedLfoRate() : &P::lfoRate(); break;
    default:
        if (index >= P::ModMatrixSource1 && index <= P::ModMatrixLast) {
            const int32_t field = (index - P::ModMatrixSource1) % ModMatrix::kFieldsPerRow;
            // Amount and depth types come from the matrix, because they depend on the row's
            // destination.
            if (field == ModMatrix::FieldAmount || field == ModMatrix::FieldDepth)
                row.type = getModMatrixParameterType(index - P::ModMatrixSource1);
        }
        break;
    }
    return &row;
}

const qxParameterType* ProSamplerPart::getModMatrixParameterType(int32_t index)
{
    return _modMatrix.getParameterType(index);
}

double ProSamplerPart::convert(int32_t index, double cellValue) const
{
    // With no values or an out-of-range index, the cell's value passes through unchanged.
    if (index < 0 || index >= P::kTotalCount || !values)
        return cellValue;
    return P::convertZoneValue(index, double(values[index]), cellValue);
}

// --- properties ---------------------------------------------------------------------

void ProSamplerPart::_countProgramRequest()
{
    // Counted once while a name or data change is pending.
    if (!_nameChanged.load() && !_dataChanged.load())
        ++programRequestCount;
}

bool ProSamplerPart::setProperty(uint32_t id, const void* data, uint32_t size)
{
    const char* bytes = static_cast<const char*>(data);
    switch (id) {
    case P::MultiSampleName:
        _countProgramRequest();
        // A name that starts with '@' carries program data instead: the remaining size - 1 bytes
        // become the data, and the stored name is kept.
        if (bytes && size > 0 && bytes[0] == '@') {
            _multiSampleData = QByteArray(bytes + 1, int(size - 1));
            _dataChanged.exchange(true);
            // The text just given is the program's text, so getProperty does not re-encode it
            // until the program changes.
            _programTextDirty = false;
            return true;
        }
        _multiSampleName = bytes ? QByteArray(bytes, int(size)) : QByteArray();
        if (_multiSampleName.startsWith(kForeignSinePath)) {
            const bool terminated = _multiSampleName.endsWith('\0');
            _multiSampleName = QByteArray(kSinePath);
            if (terminated)
                _multiSampleName.append('\0');
        }
        _nameChanged.exchange(true);
        return true;
    case P::MultiSampleData:
        _countProgramRequest();
        _multiSampleData = bytes ? QByteArray(bytes, int(size)) : QByteArray();
        _dataChanged.exchange(true);
        _programTextDirty = false;
        return true;
    case P::Mod3Data:
    case P::Mod4Data:
        (id == P::Mod3Data ? _mod3 : _mod4).setData(data, int(size));
        return true;
    case P::MetaData:
        _metaData = bytes ? QByteArray(bytes, int(size)) : QByteArray();
        return true;
    case kPatchStateId: {
        // Null data returns the part to its standalone record. The release store publishes the
        // record's contents along with the pointer.
        _patchState.store(data ? static_cast<PatchState*>(const_cast<void*>(data)) : &_standalone.state,
                          std::memory_order_release);
        _bindOutputToPatchState();
        // The rows the record affects are reapplied through setParameter, which also marks the
        // patch-state rows for process.
        for (int32_t index : {int32_t(P::Mono), int32_t(P::GlideMode), int32_t(P::GlideTime), int32_t(P::Pan)})
            setParameter(index, values[index]);
        _cellChangeFlags.fetch_or(kModulationBits, std::memory_order_relaxed);
        return true;
    }
    default: return false;
    }
}

void* ProSamplerPart::getProperty(uint32_t id, int32_t* size)
{
    const QByteArray* text = nullptr;
    void* answer = nullptr;
    int32_t length = 0;
    switch (id) {
    case P::MultiSampleName: text = &_multiSampleName; break;
    case P::MultiSampleData:
        // The text is re-encoded only when it is dirty or the program is modified; otherwise the
        // last text is returned.
        if (_programTextDirty || (_program && _program->modified)) {
            _multiSampleData = _program ? encodeProgramText(saveXMLtoMemory(_program)) : QByteArray();
            _programTextDirty = false;
        }
        text = &_multiSampleData;
        break;
    case P::Mod3Data:
    case P::Mod4Data: {
        int n = 0;
        answer = const_cast<uint8_t*>((id == P::Mod3Data ? _mod3 : _mod4).getData(&n));
        length = n;
        break;
    }
    case P::MetaData: text = &_metaData; break;
    default: break;
    }
    if (text) {
        answer = const_cast<char*>(text->constData());
        length = int32_t(text->size());
    }
    // size is set to 0 when there is no answer, for example for an unknown id.
    if (size)
        *size = answer ? length : 0;
    return answer;
}

void ProSamplerPart::_bindOutputToPatchState()
{
    using Zel::Q2::PatchState;
    const PatchState& ps = *_record();
    _output.setParameter(Q2SendAndOutput::kSendsEnabled, PatchState::read(ps.partSends));
    _output.setParameter(Q2SendAndOutput::kOutputEnabled, PatchState::read(ps.partOutputs));
    _output.setParameter(Q2SendAndOutput::kLevelTrim, PatchState::read(ps.levelGain));
    _output.setParameter(Q2SendAndOutput::kBusTrim, PatchState::read(ps.masterGain));
}

// --- stream ---------------------------------------------------------------------------

bool ProSamplerPart::initialise(qxStreamInfo* info)
{
    // Voices end before the rates and buffers they use are rebuilt.
    _stopAndReleaseAllVoices();
    if (info)
        qxDSP::prepare(info);
    const float rate = streamInfo ? streamInfo->getSampleRate() : 0.0f;
    // Without a positive stream rate, the library default is used.
    _sampleRate = rate > 0.0f ? double(rate) : double(zel::kDefaultSampleRate);
    _sampleTime = 1.0 / _sampleRate;
    _controlPeriod = kControlPeriod;
    _controlPeriodInv = 1.0 / kControlPeriod;

    _monoStack.clear();
    _sostenutoKeys[0] = _sostenutoKeys[1] = 0;
    _sustainDown = false;
    _sostenutoDown = false;
    _replayingHeldNote = false;

    const float controlRate = float(_sampleRate / _controlPeriod);
    _modContext.prepare(controlRate);
    ModulatorParams* lfos[2] = {&_mod3, &_mod4};
    for (int k = 0; k < 2; ++k) {
        ModulatorParams& lfo = *lfos[k];
        lfo._streamInfo = streamInfo;
        lfo.setTiming(float(_sampleRate), controlRate);
        // LFO phases restart, and each LFO's parameters are reapplied from values with the new
        // timing.
        lfo._freePhase = 0.0;
        lfo._syncPhase = 0.0;
        const int32_t first = k == 0 ? P::Mod3On : P::Mod4On;
        for (int32_t i = 0; i < ModulatorParams::kNumParameters; ++i)
            lfo.setParameter(i, values[first + i]);
        _lfoPhaseAdvance[k] = 0.0;
    }
    _publishLfoRates();

    // The smoothed values jump straight to their targets.
    _modWheelSmoothed = _modWheel;
    _pressureSmoothed = _pressure;
    _tuneOffset = 0.0f;
    _bendSmoothed = 0.0f;
    _bendTarget = 0.0f;

    const int32_t block = streamInfo && streamInfo->getBlockSize() > 0 ? streamInfo->getBlockSize() : 512;
    float ramp = float(_controlPeriod * _sampleTime);
    // The ramp rate is at most 1/block. For example, a control period of 0.001 s with a block of
    // 2048 gives 2.048, which is more than 1, so the rate becomes 1/2048.
    if (float(block) * ramp > 1.0f)
        ramp = 1.0f / float(block);
    _output.setRampRate(ramp);
    _streams = instanceStreams(_patch);
    _output.setStreamManager(_streams);
    _bindOutputToPatchState();
    _record()->copyKnobs(_knobs);
    _output.jumpToTargets();
    // In process, e is frames * 64 / sample rate, capped at 1. At 48 kHz a 512-frame block gives
    // about 0.683.
    _smoothingRate = float(64.0 * _sampleTime);

    // The mix buffer holds exactly one prepared block.
    _mixBuffer = std::make_unique<ChannelBuffer>(block);
    _mixBuffer->setChannels(kMixBufferChannels);
    _mixerDelay.prepare(kMixBufferChannels, kMixBufferChannels, false);
    // The mixer reads the library's sample rate: its context must not be
    // built first on the audio thread.
    FileContext::instance();
    reportAssertions();
    return true;
}

void ProSamplerPart::transportChanged(uint32_t flags, double)
{
    if (!(flags & zelPlugin::kTransportTempoChanged))
        return;
    const double samplesPerQuarter = streamInfo ? streamInfo->getSamplesPerQuarter() : 0.0;
    // Twice the seconds per quarter note, so 120 BPM gives 1.0, which matches the constructor's
    // 120 / tempo.
    _tempoScale = float(2.0 * samplesPerQuarter * _sampleTime);
    for (SamplerPartVoice* v = _firstVoice(); v; v = static_cast<SamplerPartVoice*>(v->nextInUser))
        v->setTempoScale(_tempoScale);
    for (ModulatorParams* lfo : {&_mod3, &_mod4}) {
        // Only synced LFOs depend on the tempo.
        if (!lfo->_syncOn)
            continue;
        lfo->updateRate();
        lfo->touch();
    }
    _publishLfoRates();
}

bool ProSamplerPart::_mixerPassesThrough(const MixerDoc& mixer, int32_t channels) const
{
    return mixer.publishedConfig()->passesThrough(channels);
}

int64_t ProSamplerPart::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    qxDSP::process(context, channels, frames, flags, offset);
    if (!_parkedReferences.empty())
        _parkedReferences.flush(deferredDeletionQueue());
    // Pending rows are derived first, so the adopt below sees them.
    _matrixWriter.catchUp([this](uint32_t rows) { _deriveMatrixRows(rows); });

    // 0. The rows the record overrides, again from the latest rows and
    // record (a row set on another thread may have crossed a 'Q2ps'); the
    // knobs for this block's voices.
    if (_patchStateRows.take())
        _applyPatchStateRows();
    _record()->copyKnobs(_knobs);

    // 1. LFO clocks.
    const double songQuarters = streamInfo ? streamInfo->getPosition() - streamInfo->getBarStart() : 0.0;
    ModulatorParams* lfos[2] = {&_mod3, &_mod4};
    for (int k = 0; k < 2; ++k) {
        ModulatorParams& lfo = *lfos[k];
        // For example, 1.5 quarters into the bar at 0.5 cycles per quarter gives a sync phase of
        // 0.75.
        lfo._syncPhase = fractionOf(8.0 + songQuarters * _lfoSyncCycles[k].load(std::memory_order_relaxed));
        // The advance stored below comes from the previous block's length, so each block starts at
        // the phase reached by the end of the last one.
        lfo._freePhase = fractionOf(lfo._freePhase + _lfoPhaseAdvance[k]);
        _lfoPhaseAdvance[k] = double(frames) * _lfoRatePerSample[k].load(std::memory_order_relaxed);
    }

    // 2. Smoothing, one step per block.
    const float e = std::min(float(frames) * _smoothingRate, 1.0f);
    if (smoothTowards(_bendSmoothed, _bendTarget, e))
        _cellChangeFlags.fetch_or(0x8, std::memory_order_relaxed);
    smoothTowards(_modWheelSmoothed, _modWheel, e);
    // Pressure moves at 0.3 times the rate of bend and mod wheel.
    smoothTowards(_pressureSmoothed, _pressure, 0.3f * e);

    // 3. Nothing sounds without a program (the one of the map in use: the
    // UI thread may be replacing _program).
    const ProgramDimensionMap* map = _takePublishedMap();
    // Returns before the voices run and before the flags change.
    if (!map || !map->program())
        return 0;
    const MixerDoc& mixer = *map->program()->Mixer();

    // 4. The mix buffer has 8 channels: wider programs play their first 8.
    int32_t n = std::max(_maxChannels.load(std::memory_order_relaxed), 2);
    if (n > kMixBufferChannels) {
        _assertions[kTooManyChannels].count.fetch_add(1, std::memory_order_relaxed);
        n = kMixBufferChannels;
    }

    // 5.-7. The voices, with the change mask taken once (a new matrix
    // rebuilds every voice's slots).
    if (head && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    // Taken once per block, so bits ORed in after this wait for the next block.
    uint32_t mask = _cellChangeFlags.exchange(0, std::memory_order_acq_rel);
    if (_adoptModMatrix())
        mask |= kModulationBits;

    // The mix buffer holds one prepared block. A longer block (or one that
    // starts past the buffer's room) plays in slices from the buffer's
    // start, each into its own stretch of the outputs; the voices' buses
    // are no longer than a prepared block either.
    const int32_t room = _mixBuffer->frames();
    int32_t used = 0;
    // The whole block fits at its own offset in the mix buffer.
    if (offset >= 0 && offset + frames <= room) {
        used = _renderSlice(mixer, n, mask, channels, offset, offset, frames);
    } else {
        for (int32_t done = 0; done < frames && room > 0;) {
            const int32_t count = std::min(frames - done, room);
            used = std::max(used, _renderSlice(mixer, n, mask, channels, offset + done, 0, count));
            // Only the first slice passes the change mask, because every voice has applied it by
            // then.
            mask = 0;
            done += count;
        }
    }

    // 11. Channels used.
    if (flags && used >= 1) {
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
        *flags |= processFlagsWithChannels(0, used);
    }
    return 0;
}

int32_t ProSamplerPart::_renderSlice(const MixerDoc& mixer, int32_t n, uint32_t mask, float** channels,
                                     int32_t at, int32_t mixAt, int32_t frames)
{
    _usedChannels = 0;
    float* const* mix = _mixBuffer->data();
    Q2Voice* previous = nullptr;
    for (Q2Voice* raw = head; raw;) {
        Q2Voice* next = raw->nextInUser;
        auto* voice = static_cast<SamplerPartVoice*>(raw);
        // Each voice applies the mask before it renders this slice.
        voice->_updateParameters(mask);
        const bool sounding = voice->render(mix, mixAt, frames);
        _usedChannels = std::max(_usedChannels, SamplerPartVoice::clampOutputChannels(voice->outputChannels()));
        if (sounding) {
            previous = raw;
        } else {
            (previous ? previous->nextInUser : head) = next;
            raw->nextInUser = nullptr;
            _endVoice(raw);
            freeVoice(raw);
        }
        raw = next;
    }
    // The voices raise the count themselves: never past the buffer.
    _usedChannels = std::min(_usedChannels, int32_t(kMixBufferChannels));

    // The outputs from the slice's first frame on when it sits elsewhere in
    // the mix buffer.
    float* shifted[kMixBufferChannels] = {};
    float** out = channels;
    // For slices rendered from the buffer's start, the output pointers are moved forward by at -
    // mixAt so each slice lands on its own stretch of the outputs.
    if (channels && at != mixAt) {
        for (int32_t c = 0; c < _usedChannels; ++c)
            shifted[c] = channels[c] ? channels[c] + (at - mixAt) : nullptr;
        out = shifted;
    }

    // 8.-10. Through the program's mixer, or straight to the output stage.
    if (!_mixerPassesThrough(mixer, n)) {
        _assertions[kNeedsMixer].count.fetch_add(1, std::memory_order_relaxed);
        _mixerDelay.process(*mixer.publishedConfig(), *_mixBuffer, mixAt + frames, _usedChannels, out, mixAt, frames);
    } else {
        _output.process(_mixBuffer->data(), frames, mixAt, _usedChannels, out);
    }
    // The voices add into the buffer: it starts every slice silent.
    for (int32_t c = 0; c < _usedChannels; ++c)
        std::memset(mix[c] + mixAt, 0, sizeof(float) * size_t(frames));
    return _usedChannels;
}

// --- voices ---------------------------------------------------------------------------

Q2Voice* ProSamplerPart::stealVoice(Q2Voice* voice)
{
    // Only voices in this part's list are stolen; any other voice gives null.
    for (Q2Voice* v = head; v; v = v->nextInUser) {
        if (v == voice) {
            _endVoice(voice);
            return Q2VoiceUser::stealVoice(voice);
        }
    }
    return nullptr;
}

void ProSamplerPart::killVoice(Q2Voice* voice, float* out)
{
    if (!voice)
        return;
    if (out) {
        out[0] = voice->getReportedValue1();
        out[1] = voice->getReportedValue2();
    }
    static_cast<SamplerPartVoice*>(voice)->kill();
    voice->state = 0;
}

void ProSamplerPart::reportAssertions()
{
    for (Assertion& a : _assertions) {
        // The exchange makes sure each assertion is reported only once, even if the method is
        // called again.
        if (a.count.load(std::memory_order_relaxed) > 0 && !a.reported.exchange(true))
            zel::assertionReport(kSourcePath, a.line, a.text);
    }
}

} // namespace Pellory
