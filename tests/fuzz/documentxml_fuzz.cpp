// Document XML: a track (with its clips) and a lone clip read from the
// bytes through the document reader, as a document file is read.
#include "Doc/ClipXml.h"
#include "Doc/DocumentXml.h"
#include "Doc/TrackDoc.h"

#include <QBuffer>
#include <cstdint>

namespace {

void readClip(const Zel::Q2::XmlNode* element, void*) { (void)createClipDocFromXml(element); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static const bool registered = [] {
        registerDocumentType("Clip", &createClipDocFromXml);
        registerDocumentType("WritableClip", &createClipDocFromXml);
        return true;
    }();
    (void)registered;
    QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    ref_ptr<TrackDoc> track(new TrackDoc);
    try {
        XmlReader reader(&buffer, (data[0] & 1) != 0);
        const XML::Handler table[] = {XML::Handler::call("Track", &DocumentObject::readObjectXml, track.get()),
                                      XML::Handler::any(&readClip), XML::Handler::end()};
        reader.read(table, track.get());
    } catch (const XML::ParseException&) {
    } catch (const ErrorException&) {
    }
    return 0;
}
