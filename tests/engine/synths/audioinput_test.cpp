/*
 * Tests an audio-input part, covering its parameter table, its envelope and gain settings, voice
 * limiting, input selection, thru, hold timing, ring mode, note-offs, step records, display
 * properties, allocation-free processing and patch state. InputRig builds the part inside an
 * instance and points the instance's stream manager at its own `in` buffers, so `render()` reads a
 * sine that `feedSine` writes. InstanceBlocks uses the same `in` buffers and `frame` counter but
 * drives the instance's `process()`, so the input arrives as the host would send it. Both drivers
 * advance `frame` after each block, which keeps the sine continuous across blocks.
 */
#include "../InstrumentRig.h"

#include "AllocationCounter.h"
#include "AudioInputSynth.h"
#include "Q2StreamManager.h"
#include "SynthTypes.h"
#include "SynthsLibrary.h"
#include "zelEnvelopeTime.h"
#include "zelMonoNoteStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace audioinput_test {

using namespace Zel::Q2;
using instrumentrig::InstrumentRig;
using A = AudioInputSynth;

namespace {

// The part inside its instance, given the block's host inputs `in` where a
// host block puts them (the stream manager) and cleared buses, as a patch
// hands them.
struct InputRig : InstrumentRig {
    InputRig() : InstrumentRig(&registerSynths, "AudioInputSynth")
    {
        // The cast gives null if the named part is some other type; the Table test asserts it is
        // not null.
        synth = dynamic_cast<AudioInputSynth*>(part);
        extraFlags = zelPlugin::kProcessClearOutputs;
        streams = instance->getStreamManager();
        // `hostInputs` is a member because the stream manager keeps this pointer array for as long
        // as the rig exists.
        hostInputs[0] = in[0].data();
        hostInputs[1] = in[1].data();
        streams->context = hostInputs;
    }
    // Clearing the context means the stream manager holds no pointers into this rig's buffers once
    // they are destroyed.
    ~InputRig() { streams->context = nullptr; }
    // A sine input on the left (and right unless leftOnly), block-continuous.
    void feedSine(double hz, bool leftOnly = false)
    {
        for (int32_t i = 0; i < blockSize; ++i) {
            // The phase comes from `frame + i`, so each block continues the previous one; at 1000
            // Hz one cycle spans 44.1 frames at the assumed 44100 Hz rate.
            const float v = 0.5f * float(std::sin(2.0 * M_PI * hz * double(frame + i) / 44100.0));
            in[0][size_t(i)] = v;
            in[1][size_t(i)] = leftOnly ? 0.0f : v;
        }
    }
    std::vector<float> run(int32_t frames, double hz, int channel = 0, bool leftOnly = false)
    {
        std::vector<float> all;
        // Only whole blocks are rendered, so the result holds the frame count rounded up to a
        // multiple of `blockSize`.
        for (; frames > 0; frames -= blockSize) {
            feedSine(hz, leftOnly);
            render();
            // `frame` is advanced after rendering so the next `feedSine` starts where this block
            // ended.
            frame += blockSize;
            all.insert(all.end(), out[channel].begin(), out[channel].end());
        }
        return all;
    }
    int voices() const { return synth->count; }
    AudioInputSynth* synth = nullptr;
    Q2StreamManager* streams = nullptr;
    float* hostInputs[2] = {};
    int64_t frame = 0;
};

// A whole instance block: `in` as the host's input, the host's left output.
struct InstanceBlocks {
    // Host output buffers match the block size, because `process()` writes `blockSize` frames into
    // them.
    explicit InstanceBlocks(InputRig& rig) : rig(rig)
    {
        for (auto& c : host)
            c.assign(size_t(rig.blockSize), 0.0f);
    }
    std::vector<float> run(int32_t blocks, double hz)
    {
        std::vector<float> all;
        for (int32_t b = 0; b < blocks; ++b) {
            rig.feedSine(hz);
            float* inputs[2] = {rig.in[0].data(), rig.in[1].data()};
            float* outputs[2] = {host[0].data(), host[1].data()};
            uint32_t flags = 0;
            // The rig's `in` buffers are passed as the host inputs, and the output goes to `host`
            // rather than the rig's `out`.
            rig.instance->process(inputs, outputs, rig.blockSize, &flags, 0);
            rig.frame += rig.blockSize;
            all.insert(all.end(), host[0].begin(), host[0].end());
        }
        return all;
    }
    bool midi(uint8_t b0, uint8_t b1, uint8_t b2)
    {
        const uint8_t bytes[3] = {b0, b1, b2};
        // Returns the instance's answer; the tests assert that it is true for note-on and
        // note-off.
        return rig.instance->midiEvent(bytes, 0, 0);
    }
    InputRig& rig;
    std::vector<float> host[2];
};

float peakOf(const std::vector<float>& v)
{
    float peak = 0.0f;
    for (float x : v)
        peak = std::max(peak, std::fabs(x));
    return peak;
}

// Polyphony's default of 0.44 displays as 4 voices, and Pitch at 0 displays as -24.
TEST(AudioInputSynth, Table)
{
    InputRig rig;
    ASSERT_NE(rig.synth, nullptr);
    EXPECT_EQ(rig.part->getNumParameters(false), 13);
    EXPECT_EQ(rig.part->getNumParameters(true), 13);
    using namespace SynthTypes;
    const struct {
        const char* id;
        const char* label;
        float defaultValue;
        const qxParameterType* type;
    } rows[] = {
        {"Pitch", "Pitch", 0.5f, &audioInputPitch()},
        {"Fine", "Fine Tune", 0.5f, &audioInputFine()},
        {"Polyphony", "Polyphony", 0.44f, &audioInputPolyphony()},
        {"Input", "Input", 0.0f, &audioInputSource()},
        {"Mode", "Mode", 0.0f, &audioInputMode()},
        {"Thru", "Thru", 0.5f, &levelTo12dB()},
        {"Attack", "Attack", 0.0f, &Q2EnvelopeTime::upTo100s()},
        {"Hold", "Hold", 0.1f, &audioInputHold()},
        {"Decay", "Decay", 0.5f, &Q2EnvelopeTime::upTo100s()},
        {"Sustain", "Sustain", 1.0f, &percent()},
        {"Release", "Release", 0.1f, &Q2EnvelopeTime::upTo100s()},
        {"Level", "Level", 0.5f, &levelTo12dB()},
        {"VelSens", "Vel Sens", 0.5f, &percent()},
    };
    // `rows` must stay in descriptor-index order, because `i` indexes both.
    for (int32_t i = 0; i < 13; ++i) {
        const qxParameterDescriptor* d = rig.part->getParameterDescriptor(i);
        EXPECT_STREQ(d->id, rows[i].id);
        EXPECT_STREQ(d->label, rows[i].label);
        EXPECT_EQ(d->defaultValue, rows[i].defaultValue) << rows[i].id;
        EXPECT_EQ(d->type, rows[i].type) << rows[i].id;
    }
    // Only the Input parameter is checked to carry the routing flag.
    EXPECT_EQ(rig.part->getParameterDescriptor(A::Input)->flags, kParameterRouting);
    char text[32];
    SynthTypes::audioInputPolyphony().getValueText(text, sizeof text, 0.44f);
    EXPECT_STREQ(text, "4");
    SynthTypes::audioInputPitch().getValueText(text, sizeof text, 0.0f);
    EXPECT_STREQ(text, "-24");
}

// Each case writes one parameter, then checks the stored field and that `_changeCount` grew. A NaN
// VelSens stores 0, and Hold at 1.0 stores 0.35356 rather than 1.0.
TEST(AudioInputSynth, ParametersWriteTheEnvelopeAndGains)
{
    InputRig rig;
    const EnvelopeParams& e = rig.synth->getEnvelope();
    EXPECT_EQ(e._velCurve, EnvelopeParams::VelSquared);
    const struct {
        int32_t index;
        float value;
        const zel::RelaxedAtomic<float>* field;
        float expected;
    } cases[] = {
        {A::Attack, 0.25f, &e._stages[EnvelopeParams::Attack].time, 0.25f},
        {A::Hold, 1.0f, &e._stages[EnvelopeParams::Hold].time, 0.35356f},
        {A::Decay, 0.75f, &e._stages[EnvelopeParams::Decay].time, 0.75f},
        {A::Sustain, 0.5f, &e._sustainLevel, 0.5f},
        {A::Release, 0.2f, &e._stages[EnvelopeParams::Release].time, 0.2f},
        {A::VelSens, 1.0f, &e._velRangeLog, -11.0524f},
        {A::VelSens, std::nanf(""), &e._velRangeLog, 0.0f},
    };
    for (const auto& c : cases) {
        const int32_t before = e._changeCount;
        rig.part->setParameter(c.index, c.value);
        EXPECT_FLOAT_EQ(*c.field, c.expected) << c.index;
        EXPECT_GT(e._changeCount, before);
    }
    // Pitch 1.0 with Fine centred gives a ratio of 4, which is 2^(24/12), two octaves up.
    rig.part->setParameter(A::Pitch, 1.0f);
    rig.part->setParameter(A::Fine, 0.5f);
    EXPECT_FLOAT_EQ(rig.synth->getPitchRatio(), 4.0f);
}

// Key 62 is struck at velocity 10 and the others at 120. After a fifth note, four voices remain
// and none of them plays 62, so the quietest voice was ended.
TEST(AudioInputSynth, PolyphonyLimitsVoicesAndEndsTheQuietest)
{
    InputRig rig;
    for (int k = 0; k < 4; ++k)
        rig.note(60 + k, k == 2 ? 10 : 120);
    // Rendering first lets the envelopes build levels before the fifth note forces a choice.
    rig.run(512, 1000.0);
    rig.note(70, 120);
    rig.run(44100 / 4, 1000.0);
    EXPECT_EQ(rig.voices(), 4);
    for (Q2Voice* v = rig.synth->head; v; v = v->nextInUser)
        EXPECT_NE(static_cast<AudioInputVoice*>(v)->key, 62);

    // At Polyphony 1.0, ten notes leave eight voices.
    rig.part->setParameter(A::Polyphony, 1.0f);
    for (int k = 0; k < 10; ++k)
        rig.note(40 + k);
    rig.run(44100 / 4, 1000.0);
    EXPECT_EQ(rig.voices(), 8);
}

TEST(AudioInputSynth, InputChoiceFeedsTheSides)
{
    InputRig rig;
    rig.part->setParameter(A::Thru, 0.0f);
    // Input 1/3 selects Left. With a left-only sine, both outputs match sample by sample and the
    // right output is not silent.
    rig.part->setParameter(A::Input, 1.0f / 3.0f); // Left
    rig.note(60);
    rig.run(2048, 1000.0, 0, true);
    EXPECT_GT(std::fabs(rig.out[1][100]), 0.0f);
    for (int32_t i = 0; i < rig.blockSize; ++i)
        ASSERT_EQ(rig.out[0][size_t(i)], rig.out[1][size_t(i)]);

    // Noise ignores the inputs: silence in, sound out.
    rig.part->setParameter(A::Input, 1.0f);
    // Noise at Input 1.0 gives energy above 1e-3 in the last block even though the input is
    // silent.
    rig.run(2048, 0.0);
    double energy = 0.0;
    for (float v : rig.out[0])
        energy += double(v) * v;
    EXPECT_GT(energy, 1e-3);
}

// The only place a user meets the module: a sine fed as the instance's
// input is silent without a note, heard while one is held (Gate), and gone
// after its release.
TEST(AudioInputSynth, InstanceInputIsHeardWhileANoteIsHeld)
{
    InputRig rig;
    // With no context, the input reaches the part only through `process()`'s input pointers.
    rig.streams->context = nullptr; // the instance's blocks hand it over
    rig.part->setParameter(A::Thru, 0.0f);
    InstanceBlocks blocks(rig);
    // Forty blocks let the thru gain fade after being set to 0.
    blocks.run(40, 440.0); // the thru gain fades out
    EXPECT_LT(peakOf(blocks.run(8, 440.0)), 1e-6f) << "no note, no thru";

    // Note-on for key 60 at velocity 127. The 440 Hz component must lie between 0.2 and 1.0, and
    // the zero-crossing frequency within 1 Hz of 440.
    ASSERT_TRUE(blocks.midi(0x90, 60, 127));
    const std::vector<float> held = blocks.run(40, 440.0);
    const double level = instrumentrig::componentAt(held, 440.0, 44100.0, 4096);
    EXPECT_GT(level, 0.2) << "the input (0.5) through the gate";
    EXPECT_LT(level, 1.0);
    EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(held, 44100.0, 4096), 440.0, 1.0);

