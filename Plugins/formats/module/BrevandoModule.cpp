// The plug-in file's entries: the VST 3 factory and the module's load and
// unload calls. The piano registers its init and plug-in objects here.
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

} // extern "C"
