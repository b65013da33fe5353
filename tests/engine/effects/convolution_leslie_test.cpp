// The convolution rotary speaker with impulse files the test writes into a
// temporary content folder.
#include "AllocationCounter.h"
#include "ConvolutionLeslie.h"
#include "EffectPatchRig.h"
#include "FileFixtures.h"
#include "Q2ContentPool.h"
#include "Q2Instance.h"
#include "q2File.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace convolution_leslie_test {

using namespace Zel::Q2;

namespace {

// Opens content paths under a folder.
class FolderHandler : public Q2PathHandler {
public:
    explicit FolderHandler(std::string folder) : root(std::move(folder)) {}
    bool resolvePath(char*, int) override { return false; }
    // Joins the root folder and the requested path with a slash and opens it through Q2File_stdio.
    // resolvePath and getNamedPath report nothing, so content comes only through open.
    Q2File* open(const char* path) override { return Q2File_stdio::open((root + "/" + path).c_str(), false); }
    const char* getNamedPath(const char*) override { return nullptr; }
    std::string root;
};

// The defaults (one channel, 8 impulses of 64 frames, with a loop) form the file that the tests
// treat as usable. The unusable-files test changes one field at a time from these defaults.
struct ImpulseFile {
    int channels = 1;
    int impulseLength = 64; // the loop length, K
    int impulses = 8;
    bool loop = true;
};

// Impulse n is a unit at tap n + 1 (the input of n frames ago).
void writeImpulses(const fixtures::TempFolder& folder, const ImpulseFile& spec)
{
    using namespace fixtures;
    // Frame count is impulseLength * impulses: 64 * 8 = 512 frames by default, each holding one
    // 32-bit float per channel.
    const int frames = spec.impulseLength * spec.impulses;
    Bytes data;
    for (int i = 0; i < frames; ++i) {
        // n picks the impulse and m the frame within it. With K 64, i = 131 gives n 2 and m 3 = n
        // + 1, so it is the unit; i = 130 gives m 2, so zero.
        const int n = i / spec.impulseLength, m = i % spec.impulseLength;
        const float v = m == n + 1 ? 1.0f : 0.0f;
        uint32_t bits;
        // Copies the float's bit pattern so that le32 writes the IEEE float bits rather than a
        // converted integer.
        std::memcpy(&bits, &v, 4);
        for (int c = 0; c < spec.channels; ++c)
            put(data, le32(bits));
    }
    // Format tag 3 is IEEE float in WAV, here at 32 bits and 44100 Hz. The smpl chunk is added
    // only when loop is set, and the unusable-files test drops it.
    std::vector<Chunk> chunks = {{"fmt ", fmt(3, spec.channels, 44100, 32)}, {"data", data}};
    if (spec.loop)
        chunks.push_back({"smpl", smpl(60, 0, 0, spec.impulseLength - 1)});
    // Writes the file at the module's own content path, so the part finds it through FolderHandler
    // when the patch loads.
    folder.write(ConvolutionLeslie::kContentPath, riff(chunks));
}

// The file is written and the path handler installed before rig.load, so loading can find the
// content. A null spec writes no file, which gives the "missing" case.
struct LeslieRig {
    explicit LeslieRig(const ImpulseFile* spec)
    {
        if (spec)
            writeImpulses(folder, *spec);
        rig.instance->getContentPool()->setPathHandler(new FolderHandler(folder.path()));
        const std::string xml = "<Q2Patch><Q2Part Type=\"ConvolutionLeslie\"/></Q2Patch>";
        patch = rig.load(xml);
        // leslie stays null if loading fails or part 0 is not a ConvolutionLeslie, so each test
        // checks it before use.
        leslie = patch ? dynamic_cast<ConvolutionLeslie*>(patch->getPart(0)) : nullptr;
    }
    // folder is declared before rig, so it is built first and destroyed last, outliving the
    // instance that reads from it.
    fixtures::TempFolder folder;
    effecttest::InstanceRig rig;
    effecttest::PatchPtr patch;
    ConvolutionLeslie* leslie = nullptr;
};

struct Signal {
    std::vector<float> l, r;
};

// A fixed seed gives the same signal on every run. Left and right take alternate draws from one
// stream, each within +-0.5.
Signal noise(int32_t frames, uint32_t seed)
{
    zel::Random15 random(seed);
    Signal s{std::vector<float>(size_t(frames)), std::vector<float>(size_t(frames))};
    for (int32_t i = 0; i < frames; ++i) {
        s.l[size_t(i)] = 0.5f * random.nextBipolar();
        s.r[size_t(i)] = 0.5f * random.nextBipolar();
    }
    return s;
}

// Processes in place in blocks of at most block frames, with the last block shorter. flags is
// copied afresh for every block because process can write into it.
void runInPlace(ConvolutionLeslie& m, Signal& out, int32_t block, uint32_t flags = 0)
{
    for (size_t at = 0; at < out.l.size(); at += size_t(block)) {
        const int32_t n = int32_t(std::min(size_t(block), out.l.size() - at));
        float* channels[2] = {out.l.data() + at, out.r.data() + at};
        uint32_t f = flags;
        m.process(channels, channels, n, &f, 0);
    }
}

// Works on a copy, so the caller's input stays available as the reference.
Signal run(ConvolutionLeslie& m, const Signal& in, int32_t block, uint32_t flags = 0)
{
    Signal out = in;
    runInPlace(m, out, block, flags);
    return out;
}

} // namespace

