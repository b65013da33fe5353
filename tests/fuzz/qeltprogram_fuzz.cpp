// Program and segment XML: the bytes read from memory into a program or a
// segment document (first byte's low bit picks which), as a program file or
// a reference file is loaded.
#include "Doc/DocumentObject.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"

#include <QByteArray>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] & 1) {
        ref_ptr<SegmentDoc> segment(new SegmentDoc);
        (void)loadXMLfromMemoryRef(segment, text, "Segment");
        (void)saveXMLtoMemory(segment);
    } else {
        ref_ptr<QeltProgramDoc> program(new QeltProgramDoc);
        (void)loadXMLfromMemoryRef(program, text, "QeltProgram");
        (void)saveXMLtoMemory(program);
    }
    return 0;
}
