/*
 * Tests PresetBrowserController wired to a real Router and CTessalinePlugin, with a DSP that
 * records what it is sent. Each test builds a Rig that writes preset files under a temporary data
 * home and connects the DSP, router, plugin and controller. The Rig replaces the controller's
 * save-name, overwrite and warning dialogs with lambdas that count the calls and return canned
 * answers. DSP property writes, parameter changes and parent notifications all go into one shared
 * log. Tests compare that ordered log, the list of loaded paths or the saved file bytes with what
 * they expect.
 */
#include "EnvironmentScope.h"
#include "PresetBrowser.h"
#include "PresetBrowserController.h"
#include "QtApplication.h"
#include "Router.h"
#include "TessalinePlugin.h"
#include "ToolkitFixtures.h"
#include "qxContextMenu.h"
#include "qxHelpers.h"
#include "zelFourCC.h"
#include "zelKwbData.h"
#include "zelKwbReader.h"
#include "zelKwbWriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace presetcontroller_test {

namespace {

using Strings = std::vector<std::string>;
// Plugin id written into every preset made by these tests and used to read them back. A file
// written under another id is treated as another instrument's settings.
constexpr uint32_t kPlugin = zel::fourCC("BrVd");

// The instrument's DSP: records properties and parameter changes, answers
// its preset path and a fixed 'chnk' state.
class PresetDSP : public toolkittest::TestDSP {
public:
    explicit PresetDSP(Strings& log) : TestDSP("PresetDSP"), log(log) {}
    // Logs each property as its id followed by its payload, or "(none)" for null data. The size
    // includes any trailing NUL, so path entries end in '\0'. Id 3001 is logged by its number and
    // other ids by their fourCC text. Id 3001 also stores the path, and null data clears it.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override
    {
        const std::string text = data ? std::string(static_cast<const char*>(data), size) : std::string("(none)");
        log.push_back((id == 3001 ? std::string("3001") : zel::fourCCText(id)) + " " + text);
        if (id == 3001)
            path = data ? text : std::string();
        return true;
    }
    // Answers id 3001 with the stored path and 'chnk' with the state. Any other id, or an empty
    // string, gives size 0 and null. The pointer returned points into the member string, so it
    // stays valid only while that string is unchanged.
    void* getProperty(uint32_t id, int32_t* size) override
    {
        std::string* s = id == 3001 ? &path : id == zel::fourCC("chnk") ? &state : nullptr;
        if (!s || s->empty()) {
            *size = 0;
            return nullptr;
        }
        *size = int32_t(s->size());
        return s->data();
    }
    // std::to_string prints six decimals, so 0.25 logs as "param 1 0.250000". The value is then
    // passed to the base class, which keeps it, so later reads and saves see it.
    void setParameter(int32_t index, float value) override
    {
        log.push_back("param " + std::to_string(index) + " " + std::to_string(value));
        TestDSP::setParameter(index, value);
    }
    Strings& log;
    // The state starts non-empty, so a 'chnk' read always returns data. The path starts empty, so
    // id 3001 reads null until something sets it.
    std::string path, state = "STATE";
};

// Parent of the Router. It refuses every property, and its only visible effect is a "notify all"
// entry in the shared log.
class Host : public zelPlugin::IDSPParentInterface {
public:
    explicit Host(Strings& log) : log(log) {}
    bool setProperty(uint32_t, const void*, uint32_t) override { return false; }
    void* getProperty(uint32_t, int32_t*) override { return nullptr; }
    uint32_t getPropertyId(int32_t) override { return 0; }
    // Only index 0 is logged. A pass that reports every parameter in order therefore shows up as a
    // single entry rather than one entry per parameter.
    void childParameterChanged(zelPlugin::IDSPInterface*, int32_t index, float) override
    {
        if (notifying && index == 0)
            log.push_back("notify all");
    }
    void childParameterTouched(zelPlugin::IDSPInterface*, int32_t) override {}
    Strings& log;
    bool notifying = true;
};

struct Rig {
    // The application must exist before any widget is made. Presets are written before the
    // controller is built, so tests that never call scan still find them.
    explicit Rig(std::initializer_list<const char*> presets = {})
    {
        toolkittest::application();
        for (const char* p : presets)
            writePreset(p, {}, {});
        // The DSP is handed to the router, which releases it when the router itself is released in
        // the destructor.
        dsp = new PresetDSP(log);
        router = new Router(&host);
        router->connectDsp(dsp);
        plugin.setDspSide(router);
        plugin.setDsp(dsp);
        // The name given here matches the Brevando folder in root(), where the tests write their
        // presets.
        controller = std::make_unique<PresetBrowserController>(nullptr, &plugin, "Brevando", kPlugin);
        controller->setDsp(dsp);
        controller->setRouter(router);
        // The controller is registered for both program interfaces. The destructor clears these
        // before resetting the controller, so the plugin is never left holding a pointer to a
        // deleted controller.
        plugin.addInterface(controller.get(), zel::kProgramChangeInterfaceId);
        plugin.addInterface(controller.get(), zel::kProgramListInterfaceId);
        // The editor reports the loaded preset back, as its path notification does.
        QObject::connect(browser(), &PresetBrowser::loadItem, [this](int, QString path, int) {
            loaded.push_back(path.toStdString());
            browser()->setCurrentPath(0, path.remove(".kwb"));
        });
        // Records where the save dialog would start and returns answer. An empty answer acts as a
        // cancelled dialog.
        controller->askSaveFileName = [this](QWidget*, const QString&, const QString& start, const QString&) {
            asked.push_back(start.toStdString());
            return answer;
        };
        controller->confirmOverwrite = [this](QWidget*) {
            ++questions;
            return overwrite;
        };
        controller->warnUser = [this](QWidget*, const QString&) { ++warnings; };
        // Setup writes go to the log too, so the log is cleared here and each test sees only its
        // own calls.
        log.clear();
    }
    // The teardown order matters: interfaces are cleared first, then the controller is reset, and
    // the router goes last. setKeyStateProvider(nullptr) removes the Shift provider one test
    // installs, so later tests do not see a held modifier.
    ~Rig()
    {
        plugin.clearInterfaces();
        controller.reset();
        plugin.setDspSide(nullptr);
        router->release();
        setKeyStateProvider(nullptr);
    }
    QString root() const { return home.path() + "/Brisvale/Brevando/Presets/"; }
    PresetBrowser* browser() { return controller->getPresetBrowser(); }
    // Creates any missing folders, then writes a preset with the given parameter values and
    // chunks, keyed by fourCC, under kPlugin.
    void writePreset(const QString& relative, std::vector<float> values, std::map<int32_t, QByteArray> chunks)
    {
        QDir().mkpath(QFileInfo(root() + relative).absolutePath());
        zelKwbData data;
        data.values = std::move(values);
        data.chunks = std::move(chunks);
        zelKwbWriter(kPlugin).write(data, (root() + relative).toUtf8().constData());
    }

