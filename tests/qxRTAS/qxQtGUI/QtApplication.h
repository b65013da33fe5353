#pragma once
// One QApplication for a test executable that needs widgets. Include it in
// exactly one file per executable.

#include <QApplication>

// Qt's offscreen platform plugin leaves its screens behind when the
// application goes; only sanitizer builds read this.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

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
