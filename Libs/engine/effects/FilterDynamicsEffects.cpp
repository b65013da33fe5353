#include "FilterDynamicsEffects.h"

#include "Compressor.h"
#include "Enhancer.h"
#include "ParametricEQ.h"
#include "Q2ModuleFactory.h"

namespace Zel::Q2 {

void registerFilterDynamicsEffects()
{
    Q2Factory::provideCreator("ParametricEQ", &ParametricEQ::create);
    Q2Factory::provideCreator("SurroundParametricEQ", &SurroundParametricEQ::create);
    Q2Factory::provideCreator("Enhancer", &Enhancer::create);
    Q2Factory::provideCreator("Compressor", &Compressor::create);
}

} // namespace Zel::Q2
