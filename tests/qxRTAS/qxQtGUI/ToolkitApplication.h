#pragma once
// The plug-in's own application object for a test executable, made as the
// start-up makes it, with DejaVu Sans as font. Include it in exactly one
// file per executable (instead of QtApplication.h).

#include "qxApplication.h"

#include <QFont>

// Qt's offscreen platform plugin leaves its screens behind when the
// application goes, and fontconfig keeps a little of what it resolved for
// the texts; only sanitizer builds read this.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\nleak:libfontconfig.so\n"; }

namespace toolkittest {

inline qxApplication& toolkitApplication()
{
    static qxApplication* app = [] {
        auto* a = new qxApplication;
        initApplicationFolders();
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        return a;
    }();
    return *app;
}

} // namespace toolkittest
