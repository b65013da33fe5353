#pragma once
// The plug-in's application object for a toolkit benchmark, offscreen.

#include "qxApplication.h"

inline qxApplication& benchApplication()
{
    static qxApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new qxApplication;
        initApplicationFolders();
        return a;
    }();
    return *app;
}
