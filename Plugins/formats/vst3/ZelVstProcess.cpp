/*
 * Runs the DSP as the audio-processor half of a VST 3 plug-in. initialize creates the plug-in
 * object, binds its DSP, editor, MIDI and stream-info interfaces, declares the buses and registers
 * the processor under a key the paired controller looks up. process walks each block in time
 * order, merging note events and parameter points by sample offset and rendering audio up to each
 * one before applying it. Edits from the DSP or editor reach the host by a route chosen by thread:
 * output parameter changes, a direct performEdit, or a queue that flushEdits drains on the UI
 * thread. A recursive mutex serialises activation, setup, state and idle work, and terminate
 * undoes the binding.
 */
#include "ZelVstProcess.h"

#include "ZelVstController.h"
#include "ZelVstIdentity.h"
#include "ZelVstInstances.h"
#include "ZelVstMidi.h"
#include "ZelVstParameters.h"
#include "ZelVstState.h"

#include "TessalinePlugin.h"
#include "zelFourCC.h"

#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace zelVst {

namespace {

// Starting offset in nextItem: every real offset is smaller, so the first candidate always
// replaces it.
constexpr int32 kNone = 999999999;
// Smallest per-channel size of the scratch buffers, whatever block size the host announces.
constexpr int32_t kInitialBufferFrames = 4096;
constexpr int32_t kMaxBufferFrames = 1 << 16;
constexpr int32_t kMaxAuxOutputs = 44;
// Spare queue positions beyond the DSP and MIDI-mapping ids; queues past the total are ignored by
// nextItem and process.
constexpr int32_t kExtraQueues = 128;
constexpr int32_t kHostSizeWindow = 15; // the VST 2 host's window-size request

using HostCallback = intptr_t (*)(void* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

void busName(String128 out, const char* text)
{
    UString(out, 128).fromAscii(text);
}

} // namespace

ZelVstProcess::ZelVstProcess()
{
    // The controller class id comes from the plug-in identity, so the host creates the matching
    // controller.
    const ClassId& cid = pluginIdentity().controllerId;
    setControllerClass(FUID::fromTUID(reinterpret_cast<const char*>(cid.data())));
}

ZelVstProcess::~ZelVstProcess()
{
    // Only a bound processor has anything to tear down.
    if (plugin)
        terminate();
}

FUnknown* ZelVstProcess::createInstance(void*) { return static_cast<IAudioProcessor*>(new ZelVstProcess); }

float ZelVstProcess::scaleFor(int32_t index) const
{
    // Indexes outside the table, including every index after releaseBinding clears it, scale by 1.
    return index >= 0 && size_t(index) < scales.size() ? scales[size_t(index)] : 1.0f;
}

tresult PLUGIN_API ZelVstProcess::initialize(FUnknown* context)
{
    // A second initialise would leak the first binding: refused, nothing changed.
    if (plugin)
        return kResultFalse;
    // Remembered so reportEdit and flushEdits can tell when they run on the thread that may call
    // the component handler.
    uiThread = std::this_thread::get_id();
    // The init object starts the toolkit, which the plug-in object needs.
    zelPlugin::CInitObject* init = instances::initObject();
    zel::ensurePluginInstanceRegistry();
    zelPlugin::CPlugin* made = zel::createRegisteredChild<zelPlugin::CPlugin, zelPlugin::CExternalInterfaceAdapter*>(
        "ZELPluginInstance", &hostSide);
    // The registered child must be a CTessalinePlugin; anything else is deleted, and the init
    // object is released if no processor is registered.
    plugin = dynamic_cast<CTessalinePlugin*>(made);
    if (!plugin) {
        delete made;
        std::printf("no plug-in object\n");
        if (instances::processorCount() == 0)
            instances::releaseInitObject();
        return kResultFalse;
    }
    instanceContext = context;
    plugin->addInterface(&hostSide, zel::kAutomationInterfaceId);
    plugin->addInterface(&hostSide, zel::kDSPParentInterfaceId);
    // Registers this processor under a key the controller uses to find it; connect sends the same
    // key.
    key = instances::addProcessor(context, this, key);

    streamInfo = dynamic_cast<zelPlugin::IStreamInfoInterface*>(plugin->queryInterface(zel::kStreamInfoInterfaceId));
    auto* info = init ? dynamic_cast<zelPlugin::IRTASPluginInfoInterface*>(
                            init->queryInterface(zel::kPluginInfoInterfaceId))
                      : nullptr;
    if (!info)
        return kResultFalse;
    if (streamInfo)
        streamInfo->setBlockSize(kDspBlockSize);
    // synthEffect forces the copied-input path in process and keeps the right input channel
    // separate in enterWindow.
    synthEffect = readVstIdValue("IsSynthEffect") == QLatin1String("true");
    inputPairs = 1;
    mainChannels = 2;
    if (streamInfo)
        streamInfo->setNumInputs(2);

    const char* auxNames = info->getAuxOutputNames();
    // Each backslash in the aux name list counts as one stereo aux bus, up to 44; for example, two
    // backslashes give two aux buses, three output buses and 6 DSP outputs.
    const int32_t aux = std::min<int32_t>(kMaxAuxOutputs, auxNames ? int32_t(std::count(auxNames, auxNames + std::strlen(auxNames), '\\')) : 0);
    outputBusCount = aux + 1;
    allocateBuffers(kInitialBufferFrames);
    if (streamInfo) {
        streamInfo->setNumOutputs(2 + 2 * aux);
        streamInfo->setTempo(120.0);
    }

    dsp = dynamic_cast<zelPlugin::IDSPInterface*>(plugin->queryInterface(zel::kDSPInterfaceId));
    if (dsp) {
        dsp->setProperty(zel::fourCC("path"), "", 1);
        dsp->setStreamInfo(streamInfo);
    }
    editor = dynamic_cast<zelPlugin::IRTASGUIInterface*>(plugin->queryInterface(zel::kGUIInterfaceId));
    if (editor) {
        const int32 type = hostTypeOf(context);
        editor->setMode(type == 0 || type == 4 ? 1 : 0);
    }
    midi = dynamic_cast<zelPlugin::IMIDIInterface*>(plugin->queryInterface(zel::kMidiInterfaceId));

    // Buses are declared only after the base class initialised successfully.
    tresult result = ComponentBase::initialize(context);
    if (result == kResultOk) {
        String128 name;
        for (int i = 1; i <= 2; ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "In%d", i);
            busName(name, text);
            addAudioInput(name, SpeakerArr::kStereo);
        }
        // Channels 0 and 1 of the main output, then 2k and 2k+1 for aux bus k, are each reported
        // to the DSP as the pair {channel, 1}.
        for (int32_t c = 0; c < 2 && dsp; ++c) {
            const int32_t connected[2] = {c, 1};
            dsp->setProperty(zel::fourCC("auxo"), connected, sizeof connected);
        }
        busName(name, "MainOut1");
        addAudioOutput(name, SpeakerArr::kStereo);
        for (int32_t k = 1; k <= aux; ++k) {
            for (int32_t c = 2 * k; c <= 2 * k + 1 && dsp; ++c) {
                const int32_t connected[2] = {c, 1};
                dsp->setProperty(zel::fourCC("auxo"), connected, sizeof connected);
            }
            char text[32];
            std::snprintf(text, sizeof text, "AuxOut%d", k);
            busName(name, text);
            addAudioOutput(name, SpeakerArr::kStereo);
        }
        busName(name, "Event Input");
        // One event input bus with 16 channels, matching the 16 channels of the MIDI-mapping
        // parameters.
        addEventInput(name, 16);
    }

