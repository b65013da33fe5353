#pragma once
// An editor over a plug-in object with a Router, a ten-row test DSP, MIDI
// assignments, a recording host automation and a recording MIDI queue; the
// test pages "PlayPage" (a Page) and "SetupPage" (a FullScreenPage), and a
// test editor that sets the page container, the default page and a
// display. The test makes the application (ToolkitApplication.h).

#include "BlurThread.h"
#include "EnvironmentScope.h"
#include "Eventually.h"
#include "InstanceAssignments.h"
#include "MultiPurposeDisplay.h"
#include "Router.h"
#include "TessalineActions.h"
#include "TessalineController.h"
#include "TessalineGUI.h"
#include "TessalinePage.h"
#include "TessalinePlugin.h"
#include "ToolkitFixtures.h"
#include "qxApplication.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace editortest {

using Log = std::vector<std::string>;

inline void pump()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Host automation (interface 2) that writes what reaches it.
class RecordingAutomation : public zel::CInterfaceComponent, public zelPlugin::IAutomationInterface {
public:
    explicit RecordingAutomation(Log& log) : zel::CInterfaceComponent(zel::kAutomationInterfaceId), log(log) {}
    void beginEdit(int32_t i) override { log.push_back("begin " + std::to_string(i)); }
    void performEdit(int32_t i, float v) override
    {
        char text[48];
        std::snprintf(text, sizeof text, "perform %d %.2f", i, double(v));
        log.push_back(text);
    }
    void endEdit(int32_t i) override { log.push_back("end " + std::to_string(i)); }
    bool requestAutomation(int32_t i) override
    {
        log.push_back("request " + std::to_string(i));
        return takesRequests;
    }
    void setProgramName(const char*) override {}
    void programChanged() override {}
    Log& log;
    bool takesRequests = true;
};

// The DSP's queue for MIDI from other threads (interface 4): keeps each message's 4 bytes.
class RecordingQueue : public zel::CInterfaceComponent, public zelPlugin::IDSPAsyncMidiInterface {
public:
    RecordingQueue() : zel::CInterfaceComponent(zel::kAsyncMidiInterfaceId) {}
    bool postMidi(const uint8_t* b) override
    {
        char text[16];
        std::snprintf(text, sizeof text, "%02X %02X %02X %02X", b[0], b[1], b[2], b[3]);
        posted.push_back(text);
        return true;
    }
    void flushMidi(float**, float**, int32_t) override {}
    Log posted;
};

// Passes the DSP's parameter changes to the host automation, as the format adapter does.
class HostParent : public zelPlugin::IDSPParentInterface {
public:
    bool setProperty(uint32_t, const void*, uint32_t) override { return false; }
    void* getProperty(uint32_t, int32_t*) override { return nullptr; }
    uint32_t getPropertyId(int32_t) override { return 0; }
    void childParameterChanged(zelPlugin::IDSPInterface*, int32_t index, float value) override
    {
        if (automation)
            automation->performEdit(index, value);
    }
    void childParameterTouched(zelPlugin::IDSPInterface*, int32_t) override {}
    zelPlugin::IAutomationInterface* automation = nullptr;
};

// The ten-row DSP, writing down the properties it is given.
class EditorDSP : public toolkittest::TestDSP {
public:
    EditorDSP() : TestDSP("EditorDSP") {}
    bool setProperty(uint32_t id, const void* data, uint32_t size) override
    {
        const char c[5] = {char(id >> 24), char(id >> 16), char(id >> 8), char(id), 0};
        std::string entry = id < 0x01000000u ? std::to_string(id) : std::string(c);
        if (data && size > 0)
            entry += " " + std::string(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size));
        properties.push_back(entry);
        return true;
    }
    Log properties;
};

// Writes two bytes about itself so page states can be told apart.
class PlayPage : public Page {
public:
    using Page::Page;
    bool saveState(QDataStream& out) override
    {
        if (writes)
            out << quint16(0xBEEF);
        return true;
    }
    bool restoreState(QDataStream& in) override
    {
        quint16 v = 0;
        in >> v;
        restored = v;
        return true;
    }
    static inline bool writes = false;
    int restored = -1;
};

