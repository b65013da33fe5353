#pragma once

class qxParameterTypeString;

// The option lists of the sampler part's own parameters beyond the cell
// parameters, built at load and only read afterwards (any thread).
namespace samplerLists {
const qxParameterTypeString& offOn();          // "Mono", "Legato"
const qxParameterTypeString& monoMode();       // "MonoMode"
const qxParameterTypeString& keyPoly();        // "KeyPoly"
const qxParameterTypeString& priority();       // "Priority"
const qxParameterTypeString& glideMode();      // "GlideMode"
const qxParameterTypeString& preload();        // "Preload"
const qxParameterTypeString& noPerformance();  // "NoPerformanceControls"
const qxParameterTypeString& modDestination(); // "ModMatrixDest1" .. 16
} // namespace samplerLists
