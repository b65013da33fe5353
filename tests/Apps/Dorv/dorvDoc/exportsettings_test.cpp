// Export preferences: the file type, rate and sample format they choose
// for a segment, what they hand to the export's option record, and the
// settings store.

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>

#include "dorvDoc/CellDoc.h"
#include "dorvDoc/ExportProgramSettings.h"
#include "dorvDoc/ExportSettings.h"
#include "segmentfixtures.h"

namespace exportsettings_test {

using namespace dorvtest;

namespace {

// Every segment this fixture builds is two-channel, 100 frames at 44100, and named sf<format>.
// They differ only in the SampleFormat header value.
class ExportPreferences : public ::testing::Test {
protected:
    ref_ptr<SegmentDoc> segment(int sampleFormat)
    {
        return segmentOver(files, QString("sf%1").arg(sampleFormat),
                           "Channels=2\nLength=100\nSampleRate=44100\nSampleFormat=" + QByteArray::number(sampleFormat));
    }
    TestSamples files;
};

TEST_F(ExportPreferences, FormatForASegment)
{
    ref_ptr<SegmentDoc> s16 = segment(1);
    // A default-constructed segment with no file behind it, used for the no-region case.
    ref_ptr<SegmentDoc> none(new SegmentDoc);
    // The cases show the precedence. Nonzero compression wins; next, type 2 gives wave even with
    // format 1; next, format 1 gives aiff; otherwise wave. Bits 24 and 32 pick sample format 2 and
    // bits 8 picks 1. Bits 0 takes the segment's format 1, reported as 16 bits. Samplerate 0 keeps
    // the segment's 44100.
    const struct {
        const char* what;
        int32_t compression, type, format, bits, samplerate;
        SegmentDoc* seg;
        const char* name;
        int sampleFormat;
        const char* bitsPerSample;
        int frequency;
    } cases[] = {
        {"compression wins", 1, 0, 1, 0, 0, s16.get(), "Compressed audio", 1, "16", 44100},
        {"type 2 is wave", 0, 2, 1, 0, 48000, s16.get(), "Linear Wave", 1, "16", 48000},
        {"format 1 is aiff", 0, 0, 1, 0, 0, s16.get(), "Linear Aiff", 1, "16", 44100},
        {"otherwise wave", 0, 0, 0, 0, 0, s16.get(), "Linear Wave", 1, "16", 44100},
        {"bits 24", 0, 0, 0, 24, 0, s16.get(), "Linear Wave", 2, "24", 44100},
        {"bits 32", 0, 0, 0, 32, 0, s16.get(), "Linear Wave", 2, "32", 44100},
        {"bits 8", 0, 0, 0, 8, 0, s16.get(), "Linear Wave", 1, "8", 44100},
        {"no region", 0, 0, 0, 0, 0, none.get(), "Linear Wave", 1, "0", none->SampleRate()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExportSettings prefs;
        prefs.compression = c.compression;
        prefs.type = c.type;
        prefs.format = c.format;
        prefs.bits = c.bits;
        prefs.samplerate = c.samplerate;
        // The map passed in is merged into the header values next to bitsPerSample, and the dither
        // check below reads it back.
        const AudioFormat f = prefs.audioFormat(*c.seg, {{"dither", "1"}});
        EXPECT_EQ(f.formatName, c.name);
        EXPECT_EQ(f.sampleFormat, c.sampleFormat);
        EXPECT_EQ(f.channels, c.seg->Channels);
        EXPECT_EQ(f.frequency, c.frequency);
        ASSERT_TRUE(f.headerValues);
        EXPECT_EQ(f.headerValues->at("bitsPerSample"), c.bitsPerSample);
        EXPECT_EQ(f.headerValues->at("dither"), "1");
    }
}

TEST_F(ExportPreferences, AppliedToTheExportOptions)
{
    ref_ptr<SegmentDoc> s16 = segment(1);
    ref_ptr<SegmentDoc> s24 = segment(2);
    ref_ptr<CellDoc> looping(new CellDoc);
    looping->setParam(CellDoc::eCellLoopMode, 0.5f);
    ref_ptr<CellDoc> off(new CellDoc);
    off->setParam(CellDoc::eCellLoopMode, 0.0f);
    // bitsCode follows explicit bits, 24 to 1 and 16 to 0; with bits 0 it follows the segment's
    // own depth. loopMarkers is set only for a cell whose loop-mode parameter is nonzero, and
    // never for a null cell or a value of 0.
    const struct {
        const char* what;
        int32_t bits;
        SegmentDoc* seg;
        CellDoc* cell;
        int32_t bitsCode;
        bool loopMarkers;
    } cases[] = {
        {"bits 0 over a 24-bit file", 0, s24.get(), nullptr, 1, false},
        {"bits 0 over a 16-bit file", 0, s16.get(), looping.get(), 0, true},
        {"bits 24", 24, s16.get(), off.get(), 1, false},
        {"bits 16", 16, s24.get(), nullptr, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExportSettings prefs;
        prefs.bits = c.bits;
        prefs.type = 0;
        prefs.format = 1;
        prefs.path = "Samples";
        prefs.samplerate = 44100;
        prefs.trim = true;
        ExportProgramSettings s;
        // Preset to 3, so each case shows that applyTo writes the code rather than leaving it
        // alone.
        s.bitsCode = 3;
        prefs.applyTo(s, *c.seg, c.cell);
        EXPECT_EQ(s.bitsCode, c.bitsCode);
        EXPECT_EQ(s.loopMarkers, c.loopMarkers);
        EXPECT_EQ(s.aiff, 1);
        EXPECT_EQ(s.path, "Samples");
        EXPECT_FALSE(s.variationGain);
        EXPECT_TRUE(s.writeSampleInfo);
        EXPECT_TRUE(s.trim);
        EXPECT_EQ(s.sampleRate, 44100);
        EXPECT_EQ(s.sampleNamePattern, "%T");
    }
}

TEST_F(ExportPreferences, ReadFromTheSettingsStore)
{
    QTemporaryDir config;
    // Points user-scope native settings at the temporary directory, so the test reads and writes
    // none of the user's real settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    {
        QSettings store;
        store.beginGroup("Export");
        store.setValue("bits", 24);
        store.setValue("path", "Out");
        store.setValue("trim", true);
    }
    ExportSettings prefs;
    prefs.bits = 16;
    prefs.samplerate = 96000;
    prefs.read(); // empty group: nothing
    EXPECT_EQ(prefs.bits, 16);
    EXPECT_TRUE(prefs.path.isEmpty());

    prefs.group = "Export";
    // With the group set, each key found in the store replaces its field.
    prefs.read();
    EXPECT_EQ(prefs.bits, 24);
    EXPECT_EQ(prefs.path, "Out");
    EXPECT_TRUE(prefs.trim);
    EXPECT_EQ(prefs.samplerate, 96000); // absent: kept
}

} // namespace

} // namespace exportsettings_test
