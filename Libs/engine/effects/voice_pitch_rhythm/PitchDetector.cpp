/*
 * Passes stereo input through unchanged while feeding the mono sum to a PeriodFinder, and after
 * each block runs one period search and publishes the result in detected. The search runs only
 * once the finder's history exists, and its result feeds back into the next block as a hint and
 * through adapt. getProperty turns detected into note text or a meter value on the control side.
 */
#include "PitchDetector.h"

#include "PitchCorrection.h"
#include "zelFourCC.h"
#include "zelNumberText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* detectorTable()
{
    // The one Range row maps its value to an option index through rangeOptions.
    static const qxParameterDescriptor rows[1] = {
        {0, "Range", 0, 0.5f, "Voice Range", &PitchCorrection::rangeOptions(), nullptr, 0},
    };
    return rows;
}

constexpr const char* kNoteNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};

} // namespace

PitchDetector::PitchDetector(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    bindParameterTable(detectorTable(), 1, 1);
    PitchDetector::prepare(info);
}

qxDSP* PitchDetector::create(qxDSP* parent, qxStreamInfo* info) { return new PitchDetector(parent, info); }

void PitchDetector::applyParameter(int32_t index, float x)
{
    if (index == 0)
        finder.setRange(detectorTable()[0].type->getIndex(x));
}

bool PitchDetector::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    finder.reset(sampleRate, info != nullptr);
    rate = sampleRate;
    if (info)
        setParameter(0, values[0]);
    detected = -1.0f;
    return true;
}

int64_t PitchDetector::process(float** inputs, float** outputs, int32_t frames, uint32_t*, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    // The output copies the input exactly, so the detector is a pass-through.
    for (int32_t i = 0; i < frames; ++i) {
        const float l = inputs[0][offset + i], r = inputs[1][offset + i];
        finder.push(0.5f * (l + r));
        outputs[0][offset + i] = l;
        outputs[1][offset + i] = r;
    }
    // No search runs until the finder's full-rate history is allocated.
    if (!finder.input.full.data)
        return 0;
    PeriodSearch& search = finder.search;
    // The last period is in full-rate samples, and a quarter of it gives the hint in decimated
    // lags.
    const int32_t hint = finder.lastPeriod > 0 ? finder.lastPeriod / 4 : 0;
    // The decimated lag times 4 gives full-rate samples.
    float e = 4.0f * finder.findPeriod(0.025f * finder.sampleRate, hint).lag;
    // Because e is four times the lag, this rejects lags at or above 0.9 of largestBound.
    if (e <= 0.0f || e >= 3.6f * search.largestBound)
        e = -1.0f;
    finder.lastPeriod = int32_t(e);
    // A rejected period of -1 makes adapt pull the range back towards the bounds.
    search.adapt(e);
    detected = e;
    return 0;
}

void* PitchDetector::getProperty(uint32_t id, int32_t* size)
{
    const float period = detected;
    const float f = period > 0.0f ? rate / period : 0.0f;
    if (id == zel::fourCC("gTxt")) {
        if (period < 0.0f) {
            // The copy includes the terminating zero.
            std::memcpy(text, "--", 3);
        } else {
            // 17.312326 is 12 / ln 2, so q counts semitones above 27.5 Hz; at 440 Hz q = 48, which
            // gives pitch class 0 (A) and octave 4.
            const float q = std::log(f / 27.5f) * 17.312326f;
            const int32_t n = int32_t(q);
            const float fr = q - float(n);
            const int32_t note = fr > 0.5f ? n + 1 : n;
            // The octave number goes up from pitch class 3 (C) onwards, so notes from C to G#
            // count one octave higher than the A below them.
            const int32_t octave = note / 12 + (PitchCorrection::pitchClass(note) > 2 ? 1 : 0);
            // Rounding to the nearest note keeps the cents in -50..50.
            const float cents = (fr > 0.5f ? fr - 1.0f : fr) * 100.0f;
            // One sign for the cents ("-12.5", not "+-12.5").
            zel::snprintfC(text, sizeof text, "%s%d %+.1f (%.3f Hz)", kNoteNames[PitchCorrection::pitchClass(note)],
                          octave, double(cents), double(f));
        }
        if (size)
            *size = int32_t(std::strlen(text) + 1);
        return text;
    }
    if (id == zel::fourCC("tune")) {
        // 100 Hz maps to 0 and 600 Hz to 1; when there is no period the meter sits at 0.5.
        meter = period > 0.0f ? std::clamp((f - 100.0f) * 0.002f, 0.0f, 1.0f) : 0.5f;
        if (size)
            *size = int32_t(sizeof meter);
        return &meter;
    }
    return ModulationEffect::getProperty(id, size);
}

} // namespace Zel::Q2
