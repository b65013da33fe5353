#pragma once
// A DSP, a host parent and a host automation interface that write what
// reaches them into one log, for the Router's tests.

#include "Router.h"
#include "ToolkitFixtures.h"

#include <functional>
#include <string>
#include <vector>

namespace routertest {

using Log = std::vector<std::string>;

// The ten-row test DSP; a nested pair it maps to flat index 7, a hook run
// inside setStreamInfo, and a count of its deletions.
class RouterDSP : public toolkittest::TestDSP {
public:
    RouterDSP(int* deleted) : TestDSP("RouterDSP"), deleted(deleted) {}
    ~RouterDSP() override
    {
        if (deleted)
            ++*deleted;
    }
    int32_t getChildParameterIndex(zelPlugin::IDSPInterface* child, int32_t childIndex) override
    {
        return child == nested && childIndex == 3 ? 7 : -1;
    }
    void setStreamInfo(zelPlugin::IStreamInfoInterface* info) override
    {
        if (duringPrepare)
            duringPrepare();
        TestDSP::setStreamInfo(info);
    }
    // A parameter change made by the DSP itself.
    void changeByItself(int32_t index)
    {
        if (observer)
            observer->notify(this, qxObserver::kChangedByDSP, index, 0.5f, nullptr, 0);
    }

    zelPlugin::IDSPInterface* nested = nullptr;
    std::function<void()> duringPrepare;
    int* deleted;
};

class RecordingParent : public zelPlugin::IDSPParentInterface {
public:
    explicit RecordingParent(Log& log) : log(log) {}
    bool setProperty(uint32_t, const void*, uint32_t) override { return false; }
    void* getProperty(uint32_t, int32_t*) override { return nullptr; }
    uint32_t getPropertyId(int32_t) override { return 0; }
    void childParameterChanged(zelPlugin::IDSPInterface*, int32_t index, float value) override
    {
        log.push_back("changed " + std::to_string(index) + " " + std::to_string(value));
    }
    void childParameterTouched(zelPlugin::IDSPInterface*, int32_t index) override
    {
        log.push_back("touched " + std::to_string(index));
    }
    Log& log;
};

class RecordingAutomation : public zelPlugin::IAutomationInterface {
public:
    explicit RecordingAutomation(Log& log) : log(log) {}
    void beginEdit(int32_t index) override { log.push_back("begin " + std::to_string(index)); }
    void performEdit(int32_t index, float value) override
    {
        log.push_back("perform " + std::to_string(index) + " " + std::to_string(value));
    }
    void endEdit(int32_t index) override { log.push_back("end " + std::to_string(index)); }
    void setProgramName(const char*) override {}
    void programChanged() override {}
    Log& log;
};

// Records what the Router hands to the editor's widgets.
class RecordingDispatcher : public Dispatcher {
public:
    RecordingDispatcher(qxDSP* root, Log& log) : Dispatcher(root), log(log) {}
    void updateParameter(zelPlugin::IDSPInterface*, int index, int state) override
    {
        log.push_back("light " + std::to_string(index) + " " + std::to_string(state));
    }
    Log& log;
};

} // namespace routertest
