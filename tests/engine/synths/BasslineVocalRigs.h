#pragma once
// Helpers of the bass and vocal instrument tests: engine note records, a
// second patch built from a part's written XML, and text of a value.

#include "../InstrumentRig.h"

#include "MidiRecords.h"

#include <string>

namespace bassvocal {

using namespace Zel::Q2;

inline bool noteRecord(qxDSP* part, int key, int velocity)
{
    NoteRecord r;
    r.type = 0x10;
    r.key = uint8_t(key);
    r.velocity = uint8_t(velocity);
    r.level = 1.0f;
    return part->midiEvent(r.bytes(), 0, 0);
}

inline bool bend(qxDSP* part, float position, int up = 2, int down = 2, float offset = 0.0f)
{
    PitchRecord p;
    p.type = 0x30;
    p.rangeUp = uint8_t(up);
    p.rangeDown = uint8_t(down);
    p.position = position;
    p.pitchOffset = offset;
    return part->midiEvent(p.bytes(), 0, 0);
}

inline std::string valueText(qxDSP* part, int32_t index, float x)
{
    char text[64] = {};
    part->getParameterDescriptor(index)->type->getValueText(text, sizeof text, x);
    return text;
}

// A patch built from XML in the rig's instance; its part 0.
inline qxDSP* rebuild(instrumentrig::InstrumentRig& rig, const std::string& partXml, Q2Patch** out = nullptr)
{
    const std::string xml = "<Q2Patch>" + partXml + "</Q2Patch>";
    Q2Patch* p = rig.instance->createPatch(xml.data(), uint32_t(xml.size()));
    if (!p)
        return nullptr;
    rig.instance->addPatch(p);
    if (out)
        *out = p;
    return p->getPart(0);
}

// The frequency of the strongest component between lo and hi (Hz), searched
// in steps and then refined by thirds.
inline double peakFrequency(const std::vector<float>& s, double rate, double lo, double hi, size_t from = 0)
{
    double step = (hi - lo) / 50.0;
    double best = lo;
    double bestMagnitude = -1.0;
    for (int pass = 0; pass < 4; ++pass) {
        const double start = pass == 0 ? lo : best - step;
        const double end = pass == 0 ? hi : best + step;
        if (pass > 0)
            step /= 10.0;
        for (double f = start; f <= end; f += step) {
            const double m = instrumentrig::componentAt(s, f, rate, from);
            if (m > bestMagnitude) {
                bestMagnitude = m;
                best = f;
            }
        }
    }
    return best;
}

inline float peakOf(const std::vector<float>& s, size_t from = 0)
{
    float p = 0.0f;
    for (size_t i = from; i < s.size(); ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

} // namespace bassvocal
