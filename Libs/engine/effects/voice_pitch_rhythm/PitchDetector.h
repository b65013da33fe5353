#pragma once
#include "ModulationEffect.h"
#include "PeriodFinder.h"

#include <cstdint>

namespace Zel::Q2 {

// Passes its input through and, once per block, finds the period of the
// mono sum: 'gTxt' names the note with octave, cents and frequency, 'tune'
// is a meter value.
//
// Threads: setParameter and getProperty on one control thread; process on
// the audio thread; prepare while nothing processes.
class PitchDetector : public ModulationEffect {
public:
    static constexpr int32_t kTextSize = 68;

    PitchDetector(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    // The period found after the last block in samples, -1 for none.
    float period() const { return detected; }
    const PeriodFinder& periodFinder() const { return finder; }

private:
    void applyParameter(int32_t index, float x) override;

    PeriodFinder finder;
    zel::RelaxedAtomic<float> detected{-1.0f};
    float rate = 44100.0f; // the rate of the period (control side reads it)
    float meter = 0.5f;
    char text[kTextSize] = {};
};

} // namespace Zel::Q2
