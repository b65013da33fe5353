#pragma once
// A piano instance made as a format adapter makes it: the init object
// ("ZELInitObject", which starts the toolkit application), the plug-in
// object ("ZELPluginInstance") for a test host context, and the adapter's
// parent (1003) and recording automation (2) entered into its map. The
// idle road is pumped by hand.

#include "BrevandoRig.h"

#include "BrevandoDSP.h"
#include "BrevandoGUI.h"
#include "BrevandoInitObject.h"
#include "BrevandoPlugin.h"
#include "InstanceAssignments.h"
#include "PresetBrowser.h"
#include "PresetBrowserController.h"
#include "TessalineController.h"
#include "qxApplication.h"
#include "zelFourCC.h"
#include "zelKwbData.h"
#include "zelKwbWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace brevando_test {

using Log = std::vector<std::string>;

// The process's init object, made before the product process so that its
// toolkit application is the widgets' one; scale 2 when asked.
class InitProcess : public ::testing::Environment {
public:
    explicit InitProcess(bool doubleScale) : doubleScale(doubleScale) {}
    void SetUp() override
    {
        if (doubleScale)
            setenv("QT_SCALE_FACTOR", "2", 1);
        registerBrevandoInitObject();
        // The init object registers "ZELPluginInstance" and the pages.
        init = zel::InitObjectFactory::create("ZELInitObject");
        ASSERT_NE(init, nullptr);
        ASSERT_NE(qobject_cast<qxApplication*>(QCoreApplication::instance()), nullptr);
    }
    void TearDown() override
    {
        delete init;
        init = nullptr;
    }
    zelPlugin::CInitObject* init = nullptr;
    bool doubleScale;
};

inline void registerInstanceProcess(bool doubleScale = false)
{
    static const bool added = [doubleScale] {
        ::testing::AddGlobalTestEnvironment(new InitProcess(doubleScale));
        registerProductProcess();
        return true;
    }();
    (void)added;
}

// The adapter's DSP parent (1003): tells what the DSP side reports.
class ParentComponent : public zel::CInterfaceComponent, public zelPlugin::IDSPParentInterface {
public:
    explicit ParentComponent(Log& log) : zel::CInterfaceComponent(zel::kDSPParentInterfaceId), log(log) {}
    bool setProperty(uint32_t, const void*, uint32_t) override { return false; }
    void* getProperty(uint32_t, int32_t*) override { return nullptr; }
    uint32_t getPropertyId(int32_t) override { return 0; }
    void childParameterChanged(zelPlugin::IDSPInterface*, int32_t index, float value) override
    {
        log.push_back("changed " + std::to_string(index) + " " + std::to_string(value));
    }
    void childParameterTouched(zelPlugin::IDSPInterface*, int32_t) override {}
    Log& log;
};

// The adapter's automation (2), writing down what reaches it.
class AutomationComponent : public zel::CInterfaceComponent, public zelPlugin::IAutomationInterface {
public:
    explicit AutomationComponent(Log& log) : zel::CInterfaceComponent(zel::kAutomationInterfaceId), log(log) {}
    void beginEdit(int32_t i) override { log.push_back("begin " + std::to_string(i)); }
    void performEdit(int32_t i, float) override { log.push_back("perform " + std::to_string(i)); }
    void endEdit(int32_t i) override { log.push_back("end " + std::to_string(i)); }
    bool requestAutomation(int32_t) override { return false; }
    void setProgramName(const char* name) override { log.push_back(std::string("program ") + name); }
    void programChanged() override {}
    Log& log;
};

// The host context handed to the creator.
class HostContext : public zelPlugin::CExternalInterfaceAdapter, public zelPlugin::IDSPParentInterface {
public:
    bool setProperty(uint32_t, const void*, uint32_t) override { return false; }
    void* getProperty(uint32_t, int32_t*) override { return nullptr; }
    uint32_t getPropertyId(int32_t) override { return 0; }
    void childParameterChanged(zelPlugin::IDSPInterface*, int32_t, float) override {}
    void childParameterTouched(zelPlugin::IDSPInterface*, int32_t) override {}
};

// Settings files in the presets folder, each with its values, removed
// (and the folder scanned again) when it goes.
struct PresetFiles {
    struct Preset {
        const char* name;
        std::vector<float> values;
    };
    PresetFiles(PresetBrowser& browser, std::initializer_list<Preset> presets) : browser(browser)
    {
        for (const Preset& p : presets) {
            zelKwbData data;
            data.values = p.values;
            const QString path = browser.rootFolder() + p.name + ".kwb";
            EXPECT_TRUE(zelKwbWriter(zel::fourCC("BrVd")).write(data, path.toUtf8().constData())) << p.name;
            paths.push_back(path);
        }
        browser.scan();
    }
    ~PresetFiles()
    {
        for (const QString& path : paths)
            QFile::remove(path);
        browser.scan();
    }
    PresetBrowser& browser;
    std::vector<QString> paths;
};

inline void pumpEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One instance; contentFolder (null: the build's content) becomes the
// settings' content folder before anything is built.
struct Instance {
    explicit Instance(const QString* contentFolder = nullptr)
    {
        QSettings().setValue(QStringLiteral("Content"), contentFolder ? *contentFolder : contentDir());
        plugin = zel::PluginInstanceFactory::create("ZELPluginInstance", &host);
        object = dynamic_cast<BrevandoPlugin*>(plugin);
        plugin->addInterface(&parent, zel::kDSPParentInterfaceId);
        plugin->addInterface(&automation, zel::kAutomationInterfaceId);
    }
    ~Instance()
    {
        destroy();
        pumpEvents();
    }
    void destroy()
    {
        delete plugin;
        plugin = nullptr;
        object = nullptr;
    }
    // What the processor's initialise asks for.
    BrevandoGUI& editor()
    {
        plugin->queryInterface(zel::kDSPInterfaceId);
        plugin->queryInterface(zel::kGUIInterfaceId);
        return *object->getEditor();
    }
    // One 40 ms tick of the idle road.
    void idle()
    {
        object->idle();
        object->editorIdle();
    }

    Log log;
    HostContext host;
    ParentComponent parent{log};
    AutomationComponent automation{log};
    zelPlugin::CPlugin* plugin = nullptr;
    BrevandoPlugin* object = nullptr;
};

} // namespace brevando_test
