#pragma once
// A scratch gesture curve: points of (time in beats, value, bend), and its
// text form "count\nt, v, b\r\nt, v, b...".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zel::Q2 {

struct ScratchCurve {
    static constexpr int32_t kMaxPoints = 10000;

    struct Point {
        float time;
        float value;
        float bend;
    };

    std::vector<Point> points; // 1..kMaxPoints, times ascending
    ScratchCurve* nextRetired = nullptr;

    int32_t count() const { return int32_t(points.size()); }

    // The curve of a text, or null when its rounded count is below 1 or
    // above kMaxPoints. Missing numbers at the end read as 0.
    static std::unique_ptr<ScratchCurve> fromText(const char* text, size_t length);
    // The text form: "%d\n", then per point three "%.4f" numbers without
    // trailing zeros (one decimal stays) joined by ", ", rows by "\r\n".
    std::string toText() const;

    // Audio thread: the value at beat time t on segment cursor i (moved
    // forward only). False when t lies outside every segment of positive length.
    bool valueAt(float t, int32_t& cursor, float& value) const;
};

// One number of a curve text: "%.4f" without up to three trailing zeros.
std::string formatCurveNumber(float value);

} // namespace Zel::Q2
