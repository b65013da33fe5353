#pragma once
// Sample archives written byte by byte, and a sampler registry with a
// loader for them to live in.
#include "AudioFactory.h"
#include "AudioFile.h"
#include "CompressedTests.h"
#include "File/FileContext.h"
#include "LibraryStateScope.h"
#include "LoaderThread.h"
#include "SampleFileTypes.h"
#include "SamplerFiles.h"
#include "SamplerLibrary.h"
#include "ZelFile.h"

#include <gtest/gtest.h>
#include <memory>

namespace fixtures {

// The sampler's registry, its hooks and a loader, for one test; the
// library's registry and hooks are the earlier ones again afterwards.
class SamplerRegistryTest : public ::testing::Test {
    // First member: it puts the library back after every document of the
    // test's fixture has let go of its files.
    zeltest::LibraryStateScope _library;

protected:
    void SetUp() override
    {
        installSamplerFileHooks();
        FileContext& context = FileContext::instance();
        context.audioFactory = std::make_unique<SamplerAudioFactory>();
        context.audioFactory->registerFileTypes(&sampleFileTypeAt, "");
        _previousLookup = AudioFactory::setArchiveMemberLookup(&openArchiveMember);
        loader = std::make_unique<LoaderThread>();
        _previousLoader = setLoaderThreadInstance(loader.get());
    }
    void TearDown() override
    {
        setLoaderThreadInstance(_previousLoader);
        loader.reset();
        AudioFactory::setArchiveMemberLookup(_previousLookup);
    }
    AudioFactory& registry() { return *FileContext::instance().audioFactory; }
    QString q(const std::string& s) { return QString::fromStdString(s); }
    // The registry's file of that name, without asking any archive.
    AudioFile* registered(const QString& name)
    {
        const auto lookup = AudioFactory::setArchiveMemberLookup(nullptr);
        AudioFile* f = registry().findAudioFile(name);
        AudioFactory::setArchiveMemberLookup(lookup);
        return f;
    }

    TempFolder folder;
    std::unique_ptr<LoaderThread> loader;

private:
    AudioFactory::ArchiveMemberLookup _previousLookup = nullptr;
    LoaderThread* _previousLoader = nullptr;
};

} // namespace fixtures
