/*
 * Tests how a patch filters, transforms and routes incoming MIDI to its parts, using one recording
 * module registered under every part category so each part's received events can be inspected. Rig
 * builds an instance and a single patch from generated XML, runs one block and clears the
 * recorders, so each test starts from empty logs. send feeds raw three-byte messages to the patch
 * input, set writes parameter rows, and block runs the deferred work such as queued editor
 * messages and channel-change flushes. Small helpers read the transpose and weight fields out of
 * recorded note events, and the last test checks that these input paths and a flushing block
 * allocate nothing.
 */
#include "AllocationCounter.h"
#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace patchmidi_test {

using namespace Zel::Q2;
namespace P = PatchParameters;

namespace {

// Records the events a part receives (fixed storage: no allocation).
class MidiRecorder : public qxDSP {
public:
    // One recorded message. 32 bytes is the largest copy midiEvent makes, and the rest is zeroed
    // so unused tail bytes compare as 0.
    struct Event {
        uint8_t bytes[32];
    };
    MidiRecorder(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) {}
    // Stores up to 64 events and always accepts. The copy length depends on the first byte: 32
    // bytes for 0x10 records, 12 for 0x30 records and 3 for anything else, so each layout can be
    // checked byte by byte.
    bool midiEvent(const uint8_t* bytes, int32_t, uint8_t) override
    {
        if (count < 64) {
            Event& e = events[count];
            std::memset(e.bytes, 0, sizeof e.bytes);
            const size_t n = bytes[0] == 0x10 ? 32 : (bytes[0] == 0x30 ? 12 : 3);
            std::memcpy(e.bytes, bytes, n);
        }
        // count keeps rising past 64 even when nothing is stored, so tests comparing count see
        // every delivery, while notes() and last() clamp to the stored events.
        ++count;
        return true;
    }
    // Counts stored events whose first byte is 0x10, the record kind a note on arrives as in these
    // tests.
    int notes() const
    {
        int n = 0;
        for (int i = 0; i < count && i < 64; ++i)
            n += events[i].bytes[0] == 0x10;
        return n;
    }
    // Last stored event; after more than 64 deliveries this is the 64th, not the latest.
    const Event& last() const { return events[(count < 64 ? count : 64) - 1]; }
    void clear() { count = 0; }
    Event events[64];
    int count = 0;
};

// The same factory serves every registered name, so every part is a MidiRecorder and part(i) can
// cast to it.
qxDSP* makeRecorder(qxDSP* parent, qxStreamInfo* info) { return new MidiRecorder(parent, info); }

void registerRecorders()
{
    // The built-in classes are registered first, then the recorder under five category names.
    Q2Factory::registerAll();
    Q2Factory::registerClass("RecRouter", &makeRecorder, Q2Factory::MidiRouter);
    Q2Factory::registerClass("RecArp", &makeRecorder, Q2Factory::MidiProcessor);
    Q2Factory::registerClass("RecInstrument", &makeRecorder, Q2Factory::Instrument);
    Q2Factory::registerClass("RecKeyed", &makeRecorder, Q2Factory::KeyedEffect);
    Q2Factory::registerClass("RecEffect", &makeRecorder, Q2Factory::Effect);
}

// Fixture for a 48 kHz, 256-frame stereo instance holding one patch with the listed parts.
struct Rig {
    // parts: "Type" or "Type:children".
    explicit Rig(const std::vector<std::string>& partTypes = {"RecInstrument"})
    {
        registerRecorders();
        info.setSampleRate(48000.0f);
        info.setBlockSize(256);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        // Each entry becomes a Q2Part element. "RecArp:3" yields Type="RecArp" Children="3", and
        // an entry with no colon gets only a Type, because substr(0, npos) is the whole string.
        std::string xml = "<Q2Patch>";
        for (const std::string& t : partTypes) {
            const size_t colon = t.find(':');
            xml += "<Q2Part Type=\"" + t.substr(0, colon) + "\"";
            if (colon != std::string::npos)
                xml += " Children=\"" + t.substr(colon + 1) + "\"";
            xml += "/>";
        }
        xml += "</Q2Patch>";
        // The length is passed explicitly, so the XML needs no terminator.
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        instance->addPatch(patch);
        // Two host buffers sized to the 256-frame block. hostChannels points into them and stays
        // valid only while host is not resized.
        host.assign(2, std::vector<float>(256));
        hostChannels[0] = host[0].data();
        hostChannels[1] = host[1].data();
        // One block settles the new patch, and clearAll then drops whatever the parts received
        // during it, so tests count only their own events.
        block();
        clearAll();
    }
    // The cast is valid only because every registered part class is created by makeRecorder.
    MidiRecorder& part(int32_t i) const { return *static_cast<MidiRecorder*>(patch->getPart(i)); }
    void clearAll()
    {
        for (int32_t i = 0; i < patch->getPartCount(); ++i)
            part(i).clear();
    }
    // Returns the patch's answer, which tests compare with whether the message was taken.
    bool send(uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0)
    {
        const uint8_t m[3] = {b0, b1, b2};
        return patch->midiEvent(m, 0, 0);
    }
    void set(int32_t row, float value) { patch->setParameter(row, value); }
    // One 256-frame block with no input. Queued editor messages and pending flushes reach the
    // parts here.
    void block()
    {
        uint32_t flags = 0;
        instance->process(nullptr, hostChannels, 256, &flags, 0);
    }
    // Adds an assignment from a source index to a parameter row of the patch itself (its own
    // slot). The returned pointer lets tests change mode, min or max, or read value.
    Q2Assignment* assign(int32_t source, uint32_t destination, int32_t mode = Q2Assignment::Linear)
    {
        auto* a = new Q2Assignment;
        a->destination = patch->getSelfSlot();
        a->destinationIndex = destination;
        a->mode = mode;
        patch->addAssignmentToSource(source, a);
        return a;
    }

    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    std::vector<std::vector<float>> host;
    float* hostChannels[2] = {};
};

// Float at offset 12 of a recorded note record, read as its weight; it is 1.0 for a note inside
// all ranges.
float noteWeight(const MidiRecorder::Event& e)
{
    float w = 0;
    std::memcpy(&w, e.bytes + 12, 4);
    return w;
}

// int32 at offset 4, read as the transpose: Octave 1 and Transpose -3 give 12 - 3 = 9.
int32_t noteTranspose(const MidiRecorder::Event& e)
{
    int32_t t = 0;
    std::memcpy(&t, e.bytes + 4, 4);
    return t;
}

// Converts a shown index (channel, key or count) into the normalized value setParameter expects,
// through the row's type in the parameter table.
float typeValue(int32_t row, int32_t shown) { return P::table()[row].type->getValueFromIndex(shown); }

} // namespace