    // Zeroed so the first block with a process context reports tempo and bar length as changed,
    // plus a start if the transport is playing.
    lastPlaying = 0;
    lastTempo = 0.0;
    lastBarLength = 0.0;
    if (editor)
        editor->getSize(&lastWidth, &lastHeight);
    dspParameterCount = dsp ? std::max(dsp->getNumParameters(false), 0) : 0;
    // One read position per incoming parameter queue; the count bounds how many queues a block can
    // use.
    queuePositions.assign(size_t(dspParameterCount + kMidiMappingCount + kExtraQueues), 0);
    // Factors are computed once here, with the rule taken from the configured name.
    scales = scaleFactors(scaledParameterRule(readVstIdValue("Name")), dsp, dspParameterCount);

    // The idle timer drives both the plug-in and editor idle and the DSP's MIDI idle; its
    // callbacks capture this, so terminate stops it first.
    idleTimer = owned(new IdleTimer([this] { fullIdle(); }, [this] { dspIdle(); }));
    idleTimer->start(context);

    // If the controller for this key already exists, it is bound here.
    if (ZelVstController* c = instances::controllerFor(key))
        c->bindTo(this);
    return result;
}

tresult PLUGIN_API ZelVstProcess::terminate()
{
    if (idleTimer) {
        // Stopped before the binding is released, so no idle callback runs against a released
        // plug-in.
        idleTimer->stop();
        idleTimer = nullptr;
    }
    releaseBinding();
    return Component::terminate();
}

