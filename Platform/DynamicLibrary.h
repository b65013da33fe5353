#pragma once
#include <memory>
#include <string>

namespace zel::platform {

// A shared library loaded at run time from an explicit folder: never by a
// bare name through the system's library search.
class DynamicLibrary {
public:
    enum class Error { None, NotFound, OutOfMemory, Failed };

    // Loads folder + "/" + fileName. The folder must be absolute and the
    // file name a plain name without "/"; otherwise Failed.
    static std::unique_ptr<DynamicLibrary> open(const std::string& folder, const std::string& fileName,
                                                Error* error = nullptr);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;
    const std::string& path() const { return _path; }

private:
    DynamicLibrary(void* handle, std::string path) : _handle(handle), _path(std::move(path)) {}
    void* _handle;
    std::string _path;
};

} // namespace zel::platform
