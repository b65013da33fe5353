// A program archive as the program loader meets it: its type from the
// head, then the embedded program with its samples, with a loader and a
// registry of its own for every input.
#include "AudioFactory.h"
#include "EmbeddedProgram.h"
#include "File/FileContext.h"
#include "FuzzInput.h"
#include "LoaderThread.h"
#include "ProgramFileType.h"
#include "SampleFileTypes.h"
#include "SamplerFiles.h"
#include "SamplerLibrary.h"
#include "dorvDoc/QeltProgramDoc.h"

#include <cstdint>
#include <memory>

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
    (void)isMultiFileSource(path, QByteArray());
    if (getFileType(path) == "ZelProgram")
        (void)loadEmbeddedProgram(path);
    setLoaderThreadInstance(nullptr);
    loader.reset();
    context.audioFactory.reset();
    return 0;
}
