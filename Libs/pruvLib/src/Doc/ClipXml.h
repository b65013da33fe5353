#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>

// Value forms of the clip element of document XML.

// A region's file name as the clip element stores it: with the
// relativeClipPaths switch on, a file in the library's project folder keeps
// only its name; then the path mappings apply.
QString clipRegionFileNameToWrite(const QString& fileName);
// A stored region file name as the region is given it: with the
// relativeClipPaths switch on, a relative name is taken inside the content
// folder (or, when that is empty, the project folder). Stored names are
// otherwise kept as stored; the region maps and resolves them.
QString clipRegionFileNameFromXml(const QString& stored);

// "true" and "false" in any letter case give 1 and 0, number text its value;
// anything else leaves value as it is and answers false.
bool readEqualPowerText(const QByteArray& text, double& value);

// The creation time as ISO 8601 local date and time ("2024-03-05T07:08:09").
QByteArray clipCreationText(const QDateTime& time);
// Parses that form; false (time unchanged) for an empty or unreadable text.
bool readClipCreationText(const QByteArray& text, QDateTime& time);

// The colour 0xAARRGGBB as the element stores it: alpha forced to 255, as a
// signed 32-bit value (opaque black is -16777216).
int32_t clipColorToXml(uint32_t argb);
// The stored value's RGB part, opaque.
uint32_t clipColorFromXml(int32_t value);

#include "Doc/DocumentObject.h"

class ClipDoc;

// Makes a new clip of a class derived from ClipDoc (one reference).
using ClipDocMaker = ref_ptr<ClipDoc> (*)();
// Lets createClipDocByName make the class of that element name (the
// recording and sequence clips register themselves); a later call for the
// same name replaces the maker, null removes it.
void registerClipDocClass(const QByteArray& elementName, ClipDocMaker maker);
// The maker registered for the element name, or null.
ClipDocMaker findClipDocClass(const QByteArray& elementName);
// A new clip of the class registered for the element name; a plain ClipDoc
// for any other name or none.
ref_ptr<ClipDoc> createClipDocByName(const char* elementName);
// The document-type creator of clips: the clip of the element's class, read
// from the element. A refused region ends the read with its code (thrown
// as ErrorException).
ref_ptr<DocumentObject> createClipDocFromXml(const Zel::Q2::XmlNode* element);
// A clip built from its own element by the creator the document-type
// registry has for the element's name; null for a name without a creator
// or a document that is not a clip.
ref_ptr<ClipDoc> createRegisteredClip(const Zel::Q2::XmlNode* element);