TEST(PatchMidiFilter, ChannelFilterAcceptsOnlyItsChannel)
{
    Rig rig;
    const struct {
        int32_t filter;
        uint8_t status;
        bool answer;
        bool delivered;
    } cases[] = {
        {0, 0x95, true, true},   {3, 0x92, true, true},    {3, 0x94, false, false},
        {3, 0xF8, false, false}, {3, 0xB2, true, true},    {16, 0x9F, true, true},
        {16, 0x90, false, false},
        // Data bytes in the status position: engine record kinds stay inside the engine.
        {0, 0x10, false, false}, {0, 0x30, false, false}, {0, 0x60, false, false},
    };
    // Each case sets the filter and runs a block to finish the flush that a channel change
    // triggers, then clears so only the test message is counted. Filter 0 accepts any channel, and
    // filter n accepts a status whose low nibble is n - 1: 3 takes 0x92, and 16 takes 0x9F but not
    // 0x90.
    for (const auto& c : cases) {
        rig.set(P::MidiChannel, typeValue(P::MidiChannel, c.filter));
        rig.block(); // the flush of a channel change
        rig.clearAll();
        const int32_t before = rig.patch->getActivityCounter();
        EXPECT_EQ(rig.send(c.status, 60, 100), c.answer) << c.filter << " " << int(c.status);
        EXPECT_EQ(rig.part(0).count > 0, c.delivered) << int(c.status);
        // The activity counter counts accepted messages plus every system message (0xF0 and
        // above), so the rejected 0xF8 still adds one.
        EXPECT_EQ(rig.patch->getActivityCounter(), before + (c.answer || c.status >= 0xF0 ? 1 : 0))
            << "system messages are counted";
    }
}

TEST(PatchMidiFilter, BusFilterAndDisabledInput)
{
    Rig rig;
    const uint8_t note[3] = {0x90, 60, 100};
    rig.set(P::MidiBus, typeValue(P::MidiBus, 2)); // "C"
    rig.block();
    rig.clearAll();
    // The second sendMidi argument picks the bus: bus 0 is filtered out, while bus 2 matches the
    // "C" setting.
    rig.patch->sendMidi(note, 0, 0);
    EXPECT_EQ(rig.part(0).count, 0);
    rig.patch->sendMidi(note, 2, 0);
    EXPECT_EQ(rig.part(0).notes(), 1);

    rig.set(P::Disabled, 1.0f);
    // With Disabled set, a note is refused and not delivered, but a controller is still accepted.
    EXPECT_FALSE(rig.send(0x90, 62, 100));
    EXPECT_EQ(rig.part(0).notes(), 1);
    EXPECT_TRUE(rig.send(0xB0, 1, 20)) << "other messages still pass";
    rig.set(P::Disabled, 0.0f);
    rig.set(P::Mute, 1.0f);
    EXPECT_FALSE(rig.send(0x90, 62, 100)) << "silenced";
}

