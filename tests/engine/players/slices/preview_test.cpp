/*
 * Tests the Preview player. It covers the parameter table, which inner player a file goes to by
 * its ending, when playback starts relative to the transport's bar lines, the ducking of the patch
 * signal, bus routing and pitch, and allocation during processing. rexLoop writes a small
 * REX-format file. PreviewRig points the REX library at its folder and sets up an engine
 * instance's stream manager, so each block is wrapped by beginBlock and endBlock and the six host
 * channels can be read back as three bus pairs. Tests open content through the Content text
 * property, step blocks, and read state from the Preview, its SlicePlayer and its Stretcher.
 */
#include "SlicePlayerRig.h"

#include "AllocationCounter.h"
#include "Preview.h"
#include "Q2StreamManager.h"
#include "q2RexLibrary.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

namespace preview_test {

using namespace sliceplayerrig;
namespace PP = Zel::Q2::PreviewParameters;
using instrumentrig::zeroCrossingFrequency;

namespace {

// One block size serves the rig, the stream manager's configuration and the host channel buffers;
// block() relies on all three agreeing.
constexpr int32_t kBlock = 512;

// A REX loop for the stand-in library: slices at the pulse positions
// (15,360 a quarter), each 4,000 frames of a constant.
std::string rexLoop(const fixtures::TempFolder& folder, const std::string& name)
{
    using namespace fixtures;
    // After the four-byte tag, the header integers are written little-endian as listed, then one
    // position and one length for each of the four slices.
    Bytes b = text("ZRXL");
    for (int v : {1, 44100, 120000, 120000, 4, 4, 16, 4, 1, 1, -1, 0, 0})
        put(b, le32(v));
    for (int p : {0, 15360, 30720, 46080}) {
        put(b, le32(p));
        put(b, le32(4000));
    }
    return folder.write(name, b);
}

// A Preview in an engine instance whose stream manager has a stereo main
// bus and auxiliary buses 1 and 2 on host channels 2-5. Blocks run the
// stream manager's begin and end around the module; `in` is the patch's
// signal in the given channels.
struct PreviewRig : instrumentrig::InstrumentRig {
    PreviewRig() : InstrumentRig(&registerPlayers, "Preview", 44100.0f, kBlock)
    {
        // The part already exists when this runs, because the base constructor made it, but this
        // happens before any file is opened.
        RexLibrary::setFolder(std::string(ZEL_REX_STANDIN_FOLDER) + "/current");
        preview = dynamic_cast<Preview*>(part);
        streams = instance->getStreamManager();
        streams->configure(kBlock, 2, 6);
        streams->setBusEnabled(1, true);
        streams->setBusEnabled(2, true);
        // The host buffers are sized only here, so block() just fills them; this matters inside
        // the no-allocation scope of the realtime test.
        for (auto& h : host)
            h.assign(kBlock, 0.0f);
    }

    bool open(const std::string& path) { return setText(PP::Content, path); }

    // One block; answers the peak of the host channels 0..5 in pairs.
    std::array<double, 3> block()
    {
        float* channels[6];
        for (int c = 0; c < 6; ++c) {
            // Host channels are cleared every block, so the peaks reflect only this block's
            // output.
            std::fill(host[c].begin(), host[c].end(), 0.0f);
            channels[c] = host[c].data();
        }
        // The order is: the stream manager takes the host channel pointers, the module renders,
        // the stream manager ends the block, and then the transport position moves on by one
        // block, which the bar-line test reads.
        streams->beginBlock(nullptr, channels, kBlock, 0);
        render(kBlock);
        streams->endBlock(kBlock, 0);
        info.advance(kBlock);
        std::array<double, 3> peaks = {};
        // c / 2 pairs channels 0-1 as the main bus, 2-3 as bus 1 and 4-5 as bus 2.
        for (int c = 0; c < 6; ++c)
            peaks[size_t(c / 2)] = std::max(peaks[size_t(c / 2)], peakOf(host[c]));
        return peaks;
    }
    // Blocks until the main bus sounds (or n blocks); answers the block index.
    int32_t blocksUntilSound(int32_t n)
    {
        // Answers 0 when the very first block sounds above 1e-3 on the main bus, and n when none
        // of the n blocks does.
        for (int32_t i = 0; i < n; ++i)
            if (block()[0] > 1e-3)
                return i;
        return n;
    }

