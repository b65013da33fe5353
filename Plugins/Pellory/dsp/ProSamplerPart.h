#pragma once
#include "File/RefCount.h"
#include "File/ChannelBuffer.h"
#include "File/ObservedSubject.h"
#include "ModMatrixHandOver.h"
#include "ParkedReferences.h"
#include "ProSamplerPartParameters.h"
#include "ProSamplerPartVoice.h"
#include "Q2ModSlot.h"
#include "Q2Part.h"
#include "Q2PatchState.h"
#include "Q2SendAndOutput.h"
#include "Q2Synth.h"
#include "Q2VoiceManager.h"
#include "Q2VoiceUser.h"
#include "StreamVoiceRecord.h"
#include "StreamingThread.h"
#include "dorvDoc/MixerDelayBuffer.h"
#include "zelLfo.h"
#include "zelModMatrix.h"
#include "zelMonoNoteStack.h"
#include "zelRandom.h"
#include "NoteContext.h"
#include "realtime/CombiningWriter.h"
#include "realtime/PendingChanges.h"
#include "realtime/RelaxedAtomic.h"

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <memory>

class CellDoc;
class QeltProgramDoc;
class DeferredDeletionQueue;
class LoaderProgramDoc;
class MixerDoc;

namespace Zel::Q2 {
class Q2Patch;
class Q2StreamManager;
}

