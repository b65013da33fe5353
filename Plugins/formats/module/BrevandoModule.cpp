// The plug-in file's entries: the VST 3 factory, the VST 2 effect and the
// module's load and unload calls. The piano registers its init and plug-in objects here.
#include "ZELVst2Wrapper.h"
#include "ZelVstFactory.h"

#include "BrevandoInitObject.h"
#include "BrevandoPlugin.h"

#include "pluginterfaces/base/fplatform.h"

namespace {

void registerProduct()
{
    static const bool registered = [] {
        registerBrevandoInitObject();
        registerBrevandoPlugin();
        return true;
    }();
    (void)registered;
}

} // namespace

extern "C" {

SMTG_EXPORT_SYMBOL bool ModuleEntry(void*)
{
    registerProduct();
    return true;
}

SMTG_EXPORT_SYMBOL bool ModuleExit() { return true; }

SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    registerProduct();
    return zelVst::getPluginFactory();
}

// The VST 2 entry: no effect for a host that answers no version.
SMTG_EXPORT_SYMBOL vst2::AEffect* VSTPluginMain(vst2::audioMasterCallback host)
{
    if (!host || host(nullptr, vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    registerProduct();
    return zelVst::createEffectInstance(host);
}

} // extern "C"
