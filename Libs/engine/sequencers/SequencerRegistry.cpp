/*
 * Keeps a fixed table pairing each built-in sequencer's factory name with its creator function. It
 * exposes the table by count and index, and hands its creators to Q2Factory when asked.
 */
#include "SequencerRegistry.h"

#include "ChordDetection.h"
#include "ChordProcessor.h"
#include "DrumPlayer.h"
#include "LoopAutomator.h"
#include "MonoPianoRoll.h"
#include "MonoStepSequencer.h"
#include "PhrasePlayer.h"
#include "PolyPhraseSeq.h"
#include "RexPlayer.h"
#include "SliceSequencer.h"
#include "SimpleDrumSequencer.h"

namespace Zel::Q2 {

namespace {

constexpr SequencerCreator kSequencers[] = {
    {"RexPlayer", &RexPlayer::create},
    {"MonoStepSequencer", &MonoStepSequencer::create},
    {"SliceSequencer", &SliceSequencer::create},
    {"PhrasePlayer", &PhrasePlayer::create},
    {"SimpleDrumSequencer", &SimpleDrumSequencer::create},
    {"MonoPianoRoll", &MonoPianoRoll::create},
    {"DrumPlayer", &DrumPlayer::create},
    {"PolyPhraseSeq", &PolyPhraseSeq::create},
    {"ChordDetection", &ChordDetection::create},
    {"ChordProcessor", &ChordProcessor::create},
    {"LoopAutomator", &LoopAutomator::create},
};

} // namespace

// The number of entries in the table, eleven here.
int32_t sequencerCount() { return int32_t(sizeof kSequencers / sizeof kSequencers[0]); }

// The index must lie in [0, sequencerCount()); the function does not check it.
const SequencerCreator& sequencerAt(int32_t index) { return kSequencers[index]; }

int32_t registerSequencers()
{
    int32_t taken = 0;
    // Entries with a null creator are skipped, and a creator counts only when provideCreator
    // accepts it, so the result can be below the table size.
    for (const SequencerCreator& s : kSequencers)
        if (s.creator && Q2Factory::provideCreator(s.name, s.creator))
            ++taken;
    return taken;
}

} // namespace Zel::Q2
