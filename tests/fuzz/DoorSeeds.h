/*
 * Builds seed inputs for the fuzz targets and stores them in the map that add fills, keyed by
 * target name. Real instances produce the seeds. A VST 3 processor gives its state once parameters
 * and properties are set. A created VST 2 effect gives its chunk. The assignment rig gives records
 * and plug-in chunks. A few hand-built blocks in older or newer layouts are added too. Except for
 * the assignment records, each seed is one selector byte followed by the payload, built by option.
 */
#pragma once
// Seeds of the plug-in's doors, written by the instances the doors' own tests
// build: the VST 3 state and VST 2 chunk of an instance over the fake plug-in
// objects, the shell's chunks and assignment records of the assignment rig.
#include <utility> // before HostFixtures.h, which takes std::exchange from it

#include "AssignmentFixtures.h"
#include "VstRig.h"
#include "ZELVst2Wrapper.h"

#include "public.sdk/source/common/memorystream.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace doorseeds {

using Bytes = std::vector<uint8_t>;

// One leading byte followed by the payload; an empty payload gives a one-byte seed.
inline Bytes option(uint8_t first, const char* data, size_t size)
{
    Bytes b{first};
    b.insert(b.end(), data, data + size);
    return b;
}
inline Bytes option(uint8_t first, const QByteArray& a) { return option(first, a.constData(), size_t(a.size())); }

// Answers only the version request and returns 0 for everything else.
inline vst2::VstIntPtr seedHost(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32, vst2::VstIntPtr, void*, float)
{
    return opcode == vst2::audioMasterVersion ? vst2::kVstVersion : 0;
}

inline void add(std::map<std::string, std::vector<Bytes>>& seeds)
{
    using namespace vsttest;
    // Fakes are registered and the identity loaded before any instance is built.
    registerFakes();
    TestConfig config;
    zelVst::loadPluginIdentity();
    {
        IPtr<TestHost> host = owned(new TestHost);
        Instance vst(host);
        for (int i = 0; i < 8; ++i)
            vst.dsp().setParameter(i, 0.125f * float(i));
        vst.dsp().properties[zel::fourCC("chnk")] = "engine state";
        vst.dsp().properties[zel::fourCC("prst")] = "/Presets/Warm";
        IPtr<MemoryStream> stream = owned(new MemoryStream);
        vst.processor->getState(stream);
        const QByteArray state(stream->getData(), int(stream->getSize()));
        // The same state is stored under each selector byte from 0 to 3.
        for (uint8_t door = 0; door < 4; ++door)
            seeds["vst3state"].push_back(option(door, state));
        // The older layouts: a wrapped state and a bank, each with two values.
        QByteArray values(4 + 8, '\0');
        // Sets the first byte of the four-byte count to 2, followed by two floats.
        values[0] = 2;
        const float two[2] = {0.5f, 0.75f};
        std::memcpy(values.data() + 4, two, 8);
        seeds["vst3state"].push_back(option(0, QByteArray("VstW") + QByteArray(188, 'y') + values));
        seeds["vst3state"].push_back(option(2, QByteArray("VstW") + QByteArray(60, 'y') + values));
        seeds["vst3state"].push_back(option(0, QByteArray("CcnK") + QByteArray(72, 'x') + values));
    }
    if (vst2::AEffect* e = zelVst::createEffectInstance(&seedHost)) {
        e->dispatcher(e, vst2::effOpen, 0, 0, nullptr, 0.0f);
        e->setParameter(e, 2, 0.75f);
        // Idle passes the host's edit on to the controller, so the chunk carries it, as in the VST
        // 2 chunk test.
        e->dispatcher(e, vst2::effEditIdle, 0, 0, nullptr, 0.0f);
        void* chunk = nullptr;
        const vst2::VstIntPtr size = e->dispatcher(e, vst2::effGetChunk, 0, 0, &chunk, 0.0f);
        // A failed or empty chunk adds no seed.
        if (chunk && size > 0) {
            seeds["vst2chunk"].push_back(option(0, static_cast<const char*>(chunk), size_t(size)));
            seeds["vst2chunk"].push_back(option(1, static_cast<const char*>(chunk), size_t(size)));
        }
        e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
    }
    {
        assignmenttest::Rig rig;
        rig.learn(1, 2, 6, 74, 0.25f, 0.75f);
        rig.learn(0, 1, -1, 7);
        rig.learn(0, 3, -1, 7, 1.0f, 0.0f);
        rig.learn(1, 5, -1, 11, 0.125f, 0.875f); // the module itself, not through the host
        const QByteArray records = rig.assignments->write();
        seeds["zelmidi"].push_back(Bytes(records.begin(), records.end()));
        // The midi chunk goes under selector 3 and the chnk chunk under selector 0.
        for (const auto& [tag, door] : {std::pair{zel::fourCC("midi"), 3}, std::pair{zel::fourCC("chnk"), 0}}) {
            const auto block = rig.plugin.getChunk(int32_t(tag));
            // A tag with no chunk adds nothing.
            if (block)
                seeds["pluginchunk"].push_back(option(uint8_t(door), *block));
        }
        // A newer block, and a preset path.
        QByteArray newer;
        {
            QDataStreamQt43 out(&newer, QIODevice::WriteOnly);
            // The version is one past kChunkVersion; the other fields keep their usual order.
            out << qint32(CTessalinePlugin::kChunkVersion + 1) << QStringLiteral("Brevando") << qint32(0)
                << QByteArray("dsp") << quint32(CTessalinePlugin::kTrailer);
        }
        seeds["pluginchunk"].push_back(option(1, newer));
        // 15 bytes: the 14 characters of the path plus its terminating NUL.
        seeds["pluginchunk"].push_back(option(5, QByteArray("Jazz/Soft/Warm", 15)));
    }
}

} // namespace doorseeds
