/*
 * Keeps the library's error log: a process-wide path, a lazily opened FILE and the mutex that
 * guards both. logError formats the message and its local-time prefix outside the lock, then,
 * under the lock, opens the file on first need (making its folder) and writes and flushes the
 * entry. setErrorLogPath closes the open file when the path changes, so the next entry opens the
 * new path; an empty path turns logging off.
 */
#include "File/ErrorLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "Folders.h"
#include "zelNumberText.h"

namespace {
// Never destroyed, so that logging from static destructors stays safe.
std::mutex& logMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

// Guarded by logMutex.
QByteArray& logPath()
{
    // Never freed, like the mutex, so the path outlives static destruction.
    static QByteArray* path = new QByteArray;
    return *path;
}
FILE*& logFile()
{
    static FILE* file = nullptr;
    return file;
}

// Callers hold logMutex; clearing the pointer lets the next logError open the file again.
void closeLogFile()
{
    if (logFile()) {
        std::fclose(logFile());
        logFile() = nullptr;
    }
}
} // namespace

QByteArray logDateText(const struct tm& t)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* day = (t.tm_wday >= 0 && t.tm_wday < 7) ? days[t.tm_wday] : "???";
    const char* month = (t.tm_mon >= 0 && t.tm_mon < 12) ? months[t.tm_mon] : "???";
    std::string text = zel::formatC("%s %s %d %02d:%02d:%02d %04d", day, month, t.tm_mday, t.tm_hour,
                                    t.tm_min, t.tm_sec, t.tm_year + 1900);
    return QByteArray(text.data(), int(text.size()));
}

void logError(const char* format, ...)
{
    {
        // Checked first so that nothing is formatted while logging is off.
        std::lock_guard<std::mutex> lock(logMutex());
        if (logPath().isEmpty())
            return;
    }

    va_list args;
    va_start(args, format);
    std::string message = zel::vformatC(format, args);
    va_end(args);

    std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    QByteArray entry = logDateText(local);
    entry += ": ";
    entry.append(message.data(), int(message.size()));
    entry += '\n';

    std::lock_guard<std::mutex> lock(logMutex());
    // Checked again, because the path may have been cleared while the entry was formatted without
    // the lock.
    if (logPath().isEmpty())
        return;
    if (!logFile()) {
        std::string path = logPath().toStdString();
        size_t slash = path.find_last_of('/');
        // A slash at index 0 names the root, which is not made.
        if (slash != std::string::npos && slash > 0)
            zel::platform::makeFolders(path.substr(0, slash));
        logFile() = std::fopen(path.c_str(), "ab");
        if (!logFile())
            return; // the next entry tries again
        std::string rule = "\n" + std::string(65, '=') + "\n";
        std::fwrite(rule.data(), 1, rule.size(), logFile());
    }
    // One write per entry: entries from several threads never interleave.
    std::fwrite(entry.constData(), 1, size_t(entry.size()), logFile());
    // Flushed after every entry, so each line reaches the file before the call returns.
    std::fflush(logFile());
}

void setErrorLogPath(const QByteArray& path)
{
    std::lock_guard<std::mutex> lock(logMutex());
    // The same path keeps the open file. A different one closes it, and the next entry opens the
    // new path.
    if (path == logPath())
        return;
    closeLogFile();
    logPath() = path;
}

QByteArray errorLogPath()
{
    std::lock_guard<std::mutex> lock(logMutex());
    return logPath();
}

QByteArray defaultErrorLogPath()
{
    return QByteArray::fromStdString(zel::platform::userDataFolder() + "/Quillon/Logs/pruvLib.log");
}