namespace Pellory {

class CellOscillator;
class DimTreeItem;
class ProgramDimensionMap;

// The process-wide ring through which the audio thread hands over the last
// reference to a cell or program (4096 entries), built while the library
// loads.
DeferredDeletionQueue& samplerDeletionQueue();

// The engine part "ProSampler": a streaming multi-sample player. It keeps
// the program it plays, its voices (from the engine's voice manager), LFO 3
// and 4, a 16-row modulation matrix, the performance state and an output
// stage with level, pan, output bus and four sends.
//
// Threads: construction, destruction, initialise, properties and
// descriptors run on the UI thread; process, the voice hooks and
// transportChanged on the audio thread; setParameter on its caller's thread
// (host automation on the audio thread, editor and patch changes on the UI
// thread) and takes no lock; idle, the loads and the dimension maps on
// the UI thread; midiEvent and the note path on the audio thread, which
// plays the program of the dimension map it took over; refillStreams on
// the streaming thread, which reads only the part's records of its voices
// by slot (_streamRecords), never a voice slot. Between them pass the
// atomic change mask, the atomic program flags, the parameter values and
// the settings derived from them (relaxed atomics), the modulation matrix's
// hand-over, the pending and retired map slots, the stream records and the
// deferred-deletion ring.
class ProSamplerPart : public Zel::Q2::Q2Part,
                       public Zel::Q2::Q2VoiceUser,
                       public Observer,
                       public ParamConvertCallBack,
                       public Zel::Q2::Q2ParameterTypes,
                       public StreamingThreadClient {
public:
    static constexpr int32_t kMixBufferChannels = SamplerPartVoice::kMaxOutputChannels;
    static constexpr int32_t kMixerDelayFrames = 65536;
    static constexpr double kControlPeriod = 32.0;

    // Program changes asked for through properties 248 and 249 (a part
    // counts its first pending change only); the idle step compares it with
    // the loads done. UI thread.
    static inline std::atomic<int32_t> programRequestCount{0};
    // Loads are started only while it is open (the product opens it, the
    // part that loads closes it): at most one load per idle tick.
    static inline std::atomic<bool> programLoadGate{false};
    // Load steps completed by all parts.
    static inline std::atomic<int32_t> programLoadCount{0};

    // parent: the patch (or null); the voice user binds to its voice manager.
    ProSamplerPart(qxDSP* parent, qxStreamInfo* streamInfo);
    ~ProSamplerPart() override;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    // qxDSP (UI thread): the stream format; every voice ends.
    bool prepare(qxStreamInfo* streamInfo) override { return initialise(streamInfo); }
    bool initialise(qxStreamInfo* streamInfo);
    // Display type of matrix parameter index (0-79).
    virtual const qxParameterType* getModMatrixParameterType(int32_t index);

    // IDSPParentInterface / IDSPInterface
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    void setParameter(int32_t index, float value) override;
    // This part's copy of the record; null outside 0-254.
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;

    // Q2VoiceUser (audio thread)
    Zel::Q2::Q2Voice* stealVoice(Zel::Q2::Q2Voice* voice) override;
    void killVoice(Zel::Q2::Q2Voice* voice, float* out) override;

    // StreamingThreadClient (streaming thread, under its client mutex).
    void refill() override { refillStreams(); }
    void refillStreams();

    // UI thread: deferred program work, then at most one load while the
    // gate is open; always ends with a program once the gate was open.
    void idle() override;
    // Marks every cell segment's merged segment stale (the loader rebuilds).
    void abortLoading();
    // -1 without cells, else the cells with placeholder audio (0: -1 when
    // a segment's file failed to open); 0 without a program.
    int32_t loadProgress() const;
    // A program file by its detected type; null when it gives none.
    ref_ptr<QeltProgramDoc> _loadProgramFile(const QString& path);
    // A new map of _program, published for the audio thread.
    void _buildDimensionMap();

    // Audio thread: MIDI bytes or an engine note (0x10) or bend (0x30) record.
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    bool _noteOn(const NoteEventRecord& event);
    void _noteOff(int32_t key, int32_t releaseVelocity);
    bool _controller(const uint8_t* message);
    bool _playDimensionTree(NoteContext& note, int32_t depth, const DimTreeItem* node);
    bool _playDimensionNode(NoteContext& note, const DimTreeItem* node);
    bool _startVoice(NoteContext& note, const DimTreeItem* leaf);
    bool _releaseSustainedVoices();
    // The published map once the retired slot is free, else the current
    // one (null before the first). Audio thread.
    ProgramDimensionMap* _takePublishedMap();

    // ParamConvertCallBack: the effective value of zone parameter index
    // for a cell value (any thread; reads the part's values only).
    double convert(int32_t index, double cellValue) const override;

    // Observer: events of the installed program (UI thread).
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    // Makes program the part's program (null: none). UI thread, while no
    // note walk runs.
    void _installProgram(ref_ptr<QeltProgramDoc> program);
    // Tells the observer the current value of index (a display that
    // depends on another parameter changed).
    void _refreshParameter(int32_t index);
    // Writes the assertion reports the audio thread counted, once each.
    // UI thread.
    void reportAssertions();

    // Read by the voices and by tests.
    float partValue(int32_t index) const { return values[index]; }
    uint32_t pendingChangeMask() const { return _cellChangeFlags.load(std::memory_order_relaxed); }
    const Zel::Q2::Q2SendAndOutput& output() const { return _output; }
    const Zel::Q2::PatchState* patchState() const { return _record(); }
    // The record the patch handed over ('Q2ps', audio thread), or the standalone one.
    Zel::Q2::PatchState* _record() const { return _patchState.load(std::memory_order_acquire); }
    const ref_ptr<QeltProgramDoc>& program() const { return _program; }
    int32_t assertionCount(int32_t which) const { return _assertions[which].count.load(); }
    // References of ended voices waiting for the ring (audio thread).
    int32_t parkedReferenceCount() const { return _parkedReferences.count(); }

    double _sampleRate = zel::kDefaultSampleRate;
    double _sampleTime = 1.0 / zel::kDefaultSampleRate;
    double _controlPeriod = kControlPeriod;
    double _controlPeriodInv = 1.0 / kControlPeriod;
    std::atomic<bool> _nameChanged{false};
    std::atomic<bool> _dataChanged{false};
    std::atomic<bool> _programTextDirty{true};
    std::atomic<bool> _rebuildDimensionMap{false};
    std::atomic<bool> _reloadSegments{false};
    bool _loading = false;
    QByteArray _multiSampleName;
    QByteArray _multiSampleData;
    QByteArray _metaData;
    // UI thread only; the audio thread plays _dimensionMap's program.
    ref_ptr<QeltProgramDoc> _program;
    ref_ptr<LoaderProgramDoc> _loaderProgram; // _program as the loader sees it
    // Written only by the audio thread while the part lives.
    ProgramDimensionMap* _dimensionMap = nullptr;
    // Filled by the UI thread, emptied by the audio thread.
    std::atomic<ProgramDimensionMap*> _pendingDimensionMap{nullptr};
    // Filled by the audio thread (only while empty), freed by the UI thread.
    std::atomic<ProgramDimensionMap*> _retiredDimensionMap{nullptr};
    // Output channels of the program's widest cell (program events may set
    // it on the thread that changes the program).
    std::atomic<int32_t> _maxChannels{2};
    std::unique_ptr<ChannelBuffer> _mixBuffer; // 8 channels of the largest block
    MixerDelayBuffer _mixerDelay{kMixerDelayFrames};
    Zel::Q2::ModulatorParams* _lfo1Params = nullptr;
    Zel::Q2::ModulatorParams* _lfo2Params = nullptr;
    std::atomic<Zel::Q2::PatchState*> _patchState{nullptr};
    // The patch's knobs as this block's voices read them: copied from the
    // record at every block (audio thread).
    float _knobs[6] = {};
    Zel::Q2::ModulatorParams _mod3;
    Zel::Q2::ModulatorParams _mod4;
    // The matrix as setParameter writes it (any thread; rows set on two
    // threads at once are derived again from their stored values by one
    // thread at a time, _matrixWriter); the note path and the voices read
    // _voiceMatrix, which the audio thread adopts from the hand-over.
    Zel::Q2::ModMatrix _modMatrix;
    ModMatrixHandOver _modMatrixHandOver;
    Zel::Q2::ModMatrix _voiceMatrix;
    // Settings derived by setParameter (any thread), read by the note path
    // and the voices. _mono, _glideMode and _glideCoefficient also follow
    // the patch state ('Q2ps', audio thread); a change of their rows marks
    // them, and the next block derives them again from the latest rows and
    // record.
    zel::RelaxedAtomic<int32_t> _lowKey{0};
    zel::RelaxedAtomic<int32_t> _highKey{127};
    zel::RelaxedAtomic<float> _lowKeyFade{1.0f};
    zel::RelaxedAtomic<float> _highKeyFade{1.0f};
    zel::RelaxedAtomic<int32_t> _lowVel{0};
    zel::RelaxedAtomic<int32_t> _highVel{127};
    zel::RelaxedAtomic<float> _lowVelFade{1.0f};
    zel::RelaxedAtomic<float> _highVelFade{1.0f};
    zel::RelaxedAtomic<int32_t> _keyPoly{0};
    zel::RelaxedAtomic<int32_t> _glideMode{0};
    zel::RelaxedAtomic<bool> _inactive{false};
    zel::RelaxedAtomic<bool> _mono{false};
    zel::RelaxedAtomic<bool> _legato{false};
    zel::RelaxedAtomic<float> _glideCoefficient{1.0f};
    zel::RelaxedAtomic<int32_t> _transpose{0};
    // The mono priority and the voice priority (stamp offset) as set; the
    // note path hands them to the note stack and the voice user.
    zel::RelaxedAtomic<int32_t> _monoPriority{Zel::Q2::MonoNoteStack::Last};
    zel::RelaxedAtomic<int32_t> _voicePriority{1};
    int32_t _usedChannels = 0; // audio thread
    bool _replayingHeldNote = false;
    std::atomic<uint32_t> _cellChangeFlags{0};
    int32_t _noteCounter = 0;
    ref_ptr<CellDoc> _lastCell;
    float _modWheel = 0.0f;
    float _modWheelSmoothed = 0.0f;
    float _wheel3 = 0.0f;
    float _foot = 0.0f;
    float _breath = 0.0f;
    float _expression = 1.0f;
    float _sustain = 0.0f;
    float _softPedal = 0.0f;
    float _pressureSmoothed = 0.0f;
    float _pressure = 0.0f;
    float _bend = 0.0f;
    uint64_t _sostenutoKeys[2] = {};
    Zel::Q2::MonoNoteStack _monoStack;
    uint8_t _controllers[128] = {};
    bool _sustainDown = false;
    bool _sostenutoDown = false;
    float _tuneOffset = 0.0f;
    float _bendSmoothed = 0.0f;
    float _bendTarget = 0.0f;
    float _smoothingRate = 64.0f / zel::kDefaultSampleRate;
    float _lastPitch = 0.0f;
    float _tempoScale = 1.0f;
    zel::RelaxedAtomic<bool> _equalPowerRangeFades{false};
    zel::RelaxedAtomic<bool> _ignorePerformanceAlways{false};
    zel::RelaxedAtomic<bool> _ignorePerformanceInRelease{false};
    int32_t _roundRobin[128] = {};
    zel::Random15 _random;
    // The engine instance's buses (null without an instance): outputs and
    // send buses that zones feed directly.
    Zel::Q2::Q2StreamManager* _streams = nullptr;
    // The modulator time base of this part's voices (ln(100 / control rate)).
    Zel::Q2::ModSlotContext _modContext;

private:
    // Assertion reports counted on the audio thread, written by reportAssertions.
    struct Assertion {
        int32_t line;
        const char* text;
        std::atomic<int32_t> count{0};
        std::atomic<bool> reported{false};
    };
    enum { kTooManyChannels = 0, kNeedsMixer = 1, kAssertions = 2 };

    // The index of x under record index's type.
    int32_t _indexOf(int32_t index, float x) const;
    void _applyParameter(int32_t index, float x);
    void _applyPreload();
    void _countProgramRequest();
    // The stage's switches and trims (its parameters 15-18) from the patch state.
    void _bindOutputToPatchState();
    // _mono, _glideMode and _glideCoefficient from their rows and the record.
    void _applyPatchStateRows();
    // The rows of _modMatrix marked in rows (bit r: row r) from their stored
    // values, each published to the hand-over; holding _matrixWriter.
    void _deriveMatrixRows(uint32_t rows);
    // Copies of LFO 3 and 4's rate fields for process (setParameter may
    // run on another thread).
    void _publishLfoRates();
    bool _mixerPassesThrough(const MixerDoc& mixer, int32_t channels) const;
    void _stopAndReleaseAllVoices();
    void _freeRetiredMap();
    // Audio thread: takes the published matrix rows; true when any came.
    bool _adoptModMatrix() { return _modMatrixHandOver.adopt(_voiceMatrix); }
    // One stretch of a block: the voices render into the mix buffer from
    // mixAt, the result goes to the outputs from at. Answers the channels used.
    int32_t _renderSlice(const MixerDoc& mixer, int32_t n, uint32_t mask, float** channels, int32_t at,
                         int32_t mixAt, int32_t frames);
    void _loadRequested(bool fromData, bool fromName);
    // The note path's voice helpers (audio thread).
    void _killPartVoice(Zel::Q2::Q2Voice* voice);
    // Ends a voice before its slot goes back to the pool or to another
    // owner: no refill pass finds it any more, it stops, and the references
    // the ring refused so far wait with the part, not in the slot.
    void _endVoice(Zel::Q2::Q2Voice* voice);
    void _moveVoiceTo(Zel::Q2::Q2Voice* voice, const NoteContext& note);
    SamplerPartVoice* _firstVoice() const { return static_cast<SamplerPartVoice*>(head); }

    // The record every part reads, and the patch's LFOs, without a patch.
    struct Standalone {
        Zel::Q2::PatchState state;
        Zel::Q2::ModulatorParams lfo1;
        Zel::Q2::ModulatorParams lfo2;
    };
    Standalone _standalone;
    Zel::Q2::Q2Patch* _patch = nullptr;
    Zel::Q2::Q2SendAndOutput _output;
    zel::PendingChanges _patchStateRows; // a row that the record overrides changed
    zel::CombiningWriter _matrixWriter;   // matrix rows set since _modMatrix was derived
    bool _mixedIntoOwner = false;
    double _lfoPhaseAdvance[2] = {};
    std::atomic<double> _lfoRatePerSample[2] = {};
    std::atomic<double> _lfoSyncCycles[2] = {};
    Assertion _assertions[kAssertions] = {
        {1124, "outChannels <= Q2Surround::MAX_SURROUND_CHANNELS"},
        {1162, "!(needMixer = !_prg->Mixer()->Config()->passesThrough( outChannels ))"},
    };
    // This part's copy of the table: some rows' types follow its switches.
    qxParameterDescriptor _descriptors[SamplerParameters::kTotalCount] = {};
    // What the streaming thread reads of this part's voices, by voice slot:
    // a voice publishes to its slot's record after its start, and the record
    // names no stream from its end on. The records outlive every pass; the
    // slots themselves may be rebuilt by another instrument at any time.
    StreamVoiceRecords<Zel::Q2::Q2VoiceManager::kSlotCount> _streamRecords;
    // References of ended voices that the ring refused so far: room for
    // every reference of as many voices as the pool has slots. Offered to
    // the ring again at every block; released with the part.
    ParkedReferences<3 * Zel::Q2::Q2VoiceManager::kSlotCount> _parkedReferences;
};

} // namespace Pellory
