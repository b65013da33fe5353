/*
 * Reads the compressed program stored in a sample archive and turns it into a program document.
 * readEmbeddedProgramXml evicts any cached archive of the path, parses a fresh one and checks and
 * uncompresses the "zelp" bytes. Only when text results does it open the sample-file load, set the
 * two path mappings and cache the archive. loadEmbeddedProgram adopts that open load, so it closes
 * on each of its returns after a text was read.
 */
#include "EmbeddedProgram.h"

#include "File/PathMapping.h"
#include "LoaderThread.h"
#include "SamplerFiles.h"
#include "ZelFile.h"
#include "dorvDoc/QeltProgramDoc.h"

#include "zelByteOrder.h"

#include <QFileInfo>
#include <mutex>

namespace {

constexpr uint32_t kMaxProgramTextBytes = 64u << 20;

} // namespace

QString normalizeFolderPath(const QString& folder)
{
    QString path = folder;
    path.replace('\\', '/');
    // Relative folders resolve against the working directory; "C:\s\x" becomes "C:/s/x/".
    path = QFileInfo(path).absoluteFilePath();
    if (!path.endsWith('/'))
        path += '/';
    return path;
}

QByteArray readEmbeddedProgramXml(const QString& archivePath)
{
    LoaderThread* loader = loaderThreadInstance();
    // Evicted first, so the archive parsed below is the one cached afterwards.
    if (loader)
        if (ref_ptr<ZelFile> cached = loader->findArchive(archivePath.toLower()))
            loader->removeArchive(cached.get());

    ref_ptr<ZelFile> archive(new ZelFile(archivePath));
    if (!archive->readFile(archivePath.toUtf8().constData()))
        return QByteArray();
    const QByteArray& packed = archive->programBytes();
    if (packed.isEmpty())
        return QByteArray();
    // The stored length is allocated up front: a bound keeps a forged one
    // from asking for gigabytes.
    if (packed.size() < 4 || zel::loadBE32(packed.constData()) > kMaxProgramTextBytes)
        return QByteArray();
    const QByteArray text = qUncompress(packed);
    if (text.isEmpty())
        return QByteArray();

    // Opened only after every check passed, so an empty result leaves no load open.
    beginSampleFileLoad();
    const QFileInfo info(archivePath);
    addPathMapping(QStringLiteral("@prgpath@/"), normalizeFolderPath(info.absolutePath()));
    addPathMapping(QStringLiteral("@prg@/"), info.absoluteFilePath() + '/');
    if (loader)
        loader->addArchive(archive.get());
    return text;
}

ref_ptr<QeltProgramDoc> loadEmbeddedProgram(const QString& archivePath)
{
    const QByteArray text = readEmbeddedProgramXml(archivePath);
    if (text.isEmpty())
        return nullptr;
    // Adopts the load opened by readEmbeddedProgramXml; the lock ends it on either return below.
    SampleFileLoadLock load(std::adopt_lock);
    ref_ptr<QeltProgramDoc> program(new QeltProgramDoc);
    if (loadXMLfromMemoryRef(program, text, "QeltProgram") != 0)
        return nullptr;
    return program;
}