    // Note-off, then 400 blocks for the release to finish before checking for silence.
    ASSERT_TRUE(blocks.midi(0x80, 60, 64));
    blocks.run(400, 440.0);
    EXPECT_LT(peakOf(blocks.run(8, 440.0)), 1e-6f) << "released";
}

TEST(AudioInputSynth, ThruPassesAtUnityUntilSwitchedOff)
{
    InputRig rig;
    rig.run(1024, 500.0);
    for (int32_t i = 0; i < rig.blockSize; ++i)
        ASSERT_NEAR(rig.out[0][size_t(i)], rig.in[0][size_t(i)], 1e-6f);
    EXPECT_TRUE(rig.part->setProperty(A::kThruOffId, nullptr, 0));
    rig.part->setParameter(A::Thru, 1.0f);
    EXPECT_EQ(rig.synth->getThruGain(), 0.0f);
    EXPECT_EQ(rig.part->getParameter(A::Thru), 0.0f);
    rig.run(44100, 500.0);
    for (float v : rig.out[0])
        ASSERT_EQ(v, 0.0f);
    // An unknown property id is refused.
    EXPECT_FALSE(rig.part->setProperty(12345, nullptr, 0));
}

// Sustain and Decay are set to 0 so that only Hold keeps the level up, and it must stay above half
// for 0.5 s ± 12 ms.
TEST(AudioInputSynth, HoldOfOneHoldsForHalfASecond)
{
    InputRig rig;
    rig.part->setParameter(A::Thru, 0.0f);
    rig.part->setParameter(A::Hold, 1.0f);
    rig.part->setParameter(A::Sustain, 0.0f);
    rig.part->setParameter(A::Decay, 0.0f);
    rig.note(60, 127);
    const std::vector<float> s = rig.run(44100, 1000.0);
    // The last frame whose 10 ms window still peaks above half the start.
    float start = 0.0f;
    // The reference peak comes from the second 10 ms window (frames 441–881), which skips the
    // attack.
    for (size_t i = 0; i < 441; ++i)
        start = std::max(start, std::fabs(s[i + 441]));
    size_t end = 0;
    // Windows are 441 frames (10 ms) long and step by 44 frames (about 1 ms). `end` keeps the last
    // window end that still passes half of `start`.
    for (size_t w = 0; w + 441 < s.size(); w += 44) {
        float peak = 0.0f;
        for (size_t i = w; i < w + 441; ++i)
            peak = std::max(peak, std::fabs(s[i]));
        if (peak > 0.5f * start)
            end = w + 441;
    }
    EXPECT_NEAR(double(end) / 44100.0, 0.5, 0.012);
}

