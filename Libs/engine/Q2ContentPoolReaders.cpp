/*
 * Default ContentPoolReaders: each virtual hands its arguments to an engine reader or writer and
 * passes back the result and any error text. The pool calls these, and a replacement object can
 * override any one of them.
 */
#include "Q2ContentPoolReaders.h"

#include "q2ProToolsRegion.h"
#include "q2Sample.h"
#include "q2SampleFile.h"
#include "q2SampleMaps.h"
#include "q2SampleREX.h"

namespace Zel::Q2 {

bool ContentPoolReaders::readSampleFile(Sample& sample, Q2File& file, bool allow32Bit, float previewSeconds,
                                        std::string& message)
{
    SampleFile reader;
    bool ok = reader.parse(&sample, &file, 0, allow32Bit, previewSeconds);
    // The text is copied whether or not parsing succeeded, so a successful read can still leave a
    // message.
    message = reader.errorText();
    return ok;
}

Sample* ContentPoolReaders::readRexLoop(const char* path, void* bytes, int count, bool slicesBackToBack,
                                        std::string& error)
{
    // The loop is returned even when reading failed; the caller checks error and deletes the
    // object.
    auto* loop = new SampleREX(path, bytes, count, slicesBackToBack);
    error = loop->errorText;
    return loop;
}

SampleMap* ContentPoolReaders::readSfz(const char* path, void* bytes, int count, ContentPoolInterface& pool)
{
    auto* map = new SampleMapSFZ(path, bytes, count, &pool);
    // A map without zones is deleted here, so a caller only ever receives a map holding at least
    // one zone.
    if (map->zones.first())
        return map;
    delete map;
    return nullptr;
}

SampleMap* ContentPoolReaders::readHalion(const char* path, void* bytes, int count, ContentPoolInterface& pool)
{
    auto* map = new SampleMapHalion(path, bytes, count, &pool);
    if (map->zones.first())
        return map;
    delete map;
    return nullptr;
}

void* ContentPoolReaders::readTuningFile(void* bytes, int* count) { return parseTuningFile(bytes, count); }

Sample* ContentPoolReaders::buildRegion(const char* regionText) { return new ProToolsRegion(regionText); }

std::string ContentPoolReaders::regionFileName(const char* regionText)
{
    // The call is qualified so that it reaches the namespace function and not this member of the
    // same name, which would call itself.
    return Zel::Q2::regionFileName(regionText);
}

bool ContentPoolReaders::writeWav(Sample& sample, const char* path, bool reduce32Bit)
{
    return sample.writeWav(path, 0, reduce32Bit);
}

} // namespace Zel::Q2
