/*
 * Covers the host's path from the machine setting to a loaded plug-in: how pluginPath joins the
 * folder and file name, the failure texts for missing, relative, damaged and foreign files, and
 * Vst2PluginFormat's host callback, play head and chunk state. It then runs audio through
 * MainComponent::getNextAudioBlock, with FakePlugin and with the built sine plug-in, and counts
 * heap allocations in one block. Each test gets fresh temporary folders, and MainComponent is
 * built with loading on construction off, so loadPlugin or startPlugin must be called explicitly.
 * Queries to the real plug-in go through its vendor-specific opcode.
 */
#include "AllocationCounter.h"
#include "TolvaneFixtures.h"
#include "Vst2PluginFormat.h"
#include "Vst2PluginInstance.h"

#include <cmath>
#include <gtest/gtest.h>

namespace loading_test {

using namespace tolvane;

namespace {
const char* kValuePath = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brisvale\\Brevando\\VST64 Location";

// Copies a test plug-in as <folder>/Brevando.so.
juce::File installAs(const test::TempFolders& folders, const char* built, const char* folder = "plug")
{
    auto dir = juce::File(juce::String(folders.root.string())).getChildFile(folder);
    dir.createDirectory();
    auto file = dir.getChildFile("Brevando.so");
    EXPECT_TRUE(juce::File(built).copyFileTo(file));
    return file;
}

// Counts upward zero crossings and treats each gap between the first and last as one period. For
// example, at 48000 Hz a 440 Hz tone has about 109.09 samples per period, so 10 crossings span 9
// periods, about 981.8 samples, and 48000 * 9 / 981.8 ≈ 440. Fewer than two crossings give 0.
double zeroCrossingPitch(const float* x, int n, double rate)
{
    int first = -1, last = -1, crossings = 0;
    for (int i = 1; i < n; ++i)
        if (x[i - 1] <= 0.0f && x[i] > 0.0f) {
            if (first < 0)
                first = i;
            last = i;
            ++crossings;
        }
    return crossings > 1 ? rate * (crossings - 1) / double(last - first) : 0.0;
}

// ptr lets a query fill a buffer from the caller, as "prod" does.
vst2::VstIntPtr ask(juce::AudioPluginInstance& p, const char (&what)[5], void* ptr = nullptr)
{
    auto& v = dynamic_cast<Vst2PluginInstance&>(p);
    return v.dispatch(vst2::effVendorSpecific, vst2::fourCC('T', 'e', 's', 't'),
                      vst2::fourCC(what[0], what[1], what[2], what[3]), ptr);
}
} // namespace

class Loading : public ::testing::Test {
protected:
    void SetUp() override { test::startJuce(); }
    std::unique_ptr<MainComponent> host()
    {
        return std::make_unique<MainComponent>("Brevando", kValuePath, test::testOptions(alerts, midi, folders));
    }
    test::TempFolders folders;
    test::RecordingAlerts alerts;
    test::FakeMidiInputs midi;
};

TEST_F(Loading, PluginPathFromTheMachineSetting)
{
    auto main = host();
    // With no config file, the folder is empty and only the file name is left.
    EXPECT_EQ(main->pluginPath(), "Brevando.so") << "no setting: the bare name";
    folders.setPluginFolder("/opt/Brisvale/");
    EXPECT_EQ(main->pluginPath(), "/opt/Brisvale/Brevando.so");
    folders.setPluginFolder("/opt/Brisvale");
    EXPECT_EQ(main->pluginPath(), "/opt/BrisvaleBrevando.so") << "joined without separator";
}

TEST_F(Loading, MissingOrRelativePathsShowTheMissingFileText)
{
    const auto plugin = installAs(folders, SINE_PLUGIN);
    const auto folder = plugin.getParentDirectory().getFullPathName();
    const juce::String expected = "The plugin file for Brevando is missing from its directory. \n\nPlease add the "
                                  "plugin back to your VST folder \n\nor run your Brevando installer again to "
                                  "reinstall.";
    EXPECT_EQ(missingPluginMessage("Brevando"), expected);
    struct Case {
        const char* what;
        juce::String setting;
    } cases[] = {
        {"no trailing slash", folder},
        {"relative folder", "plug/"},
        {"no setting", ""},
    };
    // All three cases must fail. Without the slash the path becomes ".../plugBrevando.so".
    // "plug/Brevando.so" does exist below the working directory set next, yet it must not load. An
    // empty setting gives the bare name.
    for (const auto& c : cases) {
        folders.setPluginFolder(c.setting.toStdString());
        // A relative path must not load from the working directory even when it is there.
        juce::File(juce::String(folders.root.string())).setAsCurrentWorkingDirectory();
        auto main = host();
        main->loadPlugin(main->pluginPath());
        EXPECT_TRUE(main->failed()) << c.what;
        EXPECT_FALSE(main->hasPlugin()) << c.what;
        EXPECT_EQ(main->failureText(), expected) << c.what;
        // A failed load leaves the window at 800 x 500.
        EXPECT_EQ(main->getWidth(), 800);
        EXPECT_EQ(main->getHeight(), 500);
    }
}

TEST_F(Loading, DamagedAndForeignFilesGiveTheFormatsErrors)
{
    auto dir = juce::File(juce::String(folders.root.string())).getChildFile("bad");
    dir.createDirectory();
    folders.setPluginFolder((dir.getFullPathName() + "/").toStdString());
    struct Case {
        const char* what;
        std::function<void(const juce::File&)> make;
        const char* error;
    } cases[] = {
        {"random bytes", [](const juce::File& f) { f.replaceWithText("\x7f" "ELF but not really"); },
         Vst2PluginFormat::kCannotLoad},
        {"a library without an entry",
         [](const juce::File& f) { juce::File("/usr/lib/x86_64-linux-gnu/libz.so.1").copyFileTo(f); },
         Vst2PluginFormat::kNoEntry},
    };
    for (const auto& c : cases) {
        auto file = dir.getChildFile("Brevando.so");
        file.deleteFile();
        c.make(file);
        auto main = host();
        main->loadPlugin(main->pluginPath());
        EXPECT_TRUE(main->failed()) << c.what;
        EXPECT_EQ(main->failureText(), c.error) << c.what;
        EXPECT_EQ(main->getBounds().getWidth(), 800);
        EXPECT_EQ(main->getBounds().getHeight(), 500);
        // Each failed load must be reported to the alert presenter exactly once. Clearing the list
        // keeps the next case's count at one.
        ASSERT_EQ(alerts.failures.size(), 1u);
        alerts.failures.clear();
        EXPECT_TRUE(main->toolbar->getBounds().isEmpty()) << "toolbar and keyboard are not placed";
        EXPECT_TRUE(main->keyboard.getBounds().isEmpty());
    }
    juce::String error;
    // create refuses a relative path with its own error and returns null.
    EXPECT_EQ(Vst2PluginFormat::create("relative/Brevando.so", 48000, 512, error), nullptr);
    EXPECT_EQ(error, Vst2PluginFormat::kNotAbsolute);
}

TEST_F(Loading, HostCallbackAndStateThroughTheEffect)
{
    // The host name must be set before create, because the plug-in asks for the product string
    // while VSTPluginMain runs.
    Vst2PluginFormat::setHostName("Brevando");
    juce::String error;
    auto p = Vst2PluginFormat::create(SINE_PLUGIN, 48000.0, 256, error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_EQ(p->getName(), "Sine");
    EXPECT_TRUE(p->acceptsMidi());
    EXPECT_FALSE(p->hasEditor());
    EXPECT_EQ(p->getTotalNumInputChannels(), 0);
    EXPECT_EQ(p->getTotalNumOutputChannels(), 2);
    char product[64] = {};
    EXPECT_EQ(ask(*p, "prod", product), 1);
    EXPECT_STREQ(product, "Brevando") << "asked during VSTPluginMain";

    PX31PlayHead head;
    head.bpm = 133.5f;
    p->setPlayHead(&head);
    p->prepareToPlay(48000.0, 256);
    EXPECT_EQ(ask(*p, "rate"), 48000);
    EXPECT_EQ(ask(*p, "blck"), 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    p->processBlock(buffer, midi);
    // The play head's 133.5 bpm comes back from the plug-in as 13350.
    EXPECT_EQ(ask(*p, "temp"), 13350);
    EXPECT_EQ(ask(*p, "sig "), 404);
    // The play head reports its tempo as valid but the transport as not playing.
    EXPECT_EQ(ask(*p, "flgs") & vst2::kVstTransportPlaying, 0);
    EXPECT_NE(ask(*p, "flgs") & vst2::kVstTempoValid, 0);

    // Chunk state into a second instance and back, byte for byte.
    dynamic_cast<Vst2PluginInstance&>(*p).effect()->setParameter(dynamic_cast<Vst2PluginInstance&>(*p).effect(), 0,
                                                                 0.75f);
    juce::MemoryBlock state;
    p->getStateInformation(state);
    // The plug-in's chunk is 8 bytes. Passing it to a second instance and reading it back must
    // give the same bytes and the same parameter value.
    ASSERT_EQ(state.getSize(), 8u);
    auto q = Vst2PluginFormat::create(SINE_PLUGIN, 48000.0, 256, error);
    ASSERT_NE(q, nullptr);
    q->setStateInformation(state.getData(), int(state.getSize()));
    juce::MemoryBlock back;
    q->getStateInformation(back);
    EXPECT_EQ(back, state);
    auto* qe = dynamic_cast<Vst2PluginInstance&>(*q).effect();
    EXPECT_FLOAT_EQ(qe->getParameter(qe, 0), 0.75f);
}

TEST_F(Loading, AudioCallbackSeesOnlyAPreparedPlugin)
{
    auto main = host();
    juce::AudioBuffer<float> buffer(2, 64);
    juce::AudioSourceChannelInfo info(&buffer, 0, 64);
    buffer.setSample(0, 0, 0.3f);
    // With no plug-in, the block is cleared.
    main->getNextAudioBlock(info);
    EXPECT_EQ(buffer.getSample(0, 0), 0.0f) << "no plug-in: cleared";

    struct Case {
        int inputs;
        float seen;
    } cases[] = {{0, 0.0f}, {2, 0.3f}};
    for (const auto& c : cases) {
        auto m = host();
        auto plugin = std::make_unique<test::FakePlugin>(c.inputs);
        auto* fake = plugin.get();
        m->startPlugin(std::move(plugin));
        buffer.setSample(0, 0, 0.3f);
        m->getNextAudioBlock(info);
        // startPlugin has prepared the plug-in before the first block reaches it.
        EXPECT_TRUE(fake->seenPrepared.load());
        EXPECT_FLOAT_EQ(fake->seenFirstSample, c.seen) << "inputs " << c.inputs;
        EXPECT_FLOAT_EQ(buffer.getSample(1, 0), 0.5f);
    }
}

TEST_F(Loading, RealPluginSoundsFromTheCollectorWithoutAllocating)
{
    folders.setPluginFolder((installAs(folders, SINE_PLUGIN).getParentDirectory().getFullPathName() + "/").toStdString());
    auto main = host();
    main->loadPlugin(main->pluginPath());
    ASSERT_TRUE(main->hasPlugin()) << main->failureText();
    main->prepareToPlay(256, 48000.0);
    // MIDI note 69 is A4, 440 Hz. The note goes through the keyboard state into the plug-in's MIDI
    // input.
    main->keyboardState.noteOn(1, 69, 1.0f);

    juce::AudioBuffer<float> buffer(2, 256);
    juce::AudioSourceChannelInfo info(&buffer, 0, 256);
    std::vector<float> out;
    // 40 blocks of 256 samples give 10240 samples. The first 1024 are skipped before the pitch is
    // measured, and a tolerance of 4.4 is 1% of 440.
    for (int i = 0; i < 40; ++i) {
        main->getNextAudioBlock(info);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 256);
    }
    EXPECT_NEAR(zeroCrossingPitch(out.data() + 1024, int(out.size()) - 1024, 48000.0), 440.0, 4.4);
    EXPECT_GT(buffer.getMagnitude(1, 0, 256), 0.1f);

    // Once playing, a block allocates nothing. JUCE's timer thread may post a
    // message meanwhile, so the best of a few tries counts.
    size_t fewest = SIZE_MAX;
    // The loop stops at the first try with no allocations. Otherwise the lowest count from five
    // tries is kept.
    for (int attempt = 0; attempt < 5 && fewest > 0; ++attempt) {
        zel::test::AllocationCounter::arm();
        main->getNextAudioBlock(info);
        zel::test::AllocationCounter::disarm();
        fewest = std::min(fewest, zel::test::AllocationCounter::allocations());
    }
    EXPECT_EQ(fewest, 0u);
    main->releaseResources();
}

} // namespace loading_test
