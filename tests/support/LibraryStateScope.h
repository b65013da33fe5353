#pragma once
// The document library's process-wide state for one test: the scope takes
// the state as it finds it and puts it back when it ends, so a test may run
// the product's start-up (registerSamplerLibraryTypes) or change switches,
// settings and folders without the next test in the same process seeing
// it. Inside the scope the audio-file registry is a new plain one, the
// command registry holds the library's own table and the default recording
// format is not made yet, as in a fresh process; every other value starts
// as it was. Make it before the test opens any file and let every file go
// before it ends: a file belongs to the registry that opened it. Header
// only: include it from a test that links the library.

#include <QByteArray>
#include <QString>
#include <array>
#include <memory>
#include <utility>

#include "Doc/ClipXml.h"
#include "Doc/CommandRegistry.h"
#include "Doc/DocumentObject.h"
#include "Doc/LibraryContext.h"
#include "Doc/SamplerLibrary.h"
#include "File/AudioFactory.h"
#include "File/AudioFormat.h"
#include "File/FileContext.h"
#include "File/PathMapping.h"

namespace zeltest {

class LibraryStateScope {
public:
    LibraryStateScope()
        : _switches{LibrarySwitches::dashedUids.load(),          LibrarySwitches::commandLogReopen.load(),
                    LibrarySwitches::referenceCommandLogs.load(), LibrarySwitches::relativeClipPaths.load(),
                    LibrarySwitches::fillMissingChannels.load(),  LibrarySwitches::resolveRegionPaths.load(),
                    LibrarySwitches::regionFilesInContentFolder.load()},
          _settings(*FileContext::instance().settings),
          _projectFolder(FileContext::instance().projectFolder),
          _contentFolder(FileContext::instance().contentFolder),
          _xfadeDefaults(*LibraryContext::instance().xfadeDefaults),
          _defaultVolumeMarkerType(LibraryContext::instance().defaultVolumeMarkerType),
          _hooks(samplerLibraryHooks()),
          _fileResolver(fileResolverHook())
    {
        FileContext& files = FileContext::instance();
        _factory = std::exchange(files.audioFactory, std::make_unique<AudioFactory>());
        _defaultFormat = std::move(files.defaultFormatRecord);
        LibraryContext& context = LibraryContext::instance();
        _commands = std::exchange(context.commandRegistry, createCommandRegistry());
        for (size_t i = 0; i < kTypeNames.size(); ++i) {
            _creators[i] = findDocumentCreator(kTypeNames[i]);
            _clipMakers[i] = findClipDocClass(kTypeNames[i]);
        }
    }

    ~LibraryStateScope()
    {
        FileContext& files = FileContext::instance();
        LibraryContext& context = LibraryContext::instance();
        // A name that had no creator gets a null one: findDocumentCreator
        // answers null for both.
        for (size_t i = 0; i < kTypeNames.size(); ++i) {
            registerDocumentType(kTypeNames[i], _creators[i]);
            registerClipDocClass(kTypeNames[i], _clipMakers[i]);
        }
        context.commandRegistry = std::move(_commands);
        setFileResolverHook(_fileResolver);
        samplerLibraryHooks() = _hooks;
        context.defaultVolumeMarkerType = _defaultVolumeMarkerType;
        *context.xfadeDefaults = _xfadeDefaults;
        files.defaultFormatRecord = std::move(_defaultFormat);
        files.audioFactory = std::move(_factory);
        files.contentFolder = _contentFolder;
        files.projectFolder = _projectFolder;
        *files.settings = _settings;
        LibrarySwitches::dashedUids = _switches[0];
        LibrarySwitches::commandLogReopen = _switches[1];
        LibrarySwitches::referenceCommandLogs = _switches[2];
        LibrarySwitches::relativeClipPaths = _switches[3];
        LibrarySwitches::fillMissingChannels = _switches[4];
        LibrarySwitches::resolveRegionPaths = _switches[5];
        LibrarySwitches::regionFilesInContentFolder = _switches[6];
    }

    LibraryStateScope(const LibraryStateScope&) = delete;
    LibraryStateScope& operator=(const LibraryStateScope&) = delete;

private:
    // The document types and clip classes the library start-up registers.
    static constexpr std::array<const char*, 4> kTypeNames{"Clip", "WritableClip", "SequenceClip", "Segment"};

    std::array<bool, 7> _switches;
    LibrarySettings _settings;
    QString _projectFolder;
    QString _contentFolder;
    XFadeDefaults _xfadeDefaults;
    int32_t _defaultVolumeMarkerType;
    SamplerLibraryHooks _hooks;
    FileResolver _fileResolver;
    std::unique_ptr<AudioFactory> _factory;
    std::unique_ptr<AudioFormat> _defaultFormat;
    std::unique_ptr<CommandRegistry> _commands;
    std::array<DocumentCreator, kTypeNames.size()> _creators{};
    std::array<ClipDocMaker, kTypeNames.size()> _clipMakers{};
};

} // namespace zeltest