void ZelVstProcess::releaseBinding()
{
    // Rendering stops being allowed before anything is released.
    active.store(false);
    if (!plugin)
        return;
    // The controller is told while the plug-in still exists.
    if (ZelVstController* c = instances::controllerFor(key))
        c->processorGone(this);
    // The init object is released only after the last processor's plug-in object, since plug-in
    // objects need the toolkit it started.
    const bool last = instances::removeProcessor(this);
    plugin->release();
    plugin = nullptr;
    dsp = nullptr;
    editor = nullptr;
    midi = nullptr;
    streamInfo = nullptr;
    instanceContext = nullptr;
    if (last)
        instances::releaseInitObject();
    queuePositions.clear();
    scales.clear();
    buffers.reset();
    bufferFrames = 0;
    edits.reset();
}

void ZelVstProcess::allocateBuffers(int32_t frames)
{
    // For example, a host maximum of 512 gives 4096 frames and 100000 gives 65536; an unchanged
    // size keeps the existing buffer.
    frames = std::clamp(frames, kInitialBufferFrames, kMaxBufferFrames);
    if (frames == bufferFrames)
        return;
    // Three zeroed regions of frames floats: output scratch, then the two copied input channels.
    buffers.reset(new float[size_t(frames) * 3]());
    bufferFrames = frames;
}

tresult PLUGIN_API ZelVstProcess::setActive(TBool state)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    // Only a bound processor with a DSP can be active; process reads this flag without the lock.
    active.store(state && plugin && dsp);
    return AudioEffect::setActive(state);
}

tresult PLUGIN_API ZelVstProcess::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                     SpeakerArrangement* outputs, int32 numOuts)
{
    // The counts must match what initialize declared: two inputs (inputPairs is 1), and one main
    // output plus the aux outputs.
    if (numIns != 2 * inputPairs || numOuts != outputBusCount) {
        std::printf("numIns %d %d \n", int(numIns), int(inputPairs));
        std::printf("numOuts %d %d \n", int(numOuts), int(outputBusCount));
        return kResultFalse;
    }
    return AudioEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
}

uint32 PLUGIN_API ZelVstProcess::getLatencySamples()
{
    if (!dsp)
        return 0;
    int32_t size = 0;
    const void* p = dsp->getProperty(zel::fourCC("ltcy"), &size);
    // Only a property of exactly 4 bytes is read as the latency; anything else reports 0.
    if (size != 4 || !p)
        return 0;
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

tresult PLUGIN_API ZelVstProcess::setupProcessing(ProcessSetup& setup)
{
    if (setup.symbolicSampleSize != kSample32)
        return kResultFalse;
    std::lock_guard<std::recursive_mutex> g(lock);
    if (streamInfo) {
        const float rate = streamInfo->getSampleRate();
        const bool offline = streamInfo->isOffline();
        // Offline is any mode past prefetch.
        const bool newOffline = setup.processMode > kPrefetch;
        bool changed = false;
        // The DSP is sent the stream info again only when the rate or offline mode actually
        // changed.
        if (float(setup.sampleRate) != rate) {
            const float r = float(setup.sampleRate);
            streamInfo->setSampleRate(r);
            changed = true;
        }
        if (newOffline != offline) {
            streamInfo->setOffline(newOffline);
            changed = true;
        }
        if (changed && dsp)
            dsp->setStreamInfo(streamInfo);
    }
    // The scratch size follows the host's maximum block, clamped by allocateBuffers.
    if (plugin)
        allocateBuffers(setup.maxSamplesPerBlock);
    return AudioEffect::setupProcessing(setup);
}

// ---- state

tresult PLUGIN_API ZelVstProcess::setState(IBStream* state) { return setStateEx(state, false); }

tresult PLUGIN_API ZelVstProcess::setStateEx(IBStream* state, TBool isPreset)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!plugin)
        return kResultFalse;
    // The host hears of earlier changes before the state replaces them.
    flushEdits();
    QByteArray bytes;
    ParsedState parsed;
    // The DSP's listed properties fix how many property records the parser expects.
    const std::vector<uint32_t> properties = listedProperties(dsp);
    if (!readStream(state, bytes) || !parseState(bytes, kProcessorVstwOffset, properties.size(), parsed))
        return kResultFalse;
    applyState(parsed, {plugin, dsp, editor}, properties, true, isPreset);
    return kResultOk;
}

