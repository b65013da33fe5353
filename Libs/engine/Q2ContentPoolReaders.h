#pragma once
#include <string>

namespace Zel::Q2 {

class ContentPoolInterface;
class Q2File;
class Sample;
class SampleMap;

// The file readers the content pool calls. The default object uses the
// engine file layer; a test may plug in its own (for example a REX reader
// when no REX library is installed).
class ContentPoolReaders {
public:
    virtual ~ContentPoolReaders() = default;

    // Fills the sample from the open file. 32-bit data is refused unless
    // allow32Bit; previewSeconds > 0 keeps at most that much. On false,
    // message says why; an empty message means the file is no sample file.
    // A message may also be left on success.
    virtual bool readSampleFile(Sample& sample, Q2File& file, bool allow32Bit, float previewSeconds,
                                std::string& message);

    // A REX loop from the whole file image (std::malloc'd; taken and freed).
    // When the loop cannot be read the error text is not empty; the pool
    // deletes what was returned.
    virtual Sample* readRexLoop(const char* path, void* bytes, int count, bool slicesBackToBack, std::string& error);

    // A sample map from an SFZ text or a Halion program (std::malloc'd bytes;
    // taken and freed). Null when the map found no zones.
    virtual SampleMap* readSfz(const char* path, void* bytes, int count, ContentPoolInterface& pool);
    virtual SampleMap* readHalion(const char* path, void* bytes, int count, ContentPoolInterface& pool);

    // A ".tun" text (taken and freed) as a new tuning table; count becomes its size.
    virtual void* readTuningFile(void* bytes, int* count);

    // A sample mixed from a region description; no frames when unusable.
    virtual Sample* buildRegion(const char* regionText);
    // The region's name made safe for a file name (no separators, no leading dots).
    virtual std::string regionFileName(const char* regionText);
    // Writes the sample as a WAVE file and makes path its path.
    virtual bool writeWav(Sample& sample, const char* path, bool reduce32Bit);
};

} // namespace Zel::Q2
