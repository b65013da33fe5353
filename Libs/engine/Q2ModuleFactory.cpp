/*
 * Keeps the process-wide table of part classes: a fixed built-in list of names and categories,
 * creator and MIDI-input arrays indexed by that list's rows, and a registry vector built from
 * them. The first call to create or canCreate runs registerAll, which copies each built-in row
 * into the registry in list order. provideCreator can fill a row's creator later and patches an
 * already registered entry that still lacks one. create searches the registry by name and fills a
 * part slot from the first usable entry.
 */
#include "Q2ModuleFactory.h"

#include "Q2Part.h"
#include "Q2Patch.h"
#include "Q2VoiceUser.h"
#include "zelFourCC.h"

#include <cstring>

namespace Zel::Q2 {

namespace {

// Category holds a Q2Factory::Category value.
struct BuiltInClass {
    const char* name;
    int32_t category;
};

// The built-in classes in registration order. This list is the one place
// that knows their names; modules built in other libraries hand in their
// creators through provideCreator.
constexpr BuiltInClass kBuiltIn[] = {
    {"Q2Part", 4},
    {"AudioInputSynth", 2},
    {"VintageBassline", 2},
    {"ElectricPianoModel", 2},
    {"FMSynth", 2},
    {"PhysicalModel", 2},
    {"Preview", 2},
    {"Sampler", 2},
    {"Scratcher", 2},
    {"SlicePlayer", 2},
    {"Stretcher", 2},
    {"ZorivIvarev", 2},
    {"TestSynth", 2},
    {"TonewheelOrgan", 2},
    {"VocalCords", 2},
    {"AnaloguePoly", 2},
    {"VocalSynth", 0},
    {"DrumSynth", 2},
    {"BasslineMKII", 2},
    {"AmpSimulator", 3},
    {"AudioInput", 4},
    {"AudioRecorder", 4},
    {"BeatCutter", 4},
    {"ChannelRouter", 4},
    {"Chorus", 4},
    {"ChordDisplay", 4},
    {"Compressor", 4},
    {"ConvolutionLeslie", 4},
    {"Decimator", 4},
    {"DeEsser", 4},
    {"Delay", 4},
    {"Distortion", 4},
    {"Dyn3Compressor", 4},
    {"DynamicDelay", 4},
    {"FinalDelay", 4},
    {"EconomyReverb", 4},
    {"Enhancer", 4},
    {"Ensemble", 4},
    {"FilterTapDelay", 4},
    {"Flanger", 4},
    {"FrequencyShifter", 4},
    {"FuzzWah", 4},
    {"Gate", 4},
    {"GrainCloud", 4},
    {"GraphicEQ", 4},
    {"Harmonizer", 3},
    {"KillEQ", 4},
    {"Maximizer", 4},
    {"Metronome", 4},
    {"MultiChorus", 4},
    {"MultiTapDelay", 4},
    {"MultiTapSurround", 4},
    {"NonLinearReverb", 4},
    {"Oscilloscope", 4},
    {"ParametricEQ", 4},
    {"Phaser", 4},
    {"Pumper", 4},
    {"RotarySpeaker", 4},
    {"SafetyLimiter", 4},
    {"SaturationFilter", 4},
    {"Spectral", 4},
    {"SpringReverb", 4},
    {"StereoPanTrim", 4},
    {"StereoReverb", 4},
    {"StereoSurroundPan", 4},
    {"StereoWidth", 4},
    {"SurroundDownmix", 4},
    {"SurroundPan", 4},
    {"SurroundParametricEQ", 4},
    {"SurroundReverb", 4},
    {"SurroundTester", 4},
    {"TalkBox", 4},
    {"TapeDelay", 4},
    {"ThreeBandEQ", 4},
    {"TranceGate", 4},
    {"TubeDrive", 4},
    {"TuningReference", 2},
    {"VintageChorus", 4},
    {"VintageFilter", 4},
    {"VintageFlanger", 4},
    {"VintagePhaser", 4},
    {"VintageTremolo", 4},
    {"Vinyl", 4},
    {"Vocoder", 4},
    {"DovrinDelay", 4},
    {"DiffuserDelay", 4},
    {"DiffusorDelayMKII", 4},
    {"PitchShifter", 4},
    {"Transient", 4},
    {"VocalDoubler", 4},
    {"Stutter", 4},
    {"Slicer", 4},
    {"AutoTune", 4},
    {"VocalHarmonizer", 4},
    {"PitchDetector", 4},
    {"MIDIVocoder", 4},
    {"DiodeClip", 4},
    {"HalfTime", 4},
    {"AlternationControl", 0},
    {"LegatoIntervalControl", 0},
    {"Arpeggiator", 1},
    {"ChordDetection", 1},
    {"ChordProcessor", 1},
    {"PolyPhraseSeq", 1},
    {"ControllerToNote", 1},
    {"DrumPlayer", 0},
    {"FilterGroup", 0},
    {"BaskelMasterGroove", 1},
    {"LoopAutomator", 1},
    {"MidiChord", 1},
    {"MidiTransformer", 1},
    {"MonoPianoRoll", 1},
    {"MonoStepSequencer", 1},
    {"PhrasePlayer", 0},
    {"SimpleDrumSequencer", 1},
    {"RexPlayer", 0},
    {"SliceSequencer", 1},
    {"SustainResonance", 0},
    {"SympatheticResonance", 0},
    {"TestArp", 1},
    {"Thru", 1},
    {"TuningScales", 1},
    {"PolyArp", 1},
};

// The static_assert makes any edit to the list also update the expected count of 123.
constexpr int32_t kBuiltInCount = int32_t(sizeof(kBuiltIn) / sizeof(kBuiltIn[0]));
static_assert(kBuiltInCount == 123, "built-in class list");

// Creators of the built-in classes, by list row; null until the module exists.
Q2Factory::Creator& builtInCreator(int32_t row)
{
    // Only row 0 starts with a creator; every other row stays null until provideCreator fills it.
    static Q2Factory::Creator creators[kBuiltInCount] = {&Q2Part::create};
    return creators[row];
}

// MIDI-input flags handed in with the creators, by list row.
Q2Factory::MidiInput& builtInMidiInput(int32_t row)
{
    static Q2Factory::MidiInput flags[kBuiltInCount] = {};
    return flags[row];
}

// Linear search by text; answers -1 for a name not in the list.
int32_t findBuiltIn(const char* name)
{
    for (int32_t i = 0; i < kBuiltInCount; ++i)
        if (std::strcmp(kBuiltIn[i].name, name) == 0)
            return i;
    return -1;
}

} // namespace

std::vector<Q2Factory::ClassEntry>& Q2Factory::getRegistry()
{
    static std::vector<ClassEntry> registry;
    return registry;
}

const Q2Factory::ClassEntry* Q2Factory::find(const char* name)
{
    if (!name)
        return nullptr;
    // Names compare by text, so the first entry with that text wins.
    for (const ClassEntry& entry : getRegistry())
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

void Q2Factory::registerClass(const char* name, Creator creator, int32_t category)
{
    // A null name or one already present is ignored, keeping registration order stable and each
    // name unique.
    if (!name || find(name))
        return;
    getRegistry().push_back(ClassEntry{name, creator, category});
}

bool Q2Factory::registerAll()
{
    for (int32_t i = 0; i < kBuiltInCount; ++i) {
        // Rows whose creator is still null are registered too, so provideCreator can fill them in
        // place later.
        registerClass(kBuiltIn[i].name, builtInCreator(i), kBuiltIn[i].category);
        // The name is compared by address, so only an entry made from this very list row takes the
        // row's flag, not an earlier registration of the same text.
        for (ClassEntry& entry : getRegistry())
            if (entry.name == kBuiltIn[i].name)
                entry.midiInput = builtInMidiInput(i);
    }
    // Calling again adds nothing new but copies the row flags onto the entries once more.
    registered = true;
    return true;
}

bool Q2Factory::canCreate(const char* name)
{
    if (!registered)
        registerAll();
    const ClassEntry* entry = find(name);
    return entry && entry->creator;
}

bool Q2Factory::provideCreator(const char* name, Creator creator, MidiInput midiInput)
{
    const int32_t row = name ? findBuiltIn(name) : -1;
    // A row can receive a creator only once; a null creator is refused.
    if (row < 0 || !creator || builtInCreator(row))
        return false;
    builtInCreator(row) = creator;
    builtInMidiInput(row) = midiInput;
    // Already registered: the entry keeps its place and takes the creator
    // and flag, unless an earlier registration of the name brought its own.
    for (ClassEntry& entry : getRegistry())
        if (entry.name == kBuiltIn[row].name && !entry.creator) {
            entry.creator = creator;
            entry.midiInput = midiInput;
        }
    return true;
}

// The registry stores the list's own name pointer, so the slot's typeName points at static text.
void Q2Factory::create(PartSlot* slot, const char* typeName, qxDSP* parent, qxStreamInfo* streamInfo)
{
    if (!registered)
        registerAll();
    if (!slot || !typeName)
        return;
    for (const ClassEntry& entry : getRegistry()) {
        // Entries without a creator are skipped; because names are unique, a name whose only entry
        // lacks a creator leaves the slot untouched.
        if (!entry.creator || std::strcmp(entry.name, typeName) != 0)
            continue;
        slot->typeName = entry.name;
        slot->part = entry.creator(parent, streamInfo);
        slot->category = entry.category;
        slot->receivesMidi = receivesMidi(entry);
        return;
    }
}

int32_t Q2Factory::getBuiltInCount() { return kBuiltInCount; }

const char* Q2Factory::getBuiltInName(int32_t index)
{
    return index >= 0 && index < kBuiltInCount ? kBuiltIn[index].name : nullptr;
}

int32_t Q2Factory::getBuiltInCategory(int32_t index)
{
    return index >= 0 && index < kBuiltInCount ? kBuiltIn[index].category : -1;
}

bool Q2Factory::attachVoiceUser(Q2VoiceUser* user, qxDSP* parent)
{
    if (!user || !parent)
        return false;
    // Finding the patch is left to Q2Patch::fromParent; without one the user is not initialised.
    Q2Patch* patch = Q2Patch::fromParent(parent);
    if (!patch)
        return false;
    user->init(patch);
    return true;
}

} // namespace Zel::Q2