tresult PLUGIN_API ZelVstProcess::getState(IBStream* state)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!state)
        return kResultFalse;
    // The host's values agree with the state it is given.
    flushEdits();
    const QByteArray bytes = writeState({plugin, dsp, editor});
    int32 written = 0;
    // A short write counts as failure, so the host is never told a truncated state succeeded.
    if (state->write(const_cast<char*>(bytes.constData()), int32(bytes.size()), &written) != kResultOk
        || written != int32(bytes.size()))
        return kResultFalse;
    return kResultOk;
}

// ---- pairing

tresult PLUGIN_API ZelVstProcess::connect(IConnectionPoint* other)
{
    const tresult result = AudioEffect::connect(other);
    if (result != kResultOk || !plugin)
        return result;
    IZelVstPairing* direct = nullptr;
    // A peer exposing the pairing interface gets the key directly; any other peer gets it in a
    // pairing message.
    if (other->queryInterface(IZelVstPairing::iid, reinterpret_cast<void**>(&direct)) == kResultOk && direct) {
        direct->pairWith(int64(key));
        direct->release();
        return result;
    }
    if (IMessage* message = allocateMessage()) {
        message->setMessageID(kPairingMessage);
        if (IAttributeList* attributes = message->getAttributes())
            attributes->setInt(kPairingKey, int64(key));
        other->notify(message);
        message->release();
    }
    return result;
}

// ---- host side

ZelVstController* ZelVstProcess::controller() const { return plugin ? instances::controllerFor(key) : nullptr; }

IComponentHandler* ZelVstProcess::componentHandler() const
{
    ZelVstController* c = controller();
    return c ? c->getComponentHandler() : nullptr;
}

void ZelVstProcess::reportEdit(int32_t index, float value)
{
    const std::thread::id self = std::this_thread::get_id();
    // On the processing thread the value becomes an output point at the current frame, clamped
    // into the block; for example, current 512 in a 512-frame block is written at 511. The edit is
    // then also queued below.
    if (processingThread.load(std::memory_order_relaxed) == self) {
        if (blockOutputs) {
            int32 at = 0;
            if (IParamValueQueue* queue = blockOutputs->addParameterData(ParamID(index), at))
                queue->addPoint(std::clamp(current, 0, std::max(blockFrames - 1, 0)), value, at);
        }
    } else if (self == uiThread) {
        if (IComponentHandler* handler = componentHandler())
            handler->performEdit(ParamID(index), value);
        return;
    }
    // Edits from any other thread, and from the processing thread, are queued; if the queue is
    // full, the next flush resends every parameter.
    if (!edits.push({index, value}))
        editsOverflowed.store(true, std::memory_order_release);
}

void ZelVstProcess::flushEdits()
{
    // The handler is the host's UI-thread interface.
    if (flushingEdits || std::this_thread::get_id() != uiThread)
        return;
    flushingEdits = true;
    // Duplicate edits collapse: each parameter is sent at most once per flush, with the DSP's
    // current value rather than the queued one.
    std::vector<uint8_t> due(size_t(dspParameterCount), editsOverflowed.exchange(false) ? 1 : 0);
    Edit e;
    while (edits.pop(e))
        if (e.index >= 0 && e.index < dspParameterCount)
            due[size_t(e.index)] = 1;
    IComponentHandler* handler = componentHandler();
    for (int32_t i = 0; handler && dsp && i < dspParameterCount; ++i) {
        if (!due[size_t(i)])
            continue;
        // Host value = DSP value / scale; for example, a DSP value of 0.3 with scale 0.6 is sent
        // as 0.5.
        const float v = dsp->getParameter(i) / scaleFor(i);
        handler->beginEdit(ParamID(i));
        handler->performEdit(ParamID(i), v);
        handler->endEdit(ParamID(i));
    }
    flushingEdits = false;
}

bool ZelVstProcess::HostSide::setProperty(uint32_t id, const void* data, uint32_t size)
{
    // Only this property with at least two int32 values is handled; every path returns false.
    if (id != zel::fourCC("resz") || !data || size < 8)
        return false;
    int32_t wh[2];
    std::memcpy(wh, data, sizeof wh);
    // For host type 0 the two values go straight to the host callback; for other hosts, fullIdle
    // reads the editor's new size.
    if (hostTypeOf(owner.instanceContext) == 0) {
        if (owner.hostCallback)
            reinterpret_cast<HostCallback>(owner.hostCallback)(owner.hostEffect, kHostSizeWindow, wh[0], wh[1],
                                                               nullptr, 0.0f);
        return false;
    }
    // Counted, not applied: fullIdle handles one pending resize per tick.
    if (owner.editor)
        ++owner.pendingResizes;
    return false;
}

