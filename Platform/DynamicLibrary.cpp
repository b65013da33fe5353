/*
 * Joins an absolute folder and a plain file name, checks that the result is a regular file, and
 * dlopens it. The returned object owns the handle and closes it when destroyed.
 */
#include "DynamicLibrary.h"

#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>

namespace zel::platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& folder, const std::string& fileName,
                                                     Error* error)
{
    // Stores the error only when the caller passed somewhere for it, and answers an empty pointer.
    auto fail = [&](Error e) {
        if (error)
            *error = e;
        return std::unique_ptr<DynamicLibrary>();
    };
    // Rejects relative folders and names such as "a/b" or ".." that would point outside the
    // folder.
    if (folder.empty() || folder[0] != '/' || fileName.empty() || fileName.find('/') != std::string::npos ||
        fileName == "." || fileName == "..")
        return fail(Error::Failed);
    std::string path = folder;
    // "/opt/x" with "lib.so" gives "/opt/x/lib.so"; a folder already ending in "/" gets no second
    // slash.
    if (path.back() != '/')
        path += '/';
    path += fileName;

    struct stat st{};
    // stat runs first so that a missing or non-regular file reports NotFound rather than a load
    // failure.
    if (::stat(path.c_str(), &st) != 0)
        return fail(errno == ENOMEM ? Error::OutOfMemory : Error::NotFound);
    if (!S_ISREG(st.st_mode))
        return fail(Error::NotFound);

    // errno is cleared so that only a value set during dlopen is mapped: ENOMEM, EMFILE or ENFILE
    // become OutOfMemory, anything else Failed.
    errno = 0;
    // RTLD_NOW resolves every symbol at load, so unresolved ones fail here; RTLD_LOCAL keeps the
    // library's symbols out of later global lookups.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        int e = errno;
        return fail(e == ENOMEM || e == EMFILE || e == ENFILE ? Error::OutOfMemory : Error::Failed);
    }
    if (error)
        *error = Error::None;
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, path));
}

DynamicLibrary::~DynamicLibrary()
{
    if (_handle)
        ::dlclose(_handle);
}

void* DynamicLibrary::symbol(const char* name) const { return _handle && name ? ::dlsym(_handle, name) : nullptr; }

} // namespace zel::platform
