#pragma once
#include <QByteArray>
#include <QString>

// The type of a program or sample file by its first 64 bytes: a fixed name
// ("ZelProgram", "Wave", "AIFF", "Kontakt2", ...), for XML documents the
// name of the root element (empty when the file is no markup), or a null
// array when the file cannot be opened or holds fewer than 32 bytes.
QByteArray detectFileType(const QString& path);
// What detectFileType answers; read again on every call.
QByteArray getFileType(const QString& path);

// Whether the file must become one plain sample file before it loads as a
// program: "MultiFile", "Lurvin1" and untyped (empty or unreadable) files.
// A null type asks getFileType; an empty one is used as it is.
bool isMultiFileSource(const QString& path, const QByteArray& type);
