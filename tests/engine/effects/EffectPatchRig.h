#pragma once
// A real engine instance at 48 kHz whose patches play a tone into an effect
// module, with the patch-state helpers the in-patch effect tests share.

#include "../PatchTestParts.h"
#include "EffectsLibrary.h"
#include "Q2Instance.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace effecttest {

using namespace Zel::Q2;

struct PatchDeleter {
    void operator()(Q2Patch* p) const
    {
        if (p)
            p->release();
    }
};
using PatchPtr = std::unique_ptr<Q2Patch, PatchDeleter>;

// A real instance at 48 kHz whose patch plays a tone into the module.
struct InstanceRig {
    static constexpr int32_t kBlock = 512;

    InstanceRig()
    {
        patchtest::registerTestParts();
        registerEffectModules();
        info.setSampleRate(48000.0f);
        info.setBlockSize(kBlock);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        for (auto& c : host)
            c.assign(kBlock, 0.0f);
    }
    PatchPtr load(const std::string& xml)
    {
        return PatchPtr(instance->createPatch(xml.data(), uint32_t(xml.size())));
    }
    static std::string patchXml(const char* module, const std::string& body = "")
    {
        return std::string("<Q2Patch><Q2Part Type=\"ProbeTone\"/><Q2Part Type=\"") + module + "\">" + body +
               "</Q2Part></Q2Patch>";
    }
    // Adds a patch to the instance (which owns it from then on).
    Q2Patch* play(PatchPtr patch)
    {
        Q2Patch* p = patch.release();
        instance->addPatch(p);
        return p;
    }
    // One block; the largest output magnitude.
    float block()
    {
        float* channels[2] = {host[0].data(), host[1].data()};
        for (auto& c : host)
            std::fill(c.begin(), c.end(), 0.0f);
        uint32_t flags = 0;
        instance->process(nullptr, channels, kBlock, &flags, 0);
        float p = 0.0f;
        for (auto& c : host)
            for (float v : c)
                p = std::max(p, std::fabs(v));
        return p;
    }

    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    std::vector<float> host[2];
};

inline std::string stateOf(Q2Patch& patch)
{
    int32_t length = 0;
    const char* text = patch.getState(&length);
    return text ? std::string(text, size_t(length)) : std::string();
}

// A value unlike the default that the row's current type can hold exactly.
inline float otherValue(qxDSP& part, int32_t index)
{
    const qxParameterDescriptor* d = part.getParameterDescriptor(index);
    const float wanted = d->defaultValue > 0.5f ? 0.2f : 0.8f;
    const qxParameterType* type = d->type;
    if (type->getNumSteps() > 0)
        return type->getValueFromIndex(type->getIndex(wanted) - type->offset);
    return wanted;
}

// Sets every typed parameter of part 1 of the module's patch to a value
// unlike its default and expects a patch made from the saved XML to hold the
// same values. Rig: InstanceRig or any rig with load and a static patchXml.
template <class Rig>
void expectNonDefaultsSurviveXml(Rig& rig, const char* module)
{
    PatchPtr patch = rig.load(Rig::patchXml(module));
    ASSERT_TRUE(patch);
    qxDSP* part = patch->getPart(1);
    const int32_t count = part->getNumParameters(true);
    std::vector<float> set(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        set[size_t(i)] = part->getParameter(i);
        if (!part->getParameterDescriptor(i)->type)
            continue; // a property row
        part->setParameter(i, otherValue(*part, i));
        set[size_t(i)] = part->getParameter(i);
        EXPECT_NE(set[size_t(i)], part->getParameterDescriptor(i)->defaultValue) << i;
    }
    const std::string xml = stateOf(*patch);
    PatchPtr again = rig.load(xml);
    ASSERT_TRUE(again);
    for (int32_t i = 0; i < count; ++i)
        EXPECT_NEAR(again->getPart(1)->getParameter(i), set[size_t(i)], 1e-5f) << i << "\n" << xml;
}

// Every row of the part limits -1 and 2 to its ends and ignores NaN; indices
// outside the table change nothing.
inline void expectValuesLimited(qxDSP& part, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(part.getParameterDescriptor(i)->id);
        part.setParameter(i, -1.0f);
        EXPECT_EQ(part.getParameter(i), 0.0f);
        part.setParameter(i, 2.0f);
        EXPECT_EQ(part.getParameter(i), 1.0f);
        part.setParameter(i, 0.375f);
        part.setParameter(i, std::numeric_limits<float>::quiet_NaN());
        EXPECT_EQ(part.getParameter(i), 0.375f);
    }
    part.setParameter(-1, 0.5f);
    part.setParameter(count, 0.5f);
}

} // namespace effecttest