TEST(PatchMidiNotes, NoteEventCarriesKeyVelocityTransposeAndWeight)
{
    Rig rig;
    rig.set(P::Octave, typeValue(P::Octave, 1));
    rig.set(P::Transpose, typeValue(P::Transpose, -3));
    EXPECT_TRUE(rig.send(0x93, 64, 90));
    ASSERT_EQ(rig.part(0).count, 1);
    const auto& e = rig.part(0).last();
    EXPECT_EQ(e.bytes[0], 0x10);
    EXPECT_EQ(e.bytes[1], 64) << "untransposed";
    EXPECT_EQ(e.bytes[2], 90);
    EXPECT_EQ(e.bytes[3], 0);
    // The transpose is reported rather than applied: the record holds 9 while byte 1 keeps key 64.
    EXPECT_EQ(noteTranspose(e), 9);
    EXPECT_FLOAT_EQ(noteWeight(e), 1.0f);
    // A sample of the unused bytes in the 32-byte note record, all expected to be zero.
    for (int i : {8, 9, 10, 11, 16, 20, 24, 31})
        EXPECT_EQ(e.bytes[i], 0) << i;
    EXPECT_EQ(rig.patch->getHeldNotes().count, 1);

    // Velocity 0 is a note off: it leaves the held keys and goes on with its channel cleared.
    EXPECT_TRUE(rig.send(0x93, 64, 0));
    EXPECT_EQ(rig.patch->getHeldNotes().count, 0);
    EXPECT_EQ(rig.part(0).last().bytes[0], 0x90);
    EXPECT_EQ(rig.part(0).last().bytes[2], 0);
    EXPECT_TRUE(rig.send(0x80, 64, 0));
    EXPECT_EQ(rig.part(0).last().bytes[0], 0x80);
}

TEST(PatchMidiNotes, KeyAndVelocityRangesWeightNotes)
{
    Rig rig;
    rig.set(P::KeyHigh, typeValue(P::KeyHigh, 60));
    rig.set(P::KeyLow, typeValue(P::KeyLow, 36));
    rig.set(P::KeyLowFade, typeValue(P::KeyLowFade, 12));
    const struct {
        uint8_t key;
        float weight; // 0: swallowed
    } keys[] = {{35, 0.0f}, {36, 1.0f / 13.0f}, {47, 12.0f / 13.0f}, {48, 1.0f}, {60, 1.0f}, {61, 0.0f}};
    // With KeyLow 36 and a 12-key fade, the weight is (key - 36 + 1) / 13: key 36 gives 1/13, key
    // 47 gives 12/13, and keys from 48 up to KeyHigh 60 are full. Keys outside the range are still
    // answered true but reach no part.
    for (const auto& k : keys) {
        rig.clearAll();
        EXPECT_TRUE(rig.send(0x90, k.key, 100)) << "swallowed notes are handled too";
        if (k.weight == 0.0f) {
            EXPECT_EQ(rig.part(0).count, 0) << int(k.key);
            continue;
        }
        ASSERT_EQ(rig.part(0).count, 1) << int(k.key);
        EXPECT_FLOAT_EQ(noteWeight(rig.part(0).last()), k.weight) << int(k.key);
    }
    // A velocity fade of 3 at the top of the range, checked with the loudest velocity.
    rig.set(P::VelHighFade, typeValue(P::VelHighFade, 3));
    rig.clearAll();
    rig.send(0x90, 50, 127);
    EXPECT_FLOAT_EQ(noteWeight(rig.part(0).last()), 0.25f) << "(127 - 127 + 1) / 4";
}