TEST(ConvolutionLeslie, FixedImpulseAtSpeedZeroAddsTheDelayedSumAndNoiseFloor)
{
    ImpulseFile spec;
    LeslieRig r(&spec);
    ASSERT_NE(r.leslie, nullptr);
    ASSERT_TRUE(r.leslie->hasImpulses());
    EXPECT_EQ(r.leslie->impulseLength(), 64);
    EXPECT_EQ(r.leslie->impulseCount(), 8);

    // Turn the rotor to some impulse, then hold it.
    r.leslie->setParameter(0, 1.0f);
    // Full speed for 3000 frames moves the rotor off impulse 0. Speed 0 then freezes it at impulse
    // n, which is the delay the rest of the test expects.
    run(*r.leslie, noise(3000, 1), 512);
    r.leslie->setParameter(0, 0.0f);
    EXPECT_EQ(r.leslie->rotorSpeed(), 0.0f);
    const int32_t n = int32_t(r.leslie->rotorPosition());
    EXPECT_GT(n, 0);

    // Seeding the module's generator and a local Random15 alike lets the test rebuild the added
    // noise floor draw for draw.
    r.leslie->random().seed(77);
    zel::Random15 floor(77);
    const Signal in = noise(4096, 2);
    Signal out = in;
    {
        // Steady-state blocks must run without any heap allocation.
        zel::test::NoAllocationScope noAllocation("rotary speaker blocks");
        runInPlace(*r.leslie, out, 256);
    }
    std::vector<float> wet(in.l.size());
    for (size_t t = 0; t < in.l.size(); ++t)
        wet[t] = (in.l[t] + in.r[t]) * 0.1f + float(floor.next()) * 1e-6f;
    // Frames before n would need input from before the signal started, so checking begins at n.
    // Both channels receive the same mono wet signal.
    for (size_t t = size_t(n); t < in.l.size(); ++t) {
        ASSERT_EQ(out.l[t], in.l[t] + wet[t - size_t(n)]) << t;
        ASSERT_EQ(out.r[t], in.r[t] + wet[t - size_t(n)]) << t;
    }
    EXPECT_EQ(int32_t(r.leslie->rotorPosition()), n);
}

