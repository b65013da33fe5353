/*
 * Parses and prints the text form of a scratch curve, and evaluates the curve between its points.
 * fromText reads a rounded count, then three numbers per point through readCurveNumber, where
 * absent numbers read as 0. toText writes the same layout back. valueAt moves a caller-held
 * segment cursor forward to the segment that holds t, then interpolates linearly with an added
 * bend term.
 */
#include "ScratchCurve.h"

#include "zelNumberText.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

// Reads one number from position at: a token up to a comma, a newline or the
// end (at most 31 characters), then skips newlines, spaces, commas and "t".
float readCurveNumber(const char* text, size_t length, size_t& at)
{
    char token[32];
    size_t n = 0;
    while (at < length && text[at] != ',' && text[at] != '\n' && text[at] != '\0') {
        // Characters past 31 are consumed but dropped, so the buffer always keeps room for the
        // terminator.
        if (n < 31)
            token[n++] = text[at];
        ++at;
    }
    token[n] = '\0';
    while (at < length && (text[at] == '\n' || text[at] == ' ' || text[at] == ',' || text[at] == 't'))
        ++at;
    char* end = nullptr;
    const float v = zel::strtofC(token, &end);
    // A token with no number in it, such as an empty one at the end of the text, reads as 0.
    return end == token ? 0.0f : v;
}

} // namespace

std::unique_ptr<ScratchCurve> ScratchCurve::fromText(const char* text, size_t length)
{
    if (!text)
        return nullptr;
    size_t at = 0;
    const float first = readCurveNumber(text, length, at);
    // The count is rounded to the nearest integer, so 2.6 reads as 3. The negated comparison also
    // rejects NaN.
    if (!(first + 0.5f >= 1.0f && first + 0.5f < float(kMaxPoints) + 1.0f))
        return nullptr;
    const auto count = int32_t(first + 0.5f);
    auto curve = std::make_unique<ScratchCurve>();
    curve->points.resize(size_t(count));
    for (Point& p : curve->points) {
        p.time = readCurveNumber(text, length, at);
        p.value = readCurveNumber(text, length, at);
        p.bend = readCurveNumber(text, length, at);
    }
    return curve;
}

std::string formatCurveNumber(float value)
{
    std::string s = zel::formatC("%.4f", double(value));
    // Any comma becomes a point, so numbers cannot be confused with the ", " separators.
    for (char& c : s)
        if (c == ',')
            c = '.';
    // At most three zeros are removed, so "1.0000" keeps "1.0" and "0.1500" becomes "0.15".
    for (int i = 0; i < 3 && s.size() > 1 && s.back() == '0'; ++i)
        s.pop_back();
    return s;
}

std::string ScratchCurve::toText() const
{
    std::string s = zel::formatC("%d\n", count());
    for (const Point& p : points) {
        s += formatCurveNumber(p.time) + ", " + formatCurveNumber(p.value) + ", " + formatCurveNumber(p.bend) + "\r\n";
    }
    // The last row's line break is dropped, so the text ends on its last number.
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0)
        s.resize(s.size() - 2);
    return s;
}

bool ScratchCurve::valueAt(float t, int32_t& i, float& value) const
{
    const int32_t n = count();
    if (n < 2)
        return false;
    // The cursor only moves forward and stops at the last segment, so repeated calls with growing
    // t do little work.
    while (i < n - 2 && t > points[size_t(i + 1)].time)
        ++i;
    const Point& a = points[size_t(i)];
    const Point& b = points[size_t(i + 1)];
    const float span = b.time - a.time;
    if (!(t < b.time) || !(span > 0.0f))
        return false;
    const float u = (t - a.time) / span;
    // The bend term u(1 - u)·b.bend is zero at both ends and largest mid-segment. A 0→1 segment
    // with bend 0.2 gives 0.5·(1 + 0.5·0.2) = 0.55 at u = 0.5.
    value = a.value + u * ((b.value - a.value) + (1.0f - u) * b.bend);
    return true;
}

} // namespace Zel::Q2
