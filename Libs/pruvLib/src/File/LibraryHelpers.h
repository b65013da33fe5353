#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

// Text and file helpers shared by the document library.

// Escapes text for XML, left to right: "<" -> "&lt;", '"' -> "&quot;",
// "&" -> "&amp;", and ">" -> "&gt;" only where it follows "]]". Inserted
// entities are not scanned again; other ">" and apostrophes stay.
void xmlEscape(QString& text);
void xmlEscapeBytes(QByteArray& text);
// xmlEscape on a copy, as UTF-8.
QByteArray xmlEscapedUtf8(const QString& text);

// Standard Base64 with "=" padding. Characters outside the alphabet are
// skipped; decoding stops at the last complete group of four, or after a
// padded group.
QByteArray base64Decode(const QByteArray& text);

// Creates the folder and missing parents. False for a root folder, a folder
// whose last component is empty, a folder that already exists, or one that
// cannot be created.
bool makePath(const QString& folder);

// True when the folder holding the file is the given folder (absolute paths,
// letter case ignored). An empty folder means the library's project folder;
// when that is empty too, false.
bool isInFolder(const QString& filePath, const QString& folder);

// A path in folder whose file does not exist yet: name itself when free,
// otherwise stem + pattern ("%1" replaced by 1, 2, ...) + extension, after
// dropping a counter the stem already ends in ("[3]", " (2)" or "_4").
QString uniqueFileName(const QString& name, const QString& folder, const QString& counterPattern);

// Sets the file's last-write time to the given moment (whole seconds); the
// file must exist. Linux keeps no settable creation time.
bool setFileTime(const QString& path, const QDateTime& time);

// Names the calling thread for debuggers.
void setCurrentThreadName(const char* name);
