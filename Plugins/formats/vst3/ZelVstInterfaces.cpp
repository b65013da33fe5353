/*
 * Defines the storage for each interface id declared in the header, plus a helper that asks a host
 * context for its host type.
 */
#include "ZelVstInterfaces.h"

namespace zelVst {
DEF_CLASS_IID(IZelVstProcessor)
DEF_CLASS_IID(IVstHostType)
DEF_CLASS_IID(IVstSetCurrentProgram)
DEF_CLASS_IID(IVstProgramChange)
DEF_CLASS_IID(IVstGetProgramName)
DEF_CLASS_IID(IVstPostInit)
DEF_CLASS_IID(IZelVstHasEditor)
DEF_CLASS_IID(IZelVst2Interface)
DEF_CLASS_IID(IZelVstPairing)
DEF_CLASS_IID(IVstHostVendorSpecific)

Steinberg::int32 hostTypeOf(Steinberg::FUnknown* context)
{
    IVstHostType* type = nullptr;
    // Answers -1 for a null context or one without the interface; the queried reference is
    // released after reading.
    if (!context || context->queryInterface(IVstHostType::iid, reinterpret_cast<void**>(&type)) != Steinberg::kResultOk
        || !type)
        return -1;
    const Steinberg::int32 t = type->getHostType();
    type->release();
    return t;
}

} // namespace zelVst
