#pragma once
#include "zelPluginInterfaces.h"

#include <atomic>
#include <cstdint>

class PresetBrowser;

namespace zelPresetBrowser {

// How the program interfaces below reach the browser.
class IPresetBrowserGetter {
public:
    virtual ~IPresetBrowserGetter() = default;
    virtual PresetBrowser* getPresetBrowser() = 0;
};

// Host program changes. On the GUI thread a change is applied at once; from
// any other thread the index is stored (the newest wins) and applied by
// applyPendingProgram on the GUI thread, so the host's thread never waits.
class ProgramChangeDefaultImpl : public zelPlugin::IProgramChangeInterface, public virtual IPresetBrowserGetter {
public:
    bool setProgram(int32_t index) override;
    int32_t getProgram() override;
    // GUI thread: the stored change, if any.
    void applyPendingProgram();
    int32_t pendingProgram() const { return pending.load(std::memory_order_acquire); }

private:
    std::atomic<int32_t> pending{-1};
};

// Program names and relative paths, read under the browser's mutex. Any thread.
class ProgramListDefaultImpl : public zelPlugin::IProgramListInterface, public virtual IPresetBrowserGetter {
public:
    int32_t getProgramCount() override;
    bool getProgramName(int32_t index, char* buffer, uint32_t* length) override;
    // The relative path without extension.
    bool getProgramText2(int32_t index, char* buffer, uint32_t* length) override;
    bool getProgramPath(int32_t index, char* buffer, uint32_t* length) { return getProgramText2(index, buffer, length); }

    // Copies text (UTF-8) into a buffer of *length bytes, cut and terminated
    // when it does not fit (*length unchanged), else with its terminator and
    // *length set to its size. An empty text gives *length 0 and false.
    static bool copyText(const char* text, uint32_t textSize, char* buffer, uint32_t* length);
};

class LoadDefaultPresetImpl : public virtual IPresetBrowserGetter {
public:
    virtual ~LoadDefaultPresetImpl() = default;
    // The preset "Default", else the first; nothing without presets.
    virtual void loadDefaultPreset();
};

} // namespace zelPresetBrowser
