#pragma once
#include "q2Sample.h"

namespace Zel::Q2 {

// A sample decoded from a REX loop through the REX shared library: 32-bit
// float frames, one marker per slice, looping whole. On failure errorText
// says why and the sample holds no data.
class SampleREX : public Sample {
public:
    // Takes the file bytes (std::malloc'd) and frees them. Back to back: the
    // slices follow each other; otherwise they are placed on the loop's beat
    // grid at its recorded tempo and faded out where they are cut.
    SampleREX(const char* path, void* fileBytes, int byteCount, bool slicesBackToBack);

    // The library loader (see RexLibrary::load).
    static int loadLibrary();
    // At exit: drops this reader's use of the library and clears the loaded flag.
    static void unloadLibrary();
    // True once a sample loaded the library, until unloadLibrary.
    static bool libraryLoadedFlag();

    // The message for a result code of the library or of this reader.
    static void errorTextFor(int code, char* text, int capacity);

    char errorText[64] = {};

    // The reader refuses loops above this many bytes of float data.
    static constexpr int64_t kMaxBytes = int64_t(512) << 20;

private:
    int decode(const char* bytes, int byteCount, bool slicesBackToBack);
};

} // namespace Zel::Q2
