#pragma once
#include <QString>

#include "Doc/ClipXml.h"
#include "Doc/DocumentObject.h"
#include "File/AudioFactory.h"
#include "File/PathMapping.h"

// The audio-file registry of the sampler: the base registry with the
// sampler's own open, which the sample-file layer installs
// (SamplerLibraryHooks::openAudioFile); without it the base open is used.
class SamplerAudioFactory : public AudioFactory {
public:
    AudioFile* openAudioFile(const QString& name, bool openArgument, bool openNow) override;

    // The registry's own open by extension, for the sampler's open to fall
    // back on.
    AudioFile* openRegisteredType(const QString& name, bool openArgument, bool openNow)
    {
        return AudioFactory::openAudioFile(name, openArgument, openNow);
    }
    // For the sampler's open: the open file of that name with one more use,
    // and the registration of a file it made (one use).
    using AudioFactory::absoluteName;
    using AudioFactory::registerNewFile;
    using AudioFactory::useOpenFile;
};

// The steps of the product's library registration that other parts of the
// system provide. Each one that is set runs at its place in
// registerSamplerLibraryTypes; one left null is skipped.
struct SamplerLibraryHooks {
    // The sampler's open of audio files (replaces the registry's own).
    AudioFile* (*openAudioFile)(SamplerAudioFactory& factory, const QString& name, bool openArgument,
                                bool openNow) = nullptr;
    // Document types: "Clip", "WritableClip" and "SequenceClip" (by
    // default the library's clip reader), then "Segment".
    DocumentCreator clipCreator = &createClipDocFromXml;
    DocumentCreator segmentCreator = nullptr;
    // File types, registered after the memory files and before the
    // placeholders: the WAV and AIFF sample files, then the multi-files.
    AudioFactory::TypeEnumerator sampleFileTypes = nullptr;
    AudioFactory::TypeEnumerator multiFileTypes = nullptr;
    // The sampler's file resolver; the hook it replaces is stored into
    // *previousFileResolver (when given) for it to ask first.
    FileResolver fileResolver = nullptr;
    FileResolver* previousFileResolver = nullptr;
    // Installs the sampler's sample-file lookup.
    void (*installSampleLookup)() = nullptr;
    // Raises the engine's voice size to the largest voice class, registers
    // the module "ProSampler" and then every built-in module.
    void (*registerEngineModules)() = nullptr;
    // Fills the default parameters of cell documents from rows 0 to 104 of
    // the sampler part's parameter table.
    void (*fillCellDefaults)() = nullptr;
};

// The hooks used by registerSamplerLibraryTypes; set them before calling it.
SamplerLibraryHooks& samplerLibraryHooks();

// The product's library initialisation, called once before any document
// exists: library switches, the sampler's registry (display mode 3), the
// library settings, document and file types, the file hooks, the engine's
// modules and the cell defaults, in this order. False when a file-type
// registration fails.
bool registerSamplerLibraryTypes();
