// The sampler's content archive: parsed from a file with a loader and a
// registry of its own for every input, as the sampler opens it, and every
// member of its index opened and read.
#include "AudioFactory.h"
#include "AudioFile.h"
#include "File/FileContext.h"
#include "FuzzAudio.h"
#include "FuzzInput.h"
#include "LoaderThread.h"
#include "SampleFileTypes.h"
#include "SamplerFiles.h"
#include "SamplerLibrary.h"
#include "ZelFile.h"

#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4u << 20))
        return 0;
    static fuzz::InputFile input(".big");
    static const bool installed = [] {
        installSamplerFileHooks();
        AudioFactory::setArchiveMemberLookup(&openArchiveMember);
        return true;
    }();
    (void)installed;
    const QString path = QString::fromStdString(input.write(data, size));

    FileContext& context = FileContext::instance();
    context.audioFactory = std::make_unique<SamplerAudioFactory>();
    context.audioFactory->registerFileTypes(&sampleFileTypeAt, "");
    auto loader = std::make_unique<LoaderThread>();
    setLoaderThreadInstance(loader.get());
    {
        ref_ptr<ZelFile> archive = ZelFile::open(path);
        if (archive) {
            std::vector<QString> names;
            for (const auto& [name, entry] : archive->index())
                names.push_back(name);
            for (const QString& name : names) {
                if (AudioFile* file = archive->openSample(name))
                    fuzz::readFrames(*file, 4096);
            }
        }
    }
    setLoaderThreadInstance(nullptr);
    loader.reset();
    context.audioFactory.reset();
    return 0;
}
