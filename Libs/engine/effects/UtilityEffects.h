#pragma once
#include <cstdint>

class qxDSP;

namespace Zel::Q2 {

class Q2Instance;
class Q2Patch;
class Q2StreamManager;
class content;

// What a module reaches through its patch (the patch answers 'Q2pp'): the
// patch, its engine instance, the instance's stream manager and content
// pool. Each is null when the module has no such owner.
struct PatchServices {
    Q2Patch* patch = nullptr;
    Q2Instance* instance = nullptr;
    Q2StreamManager* streams = nullptr;
    content* pool = nullptr;
};
PatchServices patchServicesOf(qxDSP* parent);

// Hands the creators of the recorder, audio input, metronome, tuning
// reference, convolution rotary speaker, oscilloscope and chord display to
// the module factory.
void registerUtilityEffects();

} // namespace Zel::Q2
