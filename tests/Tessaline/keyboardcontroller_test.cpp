/*
 * Checks that CTessalineKeyboardController turns gestures into channel-1 MIDI messages, which a
 * RecordingQueue logs as hex bytes. It also checks that keyboards and wheels are found under a
 * widget tree and connected once, and that notes held in a DSP's master patch light their keys
 * when refreshHeldNotes runs. The fixture builds the controller on the queue, so each test starts
 * with an empty log.
 */
#include "EditorFixtures.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "TessalineDSP.h"
#include "TessalineKeyboardController.h"
#include "ToolkitApplication.h"
#include "qxKeyboardDisplay.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <QMouseEvent>

namespace keyboardcontroller_test {

namespace {

using namespace editortest;

class KeyboardControllerTest : public ::testing::Test {
protected:
    void SetUp() override { toolkittest::toolkitApplication(); }
    // Declared before controller, so the queue is already built when the controller takes its
    // address.
    RecordingQueue queue;
    CTessalineKeyboardController controller{&queue};
};

TEST_F(KeyboardControllerTest, GesturesPostChannelOneMessages)
{
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    controller.noteOn(60, 100);
    controller.noteOff(60);
    controller.movePitchWheel(1.0);
    controller.movePitchWheel(0.5);
    controller.releasePitchWheel(&release);
    controller.moveModWheel(0.25);
    // Wheel positions scale by 127 and truncate, so 1.0 gives 7F, 0.5 gives 3F and 0.25 gives 1F;
    // note-off uses velocity 40.
    EXPECT_EQ(queue.posted, (Log{"90 3C 64 00", "80 3C 40 00", "E0 00 7F 00", "E0 00 3F 00", "E0 00 40 00",
                                 "B0 01 1F 00"}))
        << "letting the pitch wheel go centres it at 0x40";

    // Built with no target, so the log stays at the six entries above.
    CTessalineKeyboardController idle;
    idle.noteOn(60, 100);
    EXPECT_EQ(queue.posted.size(), 6u) << "without a target nothing is posted";
}

TEST_F(KeyboardControllerTest, KeyboardAddedTwiceConnectsOnce)
{
    QWidget root;
    auto* keys = new qxKeyboardDisplay(&root);
    controller.addKeyboard(keys);
    // Adding the same keyboard twice keeps one entry, so one noteOn posts one message.
    controller.addKeyboard(keys);
    EXPECT_EQ(controller.keyboards().size(), 1u);
    Q_EMIT keys->noteOn(64, 90);
    EXPECT_EQ(queue.posted, (Log{"90 40 5A 00"}));
    controller.removeAllKeyboards();
    // After removeAllKeyboards, the keyboard's signals no longer reach the queue.
    Q_EMIT keys->noteOn(64, 90);
    EXPECT_EQ(queue.posted.size(), 1u);
}

TEST_F(KeyboardControllerTest, AttachFindsKeyboardsAndWheelsByName)
{
    QWidget root;
    auto* a = new qxKeyboardDisplay(&root);
    auto* inner = new QWidget(&root);
    auto* b = new qxKeyboardDisplay(inner);
    // A key left down before attach must be cleared by it.
    b->keyDown[30] = true;
    auto* mod = new qxFrame(inner);
    mod->setObjectName("ModWheel");
    auto* pitch = new qxFrame(&root);
    pitch->setObjectName("PitchWheel");
    controller.setModWheelName("ModWheel");
    controller.setPitchWheelName("PitchWheel");
    // attach searches nested children too, because b and mod sit under inner.
    controller.attach(&root);
    EXPECT_EQ(controller.keyboards(), (std::vector<qxKeyboardDisplay*>{a, b}));
    EXPECT_FALSE(b->keyDownAt(30)) << "old highlights are cleared";
    Q_EMIT mod->valueChanged(0.25);
    Q_EMIT pitch->valueChanged(1.0);
    Q_EMIT b->noteOff(61);
    // noteOff(61) posts 80 3D 40, since 0x3D is 61.
    EXPECT_EQ(queue.posted, (Log{"B0 01 1F 00", "E0 00 7F 00", "80 3D 40 00"}));
}

TEST_F(KeyboardControllerTest, NoteHeldInTheMasterPatchLightsItsKeyAtTheNextRefresh)
{
    Zel::Q2::Q2Factory::registerAll();
    qxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(64);
    info.setNumOutputs(2);
    CTessalineDSP dsp(nullptr, &info);
    ASSERT_NE(dsp.getMasterPatch(), nullptr);
    dsp.prepare(nullptr);
    QWidget root;
    auto* keys = new qxKeyboardDisplay(&root);
    CTessalineKeyboardController lights(&dsp);
    lights.attach(&root);

    const uint8_t on[3] = {0x90, 62, 100};
    const uint8_t off[3] = {0x80, 62, 0};
    dsp.getMasterPatch()->sendMidi(on, 0, 0);
    // Sending the note changes nothing on screen until refreshHeldNotes reads the patch.
    EXPECT_FALSE(keys->keyDownAt(62));
    lights.refreshHeldNotes();
    EXPECT_TRUE(keys->keyDownAt(62));
    dsp.getMasterPatch()->sendMidi(off, 0, 0);
    lights.refreshHeldNotes();
    EXPECT_FALSE(keys->keyDownAt(62));
}

} // namespace

} // namespace keyboardcontroller_test
