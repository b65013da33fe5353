// The VST 2 chunk as a host hands it back through effSetChunk: the first
// byte says bank or program (bit 0) and plain or scaled parameters (bit 1),
// the rest is the chunk. A fresh effect
// over the fake plug-in objects takes every input; afterwards the host
// reads the chunk back and sets it again, reads every parameter and its
// text, and plays one short block.
#include "FuzzInput.h"
// HostFixtures.h takes std::exchange from the includes before it.
#include <utility>

#include "VstRig.h"
#include "ZELVst2Wrapper.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vsttest;
using namespace vst2;

namespace {

VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
{
    static VstTimeInfo time = [] {
        VstTimeInfo t{};
        t.sampleRate = 44100.0;
        t.tempo = 120.0;
        t.flags = kVstTempoValid | kVstTransportPlaying;
        return t;
    }();
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetProductString:
        std::snprintf(static_cast<char*>(ptr), 64, "%s", "Fuzzhost");
        return 1;
    case audioMasterAutomate:
        return 1;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&time);
    default:
        return 0;
    }
}

// The fakes and two test configurations: the second names a product whose
// controller scales parameters by their types.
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
};

VstIntPtr call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
               float opt = 0.0f)
{
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static Setup setup;
    setup.use(data[0] & 2);
    AEffect* e = zelVst::createEffectInstance(&hostCallback);
    if (!e)
        std::abort();
    call(e, effOpen);

    const std::unique_ptr<char[]> bytes = fuzz::exactCopy(data + 1, size - 1);
    const bool program = data[0] & 1;
    call(e, effSetChunk, program ? 1 : 0, VstIntPtr(size - 1), bytes.get());

    // What the effect gives back, it takes again.
    void* saved = nullptr;
    const VstIntPtr savedSize = call(e, effGetChunk, program ? 1 : 0, 0, &saved);
    if (savedSize <= 0 || !saved)
        std::abort();
    const std::string copy(static_cast<const char*>(saved), size_t(savedSize));
    if (call(e, effSetChunk, program ? 1 : 0, VstIntPtr(copy.size()), const_cast<char*>(copy.data())) != 1)
        std::abort();

    for (VstInt32 i = 0; i < e->numParams; ++i) {
        // A VST 2 host reads values within 0..1.
        const float v = e->getParameter(e, i);
        if (!(v >= 0.0f && v <= 1.0f)) {
            std::fprintf(stderr, "parameter %d reads %g\n", int(i), double(v));
            std::abort();
        }
        char text[256] = {};
        call(e, effGetParamDisplay, i, 0, text);
        call(e, effGetParamLabel, i, 0, text);
    }

    call(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    call(e, effSetBlockSize, 0, 64);
    call(e, effMainsChanged, 0, 1);
    call(e, effStartProcess);
    float left[32] = {}, right[32] = {}, silent[32] = {};
    float* outs[2] = {left, right};
    float* ins[4] = {silent, silent, silent, silent};
    e->processReplacing(e, ins, outs, 32);
    fuzz::touch(left, sizeof left);
    call(e, effStopProcess);
    call(e, effMainsChanged, 0, 0);
    call(e, effClose);
    return 0;
}