TEST(AudioInputSynth, RingModulatesWithTheNotesPitch)
{
    InputRig rig;
    rig.part->setParameter(A::Thru, 0.0f);
    // Ring mode with note 69 (440 Hz) on a 1000 Hz input gives sidebands at 560 and 1440 Hz of
    // equal size, while the 1000 Hz carrier stays below 1% of the lower sideband.
    rig.part->setParameter(A::Mode, 0.5f); // Ring
    rig.note(69, 127);
    const std::vector<float> s = rig.run(44100 / 2, 1000.0);
    const double lower = instrumentrig::componentAt(s, 560.0, 44100.0, 4410);
    const double upper = instrumentrig::componentAt(s, 1440.0, 44100.0, 4410);
    const double carrier = instrumentrig::componentAt(s, 1000.0, 44100.0, 4410);
    EXPECT_GT(lower, 0.05);
    EXPECT_NEAR(upper / lower, 1.0, 0.1);
    EXPECT_LT(carrier, lower * 0.01);

    // Bend up two semitones: 1000 ± 493.9 Hz.
    MonoNoteStack::Note bendRecord = {};
    // The record is built byte by byte: the status and two bytes, then the float `bend` at offset
    // 4 and `offset` at offset 8.
    uint8_t* b = reinterpret_cast<uint8_t*>(&bendRecord);
    b[0] = 0x30;
    b[1] = 2;
    b[2] = 12;
    const float bend = 1.0f, offset = 0.0f;
    std::memcpy(b + 4, &bend, 4);
    std::memcpy(b + 8, &offset, 4);
    EXPECT_TRUE(rig.part->midiEvent(b, 0, 0));
    const std::vector<float> bent = rig.run(44100 / 2, 1000.0);
    // Two semitones up gives 440 × 2^(2/12) ≈ 493.88 Hz, so the lower sideband moves to about
    // 506.12 Hz.
    EXPECT_GT(instrumentrig::componentAt(bent, 1000.0 - 493.88, 44100.0, 4410), 0.05);
}

