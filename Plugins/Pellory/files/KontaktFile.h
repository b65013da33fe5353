#pragma once
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "RefCount.h"

class AudioFile;
class QeltProgramDocList;

// Where a Kontakt file is read from: the folder of the instrument file (an
// absolute path) and the file itself.
struct KontaktSource {
    QString folder;
    QString filePath;
};

// One entry of the container's name tables: a file (kind 2) or a folder
// whose value is the file offset of its sub-table.
struct KontaktNameEntry {
    int parent = -1;
    uint32_t value = 0;
    int kind = 0;
    QString name;
};

// What one read collects: the instrument's version, its exclusion groups and
// the embedded samples registered, one use of each held until destruction.
struct KontaktImportContext {
    KontaktImportContext();
    ~KontaktImportContext();
    KontaktImportContext(const KontaktImportContext&) = delete;
    KontaktImportContext& operator=(const KontaktImportContext&) = delete;

    int version = 0;
    std::array<int, 128> voiceGroups{};
    std::map<QString, AudioFile*> files;
};

// The instrument reader for the inflated XML text; set by the program
// readers' registration. Unset, a read that reaches the XML answers false.
using KontaktXmlReader = bool (*)(const QByteArray& xml, const KontaktSource& source, QeltProgramDocList* list,
                                  KontaktImportContext& context);
void setKontaktXmlReader(KontaktXmlReader reader);

// Reads a Kontakt file: registers its embedded samples in the context and,
// with a list, reads the instrument into it. False for a file that is not
// a Kontakt file or is damaged.
bool readKontaktFile(const QString& path, KontaktSource source, ref_ptr<QeltProgramDocList> list,
                     KontaktImportContext& context);

// The path of the k-th file entry: its ancestors' names and its own joined
// with "/"; empty without such an entry or when a name on the way is empty,
// "." or "..", or holds "/" or "\".
QString kontaktNameTablePath(int k, const std::vector<KontaktNameEntry>& entries);
