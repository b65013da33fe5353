#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zel::Q2 {

struct XmlNode;

// "%.8f" of the value with trailing "0" characters removed from the fourth
// character on ("0.5", "1.0", "0.7072").
void formatXmlFloat(char* out, size_t size, float value);

// Two hexadecimal characters per byte, high nibble first, in either letter
// case; a last odd character is ignored; other characters count as 0.
std::vector<uint8_t> hexToBytes(const char* text);

// The leading integer of a text (optional sign, figures); false when it has none.
bool parseXmlInteger(const char* text, int32_t* out);

// The "Type" and "Name" of a "Q2Part" element (read from its leading
// attributes with text); both stay as they are for another element.
void readPartElementHeader(const XmlNode* element, const char** type, const char** name);

} // namespace Zel::Q2