TEST(AudioInputSynth, NoteOffsReleaseAndVelocity128Kills)
{
    InputRig rig;
    rig.part->setParameter(A::Release, 1.0f); // long release
    rig.note(60);
    rig.note(62);
    rig.run(1024, 500.0);
    rig.off(60);
    // Releasing key 62 with 0x80 (128) removes that voice at once, while key 60 stays in Released
    // through the long release.
    rig.off(62, 0x80);
    rig.run(8192, 500.0);
    ASSERT_EQ(rig.voices(), 1);
    EXPECT_EQ(static_cast<AudioInputVoice*>(rig.synth->head)->key, 60);
    EXPECT_EQ(rig.synth->head->state, AudioInputVoice::Released);
    // A pitch-bend status (0xE0) is not handled and returns false.
    EXPECT_FALSE(rig.midi(0xE0, 0, 64));
}

TEST(AudioInputSynth, StepRecordsPanAndScaleTheDecay)
{
    InputRig rig;
    rig.part->setParameter(A::Thru, 0.0f);
    // A second of silent input lets the thru fade, so the outputs carry only the voice.
    rig.run(44100, 0.0); // the thru path fades out
    struct {
        MonoNoteStack::Note note;
        float pan, tone, decay, length;
    } step = {};
    step.note.status = 0x60;
    step.note.key = 60;
    step.note.velocity = 100;
    step.note.gain = 1.0f;
    // The expected voice state is a pan of 1.0 and a decay time offset of 1.0 for decay 3.0 at
    // length 1.0. With full-right pan, the right channel peaks above 0.05 while the left stays
    // below 1e-6.
    step.pan = 1.5f; // clamped to 1: right only
    step.tone = 1.0f;
    step.decay = 3.0f;
    step.length = 1.0f;
    EXPECT_TRUE(rig.part->midiEvent(reinterpret_cast<const uint8_t*>(&step), 0, 0));
    const auto* v = static_cast<const AudioInputVoice*>(rig.synth->head);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->pan, 1.0f);
    EXPECT_FLOAT_EQ(v->envelope._timeOffset[EnvelopeParams::Decay], 2.0f * 0.5f);
    const std::vector<float> right = rig.run(4096, 1000.0, 1);
    float peak = 0.0f;
    for (float x : right)
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.05f);
    for (float x : rig.out[0])
        EXPECT_LT(std::fabs(x), 1e-6f);
}

