// The piano played from its editor, alone in its process: the sampler's
// program counters are process-wide, so no other instance may have
// requested programs before this one's content is ready.
#include "InstanceRig.h"

#include "PlayPage.h"
#include "qxKeyboardDisplay.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

using namespace brevando_test;
using namespace brevando;

[[maybe_unused]] const int kProcess = [] {
    registerInstanceProcess();
    return 0;
}();

PlayPage* playPage(BrevandoGUI& gui) { return qobject_cast<PlayPage*>(gui.controller()->currentPage()); }

TEST(PianoEditor, KeyPressedOnThePlayPagePlaysInTheNextBlockAndLightsWhileHeld)
{
    Instance in;
    // The host prepares processing before the editor (which finds the content).
    in.plugin->queryInterface(zel::kDSPInterfaceId);
    describeStream(*in.object->getStreamInfo(), 512);
    in.object->getGenericRouter()->setStreamInfo(in.object->getStreamInfo());
    BrevandoGUI& gui = in.editor();
    BrevandoDSP& dsp = *in.object->getBrevandoDsp();
    ASSERT_TRUE(pumpUntilReady(dsp));
    gui.open(nullptr, 0, 0);
    in.idle();
    qxKeyboardDisplay* keys = playPage(gui)->Keyboard;
    float left[512], right[512];
    auto block = [&] {
        std::fill(std::begin(left), std::end(left), 0.0f);
        std::fill(std::begin(right), std::end(right), 0.0f);
        float* channels[2] = {left, right};
        uint32_t flags = 0;
        in.object->getGenericRouter()->process(nullptr, channels, 512, &flags, 0);
        float l = 0, r = 0;
        for (int i = 0; i < 512; ++i)
            l = std::max(l, std::fabs(left[i])), r = std::max(r, std::fabs(right[i]));
        return std::pair{l, r};
    };
    for (int i = 0; i < 20; ++i)
        block();
    const auto quiet = block();
    EXPECT_LT(quiet.first, 1e-4f);

    // Middle C: the 24th white key from A0, low on the key.
    const QPointF at(23 * 14 + 7, 100);
    QMouseEvent press(QEvent::MouseButtonPress, at, keys->mapToGlobal(at.toPoint()), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(keys, &press);
    const auto sound = block();
    EXPECT_GT(sound.first, 1e-3f);
    EXPECT_GT(sound.second, 1e-3f);
    in.idle();
    int lit = -1;
    for (int k = 21; k <= 108; ++k)
        if (keys->keyDownAt(k))
            lit = k;
    EXPECT_EQ(lit, 60);
    QMouseEvent release(QEvent::MouseButtonRelease, at, keys->mapToGlobal(at.toPoint()), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(keys, &release);
    block();
    in.idle();
    EXPECT_FALSE(keys->keyDownAt(60));
    gui.close();
}

} // namespace
