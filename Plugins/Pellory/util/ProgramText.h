#pragma once
#include <QByteArray>
#include <cstdint>

// The "MultiSampleData" text of a sampler part: Base64 of a compressed
// block (the XML's length as a 32-bit big-endian count, then a zlib stream
// of the program XML at the default level). Free functions, any thread.

// A declared length above this is refused before anything is decompressed.
constexpr uint32_t kMaxProgramXmlBytes = 256u << 20;

// The text of the XML (no line breaks); empty for empty XML.
QByteArray encodeProgramText(const QByteArray& xml);
// The XML length the text's block declares; -1 when the text decodes to
// fewer than 4 bytes. Characters outside the Base64 alphabet are skipped.
int64_t declaredProgramXmlLength(const QByteArray& text);
// The XML of the text; empty when the Base64 or the block is damaged, the
// declared length is 0 or above kMaxProgramXmlBytes, or the block does not
// decompress to exactly the declared length.
QByteArray decodeProgramText(const QByteArray& text);
