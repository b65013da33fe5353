// The X headers, to make the host window exist on the server before the
// plug-in, on a connection of its own, is told about it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "Vst2PluginInstance.h"
#include "Vst2PluginFormat.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdlib>
#include <cstring>

namespace tolvane {
namespace {
using namespace vst2;

} // namespace

// Builds one input and one output bus from the effect's channel counts; a count of zero leaves
// that bus out, and a count such as 2 becomes JUCE's canonical set for two channels (stereo).
juce::AudioProcessor::BusesProperties Vst2PluginInstance::busesFor(const vst2::AEffect* e)
{
    BusesProperties buses;
    if (e->numInputs > 0)
        buses = buses.withInput("Input", juce::AudioChannelSet::canonicalChannelSet(e->numInputs), true);
    if (e->numOutputs > 0)
        buses = buses.withOutput("Output", juce::AudioChannelSet::canonicalChannelSet(e->numOutputs), true);
    return buses;
}

namespace {

// Reads a string opcode into a zeroed 256-byte buffer, then cuts it at the opcode's own maximum
// length (never beyond the buffer) so an effect that writes no terminator still yields a bounded
// string.
juce::String effectText(const Vst2PluginInstance& p, VstInt32 opcode, size_t size)
{
    char text[256] = {};
    p.dispatch(opcode, 0, 0, text);
    text[std::min(size, sizeof(text)) - 1] = 0;
    return juce::String::fromUTF8(text);
}

// Fills a host-answer buffer of `size` bytes with zeros, then copies at most size - 1 bytes of
// UTF-8, so the last byte always stays a terminator.
void copyText(void* ptr, const juce::String& text, size_t size)
{
    auto* dest = static_cast<char*>(ptr);
    std::memset(dest, 0, size);
    text.copyToUTF8(dest, size - 1);
}
} // namespace

Vst2PluginInstance::Vst2PluginInstance(std::unique_ptr<zel::platform::DynamicLibrary> library, vst2::AEffect* effect)
    : juce::AudioPluginInstance(busesFor(effect)), _library(std::move(library)), _effect(effect)
{
    // Stores this instance in the effect's reserved field so the static host callback can find its
    // way back to the instance; calls made before this point see no instance.
    _effect->resvd1 = reinterpret_cast<VstIntPtr>(this);
    dispatch(effOpen);
    // The name falls back from effect name to product string to the library file's name without
    // extension, so it is never left empty by an effect that reports neither.
    _name = effectText(*this, effGetEffectName, kVstMaxEffectNameLen);
    if (_name.isEmpty())
        _name = effectText(*this, effGetProductString, kVstMaxProductStrLen);
    if (_name.isEmpty())
        _name = juce::File(_library->path()).getFileNameWithoutExtension();
}

Vst2PluginInstance::~Vst2PluginInstance()
{
    // Processing is stopped before effClose, and the effect pointer is cleared afterwards so any
    // later dispatch returns 0 instead of calling into a closed effect.
    if (_mainsOn)
        releaseResources();
    dispatch(effClose);
    _effect = nullptr;
}

VstIntPtr Vst2PluginInstance::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) const
{
    // Every call to the effect goes through here; with no effect it answers 0, as an effect that
    // does not handle an opcode would.
    return _effect ? _effect->dispatcher(_effect, opcode, index, value, ptr, opt) : 0;
}

VstIntPtr Vst2PluginInstance::hostCallback(vst2::AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                           void* ptr, float)
{
    // Version, vendor/product and current-ID requests are answered without an instance; every
    // other opcode needs the instance found through the reserved field and gets 0 without one.
    auto* self = effect ? reinterpret_cast<Vst2PluginInstance*>(effect->resvd1) : nullptr;
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetVendorString:
    case audioMasterGetProductString:
        if (!ptr)
            return 0;
        copyText(ptr, Vst2PluginFormat::hostName(), kVstMaxProductStrLen);
        return 1;
    case audioMasterCurrentId:
        return effect ? effect->uniqueID : 0;
    default:
        return self ? self->answerHost(opcode, index, value, ptr) : 0;
    }
}

