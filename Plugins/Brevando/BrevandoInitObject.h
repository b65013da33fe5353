#pragma once
#include "TessalineInitObject.h"

// The piano's process-wide init object: the family's, registered under its
// own id in its own map, holding one user of the toolkit application while
// it lives. Made by the first processor, deleted by the last (UI thread).
class BrevandoInitObject : public CTessalineInitObject {
public:
    BrevandoInitObject() = default;
    ~BrevandoInitObject() override;
};

// The "ZELInitObject" creator: registers the resources, builds the object
// (which reads ":/PluginConfig.xml" and names the settings store), registers
// the sampler library and the modules once per process, enters the object
// in its own map and starts the toolkit application or adds a user to it.
zelPlugin::CInitObject* createBrevandoInitObject();
// Stores the creator under "ZELInitObject"; also done at static initialisation.
void registerBrevandoInitObject();
