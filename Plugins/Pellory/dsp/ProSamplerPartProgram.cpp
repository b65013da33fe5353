// The sampler part's program: loading on the idle step, installation, the
// dimension maps it publishes, its program's events, load progress and the
// streaming thread's refill.
#include "ProSamplerPart.h"

#include "AudioFactory.h"
#include "CellOscillator.h"
#include "DeferredDeletionQueue.h"
#include "EmbeddedProgram.h"
#include "File/FileContext.h"
#include "ForeignPrograms.h"
#include "LoaderProgramDoc.h"
#include "LoaderThread.h"
#include "Folders.h"
#include "ProgramDimensionMap.h"
#include "ProgramFileType.h"
#include "ProgramText.h"
#include "RexProgram.h"
#include "SampleConversion.h"
#include "SamplerFiles.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/ProgramDoc.h"
#include "dorvDoc/ProgramFileHelpers.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace Pellory {

namespace P = SamplerParameters;

namespace {

constexpr uint32_t kSegmentBit = 0x2000;

ref_ptr<QeltProgramDoc> namedEmptyProgram(const QString& name, bool withDimensions = true)
{
    ref_ptr<QeltProgramDoc> program(new QeltProgramDoc);
    if (withDimensions)
        program->addDefaultDimensions();
    program->setName(name);
    return program;
}

// A stored path as a path here: "X:/Program Files/..." (either slash) lies
// under the program-files folder; other drive or network paths, and steps
// out of that folder, give an empty path.
QString localProgramPath(QString path)
{
    path.replace('\\', '/');
    static const QRegularExpression programFiles(QStringLiteral("^[A-Za-z]:/Program Files/(.*)$"),
                                                 QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = programFiles.match(path); m.hasMatch()) {
        const QString rest = m.captured(1);
        if (rest.split('/').contains(QStringLiteral("..")))
            return QString();
        return QString::fromStdString(zel::platform::programFilesFolder()) + '/' + rest;
    }
    if (path.startsWith(QStringLiteral("//")) || QRegularExpression(QStringLiteral("^[A-Za-z]:")).match(path).hasMatch())
        return QString();
    return path;
}

// Restores the content folder when a load ends, also by an exception.
class ContentFolderScope {
public:
    explicit ContentFolderScope(const QString& folder) : _saved(FileContext::instance().contentFolder)
    {
        FileContext::instance().setContentPath(folder);
    }
    ~ContentFolderScope() { FileContext::instance().contentFolder = _saved; }
    ContentFolderScope(const ContentFolderScope&) = delete;
    ContentFolderScope& operator=(const ContentFolderScope&) = delete;

private:
    QString _saved;
};

ref_ptr<QeltProgramDoc> programFromAudioFile(const QString& path)
{
    AudioFactory* factory = FileContext::instance().audioFactory.get();
    if (!factory)
        return nullptr;
    AudioFileRef file(factory->openAudioFile(path, true, true));
    if (!file)
        return nullptr;
    ref_ptr<SegmentDoc> segment = SegmentDoc::createFromAudioFile(file.get(), 0, -1);
    if (!segment)
        return nullptr;
    ref_ptr<QeltProgramDoc> program = QeltProgramDoc::createWithDefaultDimensions();
    ref_ptr<CellDoc> cell = program->createCell();
    cell->setSegmentWithLoopAndDetune(segment);
    program->insertCell(cell, 0);
    program->setName(QFileInfo(path).completeBaseName());
    return program;
}

// A loop or crossfade change of a segment reaches its stream segment when
// the merged segment is current; any other change of a current merged
// segment makes the loader build it again.
bool applyToStreamSegment(ObservedSubject* subject, Event* event)
{
    auto* segment = dynamic_cast<SegmentDoc*>(subject);
    if (!segment)
        return false;
    const ref_ptr<MergedSegmentDoc> merged = segment->MergedSegment();
    if (!merged || merged->stale.load(std::memory_order_acquire))
        return false;
    const auto* range = dynamic_cast<SegmentRangeChangedEvent*>(event);
    const bool applies =
        (range && range->index == SegmentDoc::LoopRange) || dynamic_cast<SampleCrossFadeChangedEvent*>(event);
    const ref_ptr<MergedSegmentStream>& stream = merged->streamSegment();
    if (!stream || !applies) {
        merged->markOutdated();
        return false;
    }
    stream->setRegions(SegmentDocStreamSource(ref_ptr<SegmentDoc>(segment)).ranges());
    stream->markOtherMergedSegments(merged.get());
    return true;
}

} // namespace

