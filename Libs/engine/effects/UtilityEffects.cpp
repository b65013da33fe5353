/*
 * Finds the services a module reaches through its patch, and registers the utility modules'
 * creators by name with the module factory.
 */
#include "UtilityEffects.h"

#include "AudioRecorder.h"
#include "ConvolutionLeslie.h"
#include "Metronome.h"
#include "Oscilloscope.h"
#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "zelFourCC.h"

namespace Zel::Q2 {

PatchServices patchServicesOf(qxDSP* parent)
{
    PatchServices s;
    if (!parent)
        return s;
    s.patch = Q2Patch::fromParent(parent);
    if (!s.patch)
        return s;
    // If the owner is not an engine instance, only patch is filled and instance, streams and pool
    // stay null.
    s.instance = dynamic_cast<Q2Instance*>(s.patch->getOwner());
    if (s.instance) {
        s.streams = s.instance->getStreamManager();
        s.pool = s.instance->getContentPool();
    }
    return s;
}

void registerUtilityEffects()
{
    Q2Factory::provideCreator("AudioRecorder", &AudioRecorder::create);
    Q2Factory::provideCreator("AudioInput", &AudioInput::create);
    Q2Factory::provideCreator("Metronome", &Metronome::create);
    Q2Factory::provideCreator("TuningReference", &TuningReference::create);
    Q2Factory::provideCreator("ConvolutionLeslie", &ConvolutionLeslie::create);
    Q2Factory::provideCreator("Oscilloscope", &Oscilloscope::create);
    Q2Factory::provideCreator("ChordDisplay", &ChordDisplay::create);
}

} // namespace Zel::Q2
