#pragma once
// An instance with every registered part type, for the targets that feed
// host state to the engine.
#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "zelStreamInfo.h"

#include <memory>

namespace fuzz {

struct EngineRig {
    EngineRig()
    {
        Zel::Q2::Q2Factory::registerAll();
        info.setSampleRate(48000.0f);
        info.setBlockSize(256);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        instance = std::make_unique<Zel::Q2::Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
    }
    qxStreamInfo info;
    std::unique_ptr<Zel::Q2::Q2Instance> instance;
};

} // namespace fuzz
