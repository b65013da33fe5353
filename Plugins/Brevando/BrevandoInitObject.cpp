#include "BrevandoInitObject.h"

#include "BrevandoEditorRegistration.h"
#include "BrevandoPlugin.h"
#include "BrevandoRegistration.h"
#include "QtGui.h"

BrevandoInitObject::~BrevandoInitObject()
{
    releaseQtApplication();
    removeInterface(this);
}

zelPlugin::CInitObject* createBrevandoInitObject()
{
    registerBrevandoResources();
    registerBrevandoArtwork();
    registerBrevandoPages();
    registerBrevandoPlugin();
    auto* object = new BrevandoInitObject;
    registerBrevandoModules();
    object->addInterface(object);
    startQtApplication();
    // No font is shipped: the play page draws its lettering from images.
    return object;
}

void registerBrevandoInitObject()
{
    zel::ensureInitObjectRegistry();
    zel::InitObjectFactory::registerCreator("ZELInitObject", &createBrevandoInitObject);
}

namespace {

// Registered while the library is loaded.
const zel::InitObjectFactory::Registrar registrar("ZELInitObject", &createBrevandoInitObject);

} // namespace