// --- idle step ------------------------------------------------------------------------

void ProSamplerPart::idle()
{
    // 1. Parameter values stored by other threads reach the observer.
    qxDSP::idle();
    // A released program may hold the last reference to a stream segment
    // a refill pass reads: released between passes.
    StreamingThread::instance().drainBetweenPasses(samplerDeletionQueue());
    _freeRetiredMap();
    // 2.-3. Deferred maintenance.
    if (_rebuildDimensionMap.load() && _program)
        _buildDimensionMap();
    if (_reloadSegments.load())
        abortLoading();
    // 4.-9. At most one load per idle tick in the process.
    if (programLoadGate.load()) {
        const bool fromData = _dataChanged.exchange(false);
        const bool fromName = _nameChanged.exchange(false);
        if (fromData || fromName) {
            programLoadGate = false;
            _programTextDirty = true;
            _loading = true;
            _installProgram(nullptr);
            _loadRequested(fromData, fromName);
            _loading = false;
            ++programLoadCount;
        }
        // 10. Never without a program once the gate was open.
        if (!_program)
            _installProgram(namedEmptyProgram(QStringLiteral("Sampler")));
    }
}

void ProSamplerPart::_loadRequested(bool fromData, bool fromName)
{
    if (fromData && !_multiSampleData.isEmpty()) {
        ref_ptr<QeltProgramDoc> program;
        // A damaged text decodes to nothing: a failed load, not an empty program.
        const QByteArray xml = decodeProgramText(_multiSampleData);
        if (!xml.isEmpty()) {
            SampleFileLoadLock load;
            ref_ptr<QeltProgramDoc> read(new QeltProgramDoc);
            if (loadXMLfromMemoryRef(read, xml, "QeltProgram") == 0)
                program = read;
        }
        _installProgram(program ? program : namedEmptyProgram(QStringLiteral("Sampler: load failed")));
        // The stored text stays the patch's program until the program is
        // edited, also when it failed to load.
        _programTextDirty = false;
        return;
    }
    if (fromName && !_multiSampleName.isEmpty()) {
        const QString path = QString::fromUtf8(_multiSampleName.constData()); // up to the first NUL
        const QString local = localProgramPath(path);
        ref_ptr<QeltProgramDoc> program = local.isEmpty() ? nullptr : _loadProgramFile(local);
        if (!program) {
            program = QeltProgramDoc::createWithDefaultDimensions();
            const QString name = QFileInfo(QString(path).replace('\\', '/')).completeBaseName();
            program->setName(name + QStringLiteral(": load failed"));
        }
        _installProgram(program);
    }
}

ref_ptr<QeltProgramDoc> ProSamplerPart::_loadProgramFile(const QString& sourcePath)
{
    ContentFolderScope content(QFileInfo(sourcePath).absolutePath());
    QString path = sourcePath;
    QByteArray type = getFileType(path);
    if (isMultiFileSource(path, type)) {
        const QString target = conversionTargetPath(path);
        if (convertToSampleFile(path, target) == 0) {
            path = target;
            type = getFileType(path);
        }
    }
    auto copied = [](ref_ptr<QeltProgramDoc> program) { return program ? program->copyTo(nullptr) : nullptr; };
    if (type == "Program") {
        ref_ptr<ProgramDoc> keygroups(new ProgramDoc);
        return loadXMLfromFileRef(keygroups, "Program", path) == 0 ? QeltProgramDoc::createFromProgramDoc(*keygroups)
                                                                   : nullptr;
    }
    if (type == "QeltProgram") {
        ref_ptr<QeltProgramDoc> program(new QeltProgramDoc);
        return loadXMLfromFileRef(program, "QeltProgram", path) == 0 ? copied(program) : nullptr;
    }
    if (type == "ZelProgram")
        return copied(loadEmbeddedProgram(path));
    if (type == "Halion")
        return readHalionProgram(path);
    if (type == "EXS")
        return nullptr;
    if (type.startsWith("Kontakt"))
        return importKontaktProgram(path, KontaktSource{QFileInfo(path).absolutePath(), QString()});
    if (type == "Talmaro")
        return nullptr;
    if (type == "Wave" || type == "AIFF")
        return programFromAudioFile(path);
    if (type == "Rex2" || type == "Rex")
        return createProgramFromRexFile(path);
    return nullptr;
}

