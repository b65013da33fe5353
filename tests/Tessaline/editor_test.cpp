/*
 * Drives the Tessaline editor through an EditorRig that supplies the plug-in, DSP, router, host
 * log and MIDI queue, and checks what the editor builds and reports. The tests cover the widget
 * tree, host gestures forwarded from the dispatcher with flat parameter indices, the byte layout
 * of saved page state, and how that state is applied later when it is set from another thread.
 * They also cover the switch to the incompatible-settings page after a too-new chunk, the keyboard
 * controller and context menu made on open and removed on close, automation hit tests, and what
 * the first idles show. Page switches and MIDI display updates happen in idle(), not in the call
 * that causes them, so most tests call idle() before checking.
 */
#include "EditorFixtures.h"
#include "TessalineKeyboardController.h"
#include "TessalineMidiLearn.h"
#include "ToolkitApplication.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QGridLayout>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include <cstring>
#include <thread>

namespace tessaline_editor_test {

namespace {

using namespace editortest;

// Builds UTF-16 big-endian bytes by putting a zero high byte before each char, so it only holds
// for ASCII text; "PlayPage" gives 16 bytes.
QByteArray utf16be(const char* text)
{
    QByteArray out;
    for (const char* c = text; *c; ++c)
        out.append('\0').append(*c);
    return out;
}

// Writes v as four bytes, most significant first, so be32(16) gives 00 00 00 10.
QByteArray be32(quint32 v)
{
    return QByteArray(1, char(v >> 24)) + char(v >> 16) + char(v >> 8) + char(v);
}

class EditorTest : public ::testing::Test {
protected:
    // Makes sure the shared toolkit application exists before any widget in a test is built.
    void SetUp() override { toolkittest::toolkitApplication(); }
};

TEST_F(EditorTest, FormTreeAndBindingProperties)
{
    EditorRig rig;
    CTessalineGUI gui(&rig.plugin);
    EXPECT_EQ(gui.objectName(), "MainFrame");
    EXPECT_EQ(gui.windowTitle(), "Form");
    EXPECT_EQ(gui.getInterfaceId(), zel::kGUIInterfaceId);
    auto* grid = gui.findChild<QGridLayout*>("gridLayout");
    auto* bg = gui.findChild<qxFrame*>("MainBg");
    auto* frame = gui.findChild<qxFrame*>("PluginFrame");
    // The checks below dereference all three, so a missing child stops the test here instead of
    // crashing it.
    ASSERT_TRUE(grid && bg && frame);
    EXPECT_EQ(frame->parent(), bg);
    EXPECT_EQ(bg->findChild<QVBoxLayout*>("vboxLayout"), bg->layout());
    EXPECT_EQ(grid->contentsMargins(), QMargins(0, 0, 0, 0));
    // The layer reads back in its own words; the settings it took show.
    const QString layer = bg->property("renderData").toString();
    // renderData is compared as text, so these checks only look for single key=value pieces and
    // print the whole string when one is missing.
    EXPECT_TRUE(layer.contains("bumpClipMode[int]=3")) << layer.toStdString();
    EXPECT_TRUE(layer.contains("pixmapAlignment[Alignment]=Center")) << layer.toStdString();
    // The frame carries the dispatcher and router as raw pointers in dynamic properties; they must
    // be the editor's own dispatcher and the rig's router, and the router must point back at the
    // same dispatcher.
    EXPECT_EQ(frame->property("dispatcher").value<void*>(), static_cast<void*>(gui.dispatcher()));
    EXPECT_EQ(frame->property("router").value<void*>(), static_cast<void*>(rig.router));
    EXPECT_EQ(rig.router->getDispatcher(), gui.dispatcher());
    EXPECT_EQ(gui.controller()->getName(), "TL_Controller");
    EXPECT_EQ(gui.controller()->getParent(), dynamic_cast<zel::INode*>(rig.dsp));
    EXPECT_TRUE(gui.controller()->hasAttribute("IncompatibleSettingsPage"));
    EXPECT_TRUE(gui.controller()->hasAttribute("ResetAssignments"));
}

TEST_F(EditorTest, MainFrameIsEightyByFortySixBeforeAProductResizesIt)
{
    EditorRig rig;
    CTessalineGUI gui(&rig.plugin);
    // 80 by 46 is the size the editor has straight after construction.
    EXPECT_EQ(gui.size(), QSize(80, 46));
}

TEST_F(EditorTest, DispatcherGesturesReachTheHostWithTheFlatIndex)
{
    EditorRig rig;
    TestEditor& gui = rig.make();
    Dispatcher* d = gui.dispatcher();
    // Index 3 is passed through unchanged; the host logs begin, perform with the value to two
    // places, and end, in the order emitted.
    Q_EMIT d->beginValueChange(rig.dsp, 3);
    Q_EMIT d->valueChanged(rig.dsp, 3, 0.25f);
    Q_EMIT d->endValueChange(rig.dsp, 3);
    Q_EMIT d->stateChanged();
    // The general change reaches the host as a change of no parameter.
    EXPECT_EQ(rig.log, (Log{"begin 3", "perform 3 0.25", "end 3", "perform -1 0.00"}));
}

TEST_F(EditorTest, StateOfThePlayPageIsFortyEightBytesAndReadsBack)
{
    EditorRig rig;
    // makeShowing leaves PlayPage showing, and that is the only page the saved state names.
    TestEditor& gui = rig.makeShowing();
    int32_t size = -1;
    const char* state = gui.getState(&size);
    ASSERT_NE(state, nullptr);
    // Each name is a 32-bit big-endian byte count followed by UTF-16BE text, as QDataStream writes
    // a QString; then come 1, the name again and 0xFFFFFFFF, for 4+16+4+4+16+4 = 48 bytes.
    const QByteArray expected = be32(16) + utf16be("PlayPage") + be32(1) + be32(16) + utf16be("PlayPage") +
                                be32(0xFFFFFFFFu);
    ASSERT_EQ(size, 48);
    EXPECT_EQ(QByteArray(state, size), expected);
    // Feeding the same bytes back is accepted and leaves PlayPage current.
    EXPECT_TRUE(gui.setState(state, size, false));
    EXPECT_EQ(gui.controller()->currentPageName, "PlayPage");
}

TEST_F(EditorTest, NoPageNoStateAndSizeUntouched)
{
    EditorRig rig;
    TestEditor& gui = rig.make();
    // 77 is a marker: with no page showing, getState must return null without writing the size.
    int32_t size = 77;
    EXPECT_EQ(gui.getState(&size), nullptr);
    EXPECT_EQ(size, 77);
}

TEST_F(EditorTest, StateFromAnotherThreadIsACopyAppliedAtTheNextIdle)
{
    EditorRig rig;
    TestEditor& gui = rig.makeShowing();
    // While writes is set, PlayPage adds bytes of its own to the state, and these are checked
    // after the apply below.
    PlayPage::writes = true;
    // The state is captured while SetupPage shows, so applying it later must switch away from
    // PlayPage.
    gui.controller()->activate("SetupPage");
    int32_t size = 0;
    const char* state = gui.getState(&size);
    const QByteArray saved(state, size);
    gui.controller()->activate("SetupPage"); // back to PlayPage
    ASSERT_EQ(gui.controller()->currentPageName, "PlayPage");

    bool answer = false;
    std::thread host([&] {
        // The host hands over a buffer of its own and overwrites it as soon as setState returns.
        std::vector<char> buffer(saved.begin(), saved.end());
        answer = gui.setState(buffer.data(), int32_t(buffer.size()), false);
        std::memset(buffer.data(), 0xEE, buffer.size()); // the host reuses its buffer at once
    });
    host.join();
    PlayPage::writes = false;
    EXPECT_TRUE(answer);
    // setState answered true but nothing has changed yet, because the state waits for the editor's
    // idle.
    EXPECT_EQ(gui.controller()->currentPageName, "PlayPage");
    gui.idle();
    // The page only switches here, and the 0xEE fill did not reach it, so setState kept its own
    // copy of the bytes.
    EXPECT_EQ(gui.controller()->currentActionName, "SetupPage");
    EXPECT_EQ(gui.controller()->currentPageName, "SetupPage");
    // The bytes PlayPage wrote while writes was set come back in the per-page states.
    EXPECT_EQ(gui.controller()->pageStates().value("PlayPage"), QByteArray("\xBE\xEF", 2));
}

TEST_F(EditorTest, OpenShowsTheIncompatiblePageWhenTheLastChunkWasTooNew)
{
    EditorRig rig;
    TestEditor& gui = rig.makeShowing();
    QByteArray chunk;
    {
        // The chunk's version is one above kChunkVersion, which the plug-in flags as incompatible.
        QDataStreamQt43 out(&chunk, QIODevice::WriteOnly);
        out << qint32(CTessalinePlugin::kChunkVersion + 1) << QStringLiteral("Brevando") << qint32(0) << QByteArray()
            << quint32(CTessalinePlugin::kTrailer);
    }
    ASSERT_TRUE(rig.plugin.setChunk(int32_t(zel::fourCC("chnk")), chunk.constData(), int32_t(chunk.size())));
    ASSERT_TRUE(rig.plugin.isSettingsIncompatible());
    // open reads the plug-in's flag and asks the controller for the incompatible-settings action
    // at once.
    gui.open(nullptr, 0, 0);
    EXPECT_EQ(gui.controller()->currentActionName, "IncompatibleSettingsPage");
    EXPECT_EQ(gui.controller()->currentPage(), nullptr) << "no page is registered under that name";
    gui.close();
}

TEST_F(EditorTest, RestoredChunkTellsTheEditorWhetherTheSettingsFit)
{
    EditorRig rig;
    TestEditor& gui = rig.makeShowing();
    // Builds a chunk with the given version and a one-byte payload, ending in the plug-in's
    // trailer.
    auto chunk = [](qint32 version) {
        QByteArray bytes;
        QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
        out << version << QStringLiteral("Brevando") << qint32(0) << QByteArray("x")
            << quint32(CTessalinePlugin::kTrailer);
        return bytes;
    };
    const int32_t tag = int32_t(zel::fourCC("chnk"));
    const QByteArray tooNew = chunk(CTessalinePlugin::kChunkVersion + 1);
    rig.plugin.setChunk(tag, tooNew.constData(), int32_t(tooNew.size()));
    EXPECT_EQ(gui.controller()->currentActionName, "PlayPage") << "switched later, not inside the call";
    gui.idle();
    // setChunk only queued the switch, and idle carries it out.
    EXPECT_EQ(gui.controller()->currentActionName, "IncompatibleSettingsPage");

    const QByteArray fits = chunk(CTessalinePlugin::kChunkVersion);
    rig.plugin.setChunk(tag, fits.constData(), int32_t(fits.size()));
    gui.idle();
    // A fitting chunk after an incompatible one brings back PlayPage.
    EXPECT_EQ(gui.controller()->currentActionName, "PlayPage");
    EXPECT_EQ(gui.controller()->currentPageName, "PlayPage");

    // A fitting chunk while another page shows changes nothing.
    gui.controller()->activate("SetupPage");
    rig.plugin.setChunk(tag, fits.constData(), int32_t(fits.size()));
    gui.idle();
    // A fitting chunk only leaves the incompatible page, so SetupPage stays.
    EXPECT_EQ(gui.controller()->currentActionName, "SetupPage");
}

TEST_F(EditorTest, OpenMakesTheKeyboardControllerAndCloseDeletesIt)
{
    EditorRig rig;
    TestEditor& gui = rig.makeShowing();
    gui.open(nullptr, 0, 0);
    // QPointer nulls itself when the controller is deleted, so the check after close needs no raw
    // pointer.
    QPointer<CTessalineKeyboardController> keyboard(gui.keyboardController());
    ASSERT_FALSE(keyboard.isNull());
    keyboard->noteOn(60, 100);
    // Note 60 at velocity 100 reaches the rig's queue as a channel-1 note-on, 90 3C 64, with a
    // fourth byte of 00.
    EXPECT_EQ(rig.queue.posted, (Log{"90 3C 64 00"}));
    Q_EMIT gui.dispatcher()->contextMenuRequested(rig.dsp, 3, QPoint(5, 5));
    ASSERT_NE(gui.contextMenu(), nullptr);
    gui.close();
    // close deletes the keyboard controller and hides the context menu opened above.
    EXPECT_TRUE(keyboard.isNull());
    EXPECT_FALSE(gui.contextMenu()->isVisible());

    // This rig is built with its second flag false, and its editor then makes no keyboard
    // controller on open.
    EditorRig bare(true, false);
    TestEditor& other = bare.make();
    other.open(nullptr, 0, 0);
    EXPECT_EQ(other.keyboardController(), nullptr) << "no interface 4";
    other.close();
}

TEST_F(EditorTest, AutomationRequestsFollowTheHostsAnswer)
{
    EditorRig rig;
    TestEditor& gui = rig.makeShowing();
    // The knob is a Qt child of the current page, so that page deletes it.
    auto* knob = new qxFrame(gui.controller()->currentPage());
    knob->setGeometry(10, 10, 20, 20);
    knob->setProperty("automationLayer", 5);
    int index = -1;
    ASSERT_TRUE(gui.dispatcher()->connectObject(knob, "Amount", nullptr, &index));
    // Layout and page geometry are set by hand so the knob sits at a known place inside the
    // editor.
    gui.layout()->activate();
    gui.controller()->currentPage()->setGeometry(0, 0, 300, 200);
    const QPoint inside = knob->mapTo(&gui, QPoint(3, 3));
    // Amount is bound to flat index 3 in this rig.
    ASSERT_EQ(gui.getParameterIndexAt(inside.x(), inside.y()), 3);

    gui.open(nullptr, 0, 0);
    // The host accepts automation requests here, so open keeps an automation interface.
    ASSERT_NE(gui.getAutomation(), nullptr);
    rig.log.clear();
    // The request names the widget and a point inside it; the editor turns that into index 3 and
    // the host logs it.
    Q_EMIT toolkittest::toolkitApplication().requestAutomationAt(knob, QPoint(3, 3));
    EXPECT_EQ(rig.log, (Log{"request 3"}));
    gui.close();

    rig.automation.takesRequests = false;
    gui.open(nullptr, 0, 0);
    // With takesRequests false the host refuses, so open keeps no automation interface and later
    // requests log nothing.
    EXPECT_EQ(gui.getAutomation(), nullptr);
    rig.log.clear();
    Q_EMIT toolkittest::toolkitApplication().requestAutomationAt(knob, QPoint(3, 3));
    EXPECT_EQ(rig.log, (Log{})) << "the request at -1 was answered false";
    gui.close();
}

TEST_F(EditorTest, ParameterIndexNeedsAPositiveAutomationLayer)
{
    EditorRig rig;
    TestEditor& gui = rig.makeShowing();
    gui.layout()->activate();
    gui.controller()->currentPage()->setGeometry(0, 0, 300, 200);
    struct Case {
        QVariant layer;
        int32_t expected;
    };
    // Layer 5 finds index 3, while layer 0 or an unset property gives -1, so only a positive
    // automationLayer counts.
    for (const Case& c : {Case{5, 3}, Case{0, -1}, Case{QVariant(), -1}}) {
        auto* w = new qxFrame(gui.controller()->currentPage());
        w->setGeometry(40, 40, 20, 20);
        if (c.layer.isValid())
            w->setProperty("automationLayer", c.layer);
        else
            w->setAutomationLayer(0);
        int index = -1;
        ASSERT_TRUE(gui.dispatcher()->connectObject(w, "Amount", nullptr, &index));
        w->show();
        // Shown and raised so the hit test finds this widget on top.
        w->raise();
        const QPoint at = w->mapTo(&gui, QPoint(2, 2));
        EXPECT_EQ(gui.getParameterIndexAt(at.x(), at.y()), c.expected) << c.layer.toString().toStdString();
        // Deleted each round so that the next case's widget is the only one at that spot.
        delete w;
    }
    EXPECT_EQ(gui.getParameterIndexAt(299, 199), -1) << "a place without a bound widget";

    // The third flag false builds a rig without a router, and every point then gives -1.
    EditorRig plain(true, true, false);
    TestEditor& noRouter = plain.makeShowing();
    EXPECT_EQ(noRouter.getParameterIndexAt(5, 5), -1);
}

TEST_F(EditorTest, FirstIdleShowsTheProductNameOnceAndMidiChangesAtTheNextIdle)
{
    EditorRig rig;
    TestEditor& gui = rig.makeShowing();
    // Keeps the text after idle so the two idles below can be compared.
    gui.display->hideWhenIdle = false;
    // The first idle writes the product name; later idles leave whatever text is shown.
    gui.idle();
    EXPECT_EQ(gui.display->text(), "Brevando");
    gui.display->showText("other");
    gui.idle();
    EXPECT_EQ(gui.display->text(), "other") << "the name shows only once";

    // Learns Amount; the CC that follows assigns it and moves Amount to full.
    auto* a = new CTessalineAssignment(rig.dsp, toolkittest::kAmount, -1);
    rig.assignments->startLearn(a, false);
    const uint8_t cc[3] = {0xB0, 20, 127};
    rig.assignments->midiEvent(cc, 0, 0);
    // midiEvent does not touch the display itself; the change waits for idle.
    EXPECT_EQ(gui.display->text(), "other");
    gui.idle();
    // CC value 127 is the top of the range, shown as 100 %, and the shown target is cleared
    // afterwards.
    EXPECT_EQ(gui.display->text(), "Amount: 100 %");
    EXPECT_EQ(rig.assignments->lastTarget(), nullptr);
}

TEST_F(EditorTest, ContextMenuNeedsTheAssignmentsAndItemsToShow)
{
    EditorRig rig;
    TestEditor& gui = rig.makeShowing();
    Q_EMIT gui.dispatcher()->contextMenuRequested(rig.dsp, toolkittest::kAmount, QPoint(1, 1));
    ASSERT_NE(gui.midiLearn(), nullptr);
    EXPECT_EQ(gui.midiLearn()->getParent(), gui.controller());
    // The seven items are the title, a separator, Learn, Forget, Set Min, Set Max and Invert
    // Range.
    EXPECT_EQ(gui.contextMenu()->actions().size(), 7);
    QPointer<CTessalineMidiLearn> first(gui.midiLearn());
    // A second request deletes the previous learn object and rebuilds the menu.
    Q_EMIT gui.dispatcher()->contextMenuRequested(rig.dsp, toolkittest::kLevel, QPoint(1, 1));
    EXPECT_NE(gui.midiLearn(), first.data());
    EXPECT_TRUE(first.isNull()) << "the previous one is deleted";
    EXPECT_EQ(gui.contextMenu()->actions().size(), 7) << "the menu is cleared first";
    gui.contextMenu()->hide();

    // With its first flag false the rig has no assignments, so no learn object or menu is made.
    EditorRig without(false);
    TestEditor& other = without.makeShowing();
    Q_EMIT other.dispatcher()->contextMenuRequested(without.dsp, toolkittest::kAmount, QPoint(1, 1));
    EXPECT_EQ(other.midiLearn(), nullptr);
    EXPECT_EQ(other.contextMenu(), nullptr);
}

} // namespace

} // namespace tessaline_editor_test
