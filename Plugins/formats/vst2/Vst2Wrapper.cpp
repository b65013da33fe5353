/*
 * Adapts a VST 3 processor and controller to the VST 2 effect record that a host calls. The
 * constructor fills the AEffect with static entry functions whose object points back at the
 * wrapper, and each entry recovers the wrapper with of and forwards to a member. init must run
 * before processing: it initialises and connects the parts, activates the buses, selects the
 * visible parameters and sizes the per-parameter arrays. Parameter values live in atomic floats
 * with pending flags, drained into the controller by syncControllerParameters and into the next
 * process call by processReplacing. MIDI and parameter changes go into fixed-capacity lists that
 * are emptied after each block.
 */
#include "Vst2Wrapper.h"

#include "ZelVstInterfaces.h"

#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst2;

namespace zelVst {

namespace {

// The text is cut to size - 1 bytes and always zero-terminated. For example, a 10-character name
// in 8 bytes keeps 7 characters. A null pointer or a size of 0 writes nothing.
void copyText(void* ptr, const std::string& text, size_t size)
{
    if (!ptr || size == 0)
        return;
    auto* out = static_cast<char*>(ptr);
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// Reads at most 128 UTF-16 units, stopping at the first zero, and replaces each unit above 127
// with '?'.
std::string ascii(const String128 s)
{
    std::string out;
    for (int i = 0; i < 128 && s[i]; ++i)
        out += s[i] < 128 ? char(s[i]) : '?';
    return out;
}

} // namespace

// The view's frame: resizes go to the host, and the view's timers and
// descriptors are served by effEditIdle.
class Vst2Wrapper::Frame : public IPlugFrame, public Linux::IRunLoop {
public:
    explicit Frame(Vst2Wrapper& owner) : owner(owner) {}
    virtual ~Frame() = default;
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            *obj = static_cast<Linux::IRunLoop*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Reference counts are fixed at 1 because the wrapper owns the frame through a unique_ptr, so
    // a release by the view never deletes it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override
    {
        if (!view || !rect)
            return kInvalidArgument;
        // ERect is top, left, bottom, right, so the height goes third and the width fourth.
        owner.editorRect = {0, 0, VstInt16(rect->getHeight()), VstInt16(rect->getWidth())};
        // The host is asked to resize its window first, and then the view is given its new size.
        owner.callHost(audioMasterSizeWindow, rect->getWidth(), rect->getHeight());
        view->onSize(rect);
        return kResultTrue;
    }
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (!handler)
            return kInvalidArgument;
        // Handlers are only stored here. editIdle polls each one on every effEditIdle instead of
        // waiting on its descriptor.
        owner.handlers.emplace_back(handler, fd);
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        auto& list = owner.handlers;
        // Every entry for the handler is removed, including duplicates. The result says whether
        // any existed.
        const auto end = std::remove_if(list.begin(), list.end(), [&](const auto& h) { return h.first == handler; });
        const bool found = end != list.end();
        list.erase(end, list.end());
        return found ? kResultTrue : kResultFalse;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval) override
    {
        if (!handler)
            return kInvalidArgument;
        // The interval is ignored: each timer fires once per effEditIdle.
        owner.timers.push_back(handler);
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        auto& list = owner.timers;
        const auto end = std::remove(list.begin(), list.end(), handler);
        const bool found = end != list.end();
        list.erase(end, list.end());
        return found ? kResultTrue : kResultFalse;
    }

private:
    Vst2Wrapper& owner;
};

// ---- fixed-capacity lists

tresult PLUGIN_API Vst2Wrapper::Queue::getPoint(int32 index, int32& offset, ParamValue& value)
{
    // The index is checked against count rather than capacity, so points left from an earlier
    // block cannot be read.
    if (index < 0 || index >= count)
        return kResultFalse;
    offset = offsets[size_t(index)];
    value = values[size_t(index)];
    return kResultOk;
}

tresult PLUGIN_API Vst2Wrapper::Queue::addPoint(int32 offset, ParamValue value, int32& index)
{
    // A full queue rejects the point. The capacity is the size of offsets.
    if (count >= int32(offsets.size()))
        return kResultFalse;
    index = count++;
    offsets[size_t(index)] = offset;
    values[size_t(index)] = value;
    return kResultOk;
}

IParamValueQueue* PLUGIN_API Vst2Wrapper::Changes::getParameterData(int32 index)
{
    return index >= 0 && index < count ? &queues[size_t(index)] : nullptr;
}

IParamValueQueue* PLUGIN_API Vst2Wrapper::Changes::addParameterData(const ParamID& id, int32& index)
{
    // There is one queue per parameter id, so a second change to the same id in a block adds a
    // point to the existing queue.
    for (int32 i = 0; i < count; ++i)
        if (queues[size_t(i)].id == id) {
            index = i;
            return &queues[size_t(i)];
        }
    // When all queues are in use, the change is dropped and null is returned.
    if (count >= int32(queues.size()))
        return nullptr;
    index = count++;
    queues[size_t(index)].id = id;
    // A reused slot has its point count reset.
    queues[size_t(index)].count = 0;
    return &queues[size_t(index)];
}

void Vst2Wrapper::Changes::add(ParamID id, int32 offset, ParamValue value)
{
    int32 i = 0;
    // The same index variable receives the queue index and then the point index. A full list or a
    // full queue drops the value.
    if (IParamValueQueue* q = addParameterData(id, i))
        q->addPoint(offset, value, i);
}

tresult PLUGIN_API Vst2Wrapper::Events::getEvent(int32 index, Event& e)
{
    if (index < 0 || index >= count)
        return kResultFalse;
    e = events[size_t(index)];
    return kResultOk;
}

tresult PLUGIN_API Vst2Wrapper::Events::addEvent(Event& e)
{
    // A full event list drops the event.
    if (count >= int32(events.size()))
        return kResultFalse;
    events[size_t(count++)] = e;
    return kResultOk;
}

// ---- life

Vst2Wrapper::Vst2Wrapper(IAudioProcessor* processor, IEditController* controller, audioMasterCallback host,
                         VstInt32 uniqueId)
    : host(host), processor(processor), controller(controller)
{
    // The wrapper holds its own reference on the processor and the controller. component comes
    // from a query on the processor and is released in the destructor.
    processor->addRef();
    if (controller)
        controller->addRef();
    processor->queryInterface(IComponent::iid, reinterpret_cast<void**>(&component));
    // hostClasses serves only createInstance. The wrapper itself answers getName and
    // queryInterface as the host.
    hostClasses = static_cast<IHostApplication*>(new HostApplication);
    record.magic = kEffectMagic;
    record.dispatcher = &dispatcherProc;
    record.process = &processProc;
    record.setParameter = &setParameterProc;
    record.getParameter = &getParameterProc;
    record.processReplacing = &processReplacingProc;
    record.object = this;
    record.uniqueID = uniqueId;
    record.version = 1;
    record.ioRatio = 1.0f;
    // Only replacing processing and chunk state are flagged at first. init may add the editor and
    // synth flags.
    record.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    // -1 marks a controller number with no mapped parameter.
    midiMapping.fill(-1);
    frame = std::make_unique<Frame>(*this);
}

Vst2Wrapper::~Vst2Wrapper()
{
    // The editor is closed before anything is deactivated or terminated.
    editClose();
    if (initialised) {
        mains(false);
        // Both directions are disconnected before either side is terminated.
        if (processorPoint && controllerPoint) {
            processorPoint->disconnect(controllerPoint);
            controllerPoint->disconnect(processorPoint);
        }
        // A single object that serves as both parts is terminated only once, as component.
        if (controller && static_cast<FUnknown*>(controller) != static_cast<FUnknown*>(component)) {
            controller->setComponentHandler(nullptr);
            controller->terminate();
        }
        if (component)
            component->terminate();
    }
    if (processorPoint)
        processorPoint->release();
    if (controllerPoint)
        controllerPoint->release();
    if (controller)
        controller->release();
    if (component)
        component->release();
    processor->release();
    // hostClasses is deleted through the concrete type it was created as.
    delete static_cast<HostApplication*>(static_cast<IHostApplication*>(hostClasses));
}

Vst2Wrapper* Vst2Wrapper::of(AEffect* effect)
{
    return effect ? static_cast<Vst2Wrapper*>(effect->object) : nullptr;
}

void Vst2Wrapper::setNames(const std::string& name, const std::string& vendor, const std::string& categories)
{
    effectName = name;
    vendorName = vendor;
    subCategories = categories;
}

bool Vst2Wrapper::init()
{
    if (!component || !controller)
        return false;
    // initialised is set as soon as the component accepts initialize. If a later step fails, the
    // destructor still deactivates and terminates it.
    if (component->initialize(static_cast<IHostApplication*>(this)) != kResultOk)
        return false;
    initialised = true;
    // A single object serves as both component and controller. It is initialised once and needs no
    // connection and no state copy.
    const bool single = static_cast<FUnknown*>(controller) == static_cast<FUnknown*>(component);
    if (!single && controller->initialize(static_cast<IHostApplication*>(this)) != kResultOk)
        return false;
    controller->setComponentHandler(this);
    if (!single) {
        component->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&processorPoint));
        controller->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&controllerPoint));
        if (processorPoint && controllerPoint) {
            processorPoint->connect(controllerPoint);
            controllerPoint->connect(processorPoint);
        }
        // The controller is brought to the component's current state through a memory stream
        // rewound to its start.
        MemoryStream state;
        if (component->getState(&state) == kResultOk) {
            state.seek(0, IBStream::kIBSeekSet, nullptr);
            controller->setComponentState(&state);
        }
    }

    // Buses: every audio bus active, channels counted in order.
    int32 ins = 0, outs = 0;
    // Channels are counted across all buses of a direction. Each bus's pointers start after the
    // channels of the buses before it. For example, buses of 2 and 1 channels give 3 inputs, with
    // the second bus starting at pointer 2.
    for (int32 dir : {kInput, kOutput}) {
        auto& buses = dir == kInput ? inputBuses : outputBuses;
        const int32 n = component->getBusCount(kAudio, dir);
        for (int32 i = 0; i < n; ++i) {
            BusInfo info{};
            component->getBusInfo(kAudio, dir, i, info);
            component->activateBus(kAudio, dir, i, true);
            AudioBusBuffers bus{};
            bus.numChannels = info.channelCount;
            buses.push_back(bus);
            (dir == kInput ? ins : outs) += info.channelCount;
        }
    }
    // Only the first event input bus is activated.
    hasEventInput = component->getBusCount(kEvent, kInput) > 0;
    hasEventOutput = component->getBusCount(kEvent, kOutput) > 0;
    if (hasEventInput)
        component->activateBus(kEvent, kInput, 0, true);
    // The pointer arrays keep at least one slot even when there are no channels.
    inputPointers.assign(size_t(std::max(ins, 1)), nullptr);
    outputPointers.assign(size_t(std::max(outs, 1)), nullptr);
    record.numInputs = ins;
    record.numOutputs = outs;

    // Parameters the host sees: neither read-only nor flagged 0x20.
    const int32 count = controller->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != kResultOk)
            continue;
        if ((info.flags & ParameterInfo::kIsReadOnly) || (info.flags & 0x20))
            continue;
        // Host parameter index i is position i in parameterIds, not the controller's index. Every
        // later lookup goes through parameterIds or indexOf.
        parameterIds.push_back(info.id);
    }
    const size_t n = parameterIds.size();
    // These three arrays are sized once here and indexed by host parameter index everywhere else.
    parameterValues = std::make_unique<std::atomic<float>[]>(n);
    pendingForProcess = std::make_unique<std::atomic<bool>[]>(n);
    pendingForController = std::make_unique<std::atomic<bool>[]>(n);
    for (size_t i = 0; i < n; ++i)
        parameterValues[i].store(float(controller->getParamNormalized(parameterIds[i])));
    record.numParams = int32(n);

    // The mapping table covers 16 channels by 130 controller numbers, stored flat as channel * 130
    // + cc (channel 2, CC 7 is slot 267). Numbers 128 and 129 are the SDK's aftertouch and
    // pitch-bend controllers used by midiEvent. Only bus 0 is asked.
    FUnknownPtr<IMidiMapping> mapping(controller);
    if (mapping)
        for (int16 channel = 0; channel < 16; ++channel)
            for (int32 cc = 0; cc < 130; ++cc) {
                ParamID id = 0;
                if (mapping->getMidiControllerAssignment(0, channel, CtrlNumber(cc), id) == kResultOk)
                    midiMapping[size_t(channel * 130 + cc)] = int32(id);
            }

    // At least one program is reported, even when the controller lists none.
    record.numPrograms = std::max(programCount(), 1);
    FUnknownPtr<IZelVstHasEditor> hasEditor(controller);
    // If the controller does not answer the editor query, an editor is assumed.
    if (hasEditor ? hasEditor->hasEditor() : true)
        record.flags |= effFlagsHasEditor;
    // The synth flag is set when the subcategory text contains "Instrument".
    if (subCategories.find("Instrument") != std::string::npos)
        record.flags |= effFlagsIsSynth;

    // The silent buffer is sized to the block size here, and mains resizes it whenever processing
    // starts.
    silentBuffer.assign(size_t(blockSize), 0.0f);
    silence = silentBuffer.data();
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    // data points at the wrapper's own change, event and context lists, which processReplacing
    // refills for each block.
    data.inputParameterChanges = &changes;
    data.outputParameterChanges = &outputChanges;
    data.inputEvents = &events;
    data.processContext = &context;

    FUnknownPtr<IVstPostInit> post(controller);
    // postInit runs last, after all other setup.
    if (post)
        post->postInit();
    return true;
}

