#pragma once
#include "realtime/RelaxedAtomic.h"
#include "qxParameterType.h"
#include "zelNode.h"
#include "zelPluginInterfaces.h"

#include <cstdint>
#include <map>
#include <string>

class qxDSP;
class qxStreamInfo;

// Channels a module's process call is handed: the 8 logical channels of a bus.
constexpr int32_t kMaxProcessChannels = 8;

// One parameter's static record. Tables are arrays of these, addressed by
// parameter index.
struct qxParameterDescriptor {
    int32_t index;              // the row; 'mute' and 'solo' rows carry their four-character code
    const char* id;             // attribute name and patch XML element; null for none
    int32_t kind;               // 0, or 'text', 'butn', 'offs'
    float defaultValue;         // normalised
    const char* label;          // display name
    const qxParameterType* type; // null for text rows
    const char* help;
    int32_t flags;              // ParameterFlags
};

enum ParameterFlags : int32_t {
    kParameterNotAutomatable = 1 << 0,
    kParameterRouting = 1 << 1, // bus, channel, key range, mute and solo rows
};

// Receives a DSP's notifications; the DSP owns and deletes it.
class qxObserver {
public:
    enum Code : int32_t {
        kGoingAway = 0,   // index -1: the DSP is being released
        kValueChanged = 1,
        kChangedByDSP = 2,
        kUserNotification = 5,
    };
    virtual void notify(qxDSP* dsp, int32_t code, int32_t index, float value, void* data, int32_t size) = 0;
    virtual void idle() {}
    virtual bool wantsImmediateNotification() { return false; }
    virtual ~qxObserver() = default;
};

// Root of every DSP node class: a node with the default property answers.
class qxDSP_Parent : public zel::Node, public virtual zelPlugin::IDSPParentInterface {
public:
    explicit qxDSP_Parent(zel::INode* parent = nullptr) : zel::Node(parent) {}
    ~qxDSP_Parent() override = default;

    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    uint32_t getPropertyId(int32_t n) override;
    void childParameterChanged(zelPlugin::IDSPInterface* child, int32_t index, float value) override;
    void childParameterTouched(zelPlugin::IDSPInterface* child, int32_t index) override;
};

// The DSP node base of engine modules: owns the parameter values, binds a
// static descriptor table and hands out one qxParameter attribute per
// identifier.
class qxDSP : public qxDSP_Parent, public zelPlugin::IDSPInterface, public zelPlugin::IMIDIInterface {
public:
    // The attribute for one parameter: the owning module and the index.
    class qxParameter : public zel::INode::IAttribute {
    public:
        qxParameter(zelPlugin::IDSPInterface* dsp, int32_t index) : _dsp(dsp), _index(index) {}
        zelPlugin::IDSPInterface* getDSP() const { return _dsp; }
        int32_t getIndex() const { return _index; }

    private:
        zelPlugin::IDSPInterface* _dsp;
        int32_t _index;
    };

    // A given owner becomes the parent node and lists the module as a child.
    qxDSP(qxDSP* owner, qxStreamInfo* streamInfo);
    ~qxDSP() override;
    qxDSP(const qxDSP&) = delete;
    qxDSP& operator=(const qxDSP&) = delete;

    // zel::INode
    IAttribute* getAttribute(const std::string& id) const override;
    bool hasAttribute(const std::string& id) const override;

    // Stores the stream information when given; modules extend it to
    // recompute their rate-dependent state.
    virtual bool prepare(qxStreamInfo* streamInfo);
    virtual void reservedHook() {}
    virtual bool reservedQuery() { return true; }
    // Index of the row with that identifier, searching from start to the end
    // and then from 0; -1 when none (or for a null text).
    virtual int32_t findParameterIndex(const char* id, int32_t start);
    virtual void loadDefaultValues();
    virtual void onChildParameterChanged(qxDSP* child, int32_t index, float value);

    // Called once by each module's constructor.
    void bindParameterTable(const qxParameterDescriptor* table, int32_t publicCount, int32_t totalCount);

    // Installs an observer, which the module then owns (a previous one is deleted).
    void setObserver(qxObserver* observer);
    qxObserver* getObserver() const { return observer; }
    qxDSP* getOwner() const { return owner; }
    qxStreamInfo* getStreamInfo() const { return streamInfo; }

    // zelPlugin::IDSPInterface
    void release() override;
    void setStreamInfo(zelPlugin::IStreamInfoInterface* streamInfo) override;
    void transportChanged(uint32_t flags, double amount) override;
    // With kProcessClearOutputs set: clears it and zeroes the outputs of the
    // stream information over the block, at most kMaxProcessChannels.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    intptr_t reserved1(int32_t index, intptr_t value, void* data, float opt) override;
    intptr_t reserved2(int32_t index, intptr_t value, void* data, float opt) override;
    int32_t getNumParameters(bool all) override;
    // Ignored outside 0..totalCount-1; otherwise stored and observed (code 1).
    void setParameter(int32_t index, float value) override;
    // 0 outside 0..totalCount-1.
    float getParameter(int32_t index) override;
    // Null outside 0..totalCount-1 or with no table bound.
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    float getParameterValueOffset(int32_t index, int32_t* valid) override;
    bool isParameterAutomatable(int32_t index) override;
    int32_t getChildParameterIndex(zelPlugin::IDSPInterface* child, int32_t childIndex) override;
    void childParameterChanged(zelPlugin::IDSPInterface* child, int32_t index, float value) override;

    // zelPlugin::IMIDIInterface
    void sendMidi(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void idle() override;
    const uint8_t* reserved1(int32_t index, int32_t frames, int32_t* out) override;

protected:
    qxDSP* owner;
    qxStreamInfo* streamInfo;
    // Written by the host, the UI and the audio thread (assignments), read by all.
    zel::RelaxedAtomic<float>* values = nullptr;
    const qxParameterDescriptor* table = nullptr;
    int32_t publicCount = 0;
    int32_t totalCount = 0;
    std::map<std::string, qxParameter*> parameters;
    qxObserver* observer = nullptr;

private:
    int32_t _valuesSize = 0;
    void clearParameterHandles();
};
