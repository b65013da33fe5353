/*
 * Implements the VST 3 edit controller as a view onto a bound processor rather than an object with
 * its own model. initialize binds to the processor found for its context, then builds two units,
 * the program list and the parameter set. DSP parameters use IDs below dspCount, which are also
 * their DSP indices, and the MIDI-mapping parameters follow. Calls for DSP IDs reach the
 * processor's DSP and editor under the processor's instance lock, scaled by each parameter's
 * scale. Mapping IDs only keep their normalized value in the container. While no processor is
 * bound, the DSP paths return defaults or failure.
 */
#include "ZelVstController.h"
#include "ZelVstView.h"

#include "ZelVstIdentity.h"
#include "ZelVstInstances.h"
#include "ZelVstMidi.h"
#include "ZelVstParameters.h"
#include "ZelVstProcess.h"
#include "ZelVstState.h"

#include "TessalinePlugin.h"
#include "qxDSP.h"

#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace zelVst {

namespace {

// The ID of the single program list, which is attached to the root unit.
constexpr ProgramListID kProgramListId = 1;
// Not an SDK flag: the parameter is left out of VST 2 hosts' lists.
constexpr int32 kHiddenFromVst2 = 0x20;

// Copies at most 127 UTF-16 units and writes the terminator right after them, so the 128-unit
// String128 always ends in 0.
void setString(String128 out, const QString& text)
{
    const int n = std::min<int>(int(text.size()), 127);
    for (int i = 0; i < n; ++i)
        out[i] = char16(text[i].unicode());
    out[n] = 0;
}

} // namespace

ZelVstController::ZelVstController() = default;

// Unregisters from the instance registry even when terminate was never called.
ZelVstController::~ZelVstController() { instances::removeController(this); }

FUnknown* ZelVstController::createInstance(void*) { return static_cast<IEditController*>(new ZelVstController); }

// These three return null while no processor is bound.
zelPlugin::IDSPInterface* ZelVstController::dsp() const { return processor ? processor->getDsp() : nullptr; }
zelPlugin::IRTASGUIInterface* ZelVstController::editor() const { return processor ? processor->getEditor() : nullptr; }
CTessalinePlugin* ZelVstController::plugin() const { return processor ? processor->getPlugin() : nullptr; }

// IDs with no ZelVstParameter, such as the MIDI-mapping ones, scale by 1.
float ZelVstController::scaleFor(ParamID id) const
{
    if (auto* p = dynamic_cast<ZelVstParameter*>(parameters.getParameter(id)))
        return p->getScale();
    return 1.0f;
}

// Records the processor and registers this controller with the instance registry under the
// processor's key.
void ZelVstController::bindTo(ZelVstProcess* p)
{
    processor = p;
    instances::bindController(this, p->getKey());
}

// Called for a processor that is going away. A processor other than the bound one leaves the
// binding as is.
void ZelVstController::processorGone(ZelVstProcess* p)
{
    if (processor == p)
        processor = nullptr;
}

// An unknown key changes nothing.
void PLUGIN_API ZelVstController::pairWith(int64 key)
{
    if (ZelVstProcess* p = instances::findProcessor(uint64_t(key)))
        bindTo(p);
}

tresult PLUGIN_API ZelVstController::notify(IMessage* message)
{
    // A pairing message is consumed even when it carries no key. Other messages go to the base
    // class.
    if (message && message->getMessageID() && std::strcmp(message->getMessageID(), kPairingMessage) == 0) {
        int64 key = 0;
        if (IAttributeList* attributes = message->getAttributes())
            if (attributes->getInt(kPairingKey, key) == kResultOk)
                pairWith(key);
        return kResultOk;
    }
    return EditControllerEx1::notify(message);
}