TEST(PatchMidiKeyswitch, KeyswitchNotesDriveTheirChainAndAreSwallowed)
{
    Rig rig;
    rig.set(P::KeyswitchStartNote, typeValue(P::KeyswitchStartNote, 36));
    // The assignment listens to keyswitch source 2, so note 38 (start 36 plus 2) drives it.
    Q2Assignment* a = rig.assign(Q2Patch::kKeyswitchSourceBase + 2, P::Pan);
    EXPECT_TRUE(rig.send(0x90, 38, 100));
    EXPECT_EQ(rig.patch->getPatchState().keyswitch, 2);
    // Selecting keyswitch 2 is expected to read as 3/32.
    EXPECT_FLOAT_EQ(rig.patch->getParameter(P::CurrentKeyswitch), 3.0f / 32.0f);
    // In the default mode a press maps velocity v to (v - 1) / 126, so velocity 100 gives 99/126.
    EXPECT_FLOAT_EQ(rig.patch->getParameter(P::Pan), 99.0f / 126.0f);
    EXPECT_EQ(rig.part(0).count, 0) << "the note does not reach the parts";
    // In Held mode the release also drives the value, and its -1/126 is expected to read as 0.
    a->mode = Q2Assignment::Held;
    EXPECT_TRUE(rig.send(0x80, 38, 0));
    EXPECT_FLOAT_EQ(rig.patch->getParameter(P::Pan), 0.0f) << "release maps -1/126";
    EXPECT_EQ(rig.part(0).count, 0);

    int32_t size = 0;
    // Property 138 is expected to report 128 int32 entries, with index 2 (the keyswitch given an
    // assignment above) set and index 3 not.
    const auto* states = static_cast<const int32_t*>(rig.patch->getProperty(138, &size));
    EXPECT_EQ(size, 128);
    EXPECT_EQ(states[2], 1);
    EXPECT_EQ(states[3], 0);

    // A named keyswitch without chain is taken; an unnamed one is an ordinary note.
    const char named[] = "<Q2Patch><KeyName5>Staccato</KeyName5></Q2Patch>";
    ASSERT_TRUE(rig.patch->setProperty(zel::fourCC("para"), named, sizeof named - 1));
    // After the KeyName5 entry is set, key 40 is expected to be taken and to select keyswitch 4,
    // while key 41 plays as a note and leaves the selection at 4.
    rig.set(P::KeyswitchStartNote, typeValue(P::KeyswitchStartNote, 36));
    EXPECT_TRUE(rig.send(0x90, 40, 90));
    EXPECT_EQ(rig.patch->getPatchState().keyswitch, 4);
    EXPECT_TRUE(rig.send(0x80, 40, 0));
    EXPECT_EQ(rig.part(0).count, 0);
    EXPECT_TRUE(rig.send(0x90, 41, 90));
    EXPECT_EQ(rig.part(0).notes(), 1);
    EXPECT_EQ(rig.patch->getPatchState().keyswitch, 4);

    // With MIDI keyswitching off the keys are notes.
    rig.set(P::KeyswitchMidiEnable, 0.0f);
    rig.clearAll();
    rig.send(0x90, 38, 100);
    EXPECT_EQ(rig.part(0).notes(), 1);
}

TEST(PatchMidiKeyswitch, ToggleOnAKeyswitchFlipsOnPressesOnly)
{
    Rig rig;
    rig.set(P::KeyswitchStartNote, typeValue(P::KeyswitchStartNote, 36));
    Q2Assignment* a = rig.assign(Q2Patch::kKeyswitchSourceBase, P::Level, Q2Assignment::Toggle);
    a->min = 0.2f;
    a->max = 0.9f;
    const struct {
        uint8_t status, velocity;
        float level;
    } steps[] = {{0x90, 100, 0.9f}, {0x80, 0, 0.9f}, {0x90, 1, 0.2f}, {0x80, 0, 0.2f}, {0x90, 127, 0.9f}};
    // Toggle flips between max and min on each note on, whatever its velocity (even 1), and note
    // offs leave it unchanged, giving 0.9, 0.9, 0.2, 0.2, 0.9.
    for (const auto& s : steps) {
        rig.send(s.status, 36, s.velocity);
        EXPECT_FLOAT_EQ(rig.patch->getParameter(P::Level), s.level);
    }
}

TEST(PatchMidiControllers, AssignedControllersAreTakenUnlessSentOnToo)
{
    Rig rig;
    // Controller 7 has a built-in assignment to Level, so value 127 sets Level to 1.0 and the
    // message is kept from the parts.
    EXPECT_TRUE(rig.send(0xB0, 7, 127));
    EXPECT_FLOAT_EQ(rig.patch->getParameter(P::Level), 1.0f) << "built-in controller 7";
    EXPECT_EQ(rig.part(0).count, 0);
    EXPECT_FALSE(rig.patch->sourceChain(7)->provisional) << "used once: no longer provisional";

    // With SendAllCCsToParts on, the controller both drives Level and is passed on.
    rig.set(P::SendAllCCsToParts, 1.0f);
    EXPECT_TRUE(rig.send(0xB0, 7, 0));
    EXPECT_FLOAT_EQ(rig.patch->getParameter(P::Level), 0.0f);
    ASSERT_EQ(rig.part(0).count, 1);
    EXPECT_EQ(rig.part(0).last().bytes[1], 7);

    rig.clearAll();
    // A controller on channel 5 (0xB4) reaches the part with its channel cleared to 0xB0. Property
    // 135 then reports 12 bytes: controller number 1 followed by the float value 64/127.
    EXPECT_TRUE(rig.send(0xB4, 1, 64));
    ASSERT_EQ(rig.part(0).count, 1);
    EXPECT_EQ(rig.part(0).last().bytes[0], 0xB0);
    int32_t size = 0;
    const auto* last = static_cast<const int32_t*>(rig.patch->getProperty(135, &size));
    ASSERT_EQ(size, 12);
    EXPECT_EQ(last[0], 1);
    float value = 0;
    std::memcpy(&value, &last[1], 4);
    EXPECT_FLOAT_EQ(value, 64.0f / 127.0f);

    // Channel pressure is source 131.
    rig.assign(131, P::Pan);
    // Channel pressure 127 sets Pan to 1.0 through the assignment just added.
    EXPECT_TRUE(rig.send(0xD0, 127));
    EXPECT_FLOAT_EQ(rig.patch->getParameter(P::Pan), 1.0f);
}