class SetupPage : public FullScreenPage {
public:
    using FullScreenPage::FullScreenPage;
    void setBackground(QImage px) override { blurred.push_back(px); }
    void setUnalteredBackground(QImage px) override { sharp.push_back(px); }
    std::vector<QImage> blurred, sharp;
};

inline Page* makePlayPage(QWidget* parent) { return new PlayPage(parent); }
inline Page* makeSetupPage(QWidget* parent) { return new SetupPage(parent); }

// What the product editor adds: the page container, the default page, the
// display and the page actions.
class TestEditor : public CTessalineGUI {
public:
    explicit TestEditor(zel::CInterfaceComponent* plugin) : CTessalineGUI(plugin)
    {
        PluginFrame->setMinimumSize(300, 200);
        resize(300, 200);
        pageController->pageContainer = PluginFrame;
        pageController->defaultPageName = QStringLiteral("PlayPage");
        display = new MultiPurposeDisplay(PluginFrame);
        display->setObjectName(QStringLiteral("Display"));
        display->setTextFormat(QStringLiteral("%n: %v %u"));
        pageController->display = display;
        pageController->addAction(QStringLiteral("PlayPage"),
                                  new CreatePageAction(pageController, QStringLiteral("PlayPage")));
        setup = new TogglePageAction(pageController, QStringLiteral("SetupPage"));
        pageController->addAction(QStringLiteral("SetupPage"), setup);
    }
    MultiPurposeDisplay* display;
    TogglePageAction* setup;
};

// The plug-in object with its parts; the editor is made by the test (make).
struct EditorRig {
    explicit EditorRig(bool withAssignments = true, bool withQueue = true, bool withRouter = true)
    {
        host.automation = &automation;
        dsp = new EditorDSP;
        if (withRouter) {
            router = new Router(&host);
            router->connectDsp(dsp);
            router->setAutomation(&automation);
            plugin.setDspSide(router);
            plugin.addInterface(router, zel::kDSPInterfaceId);
        } else {
            plugin.setDspSide(dsp);
        }
        plugin.setDsp(dsp);
        if (withAssignments) {
            assignments = new InstanceAssignments(&host, router, dsp, plugin.getDspCell());
            plugin.setAssignments(assignments);
        }
        plugin.addInterface(&automation, zel::kAutomationInterfaceId);
        if (withQueue)
            plugin.addInterface(&queue, zel::kAsyncMidiInterfaceId);
    }
    ~EditorRig()
    {
        editor.reset();
        // Blur threads of full-screen pages finish and go before the next test.
        tessalinetest::eventually([] { return BlurThread::liveCount() == 0; }, [] { pump(); });
        pump();
        plugin.removeInterface(zel::kGUIInterfaceId);
        plugin.setAssignments(nullptr);
        plugin.setDspSide(nullptr);
        if (router)
            router->release();
        else
            dsp->release();
    }
    TestEditor& make()
    {
        editor = std::make_unique<TestEditor>(&plugin);
        plugin.addInterface(editor.get(), zel::kGUIInterfaceId);
        plugin.setEditor(editor.get());
        return *editor;
    }
    // The product editor's first page.
    TestEditor& makeShowing()
    {
        make().controller()->activate(CTessalineController::kDefaultPage);
        return *editor;
    }
    std::string assignmentsFolder() const
    {
        return home.path().toStdString() + "/Brisvale/Brevando/MIDIAssignments";
    }

    QTemporaryDir home;
    zeltest::EnvironmentScope dataHome{"XDG_DATA_HOME", home.path().toStdString()};
    Log log;
    RecordingAutomation automation{log};
    RecordingQueue queue;
    HostParent host;
    EditorDSP* dsp;
    Router* router = nullptr;
    InstanceAssignments* assignments = nullptr;
    CTessalinePlugin plugin{nullptr};
    std::unique_ptr<TestEditor> editor;
    PageFactory::Registrar play{"PlayPage", &makePlayPage};
    PageFactory::Registrar setupPage{"SetupPage", &makeSetupPage};
};

} // namespace editortest
