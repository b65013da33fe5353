// The blurred shadow of a layer image: its cost per pixel should not grow
// with the blur radius.

#include "qxPixmap.h"

#include <benchmark/benchmark.h>

namespace {

void BM_Shadow(benchmark::State& state)
{
    QImage source(200, 120, QImage::Format_ARGB32_Premultiplied);
    source.fill(0x80402010u);
    const int blur = int(state.range(0));
    const QColor colour(10, 20, 30);
    for (auto _ : state) {
        qxPixmap shadow(source, blur, 200, colour);
        benchmark::DoNotOptimize(shadow.constBits());
    }
    const int64_t pixels = int64_t(200 + 2 * blur) * (120 + 2 * blur);
    state.SetItemsProcessed(state.iterations() * pixels);
}
BENCHMARK(BM_Shadow)->Arg(1)->Arg(8)->Arg(32);

} // namespace