    Preview* preview = nullptr;
    Q2StreamManager* streams = nullptr;
    std::vector<float> host[6];
};

TEST(PreviewTable, RowsIdsLabelsTypesDefaultsAndOptions)
{
    PreviewRig rig;
    ASSERT_NE(rig.preview, nullptr);
    // The count of six rises to seven when the Content row is included; that row is index 6, has a
    // null label and is the only row of kind text.
    EXPECT_EQ(rig.part->getNumParameters(false), 6);
    EXPECT_EQ(rig.part->getNumParameters(true), 7);
    const struct Row {
        const char* id;
        const char* label;
        float defaultValue;
        const char* shown;
    } rows[] = {
        {"Play", "Play", 0.0f, "Stop|Play"}, {"Pitch", "Pitch", 0.5f, "0"},   {"Level", "Level", 0.5f, nullptr},
        {"Sync", "Sync", 1.0f, nullptr},     {"Duck", "Duck", 0.0f, nullptr}, {"Out", "Output", 0.0f, "1"},
        {"Content", nullptr, 0.0f, nullptr},
    };
    for (int32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const qxParameterDescriptor* d = rig.part->getParameterDescriptor(i);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, rows[i].id);
        if (rows[i].label)
            EXPECT_STREQ(d->label, rows[i].label);
        else
            EXPECT_EQ(d->label, nullptr);
        EXPECT_EQ(d->defaultValue, rows[i].defaultValue);
        EXPECT_EQ(d->flags, 0);
        EXPECT_EQ(d->help, nullptr);
        EXPECT_EQ(d->kind, i == PP::Content ? int32_t(zel::fourCC("text")) : 0);
        if (!rows[i].shown)
            continue;
        // Shown text is checked only for rows that give one, each at its default value.
        EXPECT_EQ(instrumentrig::shownText(d->type, d->defaultValue), rows[i].shown);
    }
    // Out: 1..32 shown, bus index = min(31, trunc(31 x + 0.5)).
    for (const auto& [x, bus] : {std::pair{0.0f, 0}, {2.0f / 31.0f, 2}, {1.0f, 31}, {0.5f, 16}}) {
        // Worked values: 2/31 gives 31 × 2/31 + 0.5 = 2.5, truncated to 2; 0.5 gives 15.5 + 0.5 =
        // 16; 1.0 gives 31.5, truncated to 31 and held there by the min.
        rig.part->setParameter(PP::Out, x);
        EXPECT_EQ(rig.preview->outputBus(), bus) << x;
    }
}

TEST(PreviewFiles, RexEndingsGoToTheSlicePlayerEverythingElseToTheStretcher)
{
    const struct {
        const char* name;
        bool slices;
    } cases[] = {{"a.rx2", true}, {"b.rex", true}, {"c.REX", true}, {"d.RX2", true}, {"e.Rx2", false},
                 {"f.wav", false}};
    // Each case gets a fresh rig. Only all-lowercase and all-uppercase REX endings go to the
    // SlicePlayer, so e.Rx2, though written as REX data, is handed to the Stretcher.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewRig rig;
        const std::string name = c.name;
        const bool wav = name == "f.wav";
        const std::string path =
            wav ? instrumentrig::writeFloatWav(rig.folder, name, slicetest::fourHitLoop(44100.0)) : rexLoop(rig.folder, name);
        const bool loaded = rig.open(path);
        EXPECT_EQ(rig.preview->playsSlices(), c.slices);
        SlicePlayer& slices = rig.preview->slicePlayer();
        Stretcher& stretcher = rig.preview->stretcher();
        EXPECT_EQ(slices.currentSample() != nullptr, c.slices);
        // The Stretcher counts as tried when it holds a sample or has the opened path pending, so
        // a REX file it cannot read still passes.
        const bool stretcherTried = stretcher.currentSample() || stretcher.pendingPath() == path;
        EXPECT_EQ(stretcherTried, !c.slices);
        if (c.slices) {
            ASSERT_TRUE(loaded);
            // Opening REX content sets the SlicePlayer's UseRootNote to 1 and the Preview's Play
            // to 1.
            EXPECT_EQ(slices.getParameter(SlicePlayerParameters::UseRootNote), 1.0f);
            EXPECT_EQ(rig.part->getParameter(PP::Play), 1.0f);
            // One block is enough for the slice sequence to be running, starting from slice 0.
            rig.block();
            EXPECT_TRUE(slices.sequenceRunning()) << "started from key 46";
            EXPECT_EQ(slices.lastPlayedSlice(), 0);
            int32_t size = 0;
            EXPECT_EQ(*static_cast<const uint8_t*>(rig.part->getProperty(9, &size)), 1);
            // Property 8 of the Preview answers the same text as the SlicePlayer's ContentInfo.
            EXPECT_STREQ(static_cast<const char*>(rig.part->getProperty(8, &size)),
                         static_cast<const char*>(slices.getProperty(SlicePlayerParameters::ContentInfo, &size)));
        }
        if (wav) {
            ASSERT_TRUE(loaded);
            EXPECT_GT(rig.blocksUntilSound(4), -1);
            // blocksUntilSound(1) answers 0 only if this single block already sounds on the main
            // bus.
            EXPECT_LT(rig.blocksUntilSound(1), 1) << "sounding on the main bus";
        }
    }
}

