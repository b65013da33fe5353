#pragma once
#include <QString>
#include <mutex>

class AudioFile;
class SamplerAudioFactory;

// The sampler's side of the audio-file registry: its open, the lookup of
// archive members and the resolvers that find samples whose stored paths
// do not exist here. Fills samplerLibraryHooks() (sample-file types, open,
// resolver, member lookup); call before registerSamplerLibraryTypes.
void installSamplerFileHooks();

// The sampler's open: one registered file per path ("\" and "/" alike),
// archive members through the registry's lookup, the library's own kinds
// by suffix, every other existing file as an uncompressed sample file.
AudioFile* samplerOpenAudioFile(SamplerAudioFactory& factory, const QString& name, bool openArgument, bool openNow);
// The registry's lookup of ".big" members: the cached or newly parsed
// archive's member.
AudioFile* openArchiveMember(const QString& archivePath, const QString& memberName);

// A program load brackets its sample lookups: the bracket is recursive on
// one thread and excludes other threads; path mappings and the resolvers'
// caches start empty at begin and are emptied at end.
void beginSampleFileLoad();
void endSampleFileLoad();
class SampleFileLoadLock {
public:
    SampleFileLoadLock() { beginSampleFileLoad(); }
    // Takes over a load the caller has already begun.
    explicit SampleFileLoadLock(std::adopt_lock_t) {}
    ~SampleFileLoadLock() { endSampleFileLoad(); }
    SampleFileLoadLock(const SampleFileLoadLock&) = delete;
    SampleFileLoadLock& operator=(const SampleFileLoadLock&) = delete;
};

// Resolvers: each answers where the sample is, or an empty text.
// Inside a container file (the maker's bundle or a Kontakt instrument) at
// an ancestor of the path; asks resolveSampleInContent first.
QString resolveContainerSamplePath(const QString& path);
// Under the content folder (and its "Samples/"), also with the other audio
// suffixes; asks the previous resolver first.
QString resolveSampleInContent(const QString& path);
QString findSampleInFolder(const QString& path, const QString& folder);
// The folder followed by the path's folder with one, two, ... leading
// steps removed, then the folder itself; never a candidate outside it.
QString findSampleInFolderTree(const QString& path, const QString& folder);
