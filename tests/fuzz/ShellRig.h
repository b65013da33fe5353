#pragma once
// The family shell as a product wires it, without a product: the family DSP
// with a child module ("Reverb") behind a Router, the MIDI assignments and
// the plug-in object; the host parent hands flat-indexed values back to the
// Router as the VST 3 processor does. What the fuzz targets then do with
// what got in: write it and read it back, move every controller, show every
// parameter's text and play one short block.
#include "InstanceAssignments.h"
#include "Router.h"
#include "TessalineDSP.h"
#include "TessalinePlugin.h"
#include "ToolkitFixtures.h"
#include "qxParameterType.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

class ShellHost : public zelPlugin::IDSPParentInterface {
public:
    bool setProperty(uint32_t, const void*, uint32_t) override { return false; }
    void* getProperty(uint32_t, int32_t*) override { return nullptr; }
    uint32_t getPropertyId(int32_t) override { return 0; }
    void childParameterChanged(zelPlugin::IDSPInterface*, int32_t index, float value) override
    {
        if (router && index >= 0)
            router->setParameter(index, value);
    }
    void childParameterTouched(zelPlugin::IDSPInterface*, int32_t) override {}
    Router* router = nullptr;
};

struct ShellRig {
    ShellRig()
    {
        info.setSampleRate(48000.0f);
        info.setBlockSize(64);
        info.setNumOutputs(2);
        dsp = new CTessalineDSP(&host, &info);
        child = new toolkittest::TestDSP("Reverb", dsp);
        router = new Router(&host);
        host.router = router;
        router->connectDsp(dsp);
        router->setStreamInfo(&info);
        plugin.setDspSide(router);
        plugin.setDsp(dsp);
        assignments = new InstanceAssignments(&host, router, dsp, plugin.getDspCell());
        plugin.setAssignments(assignments);
    }
    ~ShellRig()
    {
        plugin.setAssignments(nullptr);
        plugin.setDspSide(nullptr);
        delete child;
        router->release();
    }
    ShellRig(const ShellRig&) = delete;
    ShellRig& operator=(const ShellRig&) = delete;

    // The records written read back into the same records.
    void roundTripAssignments()
    {
        const QByteArray written = assignments->write();
        if (!written.isEmpty() && !assignments->readFromBytes(written))
            std::abort();
        if (assignments->write() != written)
            std::abort();
    }

    // Every controller at both ends and the middle, on channel 1; what the
    // learned ones move stays a number.
    void moveControllers()
    {
        for (uint8_t value : {uint8_t(0), uint8_t(64), uint8_t(127)})
            for (uint8_t cc = 0; cc < 128; ++cc) {
                const uint8_t m[3] = {0xB0, cc, value};
                assignments->midiEvent(m, 0, 1);
            }
        for (zelPlugin::IDSPInterface* d : {static_cast<zelPlugin::IDSPInterface*>(router),
                                            static_cast<zelPlugin::IDSPInterface*>(child)})
            for (int32_t i = 0; i < d->getNumParameters(false); ++i)
                if (!std::isfinite(d->getParameter(i))) {
                    std::fprintf(stderr, "parameter %d of %s holds %g\n", int(i), d == child ? "the child" : "the DSP",
                                 double(d->getParameter(i)));
                    std::abort();
                }
    }

    void showParameters()
    {
        for (zelPlugin::IDSPInterface* d : {static_cast<zelPlugin::IDSPInterface*>(router),
                                            static_cast<zelPlugin::IDSPInterface*>(child)}) {
            const int32_t n = d->getNumParameters(false);
            for (int32_t i = 0; i < n && i < 256; ++i) {
                const qxParameterDescriptor* p = d->getParameterDescriptor(i);
                char text[128] = {};
                if (p && p->type)
                    p->type->getValueText(text, sizeof text, d->getParameter(i));
            }
        }
    }

    void play()
    {
        float left[32] = {}, right[32] = {};
        float* channels[] = {left, right};
        uint32_t flags = zelPlugin::kProcessClearOutputs;
        router->process(nullptr, channels, 32, &flags, 0);
    }

    qxStreamInfo info;
    ShellHost host;
    CTessalineDSP* dsp;
    toolkittest::TestDSP* child;
    Router* router;
    CTessalinePlugin plugin{nullptr};
    InstanceAssignments* assignments;
};

} // namespace fuzz
