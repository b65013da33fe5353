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
} // namespace zelVst
