/*
 * Adapts a VST 3 processor and controller pair from the plug-in factory to a VST 2 host by
 * extending the generic Vst2Wrapper. createEffectInstance loads the identity and calls
 * createVst2Wrapper, which builds the processor, finds or creates its controller, names the
 * wrapper from the factory's class info and runs init. After that, the host's requests arrive
 * through canDo, effectVendorSpecific and setProgram. The processor and controller reach back to
 * the host through the three extra interfaces that queryInterface hands out. currentProgram is
 * shared: setProgram and setCurrentProgram write it, and the program-text request reads it when
 * asked for program -1.
 */
#include "ZELVst2Wrapper.h"

#include "ZelVstFactory.h"
#include "ZelVstIdentity.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst2;

namespace zelVst {

namespace {

// True when value equals the four-character code that fourCC builds from the first four characters
// of either a or b, so each tag accepts two spellings.
bool isTag(VstInt32 value, const char* a, const char* b)
{
    return value == fourCC(a[0], a[1], a[2], a[3]) || value == fourCC(b[0], b[1], b[2], b[3]);
}

} // namespace

// Keeps its own copy of the processor's class ID, which the stCA/FUID request copies back out.
ZELVst2Wrapper::ZELVst2Wrapper(IAudioProcessor* processor, IEditController* controller, const TUID processorId,
                               audioMasterCallback host, VstInt32 uniqueId)
    : Vst2Wrapper(processor, controller, host, uniqueId)
{
    std::memcpy(processorClass, processorId, sizeof(TUID));
}

// The three host-context interfaces are this object itself. Since addRef and release return 1,
// handing them out adds no reference. Every other ID goes to the base wrapper.
tresult PLUGIN_API ZELVst2Wrapper::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, IVstHostVendorSpecific::iid)) {
        *obj = static_cast<IVstHostVendorSpecific*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IVstSetCurrentProgram::iid)) {
        *obj = static_cast<IVstSetCurrentProgram*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IVstHostType::iid)) {
        *obj = static_cast<IVstHostType*>(this);
        return kResultOk;
    }
    return Vst2Wrapper::queryInterface(iid, obj);
}

intptr_t PLUGIN_API ZELVst2Wrapper::vendorSpecific(int32 index, intptr_t value, void* ptr, float opt)
{
    return callHost(audioMasterVendorSpecific, index, value, ptr, opt);
}

// The buffer is zeroed first, so a host that writes nothing still yields a terminated string. A
// zero return also wipes anything the host did write, and byte 63 is forced to 0 in every case.
void PLUGIN_API ZELVst2Wrapper::getHostVendorString(char text[64])
{
    std::memset(text, 0, 64);
    if (callHost(audioMasterGetVendorString, 0, 0, text) == 0)
        std::memset(text, 0, 64);
    text[63] = 0;
}

void PLUGIN_API ZELVst2Wrapper::getHostProductString(char text[64])
{
    std::memset(text, 0, 64);
    if (callHost(audioMasterGetProductString, 0, 0, text) == 0)
        std::memset(text, 0, 64);
    text[63] = 0;
}

// Cases are tried in order. Null or empty gives 1. The first three names match in any case. A name
// containing the lowercase search word anywhere, after lowering, gives 2. The last three names
// must match exactly, case included, so a differently cased spelling of them falls through to 1.
int32 ZELVst2Wrapper::hostTypeFor(const char* product)
{
    if (!product || !*product)
        return 1;
    if (strcasecmp(product, "Nal") == 0 || strcasecmp(product, "Harvane") == 0)
        return 0;
    if (strcasecmp(product, "Ostrel") == 0)
        return 4;
    std::string lower(product);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("cubase") != std::string::npos)
        return 2;
    if (std::strcmp(product, "WaveLab") == 0 || std::strcmp(product, "WaveLab Elements") == 0)
        return 3;
    if (std::strcmp(product, "Symbiosis") == 0)
        return 5;
    return 1;
}

// The product string is fetched on every call, but only the first call's result is kept in
// hostType. The 128-byte buffer starts zero-filled, so the 127-byte copy stays terminated.
int32 PLUGIN_API ZELVst2Wrapper::getHostType()
{
    char product[128] = {};
    char text[64];
    getHostProductString(text);
    std::strncpy(product, text, 127);
    if (hostType == -1)
        hostType = hostTypeFor(product);
    return hostType;
}

VstIntPtr ZELVst2Wrapper::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return Vst2Wrapper::dispatch(opcode, index, value, ptr, opt);
}

// Names compare in any case. The event-output and event-input answers follow hasEventOutput and
// hasEventInput. sendVstEvents is always refused and time info is always accepted. Anything else
// goes to the base.
VstInt32 ZELVst2Wrapper::canDo(const char* text)
{
    auto is = [&](const char* name) { return strcasecmp(text, name) == 0; };
    if (is("hasOrvExtensions"))
        return kOrvExtensionsAcknowledge;
    if (is("sendSysexToKestrune") || is("sendVstMidiEvent"))
        return hasEventOutput ? 1 : -1;
    if (is("sendVstEvents"))
        return -1;
    // Hosts send MIDI only to plug-ins that take events.
    if (is("receiveVstEvents") || is("receiveVstMidiEvent"))
        return hasEventInput ? 1 : -1;
    if (is("receiveVstTimeInfo"))
        return 1;
    return Vst2Wrapper::canDo(text);
}

