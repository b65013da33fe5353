#pragma once
#include "Vst2Interface.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

// A VST 2 effect in front of a VST 3 processor and controller: the host's
// dispatcher, parameter, program, chunk, editor and process calls become
// VST 3 calls. The wrapper is the host context of both objects, the
// controller's component handler and, while the editor is open, the view's
// frame and run loop (serviced by effEditIdle).
//
// Threads: the dispatcher on the host's UI thread, except effProcessEvents
// which comes with processReplacing on the audio thread; setParameter from
// either. The audio thread touches only what set-up prepared.
namespace zelVst {

class Vst2Wrapper : public Steinberg::Vst::IHostApplication, public Steinberg::Vst::IComponentHandler {
public:
    Vst2Wrapper(Steinberg::Vst::IAudioProcessor* processor, Steinberg::Vst::IEditController* controller,
                vst2::audioMasterCallback host, vst2::VstInt32 uniqueId);
    virtual ~Vst2Wrapper();
    Vst2Wrapper(const Vst2Wrapper&) = delete;
    Vst2Wrapper& operator=(const Vst2Wrapper&) = delete;

    // Initialises and connects both objects, learns buses and parameters and
    // fills the effect record; false leaves the wrapper to be deleted.
    bool init();
    vst2::AEffect* effect() { return &record; }
    static Vst2Wrapper* of(vst2::AEffect* effect);

    void setNames(const std::string& effectName, const std::string& vendor, const std::string& subCategories);

    // FUnknown: the wrapper is owned by its effect record, not counted.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    // IHostApplication
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;
    // IComponentHandler: the controller's edits reach the host as automation.
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;

    // The host's callback; 0 without one.
    vst2::VstIntPtr callHost(vst2::VstInt32 opcode, vst2::VstInt32 index = 0, vst2::VstIntPtr value = 0,
                             void* ptr = nullptr, float opt = 0.0f);

    Steinberg::Vst::IAudioProcessor* getProcessor() const { return processor; }
    Steinberg::Vst::IEditController* getController() const { return controller; }
    Steinberg::IPlugView* getView() const { return view; }
    // Handlers of the frame's run loop, for the tests.
    size_t runLoopTimerCount() const { return timers.size(); }
    size_t runLoopHandlerCount() const { return handlers.size(); }

protected:
    virtual vst2::VstIntPtr dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr,
                                     float opt);
    virtual vst2::VstInt32 canDo(const char* text);
    virtual vst2::VstIntPtr effectVendorSpecific(vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr, float opt);
    virtual void setProgram(vst2::VstInt32 index);
    // The program's name into text (size bytes); false when there is none.
    virtual bool programName(vst2::VstInt32 index, char* text, size_t size);

    vst2::VstInt32 currentProgram = 0;
    bool hasEventInput = false;
    bool hasEventOutput = false;

private:
    class Frame;

    // Fixed-capacity lists the audio thread fills from the host's events.
    struct Queue : Steinberg::Vst::IParamValueQueue {
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void**) override
        {
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return count; }
        Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset,
                                               Steinberg::Vst::ParamValue& value) override;
        Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 offset, Steinberg::Vst::ParamValue value,
                                               Steinberg::int32& index) override;
        Steinberg::Vst::ParamID id = 0;
        Steinberg::int32 count = 0;
        std::array<Steinberg::int32, 64> offsets{};
        std::array<Steinberg::Vst::ParamValue, 64> values{};
    };
    struct Changes : Steinberg::Vst::IParameterChanges {
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void**) override
        {
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
        Steinberg::int32 PLUGIN_API getParameterCount() override { return count; }
        Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
        Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                      Steinberg::int32& index) override;
        void add(Steinberg::Vst::ParamID id, Steinberg::int32 offset, Steinberg::Vst::ParamValue value);
        Steinberg::int32 count = 0;
        std::array<Queue, 64> queues{};
    };
    struct Events : Steinberg::Vst::IEventList {
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void**) override
        {
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
        Steinberg::int32 PLUGIN_API getEventCount() override { return count; }
        Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
        Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override;
        Steinberg::int32 count = 0;
        std::array<Steinberg::Vst::Event, 1024> events{};
    };

    static vst2::VstIntPtr dispatcherProc(vst2::AEffect* e, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                          vst2::VstIntPtr value, void* ptr, float opt);
    static void processReplacingProc(vst2::AEffect* e, float** inputs, float** outputs, vst2::VstInt32 frames);
    static void processProc(vst2::AEffect* e, float** inputs, float** outputs, vst2::VstInt32 frames);
    static void setParameterProc(vst2::AEffect* e, vst2::VstInt32 index, float value);
    static float getParameterProc(vst2::AEffect* e, vst2::VstInt32 index);

    void processReplacing(float** inputs, float** outputs, vst2::VstInt32 frames);
    void reportOutputChanges();
    void processEvents(const vst2::VstEvents* events);
    void midiEvent(const vst2::VstMidiEvent& e);
    void updateContext();
    void setParameter(vst2::VstInt32 index, float value);
    void syncControllerParameters();
    void mains(bool on);
    vst2::VstIntPtr getChunk(void** data);
    vst2::VstIntPtr setChunk(const void* data, vst2::VstIntPtr size, bool isPreset);
    bool editOpen(void* window);
    void editClose();
    void editIdle();
    bool ensureView();
    int32_t programCount() const;
    std::string parameterText(vst2::VstInt32 index, int what);
    int32_t indexOf(Steinberg::Vst::ParamID id) const;

    vst2::AEffect record{};
    vst2::audioMasterCallback host = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr; // referenced
    Steinberg::Vst::IComponent* component = nullptr;      // referenced
    Steinberg::Vst::IEditController* controller = nullptr; // referenced
    Steinberg::Vst::IConnectionPoint* processorPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
    Steinberg::FUnknown* hostClasses = nullptr; // the SDK's host application: messages and attributes
    bool initialised = false;

    std::string effectName, vendorName, subCategories;
    std::vector<Steinberg::Vst::ParamID> parameterIds;
    std::unique_ptr<std::atomic<float>[]> parameterValues;
    std::unique_ptr<std::atomic<bool>[]> pendingForProcess;
    std::unique_ptr<std::atomic<bool>[]> pendingForController;
    // MIDI controller (0..129) per channel to parameter; -1 unmapped.
    std::array<Steinberg::int32, 16 * 130> midiMapping{};

    double sampleRate = 44100.0;
    Steinberg::int32 blockSize = 1024;
    std::atomic<bool> active{false};
    std::vector<Steinberg::Vst::AudioBusBuffers> inputBuses, outputBuses;
    std::vector<float*> inputPointers, outputPointers;
    Steinberg::Vst::ProcessContext context{};
    Steinberg::Vst::ProcessData data{};
    Changes changes;
    // What the processor changed itself in a block (learned controllers):
    // the host hears it through its automation call.
    Changes outputChanges;
    Events events;
    float* silence = nullptr;
    std::vector<float> silentBuffer;

    std::string chunk;
    vst2::ERect editorRect{};
    Steinberg::IPlugView* view = nullptr; // referenced while the editor is open
    std::unique_ptr<Frame> frame;
    std::vector<Steinberg::Linux::ITimerHandler*> timers;
    std::vector<std::pair<Steinberg::Linux::IEventHandler*, Steinberg::Linux::FileDescriptor>> handlers;
};

} // namespace zelVst