void ZelVstProcess::HostSide::childParameterChanged(zelPlugin::IDSPInterface*, int32_t index, float value)
{
    if (index < 0 || !owner.dsp)
        return;
    owner.dsp->setParameter(index, value);
    // What the DSP took (it limits what comes from outside), not what was asked.
    owner.reportEdit(index, owner.dsp->getParameter(index) / owner.scaleFor(index));
}

void ZelVstProcess::HostSide::beginEdit(int32_t index)
{
    if (index < 0)
        return;
    if (IComponentHandler* handler = owner.componentHandler())
        handler->beginEdit(ParamID(index));
}

void ZelVstProcess::HostSide::performEdit(int32_t index, float value)
{
    if (index < 0 || !owner.dsp)
        return;
    owner.dsp->setParameter(index, value);
    // As in childParameterChanged, the value read back from the DSP is reported, divided by the
    // scale.
    owner.reportEdit(index, owner.dsp->getParameter(index) / owner.scaleFor(index));
}

void ZelVstProcess::HostSide::endEdit(int32_t index)
{
    if (IComponentHandler* handler = owner.componentHandler())
        handler->endEdit(ParamID(index));
}

void ZelVstProcess::HostSide::setProgramName(const char* text)
{
    ZelVstController* c = owner.controller();
    if (!c)
        return;
    // Without program lists the controller keeps a single name; with them, a rename is handled as
    // a program change so the list is rebuilt.
    if (!c->programListsEnabled())
        c->setFallbackProgramName(text);
    else
        programChanged();
}

void ZelVstProcess::HostSide::programChanged()
{
    ZelVstController* c = owner.controller();
    if (!c)
        return;
    c->updateProgramList();
    auto* programs = owner.plugin ? dynamic_cast<zelPlugin::IProgramChangeInterface*>(
                                        owner.plugin->queryInterface(zel::kProgramChangeInterfaceId))
                                  : nullptr;
    IVstSetCurrentProgram* current = nullptr;
    // The host is told the current program only when the plug-in exposes program changes and the
    // host context supports setting it.
    if (programs && owner.instanceContext
        && owner.instanceContext->queryInterface(IVstSetCurrentProgram::iid, reinterpret_cast<void**>(&current))
               == kResultOk
        && current) {
        current->setCurrentProgram(programs->getProgram());
        current->release();
    }
    // Makes the host re-read parameter titles after the program list changed.
    if (IComponentHandler* handler = owner.componentHandler())
        handler->restartComponent(kParamTitlesChanged);
}

intptr_t PLUGIN_API ZelVstProcess::vendorSpecific(int32 index, intptr_t value, void* ptr, float opt)
{
    const uint32_t tag = uint32_t(index);
    // The probe tag in either spelling, with the matching opt value, is answered here; everything
    // else goes to the DSP.
    if ((tag == zel::fourCC("NAL!") || tag == zel::fourCC("Nal!")) && opt == kNalProbe)
        return kNalAcknowledge;
    return dsp ? dsp->reserved1(index, value, ptr, opt) : 0;
}

// ---- idle

void ZelVstProcess::fullIdle()
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!plugin)
        return;
    // Queued edits reach the host before the plug-in and editor idle.
    flushEdits();
    plugin->idle();
    plugin->editorIdle();
    // One pending resize is handled per tick, passing the old size so the controller can resize
    // its view; the new size becomes the old one for the next resize.
    if (pendingResizes != 0 && editor) {
        int32_t w = 0, h = 0;
        editor->getSize(&w, &h);
        if (ZelVstController* c = controller())
            c->resizeCurrentView(w, h, lastWidth, lastHeight);
        --pendingResizes;
        lastWidth = w;
        lastHeight = h;
    }
}

void ZelVstProcess::dspIdle()
{
    std::lock_guard<std::recursive_mutex> g(lock);
    // Only a DSP that also implements the MIDI interface gets this idle.
    if (auto* m = dynamic_cast<zelPlugin::IMIDIInterface*>(dsp))
        m->idle();
}

// ---- audio thread

void ZelVstProcess::clearOutputs(ProcessData& data)
{
    // A negative sample count clears nothing.
    const int32 frames = std::max<int32>(data.numSamples, 0);
    for (int32 b = 0; data.outputs && b < data.numOutputs; ++b) {
        AudioBusBuffers& bus = data.outputs[b];
        for (int32 c = 0; bus.channelBuffers32 && c < bus.numChannels; ++c)
            if (bus.channelBuffers32[c])
                std::memset(bus.channelBuffers32[c], 0, sizeof(float) * size_t(frames));
    }
}