TEST(PreviewStart, WithSyncALoadStartsAfterTheNextBarLineStoppingIsImmediate)
{
    PreviewRig rig;
    const std::string path = instrumentrig::writeFloatWav(rig.folder, "tone.wav", instrumentrig::sine(440.0, 44100.0, 88200));
    // Transport stopped: the next block.
    ASSERT_TRUE(rig.open(path));
    // With the transport stopped, a load sounds in the very first block.
    EXPECT_EQ(rig.blocksUntilSound(3), 0);
    EXPECT_TRUE(rig.preview->isPlaying());
    rig.part->setParameter(PP::Play, 0.0f);
    rig.block();
    EXPECT_FALSE(rig.preview->isPlaying());
    // Twenty blocks let the stopped preview fall silent before the transport test.
    for (int i = 0; i < 20; ++i)
        rig.block();

    // Playing at 120 bpm in 4/4, half a beat into the bar: 3.5 quarters to the line.
    rig.info.setPlaying(true);
    rig.info.setPosition(0.5);
    rig.block();
    ASSERT_TRUE(rig.open(path));
    // At 120 bpm and 44.1 kHz a quarter lasts 22050 frames, so one 512-frame block covers about
    // 0.023 quarters.
    const double perBlock = kBlock / 22050.0;
    int32_t started = -1;
    // The position is read before each block. The first block that plays counts only if it began
    // in the second bar, less than one block past quarter 4; otherwise started becomes −2 and the
    // loop ends as a failure. The 3.5 quarters to the line take about 151 blocks, within the 200.
    for (int32_t i = 0; i < 200 && started == -1; ++i) {
        const double at = rig.info.getPosition();
        rig.block();
        if (rig.preview->isPlaying())
            started = int32_t(std::floor(at / 4.0)) == 1 && at - 4.0 < perBlock ? i : -2;
    }
    EXPECT_GE(started, 0) << "the first block that begins in the next bar";
    // Stopping waits for nothing, even with Sync on.
    rig.part->setParameter(PP::Play, 0.0f);
    rig.block();
    EXPECT_FALSE(rig.preview->isPlaying());
    // The same path again restarts without a load: the file may be gone.
    std::filesystem::remove(path);
    // Opening the path already held restarts playback with Play 1 even though the file was
    // deleted.
    ASSERT_TRUE(rig.open(path));
    EXPECT_EQ(rig.part->getParameter(PP::Play), 1.0f);
    // A refused file is tried again when asked again.
    const std::string late = rig.folder.path() + "/late.wav";
    // A missing file is refused and leaves Play at 0. Once the file is written, the same path
    // loads, so a refusal is not remembered.
    EXPECT_FALSE(rig.open(late));
    EXPECT_EQ(rig.part->getParameter(PP::Play), 0.0f);
    instrumentrig::writeFloatWav(rig.folder, "late.wav", instrumentrig::sine(440.0, 44100.0, 8820));
    EXPECT_TRUE(rig.open(late));
    // A null path or an empty size change nothing.
    EXPECT_FALSE(rig.part->setProperty(PP::Content, nullptr, 10));
    EXPECT_FALSE(rig.part->setProperty(PP::Content, path.c_str(), 0));
}

