/*
 * Defines the option lists declared in the header. Each ZEL_SHARED_TYPE line gives one accessor
 * name and its option texts joined by "|".
 */
#include "dorvDoc/SamplerValueLists.h"

#include "qxParameterType.h"
#include "qxSharedTypesBuild.h"

namespace samplerLists {

// The order of the texts is the order of the options, so "Off" comes before "On".
ZEL_SHARED_TYPE(qxParameterTypeString, offOn, "Off|On")
ZEL_SHARED_TYPE(qxParameterTypeString, monoMode, "Last|First|Lowest|Highest")
ZEL_SHARED_TYPE(qxParameterTypeString, keyPoly, "Any|1|2|3|4|5|6|7|8")
ZEL_SHARED_TYPE(qxParameterTypeString, priority, "Low|Normal|High")
ZEL_SHARED_TYPE(qxParameterTypeString, glideMode, "Off|Legato|On")
ZEL_SHARED_TYPE(qxParameterTypeString, preload, "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|Inf")
ZEL_SHARED_TYPE(qxParameterTypeString, noPerformance, "Off|In Release|Always")
ZEL_SHARED_TYPE(qxParameterTypeString, modDestination,
                "-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|Filt Decay|Filt Release|Amp Attack|"
                "Amp Hold|Amp Decay|Amp Release|LFO 3 Rate|LFO 4 Rate|Bus A|Bus B|Sample Start")

} // namespace samplerLists
