#pragma once
#include <QString>

class AudioFormat;

// Files that are not programs made into one plain sample file in the
// project folder (the working folder without one). Free functions on the
// caller's thread.

// Project folder + the source's complete base name + the default format's
// first extension, made unique with "[1]", "[2]", ...
QString conversionTargetPath(const QString& sourcePath);
// The source (an audio file the registry opens, or a ".rex"/".rx2" loop) as
// a file of the default format at the target: 0, -984 (target not
// created), -979 (short write; the target is removed), -985 (neither audio
// nor loop; nothing written).
int convertToSampleFile(const QString& sourcePath, const QString& targetPath);
// Raw sample bytes as a 44100 Hz AIFF file: 0, -980 (source unreadable),
// -942 (under 32 bytes), -971 (no channels or bits), -984 (target not
// created), -979 (short write; the target is removed).
int writeAiffFromRawData(const QString& sourcePath, const QString& targetPath, int bits, int channels);

// The default recording format with the creator and extensions of the
// registered type of its name.
AudioFormat defaultTargetFormat();
