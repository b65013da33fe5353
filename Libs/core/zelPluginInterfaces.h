#pragma once
#include "zelInterfaceComponent.h"
#include "zelObjectRegistry.h"

#include <cstdint>

struct qxParameterDescriptor;

namespace zelPlugin {

class IDSPInterface;
class IStreamInfoInterface;

// Flags of transportChanged.
enum TransportFlags : uint32_t {
    kTransportStopped = 0x02,
    kTransportStarted = 0x04,
    kTransportPositionJumped = 0x08, // amount: the jump in quarter notes
    kTransportTempoChanged = 0x20,
    kTransportBarLengthChanged = 0x40,
};

// The in-out flags word of process.
enum ProcessFlags : uint32_t {
    kProcessInputSilent = 0x01,
    kProcessOutputSilent = 0x02,
    kProcessClearOutputs = 0x04, // outputs not yet written
};

// Properties by four-character id, and parameter news from children.
class IDSPParentInterface {
public:
    virtual ~IDSPParentInterface() = default;
    virtual bool setProperty(uint32_t id, const void* data, uint32_t size) = 0;
    // Null, with size 0, for an id the object does not have.
    virtual void* getProperty(uint32_t id, int32_t* size) = 0;
    // The n-th persistent property's id; 0 after the last.
    virtual uint32_t getPropertyId(int32_t n) = 0;
    virtual void childParameterChanged(IDSPInterface* child, int32_t index, float value) = 0;
    virtual void childParameterTouched(IDSPInterface* child, int32_t index) = 0;
};

// A signal-processing object: stream set-up, block processing and
// normalised parameters.
class IDSPInterface : public virtual IDSPParentInterface {
public:
    ~IDSPInterface() override = default;
    // The owner is done with the module.
    virtual void release() = 0;
    virtual void setStreamInfo(IStreamInfoInterface* streamInfo) = 0;
    virtual void transportChanged(uint32_t flags, double amount) = 0;
    // Renders frames samples from sample offset of each channel. flags is the
    // in-out ProcessFlags word. The engine instance answers the block's ticks.
    virtual int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) = 0;
    // Answer 0 in every module.
    virtual intptr_t reserved1(int32_t index, intptr_t value, void* data, float opt) = 0;
    virtual intptr_t reserved2(int32_t index, intptr_t value, void* data, float opt) = 0;
    virtual int32_t getNumParameters(bool all) = 0;
    virtual void setParameter(int32_t index, float value) = 0;
    virtual float getParameter(int32_t index) = 0;
    virtual const qxParameterDescriptor* getParameterDescriptor(int32_t index) = 0;
    // An offset to show around a control; drawn when *valid is non-zero.
    virtual float getParameterValueOffset(int32_t index, int32_t* valid) = 0;
    virtual bool isParameterAutomatable(int32_t index) = 0;
    // The index under which this module exposes a child's parameter, or -1.
    virtual int32_t getChildParameterIndex(IDSPInterface* child, int32_t childIndex) = 0;
};

// MIDI input: a status byte followed by its data bytes.
class IMIDIInterface {
public:
    virtual ~IMIDIInterface() = default;
    virtual void sendMidi(const uint8_t* bytes, int32_t bus, uint8_t flag) = 0;
    virtual bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) = 0;
    // Housekeeping on the UI thread.
    virtual void idle() = 0;
    // Sets *out to 0 and answers null.
    virtual const uint8_t* reserved1(int32_t index, int32_t frames, int32_t* out) = 0;
};

// The host's stream: rate, block size, channels, musical position and tempo.
// Setters take their value by reference and return the stored value.
class IStreamInfoInterface {
public:
    virtual ~IStreamInfoInterface() = default;
    // Stores the tempo and recomputes both tempo factors; true when it changed.
    virtual bool setTempo(const double& bpm) = 0;
    // Moves the position by frames samples; returns the new position.
    virtual double advance(int32_t frames) = 0;
    virtual float getSampleRate() const = 0;
    virtual float setSampleRate(const float& rate) = 0;
    virtual int32_t getBlockSize() const = 0;
    virtual int32_t setBlockSize(const int32_t& size) = 0;
    virtual int32_t getNumInputs() const = 0;
    virtual int32_t setNumInputs(const int32_t& n) = 0;
    virtual int32_t getNumOutputs() const = 0;
    virtual int32_t setNumOutputs(const int32_t& n) = 0;
    virtual double getPosition() const = 0;
    virtual double setPosition(const double& quarters) = 0;
    virtual double getBarStart() const = 0;
    virtual double setBarStart(const double& quarters) = 0;
    virtual double getBarLength() const = 0;
    virtual double setBarLength(const double& quarters) = 0;
    virtual double getTempo() const = 0;
    // Stores the tempo without recomputing anything.
    virtual double setTempoValue(const double& bpm) = 0;
    virtual double getQuartersPerSample() const = 0;
    virtual double setQuartersPerSample(const double& value) = 0;
    virtual double getSamplesPerQuarter() const = 0;
    virtual double setSamplesPerQuarter(const double& value) = 0;
    virtual bool isPlaying() const = 0;
    virtual bool setPlaying(const bool& playing) = 0;
    virtual void* getBuffer1() const = 0;
    virtual void* getBuffer2() const = 0;
    virtual bool isOffline() const = 0;
    virtual bool setOffline(const bool& offline) = 0;
};