void ZelVstProcess::updateTransport(ProcessData& data)
{
    const ProcessContext* ctx = data.processContext;
    if (!ctx || !streamInfo || !dsp)
        return;
    // A missing time-signature part defaults to 4; bar length is in quarter notes, so 6/8 gives
    // 4/8 × 6 = 3.
    const double denominator = ctx->timeSigDenominator > 0 ? ctx->timeSigDenominator : 4;
    const double numerator = ctx->timeSigNumerator > 0 ? ctx->timeSigNumerator : 4;
    const double barLength = 4.0 / denominator * numerator;
    const bool playing = (ctx->state & ProcessContext::kPlaying) != 0;
    uint32_t flags = 0;
    double amount = 0.0;
    // Start and stop are reported only on the block where the playing state flips.
    if (playing && !lastPlaying) {
        streamInfo->setPlaying(true);
        flags = zelPlugin::kTransportStarted;
    } else if (!playing && lastPlaying) {
        streamInfo->setPlaying(false);
        flags = zelPlugin::kTransportStopped;
    }
    // A non-positive tempo is never sent, but it still becomes lastTempo.
    if (ctx->tempo != lastTempo && ctx->tempo > 0.0) {
        streamInfo->setTempo(ctx->tempo);
        flags |= zelPlugin::kTransportTempoChanged;
    }
    // Bar-length changes of a thousandth or less are ignored.
    if (std::fabs(barLength - lastBarLength) > 0.001) {
        streamInfo->setBarLength(barLength);
        flags |= zelPlugin::kTransportBarLengthChanged;
    }
    lastTempo = ctx->tempo;
    lastBarLength = barLength;
    lastPlaying = playing ? 1 : 0;
    if (playing && std::isfinite(ctx->projectTimeMusic) && std::isfinite(ctx->barPositionMusic)) {
        // barStart is the bar-grid origin the host implies: bar length 4, project time 10 and bar
        // position 8 give 8 − 2×4 = 0; a negative origin moves up by whole bars, so −4 becomes 0.
        double barStart = ctx->barPositionMusic - std::trunc(ctx->projectTimeMusic / barLength) * barLength;
        if (barStart < 0.0)
            barStart += std::ceil(-barStart / barLength) * barLength;
        // Compares the position within the bar grid now with the one the stream info held; a
        // difference above 0.1 is reported along with its size.
        const double jump =
            (ctx->projectTimeMusic - barStart) - (streamInfo->getPosition() - streamInfo->getBarStart());
        streamInfo->setPosition(ctx->projectTimeMusic);
        streamInfo->setBarStart(barStart);
        if (std::fabs(jump) > 0.1) {
            flags |= zelPlugin::kTransportPositionJumped;
            amount = jump;
        }
    }
    // One call carries all of the block's changes as flag bits.
    if (flags)
        dsp->transportChanged(flags, amount);
}

int32 ZelVstProcess::nextItem(ProcessData& data, int32 eventIndex, int32& queue, ParamID& id, double& value,
                              int& kind)
{
    // Returns the smallest pending offset and sets kind to 0 for the next event, 1 for a parameter
    // point, or -1 when neither remains.
    int32 best = kNone;
    kind = -1;
    if (data.inputEvents && eventIndex < data.inputEvents->getEventCount()) {
        Event e{};
        // An event that cannot be read is placed at the current frame, so it is still consumed in
        // order.
        best = data.inputEvents->getEvent(eventIndex, e) == kResultOk ? e.sampleOffset : current;
        kind = 0;
    }
    IParameterChanges* changes = data.inputParameterChanges;
    const int32 queues = changes ? std::min<int32>(changes->getParameterCount(), int32(queuePositions.size())) : 0;
    for (int32 i = 0; i < queues; ++i) {
        IParamValueQueue* q = changes->getParameterData(i);
        if (!q)
            continue;
        // Each queue's next unread point; exhausted queues are skipped.
        const int32 r = queuePositions[size_t(i)];
        if (r < 0 || r >= q->getPointCount())
            continue;
        int32 offset = 0;
        ParamValue v = 0;
        if (q->getPoint(r, offset, v) != kResultOk) {
            // An unreadable point marks its whole queue as consumed.
            queuePositions[size_t(i)] = q->getPointCount();
            continue;
        }
        // The comparison is strict, so on equal offsets the event wins, then the lowest queue
        // index; an event and a point both at 64 give the event first.
        if (offset < best) {
            best = offset;
            kind = 1;
            queue = i;
            value = v;
            id = q->getParameterId();
        }
    }
    return best;
}