TEST(PatchMidiControllers, ResetAllControllersRunsThroughTheInput)
{
    Rig rig;
    // Controllers 101 and 100 with value 0 select registered parameter 0 before the reset.
    rig.send(0xB0, 101, 0);
    rig.send(0xB0, 100, 0);
    EXPECT_EQ(rig.patch->getRpn(), 0);
    rig.clearAll();
    // Controller 121 expands into seven part events: controllers 1, 64, 66 and 67 set to 0,
    // controller 11 set to 127, channel pressure 0, and then a 0x30 record. It also deselects the
    // registered parameter, leaving 0x3FFF.
    EXPECT_TRUE(rig.send(0xB0, 121, 0));
    const auto& r = rig.part(0);
    ASSERT_EQ(r.count, 7);
    const uint8_t expected[6][3] = {{0xB0, 1, 0},  {0xB0, 64, 0},  {0xB0, 66, 0},
                                    {0xB0, 67, 0}, {0xB0, 11, 127}, {0xD0, 0, 0}};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(std::memcmp(r.events[i].bytes, expected[i], 3), 0) << i;
    EXPECT_EQ(r.events[6].bytes[0], 0x30) << "bend centre arrives as pitch information";
    EXPECT_EQ(rig.patch->getRpn(), 0x3FFF);
}

TEST(PatchMidiControllers, PitchBendBecomesPitchInformation)
{
    Rig rig;
    const struct {
        uint8_t lsb, msb;
        float bend;
    } cases[] = {{0x7F, 0x7F, 1.0f},  {0x00, 0x00, -1.0f}, {0x00, 0x40, 0.0f},
                 {0x00, 0x60, 4096.0f / 8064.0f}, {0x00, 0x20, -0.5f}, {0x00, 0x7F, 1.0f},
                 {0x7F, 0x3F, -1.0f / 8192.0f}};
    // Sources 129 and 130 take the positive and negative halves of the bend, each as a positive
    // magnitude, and read 0 on the other side.
    Q2Assignment* up = rig.assign(129, P::Edit1);
    Q2Assignment* down = rig.assign(130, P::Edit1 + 1);
    // The expected bend is msb * 128 + lsb - 8192, divided by 8192 when negative and by 8064 when
    // positive, then capped at 1. For example, msb 0x60 gives 12288 - 8192 = 4096, hence
    // 4096/8064, while 0x7F7F gives 8191/8064, which is capped to 1.0.
    for (const auto& c : cases) {
        rig.clearAll();
        EXPECT_TRUE(rig.send(0xE0, c.lsb, c.msb));
        EXPECT_FLOAT_EQ(rig.patch->getPitchBend(), c.bend) << int(c.lsb) << " " << int(c.msb);
        ASSERT_EQ(rig.part(0).count, 1);
        const auto& e = rig.part(0).last();
        // The part receives a 12-byte 0x30 record that carries the same bend as a float at offset
        // 4.
        EXPECT_EQ(e.bytes[0], 0x30);
        EXPECT_EQ(e.bytes[1], 2);
        EXPECT_EQ(e.bytes[2], 2);
        float bend = 0;
        std::memcpy(&bend, e.bytes + 4, 4);
        EXPECT_FLOAT_EQ(bend, c.bend);
        EXPECT_FLOAT_EQ(up->value, c.bend > 0 ? c.bend : 0.0f);
        EXPECT_FLOAT_EQ(down->value, c.bend < 0 ? -c.bend : 0.0f);
    }
}

