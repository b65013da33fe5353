#pragma once
#include "Vst2Wrapper.h"
#include "ZelVstInterfaces.h"

#include <array>

// The product's VST 2 wrapper: host-type detection, the maker's vendor
// requests, capabilities and program changes, and the small interfaces the
// processor and controller ask of their host context.
namespace zelVst {

class ZELVst2Wrapper : public Vst2Wrapper,
                       public IVstHostVendorSpecific,
                       public IVstSetCurrentProgram,
                       public IVstHostType {
public:
    ZELVst2Wrapper(Steinberg::Vst::IAudioProcessor* processor, Steinberg::Vst::IEditController* controller,
                   const Steinberg::TUID processorId, vst2::audioMasterCallback host, vst2::VstInt32 uniqueId);

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // IVstHostVendorSpecific
    intptr_t PLUGIN_API vendorSpecific(Steinberg::int32 index, intptr_t value, void* ptr, float opt) override;
    void PLUGIN_API getHostVendorString(char text[64]) override;
    void PLUGIN_API getHostProductString(char text[64]) override;
    // IVstSetCurrentProgram
    void PLUGIN_API setCurrentProgram(Steinberg::int32 index) override { currentProgram = index; }
    // IVstHostType: fixed by the first call.
    Steinberg::int32 PLUGIN_API getHostType() override;

    // The host type of a product string.
    static Steinberg::int32 hostTypeFor(const char* product);

protected:
    vst2::VstIntPtr dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr,
                             float opt) override;
    vst2::VstInt32 canDo(const char* text) override;
    void setProgram(vst2::VstInt32 index) override;
    vst2::VstIntPtr effectVendorSpecific(vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr,
                                         float opt) override;

private:
    Steinberg::TUID processorClass{};
    Steinberg::int32 hostType = -1;
    std::array<char, 1024> programText{};
};

// The wrapper over the factory's processor and controller, its record ready
// for the host; null when the factory gives no processor or init fails. The
// call's reference to the factory is released.
ZELVst2Wrapper* createVst2Wrapper(Steinberg::IPluginFactory* factory, const Steinberg::TUID processorId,
                                  vst2::VstInt32 uniqueId, vst2::audioMasterCallback host);

// The VST 2 entry's work: the identity, then the wrapper's record, or null.
vst2::AEffect* createEffectInstance(vst2::audioMasterCallback host);

} // namespace zelVst
