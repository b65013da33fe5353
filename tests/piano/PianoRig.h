#pragma once
// The whole road of the piano: a content archive's program loaded by a
// "ProSampler" part inside a patch of an engine instance, MIDI in through
// the instance, stereo blocks out. Shared by the end-to-end tests and the
// render benchmark program.

#include "ProSamplerPart.h"
#include "ProSamplerPartRegistration.h"
#include "ProSamplerVoice.h"
#include "EffectsLibrary.h"
#include "MidiPartsLibrary.h"
#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "Q2PatchState.h"
#include "zelStreamInfo.h"

#include "AudioFactory.h"
#include "DeferredDeletionQueue.h"
#include "File/FileContext.h"
#include "LoaderThread.h"
#include "SampleFileTypes.h"
#include "SamplerFiles.h"
#include "SamplerLibrary.h"
#include "StreamSegment.h"
#include "StreamSettings.h"
#include "StreamingThread.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace piano {

using namespace Pellory;
using namespace Zel::Q2;
namespace P = SamplerParameters;

inline LoaderThread*& loaderSlot()
{
    static LoaderThread* loader = nullptr;
    return loader;
}

// The sampler's file registry, archive lookup and loader thread, and the
// engine's modules with the MIDI parts and effects; until endSamplerProcess.
inline LoaderThread& samplerProcess()
{
    static const bool registered = [] {
        installSamplerFileHooks();
        FileContext& context = FileContext::instance();
        context.audioFactory = std::make_unique<SamplerAudioFactory>();
        context.audioFactory->registerFileTypes(&sampleFileTypeAt, "");
        AudioFactory::setArchiveMemberLookup(&openArchiveMember);
        registerMidiModules();
        registerEffectModules();
        if (!Q2Factory::find("ProSampler"))
            registerSamplerEngineModules();
        fillSamplerCellDefaults();
        return true;
    }();
    (void)registered;
    LoaderThread*& loader = loaderSlot();
    if (!loader) {
        loader = new LoaderThread;
        setLoaderThreadInstance(loader);
        loader->start();
    }
    return *loader;
}

// Stops and ends the loader thread (before the process's static objects go).
inline void endSamplerProcess()
{
    LoaderThread*& loader = loaderSlot();
    if (!loader)
        return;
    setLoaderThreadInstance(nullptr);
    loader->stop();
    delete loader;
    loader = nullptr;
}

// The normalised value of parameter index whose plain value is `plain`
// (the types of the times rise with x).
inline float normalisedFor(int32_t index, float plain)
{
    const qxParameterType* type = P::table()[index].type;
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 40; ++i) {
        const float mid = 0.5f * (lo + hi);
        (type->getPlainValue(mid) < plain ? lo : hi) = mid;
    }
    return 0.5f * (lo + hi);
}

struct PianoSettings {
    float rate = 48000.0f;
    int32_t block = 64;
    // 1.0 streams from disk after a short head; 100 holds whole samples.
    float preloadFactor = 100.0f;
    // Release time of every cell in seconds (negative: the program's own).
    float releaseSeconds = -1.0f;
    // The stream cache's size, taken when the loader thread starts (0: the
    // preference's).
    int64_t streamCacheBytes = 0;
    bool unlimitedPolyphony = false;
    bool cpuGuard = true;
    // Parts of the patch before the sampler part (MIDI parts) and after it
    // (effects).
    std::string patchHead;
    std::string patchTail;
};

class PianoRig {
public:
    static constexpr int32_t kChannels = 2;

