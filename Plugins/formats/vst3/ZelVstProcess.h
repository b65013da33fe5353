#pragma once
#include "ZelAudioEffect.h"
#include "ZelVstIdle.h"
#include "ZelVstInterfaces.h"

#include "zelPluginInterfaces.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "realtime/SpscRing.h"

class CTessalinePlugin;

namespace zelVst {

class ZelVstController;

// The VST 3 audio processor. Creates the instance's plug-in object at
// initialise and reaches it only through its interfaces; offers it the
// automation (2) and DSP-parent (1003) interfaces through its host side.
//
// Threads: initialize, terminate, set-up, state, connect and the run-loop
// idle on the host's UI thread; process on the audio thread, which takes no
// lock and reads only what initialise and set-up prepared.
class ZelVstProcess : public AudioEffect, public IZelVstProcessor, public IZelVst2Interface {
public:
    ZelVstProcess();
    ~ZelVstProcess() override;
    static Steinberg::FUnknown* createInstance(void*);

    // IPluginBase
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API terminate() SMTG_OVERRIDE;
    // IComponent
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) SMTG_OVERRIDE;
    // IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API getLatencySamples() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) SMTG_OVERRIDE;
    // IConnectionPoint: tells the controller on the other side which processor it is paired with.
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) SMTG_OVERRIDE;
    // IZelVstProcessor
    Steinberg::tresult PLUGIN_API setStateEx(Steinberg::IBStream* state, Steinberg::TBool isPreset) SMTG_OVERRIDE;
    void PLUGIN_API setHostCallback(void* callback) SMTG_OVERRIDE { hostCallback = callback; }
    void PLUGIN_API setHostEffect(void* effect) SMTG_OVERRIDE { hostEffect = effect; }
    // IZelVst2Interface
    intptr_t PLUGIN_API vendorSpecific(Steinberg::int32 index, intptr_t value, void* ptr, float opt) SMTG_OVERRIDE;

    OBJ_METHODS(ZelVstProcess, AudioEffect)
    DEFINE_INTERFACES
        DEF_INTERFACE(IZelVstProcessor)
        DEF_INTERFACE(IZelVst2Interface)
    END_DEFINE_INTERFACES(AudioEffect)
    REFCOUNT_METHODS(AudioEffect)

    // What the paired controller uses (UI thread).
    uint64_t getKey() const { return key; }
    Steinberg::FUnknown* getHostContext() const { return instanceContext; }
    CTessalinePlugin* getPlugin() const { return plugin; }
    zelPlugin::IDSPInterface* getDsp() const { return dsp; }
    zelPlugin::IRTASGUIInterface* getEditor() const { return editor; }
    zelPlugin::IMIDIInterface* getMidi() const { return midi; }
    // Recursive: a host may call back into the instance from a notification sent under it.
    std::recursive_mutex& instanceLock() { return lock; }
    float scaleFor(int32_t index) const;
    IdleTimer* getIdleTimer() const { return idleTimer.get(); }
    int32_t getOutputBusCount() const { return outputBusCount; }
    bool isSynthEffect() const { return synthEffect; }
    int32_t getPendingResizes() const { return pendingResizes; }

    // The idle's two halves (see IdleTimer); each takes the instance lock.
    void fullIdle();
    void dspIdle();
    // UI thread: tells the host, through the controller's handler, the
    // values of the parameters that changed inside process (learned
    // controllers) since the last call: the value each holds now, so an
    // older change never undoes a newer one. The idle and the controller's
    // host entries call it.
    void flushEdits();

    // The host side the plug-in object reaches: automation and DSP parent.
    class HostSide : public zelPlugin::CExternalInterfaceAdapter,
                     public zelPlugin::IDSPParentInterface,
                     public zelPlugin::IAutomationInterface {
    public:
        explicit HostSide(ZelVstProcess& owner) : owner(owner) {}
        bool setProperty(uint32_t id, const void* data, uint32_t size) override;
        void* getProperty(uint32_t, int32_t* size) override
        {
            if (size)
                *size = 0;
            return nullptr;
        }
        uint32_t getPropertyId(int32_t) override { return 0; }
        void childParameterChanged(zelPlugin::IDSPInterface* child, int32_t index, float value) override;
        void childParameterTouched(zelPlugin::IDSPInterface*, int32_t) override {}
        void beginEdit(int32_t index) override;
        void performEdit(int32_t index, float value) override;
        void endEdit(int32_t index) override;
        bool requestAutomation(int32_t) override { return false; }
        void setProgramName(const char* text) override;
        void programChanged() override;

    private:
        ZelVstProcess& owner;
    };
    HostSide& getHostSide() { return hostSide; }

