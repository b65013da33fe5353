// A host built on Qt has its application object before any plug-in starts:
// the start-up uses it and leaves it as it is.

#include "Q2ObserverChain.h"
#include "QtGui.h"
#include "SharedApplication.h"
#include "qxApplication.h"
#include "qxPixmap.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <thread>

namespace foreignapp_test {

namespace {

TEST(ForeignApplication, TheHostsApplicationIsUsedUnchangedAndOutlivesEveryUser)
{
    zeltest::NoApplicationScope noApplication; // the host's comes first
    std::thread loader([] { recordGuiThread(); }); // the library loaded elsewhere
    loader.join();
    int argc = 1;
    char name[] = "qt-host";
    char* argv[] = {name, nullptr};
    QApplication host(argc, argv);
    QPointer<QCoreApplication> watch(&host);
    const bool animated = QApplication::isEffectEnabled(Qt::UI_AnimateMenu);

    startQtApplication();
    startQtApplication(); // a second instance
    EXPECT_EQ(QCoreApplication::instance(), &host) << "no second application object";
    EXPECT_EQ(qobject_cast<qxApplication*>(QCoreApplication::instance()), nullptr);
    EXPECT_TRUE(isGuiThread()) << "the editors' thread is this one";
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_NativeWindows)) << "the host's settings stay";
    EXPECT_EQ(QApplication::isEffectEnabled(Qt::UI_AnimateMenu), animated);
    EXPECT_GE(imageCache().capacity(), 1024u);

    {
        zel::QtGui editor;
        editor.resize(120, 80);
        editor.open(nullptr, 0, 0);
        editor.idle();
        EXPECT_TRUE(editor.isVisible());
        editor.close();
    }

    releaseQtApplication();
    releaseQtApplication();
    EXPECT_FALSE(watch.isNull()) << "the host's application is never deleted";
    EXPECT_EQ(QCoreApplication::instance(), &host);
}

} // namespace

} // namespace foreignapp_test
