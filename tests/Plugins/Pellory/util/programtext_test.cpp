// The "MultiSampleData" text: Base64 of a length-prefixed zlib block of the
// program XML.
#include "ProgramText.h"

#include "zelByteOrder.h"

#include <gtest/gtest.h>

namespace programtext_test {

namespace {

// Checks the program text codec, where the text is Base64 of qCompress output whose first four
// bytes are the big-endian uncompressed length. Decoding must turn any text whose block or
// declared length does not hold up into an empty result, and block() builds such texts with a
// chosen declared length over a valid stream.
const QByteArray kXml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<QeltProgram name=\"Grand\"/>\n";

QByteArray block(uint32_t declared, const QByteArray& xml)
{
    QByteArray b = qCompress(xml, -1);
    // Overwrites the four-byte length prefix that qCompress writes and leaves the zlib stream
    // intact, so only the declared length is wrong.
    zel::storeBE32(b.data(), declared);
    return b;
}

TEST(ProgramText, TheTextIsBase64OfTheCompressedBlock)
{
    const QByteArray text = encodeProgramText(kXml);
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_EQ(QByteArray::fromBase64(text), qCompress(kXml, -1));
    EXPECT_EQ(decodeProgramText(text), kXml);
    EXPECT_EQ(declaredProgramXmlLength(text), kXml.size());
    // A stored text's first characters declare its length.
    EXPECT_EQ(declaredProgramXmlLength("AASDVHic"), 295764);
    // Three Base64 characters yield only two bytes, fewer than the four a length needs, so the
    // result is -1.
    EXPECT_EQ(declaredProgramXmlLength("AAS"), -1);
    EXPECT_TRUE(encodeProgramText(QByteArray()).isEmpty());
}

TEST(ProgramText, CharactersOutsideTheAlphabetAreSkipped)
{
    const QByteArray text = encodeProgramText(kXml);
    QByteArray broken;
    for (int i = 0; i < text.size(); ++i) {
        broken += text[i];
        // After every 19th character (indexes 18, 37, ...) this inserts a space and tab at even
        // indexes and CR LF at odd ones.
        if (i % 19 == 18)
            broken += i % 2 ? "\r\n" : " \t";
    }
    EXPECT_EQ(decodeProgramText(broken), kXml);
}

TEST(ProgramText, DamagedTextsDecodeToNothing)
{
    const QByteArray good = qCompress(kXml, -1);
    QByteArray flipped = good;
    // Byte 8 lies inside the zlib stream, past the four-byte prefix, so the declared length stays
    // valid while inflating fails.
    flipped[8] = char(flipped[8] ^ 0x5A);
    struct Case {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"empty", QByteArray()},
        {"no block", QByteArray("AAE=")},
        {"cut short", encodeProgramText(kXml).left(20)},
        {"damaged stream", flipped.toBase64()},
        {"length declared 0", block(0, kXml).toBase64()},
        {"length longer than the XML", block(uint32_t(kXml.size()) + 1, kXml).toBase64()},
        {"length over the limit", block(kMaxProgramXmlBytes + 1, kXml).toBase64()},
        {"length of 4 GiB", block(0xFFFFFFFFu, kXml).toBase64()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(decodeProgramText(c.text).isEmpty());
    }
}

} // namespace

} // namespace programtext_test
