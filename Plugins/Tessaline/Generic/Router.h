#pragma once
#include "qxDSP.h"
#include "zelInterfaceComponent.h"

#include <QObject>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class Dispatcher;

// The names a cast request answers with each base.
Q_DECLARE_INTERFACE(qxObserver, "qxObserver")
Q_DECLARE_INTERFACE(zel::CInterfaceComponent, "zel::CInterfaceComponent")
Q_DECLARE_INTERFACE(zelPlugin::IDSPInterface, "zelPlugin::IDSPInterface")

// Stands between the host side of an instance and its DSP: forwards
// processing, parameters and properties, numbers the DSP's parameters and
// the extra ones flat, turns the editor's gestures into host automation and
// keeps the automation-light states.
//
// Audio thread: process, the parameter calls, sendMidi, midiEvent and the
// DSP's kind-2 notifications. GUI thread: the slots, setAutomationState,
// connectDsp, setStreamInfo and idle.
class Router : public QObject,
               public qxObserver,
               public zel::CInterfaceComponent,
               public zelPlugin::IDSPInterface,
               public zelPlugin::IMIDIInterface {
    Q_OBJECT
    Q_INTERFACES(qxObserver zel::CInterfaceComponent zelPlugin::IDSPInterface)
public:
    // A parameter of a nested DSP shown behind the DSP's own ones.
    struct ExtraParameter {
        zelPlugin::IDSPInterface* dsp = nullptr;
        int32_t index = 0;
        float (*toChild)(float) = nullptr;   // host value to the nested DSP's
        float (*fromChild)(float) = nullptr; // and back
        qxParameterDescriptor descriptor{};
        bool touched = false;

        void set(float v) const { dsp->setParameter(index, toChild ? toChild(v) : v); }
        float get() const
        {
            const float v = dsp->getParameter(index);
            return fromChild ? fromChild(v) : v;
        }
    };

    explicit Router(zelPlugin::IDSPParentInterface* parent);
    ~Router() override;

    void setDispatcher(Dispatcher* d) { dispatcher = d; }
    Dispatcher* getDispatcher() const { return dispatcher; }
    void setAutomation(zelPlugin::IAutomationInterface* a) { automation = a; }
    zelPlugin::IDSPInterface* getDsp() const { return dsp; }

    // Releases a DSP connected before and joins the new one's observer chain.
    void connectDsp(zelPlugin::IDSPInterface* dsp);
    int32_t indexOfParameter(zelPlugin::IDSPInterface* dsp, int32_t index) const;
    void setAutomationState(int32_t flat, int32_t state);
    void notifyAllParameters();
    const std::vector<int32_t>& getAutomationStates() const { return automationStates; }

    // IDSPParentInterface
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    uint32_t getPropertyId(int32_t n) override;
    void childParameterChanged(zelPlugin::IDSPInterface* child, int32_t index, float value) override;
    void childParameterTouched(zelPlugin::IDSPInterface* child, int32_t index) override;

    // IDSPInterface
    void release() override;
    void setStreamInfo(zelPlugin::IStreamInfoInterface* info) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    intptr_t reserved1(int32_t index, intptr_t value, void* data, float opt) override;
    intptr_t reserved2(int32_t index, intptr_t value, void* data, float opt) override;
    int32_t getNumParameters(bool all) override;
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    float getParameterValueOffset(int32_t index, int32_t* valid) override;
    bool isParameterAutomatable(int32_t index) override;
    int32_t getChildParameterIndex(zelPlugin::IDSPInterface* child, int32_t childIndex) override;

    // IMIDIInterface
    void sendMidi(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    // Also the observer's idle: the DSP's MIDI idle.
    void idle() override;
    const uint8_t* reserved1(int32_t index, int32_t frames, int32_t* out) override;

    // qxObserver
    void notify(qxDSP* dsp, int32_t code, int32_t index, float value, void* data, int32_t size) override;

    // Connects the Dispatcher's gesture signals to the slots below.
    void connectDispatcher(Dispatcher* d);

public Q_SLOTS:
    void touchParameter(zelPlugin::IDSPInterface* dsp, long index);
    void editParameter(zelPlugin::IDSPInterface* dsp, long index, float value);
    void releaseParameter(zelPlugin::IDSPInterface* dsp, long index);
    void activateCompareLight();
    void resendAutomationState(zelPlugin::IDSPInterface* dsp, long index);
    void resetAutomationLightsFromCache();
    void onSomeValueChanged(zelPlugin::IDSPInterface* dsp, long index);

protected:
    // The DSP's public parameter count; 0 without a DSP.
    int32_t dspCount();
    // Flat index of an editor gesture's pair, -1 when none; *extra is the
    // extra parameter it stands for, if any.
    int32_t gestureIndex(zelPlugin::IDSPInterface* dsp, long index, ExtraParameter** extra);
    void reportGeneralChange();
    // begin (held) or end edit of a gesture's parameter.
    void holdParameter(zelPlugin::IDSPInterface* dsp, long index, bool held);

    Dispatcher* dispatcher = nullptr;
    zelPlugin::IAutomationInterface* automation = nullptr;
    zelPlugin::IDSPInterface* dsp = nullptr;
    zelPlugin::IDSPParentInterface* parent;
    std::vector<std::unique_ptr<ExtraParameter>> extras;
    std::map<int32_t, std::unique_ptr<qxParameterDescriptor>> overrides;
    std::vector<int32_t> automationStates;
    std::atomic<bool> suppressed{false};
};

