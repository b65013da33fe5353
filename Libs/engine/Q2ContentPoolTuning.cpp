#include "Q2ContentPool.h"

#include "zelNumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Zel::Q2 {
namespace {

constexpr int kTableBytes = 648;
constexpr int kFirstDegreeCell = 2;
constexpr int kDescriptionOffset = 520;
constexpr int kDescriptionLength = 127;
// Degree k goes to cell 2 + k; the description begins at cell 130.
constexpr int kMaxDegrees = kDescriptionOffset / 4 - kFirstDegreeCell - 1;

constexpr double kSemitonesPerLn = 17.31234; // 12 / ln 2

// The degree's pitch in semitones, or false when the line gives none.
bool degreeSemitones(const std::string& line, double& semitones)
{
    float a = 0.0f, b = 0.0f;
    int n = zel::sscanfC(line.c_str(), "%f/%f", &a, &b);
    double ratio;
    if (n == 2) {
        ratio = double(a) / double(b);
    } else if (n == 1) {
        // The first word decides: with a "." it is cents, else a whole ratio.
        size_t start = line.find_first_not_of(" \t");
        size_t end = line.find_first_of(" \t/", start);
        if (line.substr(start, end - start).find('.') != std::string::npos) {
            semitones = 0.01 * double(a);
            return std::isfinite(semitones);
        }
        ratio = double(a);
    } else {
        return false;
    }
    // A ratio must be a positive number: anything else has no pitch.
    if (!(ratio > 0.0) || !std::isfinite(ratio))
        return false;
    semitones = kSemitonesPerLn * std::log(ratio);
    return true;
}

} // namespace

void* convertScalaTuning(const char* text, int length)
{
    auto* table = static_cast<uint8_t*>(std::calloc(1, kTableBytes));
    if (!table)
        return nullptr;
    auto setCell = [table](int cell, const void* value) { std::memcpy(table + 4 * cell, value, 4); };

    enum { Description, Count, Degrees } state = Description;
    int32_t count = 0;
    int degree = 0;
    int pos = 0;
    while (pos < length) {
        int end = pos;
        while (end < length && text[end] != '\n')
            ++end;
        std::string line(text + pos, size_t(end - pos));
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '!')
            continue;

        switch (state) {
        case Description: {
            size_t n = std::min<size_t>(line.size(), kDescriptionLength);
            std::memcpy(table + kDescriptionOffset, line.data(), n);
            state = Count;
            break;
        }
        case Count:
            if (zel::sscanfC(line.c_str(), "%d", &count) == 1 && count != 0) {
                setCell(0, &count);
                state = Degrees;
            }
            if (count < 0)
                return table;
            break;
        case Degrees: {
            ++degree;
            double semitones;
            if (degreeSemitones(line, semitones)) {
                float value = float(semitones - degree);
                setCell(kFirstDegreeCell + degree, &value);
            }
            // The table ends at degree 127, whatever the file counts.
            if (degree >= count || degree >= kMaxDegrees)
                return table;
            break;
        }
        }
    }
    return table;
}

} // namespace Zel::Q2
