/*
 * Registers the creator function of each EQ, dynamics, surround, pan and utility module with
 * Q2Factory under a fixed string name, so the factory can build any of these modules from its name
 * alone.
 */
#include "FilterDynamicsEffects.h"

#include "Compressor.h"
#include "Decimator.h"
#include "Dyn3Compressor.h"
#include "Enhancer.h"
#include "GateDeEsser.h"
#include "GraphicEQ.h"
#include "KillEQ.h"
#include "Limiters.h"
#include "ParametricEQ.h"
#include "Pumper.h"
#include "Q2ModuleFactory.h"
#include "StereoPanTrim.h"
#include "StereoSurroundPan.h"
#include "StereoWidth.h"
#include "SurroundPan.h"
#include "SurroundUtilities.h"
#include "ThreeBandEQ.h"
#include "Transient.h"

namespace Zel::Q2 {

// Makes one provideCreator call per module, pairing a name with that class's static create
// function, for twenty-two names in all. Q2Factory decides what happens when a name is already
// registered.
void registerFilterDynamicsEffects()
{
    // The string is the lookup key; renaming it means a request for the old name no longer finds
    // this creator.
    Q2Factory::provideCreator("ParametricEQ", &ParametricEQ::create);
    Q2Factory::provideCreator("SurroundParametricEQ", &SurroundParametricEQ::create);
    Q2Factory::provideCreator("Enhancer", &Enhancer::create);
    Q2Factory::provideCreator("Compressor", &Compressor::create);
    Q2Factory::provideCreator("ThreeBandEQ", &ThreeBandEQ::create);
    Q2Factory::provideCreator("GraphicEQ", &GraphicEQ::create);
    Q2Factory::provideCreator("KillEQ", &KillEQ::create);
    Q2Factory::provideCreator("Gate", &Gate::create);
    Q2Factory::provideCreator("DeEsser", &DeEsser::create);
    Q2Factory::provideCreator("Transient", &Transient::create);
    Q2Factory::provideCreator("SafetyLimiter", &SafetyLimiter::create);
    Q2Factory::provideCreator("Maximizer", &Maximizer::create);
    Q2Factory::provideCreator("Dyn3Compressor", &Dyn3Compressor::create);
    Q2Factory::provideCreator("SurroundDownmix", &SurroundDownmix::create);
    Q2Factory::provideCreator("ChannelRouter", &ChannelRouter::create);
    Q2Factory::provideCreator("SurroundTester", &SurroundTester::create);
    Q2Factory::provideCreator("StereoPanTrim", &StereoPanTrim::create);
    Q2Factory::provideCreator("SurroundPan", &SurroundPan::create);
    Q2Factory::provideCreator("StereoSurroundPan", &StereoSurroundPan::create);
    Q2Factory::provideCreator("Pumper", &Pumper::create);
    Q2Factory::provideCreator("Decimator", &Decimator::create);
    Q2Factory::provideCreator("StereoWidth", &StereoWidth::create);
}

} // namespace Zel::Q2
