#pragma once
#include <QString>

// Messages for the user that documents raise while they are read, possibly
// off the GUI thread or without an application. The GUI installs a hook
// that shows them on its own thread; the default logs a warning.
using AlertHook = void (*)(const QString& title, const QString& text);

// Installs hook (null: the default); answers the hook it replaces. Any thread.
AlertHook setAlertHook(AlertHook hook);
// Hands the message to the installed hook.
void showAlert(const QString& title, const QString& text);