TEST(ConvolutionLeslie, FullSpeedStepsThroughTheImpulses)
{
    ImpulseFile spec;
    LeslieRig r(&spec);
    ASSERT_TRUE(r.leslie && r.leslie->hasImpulses());
    r.leslie->setParameter(0, 1.0f);
    const float rate = 48000.0f;
    // Full speed is 9 * 10 / 48000 = 0.001875 impulses per frame.
    EXPECT_FLOAT_EQ(r.leslie->rotorSpeed(), 9.0f * 10.0f / rate);
    r.leslie->random().seed(3);
    zel::Random15 floor(3);
    const Signal in = noise(20000, 4);
    const Signal out = run(*r.leslie, in, 512);
    // 20000 frames at 90 / 48000 per frame reach position 37.5, which wraps modulo the 8 impulses
    // to 5.5.
    EXPECT_NEAR(r.leslie->rotorPosition(), std::fmod(20000.0 * 90.0 / rate, 8.0), 2e-3);

    // The delay of each frame follows the rotor: int(position) frames.
    std::vector<float> wet(in.l.size());
    for (size_t t = 0; t < in.l.size(); ++t)
        wet[t] = (in.l[t] + in.r[t]) * 0.1f + float(floor.next()) * 1e-6f;
    const float v = r.leslie->rotorSpeed();
    float position = 0.0f;
    int32_t seen = 0, delays = 0;
    for (size_t t = 0; t < in.l.size(); ++t) {
        // The model advances the position before using it for the frame, and one subtraction wraps
        // it because the step is far below 8.
        position += v;
        if (position >= 8.0f)
            position -= 8.0f;
        const int32_t n = int32_t(position);
        // Each visited impulse sets its bit, so 0xff means all 8 impulses served as the delay.
        seen |= 1 << n;
        // Before n frames have passed there is no delayed input, so the expected output is the dry
        // signal only.
        const float expected = in.l[t] + (t >= size_t(n) ? wet[t - size_t(n)] : 0.0f);
        delays += out.l[t] == expected;
    }
    EXPECT_EQ(seen, 0xff);
    EXPECT_EQ(delays, int32_t(in.l.size()));
}

TEST(ConvolutionLeslie, SilenceAfterTheTailFlagsSilentAndTheRotorTurns)
{
    ImpulseFile spec;
    LeslieRig r(&spec);
    ASSERT_TRUE(r.leslie && r.leslie->hasImpulses());
    run(*r.leslie, noise(1024, 5), 512);
    // The tail (0.2 s) still processes.
    for (int32_t left = r.leslie->tailLength; left > 0; left -= 512) {
        std::vector<float> l(512), rr(512);
        float* channels[2] = {l.data(), rr.data()};
        uint32_t flags = zelPlugin::kProcessInputSilent;
        r.leslie->process(channels, channels, 512, &flags, 0);
        EXPECT_FALSE(flags & zelPlugin::kProcessOutputSilent);
    }
    // Once the tail has passed, the block is flagged silent and left all zero, yet the rotor still
    // advances by 512 frames of speed, modulo 8.
    const float before = r.leslie->rotorPosition();
    std::vector<float> l(512, 0.0f), rr(512, 0.0f);
    float* channels[2] = {l.data(), rr.data()};
    uint32_t flags = zelPlugin::kProcessInputSilent;
    r.leslie->process(channels, channels, 512, &flags, 0);
    EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent);
    EXPECT_EQ(l, std::vector<float>(512, 0.0f));
    EXPECT_NEAR(r.leslie->rotorPosition(), std::fmod(before + 512.0f * r.leslie->rotorSpeed(), 8.0f), 1e-5);
}

TEST(ConvolutionLeslie, UnusableFilesLeaveTheSignalUntouched)
{
    ImpulseFile stereo;
    stereo.channels = 2;
    ImpulseFile loopless;
    loopless.loop = false;
    ImpulseFile tooLong;
    tooLong.impulseLength = 1025;
    tooLong.impulses = 2;
    ImpulseFile longest;
    longest.impulseLength = 1024;
    longest.impulses = 2;
    struct Case {
        const char* name;
        const ImpulseFile* file;
        bool usable;
    };
    // K 1025 is refused while K 1024 is taken, and a stereo file, a file without a loop, and a
    // missing file are all refused.
    const Case cases[] = {{"missing", nullptr, false},
                          {"stereo", &stereo, false},
                          {"no loop", &loopless, false},
                          {"K 1025", &tooLong, false},
                          {"K 1024", &longest, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeslieRig r(c.file);
        ASSERT_NE(r.leslie, nullptr);
        EXPECT_EQ(r.leslie->hasImpulses(), c.usable);
        const Signal in = noise(2048, 6);
        const Signal out = run(*r.leslie, in, 512);
        // A usable file changes the left output. An unusable one leaves it bit-identical to the
        // input.
        EXPECT_EQ(out.l == in.l, !c.usable);
    }
}

} // namespace convolution_leslie_test
