#pragma once
// One QApplication for a test executable that needs widgets. Include it in
// exactly one file per executable.

#include <QApplication>

namespace toolkittest {

inline QApplication& application()
{
    static int argc = 1;
    static char name[] = "toolkit-tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

} // namespace toolkittest
