// The piano's init object: the "ZELInitObject" creator, the settings store it
// names, the modules it registers once and its share of the toolkit
// application.
#include "BrevandoInitObject.h"

#include "Doc/SamplerLibrary.h"
#include "Q2ModuleFactory.h"
#include "qxApplication.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using Zel::Q2::Q2Factory;

// Each test gets its own temporary configuration directory.
class InitObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        // Pointing XDG_CONFIG_HOME at the temporary directory keeps settings written by the object
        // out of the user's real configuration.
        setenv("XDG_CONFIG_HOME", qPrintable(config.path()), 1);
    }
    QTemporaryDir config;
};

TEST_F(InitObject, CreatorRegistersEveryModuleAndNamesTheSettingsStore)
{
    // No application exists yet, so the object created below is the one that creates it.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    zelPlugin::CInitObject* object = zel::InitObjectFactory::create("ZELInitObject");
    ASSERT_NE(dynamic_cast<BrevandoInitObject*>(object), nullptr);
    EXPECT_EQ(object->queryInterface(zel::kPluginInfoInterfaceId), object);
    // Organisation and application names set by the object decide where default QSettings are
    // stored.
    EXPECT_EQ(QCoreApplication::organizationName(), "Brisvale");
    EXPECT_EQ(QCoreApplication::applicationName(), "Brevando");
    EXPECT_STREQ(dynamic_cast<BrevandoInitObject*>(object)->getProductName(), "Brevando\nBrVd");
    for (const char* type : {"ProSampler", "FilterGroup", "SustainResonance", "ParametricEQ", "Enhancer", "Compressor",
                             "StereoReverb"})
        EXPECT_TRUE(Q2Factory::canCreate(type)) << type;
    // ProSampler must be the first registered module.
    EXPECT_EQ(Q2Factory::getRegistry()[0].name, std::string("ProSampler"));

    // A second object does not run the library's registration again.
    static int calls = 0;
    samplerLibraryHooks().registerEngineModules = [] { ++calls; };
    zelPlugin::CInitObject* second = createBrevandoInitObject();
    // Library registration ran for the first object, so the second object must not call the hook.
    EXPECT_EQ(calls, 0);
    delete second;
    delete object;
}

TEST_F(InitObject, EachObjectIsOneUserAndTheLastDeletesTheApplication)
{
    std::unique_ptr<zelPlugin::CInitObject> first(createBrevandoInitObject());
    auto* app = qobject_cast<qxApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // Each init object counts as one user of the shared application.
    EXPECT_EQ(app->userCount, 1);
    int destroyed = 0;
    QObject::connect(app, &QObject::destroyed, [&] { ++destroyed; });

    std::unique_ptr<zelPlugin::CInitObject> second(createBrevandoInitObject());
    EXPECT_EQ(QCoreApplication::instance(), app);
    EXPECT_EQ(app->userCount, 2);
    first.reset();
    // Deleting one of two users only lowers the count; the application survives.
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(app->userCount, 1);
    // The remaining object still answers queries after the other is gone.
    EXPECT_EQ(second->queryInterface(zel::kPluginInfoInterfaceId), second.get());
    second.reset();
    // Deleting the last user destroys the application and clears QCoreApplication::instance().
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

} // namespace
