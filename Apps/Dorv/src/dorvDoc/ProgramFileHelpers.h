#pragma once
#include <QString>
#include <QVariantHash>
#include <cstdint>
#include <vector>

class ClipDoc;

// A name -> value map as a small XML text: a "DBValueMap" document whose
// root "DBValueMap" holds one element per entry, named by the key, with the
// value as text, in key order.
QString writeValueMap(const QVariantHash& map);
// Empties the map, then reads the text into it (values as strings). An
// empty text is an empty map; false (map empty) when the text is not XML.
bool readValueMap(QVariantHash& map, const QString& text);

// The regions whose file name ends in ".alg" or ".ALG" (placeholders);
// other spellings do not count.
int32_t countAlgFiles(const ClipDoc& clip);
// 8 times the widest sample of the regions' files (sample format 0: 1 byte,
// 1: 2, 2: 3, other: 4); 0 without regions.
int32_t maxSampleBits(const ClipDoc& clip);

// The name of the first element in the file, passing over blanks, the XML
// declaration and other markup; "" when the file cannot be read, starts
// with anything else, or ends inside the name. A "/" right after the name
// belongs to it.
QString xmlRootElementName(const QString& path);

// A flag as document XML writes it: "True" or "False".
inline const char* flagText(bool value) { return value ? "True" : "False"; }

// Decimal numbers joined by single commas (C locale), read up to the first
// text that is no number; at most `most`.
std::vector<double> parseNumberList(const QString& text, size_t most);
// The values as "%g" joined by "," (C locale).
QByteArray numberListText(const double* values, size_t count);
