/*
 * Sets up the library for the sampler. A process-wide hooks record, filled in by other parts
 * before registration, supplies the optional steps. registerSamplerLibraryTypes then runs the
 * switches, the swap to the sampler's audio factory, the settings, the document and file types,
 * and each hook that is set, in a fixed order.
 */
#include "Doc/SamplerLibrary.h"

#include "Doc/LibraryContext.h"
#include "Doc/WritableClipDoc.h"
#include "File/MemoryFile.h"
#include "File/PlaceholderFile.h"

SamplerLibraryHooks& samplerLibraryHooks()
{
    // Function-local static: one record for the process, created on first use, so hooks set before
    // registration are the ones it sees.
    static SamplerLibraryHooks hooks;
    return hooks;
}

AudioFile* SamplerAudioFactory::openAudioFile(const QString& name, bool openArgument, bool openNow)
{
    // A set open hook takes over entirely; without one the base registry's open is used.
    if (auto open = samplerLibraryHooks().openAudioFile)
        return open(*this, name, openArgument, openNow);
    return AudioFactory::openAudioFile(name, openArgument, openNow);
}

bool registerSamplerLibraryTypes()
{
    const SamplerLibraryHooks& hooks = samplerLibraryHooks();
    LibraryContext& context = LibraryContext::instance();
    FileContext& files = FileContext::instance();

    // 1. Library switches.
    LibrarySwitches::dashedUids = true;
    LibrarySwitches::commandLogReopen = true;
    LibrarySwitches::fillMissingChannels = false;
    LibrarySwitches::referenceCommandLogs = false;
    LibrarySwitches::relativeClipPaths = false;
    LibrarySwitches::resolveRegionPaths = true;

    // 2. The sampler's registry replaces the plain one.
    files.audioFactory = std::make_unique<SamplerAudioFactory>();

    // 3. Library settings.
    context.defaultVolumeMarkerType = 0;
    files.settings->markerSmoothingLength = 128;
    // Set on the new sampler factory, so the swap in step 2 must come before it.
    files.audioFactory->displayMode = 3;

    // 4. Document types; recording and sequence clips by element name.
    registerRecordingClipClasses();
    if (hooks.clipCreator) {
        registerDocumentType("Clip", hooks.clipCreator);
        registerDocumentType("WritableClip", hooks.clipCreator);
        registerDocumentType("SequenceClip", hooks.clipCreator);
    }
    if (hooks.segmentCreator)
        registerDocumentType("Segment", hooks.segmentCreator);

    // 5. File types, in this order.
    const AudioFactory::TypeEnumerator types[] = {&memFileTypeAt, hooks.sampleFileTypes, hooks.multiFileTypes,
                                                  &algFileTypeAt};
    for (AudioFactory::TypeEnumerator enumerator : types) {
        // A null enumerator is skipped; the first failing registration returns false, leaving
        // every later type and step undone.
        if (enumerator && files.audioFactory->registerFileTypes(enumerator, QByteArray()) != 0)
            return false;
    }

    // 6. File lookup hooks.
    if (hooks.fileResolver) {
        // The replaced resolver is handed back only when a slot for it is given; otherwise it is
        // dropped.
        const FileResolver previous = setFileResolverHook(hooks.fileResolver);
        if (hooks.previousFileResolver)
            *hooks.previousFileResolver = previous;
    }
    if (hooks.installSampleLookup)
        hooks.installSampleLookup();

    // 7. Engine voice size and modules.
    if (hooks.registerEngineModules)
        hooks.registerEngineModules();

    // 8. Default parameters of cell documents.
    if (hooks.fillCellDefaults)
        hooks.fillCellDefaults();
    return true;
}
