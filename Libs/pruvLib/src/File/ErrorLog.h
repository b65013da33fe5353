#pragma once
#include <QByteArray>

// The library's error log. Every failing call inside the library is reported
// once where it fails, with the source path, the line in parentheses, a
// colon, class and method with "(): ", the failing expression, " fails with
// rc=" and the code; the code itself is passed on unchanged.
//
// Lines are written only while a log-file path is set; the path is empty by
// default and nothing in the library sets it.

// Appends "<date and time>: <message>" and a line break to the log file. The
// first entry after the file is opened is preceded by a line break and a
// line of 65 "=". Safe to call from several threads; never fails visibly.
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reports a failed call: file, line, "Class::method", expression text, code.
#define LOG_FAILURE(method, expression, rc)                                                     \
    logError("%s(%d):%s(): %s fails with rc=%d", __FILE__, __LINE__, method, expression, int(rc))

// Sets the log file (empty: logging off). A file already open is closed.
void setErrorLogPath(const QByteArray& path);
QByteArray errorLogPath();
// Where the log lives when enabled: <XDG data folder>/Quillon/Logs/pruvLib.log.
QByteArray defaultErrorLogPath();

// The time prefix of a log entry for the given local time: "Wed May 20
// 03:40:13 1998" (English names, day of month without padding).
QByteArray logDateText(const struct tm& localTime);
