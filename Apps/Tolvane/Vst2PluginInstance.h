#pragma once
// One loaded VST 2 effect as a JUCE plug-in instance.
#include "DynamicLibrary.h"
#include "Vst2Interface.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

namespace tolvane {

class Vst2Editor;

class Vst2PluginInstance : public juce::AudioPluginInstance {
public:
    // Takes the loaded library and its effect (magic already checked).
    Vst2PluginInstance(std::unique_ptr<zel::platform::DynamicLibrary> library, vst2::AEffect* effect);
    ~Vst2PluginInstance() override;

    // The host callback every effect of ours is given.
    static vst2::VstIntPtr hostCallback(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                        vst2::VstIntPtr value, void* ptr, float opt);

    vst2::AEffect* effect() const { return _effect; }
    vst2::VstIntPtr dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index = 0, vst2::VstIntPtr value = 0,
                             void* ptr = nullptr, float opt = 0.0f) const;

    // juce::AudioPluginInstance
    void fillInPluginDescription(juce::PluginDescription&) const override;
    const juce::String getName() const override { return _name; }
    // Message thread.
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    // Audio thread: no allocation, no lock.
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override;
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Largest number of MIDI events handed over per block; more are dropped.
    static constexpr int kMaxEvents = 1024;

private:
    friend class Vst2Editor;
    static BusesProperties busesFor(const vst2::AEffect* effect);
    vst2::VstIntPtr answerHost(vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr);
    void processSlice(juce::AudioBuffer<float>& buffer, int start, int count);

    std::unique_ptr<zel::platform::DynamicLibrary> _library;
    vst2::AEffect* _effect;
    juce::String _name;
    bool _mainsOn = false;
    int _maxBlock = 0;
    // Preallocated in prepareToPlay: input copies, channel pointers, events.
    juce::AudioBuffer<float> _inputs;
    std::vector<float*> _inPtrs, _outPtrs;
    std::vector<float> _silence;
    std::array<vst2::VstMidiEvent, kMaxEvents> _midi{};
    vst2::VstEventsBlock<kMaxEvents> _events;
    vst2::VstTimeInfo _time{};
    std::atomic<Vst2Editor*> _editor{nullptr};
};

// The plug-in's own editor inside an XEmbed host window, idled every 40 ms.
class Vst2Editor : public juce::AudioProcessorEditor, private juce::Timer {
public:
    explicit Vst2Editor(Vst2PluginInstance& owner);
    ~Vst2Editor() override;
    void resized() override;
    // The plug-in asked for a new size (audioMasterSizeWindow).
    void requestSize(int width, int height);
    unsigned long hostWindowId();

private:
    void timerCallback() override;
    Vst2PluginInstance& _owner;
    std::unique_ptr<juce::Component> _embed;
    bool _open = false;
};

} // namespace tolvane