TEST(AudioInputSynth, DisplayProperties)
{
    InputRig rig;
    int32_t size = 0;
    // The info block is 20 bytes, five int32 values.
    const auto* info = static_cast<const int32_t*>(rig.part->getProperty(A::kDisplayInfoId, &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<int32_t>(info, info + 5), (std::vector<int32_t>{0, 0, 1, 1, 1}));
    rig.run(2048, 500.0);
    const auto* frame = static_cast<const int32_t*>(rig.part->getProperty(A::kDisplayStateId, &size));
    EXPECT_EQ(size, 4);
    // After rendering, the state frame lies in 1..31.
    EXPECT_GT(*frame, 0);
    EXPECT_LE(*frame, 31);
    // An unknown id yields null and sets the size to 0.
    EXPECT_EQ(rig.part->getProperty(99, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(AudioInputSynth, ProcessAndEventsAllocateNothing)
{
    InputRig rig;
    rig.run(512, 300.0);
    // In each of the three modes, ten note-ons exceed the default four voices, so the voice-ending
    // path also runs inside the checks.
    for (float mode : {0.0f, 0.5f, 1.0f}) {
        rig.part->setParameter(A::Mode, mode);
        EXPECT_NO_ALLOCATION(for (int k = 0; k < 10; ++k) rig.note(50 + k));
        EXPECT_NO_ALLOCATION(for (int i = 0; i < 8; ++i) {
            rig.feedSine(300.0);
            rig.render();
        });
        EXPECT_NO_ALLOCATION(for (int k = 0; k < 10; ++k) rig.off(50 + k));
    }
}

TEST(AudioInputSynth, PatchXmlKeepsValues)
{
    InputRig rig;
    rig.part->setParameter(A::Mode, 1.0f);
    rig.part->setParameter(A::Hold, 0.25f);
    // The state is serialised to XML, loaded into a fresh rig, and Mode and Hold must read back
    // exactly.
    const std::string xml = rig.partState();
    InputRig copy;
    ASSERT_TRUE(copy.patch->setPartState(0, xml.data(), int32_t(xml.size()), false, false, false)) << xml;
    EXPECT_EQ(copy.part->getParameter(A::Mode), 1.0f);
    EXPECT_EQ(copy.part->getParameter(A::Hold), 0.25f);
}

} // namespace

} // namespace audioinput_test
