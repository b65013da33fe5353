/*
 * Layer helpers of FullScreenPage: a new picture goes in front of its layer, and the fade repaints
 * only when the integer intensity changes (position 0.5 gives 127).
 */
#include "TessalinePage.h"

void FullScreenPage::insertPicture(int layer, const QImage& px)
{
    layers[layer].frames.insert(0, qxPixmap(px));
    repaintNow();
}

void FullScreenPage::fadeSharpPicture(qreal position)
{
    const int intensity = int((1.0 - position) * 255);
    if (intensity == layers[0].drawIntensity)
        return;
    layers[0].drawIntensity = intensity;
    repaintNow();
}