TEST(PatchMidiControllers, RegisteredParametersSetBendRangeAndTuning)
{
    Rig rig;
    rig.send(0xB0, 101, 0);
    rig.send(0xB0, 100, 0);
    rig.clearAll();
    // With registered parameter 0 selected, data entry 12 sets both bend ranges to 12, shown as
    // 12/24 = 0.5, and the message still reaches the part.
    EXPECT_TRUE(rig.send(0xB0, 6, 12));
    EXPECT_FLOAT_EQ(rig.patch->getParameter(P::BendRangeUp), 0.5f);
    EXPECT_FLOAT_EQ(rig.patch->getParameter(P::BendRangeDown), 0.5f);
    EXPECT_EQ(rig.patch->getBendRangeUp(), 12);
    EXPECT_EQ(rig.part(0).count, 1) << "data entry goes on to the parts";
    // Controller 96 raises both ranges by one, to 13.
    EXPECT_TRUE(rig.send(0xB0, 96, 0));
    EXPECT_EQ(rig.patch->getBendRangeUp(), 13);
    EXPECT_EQ(rig.patch->getBendRangeDown(), 13);
    // A value of 30 exceeds 24, so the normalized range saturates at 1.0.
    rig.send(0xB0, 6, 30);
    EXPECT_FLOAT_EQ(rig.patch->getParameter(P::BendRangeUp), 1.0f) << "above 24: full range";

    rig.send(0xB0, 100, 1); // fine tuning
    // Data 96 gives 96/128 = 0.75, and controller 97 then lowers it one step to 95/128.
    rig.send(0xB0, 6, 96);
    EXPECT_FLOAT_EQ(rig.patch->getParameter(P::FineTune), 0.75f);
    EXPECT_TRUE(rig.send(0xB0, 97, 0));
    EXPECT_FLOAT_EQ(rig.patch->getParameter(P::FineTune), 95.0f / 128.0f);

    rig.send(0xB0, 99, 0); // NRPN: the data no longer reaches the registered ones
    rig.send(0xB0, 6, 0);
    EXPECT_FLOAT_EQ(rig.patch->getParameter(P::FineTune), 95.0f / 128.0f);
    EXPECT_FALSE(rig.send(0xB0, 96, 0)) << "no registered parameter";
    EXPECT_TRUE(rig.send(0xB0, 38, 5)) << "data entry LSB is ignored";
}

TEST(PatchMidiControllers, ModeMessagesClearHeldNotes)
{
    Rig rig;
    rig.send(0x90, 60, 100);
    rig.send(0x90, 64, 100);
    ASSERT_EQ(rig.patch->getHeldNotes().count, 2);
    rig.clearAll();
    // Controller 126 sets MonoMode to 1.0, clears the two held notes and passes a single
    // controller 123 message on. Controller 127 sets MonoMode to 0.5, and controller 120 also
    // empties the held list.
    EXPECT_TRUE(rig.send(0xB0, 126, 0));
    EXPECT_FLOAT_EQ(rig.patch->getParameter(P::MonoMode), 1.0f);
    EXPECT_EQ(rig.patch->getHeldNotes().count, 0);
    ASSERT_EQ(rig.part(0).count, 1);
    EXPECT_EQ(rig.part(0).last().bytes[1], 123) << "all notes off reaches the parts";
    EXPECT_TRUE(rig.send(0xB0, 127, 0));
    EXPECT_FLOAT_EQ(rig.patch->getParameter(P::MonoMode), 0.5f);
    rig.send(0x90, 60, 100);
    EXPECT_TRUE(rig.send(0xB0, 120, 0));
    EXPECT_EQ(rig.patch->getHeldNotes().count, 0);
}

TEST(PatchMidiDelivery, MutedProcessorHandsNotesToItsChildren)
{
    // Part 0 is a processor given 3 children, so parts 1 to 3 belong to it and receive nothing
    // directly from the patch.
    Rig rig({"RecArp:3", "RecInstrument", "RecInstrument", "RecEffect"});
    ASSERT_EQ(rig.patch->getPartChildCount(0), 3) << "a processor owns what follows";
    rig.send(0x90, 60, 100);
    EXPECT_EQ(rig.part(0).notes(), 1);
    EXPECT_EQ(rig.part(1).count, 0) << "children get nothing from the patch";
    EXPECT_EQ(rig.part(3).count, 0);

    // Once the processor is muted, its notes go to the child instruments but not to the child
    // effect.
    rig.patch->setPartParameterAt(0, kPartMuteIndex, 1.0f);
    rig.clearAll();
    rig.send(0x90, 62, 100);
    EXPECT_EQ(rig.part(0).count, 0);
    EXPECT_EQ(rig.part(1).notes(), 1);
    EXPECT_EQ(rig.part(2).notes(), 1);
    EXPECT_EQ(rig.part(3).count, 0) << "effects never take MIDI";

    // With one child instrument muted, only its sibling receives the controller.
    rig.patch->setPartParameterAt(1, kPartMuteIndex, 1.0f);
    rig.clearAll();
    rig.send(0xB0, 1, 5);
    EXPECT_EQ(rig.part(1).count, 0) << "a muted instrument gets nothing";
    EXPECT_EQ(rig.part(2).count, 1);
}

