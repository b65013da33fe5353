#pragma once
#include "zelRandom.h"

#include <QImage>
#include <QThread>

#include <atomic>

// Desaturates a picture to a fifth of its saturation (alpha-0 pixels stay),
// blurs it and, on r % 6 of one draw of rng, darkens it: 0 two opposite
// corners, 1 a vignette, else nothing. Any thread.
QImage makeBlurredBackground(QImage image, zel::Random15& rng);
// One 5 x 5 pass into a new ARGB32 image; the 4 bytes of a pixel are averaged
// alike. Pictures that are null, empty or not 4 bytes a pixel stay as they are.
void blurImage(QImage& image);

// Blurs one picture beside the GUI thread and hands the result back by
// signal; created on the GUI thread, deletes itself there after run.
class BlurThread : public QThread {
    Q_OBJECT
public:
    explicit BlurThread(QImage picture);
    ~BlurThread() override;
    // Thread objects not yet deleted (running, or waiting for their deletion).
    static int liveCount() { return live.load(std::memory_order_acquire); }

    QImage image;

Q_SIGNALS:
    void imageGenerated(QImage result);

protected:
    void run() override;

private:
    static inline std::atomic<int> live{0};
    // The local time of day in milliseconds when the thread object was made;
    // taken on the GUI thread, where the time zone is read.
    const uint32_t seed;
};