// There are three families: a program-text request, requests forwarded to the processor, and two
// class-level requests. Any other index or value returns 0.
VstIntPtr ZELVst2Wrapper::effectVendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    const bool orv = isTag(index, "ORV!", "Orv!");
    if (orv && value == fourCC('M', 'A', 'N', 'g')) {
        // The program number arrives in opt, and -1 stands for currentProgram.
        int32 program = int32(opt);
        if (program == -1)
            program = currentProgram;
        programText.fill(0);
        // A controller with IVstGetProgramName is asked with both flags set and the buffer's full
        // length. Otherwise the base wrapper's programName fills the buffer. The last byte is
        // zeroed either way.
        FUnknownPtr<IVstGetProgramName> names(getController());
        if (names) {
            uint32 length = uint32(programText.size());
            names->getProgramName(program, programText.data(), &length, true, true);
        } else {
            programName(program, programText.data(), programText.size());
        }
        programText.back() = 0;
        // ptr receives a pointer into programText, which the next such request overwrites.
        if (ptr)
            *static_cast<char**>(ptr) = programText.data();
        return kProgramTextAcknowledge;
    }
    // Any other value under the first tag, and every request under the second tag or the third
    // code, goes to the processor's IZelVst2Interface. The result is 0 when the processor lacks
    // that interface.
    if (orv || isTag(index, "NAL!", "Nal!") || index == fourCC('z', 'e', 'l', 'R')) {
        FUnknownPtr<IZelVst2Interface> dsp(getProcessor());
        return dsp ? dsp->vendorSpecific(index, value, ptr, opt) : 0;
    }
    if (isTag(index, "stCA", "stCa")) {
        // FUID copies the constructor's class ID into ptr. The wheel request needs an open view
        // and answers 1 only when the view takes the wheel value.
        if (value == fourCC('F', 'U', 'I', 'D') && ptr) {
            std::memcpy(ptr, processorClass, sizeof(TUID));
            return 1;
        }
        if (value == fourCC('W', 'h', 'e', 'e') && getView())
            return getView()->onWheel(opt) == kResultTrue ? 1 : 0;
    }
    return 0;
}

// currentProgram changes only when the controller offers IVstProgramChange, and the controller's
// result is not passed back.
void ZELVst2Wrapper::setProgram(VstInt32 index)
{
    FUnknownPtr<IVstProgramChange> change(getController());
    if (change) {
        currentProgram = index;
        if (change->setProgram(index))
            return;
    }
    // No program-change parameter: nothing further.
}

// After the null check, the factory reference is released on every path, and the wrapper is
// deleted when init fails.
ZELVst2Wrapper* createVst2Wrapper(IPluginFactory* factory, const TUID processorId, VstInt32 uniqueId,
                                  audioMasterCallback host)
{
    if (!factory)
        return nullptr;
    IAudioProcessor* processor = nullptr;
    if (factory->createInstance(processorId, IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) != kResultOk
        || !processor) {
        factory->release();
        return nullptr;
    }
    // The host callback reaches the processor before any controller is looked for.
    if (FUnknownPtr<IZelVstProcessor> ex(processor); ex)
        ex->setHostCallback(reinterpret_cast<void*>(host));

    IEditController* controller = nullptr;
    // A processor that is its own controller is used directly. Otherwise the controller class that
    // the component names is created through the factory, and a failure leaves controller null.
    if (processor->queryInterface(IEditController::iid, reinterpret_cast<void**>(&controller)) != kResultOk)
        controller = nullptr;
    if (!controller) {
        FUnknownPtr<IComponent> component(processor);
        TUID controllerId{};
        if (component && component->getControllerClassId(controllerId) == kResultOk)
            factory->createInstance(controllerId, IEditController::iid, reinterpret_cast<void**>(&controller));
    }

    auto* wrapper = new ZELVst2Wrapper(processor, controller, processorId, host, uniqueId);
    processor->release();
    if (controller)
        controller->release();
    if (FUnknownPtr<IZelVstProcessor> ex(processor); ex)
        ex->setHostEffect(wrapper->effect());

    // Vendor starts from the factory info and is replaced by the class's vendor when that is not
    // empty. Name and categories come only from the class whose ID matches processorId, and the
    // loop stops at the first match.
    std::string name, vendor, categories;
    PFactoryInfo factoryInfo{};
    if (factory->getFactoryInfo(&factoryInfo) == kResultOk)
        vendor = factoryInfo.vendor;
    if (FUnknownPtr<IPluginFactory2> factory2(factory); factory2) {
        for (int32 i = 0; i < factory2->countClasses(); ++i) {
            PClassInfo2 info{};
            if (factory2->getClassInfo2(i, &info) != kResultOk || std::memcmp(info.cid, processorId, sizeof(TUID)))
                continue;
            categories = info.subCategories;
            name = info.name;
            if (info.vendor[0])
                vendor = info.vendor;
            std::string version = info.version;
            for (size_t start = 0;;) {
                const size_t dot = version.find('.', start);
                std::printf("%s\n", version.substr(start, dot - start).c_str());
                if (dot == std::string::npos)
                    break;
                start = dot + 1;
            }
            break;
        }
    }
    wrapper->setNames(name, vendor, categories);
    if (!wrapper->init()) {
        delete wrapper;
        factory->release();
        return nullptr;
    }
    factory->release();
    return wrapper;
}

AEffect* createEffectInstance(audioMasterCallback host)
{
    // The identity must be loaded before its processor ID and VST 2 ID are read. The ID's bytes
    // are passed as the TUID.
    loadPluginIdentity();
    const PluginIdentity& id = pluginIdentity();
    ZELVst2Wrapper* wrapper =
        createVst2Wrapper(getPluginFactory(), reinterpret_cast<const char*>(id.processorId.data()), id.vst2Id, host);
    return wrapper ? wrapper->effect() : nullptr;
}

} // namespace zelVst
