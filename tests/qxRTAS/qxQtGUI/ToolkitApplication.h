#pragma once
// The plug-in's own application object for a test executable, made as the
// start-up makes it, with DejaVu Sans as font. Include it in exactly one
// file per executable (instead of QtApplication.h).

#include "qxApplication.h"

#include <QFont>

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
