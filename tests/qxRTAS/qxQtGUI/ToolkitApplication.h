#pragma once
// The plug-in's own application object for a test, made as the start-up
// makes it, with DejaVu Sans as font; shared with the program's other
// tests through SharedApplication.h.

#include "SharedApplication.h"
#include "qxApplication.h"

#include <QFont>

namespace toolkittest {

inline qxApplication* makeToolkitApplication()
{
    auto* app = new qxApplication;
    initApplicationFolders();
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return app;
}

inline qxApplication& toolkitApplication() { return zeltest::sharedApplication(&makeToolkitApplication); }

} // namespace toolkittest
