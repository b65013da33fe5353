/*
 * Converts between program XML and its MultiSampleData text. qCompress puts the XML's length as a
 * 4-byte prefix, and decoding reads that prefix first so that empty or oversized declarations are
 * refused before qUncompress allocates.
 */
#include "ProgramText.h"

#include "zelByteOrder.h"

namespace {

QByteArray compressedBlock(const QByteArray& text)
{
    // fromBase64 skips every character outside the alphabet, "=" included.
    return QByteArray::fromBase64(text);
}

} // namespace

QByteArray encodeProgramText(const QByteArray& xml)
{
    // Level -1 is zlib's default. A 1000-byte XML gives a block that begins with the bytes 00 00
    // 03 E8 before the Base64 step.
    return xml.isEmpty() ? QByteArray() : qCompress(xml, -1).toBase64();
}

int64_t declaredProgramXmlLength(const QByteArray& text)
{
    const QByteArray block = compressedBlock(text);
    return block.size() < 4 ? -1 : int64_t(zel::loadBE32(block.constData()));
}

QByteArray decodeProgramText(const QByteArray& text)
{
    const QByteArray block = compressedBlock(text);
    if (block.size() < 4)
        return QByteArray();
    const uint32_t declared = zel::loadBE32(block.constData());
    // qUncompress reserves the declared length up front.
    if (declared == 0 || declared > kMaxProgramXmlBytes)
        return QByteArray();
    QByteArray xml = qUncompress(block);
    // A failed qUncompress returns empty, and size 0 never equals a declared length that passed
    // the nonzero check, so damaged streams land here too.
    if (uint32_t(xml.size()) != declared)
        return QByteArray();
    return xml;
}