void ZelVstProcess::applyPoint(ParamID id, double value)
{
    // Ids past the DSP's parameters are MIDI-mapping parameters and are sent as one MIDI message;
    // ids outside the mapping are dropped.
    if (id >= ParamID(dspParameterCount)) {
        uint8_t bytes[4];
        if (midi && id <= ParamID(INT32_MAX) && mappingToMidi(int32_t(id), value, bytes))
            midi->sendMidi(bytes, 0, 1);
        return;
    }
    // A NaN point is no value; the rest is limited before it becomes a float.
    if (std::isnan(value))
        return;
    // The host value is limited to 0..1, then multiplied by the scale; for example, 0.5 with scale
    // 6/11 sets about 0.273.
    dsp->setParameter(int32_t(id), float(scaleFor(int32_t(id)) * unitValue(value)));
}

void ZelVstProcess::enterWindow(ProcessData& data, int32 start)
{
    windowStart = start;
    // A window covers at most bufferFrames frames of the block; the copied inputs are valid only
    // inside it.
    windowEnd = std::min(blockFrames, start + bufferFrames);
    if (!inputsCopied)
        return;
    // Input copies live in the second and third regions of buffers, indexed from windowStart.
    float* copy1 = buffers.get() + bufferFrames;
    float* copy2 = copy1 + bufferFrames;
    const size_t n = size_t(windowEnd - windowStart);
    const AudioBusBuffers* in = data.inputs && data.numInputs > 0 ? &data.inputs[0] : nullptr;
    float* const* ch = in && in->numChannels > 0 ? in->channelBuffers32 : nullptr;
    const float* left = ch ? ch[0] : nullptr;
    const float* right = ch && in->numChannels > 1 ? ch[1] : left;
    // Unless synthEffect, a copied input uses the left channel for both sides; a missing channel
    // is copied as silence.
    if (!synthEffect)
        right = left;
    if (left)
        std::memcpy(copy1, left + start, n * sizeof(float));
    else
        std::memset(copy1, 0, n * sizeof(float));
    if (right)
        std::memcpy(copy2, right + start, n * sizeof(float));
    else
        std::memset(copy2, 0, n * sizeof(float));
}

void ZelVstProcess::renderTo(ProcessData& data, int32 end)
{
    float* scratch = buffers.get();
    const AudioBusBuffers* in = data.inputs && data.numInputs > 0 ? &data.inputs[0] : nullptr;
    const AudioBusBuffers* out = data.outputs && data.numOutputs > 0 ? &data.outputs[0] : nullptr;
    const int32 aux = std::min(outputBusCount - 1, kMaxAuxOutputs);
    float* outs[2 + 2 * kMaxAuxOutputs];
    float* ins[2];
    // Renders from current up to end, entering a new window whenever current reaches the end of
    // the last one.
    while (current < end) {
        if (current >= windowEnd)
            enterWindow(data, current);
        const int32 spanEnd = std::min(end, windowEnd);
        // Asks the DSP to clear outputs; the flag is reset for each span and passed by pointer to
        // every slice in it.
        uint32_t flags = zelPlugin::kProcessClearOutputs;
        while (current < spanEnd) {
            // Slices follow sliceFrames: a 2000-frame span renders as 1024 then 976, and a
            // 1536-frame span in one call.
            const int32 n = sliceFrames(spanEnd - current);
            float* scratchAt = scratch + (current - windowStart);
            for (int32 c = 0; c < 2; ++c) {
                float* host = out && out->channelBuffers32 && out->numChannels > c ? out->channelBuffers32[c] : nullptr;
                // A missing host channel is rendered into scratch at the same offset and is never
                // read back.
                outs[c] = host ? host + current : scratchAt;
            }
            // Aux bus k feeds DSP outputs 2k and 2k+1.
            for (int32 k = 1; k <= aux; ++k) {
                const AudioBusBuffers* bus = data.outputs && k < data.numOutputs ? &data.outputs[k] : nullptr;
                for (int32 c = 0; c < 2; ++c) {
                    float* host =
                        bus && bus->channelBuffers32 && bus->numChannels > c ? bus->channelBuffers32[c] : nullptr;
                    outs[2 * k + c] = host ? host + current : scratchAt;
                }
            }
            if (inputsCopied) {
                ins[0] = buffers.get() + bufferFrames + (current - windowStart);
                ins[1] = buffers.get() + 2 * bufferFrames + (current - windowStart);
            } else {
                // Direct input is used only when process found both channel pointers on the first
                // input bus.
                ins[0] = in->channelBuffers32[0] + current;
                ins[1] = in->channelBuffers32[1] + current;
            }
            dsp->process(ins, outs, n, &flags, 0);
            // The stream info advances by each slice's frames.
            if (streamInfo)
                streamInfo->advance(n);
            current += n;
        }
    }
}

