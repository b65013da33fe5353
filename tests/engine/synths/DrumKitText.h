#pragma once
// Kit file lines as the drum synthesizer reads them: for the kit tests and
// the seeds of the drum kit fuzz target.

#include "zelNumberText.h"

#include <string>

namespace drumkittext {

// Sound file: layer parameter number n (0 is the first layer parameter).
inline std::string soundLine(int number, double value) { return zel::formatC("Param %d: %g\n", number, value); }

// Macro file lines.
inline std::string offsetLine(long long offset) { return zel::formatC("ParamOffset\t%lld\n", offset); }
inline std::string macroLine(int macro, long long parameter, double minimum, double maximum, int curve,
                             double knobDefault, const char* name)
{
    return zel::formatC("Macro\t%d\tParam\t%lld\t%g\t%g\t%d\tDef\t%g\t%s\n", macro, parameter, minimum, maximum, curve,
                        knobDefault, name);
}
inline std::string pitchLine(long long parameter) { return zel::formatC("Pitch\t%lld\n", parameter); }

} // namespace drumkittext