tresult PLUGIN_API ZelVstController::initialize(FUnknown* context)
{
    // A second initialize is refused until terminate clears the flag.
    if (initialised)
        return kResultFalse;
    // scaledRule is decided once here and handed to each DSP parameter.
    scaledRule = scaledParameterRule(readVstIdValue("Name"));
    // Binding comes first because updateProgramList and the parameter count below read through
    // processor. Without a processor, initialize fails.
    ZelVstProcess* p = instances::processorForController(context, this);
    if (!p)
        return kResultFalse;
    bindTo(p);
    const tresult result = EditControllerEx1::initialize(context);
    if (result != kResultOk)
        return result;
    initialised = true;

    String128 name{};
    // The root unit carries the program list, and the DSP unit sits under it with none.
    addUnit(new Unit(name, kRootUnitId, kNoParentUnitId, kProgramListId));
    setString(name, QStringLiteral("Parameters"));
    addUnit(new Unit(name, kDspUnitId, kRootUnitId, kNoProgramListId));
    updateProgramList();

    zelPlugin::IDSPInterface* d = dsp();
    // The clamp keeps the DSP parameter count within 0..kMidiMappingBase, so a negative count from
    // the DSP becomes 0. init then reserves room for every parameter plus one.
    dspParameterCount = d ? std::clamp(d->getNumParameters(false), 0, kMidiMappingBase) : 0;
    parameters.init(dspParameterCount + kMidiMappingCount + 1);
    for (int32_t i = 0; i < dspParameterCount; ++i)
        parameters.addParameter(new ZelVstParameter(d, i, scaledRule));
    // Each channel and controller-number pair gets its own parameter. Its ID is recorded in
    // midiMapping at channel * kMidiMappingNumbers + number for getMidiControllerAssignment, and
    // its title is the ID's offset from kMidiMappingBase.
    for (int32_t channel = 0; channel < kMidiMappingChannels; ++channel) {
        for (int32_t number = 0; number < kMidiMappingNumbers; ++number) {
            const int32_t id = midiMappingId(channel, number);
            midiMapping[size_t(channel * kMidiMappingNumbers + number)] = id;
            ParameterInfo info{};
            info.id = ParamID(id);
            setString(info.title, QString::number(id - kMidiMappingBase));
            info.unitId = kRootUnitId;
            parameters.addParameter(info);
        }
    }
    return kResultOk;
}

// Unbinds and drops the program-list pointer before the base terminate, so a later initialize
// starts with a fresh binding and a new list.
tresult PLUGIN_API ZelVstController::terminate()
{
    instances::removeController(this);
    processor = nullptr;
    initialised = false;
    programList = nullptr;
    return EditControllerEx1::terminate();
}

tresult PLUGIN_API ZelVstController::getParameterInfo(int32 index, ParameterInfo& info)
{
    // The container's look-up throws outside its range.
    if (index < 0 || index >= parameters.getParameterCount())
        return kResultFalse;
    Parameter* p = parameters.getParameterByIndex(index);
    if (!p)
        return kResultFalse;
    info = p->getInfo();
    // IDs from dspCount upward are the MIDI-mapping parameters. They keep their stored info and
    // are flagged out of VST 2 lists.
    if (index >= dspCount()) {
        info.flags |= kHiddenFromVst2;
        return kResultOk;
    }
    zelPlugin::IDSPInterface* d = dsp();
    // A DSP index with no descriptor fails the call instead of returning the container's info.
    const qxParameterDescriptor* descriptor = d ? d->getParameterDescriptor(index) : nullptr;
    if (!descriptor)
        return kResultFalse;
    fillParameterTexts(descriptor, info);
    return kResultOk;
}

tresult PLUGIN_API ZelVstController::getParamStringByValue(ParamID id, ParamValue value, String128 string)
{
    if (id >= ParamID(dspCount()) || !string)
        return kResultFalse;
    zelPlugin::IDSPInterface* d = dsp();
    const qxParameterDescriptor* descriptor = d ? d->getParameterDescriptor(int32_t(id)) : nullptr;
    char text[128] = {};
    // The normalized value is scaled before the DSP formats it: scale 2 and value 0.25 give 0.5.
    // With no DSP or descriptor, the host gets an empty string and kResultOk.
    if (descriptor && descriptor->type)
        descriptor->type->getValueText(text, sizeof text, float(scaleFor(id) * unitValue(value)));
    setString(string, QString::fromUtf8(text));
    return kResultOk;
}

tresult PLUGIN_API ZelVstController::getParamValueByString(ParamID id, TChar* string, ParamValue& value)
{
    if (id >= ParamID(dspCount()) || !string)
        return kResultFalse;
    zelPlugin::IDSPInterface* d = dsp();
    const qxParameterDescriptor* descriptor = d ? d->getParameterDescriptor(int32_t(id)) : nullptr;
    if (!descriptor || !descriptor->type)
        return kResultFalse;
    const QByteArray text = QString::fromUtf16(reinterpret_cast<const char16_t*>(string)).toUtf8();
    const float scale = scaleFor(id);
    const float current = d->getParameter(int32_t(id));
    // current is the fallback: text that parses to NaN keeps the parameter where it is.
    const float x = descriptor->type->getValueFromText(text.constData(), current);
    const double y = std::isnan(x) ? double(current) : double(x);
    // The DSP-unit result is divided back by the scale: scale 10 and text read as 5 give 0.5. A
    // zero or negative scale skips the division.
    value = unitValue(scale > 0.0f ? y / scale : y);
    return kResultOk;
}