// Host automation of parameters (host side, id 2).
class IAutomationInterface {
public:
    virtual ~IAutomationInterface() = default;
    virtual void beginEdit(int32_t index) = 0;
    virtual void performEdit(int32_t index, float value) = 0;
    virtual void endEdit(int32_t index) = 0;
    // Called with -1 it asks whether the host takes such requests at all.
    virtual bool requestAutomation(int32_t) { return false; }
    virtual void setProgramName(const char* text) = 0;
    virtual void programChanged() = 0;
};

// The editor (id 1005).
class IRTASGUIInterface {
public:
    virtual ~IRTASGUIInterface() = default;
    virtual void release() = 0;
    // Physical pixels.
    virtual void getSize(int32_t* width, int32_t* height) = 0;
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void setMode(int32_t mode) = 0;
    virtual void open(void* parentWindow, int32_t x, int32_t y) = 0;
    virtual void close() = 0;
    virtual void idle() = 0;
    virtual void setParameterValue(int32_t, float) {}
    virtual void setAutomationState(int32_t, int32_t) {}
    // -1 for no parameter at that point.
    virtual int32_t getParameterIndexAt(int32_t, int32_t) { return -1; }
    virtual void invalidate(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void reserved3() {}
    virtual void setApplicationValue(int64_t value) = 0;
    virtual bool setState(const char*, int32_t, bool) { return false; }
    virtual const char* getState(int32_t* bytes)
    {
        if (bytes)
            *bytes = 0;
        return nullptr;
    }
    virtual void reserved4() {}
    virtual void reserved5() {}
    virtual void reserved6() {}
};

// Plug-in information (id 1004). Texts stay owned by the answering object.
class IRTASPluginInfoInterface {
public:
    virtual ~IRTASPluginInfoInterface() = default;
    virtual const char* getVendorName() = 0;
    virtual int32_t getVendorId() = 0;
    virtual const char* getProductName() = 0;
    virtual int32_t getProductId() = 0;
    virtual int32_t getProductVersion() = 0;
    virtual int32_t getProductCategory() = 0;
    virtual int32_t getInputStemFormat() = 0;
    virtual int32_t getOutputStemFormat() = 0;
    virtual int32_t getSidechainStemFormat() = 0;
    virtual const char* getAuxOutputNames() = 0;
    virtual int32_t getNumMidiChannels() = 0;
    virtual const char* getAuxOutputs() = 0;
    virtual int32_t reserved1() { return 0; }
    virtual int32_t getFeatures() = 0;
};

// MIDI posted from other threads to the DSP (id 4), drained on the audio thread.
class IDSPAsyncMidiInterface {
public:
    virtual ~IDSPAsyncMidiInterface() = default;
    virtual bool postMidi(const uint8_t* bytes) = 0;
    virtual void flushMidi(float** context, float** channels, int32_t frames) = 0;
};

// Program names (id 5). length is the buffer's size in bytes, in and out.
class IProgramListInterface {
public:
    virtual ~IProgramListInterface() = default;
    virtual int32_t getProgramCount() = 0;
    virtual bool getProgramName(int32_t index, char* buffer, uint32_t* length) = 0;
    virtual bool getProgramText2(int32_t index, char* buffer, uint32_t* length) = 0;
};

// Program change (id 6).
class IProgramChangeInterface {
public:
    virtual ~IProgramChangeInterface() = default;
    virtual bool setProgram(int32_t index) = 0;
    virtual int32_t getProgram() = 0;
};

class IPostInitInterface {
public:
    virtual ~IPostInitInterface() = default;
    virtual void postInit() = 0;
};

// The plug-in object: a compound that answers the plug-in's interfaces.
class CPlugin : public zel::CMappedInterfaceCompound {
public:
    using zel::CMappedInterfaceCompound::CMappedInterfaceCompound;
};

// The process-wide init object.
class CInitObject : public zel::CMappedInterfaceCompound {
public:
    using zel::CMappedInterfaceCompound::CMappedInterfaceCompound;
};

// The host side's component, registered in the plug-in object.
class CExternalInterfaceAdapter : public zel::CInterfaceComponent {
public:
    using zel::CInterfaceComponent::CInterfaceComponent;
};

} // namespace zelPlugin

namespace zel {

// "ZELPluginInstance" creators: given the host's adapter, a new plug-in object.
using PluginInstanceFactory = CFactory1<zelPlugin::CPlugin, zelPlugin::CExternalInterfaceAdapter*>;
// "ZELInitObject" creators: a new init object.
using InitObjectFactory = CFactory<zelPlugin::CInitObject>;

inline void ensurePluginInstanceRegistry() { PluginInstanceFactory::ensureRegistry(); }
inline void ensureInitObjectRegistry() { InitObjectFactory::ensureRegistry(); }

} // namespace zel
