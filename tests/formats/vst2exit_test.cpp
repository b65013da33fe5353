// A VST 2 host that closes its effect from an exit handler: by then the
// library's static objects are destroyed, and the instance registry must
// still be there for the closing instance. The built plug-in file, loaded
// after the handler is registered, closes after Qt's statics are gone too.
#include "VstRig.h"
#include "ZELVst2Wrapper.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vst2exit_test {

namespace {

using namespace vsttest;
using namespace vst2;

VstIntPtr exitingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

AEffect* openAtExit = nullptr;

void closeAtExit()
{
    if (openAtExit)
        openAtExit->dispatcher(openAtExit, effClose, 0, 0, nullptr, 0.0f);
    openAtExit = nullptr;
}

class Vst2Exit : public VstTest {};

TEST_F(Vst2Exit, AnEffectClosedFromAnExitHandlerAfterTheStaticsAreGoneIsClean)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Registered before the first instance makes the library's statics:
        // the handler runs after their destructors.
        std::atexit(closeAtExit);
        openAtExit = zelVst::createEffectInstance(&exitingHost);
        if (!openAtExit)
            _exit(3);
        openAtExit->dispatcher(openAtExit, effOpen, 0, 0, nullptr, 0.0f);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#ifdef BREVANDO_BUNDLE
const char* const kPluginFile = BREVANDO_BUNDLE "/Contents/x86_64-linux/Brevando.so";
#else
const char* const kPluginFile = nullptr; // a sanitized build makes no plug-in file
#endif
constexpr const char* kClosedLine = "closed at exit";

AEffect* pianoAtExit = nullptr;
std::string pianoHome; // the child's user folders, removed by the handler

void closePianoAtExit()
{
    if (!pianoAtExit)
        return;
    pianoAtExit->dispatcher(pianoAtExit, effClose, 0, 0, nullptr, 0.0f);
    pianoAtExit = nullptr;
    std::fprintf(stderr, "%s\n", kClosedLine);
    std::error_code ignored;
    std::filesystem::remove_all(pianoHome, ignored);
}

// The host's life in the child: the handler first, then the plug-in file
// and its effect, then exit; the handler says on stderr that it closed.
void openPianoThenExit(bool hostOnQt)
{
    std::string folder = (std::filesystem::temp_directory_path() / "vst2exit_XXXXXX").string();
    if (!mkdtemp(folder.data()))
        _exit(2);
    pianoHome = folder;
    setenv("XDG_CONFIG_HOME", (pianoHome + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (pianoHome + "/data").c_str(), 1);
    setenv("ProgramFiles", (pianoHome + "/programs").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Registered before the plug-in file is loaded and makes its statics
    // and Qt's (the settings store's among them): the handler runs after
    // their destructors.
    std::atexit(closePianoAtExit);
    // A host built on Qt: its application outlives every effect, so the
    // plug-in makes no application of its own. Any other host: the plug-in
    // makes one, and its last close would destroy it.
    static int argc = 1;
    static char name[] = "vst2exit";
    static char* argv[] = {name, nullptr};
    if (hostOnQt)
        new QApplication(argc, argv);
    void* module = dlopen(kPluginFile, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        _exit(3);
    const auto entry = reinterpret_cast<PluginEntryProc>(dlsym(module, "VSTPluginMain"));
    if (!entry)
        _exit(4);
    pianoAtExit = entry(&exitingHost);
    if (!pianoAtExit)
        _exit(5);
    pianoAtExit->dispatcher(pianoAtExit, effOpen, 0, 0, nullptr, 0.0f);
    std::exit(0);
}

// The child is a fresh process image (the threadsafe style runs the
// program again): a plain fork could inherit Qt statics that this process
// made before the handler existed.
TEST(Vst2ExitPiano, ThePluginFileLoadedAfterTheExitHandlerIsClosedCleanlyByIt)
{
    if (!kPluginFile)
        GTEST_SKIP() << "no plug-in file in this build";
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool hostOnQt : {true, false}) {
        SCOPED_TRACE(hostOnQt ? "a host on Qt" : "a host without Qt");
        EXPECT_EXIT(openPianoThenExit(hostOnQt), ::testing::ExitedWithCode(0), kClosedLine);
    }
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace

} // namespace vst2exit_test