VstIntPtr Vst2PluginInstance::answerHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void*)
{
    switch (opcode) {
    case audioMasterGetSampleRate:
        return VstIntPtr(getSampleRate());
    case audioMasterGetBlockSize:
        return getBlockSize();
    case audioMasterGetTime: {
        auto* head = getPlayHead();
        if (!head)
            return 0;
        auto pos = head->getPosition();
        if (!pos)
            return 0;
        // The time block is a member, so the pointer returned stays valid after this call; it is
        // rebuilt from zero each time, and missing play-head values fall back to sample 0, 120 BPM
        // and the default signature.
        _time = {};
        _time.sampleRate = getSampleRate();
        _time.samplePos = double(pos->getTimeInSamples().orFallback(0));
        _time.flags = kVstTempoValid | kVstTimeSigValid | kVstPpqPosValid | kVstBarsValid;
        _time.tempo = pos->getBpm().orFallback(120.0);
        auto sig = pos->getTimeSignature().orFallback(juce::AudioPlayHead::TimeSignature{});
        _time.timeSigNumerator = sig.numerator;
        _time.timeSigDenominator = sig.denominator;
        _time.ppqPos = pos->getPpqPosition().orFallback(0.0);
        _time.barStartPos = pos->getPpqPositionOfLastBarStart().orFallback(0.0);
        if (pos->getIsPlaying())
            _time.flags |= kVstTransportPlaying;
        if (pos->getIsRecording())
            _time.flags |= kVstTransportRecording;
        return reinterpret_cast<VstIntPtr>(&_time);
    }
    case audioMasterSizeWindow: {
        // A size request only has an effect while an editor exists; off the message thread it is
        // posted, and the safe pointer plus the cast drop it if the editor was deleted before it
        // ran.
        if (auto* editor = _editor.load()) {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread()) {
                editor->requestSize(index, int(value));
            } else {
                juce::Component::SafePointer<juce::Component> safe(editor);
                int w = index, h = int(value);
                juce::MessageManager::callAsync([safe, w, h] {
                    if (auto* e = dynamic_cast<Vst2Editor*>(safe.getComponent()))
                        e->requestSize(w, h);
                });
            }
            return 1;
        }
        return 0;
    }
    default:
        return 0;
    }
}

void Vst2PluginInstance::fillInPluginDescription(juce::PluginDescription& d) const
{
    d.name = d.descriptiveName = _name;
    d.pluginFormatName = "VST";
    d.fileOrIdentifier = juce::String(_library->path());
    d.uniqueId = d.deprecatedUid = _effect ? _effect->uniqueID : 0;
    d.isInstrument = _effect && (_effect->flags & effFlagsIsSynth) != 0;
    d.numInputChannels = _effect ? _effect->numInputs : 0;
    d.numOutputChannels = _effect ? _effect->numOutputs : 0;
    d.manufacturerName = effectText(*this, effGetVendorString, kVstMaxVendorStrLen);
}

void Vst2PluginInstance::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A second prepare first stops the running effect so the mains-on/start-process pair is never
    // sent twice without a stop in between.
    if (_mainsOn)
        releaseResources();
    // The block is at least 1 so the slicing loop in processBlock always advances; the scratch
    // buffers and pointer arrays hold at least one channel even for an effect with none.
    int block = std::max(maximumExpectedSamplesPerBlock, 1);
    setRateAndBufferSizeDetails(sampleRate, block);
    _maxBlock = block;
    _inputs.setSize(std::max(_effect->numInputs, 1), block);
    _inputs.clear();
    _inPtrs.assign(size_t(std::max(_effect->numInputs, 1)), nullptr);
    _outPtrs.assign(size_t(std::max(_effect->numOutputs, 1)), nullptr);
    _silence.assign(size_t(block), 0.0f);
    // The effect is told the rate and block size before mains on and start process, the order in
    // which it then sees a prepared stream.
    dispatch(effSetSampleRate, 0, 0, nullptr, float(sampleRate));
    dispatch(effSetBlockSize, 0, block);
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    _mainsOn = true;
}

