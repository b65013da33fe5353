// Standard MIDI files as the sequencers load them: a phrase file of the
// phrase, drum and chord players, or the MIDI import of the chord
// sequencer and the piano roll; then a key starts the part and a few blocks
// run (a block that never returns is a finding). Byte 0 picks the part,
// byte 1 the tempo, block size and key.
#include "ChordDetection.h"
#include "ChordProcessor.h"
#include "DrumPlayer.h"
#include "FuzzInput.h"
#include "MonoPianoRoll.h"
#include "PhrasePlayer.h"
#include "SequencerRig.h"

#include <cstdint>

using namespace Zel::Q2;

namespace {

struct Loader {
    const char* type;
    uint32_t property;
};

const Loader kLoaders[] = {
    {"PhrasePlayer", uint32_t(PhrasePlayerParameters::Phrase1)},
    {"DrumPlayer", uint32_t(DrumPlayerParameters::Phrase1)},
    {"ChordDetection", uint32_t(ChordDetectionParameters::Phrase1)},
    {"ChordProcessor", 43},
    {"MonoPianoRoll", 65},
    {"MonoPianoRoll", 67},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 16))
        return 0;
    const Loader& loader = kLoaders[data[0] % (sizeof kLoaders / sizeof kLoaders[0])];
    const uint8_t option = data[1];
    fuzz::SequencerRig rig(loader.type);
    qxDSP* part = rig.part();
    if (!part)
        return 0;
    const auto bytes = fuzz::exactCopy(data + 2, size - 2);
    part->setProperty(loader.property, bytes.get(), uint32_t(size - 2));
    if (loader.property == 43)
        part->setProperty(44, nullptr, 0); // the chord sequencer plays from its editor
    rig.play(option);
    return 0;
}
