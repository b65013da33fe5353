// The VST 3 state as a host hands it back: the first byte picks the door
// (processor setState, processor preset state, controller setState,
// controller setComponentState) and the product (plain, or one whose
// parameters are scaled), the rest is the stream. A fresh instance
// over the fake plug-in objects takes every input; afterwards both sides
// write their state, the processor takes what it wrote, the host reads
// every parameter and its text, and one short block plays.
#include "FuzzInput.h"
// HostFixtures.h takes std::exchange from the includes before it.
#include <utility>

#include "VstRig.h"

#include "public.sdk/source/common/memorystream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace vsttest;

namespace {

// The fakes and two test configurations, once per process: the second
// names a product whose controller scales parameters by their types.
struct Setup {
    Setup()
    {
        registerFakes();
        scaled = new TestConfig("Sorvik Fuzz");
        plain = new TestConfig;
        zelVst::loadPluginIdentity();
    }
    void use(bool scaledNames) { zelVst::setPluginConfigPath((scaledNames ? scaled : plain)->path()); }
    TestConfig* scaled;
    TestConfig* plain;
    IPtr<TestHost> host = owned(new TestHost);
};

std::string save(IComponent* c)
{
    IPtr<MemoryStream> s = owned(new MemoryStream);
    return c->getState(s) == kResultOk ? std::string(s->getData(), size_t(s->getSize())) : std::string();
}
std::string save(IEditController* c)
{
    IPtr<MemoryStream> s = owned(new MemoryStream);
    return c->getState(s) == kResultOk ? std::string(s->getData(), size_t(s->getSize())) : std::string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static Setup setup;
    setup.use(data[0] & 4);
    Instance vst(setup.host);
    if (!vst.initialised || !vst.controllerReady)
        std::abort();

    const std::unique_ptr<char[]> bytes = fuzz::exactCopy(data + 1, size - 1);
    IPtr<MemoryStream> stream = owned(new MemoryStream(bytes.get(), TSize(size - 1)));
    switch (data[0] & 3) {
    case 0:
        vst.processor->setState(stream);
        break;
    case 1:
        vst.processor->setStateEx(stream, true);
        break;
    case 2:
        vst.controller->setState(stream);
        break;
    default:
        vst.controller->setComponentState(stream);
        break;
    }

    // What either side writes, the processor reads back.
    const std::string written = save(vst.processor);
    fuzz::touch(written.data(), written.size());
    const std::string fromController = save(vst.controller);
    fuzz::touch(fromController.data(), fromController.size());
    {
        IPtr<MemoryStream> again =
            owned(new MemoryStream(const_cast<char*>(written.data()), TSize(written.size())));
        if (vst.processor->setState(again) != kResultOk)
            std::abort();
    }

    // The plug-in's own parameters come first, the MIDI-mapping ones after.
    for (int32 i = 0; i < std::min(vst.controller->getParameterCount(), 16); ++i) {
        ParameterInfo info{};
        if (vst.controller->getParameterInfo(i, info) != kResultOk)
            continue;
        // A host reads normalised values: finite and within 0..1.
        const ParamValue v = vst.controller->getParamNormalized(info.id);
        if (!(v >= 0.0 && v <= 1.0)) {
            std::fprintf(stderr, "parameter %u reads %g\n", unsigned(info.id), v);
            std::abort();
        }
        String128 text{};
        vst.controller->getParamStringByValue(info.id, v, text);
    }

    vst.start(44100.0, 64);
    Block block(64);
    block.events.noteOn(0, 60, 0.8f);
    block.changes.add(0, 3, 0.5);
    vst.processor->process(block.frames(32));
    fuzz::touch(block.left.data(), 32 * sizeof(float));
    return 0;
}
