#pragma once
#include <QString>
#include <cstdint>

// The options of a program export into audio files, with their defaults.
// Fields named reserved... are kept for the record's layout and read by
// nothing here.
struct ExportProgramSettings {
    QString reservedText1;
    QString programNamePattern = QStringLiteral("Program %R");
    int32_t reservedInt1 = 0;
    int32_t splitChannels = 0; // not 0: one mono file per exported channel
    int32_t reservedInt2 = 0;
    QString sampleNamePattern = QStringLiteral("%i-%y-%N-%l-%v-%R");
    QString path;
    QString reservedText2;
    bool processSegment = true; // the segment's own processing; false: resampling only
    bool segmentEffects = true;
    bool programEffects = true;
    bool variationGain = true;
    bool keygroupGain = false;
    bool programGain = false;
    bool programMixer = false;
    bool dither = false;
    bool releaseGain = false;
    bool reservedFlag1 = true;
    bool trim = true; // from the attack start to the release end
    bool writeFull = true;
    bool writeRelease = false;
    bool writeLoop = false;
    QString fullSuffix = QStringLiteral("full"); // replaces "%R" in the output names
    QString loopSuffix = QStringLiteral("loop");
    QString releaseSuffix = QStringLiteral("rel");
    bool reservedFlag2 = true;
    int32_t reservedFileSize = 1000000000;
    bool reservedFlag3 = false;
    bool reservedFlag4 = true;
    int32_t reservedInts[4] = {0, 127, -1, 0};
    int32_t reservedInt3 = 15;
    bool reservedFlag5 = true;
    bool skipExisting = false;
    bool mixIntoExisting = false;
    bool reservedFlag6 = false;
    int32_t sampleRate = 48000; // output rate; 0: the segment's own
    int32_t aiff = 0;
    bool roundMarker = true; // loop positions in whole frames
    bool writeSampleInfo = false;
    bool loopMarkers = false;
    int32_t reservedInt4 = 0;
    int32_t bitsCode = 1;
    int32_t channelMask = -1; // bit n: channel n; -1: all
    // Read options of the loop-position mapping kept: 0 and 1 (volume and
    // envelope), 5 (effect stack).
    bool keepReadOptions01 = false;
    bool keepReadOption5 = false;
    int32_t loopMode = 0; // 1: no loops
};
