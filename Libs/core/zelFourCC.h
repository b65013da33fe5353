/*
 * Packs four characters into a 32-bit code, first character in the top byte, and turns a code back
 * into its four characters.
 */
#pragma once
#include <cstdint>
#include <string>

namespace zel {

// Four-character codes: the first character is the most significant byte.
constexpr uint32_t fourCC(const char (&s)[5])
{
    // Each character goes through uint8_t first, so a negative char does not sign-extend into the
    // upper bytes.
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

constexpr uint32_t fourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}

inline std::string fourCCText(uint32_t code)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char((code >> (24 - 8 * i)) & 0xff);
    return s;
}

} // namespace zel
