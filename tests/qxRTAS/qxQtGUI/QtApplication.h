#pragma once
// A plain QApplication for a test that needs widgets, shared with the
// program's other tests through SharedApplication.h.

#include "SharedApplication.h"

#include <QApplication>

namespace toolkittest {

inline QApplication* makePlainApplication()
{
    static int argc = 1;
    static char name[] = "toolkit-tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

inline QApplication& application() { return zeltest::sharedApplication(&makePlainApplication); }

} // namespace toolkittest