ParamValue PLUGIN_API ZelVstController::getParamNormalized(ParamID id)
{
    // Mapping IDs return the value stored in their container parameter, or 0 for an unknown ID.
    if (id >= ParamID(dspCount())) {
        Parameter* p = parameters.getParameter(id);
        return p ? p->getNormalized() : 0.0;
    }
    zelPlugin::IDSPInterface* d = dsp();
    if (!d)
        return 0.0;
    // Whatever the DSP holds, the host reads a value within 0..1.
    const float scale = scaleFor(id);
    const double v = d->getParameter(int32_t(id));
    return unitValue(scale > 0.0f ? v / scale : v);
}

tresult PLUGIN_API ZelVstController::setParamNormalized(ParamID id, ParamValue value)
{
    // NaN is no value; the rest is limited before it becomes a float.
    if (std::isnan(value))
        return kResultFalse;
    const tresult result = applyNormalized(id, unitValue(value));
    // A host hands the processor's output changes back through here: the
    // controller then tells it, as edits, what changed inside the processor
    // (after this value is in, so the report never undoes it).
    if (processor)
        processor->flushEdits();
    return result;
}

tresult ZelVstController::applyNormalized(ParamID id, ParamValue value)
{
    Parameter* p = parameters.getParameter(id);
    // Mapping IDs only store the value, and unknown IDs fail.
    if (id >= ParamID(dspCount())) {
        if (!p)
            return kResultFalse;
        p->setNormalized(value);
        return kResultOk;
    }
    // The DSP and editor are set even when the container lacks this ID, but the call then reports
    // kResultFalse.
    if (p)
        p->setNormalized(value);
    const float v = float(scaleFor(id) * value);
    if (processor) {
        // The instance lock orders this against other users of the DSP and editor. With no
        // processor bound, the value stays only in the container.
        std::lock_guard<std::recursive_mutex> g(processor->instanceLock());
        if (zelPlugin::IDSPInterface* d = dsp())
            d->setParameter(int32_t(id), v);
        if (zelPlugin::IRTASGUIInterface* e = editor())
            e->setParameterValue(int32_t(id), v);
    }
    return p ? kResultOk : kResultFalse;
}

IPlugView* PLUGIN_API ZelVstController::createView(FIDString name)
{
    zelPlugin::IRTASGUIInterface* e = editor();
    // Only the editor view type is offered, and only while the bound processor has an editor.
    if (!name || std::strcmp(name, ViewType::kEditor) != 0 || !e)
        return nullptr;
    return new ZelVstView(this, e);
}

void ZelVstController::editorAttached(EditorView* view)
{
    // A view that is not a ZelVstView still clears currentView but is not tracked.
    auto* ours = dynamic_cast<ZelVstView*>(view);
    currentView = ours;
    if (ours)
        views.push_back(ours);
}

void ZelVstController::editorRemoved(EditorView* view)
{
    auto* ours = dynamic_cast<ZelVstView*>(view);
    if (!ours)
        return;
    // Removing any of our views clears currentView, even when others remain in views.
    currentView = nullptr;
    if (auto it = std::find(views.begin(), views.end(), ours); it != views.end())
        views.erase(it);
}

void ZelVstController::resizeCurrentView(int32_t width, int32_t height, int32_t oldWidth, int32_t oldHeight)
{
    if (currentView)
        currentView->resizeHostWindow(width, height, oldWidth, oldHeight);
}

tresult PLUGIN_API ZelVstController::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                                 CtrlNumber number, ParamID& id)
{
    // Only bus 0 is mapped, and channels or controller numbers outside the table fail.
    if (busIndex != 0 || channel < 0 || channel >= kMidiMappingChannels || number < 0
        || number >= kMidiMappingNumbers)
        return kResultFalse;
    id = ParamID(midiMapping[size_t(channel * kMidiMappingNumbers + number)]);
    return kResultOk;
}

tresult PLUGIN_API ZelVstController::setState(IBStream* state)
{
    // Without a processor there is nothing to restore into.
    if (!processor)
        return kResultFalse;
    std::lock_guard<std::recursive_mutex> g(processor->instanceLock());
    QByteArray bytes;
    ParsedState parsed;
    // The property list is read from the DSP first because parseState takes its count along with
    // kControllerVstwOffset.
    const std::vector<uint32_t> properties = listedProperties(dsp());
    if (!readStream(state, bytes) || !parseState(bytes, kControllerVstwOffset, properties.size(), parsed))
        return kResultFalse;
    applyState(parsed, {plugin(), dsp(), editor()}, properties, false, false);
    return kResultOk;
}

