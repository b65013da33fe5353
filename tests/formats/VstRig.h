/*
 * Bundles a processor and a controller built under one host context, with a RecordingHandler
 * installed and the two sides connected to each other, and tears them down in reverse order.
 * VstTest prepares each test: it resets the fake settings, registers the fakes and loads the
 * identity from the fixture's own configuration.
 */
#pragma once
// A processor and its controller under one host context, the fakes
// registered and the test configuration in place.

#include "HostFixtures.h"
#include "PluginFixtures.h"
#include "ZelVstController.h"
#include "ZelVstProcess.h"

#include "pluginterfaces/vst/ivstmessage.h"

#include <gtest/gtest.h>

namespace vsttest {

using zelVst::ZelVstController;
using zelVst::ZelVstProcess;

struct Instance {
    // Initialisation results are kept in flags instead of asserted, so tests can check a failure
    // themselves; passing connect as false leaves both sides unlinked.
    explicit Instance(FUnknown* context, bool connect = true)
    {
        processor = owned(new ZelVstProcess);
        controller = owned(new ZelVstController);
        handler = owned(new RecordingHandler);
        initialised = processor->initialize(context) == kResultOk;
        controllerReady = controller->initialize(context) == kResultOk;
        controller->setComponentHandler(handler);
        if (connect) {
            processor->connect(controller);
            controller->connect(processor);
            connected = true;
        }
    }
    ~Instance()
    {
        // Deactivates first, disconnects only what was connected, then terminates the controller
        // before the processor.
        processor->setActive(false);
        if (connected) {
            processor->disconnect(controller);
            controller->disconnect(processor);
        }
        controller->terminate();
        processor->terminate();
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Returns null when the processor's plug-in isn't a FakePlugin; dsp() dereferences the result,
    // so it needs one.
    FakePlugin* plugin() const { return dynamic_cast<FakePlugin*>(processor->getPlugin()); }
    FakeDSP& dsp() const { return plugin()->dsp; }
    tresult setup(double rate = 44100.0, int32 maxBlock = 4096, int32 sampleSize = kSample32)
    {
        ProcessSetup s{kRealtime, sampleSize, maxBlock, rate};
        return processor->setupProcessing(s);
    }
    // Setup must come before activation, and activation before processing.
    void start(double rate = 44100.0, int32 maxBlock = 4096)
    {
        setup(rate, maxBlock);
        processor->setActive(true);
        processor->setProcessing(true);
    }

    IPtr<ZelVstProcess> processor;
    IPtr<ZelVstController> controller;
    IPtr<RecordingHandler> handler;
    bool initialised = false;
    bool controllerReady = false;
    bool connected = false;
};

// Each test starts with the fakes registered and its own configuration.
class VstTest : public ::testing::Test {
protected:
    // The fixture's config member is already constructed when SetUp runs, so the identity loaded
    // here is this test's own.
    void SetUp() override
    {
        fakeSettings() = FakeSettings{};
        registerFakes();
        zelVst::loadPluginIdentity();
    }
    TestConfig config;
    IPtr<TestHost> host = owned(new TestHost);
};

} // namespace vsttest
