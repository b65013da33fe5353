#pragma once
#include "qxParameterType.h"

// Display types of single instruments: linear float types that only replace
// the value text with a description of the sound. Plain values and typed
// text are the float type's.
namespace Zel::Q2 {

// Bass oscillator shape: "Saw Oct" .. "Saw" .. "Square" .. "Sine", with the
// blend of the two neighbours in between ("52%Sw 48%Squ").
class qxParameterTypeWaveform : public qxParameterTypeFloat {
public:
    using qxParameterTypeFloat::qxParameterTypeFloat;
    void getValueText(char* out, size_t size, float x) const override;
};

// Boost envelope: "Gain n%" below 0.5, "Off" at 0.5, "Freq n%" above.
class qxParameterTypeEQEnv : public qxParameterTypeFloat {
public:
    using qxParameterTypeFloat::qxParameterTypeFloat;
    void getValueText(char* out, size_t size, float x) const override;
};

// Attack shape: "n% Soft" below 0.5, "Neutral" at 0.5, "n% Hard" above.
class qxParameterTypeAttck : public qxParameterTypeFloat {
public:
    using qxParameterTypeFloat::qxParameterTypeFloat;
    void getValueText(char* out, size_t size, float x) const override;
};

// Pickup mix from electrostatic (0) to electromagnetic (1).
class qxParameterPUMix : public qxParameterTypeFloat {
public:
    using qxParameterTypeFloat::qxParameterTypeFloat;
    void getValueText(char* out, size_t size, float x) const override;
};

// Hammer attack: "n% Hard" up to 0.5, "n% Soft" above.
class qxParameterAttack : public qxParameterTypeFloat {
public:
    using qxParameterTypeFloat::qxParameterTypeFloat;
    void getValueText(char* out, size_t size, float x) const override;
};

} // namespace Zel::Q2