// ---- host context

tresult PLUGIN_API Vst2Wrapper::queryInterface(const TUID iid, void** obj)
{
    // The FUnknown query returns the host-application pointer, like IHostApplication.
    if (FUnknownPrivate::iidEqual(iid, IHostApplication::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        *obj = static_cast<IHostApplication*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IComponentHandler::iid)) {
        *obj = static_cast<IComponentHandler*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API Vst2Wrapper::getName(String128 name)
{
    UString(name, 128).fromAscii("VST 2 wrapper");
    return kResultOk;
}

tresult PLUGIN_API Vst2Wrapper::createInstance(TUID cid, TUID iid, void** obj)
{
    // Object creation is handed to the SDK host classes.
    return static_cast<IHostApplication*>(hostClasses)->createInstance(cid, iid, obj);
}

int32_t Vst2Wrapper::indexOf(ParamID id) const
{
    // This linear search maps an id to its host index. Hidden or unknown ids give -1, and the edit
    // callbacks then ignore them.
    for (size_t i = 0; i < parameterIds.size(); ++i)
        if (parameterIds[i] == id)
            return int32_t(i);
    return -1;
}

tresult PLUGIN_API Vst2Wrapper::beginEdit(ParamID id)
{
    const int32 i = indexOf(id);
    // Edits of parameters the host cannot see send no begin or end notice.
    if (i >= 0)
        callHost(audioMasterBeginEdit, i);
    return kResultOk;
}

tresult PLUGIN_API Vst2Wrapper::performEdit(ParamID id, ParamValue value)
{
    const int32 i = indexOf(id);
    if (i < 0)
        return kResultOk;
    // Already told (an output change of the processor): once is enough.
    if (parameterValues[size_t(i)].load() == float(value))
        return kResultOk;
    // The new value is marked for the next process call but not for the controller, since the edit
    // came from the controller.
    parameterValues[size_t(i)].store(float(value));
    pendingForProcess[size_t(i)].store(true);
    callHost(audioMasterAutomate, i, 0, nullptr, float(value));
    return kResultOk;
}

tresult PLUGIN_API Vst2Wrapper::endEdit(ParamID id)
{
    const int32 i = indexOf(id);
    if (i >= 0)
        callHost(audioMasterEndEdit, i);
    return kResultOk;
}

tresult PLUGIN_API Vst2Wrapper::restartComponent(int32 flags)
{
    // After the controller changes values itself, the host-side copies are reloaded. The pending
    // flags are left unchanged.
    if (flags & kParamValuesChanged)
        for (size_t i = 0; i < parameterIds.size(); ++i)
            parameterValues[i].store(float(controller->getParamNormalized(parameterIds[i])));
    if (flags & kLatencyChanged)
        callHost(audioMasterIOChanged);
    // Every restart, whatever its flags, also asks the host to refresh its display.
    callHost(audioMasterUpdateDisplay);
    return kResultOk;
}

VstIntPtr Vst2Wrapper::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Without a host callback, every call answers 0.
    return host ? host(&record, opcode, index, value, ptr, opt) : 0;
}

// ---- record entries

VstIntPtr Vst2Wrapper::dispatcherProc(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                      float opt)
{
    Vst2Wrapper* w = of(e);
    if (!w)
        return 0;
    // effClose deletes the wrapper here, so nothing touches w afterwards.
    if (opcode == effClose) {
        delete w;
        return 1;
    }
    return w->dispatch(opcode, index, value, ptr, opt);
}

void Vst2Wrapper::processReplacingProc(AEffect* e, float** inputs, float** outputs, VstInt32 frames)
{
    if (Vst2Wrapper* w = of(e))
        w->processReplacing(inputs, outputs, frames);
}

// The accumulating call of old hosts: not offered (no flag), answered with silence added.
void Vst2Wrapper::processProc(AEffect*, float**, float**, VstInt32) {}

void Vst2Wrapper::setParameterProc(AEffect* e, VstInt32 index, float value)
{
    if (Vst2Wrapper* w = of(e))
        w->setParameter(index, value);
}

float Vst2Wrapper::getParameterProc(AEffect* e, VstInt32 index)
{
    Vst2Wrapper* w = of(e);
    // An out-of-range index reads 0.
    if (!w || index < 0 || size_t(index) >= w->parameterIds.size())
        return 0.0f;
    return w->parameterValues[size_t(index)].load();
}

void Vst2Wrapper::setParameter(VstInt32 index, float value)
{
    // NaN is no value (the parameter keeps its own); the rest is limited to 0..1.
    if (index < 0 || size_t(index) >= parameterIds.size() || std::isnan(value))
        return;
    // For example, 1.3 stores 1.0. Both the processor and the controller are then marked to pick
    // the value up.
    parameterValues[size_t(index)].store(std::clamp(value, 0.0f, 1.0f));
    pendingForProcess[size_t(index)].store(true);
    pendingForController[size_t(index)].store(true);
}

void Vst2Wrapper::syncControllerParameters()
{
    // exchange clears each flag as it reads it, so a value set during the loop stays pending for
    // the next call.
    for (size_t i = 0; i < parameterIds.size(); ++i)
        if (pendingForController[i].exchange(false))
            controller->setParamNormalized(parameterIds[i], parameterValues[i].load());
}

// ---- dispatcher

VstIntPtr Vst2Wrapper::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Host parameter changes reach the controller on every dispatcher call except
    // effProcessEvents.
    if (opcode != effProcessEvents)
        syncControllerParameters();
    switch (opcode) {
    case effOpen:
        return 0;
    case effSetProgram:
        // Programs are only remembered: setProgram stores the index and loads nothing.
        setProgram(VstInt32(value));
        return 0;
    case effGetProgram:
        return currentProgram;
    case effGetProgramName:
        return programName(currentProgram, static_cast<char*>(ptr), kVstMaxProgNameLen) ? 1 : 0;
    case effGetProgramNameIndexed:
        return programName(index, static_cast<char*>(ptr), kVstMaxProgNameLen) ? 1 : 0;
    case effGetParamLabel:
        // parameterText picks the units (0), the display text (1) or the title (2). The name gets
        // four times the standard length.
        copyText(ptr, parameterText(index, 0), kVstMaxParamStrLen);
        return 0;
    case effGetParamDisplay:
        copyText(ptr, parameterText(index, 1), kVstMaxParamStrLen);
        return 0;
    case effGetParamName:
        copyText(ptr, parameterText(index, 2), kVstMaxParamStrLen * 4);
        return 0;
    case effCanBeAutomated: {
        if (index < 0 || size_t(index) >= parameterIds.size())
            return 0;
        ParameterInfo info{};
        // Whether a parameter is automatable is read from the controller's info by scanning for
        // its id.
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
            if (controller->getParameterInfo(i, info) == kResultOk && info.id == parameterIds[size_t(index)])
                return (info.flags & ParameterInfo::kCanAutomate) ? 1 : 0;
        return 0;
    }
    case effString2Parameter: {
        if (index < 0 || size_t(index) >= parameterIds.size() || !ptr)
            return 0;
        String128 text{};
        // The host's text is widened to UTF-16 and parsed by the controller. The result passes
        // through setParameter, so it is clamped and marked pending.
        UString(text, 128).fromAscii(static_cast<const char*>(ptr));
        ParamValue v = 0;
        if (controller->getParamValueByString(parameterIds[size_t(index)], text, v) != kResultOk)
            return 0;
        setParameter(index, float(v));
        return 1;
    }
    case effSetSampleRate:
        // The sample rate and block size take effect at the next mains on.
        sampleRate = opt;
        return 0;
    case effSetBlockSize:
        // Block sizes below 1 become 1.
        blockSize = std::max<int32>(int32(value), 1);
        return 0;
    case effMainsChanged:
        mains(value != 0);
        return 0;
    case effEditGetRect:
        if (!ptr)
            return 0;
        // The view may be created here just to answer its size. The host gets a pointer to the
        // member editorRect, and 0 is returned when there is no view.
        if (ensureView()) {
            ViewRect r{};
            if (view->getSize(&r) == kResultOk)
                editorRect = {0, 0, VstInt16(r.getHeight()), VstInt16(r.getWidth())};
        }
        *static_cast<ERect**>(ptr) = &editorRect;
        return view ? 1 : 0;
    case effEditOpen:
        return editOpen(ptr) ? 1 : 0;
    case effEditClose:
        editClose();
        return 1;
    case effEditIdle:
        editIdle();
        return 0;
    case effEditKeyDown:
    case effEditKeyUp:
        if (!view)
            return 0;
        // The key arguments go to the view as character, key code and modifiers. The answer is 1
        // only when the view reports it handled the key.
        return (opcode == effEditKeyDown ? view->onKeyDown(char16(index), int16(value), int16(opt))
                                         : view->onKeyUp(char16(index), int16(value), int16(opt)))
                       == kResultTrue
                   ? 1
                   : 0;
    case effGetChunk:
        return getChunk(static_cast<void**>(ptr));
    case effSetChunk:
        // A nonzero index means a single program rather than a bank, and it is passed on as
        // isPreset.
        return setChunk(ptr, value, index != 0);
    case effProcessEvents:
        processEvents(static_cast<const VstEvents*>(ptr));
        return 1;
    case effGetPlugCategory:
        return (record.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategEffect;
    case effGetEffectName:
    case effGetProductString:
        copyText(ptr, effectName, kVstMaxEffectNameLen);
        return 1;
    case effGetVendorString:
        copyText(ptr, vendorName, kVstMaxVendorStrLen);
        return 1;
    case effGetVendorVersion:
        return 0;
    case effVendorSpecific:
        return effectVendorSpecific(index, value, ptr, opt);
    case effCanDo:
        return ptr ? canDo(static_cast<const char*>(ptr)) : 0;
    case effGetTailSize:
        return processor->getTailSamples();
    case effGetParameterProperties:
        return 1;
    case effGetVstVersion:
        return kVstVersion;
    case effStartProcess:
    case effStopProcess:
        return 0;
    case effSetProcessPrecision:
        // Only 32-bit processing is accepted.
        return value == kVstProcessPrecision32 ? 1 : 0;
    case effGetNumMidiInputChannels:
        return hasEventInput ? 16 : 0;
    case effGetNumMidiOutputChannels:
        return hasEventOutput ? 16 : 0;
    default:
        return 0;
    }
}

VstInt32 Vst2Wrapper::canDo(const char* text)
{
    // Names are compared without regard to case. Offline gives 1, program names and bypass give
    // -1, and anything else gives 0.
    if (strcasecmp(text, "offline") == 0)
        return 1;
    if (strcasecmp(text, "midiProgramNames") == 0 || strcasecmp(text, "bypass") == 0)
        return -1;
    return 0;
}

VstIntPtr Vst2Wrapper::effectVendorSpecific(VstInt32, VstIntPtr, void*, float) { return 0; }

void Vst2Wrapper::setProgram(VstInt32 index) { currentProgram = index; }

int32_t Vst2Wrapper::programCount() const
{
    // Only the first program list is counted. Without IUnitInfo or any list, the count is 0.
    FUnknownPtr<IUnitInfo> units(controller);
    if (!units || units->getProgramListCount() < 1)
        return 0;
    ProgramListInfo info{};
    return units->getProgramListInfo(0, info) == kResultOk ? info.programCount : 0;
}

bool Vst2Wrapper::programName(VstInt32 index, char* text, size_t size)
{
    if (!text)
        return false;
    FUnknownPtr<IUnitInfo> units(controller);
    ProgramListInfo info{};
    String128 name{};
    if (!units || units->getProgramListCount() < 1 || units->getProgramListInfo(0, info) != kResultOk
        || units->getProgramName(info.id, index, name) != kResultOk) {
        // On any failure, the host's buffer gets an empty string.
        text[0] = 0;
        return false;
    }
    copyText(text, ascii(name), size);
    return true;
}

std::string Vst2Wrapper::parameterText(VstInt32 index, int what)
{
    if (index < 0 || size_t(index) >= parameterIds.size())
        return {};
    const ParamID id = parameterIds[size_t(index)];
    // The display text is formatted from the wrapper's stored value, so a host change shows before
    // the controller has received it.
    if (what == 1) {
        String128 text{};
        controller->getParamStringByValue(id, parameterValues[size_t(index)].load(), text);
        return ascii(text);
    }
    ParameterInfo info{};
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
        if (controller->getParameterInfo(i, info) == kResultOk && info.id == id)
            return ascii(what == 0 ? info.units : info.title);
    return {};
}

// ---- processing

void Vst2Wrapper::mains(bool on)
{
    // Calling again with the same state does nothing.
    if (on == active.load())
        return;
    if (on) {
        // Processing is set up with the current block size and rate, the silent buffer and
        // transport context start fresh, and leftover changes and events are dropped.
        ProcessSetup setup{kRealtime, kSample32, blockSize, sampleRate};
        processor->setupProcessing(setup);
        silentBuffer.assign(size_t(blockSize), 0.0f);
        silence = silentBuffer.data();
        context = {};
        context.sampleRate = sampleRate;
        changes.count = 0;
        events.count = 0;
        component->setActive(true);
        processor->setProcessing(true);
        // active becomes true only after setProcessing(true), and false before
        // setProcessing(false). processReplacing checks it first.
        active.store(true);
    } else {
        active.store(false);
        processor->setProcessing(false);
        component->setActive(false);
    }
}

void Vst2Wrapper::updateContext()
{
    // state is rebuilt from zero for each block. Without time info from the host,
    // projectTimeSamples keeps advancing from the previous blocks.
    context.state = 0;
    context.sampleRate = sampleRate;
    // The flags passed as value tell the host which fields to fill. Each valid flag in the answer
    // sets the matching VST 3 state bit and fields.
    const auto* time = reinterpret_cast<const VstTimeInfo*>(
        callHost(audioMasterGetTime, 0, kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstBarsValid
                                            | kVstCyclePosValid | kVstTimeSigValid));
    if (!time)
        return;
    context.projectTimeSamples = TSamples(time->samplePos);
    if (time->flags & kVstTransportPlaying)
        context.state |= ProcessContext::kPlaying;
    if (time->flags & kVstTransportRecording)
        context.state |= ProcessContext::kRecording;
    if (time->flags & kVstTransportCycleActive)
        context.state |= ProcessContext::kCycleActive;
    if (time->flags & kVstTempoValid) {
        context.state |= ProcessContext::kTempoValid;
        context.tempo = time->tempo;
    }
    if (time->flags & kVstPpqPosValid) {
        context.state |= ProcessContext::kProjectTimeMusicValid;
        context.projectTimeMusic = time->ppqPos;
    }
    if (time->flags & kVstBarsValid) {
        context.state |= ProcessContext::kBarPositionValid;
        context.barPositionMusic = time->barStartPos;
    }
    if (time->flags & kVstCyclePosValid) {
        context.state |= ProcessContext::kCycleValid;
        context.cycleStartMusic = time->cycleStartPos;
        context.cycleEndMusic = time->cycleEndPos;
    }
    if (time->flags & kVstTimeSigValid) {
        context.state |= ProcessContext::kTimeSigValid;
        context.timeSigNumerator = time->timeSigNumerator;
        context.timeSigDenominator = time->timeSigDenominator;
    }
    if (time->flags & kVstNanosValid) {
        context.state |= ProcessContext::kSystemTimeValid;
        context.systemTime = int64(time->nanoSeconds);
    }
}

void Vst2Wrapper::processEvents(const VstEvents* list)
{
    if (!list)
        return;
    // Only MIDI events are taken, and every other event type is skipped.
    for (int32 i = 0; i < list->numEvents; ++i) {
        const VstEvent* e = eventAt(list, i);
        if (e && e->type == kVstMidiType)
            midiEvent(*reinterpret_cast<const VstMidiEvent*>(e));
    }
}

void Vst2Wrapper::midiEvent(const VstMidiEvent& m)
{
    // The channel is the status byte's low nibble. The data bytes are masked to 7 bits.
    const uint8_t status = uint8_t(m.midiData[0]) & 0xF0;
    const int16 channel = int16(uint8_t(m.midiData[0]) & 0x0F);
    const uint8_t d1 = uint8_t(m.midiData[1]) & 0x7F;
    const uint8_t d2 = uint8_t(m.midiData[2]) & 0x7F;
    // Negative delta frames are clamped to the start of the block.
    const int32 offset = std::max(m.deltaFrames, 0);
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = offset;
    if (m.flags & kVstMidiEventIsRealtime)
        e.flags |= Event::kIsLive;
    // Controller-type messages become parameter changes through the mapping table. Unmapped ones
    // are dropped.
    auto mapped = [&](int32 cc, double value) {
        const int32 id = midiMapping[size_t(channel * 130 + cc)];
        if (id >= 0)
            changes.add(ParamID(id), offset, value);
    };
    switch (status) {
    case 0x90:
        // A note-on with velocity 0 falls through and is treated as a note-off with velocity 0.
        if (d2 != 0) {
            e.type = Event::kNoteOnEvent;
            // Velocity is scaled by 1/127 (64 gives about 0.504), detune is divided by 100, and
            // the note id is -1.
            e.noteOn = {channel, int16(d1), float(m.detune) / 100.0f, float(d2) / 127.0f, m.noteLength, -1};
            events.addEvent(e);
            break;
        }
        [[fallthrough]];
    case 0x80:
        e.type = Event::kNoteOffEvent;
        // A real note-off takes the event's noteOffVelocity. One that comes from a zero-velocity
        // note-on gets 0.
        e.noteOff = {channel, int16(d1), status == 0x80 ? float(uint8_t(m.noteOffVelocity)) / 127.0f : 0.0f, -1,
                     0.0f};
        events.addEvent(e);
        break;
    case 0xA0:
        e.type = Event::kPolyPressureEvent;
        e.polyPressure = {channel, int16(d1), float(d2) / 127.0f, -1};
        events.addEvent(e);
        break;
    case 0xB0:
        // The controller value is scaled to 0..1, so 127 gives 1.0.
        mapped(d1, double(d2) / 127.0);
        break;
    case 0xD0:
        // Channel pressure uses the first data byte as its value.
        mapped(kAfterTouch, double(d1) / 127.0);
        break;
    case 0xE0:
        // The two 7-bit bytes are joined low byte first over 0..16383. The centre value 8192 gives
        // about 0.50003.
        mapped(kPitchBend, double(d1 | (d2 << 7)) / 16383.0);
        break;
    default:
        break;
    }
}

void Vst2Wrapper::processReplacing(float** inputs, float** outputs, VstInt32 frames)
{
    // While inactive, or for zero frames, the outputs are zeroed and every queued change and event
    // is dropped.
    if (!active.load() || frames <= 0) {
        for (int32 c = 0; c < record.numOutputs && outputs; ++c)
            if (outputs[c])
                std::memset(outputs[c], 0, sizeof(float) * size_t(std::max(frames, 0)));
        events.count = 0;
        changes.count = 0;
        outputChanges.count = 0;
        return;
    }
    // Pending host changes join the same queues that MIDI mapping fills, at sample offset 0.
    for (size_t i = 0; i < parameterIds.size(); ++i)
        if (pendingForProcess[i].exchange(false))
            changes.add(parameterIds[i], 0, parameterValues[i].load());
    updateContext();

    int32 channel = 0;
    for (size_t b = 0; b < inputBuses.size(); ++b) {
        inputBuses[b].channelBuffers32 = &inputPointers[size_t(channel)];
        for (int32 c = 0; c < inputBuses[b].numChannels; ++c, ++channel)
            inputPointers[size_t(channel)] = inputs && inputs[channel] ? inputs[channel] : silence;
        inputBuses[b].silenceFlags = 0;
    }
    channel = 0;
    for (size_t b = 0; b < outputBuses.size(); ++b) {
        outputBuses[b].channelBuffers32 = &outputPointers[size_t(channel)];
        for (int32 c = 0; c < outputBuses[b].numChannels; ++c, ++channel)
            outputPointers[size_t(channel)] = outputs[channel];
    }
    data.numSamples = frames;
    data.numInputs = int32(inputBuses.size());
    data.inputs = inputBuses.empty() ? nullptr : inputBuses.data();
    data.numOutputs = int32(outputBuses.size());
    data.outputs = outputBuses.empty() ? nullptr : outputBuses.data();
    outputChanges.count = 0;
    processor->process(data);
    // The input lists are cleared after each block, so nothing is delivered twice.
    events.count = 0;
    changes.count = 0;
    // Output changes go to the host only after process returns.
    reportOutputChanges();
    // The local sample position advances here. It is what remains when the host gives no time
    // info.
    context.projectTimeSamples += frames;
}

void Vst2Wrapper::reportOutputChanges()
{
    // Only the last point of each queue is reported. NaN keeps the stored value, and anything else
    // is clamped (1.2 becomes 1.0). The value is stored first, so a matching performEdit from the
    // controller is not sent twice.
    for (int32 q = 0; q < outputChanges.count; ++q) {
        const Queue& queue = outputChanges.queues[size_t(q)];
        const int32 i = indexOf(queue.id);
        if (i < 0 || queue.count <= 0)
            continue;
        const double last = queue.values[size_t(queue.count - 1)];
        const float v = std::isnan(last) ? parameterValues[size_t(i)].load() : float(std::clamp(last, 0.0, 1.0));
        parameterValues[size_t(i)].store(v);
        callHost(audioMasterAutomate, i, 0, nullptr, v);
    }
    outputChanges.count = 0;
}

// ---- chunk: int64 processor size, int64 controller size, both states

VstIntPtr Vst2Wrapper::getChunk(void** out)
{
    if (!out)
        return 0;
    // The layout is two native-order int64 sizes, then the processor state, then the controller
    // state. For example, states of 100 and 40 bytes give 16 + 140 = 156 bytes.
    MemoryStream processorState, controllerState;
    if (component->getState(&processorState) != kResultOk)
        return 0;
    // If the controller's getState fails, its part is left empty.
    controller->getState(&controllerState);
    const int64 sizes[2] = {processorState.getSize(), controllerState.getSize()};
    chunk.assign(reinterpret_cast<const char*>(sizes), sizeof sizes);
    chunk.append(processorState.getData(), size_t(sizes[0]));
    chunk.append(controllerState.getData(), size_t(sizes[1]));
    *out = chunk.data();
    return VstIntPtr(chunk.size());
}

VstIntPtr Vst2Wrapper::setChunk(const void* bytes, VstIntPtr size, bool isPreset)
{
    if (!bytes || size < VstIntPtr(2 * sizeof(int64)))
        return 0;
    int64 sizes[2] = {};
    std::memcpy(sizes, bytes, sizeof sizes);
    // Both sizes must be non-negative, and the header plus both parts must fit in size. With size
    // 156, parts of 100 and 40 pass, while 100 and 41 need 157 and fail.
    if (sizes[0] < 0 || sizes[1] < 0 || sizes[0] > size || sizes[1] > size
        || VstIntPtr(sizeof sizes) + sizes[0] + sizes[1] > size)
        return 0;
    auto* at = static_cast<char*>(const_cast<void*>(bytes)) + sizeof sizes;
    // Both streams read the host's bytes in place.
    MemoryStream processorState(at, sizes[0]);
    MemoryStream controllerState(at + sizes[0], sizes[1]);
    FUnknownPtr<IZelVstProcessor> ex(component);
    // The extended setter also receives isPreset. Without it, plain setState is used.
    const tresult r = ex ? ex->setStateEx(&processorState, isPreset) : component->setState(&processorState);
    if (r != kResultOk)
        return 0;
    processorState.seek(0, IBStream::kIBSeekSet, nullptr);
    // The processor state is rewound and also given to the controller. The controller's own part
    // follows only when it is non-empty.
    controller->setComponentState(&processorState);
    if (sizes[1] > 0)
        controller->setState(&controllerState);
    // The host-side values are reloaded from the controller, and the pending flags are left as
    // they are.
    for (size_t i = 0; i < parameterIds.size(); ++i)
        parameterValues[i].store(float(controller->getParamNormalized(parameterIds[i])));
    return 1;
}

// ---- editor

bool Vst2Wrapper::ensureView()
{
    if (view)
        return true;
    // The view is created lazily, possibly by effEditGetRect before any effEditOpen.
    view = controller->createView(ViewType::kEditor);
    if (!view)
        return false;
    ViewRect r{};
    if (view->getSize(&r) == kResultOk)
        editorRect = {0, 0, VstInt16(r.getHeight()), VstInt16(r.getWidth())};
    return true;
}

bool Vst2Wrapper::editOpen(void* window)
{
    if (!window || !ensureView())
        return false;
    view->setFrame(frame.get());
    // Only the X11 embed window type is tried. On failure the view is released, so the next open
    // creates a new one.
    if (view->attached(window, kPlatformTypeX11EmbedWindowID) != kResultOk) {
        view->setFrame(nullptr);
        view->release();
        view = nullptr;
        return false;
    }
    return true;
}

void Vst2Wrapper::editClose()
{
    if (!view)
        return;
    // The view is detached, unframed and released in that order. The timers and handlers it
    // registered are dropped with it.
    view->removed();
    view->setFrame(nullptr);
    view->release();
    view = nullptr;
    timers.clear();
    handlers.clear();
}

void Vst2Wrapper::editIdle()
{
    if (!view)
        return;
    // The loops run over copies, so a handler or timer may unregister itself during its own
    // callback.
    for (const auto& [handler, fd] : std::vector(handlers))
        handler->onFDIsSet(fd);
    for (auto* timer : std::vector(timers))
        timer->onTimer();
}

} // namespace zelVst