private:
    struct Edit {
        int32_t index;
        float value;
    };
    void releaseBinding();
    void allocateBuffers(int32_t frames);
    Steinberg::Vst::IComponentHandler* componentHandler() const;
    ZelVstController* controller() const;
    // A parameter change the host learns of: inside process as an output
    // parameter change of the block and through the ring (for the
    // controller's flushEdits), on other threads through the ring, on the
    // UI thread directly. value is normalised.
    void reportEdit(int32_t index, float value);

    // process helpers
    void updateTransport(Steinberg::Vst::ProcessData& data);
    Steinberg::int32 nextItem(Steinberg::Vst::ProcessData& data, Steinberg::int32 eventIndex,
                              Steinberg::int32& queue, Steinberg::Vst::ParamID& id, double& value, int& kind);
    void applyPoint(Steinberg::Vst::ParamID id, double value);
    void renderTo(Steinberg::Vst::ProcessData& data, Steinberg::int32 end);
    void enterWindow(Steinberg::Vst::ProcessData& data, Steinberg::int32 start);
    void clearOutputs(Steinberg::Vst::ProcessData& data);
    void sendOutputMidi(Steinberg::Vst::ProcessData& data);

    HostSide hostSide{*this};
    Steinberg::FUnknown* instanceContext = nullptr;
    CTessalinePlugin* plugin = nullptr;
    zelPlugin::IStreamInfoInterface* streamInfo = nullptr;
    zelPlugin::IDSPInterface* dsp = nullptr;
    zelPlugin::IRTASGUIInterface* editor = nullptr;
    zelPlugin::IMIDIInterface* midi = nullptr;
    void* hostCallback = nullptr;
    void* hostEffect = nullptr;
    uint64_t key = 0;
    std::thread::id uiThread;
    std::recursive_mutex lock;
    Steinberg::IPtr<IdleTimer> idleTimer;

    int32_t inputPairs = 1;
    int32_t outputBusCount = 1;
    int32_t mainChannels = 2;
    bool synthEffect = false;
    int32_t dspParameterCount = 0;
    std::vector<float> scales;

    // Transport memory.
    int32_t lastPlaying = 0;
    double lastTempo = 0.0;
    double lastBarLength = 0.0;

    int32_t lastWidth = 0;
    int32_t lastHeight = 0;
    int32_t pendingResizes = 0;

    // Scratch and two input copies of bufferFrames each, in one allocation.
    std::unique_ptr<float[]> buffers;
    int32_t bufferFrames = 0;
    std::vector<Steinberg::int32> queuePositions; // capacity reserved at initialise
    std::atomic<bool> active{false};

    // Per block (audio thread).
    Steinberg::int32 blockFrames = 0;
    Steinberg::int32 current = 0;
    Steinberg::int32 windowStart = 0;
    Steinberg::int32 windowEnd = 0;
    float* inputs[2] = {};
    bool inputsCopied = false;
    Steinberg::Vst::IParameterChanges* blockOutputs = nullptr;
    // The thread inside process, while it is.
    std::atomic<std::thread::id> processingThread{};

    zel::SpscRing<Edit, 1024> edits;
    // A change the full ring could not take: flushEdits reports every parameter.
    std::atomic<bool> editsOverflowed{false};
    bool flushingEdits = false; // UI thread
};

} // namespace zelVst