void ZelVstProcess::sendOutputMidi(ProcessData& data)
{
    if (!data.outputEvents || !midi)
        return;
    // At most 1024 messages per block; the first empty one ends the loop.
    for (int32_t i = 0; i < 1024; ++i) {
        int32_t length = 0;
        const uint8_t* bytes = midi->reserved1(i, data.numSamples, &length);
        if (!bytes || length <= 0)
            return;
        // Only status bytes exactly 0x90 or 0x80 pass, so only the first MIDI channel; each event
        // goes out at offset 0 with velocity byte/127.
        if (length < 3 || (bytes[0] != 0x90 && bytes[0] != 0x80))
            continue;
        Event e{};
        e.busIndex = 0;
        e.sampleOffset = 0;
        if (bytes[0] == 0x90) {
            e.type = Event::kNoteOnEvent;
            e.noteOn = {0, int16(bytes[1]), 0.0f, float(bytes[2]) / 127.0f, -1, -1};
        } else {
            e.type = Event::kNoteOffEvent;
            e.noteOff = {0, int16(bytes[1]), float(bytes[2]) / 127.0f, -1, 0.0f};
        }
        data.outputEvents->addEvent(e);
    }
}

tresult PLUGIN_API ZelVstProcess::process(ProcessData& data)
{
    if (data.symbolicSampleSize != kSample32)
        return kResultFalse;
    // Without a DSP the block is silence, and its events and parameter points are left unread.
    if (!dsp) {
        clearOutputs(data);
        return kResultOk;
    }
    const int32 frames = std::max<int32>(data.numSamples, 0);
    blockFrames = frames;
    // An inactive processor still applies the block's parameter points, but outputs silence and
    // drops note events.
    const bool rendering = active.load(std::memory_order_acquire) && frames > 0;
    if (!rendering && frames > 0)
        clearOutputs(data);

    const AudioBusBuffers* in = data.inputs && data.numInputs > 0 ? &data.inputs[0] : nullptr;
    // Inputs are copied when the effect is a synth or the first input bus lacks two usable
    // channels; renderTo then reads the copies.
    inputsCopied = synthEffect || !in || in->numChannels < 2 || !in->channelBuffers32 || !in->channelBuffers32[0]
                   || !in->channelBuffers32[1];
    current = 0;
    windowStart = 0;
    windowEnd = 0;
    if (rendering)
        updateTransport(data);

    IParameterChanges* changes = data.inputParameterChanges;
    const int32 queues = changes ? std::min<int32>(changes->getParameterCount(), int32(queuePositions.size())) : 0;
    // Read positions restart for the queues this block uses.
    std::fill_n(queuePositions.begin(), queues, 0);
    blockOutputs = data.outputParameterChanges;
    // Marks this thread so reportEdit writes edits made during the block into its output parameter
    // changes.
    processingThread.store(std::this_thread::get_id(), std::memory_order_relaxed);

    int32 eventIndex = 0;
    int32 queue = 0;
    ParamID id = 0;
    double value = 0.0;
    int kind = -1;
    for (int32 o = nextItem(data, eventIndex, queue, id, value, kind); kind != -1;
         o = nextItem(data, eventIndex, queue, id, value, kind)) {
        // Audio up to each item's offset is rendered before the item applies, so changes land at
        // their sample; an offset past the block is clamped, and one before current renders
        // nothing.
        if (rendering && o >= current)
            renderTo(data, std::min(o, frames));
        if (kind == 0) {
            Event e{};
            uint8_t bytes[4];
            if (rendering && midi && data.inputEvents->getEvent(eventIndex, e) == kResultOk && eventToMidi(e, bytes))
                midi->sendMidi(bytes, 0, 1);
            ++eventIndex;
        } else {
            applyPoint(id, value);
            ++queuePositions[size_t(queue)];
        }
    }
    if (rendering) {
        // Renders the rest of the block after the last item, then collects the DSP's outgoing
        // notes.
        renderTo(data, frames);
        sendOutputMidi(data);
    }
    // Cleared so later edits take the queue or UI-thread routes.
    processingThread.store(std::thread::id(), std::memory_order_relaxed);
    blockOutputs = nullptr;
    return kResultOk;
}

} // namespace zelVst
