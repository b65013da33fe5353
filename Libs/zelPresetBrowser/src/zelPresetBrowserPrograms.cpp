/*
 * Maps program-change and program-list calls onto the browser from getPresetBrowser: loads go
 * through loadPatchByIndex, and counts and names come from itemCount, itemName and itemPath. A
 * load requested off the GUI thread is stored in pending until applyPendingProgram runs. Without a
 * browser every call returns a neutral value.
 */
#include "zelPresetBrowserPrograms.h"

#include "PresetBrowser.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include <cstring>

namespace zelPresetBrowser {

namespace {
bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
} // namespace

bool ProgramChangeDefaultImpl::setProgram(int32_t index)
{
    PresetBrowser* browser = getPresetBrowser();
    if (!browser)
        return false;
    if (onGuiThread())
        return browser->loadPatchByIndex(unsigned(index));
    // Off the GUI thread the request only overwrites pending, so of several quick requests only
    // the last is applied, and true is returned before anything loads.
    pending.store(index, std::memory_order_release);
    return true;
}

void ProgramChangeDefaultImpl::applyPendingProgram()
{
    // Exchanging with -1 takes the request and clears it in one step, so each request is applied
    // at most once.
    const int32_t index = pending.exchange(-1, std::memory_order_acq_rel);
    if (index < 0)
        return;
    if (PresetBrowser* browser = getPresetBrowser())
        browser->loadPatchByIndex(unsigned(index));
}

int32_t ProgramChangeDefaultImpl::getProgram()
{
    PresetBrowser* browser = getPresetBrowser();
    // Reads the atomic without the browser's lock.
    return browser ? browser->currentIndex() : 0;
}

int32_t ProgramListDefaultImpl::getProgramCount()
{
    PresetBrowser* browser = getPresetBrowser();
    return browser ? browser->itemCount() : 0;
}

// On entry *length is the buffer size including the terminator. Empty text gives length 0 and
// false, and a null or zero-size buffer leaves everything unchanged and returns true.
bool ProgramListDefaultImpl::copyText(const char* text, uint32_t textSize, char* buffer, uint32_t* length)
{
    if (!length)
        return false;
    if (textSize == 0) {
        *length = 0;
        return false;
    }
    if (!buffer || *length == 0)
        return true;
    // Text of 5 bytes in a buffer of 8 copies 5 plus NUL and sets length 5; text of 10 in a buffer
    // of 4 copies 3 plus NUL and leaves length at 4.
    if (textSize < *length) {
        std::memcpy(buffer, text, textSize);
        buffer[textSize] = '\0';
        *length = textSize;
    } else {
        std::memcpy(buffer, text, *length - 1);
        buffer[*length - 1] = '\0';
    }
    return true;
}

bool ProgramListDefaultImpl::getProgramName(int32_t index, char* buffer, uint32_t* length)
{
    PresetBrowser* browser = getPresetBrowser();
    const QByteArray text = browser ? browser->itemName(index).toUtf8() : QByteArray();
    return copyText(text.constData(), uint32_t(text.size()), buffer, length);
}

bool ProgramListDefaultImpl::getProgramText2(int32_t index, char* buffer, uint32_t* length)
{
    PresetBrowser* browser = getPresetBrowser();
    const QByteArray text = browser ? browser->itemPath(index).toUtf8() : QByteArray();
    return copyText(text.constData(), uint32_t(text.size()), buffer, length);
}

void LoadDefaultPresetImpl::loadDefaultPreset()
{
    PresetBrowser* browser = getPresetBrowser();
    if (!browser || browser->itemCount() == 0)
        return;
    // indexOfName returns 0 on a miss, so without a "Default" preset the first item is loaded.
    browser->loadPatchByIndex(unsigned(browser->indexOfName(QStringLiteral("Default"))));
}

} // namespace zelPresetBrowser