// --- installation and maps ------------------------------------------------------------

void ProSamplerPart::_installProgram(ref_ptr<QeltProgramDoc> program)
{
    if (program == _program)
        return;
    LoaderThread* loader = loaderThreadInstance();
    if (_program) {
        if (loader && _loaderProgram)
            loader->removeProgram(_loaderProgram.get());
        _loaderProgram = nullptr;
        _program->detach(this);
        _program->clear();
        // The map the audio thread plays holds its own reference: the ring
        // (or this thread) releases this one.
        ref_ptr<ref_base> old(_program.get());
        _program = nullptr;
        samplerDeletionQueue().push(old);
    }
    // _lastCell belongs to the audio thread: it lets go of the old
    // program's cell at its next voice start.
    _program = std::move(program);
    if (_program) {
        _maxChannels = _program->maxChannels();
        _loaderProgram = new LoaderProgramDoc(_program);
        if (loader)
            loader->addProgram(_loaderProgram.get());
        _program->attach(this);
        _buildDimensionMap();
    }
    _programTextDirty = true;
}

void ProSamplerPart::_freeRetiredMap()
{
    delete _retiredDimensionMap.exchange(nullptr, std::memory_order_acq_rel);
}

void ProSamplerPart::_buildDimensionMap()
{
    if (!_program)
        return;
    _rebuildDimensionMap = false;
    QVector<QString> names;
    for (const DimensionDescription& d : _program->Dimensions())
        if (d.isPlaybackDimension)
            names.append(d.name);
    auto* map = new ProgramDimensionMap(_program);
    map->update(names);
    _freeRetiredMap();
    delete _pendingDimensionMap.exchange(nullptr, std::memory_order_acq_rel); // never taken
    _pendingDimensionMap.store(map, std::memory_order_release);
}

// --- program state --------------------------------------------------------------------

void ProSamplerPart::abortLoading()
{
    if (!_program)
        return;
    for (const ref_ptr<CellDoc>& cell : _program->Cells())
        if (const ref_ptr<SegmentDoc>& segment = cell->Segment())
            if (ref_ptr<MergedSegmentDoc> merged = segment->MergedSegment())
                merged->stale.store(true, std::memory_order_release);
    _reloadSegments = false;
}

int32_t ProSamplerPart::loadProgress() const
{
    if (!_program)
        return 0;
    if (_program->Cells().empty())
        return -1;
    int32_t missing = 0;
    bool failed = false;
    for (const ref_ptr<CellDoc>& cell : _program->Cells()) {
        const ref_ptr<SegmentDoc>& segment = cell->Segment();
        if (!segment)
            continue;
        missing += countAlgFiles(*segment) > 0 ? 1 : 0;
        failed = failed || segment->loadState.load() == LoaderSegment::kUnreadable;
    }
    return missing != 0 ? missing : (failed ? -1 : 0);
}

ErrorCode ProSamplerPart::handle(ObservedSubject*, Event* event)
{
    if (!_program) {
        _programTextDirty = true;
        return 0;
    }
    _maxChannels = _program->maxChannels();
    bool loadStateOnly = false;
    if (auto* change = dynamic_cast<ChildChangedEvent*>(event)) {
        Event* inner = change->childEvent;
        if (auto* param = dynamic_cast<CellDocParamChangedEvent*>(inner)) {
            _cellChangeFlags.fetch_or(P::changeMask(param->index), std::memory_order_relaxed);
            return 0;
        }
        if (auto* cellChange = dynamic_cast<ChildChangedEvent*>(inner)) {
            if (dynamic_cast<SegmentLoadStateChangedEvent*>(cellChange->childEvent))
                loadStateOnly = true;
            else if (applyToStreamSegment(cellChange->child, cellChange->childEvent))
                _cellChangeFlags.fetch_or(kSegmentBit, std::memory_order_relaxed);
        }
    } else if (dynamic_cast<QeltProgramPreloadFactorChangedEvent*>(event)) {
        _reloadSegments = true;
    } else if (auto* removed = dynamic_cast<CellRemovedEvent*>(event)) {
        if (removed->cell && removed->cell->Segment())
            removed->cell->Segment()->setMergedSegment(nullptr);
    }
    _rebuildDimensionMap = true;
    if (!loadStateOnly)
        _programTextDirty = true;
    return 0;
}

// --- streaming thread -----------------------------------------------------------------

void ProSamplerPart::refillStreams() { _streamRecords.refill(); }

} // namespace Pellory
