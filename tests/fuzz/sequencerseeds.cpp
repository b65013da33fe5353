// The sequencers' seeds (part of fuzz_seeds): pattern records as the parts
// store them, patches of each sequencer part, phrase files by our own MIDI
// writer.
#include "ChordDetection.h"
#include "ChordProcessor.h"
#include "DrumPlayer.h"
#include "EngineRig.h"
#include "MonoPianoRoll.h"
#include "PhrasePlayer.h"
#include "PhraseRecord.h"
#include "RexPlayer.h"
#include "SequencerRegistry.h"
#include "SliceSequencer.h"
#include "base/MidiFileWriter.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// Takes a by value, appends b and returns the result, so the caller's vectors stay unchanged.
Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A phrase file by our own writer: (quarter, status, key, velocity) in order.
Bytes midiPhrase(const std::vector<std::array<double, 4>>& messages)
{
    // Each message's quarter position becomes a delta in ticks: the gap from the previous message
    // times ticksPerQuarter, added to tickFraction before writeDelta. Messages must come in
    // nondecreasing order; equal times give a zero delta, as in the chord file. A null getData
    // gives an empty seed.
    Zel::Q2::MidiFileWriter writer(4096);
    writer.begin("seed", nullptr);
    double last = 0.0;
    for (const auto& m : messages) {
        writer.tickFraction += (m[0] - last) * writer.ticksPerQuarter;
        last = m[0];
        writer.writeDelta();
        writer.addEvent(int32_t(m[1]), int32_t(m[2]), int32_t(m[3]));
    }
    int32_t length = 0;
    const uint8_t* data = writer.getData(&length);
    return data ? Bytes(data, data + length) : Bytes{};
}

// Copies the first size bytes of the record's object representation; size must not exceed
// sizeof(T).
template <class T>
Bytes bytesOf(const T& record, size_t size)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + size);
}

} // namespace

