#pragma once
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ibstream.h"

#include <cstdint>

// Interfaces of our own between the processor, the controller and the VST 2
// wrapper, kept out of the SDK's vtables.
namespace zelVst {

// The processor's extra operations: state with the preset flag, and the
// VST 2 host's callback and effect record.
class IZelVstProcessor : public Steinberg::FUnknown {
public:
    virtual Steinberg::tresult PLUGIN_API setStateEx(Steinberg::IBStream* state, Steinberg::TBool isPreset) = 0;
    virtual void PLUGIN_API setHostCallback(void* callback) = 0;
    virtual void PLUGIN_API setHostEffect(void* effect) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IZelVstProcessor, 0x7E1B40C2, 0x5A9D4F63, 0x8C07E21B, 0x9D34A6F1)

// The type of a VST 2 host, offered by the wrapper's context: 0 and 4 enable
// program lists and the editor's mode 1.
class IVstHostType : public Steinberg::FUnknown {
public:
    virtual Steinberg::int32 PLUGIN_API getHostType() = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IVstHostType, 0x3F5C0A91, 0x2E6B4D18, 0xB47A9C05, 0x61E8D2F3)

// The context's host type, -1 when it offers none.
Steinberg::int32 hostTypeOf(Steinberg::FUnknown* context);

// The VST 2 host learns the current program.
class IVstSetCurrentProgram : public Steinberg::FUnknown {
public:
    virtual void PLUGIN_API setCurrentProgram(Steinberg::int32 index) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IVstSetCurrentProgram, 0x0B9E6D27, 0x41C84A5E, 0x9F13B7C8, 0x2A5D60E4)

// Controller operations the VST 2 wrapper reaches.
class IVstProgramChange : public Steinberg::FUnknown {
public:
    virtual Steinberg::TBool PLUGIN_API setProgram(Steinberg::int32 index) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IVstProgramChange, 0x6D2A84F1, 0x0C3E4B79, 0xA5D1E63B, 0x88F20C47)

class IVstGetProgramName : public Steinberg::FUnknown {
public:
    // length: the buffer's size in and the text's out; pathFlag asks for the entry's path.
    virtual Steinberg::TBool PLUGIN_API getProgramName(Steinberg::int32 index, char* text, Steinberg::uint32* length,
                                                       Steinberg::TBool longNames, Steinberg::TBool pathFlag) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IVstGetProgramName, 0x19F7C3A0, 0x6B2D4E85, 0x9C41A07E, 0x3D58B216)

class IVstPostInit : public Steinberg::FUnknown {
public:
    virtual Steinberg::TBool PLUGIN_API postInit() = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IVstPostInit, 0x52C80E3D, 0x97A14F06, 0xB3E5D28C, 0x40F19A7B)

class IZelVstHasEditor : public Steinberg::FUnknown {
public:
    virtual Steinberg::TBool PLUGIN_API hasEditor() = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IZelVstHasEditor, 0xA40D5B72, 0x1E8C4396, 0x8F2B06D9, 0xC75E31A8)

// The VST 2 wrapper's vendor requests, passed on to the DSP.
class IZelVst2Interface : public Steinberg::FUnknown {
public:
    virtual intptr_t PLUGIN_API vendorSpecific(Steinberg::int32 index, intptr_t value, void* ptr, float opt) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IZelVst2Interface, 0xE8362B1F, 0x74D04A9C, 0xB1C5F087, 0x2D9E43A6)

// The controller learns which processor it is paired with: directly when the
// host connects the two objects themselves, else by a message.
class IZelVstPairing : public Steinberg::FUnknown {
public:
    virtual void PLUGIN_API pairWith(Steinberg::int64 key) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IZelVstPairing, 0x2C71E98A, 0x53B04F2D, 0x86A9D14E, 0x0F37C5B2)
constexpr const char* kPairingMessage = "ZelProcessorKey";
constexpr const char* kPairingKey = "key";

// The VST 2 host's vendor requests and texts, offered by the wrapper's context.
class IVstHostVendorSpecific : public Steinberg::FUnknown {
public:
    virtual intptr_t PLUGIN_API vendorSpecific(Steinberg::int32 index, intptr_t value, void* ptr, float opt) = 0;
    // At most 63 characters each; empty when the host answers nothing.
    virtual void PLUGIN_API getHostVendorString(char text[64]) = 0;
    virtual void PLUGIN_API getHostProductString(char text[64]) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IVstHostVendorSpecific, 0x91A3E05D, 0x6C2F4B17, 0xAE48D3C6, 0x05B7F219)

// Acknowledgement of the 'NAL!' vendor request given with kNalProbe.
constexpr intptr_t kNalAcknowledge = 0x4E414C21;
constexpr float kNalProbe = 0.4375f;

} // namespace zelVst
