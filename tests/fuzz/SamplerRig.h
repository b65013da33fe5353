#pragma once
// The sampler's file layer for one fuzz input: its registry with the
// sample-file types and a loader of its own, dropped again at the end.
#include "AudioFactory.h"
#include "File/FileContext.h"
#include "LoaderThread.h"
#include "SampleFileTypes.h"
#include "SamplerFiles.h"
#include "SamplerLibrary.h"

#include <memory>

namespace fuzz {

class SamplerRig {
public:
    SamplerRig()
    {
        static const bool installed = [] {
            installSamplerFileHooks();
            AudioFactory::setArchiveMemberLookup(&openArchiveMember);
            return true;
        }();
        (void)installed;
        FileContext& context = FileContext::instance();
        context.audioFactory = std::make_unique<SamplerAudioFactory>();
        context.audioFactory->registerFileTypes(&sampleFileTypeAt, "");
        _loader = std::make_unique<LoaderThread>();
        setLoaderThreadInstance(_loader.get());
    }
    ~SamplerRig()
    {
        setLoaderThreadInstance(nullptr);
        _loader.reset();
        FileContext::instance().audioFactory.reset();
    }
    SamplerRig(const SamplerRig&) = delete;
    SamplerRig& operator=(const SamplerRig&) = delete;

private:
    std::unique_ptr<LoaderThread> _loader;
};

} // namespace fuzz