TEST(PatchMidiDelivery, SoloRuleAppliesToNotesOnly)
{
    Rig rig({"RecInstrument", "RecInstrument", "RecRouter", "RecKeyed", "RecEffect"});
    // Solo takes effect only after a block, so the block must run before the check.
    rig.patch->setPartParameterAt(1, kPartSoloIndex, 1.0f);
    rig.block(); // part solo is derived in the block
    ASSERT_TRUE(rig.patch->isPartSoloActive());
    rig.clearAll();
    // Under solo, notes reach the soloed instrument and the router, but not the other instrument,
    // the keyed effect or the effect.
    rig.send(0x90, 60, 100);
    EXPECT_EQ(rig.part(0).count, 0);
    EXPECT_EQ(rig.part(1).notes(), 1);
    EXPECT_EQ(rig.part(2).notes(), 1) << "routers ignore solo";
    EXPECT_EQ(rig.part(3).count, 0);
    EXPECT_EQ(rig.part(4).count, 0);
    rig.clearAll();
    // Controllers ignore solo and reach all four parts that take MIDI; the effect still gets
    // nothing.
    rig.send(0xB0, 1, 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rig.part(i).count, 1) << i;
    EXPECT_EQ(rig.part(4).count, 0);
}

TEST(PatchMidiPending, ChannelChangeFlushesHeldNotes)
{
    Rig rig({"RecInstrument"});
    rig.send(0x90, 60, 100);
    rig.send(0x90, 64, 100);
    // Leaving omni for channel 2 while keys 60 and 64 are held. The flush runs in the next block
    // and sends note offs with velocity 64 in reverse order of pressing, then a sustain off, and
    // empties the held list.
    rig.set(P::MidiChannel, typeValue(P::MidiChannel, 2));
    rig.clearAll();
    rig.block();
    const auto& r = rig.part(0);
    ASSERT_EQ(r.count, 3);
    EXPECT_EQ(r.events[0].bytes[0], 0x80);
    EXPECT_EQ(r.events[0].bytes[1], 64) << "last held first";
    EXPECT_EQ(r.events[0].bytes[2], 64);
    EXPECT_EQ(r.events[1].bytes[1], 60);
    EXPECT_EQ(r.events[2].bytes[0], 0xB0);
    EXPECT_EQ(r.events[2].bytes[1], 64) << "sustain off on the new channel reaches the parts";
    EXPECT_EQ(rig.patch->getHeldNotes().count, 0);

    rig.set(P::MidiChannel, 0.0f); // back to omni: no flush
    rig.clearAll();
    rig.block();
    EXPECT_EQ(rig.part(0).count, 0);
}

TEST(PatchMidiPending, QueuedNotesForOnePart)
{
    Rig rig({"RecInstrument", "RecInstrument", "RecInstrument", "RecInstrument"});
    rig.set(P::MidiChannel, typeValue(P::MidiChannel, 5));
    rig.block();
    rig.clearAll();
    // A first byte of 2 is expected to send note 67 with velocity 90 to part 2 alone, while a
    // status byte goes to every part.
    const uint8_t toPart[3] = {2, 67, 90};
    EXPECT_TRUE(rig.patch->setProperty(129, toPart, 3));
    const uint8_t toAll[3] = {0x90, 48, 80}; // queued on channel 1, played on the filter's
    EXPECT_TRUE(rig.patch->setProperty(129, toAll, 3));
    // Both messages wait in the queue until the next block plays them.
    EXPECT_EQ(rig.patch->getQueuedMessageCount(), 2);
    rig.block();
    EXPECT_EQ(rig.part(2).notes(), 2);
    EXPECT_EQ(rig.part(2).events[0].bytes[1], 67);
    EXPECT_EQ(rig.part(2).events[0].bytes[2], 90);
    for (int i : {0, 1, 3}) {
        EXPECT_EQ(rig.part(i).notes(), 1) << i;
        EXPECT_EQ(rig.part(i).last().bytes[1], 48);
    }
    EXPECT_EQ(rig.patch->getQueuedMessageCount(), 0);

    // With bus 8 ("FX"), even the part-directed message is not played.
    rig.set(P::MidiBus, typeValue(P::MidiBus, 8)); // "FX": no part notes
    rig.block();
    rig.clearAll();
    rig.patch->setProperty(129, toPart, 3);
    rig.block();
    EXPECT_EQ(rig.part(2).count, 0);
}

