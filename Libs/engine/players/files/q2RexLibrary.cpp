/*
 * Loads the REX shared library once per process behind one mutex, checks the version it exports,
 * resolves its entry points and counts users, so that only the last release uninitialises and
 * frees it.
 */
#include "q2RexLibrary.h"

#include "DynamicLibrary.h"
#include "Folders.h"

#include <mutex>

namespace Zel::Q2 {
namespace {

using zel::platform::DynamicLibrary;

// Process-wide and never destroyed by static destruction: the exit action
// may still release the library then.
struct State {
    std::mutex mutex;
    DynamicLibrary* library = nullptr;
    RexEntryPoints entries{};
    int useCount = 0;
    std::string folder;
};

State& state()
{
    static State* s = new State;
    return *s;
}

// A missing file maps to not found and a memory failure to not enough memory; every other error
// counts as a corrupt library.
int codeFor(DynamicLibrary::Error error)
{
    switch (error) {
    case DynamicLibrary::Error::OutOfMemory: return RexResult::kNotEnoughMemory;
    case DynamicLibrary::Error::NotFound: return RexResult::kLibraryNotFound;
    default: return RexResult::kLibraryCorrupt;
    }
}

// Tries the fallback name when the first is missing; the target is still set, to null, when both
// are missing.
template <typename F>
bool resolve(DynamicLibrary& library, F& target, const char* name, const char* fallback = nullptr)
{
    void* address = library.symbol(name);
    if (!address && fallback)
        address = library.symbol(fallback);
    target = reinterpret_cast<F>(address);
    return address != nullptr;
}

void freeLibrary(State& s)
{
    s.entries = RexEntryPoints{};
    delete s.library;
    s.library = nullptr;
}

} // namespace

int RexLibrary::load()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An already loaded library only gains a user; no folder is searched again.
    if (s.library) {
        ++s.useCount;
        return RexResult::kAlreadyLoaded;
    }

    // Each name from the configured folder first, then from the default one.
    // A missing file only counts when no candidate existed at all.
    std::string folders[2] = {s.folder, defaultFolder()};
    std::unique_ptr<DynamicLibrary> library;
    int failure = RexResult::kLibraryNotFound;
    for (const char* name : kFileNames) {
        for (const std::string& folder : folders) {
            // Only absolute folders are tried, so an empty folder setting is skipped.
            if (folder.empty() || folder[0] != '/')
                continue;
            DynamicLibrary::Error error = DynamicLibrary::Error::None;
            library = DynamicLibrary::open(folder, name, &error);
            if (library)
                break;
            // Any error other than a missing file replaces the result code, the last such error
            // winning.
            if (error != DynamicLibrary::Error::NotFound)
                failure = codeFor(error);
        }
        if (library)
            break;
    }
    if (!library)
        return failure;

    uint64_t version = 0;
    if (auto* versionOf = reinterpret_cast<uint64_t (*)()>(library->symbol("ZelRexFileVersion")))
        version = versionOf();
    // Example: 0x0001000700000000 is 1.7.0, whose 7000 passes the check below; 1.6.999 gives 6999
    // and is too old.
    const int major = int(version >> 48);
    const int minor = int((version >> 32) & 0xffff);
    const int build = int((version >> 16) & 0xffff);
    // Returning here destroys the unique_ptr, so a rejected library is closed again and nothing
    // stays loaded.
    if (major == 0)
        return RexResult::kLibraryTooOld;
    if (major >= 2)
        return RexResult::kLibraryTooNew;
    if (minor * 1000 + build <= 6999)
        return RexResult::kLibraryTooOld;

    s.useCount = 1;
    RexEntryPoints& e = s.entries;
    // Each resolve runs before `&& all` is tested, so every entry point is looked up even after
    // one is missing.
    bool all = resolve(*library, e.initialize, "REXInitializeDLL", "Open");
    all = resolve(*library, e.uninitialize, "REXUninitializeDLL", "Close") && all;
    all = resolve(*library, e.create, "REXCreate") && all;
    all = resolve(*library, e.destroy, "REXDelete") && all;
    all = resolve(*library, e.getInfo, "REXGetInfo") && all;
    all = resolve(*library, e.getInfoFromBuffer, "REXGetInfoFromBuffer") && all;
    all = resolve(*library, e.getCreatorInfo, "REXGetCreatorInfo") && all;
    all = resolve(*library, e.getSliceInfo, "REXGetSliceInfo") && all;
    all = resolve(*library, e.setOutputSampleRate, "REXSetOutputSampleRate") && all;
    all = resolve(*library, e.renderSlice, "REXRenderSlice") && all;
    all = resolve(*library, e.startPreview, "REXStartPreview") && all;
    all = resolve(*library, e.stopPreview, "REXStopPreview") && all;
    all = resolve(*library, e.renderPreviewBatch, "REXRenderPreviewBatch") && all;
    all = resolve(*library, e.setPreviewTempo, "REXSetPreviewTempo") && all;
    // The library is stored before initialize runs; on failure freeLibrary clears it and every
    // entry point.
    s.library = library.release();
    if (all && e.initialize())
        return RexResult::kOk;
    s.useCount = 0;
    freeLibrary(s);
    return RexResult::kLibraryCorrupt;
}

void RexLibrary::release()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    int before = s.useCount;
    if (s.useCount > 0)
        --s.useCount;
    // A count of 1 or 0 with a library loaded frees it; a count above 1 only drops a user.
    if (before > 1 || !s.library)
        return;
    if (s.entries.uninitialize)
        s.entries.uninitialize();
    freeLibrary(s);
}

bool RexLibrary::isLoaded()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.library != nullptr;
}

int RexLibrary::useCount()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.useCount;
}

// Read without taking the mutex.
const RexEntryPoints& RexLibrary::entries() { return state().entries; }

void RexLibrary::setFolder(const std::string& folder)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.folder = folder;
}

std::string RexLibrary::folder()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.folder;
}

std::string RexLibrary::defaultFolder() { return zel::platform::programFilesFolder() + "/REX Shared Library"; }

} // namespace Zel::Q2