    // Members are built in declaration order. home must exist before dataHome points XDG_DATA_HOME
    // at it, and log before host takes a reference to it. They are destroyed in reverse, so the
    // variable is restored before the folder goes.
    QTemporaryDir home;
    zeltest::EnvironmentScope dataHome{"XDG_DATA_HOME", home.path().toStdString()};
    Strings log;
    Host host{log};
    PresetDSP* dsp;
    Router* router;
    CTessalinePlugin plugin{nullptr};
    std::unique_ptr<PresetBrowserController> controller;
    Strings loaded, asked;
    QString answer;
    bool overwrite = true;
    int questions = 0, warnings = 0;
};

// Trace from 0: 5 steps forward, and with nothing loaded that loads A. 6 gives B and 4 goes back
// to A. The repeated 4 does nothing, and 127 gives B. 127→0 steps forward to C, and 0→127 steps
// back to B.
TEST(PresetController, MidiProgramChangesStepInTheirDirection)
{
    Rig rig{"A.kwb", "B.kwb", "C.kwb", "D.kwb"};
    EXPECT_EQ(rig.controller->lastProgramNumber(), 0);
    for (int p : {5, 6, 4, 4, 127, 0, 127})
        rig.controller->programChange(p);
    EXPECT_EQ(rig.loaded, (Strings{"A.kwb", "B.kwb", "A.kwb", "B.kwb", "C.kwb", "B.kwb"}));
    EXPECT_EQ(rig.controller->lastProgramNumber(), 127);
}

// The path is sent first, then each of the two registered chunks as 'chnk' in file order ('abcd'
// is skipped), then the values as parameters 0..2. After the parent is notified, the path is sent
// again.
TEST(PresetController, LoadingAPresetAppliesStateValuesAndPath)
{
    Rig rig;
    rig.writePreset("Jazz/Warm.kwb", {0.0f, 0.25f, 0.5f},
                    {{int32_t(zel::fourCC("Qxmo")), "fwd"}, {int32_t(zel::fourCC("omxQ")), "rev"},
                     {int32_t(zel::fourCC("abcd")), "other"}});
    rig.browser()->scan();
    ASSERT_TRUE(rig.browser()->loadPatchByIndex(0));
    EXPECT_EQ(rig.log, (Strings{"3001 Jazz/Warm" + std::string(1, '\0'), "chnk fwd", "chnk rev", "param 0 0.000000",
                                "param 1 0.250000", "param 2 0.500000", "notify all",
                                "3001 Jazz/Warm" + std::string(1, '\0'), "plfi (none)"}));
}

// A file written under another id gives no chunks and no values, only the path, the notification
// and the path again.
TEST(PresetController, ASettingsFileOfAnotherInstrumentOnlySetsThePath)
{
    Rig rig;
    zelKwbData data;
    data.values = {0.5f};
    data.chunks[int32_t(zel::fourCC("Qxmo"))] = "state";
    QDir().mkpath(rig.root());
    zelKwbWriter(zel::fourCC("MiRl")).write(data, (rig.root() + "Other.kwb").toUtf8().constData());
    rig.browser()->scan();
    ASSERT_TRUE(rig.browser()->loadPatchByIndex(0));
    EXPECT_EQ(rig.log, (Strings{"3001 Other" + std::string(1, '\0'), "notify all", "3001 Other" + std::string(1, '\0'),
                                "plfi (none)"}));
    // A file that went away loads nothing.
    QFile::remove(rig.root() + "Other.kwb");
    rig.log.clear();
    // loadItem on a file that no longer exists changes nothing on the DSP.
    rig.controller->loadItem(0, "Other.kwb", 0);
    EXPECT_TRUE(rig.log.empty());
}

// Returns "(missing)" when the file cannot be opened, so both presence and exact content can be
// compared.
std::string fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(missing)");
}