void addSequencerSeeds(std::map<std::string, std::vector<Bytes>>& seeds)
{
    using namespace Zel::Q2;
    // Phrase files: four beats, one note at one time, chords and controllers.
    std::vector<Bytes> files = {
        midiPhrase({{0, 0x90, 40, 100}, {0.5, 0x80, 40, 0}, {1, 0x90, 43, 90}, {1.5, 0x80, 43, 0},
                    {2, 0x90, 47, 100}, {2.5, 0x80, 47, 0}, {3, 0x90, 40, 80}, {3.5, 0x80, 40, 0}}),
        midiPhrase({{1.0, 0x90, 60, 100}}),
        midiPhrase({{0, 0x90, 3, 100}, {0, 0x90, 60, 100}, {0.25, 0xB0, 1, 64}, {0.5, 0xE0, 0, 80},
                    {2, 0x80, 60, 0}, {2, 0x80, 3, 0}}),
    };
    // Each of the three files goes under six loaders, with the second byte loader*37 (0, 37, 74
    // ... 185): 18 seeds.
    for (uint8_t loader = 0; loader < 6; ++loader)
        for (const Bytes& f : files)
            seeds["phrasefile"].push_back(cat(Bytes{loader, uint8_t(loader * 37)}, f));

    // Pattern records as the parts store them.
    RexVariation rex{};
    // Four steps, each from the slice of the same index.
    rex.count = 4;
    rex.length = 4.0f;
    for (int32_t i = 0; i < 4; ++i)
        rex.steps[i] = RexStep::ofSlice(i, float(i));
    ChordRecord chord{};
    chord.loopEnd = 4.0f;
    // count++ places each event and advances the count, which ends at 2.
    chord.events[chord.count++] = {ChordEvent::kStart, 3, 90, 0, 0.0f, 0, {}};
    chord.events[chord.count++] = {ChordEvent::kEnd, 3, 0, 0, 1.0f, 0, {}};
    PhraseRecord phrase{};
    phrase.loopEnd = 4.0f;
    phrase.notes[phrase.count++] = PhraseNote{0.0f, 1.0f, 12, 0.7f, 0.5f, 1.0f, 1.0f, 0};
    phrase.notes[phrase.count++] = PhraseNote{1.0f, 0.5f, 16, 0.7f, 0.5f, 1.0f, 1.0f, 0};
    PianoRollPhrase roll{};
    roll.noteCount = 2;
    roll.notes[0].start = 0.0f, roll.notes[0].length = 1.0f, roll.notes[0].key = 12;
    roll.notes[1].start = 2.0f, roll.notes[1].length = 0.5f, roll.notes[1].key = 16;
    // Each size follows the part's stored layout: the chord record is 12 bytes plus 12 per event,
    // so 36 for its two events.
    const std::vector<std::pair<uint8_t, Bytes>> records = {
        {0, bytesOf(rex, size_t(rex.compactSize()))},
        {1, bytesOf(chord, size_t(12 + 12 * chord.count))},
        {2, bytesOf(phrase, size_t(PhraseRecord::kHeaderSize + 32 * phrase.count))},
        {3, bytesOf(roll, size_t(roll.blobSize()))},
    };
    // 4 records times 3 option bytes give 12 seeds; the first byte indexes sequencerpattern's
    // targets in this order.
    for (const auto& [target, record] : records)
        for (uint8_t option : {0x00, 0x45, 0x93})
            seeds["sequencerpattern"].push_back(cat(Bytes{target, option}, record));

    // What the parts themselves store: each sequencer's default patterns and
    // its patch with the records above loaded.
    static const bool registered = (registerSequencers(), true);
    (void)registered;
    fuzz::EngineRig rig;
    struct Stored {
        const char* type;
        // A target of 255 marks a part with no sequencerpattern entry; a record of -1 means there
        // is nothing to load.
        uint8_t target; // of sequencerpattern, 255 none
        uint32_t property;
        int32_t record; // of records, -1 none
    };
    const Stored stored[] = {
        {"RexPlayer", 0, uint32_t(RexPlayerParameters::Variation1), 0},
        {"ChordProcessor", 1, uint32_t(ChordProcessorParameters::Phrase1), 1},
        {"PolyPhraseSeq", 2, 19, 2},
        {"MonoPianoRoll", 3, uint32_t(MonoPianoRollParameters::Phrase1), 3},
        {"SliceSequencer", 4, uint32_t(SliceSequencerParameters::Variation1), -1},
        {"SliceSequencer", 5, uint32_t(SliceSequencerParameters::SliceTags), -1},
        {"PhrasePlayer", 255, uint32_t(PhrasePlayerParameters::Phrase1), -1},
        {"DrumPlayer", 255, uint32_t(DrumPlayerParameters::Phrase1), -1},
        {"ChordDetection", 255, uint32_t(ChordDetectionParameters::Phrase1), -1},
        {"SimpleDrumSequencer", 255, 0, -1},
        {"MonoStepSequencer", 255, 0, -1},
        {"LoopAutomator", 255, 0, -1},
    };
    for (const Stored& s : stored) {
        const std::string xml = std::string("<Q2Patch><Q2Part Type=\"") + s.type + "\"/></Q2Patch>";
        Q2Patch* patch = rig.instance->createPatch(xml.data(), uint32_t(xml.size()));
        if (!patch)
            continue;
        qxDSP* part = patch->getPart(0);
        if (part && s.target != 255) {
            int32_t size = 0;
            // Read before any record is loaded, so this is the part's default pattern, seeded with
            // option byte 0x21.
            const auto* p = static_cast<const uint8_t*>(part->getProperty(s.property, &size));
            if (p && size > 0)
                seeds["sequencerpattern"].push_back(cat(Bytes{s.target, 0x21}, Bytes(p, p + size)));
        }
        // Parts with a record get it; parts with no target but a nonzero property get the one-note
        // phrase file; parts with property 0 keep their defaults.
        if (part && s.record >= 0) {
            const Bytes& r = records[size_t(s.record)].second;
            part->setProperty(s.property, r.data(), uint32_t(r.size()));
        } else if (part && s.target == 255 && s.property != 0) {
            part->setProperty(s.property, files[1].data(), uint32_t(files[1].size()));
        }
        int32_t length = 0;
        // The patch state, with any loaded record included, seeds sequencerxml.
        const char* text = patch->getState(&length);
        if (text && length > 0)
            seeds["sequencerxml"].push_back(Bytes(text, text + length));
        patch->release();
    }
}