void Vst2PluginInstance::releaseResources()
{
    // Safe to call repeatedly: only the first call after a prepare sends stop process and mains
    // off.
    if (!_mainsOn)
        return;
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
    _mainsOn = false;
}

void Vst2PluginInstance::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int total = buffer.getNumSamples();
    // Until prepareToPlay has run, the slice size is 0, so this early return also keeps the loop
    // below from running forever.
    if (!_mainsOn || !_effect->processReplacing) {
        buffer.clear();
        return;
    }
    auto it = midi.begin();
    // Buffers longer than the prepared block are cut into slices of at most that size; for example
    // 1000 samples with a block of 256 give slices of 256, 256, 256 and 232.
    for (int start = 0; start < total; start += _maxBlock) {
        int count = std::min(_maxBlock, total - start);
        int n = 0;
        // The iterator is shared across slices, so each event goes to the slice that holds its
        // sample position; it still advances past events that are dropped.
        for (; it != midi.end() && (*it).samplePosition < start + count; ++it) {
            const auto meta = *it;
            // Events beyond the fixed capacity and messages longer than 3 bytes (such as SysEx)
            // are skipped, since each slot holds one short MIDI message.
            if (n >= kMaxEvents || meta.numBytes > 3 || meta.numBytes < 1)
                continue;
            auto& e = _midi[size_t(n)];
            e = {};
            e.type = kVstMidiType;
            e.byteSize = sizeof(VstMidiEvent);
            // The frame offset is relative to the slice start and is never negative.
            e.deltaFrames = std::max(meta.samplePosition - start, 0);
            std::memcpy(e.midiData, meta.data, size_t(meta.numBytes));
            _events.events[n] = reinterpret_cast<VstEvent*>(&e);
            ++n;
        }
        if (n > 0) {
            _events.numEvents = n;
            dispatch(effProcessEvents, 0, 0, _events.list());
        }
        processSlice(buffer, start, count);
    }
}

void Vst2PluginInstance::processSlice(juce::AudioBuffer<float>& buffer, int start, int count)
{
    const int channels = buffer.getNumChannels();
    // Inputs are copied into a separate buffer because the effect writes its outputs in place into
    // the host buffer; input channels the host buffer lacks are fed silence.
    for (int c = 0; c < _effect->numInputs; ++c) {
        if (c < channels)
            _inputs.copyFrom(c, 0, buffer, c, start, count);
        else
            _inputs.clear(c, 0, count);
        _inPtrs[size_t(c)] = _inputs.getWritePointer(c);
    }
    for (int c = 0; c < _effect->numOutputs; ++c)
        _outPtrs[size_t(c)] = c < channels ? buffer.getWritePointer(c, start) : _silence.data();
    _effect->processReplacing(_effect, _inPtrs.data(), _outPtrs.data(), count);
    for (int c = _effect->numOutputs; c < channels; ++c)
        buffer.clear(c, start, count);
}

bool Vst2PluginInstance::acceptsMidi() const
{
    // A writable array, because the dispatcher takes a non-const pointer; a synth flag alone is
    // enough to accept MIDI.
    char text[] = "receiveVstMidiEvent";
    return (_effect->flags & effFlagsIsSynth) != 0 || dispatch(effCanDo, 0, 0, text) > 0;
}

bool Vst2PluginInstance::hasEditor() const
{
    return (_effect->flags & effFlagsHasEditor) != 0;
}

juce::AudioProcessorEditor* Vst2PluginInstance::createEditor()
{
    const char* display = std::getenv("DISPLAY");
    // The editor embeds an X window, so without a non-empty DISPLAY no editor is made even when
    // the effect has one.
    if (!hasEditor() || !display || !*display)
        return nullptr;
    return new Vst2Editor(*this);
}

int Vst2PluginInstance::getNumPrograms()
{
    // At least one program is reported, even for an effect that declares none.
    return std::max(_effect->numPrograms, 1);
}

