#pragma once
#include <QImage>
#include <QString>

#include <functional>

// The piano editor's images: dials, switches with their value maps, keys,
// automation lights, footer, setup page, loading bar, background, logo and
// the play page's lettered labels (at scale 1 and 2, in the font file
// given). False when the font does not load.
bool drawBrevandoSet(const QString& fontFile, const std::function<void(const QString&, const QImage&)>& save);
