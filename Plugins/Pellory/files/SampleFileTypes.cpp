/*
 * Builds the two sample-file formats the library registry asks for by index, both creating
 * OldQ2File objects. It also holds the process-wide mutex and the page-aligned scratch buffer that
 * sample conversions share.
 */
#include "SampleFileTypes.h"

#include "AudioFormat.h"
#include "OldQ2File.h"
#include "SamplerLibrary.h"

namespace {

AudioFile* makeOldQ2File(const QByteArray& name) { return new OldQ2File(name); }

AudioFormat sampleFileType(const char* formatName, const char* extensions)
{
    AudioFormat type(&makeOldQ2File, formatName, extensions, 0);
    type.frequency = 48000;
    type.channels = 2;
    type.sampleFormat = 4;
    type.byteOrder = 0;
    return type;
}

} // namespace

const AudioFormat* sampleFileTypeAt(int index)
{
    // The static array is built once, on the first call, even when callers race. The pointers it
    // returns stay valid for the rest of the program.
    static const AudioFormat types[] = {sampleFileType("Linear Wave", ".wav"),
                                        sampleFileType("Linear Aiff", ".aiff.aif")};
    return index == 0 || index == 1 ? &types[index] : nullptr;
}

void installSampleFileTypes() { samplerLibraryHooks().sampleFileTypes = &sampleFileTypeAt; }

std::mutex& SampleConversion::lock()
{
    static std::mutex mutex;
    return mutex;
}

uint8_t* SampleConversion::buffer()
{
    alignas(4096) static uint8_t bytes[kBufferBytes];
    return bytes;
}
