/*
 * Checks qt_metacast and qobject_cast on a Router and a zel::QtGui built side by side in CastRig.
 * Each case names a type and the pointer expected back. Fully qualified interface or class names
 * yield the matching base, while unqualified names, bases the object lacks and a null name yield
 * null. Expected pointers go through static_cast, so any multiple-inheritance address shift is
 * part of the comparison.
 */
#include "QtApplication.h"
#include "QtGui.h"
#include "RouterFixtures.h"

#include "CaseNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace metacast_test {

namespace {

using namespace routertest;

// A Router with its DSP and a root editor, side by side.
struct CastRig {
    // parent is given log, which is declared first and so is already built.
    CastRig() : parent(log)
    {
        // The application must exist before the editor widget is made.
        toolkittest::application();
        router = new Router(&parent);
        router->connectDsp(new RouterDSP(nullptr));
        gui = new zel::QtGui;
    }
    ~CastRig()
    {
        router->release();
        gui->release();
    }

    Log log;
    RecordingParent parent;
    Router* router;
    zel::QtGui* gui;
};

struct CastCase {
    const char* name;
    bool editor; // ask the editor, else the Router
    const char* castName;
    // Computes the expected pointer from the live rig, because the addresses differ from run to
    // run.
    std::function<void*(CastRig&)> expected;
};

const CastCase kCases[] = {
    {"router as observer", false, "qxObserver", [](CastRig& r) -> void* { return static_cast<qxObserver*>(r.router); }},
    {"router as component", false, "zel::CInterfaceComponent",
     [](CastRig& r) -> void* { return static_cast<zel::CInterfaceComponent*>(r.router); }},
    {"router as DSP", false, "zelPlugin::IDSPInterface",
     [](CastRig& r) -> void* { return static_cast<zelPlugin::IDSPInterface*>(r.router); }},
    {"router by its class name", false, "Router", [](CastRig& r) -> void* { return r.router; }},
    {"router without namespace", false, "IDSPInterface", [](CastRig&) -> void* { return nullptr; }},
    {"router as editor", false, "qxRTASGUI", [](CastRig&) -> void* { return nullptr; }},
    {"router without a name", false, nullptr, [](CastRig&) -> void* { return nullptr; }},
    {"editor as editor interface", true, "qxRTASGUI",
     [](CastRig& r) -> void* { return static_cast<qxRTASGUI*>(r.gui); }},
    {"editor by its class name", true, "zel::QtGui", [](CastRig& r) -> void* { return r.gui; }},
    {"editor as widget", true, "QWidget", [](CastRig& r) -> void* { return static_cast<QWidget*>(r.gui); }},
    {"editor without namespace", true, "QtGui", [](CastRig&) -> void* { return nullptr; }},
    {"editor as observer", true, "qxObserver", [](CastRig&) -> void* { return nullptr; }},
};

class CastTest : public ::testing::TestWithParam<CastCase> {};

TEST_P(CastTest, NameYieldsTheMatchingBase)
{
    const CastCase& c = GetParam();
    CastRig rig;
    QObject* object = c.editor ? static_cast<QObject*>(rig.gui) : static_cast<QObject*>(rig.router);
    // Compared as void*, so a base found at the wrong offset inside the object fails the check.
    EXPECT_EQ(object->qt_metacast(c.castName), c.expected(rig));
}

// caseName turns each case's name field into the test's name.
INSTANTIATE_TEST_SUITE_P(Cases, CastTest, ::testing::ValuesIn(kCases), tessalinetest::caseName<CastCase>);

TEST(QtClassTest, NamesAndCastsFromAPlainObject)
{
    CastRig rig;
    EXPECT_STREQ(rig.router->metaObject()->className(), "Router");
    EXPECT_STREQ(rig.gui->metaObject()->className(), "zel::QtGui");

    // What a caller holding only the Qt object gets.
    QObject* router = rig.router;
    QObject* gui = rig.gui;
    // A caller holding only the QObject gets the same adjusted pointer as a static_cast from the
    // concrete type.
    EXPECT_EQ(qobject_cast<zelPlugin::IDSPInterface*>(router), static_cast<zelPlugin::IDSPInterface*>(rig.router));
    EXPECT_EQ(qobject_cast<qxRTASGUI*>(gui), static_cast<qxRTASGUI*>(rig.gui));
    EXPECT_EQ(qobject_cast<qxRTASGUI*>(router), nullptr);
    EXPECT_EQ(qobject_cast<qxObserver*>(gui), nullptr);
}

} // namespace

} // namespace metacast_test
