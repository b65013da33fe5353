/*
 * Supplies the IAudioProcessor side of a VST 3 component for subclasses. Subclasses declare buses
 * through the add methods, and the host then negotiates arrangements and a processing setup
 * against those lists. Only 32-bit samples are accepted, and setupProcessing keeps the last
 * accepted setup in processSetup for getProcessSetup to read.
 */
#include "ZelAudioEffect.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace zelVst {

// These defaults hold until the host calls setupProcessing: realtime, 32-bit, 1024-sample blocks
// at 44100 Hz.
AudioEffect::AudioEffect()
{
    processSetup.processMode = kRealtime;
    processSetup.symbolicSampleSize = kSample32;
    processSetup.maxSamplesPerBlock = 1024;
    processSetup.sampleRate = 44100.0;
}

// The bus list takes the new bus without adding a reference, so the list owns it. The returned
// pointer stays valid only while the list holds the bus.
AudioBus* AudioEffect::addAudioInput(const tchar* name, SpeakerArrangement arr)
{
    auto* bus = new AudioBus(name, kMain, BusInfo::kDefaultActive, arr);
    audioInputs.push_back(IPtr<Vst::Bus>(bus, false));
    return bus;
}

AudioBus* AudioEffect::addAudioOutput(const tchar* name, SpeakerArrangement arr)
{
    auto* bus = new AudioBus(name, kMain, BusInfo::kDefaultActive, arr);
    audioOutputs.push_back(IPtr<Vst::Bus>(bus, false));
    return bus;
}

EventBus* AudioEffect::addEventInput(const tchar* name, int32 channels)
{
    auto* bus = new EventBus(name, kMain, BusInfo::kDefaultActive, channels);
    eventInputs.push_back(IPtr<Vst::Bus>(bus, false));
    return bus;
}

tresult PLUGIN_API AudioEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                   SpeakerArrangement* outputs, int32 numOuts)
{
    // Fewer proposals than buses are accepted and leave the remaining buses untouched: with two
    // input buses and numIns 1, only bus 0 changes. More proposals than buses fail with nothing
    // changed.
    if (numIns < 0 || numOuts < 0 || size_t(numIns) > audioInputs.size() || size_t(numOuts) > audioOutputs.size())
        return kResultFalse;
    // The casts hold because only the add methods fill the audio lists, and they add only AudioBus
    // objects.
    for (int32 i = 0; i < numIns; ++i)
        static_cast<AudioBus*>(audioInputs[size_t(i)].get())->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        static_cast<AudioBus*>(audioOutputs[size_t(i)].get())->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    BusList* list = getBusList(kAudio, dir);
    if (!list || index < 0 || size_t(index) >= list->size())
        return kInvalidArgument;
    arr = static_cast<AudioBus*>(list->at(size_t(index)).get())->getArrangement();
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API AudioEffect::setupProcessing(ProcessSetup& setup)
{
    // A 64-bit setup is refused, and processSetup keeps its previous value.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    processSetup = setup;
    return kResultOk;
}

uint32 PLUGIN_API AudioEffect::getProcessContextRequirements()
{
    using R = IProcessContextRequirements::Flags;
    return R::kNeedProjectTimeMusic | R::kNeedBarPositionMusic | R::kNeedTempo | R::kNeedTimeSignature
           | R::kNeedTransportState;
}

} // namespace zelVst