tresult PLUGIN_API ZelVstController::getState(IBStream* state)
{
    if (!state)
        return kResultFalse;
    QByteArray bytes;
    if (processor) {
        std::lock_guard<std::recursive_mutex> g(processor->instanceLock());
        // Pending edits are flushed first so the written state includes them. Without a processor,
        // a state with an empty context is written.
        processor->flushEdits();
        bytes = writeState({plugin(), dsp(), editor()});
    } else {
        bytes = writeState({});
    }
    int32 written = 0;
    // A short write fails the whole call.
    if (state->write(const_cast<char*>(bytes.constData()), int32(bytes.size()), &written) != kResultOk
        || written != int32(bytes.size()))
        return kResultFalse;
    return kResultOk;
}

bool ZelVstController::programListsEnabled() const
{
    // Program lists are offered only for host types 0 and 4.
    const int32 type = hostTypeOf(processor ? processor->getHostContext() : nullptr);
    return type == 0 || type == 4;
}

void ZelVstController::setFallbackProgramName(const char* text)
{
    // Only the one-entry fallback list is renamed, and a preset list keeps its names. The text is
    // cut to 255 bytes here and then to 127 UTF-16 units by setString.
    if (!programList || !fallbackList)
        return;
    String128 name{};
    setString(name, QString::fromUtf8(QByteArray(text ? text : "").left(255)));
    programList->setProgramName(0, name);
}

void ZelVstController::updateProgramList()
{
    auto* programs = plugin() ? dynamic_cast<zelPlugin::IProgramListInterface*>(
                                    plugin()->queryInterface(zel::kProgramListInterfaceId))
                              : nullptr;
    const bool enabled = programListsEnabled();
    String128 name{};
    setString(name, QStringLiteral("default"));
    bool made = false;
    // programs can be non-null only through plugin(), which needs a bound processor, so the
    // host-type lookup below always has one.
    if (programs && enabled) {
        if (!programList) {
            programList = new ZelVstProgramList(name, kProgramListId, kRootUnitId);
            made = true;
        }
        fallbackList = false;
        programList->clear();
        const int32_t n = programs->getProgramCount();
        // Host type 0 gets names of up to 2056 bytes and other hosts 24. The buffer and the size
        // passed in both include one more byte for the terminator.
        const uint32_t length = hostTypeOf(processor->getHostContext()) == 0 ? 2056 : 24;
        std::vector<char> buffer(length + 1);
        for (int32_t i = 0; i < n; ++i) {
            std::fill(buffer.begin(), buffer.end(), 0);
            uint32_t size = length + 1;
            // A program whose name cannot be read is left out of the list.
            if (!programs->getProgramName(i, buffer.data(), &size))
                continue;
            String128 programName{};
            setString(programName, QString::fromUtf8(buffer.data()));
            programList->addProgram(programName);
        }
    } else if (!programList) {
        programList = new ZelVstProgramList(name, kProgramListId, kRootUnitId);
        programList->addProgram(name);
        fallbackList = true;
        made = true;
    }
    // The list is registered only when it is created, since the container keeps it from then on.
    if (made)
        addProgramList(programList);
    // With lists disabled, the host is not told of any change.
    if (enabled)
        notifyProgramListChange(kProgramListId, -1);
}

TBool PLUGIN_API ZelVstController::setProgram(int32 index)
{
    // Refused when lists are disabled or the plug-in lacks the program-change interface.
    if (!programListsEnabled() || !plugin())
        return false;
    auto* change =
        dynamic_cast<zelPlugin::IProgramChangeInterface*>(plugin()->queryInterface(zel::kProgramChangeInterfaceId));
    if (!change)
        return false;
    change->setProgram(index);
    return true;
}

TBool PLUGIN_API ZelVstController::getProgramName(int32 index, char* text, uint32* length, TBool longNames,
                                                  TBool pathFlag)
{
    auto* programs = plugin() ? dynamic_cast<zelPlugin::IProgramListInterface*>(
                                    plugin()->queryInterface(zel::kProgramListInterfaceId))
                              : nullptr;
    if (!programs || !text || !length)
        return false;
    // The path form passes the caller's length through unclamped. Plain names are capped at 2056
    // or 24 bytes depending on longNames.
    if (pathFlag)
        return programs->getProgramText2(index, text, length);
    *length = std::min<uint32>(*length, longNames ? 2056u : 24u);
    return programs->getProgramName(index, text, length);
}

TBool PLUGIN_API ZelVstController::hasEditor() { return editor() != nullptr; }

} // namespace zelVst
