// A VST 2 host that closes its effect from an exit handler: by then the
// library's static objects are destroyed, and the instance registry must
// still be there for the closing instance.
#include "VstRig.h"
#include "ZELVst2Wrapper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

} // namespace

} // namespace vst2exit_test
