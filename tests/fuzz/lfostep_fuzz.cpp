// LFO step data: a saved blob restored through the modulator's setter, then
// read back and run, as a patch's step data is restored.
#include "FuzzInput.h"
#include "zelLfo.h"

#include <cstdint>

using namespace Zel::Q2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const auto bytes = fuzz::exactCopy(data, size);
    ModulatorParams params;
    params.setTiming(48000.0f, 1500.0f);
    (void)params.setData(bytes.get(), int(size));
    int length = 0;
    const uint8_t* stored = params.getData(&length);
    fuzz::touch(stored, size_t(length));
    // The shape the blob left drives a voice's LFO through a few cycles.
    params._stepMode = true;
    params._rate = 1.0f;
    params.updateRate();
    Lfo lfo;
    float v = lfo.start(params, true);
    for (int i = 0; i < 4000; ++i)
        v += lfo.tick();
    fuzz::touch(&v, sizeof v);
    ModulatorParams again;
    (void)again.setData(stored, length);
    return 0;
}