TEST(PatchMidiPending, FullQueueDropsNewMessagesAndCountsThem)
{
    Rig rig;
    // The queue is expected to take 31 messages. The other 9 of the 40 are refused and counted as
    // dropped, and the kept ones arrive in order on the next block, which frees the room.
    for (int i = 0; i < 40; ++i) {
        const uint8_t m[3] = {0xB0, 20, uint8_t(i)};
        EXPECT_EQ(rig.patch->setProperty(129, m, 3), i < 31) << i;
    }
    EXPECT_EQ(rig.patch->getDroppedMessageCount(), 9u);
    EXPECT_EQ(rig.patch->getQueuedMessageCount(), 31);
    rig.block();
    ASSERT_EQ(rig.part(0).count, 31);
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(rig.part(0).events[i].bytes[2], i) << "the unread ones were kept, in order";
    const uint8_t m[3] = {0xB0, 20, 99};
    EXPECT_TRUE(rig.patch->setProperty(129, m, 3)) << "room again after the block";
}

// The editor's queue has one producer; the silencing has its own path, so a
// full queue neither drops the All Sound Off nor loses a slot to it.
TEST(PatchMidiPending, SilencingSendsAllSoundOffEvenWhenTheEditorQueueIsFull)
{
    Rig rig;
    for (int i = 0; i < 31; ++i) {
        const uint8_t m[3] = {0xB0, 20, uint8_t(i)};
        ASSERT_TRUE(rig.patch->setProperty(129, m, 3));
    }
    // Muting while the editor queue is full still drops nothing, and the part later receives
    // exactly one controller 120 alongside all 31 editor messages.
    rig.set(P::Mute, 1.0f);
    EXPECT_EQ(rig.patch->getDroppedMessageCount(), 0u);
    rig.block();
    int allSoundOff = 0;
    int fromEditor = 0;
    // Matches on status type and controller number, so the channel nibble does not matter.
    for (int i = 0; i < rig.part(0).count; ++i) {
        const auto& e = rig.part(0).events[i].bytes;
        allSoundOff += (e[0] & 0xF0) == 0xB0 && e[1] == 120;
        fromEditor += (e[0] & 0xF0) == 0xB0 && e[1] == 20;
    }
    EXPECT_EQ(allSoundOff, 1);
    EXPECT_EQ(fromEditor, 31);
}

TEST(PatchMidiPending, EditorKeyswitchesWorkWhileMidiKeyswitchingIsOff)
{
    Rig rig;
    rig.set(P::KeyswitchStartNote, typeValue(P::KeyswitchStartNote, 36));
    rig.set(P::KeyswitchMidiEnable, 0.0f);
    Q2Assignment* a = rig.assign(Q2Patch::kKeyswitchSourceBase + 1, P::Pan, Q2Assignment::Held);
    const uint8_t press[3] = {0x90, 37, 100};
    // Even with MIDI keyswitching off, a queued press of key 37 (start 36 plus 1) selects
    // keyswitch 1 and sets the Held assignment to 1.0, and the queued release returns it to 0.
    rig.patch->setProperty(129, press, 3);
    rig.block();
    EXPECT_EQ(rig.patch->getPatchState().keyswitch, 1);
    EXPECT_FLOAT_EQ(a->value, 1.0f);
    const uint8_t release[3] = {0x80, 37, 0};
    rig.patch->setProperty(129, release, 3);
    rig.block();
    EXPECT_FLOAT_EQ(a->value, 0.0f);
}

TEST(PatchMidiRealTime, InputPathsAllocateNothing)
{
    // The setup (keyswitch toggle, muted processor and a queued part message) runs outside the
    // measured region, so only the input handling itself is measured.
    Rig rig({"RecArp", "RecInstrument", "RecEffect"});
    rig.set(P::KeyswitchStartNote, typeValue(P::KeyswitchStartNote, 36));
    rig.assign(Q2Patch::kKeyswitchSourceBase, P::Pan, Q2Assignment::Toggle);
    rig.patch->setPartParameterAt(0, kPartMuteIndex, 1.0f);
    const uint8_t queued[3] = {1, 60, 100};
    rig.patch->setProperty(129, queued, 3);
    EXPECT_NO_ALLOCATION({
        rig.send(0x90, 60, 100);
        rig.send(0x90, 36, 100);
        rig.send(0x80, 36, 0);
        rig.send(0xB0, 7, 64);
        rig.send(0xB0, 121, 0);
        rig.send(0xB0, 101, 0);
        rig.send(0xB0, 6, 12);
        rig.send(0xE0, 0, 100);
        rig.send(0xD0, 50);
    });
    // The block measured below is the one in which this channel change's flush runs.
    rig.set(P::MidiChannel, 0.5f); // a flush is due
    EXPECT_NO_ALLOCATION(rig.block());
}

} // namespace patchmidi_test