    PianoRig(const std::string& archive, const PianoSettings& settings) : settings(settings)
    {
        if (settings.streamCacheBytes > 0 && !loaderSlot())
            streamSettings().streamCacheBytes = settings.streamCacheBytes;
        samplerProcess();
        streamSettings().globalPreloadFactor = settings.preloadFactor;
        info.setSampleRate(settings.rate);
        info.setBlockSize(settings.block);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        info.setTempo(120.0);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        // The guard compares block times with real time, which an offline
        // render does not keep.
        if (!settings.cpuGuard)
            instance->setMaxCpuUsage(1.0e6f);
        const std::string xml = "<Q2Patch>" + settings.patchHead + "<Q2Part Type=\"ProSampler\"><MultiSampleName>" +
                                archive + "</MultiSampleName></Q2Part>" + settings.patchTail + "</Q2Patch>";
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        if (!patch)
            return;
        instance->addPatch(patch);
        // "Any": the patch steals nothing of its own accord.
        if (settings.unlimitedPolyphony)
            patch->setParameter(PatchParameters::MaxPoly, 0.0f);
        for (int32_t i = 0; i < patch->getPartCount() && !part; ++i)
            part = dynamic_cast<ProSamplerPart*>(patch->getPart(i));
        for (int32_t c = 0; c < kChannels; ++c) {
            out[c].assign(size_t(std::max(settings.block, 4096)), 0.0f);
            pointers[c] = out[c].data();
        }
    }
    ~PianoRig()
    {
        if (part)
            part->initialise(nullptr);
        if (patch)
            instance->removePatch(patch, true);
        instance.reset();
        StreamingThread::instance().drainBetweenPasses(deferredDeletionQueue());
        StreamingThread::instance().drainBetweenPasses(samplerDeletionQueue());
        streamSettings().globalPreloadFactor = 1.0f;
    }
    PianoRig(const PianoRig&) = delete;
    PianoRig& operator=(const PianoRig&) = delete;

    // Loads the program on the idle step and waits (up to `timeout`) until
    // the loader has built every cell's samples. False when it did not.
    bool load(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000))
    {
        if (!part)
            return false;
        ProSamplerPart::programLoadGate = true;
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!part->program() && std::chrono::steady_clock::now() < until) {
            part->idle();
            if (!part->program())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!part->program())
            return false;
        const float release = settings.releaseSeconds >= 0.0f ? normalisedFor(P::AmpRelease, settings.releaseSeconds)
                                                              : -1.0f;
        for (const ref_ptr<CellDoc>& cell : part->program()->Cells()) {
            if (release >= 0.0f)
                cell->setParam(P::AmpRelease, release);
            const ref_ptr<SegmentDoc> segment = cell->Segment();
            while (segment && segment->loadState.load() != LoaderSegment::kLoaded) {
                if (std::chrono::steady_clock::now() >= until)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (release >= 0.0f)
            part->setParameter(P::AmpRelease, 0.5f); // the cells' own times
        part->idle();
        return true;
    }

    // The program's streams, one per segment.
    std::vector<StreamSegment*> streams() const
    {
        std::vector<StreamSegment*> out;
        if (!part || !part->program())
            return out;
        for (const ref_ptr<CellDoc>& cell : part->program()->Cells()) {
            const ref_ptr<SegmentDoc> segment = cell->Segment();
            const ref_ptr<MergedSegmentDoc> merged = segment ? segment->MergedSegment() : nullptr;
            if (auto* s = merged ? dynamic_cast<StreamSegment*>(merged->streamSegment().get()) : nullptr)
                if (std::find(out.begin(), out.end(), s) == out.end())
                    out.push_back(s);
        }
        return out;
    }
    // Frames the voices asked of the streams that were not in memory yet.
    int64_t lateFrames() const
    {
        int64_t n = 0;
        for (const StreamSegment* s : streams())
            n += s->faults().lateFrames.load();
        return n;
    }

    bool midi(uint8_t status, int32_t d1, int32_t d2)
    {
        const uint8_t m[3] = {status, uint8_t(d1), uint8_t(d2)};
        return instance->midiEvent(m, 0, 0);
    }

    // One block of `frames` (up to the rig's buffer) into out[0..1].
    void render(int32_t frames)
    {
        for (auto& c : out)
            std::fill(c.begin(), c.begin() + frames, 0.0f);
        uint32_t flags = 0;
        instance->process(nullptr, pointers, frames, &flags, 0);
    }

    // The part's sounding voices.
    int32_t voiceCount() const
    {
        int32_t n = 0;
        for (Q2Voice* v = part ? part->head : nullptr; v; v = v->nextInUser)
            ++n;
        return n;
    }

    PianoSettings settings;
    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    ProSamplerPart* part = nullptr;
    std::vector<float> out[kChannels];
    float* pointers[kChannels] = {};
};

} // namespace piano
