// Pattern data set through the sequencers' module properties, as a stored
// patch restores them: REX variations, chord patterns, phrase-sequencer
// phrases, piano-roll phrases, slice-sequencer variations and slice tags.
// Then a key starts the part and a few blocks run (a block that never
// returns is a finding). Byte 0 picks the part and property, byte 1 the
// tempo, block size and key.
#include "ChordProcessor.h"
#include "FuzzInput.h"
#include "MonoPianoRoll.h"
#include "RexPlayer.h"
#include "SequencerRig.h"
#include "SliceSequencer.h"

#include <cstdint>
#include <cstring>

using namespace Zel::Q2;

namespace {

struct Target {
    const char* type;
    uint32_t property;
};

const Target kTargets[] = {
    {"RexPlayer", uint32_t(RexPlayerParameters::Variation1)},
    {"ChordProcessor", uint32_t(ChordProcessorParameters::Phrase1)},
    {"PolyPhraseSeq", 19},
    {"MonoPianoRoll", uint32_t(MonoPianoRollParameters::Phrase1)},
    {"SliceSequencer", uint32_t(SliceSequencerParameters::Variation1)},
    {"SliceSequencer", uint32_t(SliceSequencerParameters::SliceTags)},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 16))
        return 0;
    const Target& target = kTargets[data[0] % (sizeof kTargets / sizeof kTargets[0])];
    const uint8_t option = data[1];
    fuzz::SequencerRig rig(target.type);
    qxDSP* part = rig.part();
    if (!part)
        return 0;
    const auto bytes = fuzz::exactCopy(data + 2, size - 2);
    part->setProperty(target.property, bytes.get(), uint32_t(size - 2));
    int32_t length = 0;
    fuzz::touch(part->getProperty(target.property, &length), size_t(length > 0 ? length : 0));
    if (std::strcmp(target.type, "ChordProcessor") == 0)
        part->setProperty(44, nullptr, 0); // the chord sequencer plays from its editor
    rig.play(option, (option & 0x08) ? 60 : 36);
    return 0;
}
