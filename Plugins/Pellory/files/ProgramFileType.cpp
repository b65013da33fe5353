/*
 * Classifies a file by its leading bytes. Up to 64 bytes are read into a zero-filled Head, and
 * fixed signature tests then run in order, with the first match naming the type. A file that
 * matches none is passed to xmlRootElementName. isMultiFileSource decides from that answer.
 */
#include "ProgramFileType.h"

#include "dorvDoc/ProgramFileHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace {

// Bytes past the read ones stay zero, so no test matches on them.
struct Head {
    unsigned char bytes[64] = {};
    int size = 0;
    bool at(int offset, const char* text) const
    {
        // A match needs the whole text inside the bytes actually read, so a short file never
        // matches a signature that would run past its end.
        const int n = int(std::strlen(text));
        return offset + n <= size && std::memcmp(bytes + offset, text, size_t(n)) == 0;
    }
    bool first4(std::initializer_list<unsigned> words) const
    {
        // Builds the first four bytes as one big-endian word, so bytes 01 02 03 04 compare as
        // 0x01020304.
        const unsigned v = unsigned(bytes[0]) << 24 | unsigned(bytes[1]) << 16 | unsigned(bytes[2]) << 8 | bytes[3];
        for (unsigned w : words)
            if (v == w)
                return true;
        return false;
    }
};

} // namespace

QByteArray detectFileType(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    Head h;
    h.size = int(file.read(reinterpret_cast<char*>(h.bytes), sizeof h.bytes));
    // A short file answers null, which callers can tell apart from the empty answer for an
    // unrecognised file.
    if (h.size < 32)
        return QByteArray();
    const QString suffix = QFileInfo(path).suffix().toLower();
    if ((h.bytes[0] == 1 && (h.at(16, "TBOS") || h.at(16, "JBOS"))) ||
        (h.bytes[0] == 0 && (h.at(16, "SOBT") || h.at(16, "SOBJ"))))
        return "EXS";
    if (h.at(8, "REX2HEAD"))
        return "Rex2";
    if (h.at(8, "AIFFSSND") && suffix == "rex")
        return "Rex";
    if (h.at(0, "CcnK") && h.at(60, "HaPa") && file.size() - h.size < 100000000)
        return "Halion";
    if (h.at(0, "RIFF") && h.at(8, "DLS "))
        return "Giga";
    if (h.at(0, "RIFF") && h.at(8, "WAVE")) {
        // The flags byte at 47 is tested only when it was read; with several flags set the first
        // test wins, so 0x41 gives "ZelPatch".
        if (h.at(36, "zel") && h.size > 47) {
            const unsigned flags = h.bytes[47];
            if (flags & 0x40)
                return "ZelPatch";
            if (flags & 0x20)
                return "ZelPart";
            if (flags & 0x01)
                return "ZelProgram";
            if (flags & 0x04)
                return "ZelSamples";
        }
        if (h.at(36, "\x10\x90\xda\xda"))
            return "ZelSamples";
        // A WAVE file with either suffix takes the same type as the DLS form above.
        if (path.endsWith(".gig", Qt::CaseInsensitive) || path.endsWith(".gi!", Qt::CaseInsensitive))
            return "Giga";
        return "Wave";
    }
    if (h.at(0, "FORM") && h.at(8, "AIFF"))
        return "AIFF";
    if (h.at(0, "FORM"))
        for (const char* t : {"TMin", "TMsi", "TMsd", "TMss", "SSin", "SSsi", "SSsd", "SSss", "MixD"})
            if (h.at(8, t))
                return "Talmaro";
    if (h.first4({0x05380020}))
        return "Lurvin1";
    if (h.first4({0xAB85EF01, 0x01EF85AB}))
        return "Kontakt-Multi";
    if (h.first4({0x53438710, 0xB36EE55E, 0x9BA6B574, 0x1290A87F, 0x5AE5D6A4}))
        return "Kontakt2";
    if (h.first4({0x7FA89012, 0x5EE56EB3}))
        return "Kontakt1";
    // Closed before the XML probe, which is given only the path.
    file.close();
    // Null only when the file could not be read above.
    const QByteArray root = xmlRootElementName(path).toUtf8();
    return root.isNull() ? QByteArray("") : root;
}

QByteArray getFileType(const QString& path) { return detectFileType(path); }

bool isMultiFileSource(const QString& path, const QByteArray& type)
{
    // Only a null type triggers detection; an empty type means "already detected, unrecognised"
    // and counts as multi-file.
    const QByteArray t = type.isNull() ? getFileType(path) : type;
    if (t == "MultiFile" || t == "Lurvin1")
        return true;
    if (t == "Wave" || t == "AIFF")
        return false;
    return t.isEmpty();
}
