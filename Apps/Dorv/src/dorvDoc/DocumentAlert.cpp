/*
 * Holds the alert hook in one atomic pointer that falls back to logging a warning; the default is
 * answered as null, so passing the answer back restores it.
 */
#include "dorvDoc/DocumentAlert.h"

#include <QtGlobal>
#include <atomic>

namespace {

void logAlert(const QString& title, const QString& text)
{
    qWarning("%s: %s", qUtf8Printable(title), qUtf8Printable(text));
}

std::atomic<AlertHook> installed{&logAlert};

} // namespace

AlertHook setAlertHook(AlertHook hook)
{
    AlertHook previous = installed.exchange(hook ? hook : &logAlert);
    return previous == &logAlert ? nullptr : previous;
}

void showAlert(const QString& title, const QString& text) { installed.load()(title, text); }