int Vst2PluginInstance::getCurrentProgram()
{
    return int(dispatch(effGetProgram));
}

void Vst2PluginInstance::setCurrentProgram(int index)
{
    // Out-of-range indices are ignored rather than passed to the effect.
    if (index >= 0 && index < _effect->numPrograms)
        dispatch(effSetProgram, 0, index);
}

const juce::String Vst2PluginInstance::getProgramName(int index)
{
    char text[kVstMaxProgNameLen * 4] = {};
    // A zero result means the effect has no name for that index, and an empty string is returned;
    // the buffer is terminated at its end in any case.
    if (dispatch(effGetProgramNameIndexed, index, -1, text) == 0)
        return {};
    text[sizeof(text) - 1] = 0;
    return juce::String::fromUTF8(text);
}

void Vst2PluginInstance::getStateInformation(juce::MemoryBlock& destData)
{
    destData.reset();
    void* data = nullptr;
    // The effect returns the chunk size and sets the pointer to its own data, which is copied into
    // destData; a zero size or null pointer leaves the state empty.
    auto size = dispatch(effGetChunk, 0, 0, &data);
    if (size > 0 && data)
        destData.append(data, size_t(size));
}

void Vst2PluginInstance::setStateInformation(const void* data, int sizeInBytes)
{
    // The chunk size travels in the value argument; empty or null state is not passed on.
    if (sizeInBytes > 0 && data)
        dispatch(effSetChunk, 0, sizeInBytes, const_cast<void*>(data));
}

// Editor ---------------------------------------------------------------------------

Vst2Editor::Vst2Editor(Vst2PluginInstance& owner) : juce::AudioProcessorEditor(owner), _owner(owner)
{
    ERect* rect = nullptr;
    // The size is taken from the effect before opening, with 400 x 300 when it gives no rectangle
    // and at least 1 x 1 when it gives one.
    _owner.dispatch(effEditGetRect, 0, 0, &rect);
    if (rect)
        setSize(std::max(rect->right - rect->left, 1), std::max(rect->bottom - rect->top, 1));
    else
        setSize(400, 300);
    auto embed = std::make_unique<juce::XEmbedComponent>(true, true);
    addAndMakeVisible(*embed);
    _embed = std::move(embed);
    resized();
    // The editor is published before effEditOpen so that size requests the effect makes while
    // opening already reach it.
    _owner._editor.store(this);
    // Flushing the X connection makes the host window exist on the server before its ID is handed
    // to the effect.
    if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
        juce::X11Symbols::getInstance()->xSync(display, False);
    _owner.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(hostWindowId()));
    _open = true;
    rect = nullptr;
    // The rectangle is asked for again after opening and used only when it has a positive width
    // and height.
    _owner.dispatch(effEditGetRect, 0, 0, &rect);
    if (rect && rect->right > rect->left && rect->bottom > rect->top)
        setSize(rect->right - rect->left, rect->bottom - rect->top);
    startTimer(40);
}

Vst2Editor::~Vst2Editor()
{
    // The idle timer stops before effEditClose so the effect gets no idle call on a closed editor;
    // the embed goes only after the effect has closed its window.
    stopTimer();
    if (_open)
        _owner.dispatch(effEditClose);
    _owner._editor.store(nullptr);
    _embed.reset();
    _owner.editorBeingDeleted(this);
}

unsigned long Vst2Editor::hostWindowId()
{
    // The cast holds because the constructor always stores an XEmbedComponent here.
    return static_cast<juce::XEmbedComponent*>(_embed.get())->getHostWindowID();
}

void Vst2Editor::resized()
{
    if (_embed)
        _embed->setBounds(getLocalBounds());
}

void Vst2Editor::requestSize(int width, int height)
{
    // Non-positive sizes from the effect are ignored.
    if (width > 0 && height > 0)
        setSize(width, height);
}

void Vst2Editor::timerCallback()
{
    // Runs on the message thread every 40 ms while the editor exists.
    _owner.dispatch(effEditIdle);
}

} // namespace tolvane
