// A page of 50 painted frames: one change of the page marks every frame,
// the flush queues their updates and the pump paints them, each composing
// its image from the page's.

#include "BenchApplication.h"
#include "qxFrame.h"

#include <benchmark/benchmark.h>

namespace {

struct Page {
    Page()
    {
        page.resize(500, 250);
        page.layers[0].fakePixmap = true; // a white page
        for (int i = 0; i < 50; ++i) {
            auto* frame = new qxFrame(&page);
            frame->setGeometry(10 + (i % 10) * 48, 10 + (i / 10) * 46, 40, 40);
            frame->layers[0].fakePixmap = true;
            frame->layers[0].setTransparentFakePixmap(true);
            frame->layers[0].text = QString::number(i);
            frame->layers[0].textAlignment = 4;
        }
        page.show();
        QApplication::processEvents();
    }
    qxFrame page;
};

void BM_RepaintPage(benchmark::State& state)
{
    benchApplication();
    Page p;
    for (auto _ : state) {
        p.page.repaintNow();
        RepaintScheduler::flushRepaints();
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_RepaintPage);

void BM_FlushOnly(benchmark::State& state)
{
    benchApplication();
    Page p;
    for (auto _ : state) {
        p.page.repaintNow();
        RepaintScheduler::flushRepaints();
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 51);
}
BENCHMARK(BM_FlushOnly);

} // namespace
