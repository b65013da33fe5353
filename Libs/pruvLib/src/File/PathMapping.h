#pragma once
#include <QString>

// Process-wide mappings of stored file names to where the files are now, and
// the chain of lookups for names that do not point to an existing file.

// Maps a file name (key without final "/") or every name inside a folder
// (key ending in "/") to a replacement. Keys are compared lower-cased; a
// later mapping of the same key replaces the earlier one.
void addPathMapping(const QString& from, const QString& to);
// Empties the table (tests, settings reload).
void clearPathMappings();

// The name after the mappings: an exact file mapping first, otherwise the
// longest mapped folder holding the name, whose replacement is followed by
// the rest of the name in its own letter case. "." and ".." steps are
// resolved first, and a name that would leave the mapped folder through
// ".." is not mapped. Answers the name itself when nothing applies.
QString mapFilePath(const QString& name);

// The name when the registry or the disk has the file, else what the
// resolver hook finds, else the name.
QString resolveFilePath(const QString& name);
QString lookupFilePath(const QString& name);

// The default resolver: the name's file name under the library's content
// folder when that file is known or on disk; empty otherwise.
QString findInContentFolder(const QString& name);

// Replaceable resolver: answers where a file can be found, or an empty text.
using FileResolver = QString (*)(const QString& name);
// Installs a resolver (null: none) and answers the previous one.
FileResolver setFileResolverHook(FileResolver hook);
FileResolver fileResolverHook();

// A Windows absolute path ("C:/...", "C:\...", "\\server\...", "\..."), which
// is never opened as given.
bool isForeignAbsolutePath(const QString& path);
