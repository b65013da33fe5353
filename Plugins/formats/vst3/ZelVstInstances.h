#pragma once
#include "pluginterfaces/base/funknown.h"

#include <cstdint>

namespace zelPlugin {
class CInitObject;
}

// Process-wide lists that pair processors, controllers and host contexts:
// one entry per processor (a host may share one context between
// instances), the controller bound to each, and the init object that lives
// while any processor is initialised. UI threads only; never the audio thread.
namespace zelVst {

class ZelVstProcess;
class ZelVstController;

namespace instances {

// Enters the processor (or moves its entry to the new context); the answer
// is its key: the given one, or a new one for key 0.
uint64_t addProcessor(Steinberg::FUnknown* context, ZelVstProcess* processor, uint64_t key);
// True when the list is empty afterwards.
bool removeProcessor(ZelVstProcess* processor);
ZelVstProcess* findProcessor(uint64_t key);
size_t processorCount();
// The processor a controller initialised with this context binds to: the
// latest one of the context that no other controller holds, else the latest
// one of the context, else the most recently initialised processor that still
// exists; null when none.
ZelVstProcess* processorForController(Steinberg::FUnknown* context, const ZelVstController* controller);

void bindController(ZelVstController* controller, uint64_t key);
void removeController(ZelVstController* controller);
ZelVstController* controllerFor(uint64_t key);

// The init object, made through "ZELInitObject" when there is none.
zelPlugin::CInitObject* initObject();
// Deletes it (called when the last processor went).
void releaseInitObject();

} // namespace instances
} // namespace zelVst
