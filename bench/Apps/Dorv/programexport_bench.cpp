// Program export of a 10 s stereo segment through the program's effect
// stack (one effect, bypassed: no effect processors are built in) into a
// memory file; items are frames.
#include <benchmark/benchmark.h>

#include "File/AudioFactory.h"
#include "File/FileContext.h"
#include "File/MemoryFile.h"
#include "dorvDoc/EffectDoc.h"
#include "dorvDoc/ExportProgramSettings.h"
#include "dorvDoc/ProgramExport.h"
#include "testsamplefile.h"

namespace {

void BM_ExportHalionSample(benchmark::State& state)
{
    // A function-local static, so the memory file types are registered once per process however
    // often the benchmark is set up; the result is kept but not checked.
    static const bool registered = FileContext::instance().audioFactory->registerFileTypes(&memFileTypeAt, "") == 0;
    (void)registered;
    dorvtest::TestSamples files;
    // 441000 frames at the test sample's 44100 Hz make the 10 s segment, and this count is what
    // each iteration adds to items.
    const int32_t length = 441000;
    ref_ptr<SegmentDoc> segment(new SegmentDoc);
    segment->_insertRegion(
        0, files.write("export", "Channels=2\nLength=" + QByteArray::number(length) + "\nSampleRate=44100\nSineHz=440"),
        0, -1);
    ref_ptr<ProgramDoc> program(new ProgramDoc);
    ref_ptr<EffectDoc> effect(new EffectDoc);
    effect->bypass = true;
    program->EffectStack()->insertEffect(0, effect);
    ref_ptr<KeyGroupDoc> group(new KeyGroupDoc);
    ref_ptr<LayerDoc> layer(new LayerDoc);
    ref_ptr<VariationDoc> variation(new VariationDoc);
    variation->setSegment(segment);
    ExportProgramSettings settings;
    settings.sampleRate = 0;
    settings.trim = false;
    // Output format named "Memory File" at 44100 Hz with 2 channels, the same rate and channel
    // count as the source segment.
    AudioFormat format("Memory File", 44100, 2, 4, 0);
    QTemporaryDir folder;
    const QString out = folder.filePath("%R.mem");
    for (auto _ : state) {
        // Files left by the previous export are cleared before each run, and once more after the
        // loop.
        clearExportCreatedFiles();
        if (exportHalionSample(program, group, layer, variation, segment, out, settings, 0, &format) != 0) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("export failed");
            break;
        }
    }
    clearExportCreatedFiles();
    state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_ExportHalionSample)->Unit(benchmark::kMillisecond);

} // namespace
