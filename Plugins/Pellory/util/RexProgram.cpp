/*
 * Builds a sampler program from a REX loop. The loop is loaded once to read its slice markers and
 * converted into a plain sample file next to the project. That file is then opened, and each slice
 * becomes a cell over its frame range, on one key per slice from kFirstSliceKey up. The slice
 * frames come from the loaded loop while the cells refer to the converted file, so both must share
 * the same frame positions.
 */
#include "RexProgram.h"

#include "File/AudioFactory.h"
#include "File/FileContext.h"
#include "RexLoop.h"
#include "SampleConversion.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"

#include <QFileInfo>

namespace {

// Slice i goes on key 24 + i, so the 92-slice maximum ends on key 115.
constexpr int kFirstSliceKey = 24;
enum : int32_t { eCellAmpLevel = 77 };

// Low, then high, each only when it differs.
void setRange(CellDoc& cell, int32_t index, int32_t low, int32_t high)
{
    // The range is copied before either call, so the fades and the old bounds used in the first
    // call are those from before the change.
    const DimensionRange r = cell.Ranges()[size_t(index)];
    cell.setDimensionRange(index, low, r.max, r.fadeMin, r.fadeMax);
    cell.setDimensionRange(index, low, high, r.fadeMin, r.fadeMax);
}

} // namespace

ref_ptr<CellDoc> createSliceCell(const QeltProgramDoc& program, AudioFile* file, int key, int32_t start,
                                 int32_t length, const QString& name)
{
    ref_ptr<SegmentDoc> segment = SegmentDoc::createFromAudioFile(file, start, length);
    if (segment) {
        segment->Tags()->setBaseKey(key);
        segment->setLoopXFade(length, length, 0.0, 0.0, 0.0);
        segment->_setTitle(name);
    }
    ref_ptr<CellDoc> cell = program.createCell();
    // The first dimension is narrowed to the single key and the second is opened to 0..127, each
    // only if the cell has that dimension.
    if (!cell->Ranges().empty())
        setRange(*cell, 0, key, key);
    if (cell->Ranges().size() >= 2)
        setRange(*cell, 1, 0, 127);
    cell->setParam(CellDoc::eCellLoopMode, 0.0f);
    cell->setParam(CellDoc::eCellDetune, 0.5f);
    cell->setParam(eCellAmpLevel, 1.0f);
    cell->setSegment(segment);
    return cell;
}

ref_ptr<QeltProgramDoc> createProgramFromRexFile(const QString& path)
{
    RexLoop loop(path);
    // Checked before conversion, so nothing is written for a loop that is refused.
    if (!loop.sample || loop.sample->markerCount > kMaxRexSlices)
        return nullptr;
    const QString target = conversionTargetPath(path);
    if (convertToSampleFile(path, target) != 0)
        return nullptr;

    ref_ptr<QeltProgramDoc> program(new QeltProgramDoc);
    program->addDefaultDimensions();
    const QString base = QFileInfo(path).completeBaseName();
    program->setName(base);
    AudioFactory* registry = FileContext::instance().audioFactory.get();
    // When no factory is set or the file does not open, the loop below still runs and creates
    // cells with a null file.
    AudioFileRef file(registry ? registry->openAudioFile(target, true, true) : nullptr);

    const Zel::Q2::Sample& s = *loop.sample;
    for (int i = 0; i < s.markerCount; ++i) {
        const int32_t start = s.markers[size_t(i)].frame;
        // A slice stops two frames before the next marker, while the last one runs to the end of
        // the sample. With markers at 0 and 1000, slice 1 covers 0..998 with length 998.
        const int32_t end = i == s.markerCount - 1 ? s.frames : s.markers[size_t(i) + 1].frame - 2;
        // The number is padded with zeros to two digits: base "Loop" gives "Loop 01" for i = 0 and
        // "Loop 10" for i = 9.
        const QString name = base + ' ' + QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        program->insertCell(createSliceCell(*program, file.get(), kFirstSliceKey + i, start, end - start, name), -1);
    }
    return program;
}