// With "Jazz/Warm" current, the dialog starts at Warm.kwb directly under root. The answer has no
// extension, so ".kwb" is added. The new file needs no overwrite question. It holds 10 values, and
// its 'Qxmo' chunk equals the plugin's 'chnk'. The browser rescans, so the new preset is listed.
TEST(PresetController, SavingWritesValuesAndStateThenRescans)
{
    Rig rig{"Jazz/Warm.kwb"};
    QWidget sender;
    rig.browser()->setCurrentPath(0, "Jazz/Warm");
    rig.answer = rig.root() + "My Sound";
    rig.controller->savePatch(&sender);
    EXPECT_EQ(rig.asked, (Strings{(rig.root() + "Warm.kwb").toStdString()}));
    EXPECT_EQ(rig.questions, 0);
    EXPECT_EQ(rig.log, (Strings{"3001 User/My Sound" + std::string(1, '\0'), "plfi (none)"}));
    std::unique_ptr<zelKwbData> saved(zelKwbReader(kPlugin).read((rig.root() + "My Sound.kwb").toUtf8().constData()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->values.size(), 10u);
    auto state = rig.plugin.getChunk(int32_t(zel::fourCC("chnk")));
    EXPECT_EQ(saved->chunks.at(int32_t(zel::fourCC("Qxmo"))), *state);
    EXPECT_EQ(saved->chunks.size(), 2u);
    EXPECT_EQ(rig.browser()->itemCount(), 2) << "rescanned";
    EXPECT_EQ(rig.browser()->itemPath(1), "My Sound");
}

TEST(PresetController, SaveNamesRefusalsAndFailures)
{
    Rig rig;
    QWidget sender;
    // ".KWB" is not the extension: ".kwb" goes after it.
    rig.answer = rig.root() + "Loud.KWB";
    rig.controller->savePatch(&sender);
    EXPECT_NE(fileBytes(rig.root() + "Loud.KWB.kwb"), "(missing)");
    EXPECT_EQ(rig.log.front(), "3001 User/Loud" + std::string(1, '\0'));

    // Overwrite refused: nothing changes.
    rig.log.clear();
    const std::string before = fileBytes(rig.root() + "Loud.KWB.kwb");
    // The parameter is changed before the refused overwrite. Unchanged file bytes then prove that
    // nothing was written.
    rig.dsp->setParameter(0, 0.75f);
    rig.log.clear();
    rig.overwrite = false;
    rig.answer = rig.root() + "Loud.KWB.kwb";
    rig.controller->savePatch(&sender);
    EXPECT_EQ(rig.questions, 1);
    EXPECT_TRUE(rig.log.empty());
    EXPECT_EQ(fileBytes(rig.root() + "Loud.KWB.kwb"), before);

    // Cancelled dialog and no sender: nothing.
    rig.answer.clear();
    // An empty answer and a null sender both return before any DSP call.
    rig.controller->savePatch(&sender);
    rig.controller->savePatch(nullptr);
    EXPECT_TRUE(rig.log.empty());

    // A folder that cannot be written: warned, the preset path stays.
    rig.dsp->path = std::string("Jazz/Warm\0", 10);
    rig.answer = rig.root() + "missing/folder/Lost";
    rig.controller->savePatch(&sender);
    EXPECT_EQ(rig.warnings, 1);
    EXPECT_EQ(rig.dsp->path, std::string("Jazz/Warm\0", 10));
    EXPECT_EQ(fileBytes(rig.root() + "missing/folder/Lost.kwb"), "(missing)");
    EXPECT_EQ(rig.log.back().substr(0, 4), "3001");
}

// With Shift held there is no save dialog. The current preset is the target, so overwriting is
// confirmed once before saving to "User/Keys".
TEST(PresetController, ShiftSavesOverTheCurrentPresetAfterAsking)
{
    Rig rig{"Keys.kwb"};
    QWidget sender;
    rig.browser()->setCurrentPath(0, "Keys");
    setKeyStateProvider([] { return Qt::KeyboardModifiers(Qt::ShiftModifier); });
    rig.controller->savePatch(&sender);
    EXPECT_TRUE(rig.asked.empty());
    EXPECT_EQ(rig.questions, 1);
    EXPECT_EQ(rig.log.front(), "3001 User/Keys" + std::string(1, '\0'));
}

// Index 0 is "Jazz/Warm" and index 1 is "Default". With a 5-byte buffer, four characters and a NUL
// are written, the bytes after stay 'x', and length reads 5. With 32 bytes, length reads 7. A zero
// length writes nothing, and index 2 fails with length 0.
TEST(PresetController, ProgramNamesFitTheBuffer)
{
    Rig rig{"Default.kwb", "Jazz/Warm.kwb"};
    zelPlugin::IProgramListInterface* list = rig.controller.get();
    EXPECT_EQ(list->getProgramCount(), 2);
    char buffer[32];
    uint32_t length = 5;
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_TRUE(list->getProgramName(1, buffer, &length));
    EXPECT_EQ(std::string(buffer, 6), std::string("Defa\0x", 6));
    EXPECT_EQ(length, 5u);
    length = 32;
    EXPECT_TRUE(list->getProgramName(1, buffer, &length));
    EXPECT_STREQ(buffer, "Default");
    EXPECT_EQ(length, 7u);
    length = 32;
    EXPECT_TRUE(list->getProgramText2(0, buffer, &length));
    EXPECT_STREQ(buffer, "Jazz/Warm");
    std::memset(buffer, 'x', sizeof buffer);
    length = 0;
    EXPECT_TRUE(list->getProgramName(1, buffer, &length));
    EXPECT_EQ(buffer[0], 'x');
    length = 32;
    EXPECT_FALSE(list->getProgramName(2, buffer, &length));
    EXPECT_EQ(length, 0u);
}

// A call on the test thread loads at once. Calls from another thread return true but wait for
// idle, where only the newest request, C, loads. A second idle has nothing left to do.
TEST(PresetController, HostProgramChangesFromOtherThreadsWaitForIdle)
{
    Rig rig{"A.kwb", "B.kwb", "C.kwb"};
    zelPlugin::IProgramChangeInterface* programs = rig.controller.get();
    EXPECT_TRUE(programs->setProgram(0));
    EXPECT_EQ(rig.loaded, (Strings{"A.kwb"}));
    bool answered = false;
    std::thread host([&] {
        answered = programs->setProgram(1);
        answered = programs->setProgram(2) && answered; // the newest wins
    });
    host.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(rig.loaded.size(), 1u);
    rig.plugin.idle();
    EXPECT_EQ(rig.loaded, (Strings{"A.kwb", "C.kwb"}));
    EXPECT_EQ(programs->getProgram(), 2);
    rig.plugin.idle();
    EXPECT_EQ(rig.loaded.size(), 2u);
}

// With no presets there is nothing to load. Otherwise "Default.kwb" is chosen by name. Right from
// Default gives Zed, and two Lefts give Default and then Alpha.
TEST(PresetController, DefaultPresetAndActions)
{
    {
        Rig empty;
        empty.controller->loadDefaultPreset();
        EXPECT_TRUE(empty.loaded.empty());
    }
    Rig rig{"Alpha.kwb", "Default.kwb", "Zed.kwb"};
    rig.controller->loadDefaultPreset();
    EXPECT_EQ(rig.loaded, (Strings{"Default.kwb"}));
    rig.controller->triggerAction("PresetRight");
    rig.controller->triggerAction("PresetLeft");
    rig.controller->triggerAction("PresetLeft");
    EXPECT_EQ(rig.loaded, (Strings{"Default.kwb", "Zed.kwb", "Default.kwb", "Alpha.kwb"}));
    for (const char* name : {"OpenPatchMenu", "PresetRight", "PresetLeft", "SavePatch"})
        EXPECT_TRUE(rig.controller->hasAttribute(name)) << name;
    EXPECT_EQ(rig.controller->getAttribute("Nothing"), nullptr);
}

// A null sender, or one outside the editor, opens nothing. The menu is parented to the editor. On
// reopening, the same menu is reused with the same two actions, and a trigger loads once, so no
// second connection was added.
TEST(PresetController, PatchMenuOpensUnderTheSenderAndIsReused)
{
    Rig rig{"Jazz/Soft.kwb", "Alpha.kwb"};
    QWidget editor;
    rig.controller->setEditorWidget(&editor);
    QWidget loose;
    EXPECT_FALSE(rig.controller->openPatchMenu(nullptr, 0));
    EXPECT_FALSE(rig.controller->openPatchMenu(&loose, 0)) << "a sender outside a window";
    QWidget* button = new QWidget(&editor);
    button->setGeometry(10, 20, 40, 30);
    ASSERT_TRUE(rig.controller->openPatchMenu(button, 0));
    CTessalineContextMenu* menu = rig.controller->patchMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->parent(), &editor);
    EXPECT_EQ(menu->actions().size(), 2);
    ASSERT_TRUE(rig.controller->openPatchMenu(button, 0));
    EXPECT_EQ(rig.controller->patchMenu(), menu);
    EXPECT_EQ(menu->actions().size(), 2);
    menu->actions().at(1)->trigger();
    EXPECT_EQ(rig.loaded, (Strings{"Alpha.kwb"})) << "one connection after reopening";
    menu->hide();
}

} // namespace

} // namespace presetcontroller_test
