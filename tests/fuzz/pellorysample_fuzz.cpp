// The sampler's sample files (WAVE, AIFF, CAF, Wave64 through the chunk
// parser; the compressed format) read from a file on disk, as the sampler
// opens them, and every frame read. The first byte picks the reader.
#include "CompressedFile.h"
#include "FuzzAudio.h"
#include "FuzzInput.h"
#include "OldQ2File.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (4u << 20))
        return 0;
    static fuzz::InputFile input(".smp");
    const QByteArray path = QByteArray::fromStdString(input.write(data + 1, size - 1));
    if (data[0] & 1) {
        CompressedFile file(path);
        if (file._open(nullptr) == 0)
            fuzz::readFrames(file, 1 << 16);
        file.close();
    } else {
        OldQ2File file(path);
        char buffer[64];
        for (const char* key : {"format", "BaseKey", "Detune", "LoopStartMarker", "LoopEndMarker",
                                "KeyRangeMetadata", "VelRangeMetadata"})
            file.getHeaderValue(key, buffer, sizeof buffer);
        if (file._open(nullptr) == 0)
            fuzz::readFrames(file, 1 << 16);
        file.close();
    }
    return 0;
}
