// The background of a full-screen page: one blur pass and the whole
// treatment (desaturation, blur, no gradient) of an editor-sized picture.
#include "BlurThread.h"

#include <benchmark/benchmark.h>

namespace {

QImage picture()
{
    QImage img(860, 452, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgba(x & 255, y & 255, (x ^ y) & 255, 255));
    return img;
}

void BM_BlurPass(benchmark::State& state)
{
    const QImage source = picture();
    for (auto _ : state) {
        QImage img = source;
        blurImage(img);
        benchmark::DoNotOptimize(img.constBits());
    }
    state.SetItemsProcessed(state.iterations() * source.width() * source.height());
}
BENCHMARK(BM_BlurPass)->Unit(benchmark::kMillisecond);

void BM_BlurredBackground(benchmark::State& state)
{
    const QImage source = picture();
    for (auto _ : state) {
        zel::Random15 rng(2); // first draw: 3 modulo 6, no gradient
        QImage img = makeBlurredBackground(source, rng);
        benchmark::DoNotOptimize(img.constBits());
    }
    state.SetItemsProcessed(state.iterations() * source.width() * source.height());
}
BENCHMARK(BM_BlurredBackground)->Unit(benchmark::kMillisecond);

} // namespace