TEST(PreviewDuck, ThePatchSignalFallsTowardMinus120DbAndReturnsToExactlyOne)
{
    PreviewRig rig;
    const std::string path = instrumentrig::writeFloatWav(rig.folder, "tone.wav", instrumentrig::sine(440.0, 44100.0, 441000));
    // Every patch input sample is 1.0, so each output sample equals the duck gain at that moment.
    for (auto& c : rig.in)
        std::fill(c.begin(), c.end(), 1.0f);
    rig.part->setParameter(PP::Duck, 1.0f);
    ASSERT_TRUE(rig.open(path));
    std::vector<float> gain;
    for (int i = 0; i < 200; ++i) {
        rig.block();
        gain.insert(gain.end(), rig.out[0].begin(), rig.out[0].end());
    }
    // Time constant about 1/32 s.
    EXPECT_NEAR(gain[44100 / 32], std::exp(-1.0), 0.02);
    // 200 blocks, about 2.3 s, take the gain below −110 dB.
    EXPECT_LT(20.0 * std::log10(gain.back()), -110.0);
    rig.part->setParameter(PP::Play, 0.0f);
    for (int i = 0; i < 40; ++i)
        rig.block();
    // After stopping, 40 blocks bring the gain back to exactly 1.0, not merely close to it.
    EXPECT_EQ(rig.preview->duckGain(), 1.0f);
    EXPECT_EQ(rig.out[0][kBlock - 1], 1.0f);
}

TEST(PreviewOutput, OutputChoosesTheBusAndPitchShiftsEitherPlayer)
{
    const struct {
        float out;
        size_t bus;
    } buses[] = {{0.0f, 0}, {2.0f / 31.0f, 2}};
    for (const auto& b : buses) {
        SCOPED_TRACE(b.bus);
        PreviewRig rig;
        // The bus index from Out picks which host pair sounds; over eight blocks only that pair
        // may peak above 1e-3.
        rig.part->setParameter(PP::Out, b.out);
        ASSERT_TRUE(rig.open(instrumentrig::writeFloatWav(rig.folder, "t.wav", instrumentrig::sine(440.0, 44100.0, 88200))));
        std::vector<double> peaks(3, 0.0);
        for (int i = 0; i < 8; ++i) {
            const std::array<double, 3> p = rig.block();
            for (size_t k = 0; k < 3; ++k)
                peaks[k] = std::max(peaks[k], p[k]);
        }
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(peaks[k] > 1e-3, k == b.bus) << k;
    }
    {
        // Pitch 1.0: the Stretcher (Sync off: Varispeed) an octave up.
        PreviewRig rig;
        rig.part->setParameter(PP::Sync, 0.0f);
        rig.part->setParameter(PP::Pitch, 1.0f);
        ASSERT_TRUE(rig.open(instrumentrig::writeFloatWav(rig.folder, "t.wav", instrumentrig::sine(440.0, 44100.0, 88200))));
        // The first block is left out of the measurement; the next 16 blocks of host channel 0
        // must show 880 Hz within 0.5 %.
        rig.block();
        std::vector<float> left;
        for (int i = 0; i < 16; ++i) {
            rig.block();
            left.insert(left.end(), rig.host[0].begin(), rig.host[0].end());
        }
        EXPECT_NEAR(zeroCrossingFrequency(left, 44100.0), 880.0, 880.0 * 0.005);
    }
    {
        // ... and the SlicePlayer's voices at twice their base increment.
        PreviewRig rig;
        rig.part->setParameter(PP::Pitch, 1.0f);
        ASSERT_TRUE(rig.open(rexLoop(rig.folder, "loop.rex")));
        rig.block();
        // After one block, the SlicePlayer's first voice must exist, and its rate must be twice
        // its increment at Pitch 1.0.
        const auto* voice = static_cast<const SlicePlayerVoice*>(rig.preview->slicePlayer().head);
        ASSERT_NE(voice, nullptr);
        EXPECT_FLOAT_EQ(voice->rate / voice->increment, 2.0f);
    }
}

TEST(PreviewRealtime, ProcessAllocatesNothingAcrossLoadsAndRestarts)
{
    PreviewRig rig;
    const std::string wav = instrumentrig::writeFloatWav(rig.folder, "t.wav", slicetest::fourHitLoop(44100.0));
    const std::string rex = rexLoop(rig.folder, "loop.rx2");
    // Duck is on and one block runs before the scope, so the ducking work is part of every
    // measured block.
    rig.part->setParameter(PP::Duck, 1.0f);
    rig.block();
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(rig.open(round % 2 ? rex : wav));
        // Each open happens before its scope begins; only the 30 blocks after each alternating WAV
        // or REX load must allocate nothing.
        zel::test::NoAllocationScope scope("preview audio thread");
        for (int i = 0; i < 30; ++i)
            rig.block();
    }
}

} // namespace

} // namespace preview_test
