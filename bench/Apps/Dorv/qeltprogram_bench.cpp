// The program text of a 700-cell program (7 layers x 100 keys, a segment
// each): writing it and reading it into a new program; items are cells.
#include <benchmark/benchmark.h>

#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"

namespace {

constexpr int kCells = 700;

// Cell i plays key i % 100 in layer i / 100, so 700 cells give 7 layers of 100 keys; i = 250 is
// key 50 in layer 2, spanning 36 to 53 on dimension 1.
ref_ptr<QeltProgramDoc> bigProgram()
{
    ref_ptr<QeltProgramDoc> p = QeltProgramDoc::createWithDefaultDimensions();
    for (int i = 0; i < kCells; ++i) {
        const int key = i % 100, layer = i / 100;
        ref_ptr<SegmentDoc> s(new SegmentDoc);
        s->Tags()->setBaseKey(key);
        ref_ptr<CellDoc> c = p->createCell();
        c->setDimensionRange(0, key, key, 0, 0);
        c->setDimensionRange(1, layer * 18, layer * 18 + 17, 0, 0);
        c->setSegment(s);
        // A distinct parameter value per cell, from 0.4 up to 1.099 for i = 699.
        c->setParam(1, 0.4f + 0.001f * float(i));
        const int32_t k = p->insertCell(c, -1);
        // The index returned by insertCell picks the folder: odd layers go to /Hard and even ones
        // to /Soft.
        p->setCellFolder(k, layer % 2 ? "/Hard" : "/Soft");
    }
    return p;
}

void BM_ProgramWrite(benchmark::State& state)
{
    ref_ptr<QeltProgramDoc> p = bigProgram();
    for (auto _ : state)
        benchmark::DoNotOptimize(saveXMLtoMemory(p));
    state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_ProgramWrite)->Unit(benchmark::kMillisecond);

void BM_ProgramRead(benchmark::State& state)
{
    // The text is written once, outside the timed loop, so only parsing is measured.
    const QByteArray text = saveXMLtoMemory(bigProgram());
    for (auto _ : state) {
        // A new document each iteration, so every read starts from an empty program.
        ref_ptr<QeltProgramDoc> read(new QeltProgramDoc);
        benchmark::DoNotOptimize(loadXMLfromMemoryRef(read, text, "QeltProgram"));
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_ProgramRead)->Unit(benchmark::kMillisecond);

} // namespace
