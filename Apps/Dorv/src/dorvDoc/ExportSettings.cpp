/*
 * Export preferences are kept in the application's settings store and converted for one segment.
 * read loads the fields, and audioFormat picks the file type, rate, channel count and sample
 * format. applyTo copies the preferences into the program export's settings.
 * copyExportedSegmentLayout reuses the program export's layout copy, taking only trim from the
 * preferences.
 */
#include "dorvDoc/ExportSettings.h"

#include <QSettings>

#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/FileContext.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/ExportLayout.h"
#include "dorvDoc/ExportProgramSettings.h"
#include "dorvDoc/ProgramFileHelpers.h"
#include "dorvDoc/SegmentDoc.h"

void ExportSettings::read()
{
    if (group.isEmpty())
        return;
    QSettings store;
    store.beginGroup(group);
    // Each key defaults to the field's current value, so a missing key leaves that field
    // unchanged.
    defExtension = store.value("defExtension", defExtension).toString();
    folder = store.value("folder", folder).toString();
    path = store.value("path", path).toString();
    keepPath = store.value("keepPath", keepPath).toString();
    format = store.value("format", format).toInt();
    compression = store.value("compression", compression).toInt();
    samplerate = store.value("samplerate", samplerate).toInt();
    bits = store.value("bits", bits).toInt();
    type = store.value("type", type).toInt();
    trim = store.value("trim", trim).toBool();
    maxFileSize = store.value("maxFileSize", maxFileSize).toInt();
    store.endGroup();
}

AudioFormat ExportSettings::audioFormat(SegmentDoc& segment, std::map<QByteArray, QByteArray> options) const
{
    QByteArray name = "Linear Wave";
    QByteArray extension = ".wav";
    // Compression wins over Aiff. Aiff needs format 1 and a type other than 2, and every other
    // combination gives Wave.
    if (compression != 0) {
        name = "Compressed audio";
        extension = ".q2ca";
    } else if (type != 2 && format == 1) {
        name = "Linear Aiff";
        extension = ".aiff.aif";
    }
    const AudioFactory* factory = FileContext::instance().audioFactory.get();
    // Without a factory, or without a registered record of that name, the record is built from the
    // name and extension alone.
    AudioFormat f = factory ? factory->findFormat(name).value_or(AudioFormat(nullptr, name, extension, 0))
                            : AudioFormat(nullptr, name, extension, 0);
    f.frequency = samplerate != 0 ? samplerate : segment.SampleRate();
    f.channels = int16_t(segment.Channels);
    // An explicit depth gives code 2 above 16 bits and 1 otherwise (20 bits gives 2 and "20").
    // Without one, the first region's file decides: codes 0, 1 and 2 give 8, 16 and 24 bits, and
    // any other code gives 32. With no region or file, the result is code 1 and "0".
    if (bits != 0) {
        f.sampleFormat = bits > 16 ? 2 : 1;
        options["bitsPerSample"] = QByteArray::number(bits);
    } else if (const ::Region* first = segment.Region(0); first && first->file) {
        const int8_t sf = first->file->format.sampleFormat;
        f.sampleFormat = sf;
        options["bitsPerSample"] = sf == 0 ? "8" : sf == 1 ? "16" : sf == 2 ? "24" : "32";
    } else {
        f.sampleFormat = 1;
        options["bitsPerSample"] = "0";
    }
    f.headerValues = std::make_shared<const std::map<QByteArray, QByteArray>>(std::move(options));
    return f;
}

void ExportSettings::applyTo(ExportProgramSettings& s, SegmentDoc& segment, const CellDoc* cell) const
{
    // This uses the same Aiff rule as audioFormat.
    s.aiff = type != 2 && format == 1 ? 1 : 0;
    s.path = path;
    s.variationGain = false;
    s.dither = false;
    s.skipExisting = false;
    s.trim = trim;
    s.writeSampleInfo = true;
    // Loop markers are only ever switched on here; without a looping cell the field keeps its
    // earlier value.
    if (cell && cell->param(CellDoc::eCellLoopMode) >= 0.5f)
        s.loopMarkers = true;
    // bitsCode is 1 above 16 bits and 0 for any other non-zero value; with 0 bits, the segment's
    // widest sample decides.
    if (bits > 16)
        s.bitsCode = 1;
    else if (bits != 0)
        s.bitsCode = 0;
    else
        s.bitsCode = maxSampleBits(segment) > 16 ? 1 : 0;
    // A value of 0 is copied as well and means the segment's own rate.
    s.sampleRate = samplerate;
    s.sampleNamePattern = QStringLiteral("%T");
}

void copyExportedSegmentLayout(ref_ptr<SegmentDoc> target, ref_ptr<SegmentDoc> source, const ExportSettings& prefs)
{
    // Every field other than trim keeps its default.
    ExportProgramSettings settings;
    settings.trim = prefs.trim;
    copySegmentLayout(std::move(target), std::move(source), settings);
}
