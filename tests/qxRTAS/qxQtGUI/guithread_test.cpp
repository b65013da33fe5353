// The toolkit's thread is the one that makes the application object, not
// the one that loaded the library: hosts load plug-ins on a loader thread
// and open editors on their UI thread.

#include "Q2ObserverChain.h"
#include "SharedApplication.h"
#include "ToolkitFixtures.h"
#include "qxApplication.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace guithread_test {

using namespace toolkittest;

namespace {

TEST(GuiThreadRecord, TheApplicationObjectsThreadIsTheGuiThreadAfterALoadElsewhere)
{
    zeltest::NoApplicationScope noApplication;
    // The library's load-time record, made on a loader thread.
    std::thread loader([] { recordGuiThread(); });
    loader.join();
    ASSERT_FALSE(isGuiThread());

    auto app = std::make_unique<qxApplication>();
    EXPECT_TRUE(isGuiThread());

    // A value stored on this thread reaches its widget at once.
    Rig rig;
    FullWidget level;
    ASSERT_TRUE(rig.dispatcher->canConnect(&level, "ChildA/Level"));
    const size_t before = level.values.size();
    rig.childA->setParameter(kLevel, 0.7f);
    ASSERT_EQ(level.values.size(), before + 1);
    EXPECT_EQ(level.values.back(), double(0.7f));

    // One from another thread still waits for the pump, then arrives.
    std::thread other([&] { rig.childA->setParameter(kLevel, 0.25f); });
    other.join();
    EXPECT_EQ(level.values.size(), before + 1);
    rig.pump();
    ASSERT_EQ(level.values.size(), before + 2);
    EXPECT_EQ(level.values.back(), 0.25);
}

} // namespace

} // namespace guithread_test
