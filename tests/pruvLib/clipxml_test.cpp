/*
 * Tests how clips are written to and read from XML, first through the single value conversions
 * (equal-power text, colour, creation time, region file names) and then through whole "Clip"
 * elements. The element tests build input text with clipText and regionText, read it with
 * readInto, and inspect written text with childNames, which lists child element names in document
 * order. Global state is shared across tests: the process numeric locale is set once at static
 * initialisation, FoldersScope swaps the relative-path switch and library folders for one block,
 * and path mappings are global, so each test that adds one clears them again. Audio comes from
 * in-memory files made by the ClipXml fixture.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <QBuffer>
#include <QLocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "Doc/ClipXml.h"
#include "Doc/LibraryContext.h"
#include "File/PathMapping.h"
#include "LibraryStateScope.h"
#include "cliptestsupport.h"
#include "markertestsupport.h"

namespace clipxml_test {

namespace {

// The whole program runs under a process locale whose digits are not ASCII,
// set before Qt first reads the locale: stored text must not follow it.
const bool foreignDigits = [] {
    // LC_ALL overrides every LC_* category, so it is removed first; otherwise the LC_NUMERIC
    // setting below would have no effect.
    unsetenv("LC_ALL");
    setenv("LC_NUMERIC", "ar_EG.UTF-8", 1);
    // The true value is asserted in CreationTimeAsIsoLocalTime, which makes that test depend on
    // this initialiser having run.
    return true;
}();

// Sets the relativeClipPaths switch and the library folders for one test.
struct FoldersScope {
    // Each current value is saved before being overwritten, so the destructor can put back exactly
    // what was there, including an empty folder.
    FoldersScope(bool relative, const QString& project, const QString& content)
        : savedRelative(LibrarySwitches::relativeClipPaths.load()),
          savedProject(FileContext::instance().projectFolder),
          savedContent(FileContext::instance().contentFolder)
    {
        LibrarySwitches::relativeClipPaths = relative;
        FileContext::instance().projectFolder = project;
        FileContext::instance().contentFolder = content;
    }
    // Restores the saved switch and folders and then clears all path mappings, not only those
    // added inside the scope; this keeps a mapping such as the one at the end of
    // RegionFileNamesRelativeToTheLibraryFolders from reaching later tests.
    ~FoldersScope()
    {
        LibrarySwitches::relativeClipPaths = savedRelative;
        FileContext::instance().projectFolder = savedProject;
        FileContext::instance().contentFolder = savedContent;
        clearPathMappings();
    }
    bool savedRelative;
    QString savedProject;
    QString savedContent;
};

// Matching of true and false ignores letter case and gives 1.0 and 0.0; a number is read as
// written; other text, including empty text or a number with trailing characters, is refused and
// leaves the value untouched.
TEST(ClipXmlValues, EqualPowerText)
{
    struct Case {
        const char* text;
        bool taken;
        double value;
    };
    const Case cases[] = {
        {"TRUE", true, 1.0}, {"true", true, 1.0}, {"False", true, 0.0}, {"0.25", true, 0.25},
        {"1", true, 1.0},    {"yes", false, 0.5}, {"", false, 0.5},     {"0.25x", false, 0.5},
    };
    for (const Case& k : cases) {
        // The preset 0.5 is the expected value for every refused case, which is how the test sees
        // that refusal does not write.
        double value = 0.5;
        EXPECT_EQ(readEqualPowerText(k.text, value), k.taken) << k.text;
        EXPECT_EQ(value, k.value) << k.text;
    }
}

// Colours are stored as a signed 32-bit number with the alpha byte forced to 0xff in both
// directions, e.g. opaque black 0xff000000 is written as -16777216.
TEST(ClipXmlValues, ColourIsStoredOpaqueAsSignedValue)
{
    EXPECT_EQ(clipColorToXml(0xff000000u), -16777216);
    EXPECT_EQ(clipColorToXml(0x00ff0000u), int32_t(0xffff0000u)); // alpha forced
    EXPECT_EQ(clipColorFromXml(-16777216), 0xff000000u);
    // 16711680 is 0x00ff0000; reading sets the alpha, giving opaque red 0xffff0000.
    EXPECT_EQ(clipColorFromXml(16711680), 0xffff0000u); // red without alpha reads opaque
    // A half-transparent colour loses its alpha on a round trip: 0x80123456 comes back as
    // 0xff123456.
    EXPECT_EQ(clipColorFromXml(clipColorToXml(0x80123456u)), 0xff123456u);
}

TEST(ClipXmlValues, CreationTimeAsIsoLocalTime)
{
    ASSERT_TRUE(foreignDigits);
    // Makes sure the locale really has non-ASCII digits; otherwise an ASCII result below would
    // prove nothing.
    ASSERT_NE(QLocale::system().zeroDigit(), QChar('0')); // the process locale has other digits
    const QDateTime time(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::LocalTime);
    EXPECT_EQ(clipCreationText(time), QByteArray("2024-03-05T07:08:09"));
    // Preset to a different time so that both a successful read and the unchanged value after
    // failed reads can be seen.
    QDateTime read = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime);
    EXPECT_TRUE(readClipCreationText("2024-03-05T07:08:09", read));
    EXPECT_EQ(read, time);
    const QDateTime before = read;
    EXPECT_FALSE(readClipCreationText("", read));
    EXPECT_FALSE(readClipCreationText("not a date", read));
    // Neither empty nor unparsable text changes the time that was already held.
    EXPECT_EQ(read, before);
}

TEST(ClipXmlValues, RegionFileNamesRelativeToTheLibraryFolders)
{
    QTemporaryDir dir;
    const QString project = QDir::cleanPath(dir.path()) + "/Project";
    // The project folder is given without a trailing slash and the content folder with one; the
    // expectations show both are joined to names with exactly one slash.
    const QString content = QDir::cleanPath(dir.path()) + "/Content/";
    {
        FoldersScope scope(true, project, content);
        // Written: a file in the project folder keeps only its name (letter
        // case of the folder ignored); others stay whole.
        EXPECT_EQ(clipRegionFileNameToWrite(project + "/a.wav"), "a.wav");
        EXPECT_EQ(clipRegionFileNameToWrite(project.toUpper() + "/b.wav"), "b.wav");
        // Only files directly in the project folder are shortened; a file in a subfolder keeps its
        // whole path.
        EXPECT_EQ(clipRegionFileNameToWrite(project + "/sub/c.wav"), project + "/sub/c.wav");
        EXPECT_EQ(clipRegionFileNameToWrite(""), "");
        // Read: relative names go into the content folder, without climbing
        // out of it; absolute names stay as stored.
        EXPECT_EQ(clipRegionFileNameFromXml("a.wav"), content + "a.wav");
        EXPECT_EQ(clipRegionFileNameFromXml("sub/a.wav"), content + "sub/a.wav");
        // Leading ".." parts are dropped rather than followed, so the name stays inside the
        // content folder.
        EXPECT_EQ(clipRegionFileNameFromXml("../../etc/a.wav"), content + "a.wav");
        EXPECT_EQ(clipRegionFileNameFromXml("/Applications/Lib/a.wav"), "/Applications/Lib/a.wav");
        // A drive-letter name counts as absolute just like a name starting with a slash.
        EXPECT_EQ(clipRegionFileNameFromXml("C:/Samples/a.wav"), "C:/Samples/a.wav");
    }
    {
        // Without a content folder the project folder serves.
        FoldersScope scope(true, project, "");
        // No slash is added to the content folder, but one is added after the project folder:
        // content + "a.wav" versus project + "/a.wav".
        EXPECT_EQ(clipRegionFileNameFromXml("a.wav"), project + "/a.wav");
    }
    {
        // Switched off (the product): names pass unchanged both ways, apart
        // from the path mappings on writing.
        FoldersScope scope(false, project, content);
        EXPECT_EQ(clipRegionFileNameToWrite(project + "/a.wav"), project + "/a.wav");
        EXPECT_EQ(clipRegionFileNameFromXml("a.wav"), "a.wav");
        // On writing, the mapping replaces the leading project + "/" with "/moved/", even though
        // relative names are switched off.
        addPathMapping(project + "/", "/moved/");
        EXPECT_EQ(clipRegionFileNameToWrite(project + "/a.wav"), "/moved/a.wav");
    }
}

// ------------------------------------------------------------------ the clip element

using cliptest::MemoryFiles;

using markertest::xmlOf;

// Writes only the values that differ from reference, wrapped in a "Clip" element, into an
// in-memory buffer and returns the bytes written.
QByteArray changedXmlOf(ClipDoc& clip, ref_ptr<ClipDoc> reference)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlWriter writer(&buffer);
    writer.startElement("Clip");
    clip.writeChangedAttributes(writer, reference);
    writer.endElement();
    return buffer.data();
}

// Reads the "Clip" element of the text into clip; the code a file load
// would give.
ErrorCode readInto(ClipDoc& clip, const QByteArray& text) { return markertest::readInto(clip, text, "Clip"); }

// The child element names of the first element named name, in order.
std::vector<std::string> childNames(const QByteArray& text, const char* name, int which = 0)
{
    // QBuffer needs a non-const byte array, so the const text is copied first.
    QByteArray copy = text;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    XmlReader reader(&buffer, true);
    // Depth-first search with an explicit stack, starting from the reader's root node.
    std::vector<const Zel::Q2::XmlNode*> stack{reader.root()};
    while (!stack.empty()) {
        const Zel::Q2::XmlNode* node = stack.back();
        stack.pop_back();
        if (!node)
            continue;
        // Short-circuiting means which is counted down only on elements with the wanted name, so
        // which 0 selects the first such element and which 1 the second, as in childNames(changed,
        // "Region", 1).
        if (!node->isAttribute && node->name && std::string(node->name) == name && which-- == 0) {
            std::vector<std::string> names;
            for (const Zel::Q2::XmlNode* c = node->firstChild; c; c = c->next)
                if (!c->isAttribute)
                    names.push_back(c->name);
            return names;
        }
        std::vector<const Zel::Q2::XmlNode*> children;
        for (const Zel::Q2::XmlNode* c = node->firstChild; c; c = c->next)
            children.push_back(c);
        // Children are pushed in reverse so the first child is popped first, which keeps the
        // search and the which count in document order.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    // An empty list means no element of that name, or fewer than which + 1 of them.
    return {};
}

QByteArray clipText(const QByteArray& children)
{
    // Adds the XML declaration and the "Clip" element around the given children.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Clip>" + children + "</Clip>\n";
}

QByteArray regionText(const QString& file, int32_t first, int32_t length, const QByteArray& more = QByteArray())
{
    // Filename, Firstsample and Length always come first; more is appended after them inside the
    // same "Region".
    return "<Region><Filename>" + file.toUtf8() + "</Filename><Firstsample>" + QByteArray::number(first) +
           "</Firstsample><Length>" + QByteArray::number(length) + "</Length>" + more + "</Region>";
}

// a is a mono file of 1000 frames whose sample i holds i; b is a two-channel file of 1000 frames
// holding c - i, so the two files' data differ.
struct ClipXml : testing::Test {
    MemoryFiles files;
    QString a = files.make("a.mem", 1, 1000, [](int32_t, int32_t i) { return float(i); });
    QString b = files.make("b.mem", 2, 1000, [](int32_t c, int32_t i) { return float(c - i); });
};

TEST_F(ClipXml, RoundTripGivesAnEqualClip)
{
    ref_ptr<ClipDoc> clip(new ClipDoc());
    ASSERT_EQ(clip->_insertRegion(0, a, 100, 300), 0);
    ASSERT_EQ(clip->_insertRegion(1, b, 200, 300), 0);
    ASSERT_EQ(clip->_setRegionXFade(0, 64, 32, 1.0, 0.5, 0.25), 0);
    ASSERT_EQ(clip->_setRegionXFade(1, 0, 0, 0.0, 0.0, 0.0), 0);
    ASSERT_EQ(clip->_setRegionGain(0, 0.7f), 0);
    ASSERT_EQ(clip->_setRegionPitch(0, 1.25f), 0);
    ASSERT_EQ(clip->_setRegionReverse(1, true), 0);
    ASSERT_EQ(clip->_setFadeinPosition(5), 0);
    ASSERT_EQ(clip->_setFadeinLength(50), 0);
    ASSERT_EQ(clip->_setFadeinType(3), 0);
    ASSERT_EQ(clip->_setFadeinStretchHor(0.5f), 0);
    ASSERT_EQ(clip->_setFadeinStretchVer(-0.25f), 0);
    ASSERT_EQ(clip->_setFadeoutPosition(7), 0);
    ASSERT_EQ(clip->_setFadeoutLength(60), 0);
    ASSERT_EQ(clip->_setFadeoutType(6), 0);
    ASSERT_EQ(clip->_setFadeoutStretchHor(0.1f), 0);
    ASSERT_EQ(clip->_setFadeoutStretchVer(0.3f), 0);
    ASSERT_EQ(clip->_setGain(0.9f), 0);
    ASSERT_EQ(clip->_setPan(-0.3f), 0);
    // The title holds <, >, & and double quotes, so the round trip also checks that these are
    // escaped on writing and restored on reading.
    ASSERT_EQ(clip->_setTitle("Take <1> & \"more\""), 0);
    // The text includes single quotes and the "]]>" sequence, which must survive being written and
    // read back.
    clip->Text = "Free text with 'quotes' and ]]> end";
    clip->Color = 0xff123456u;
    clip->TextBeforeAudio = true;
    clip->isTake = true;
    clip->Creation = QDateTime(QDate(2023, 11, 2), QTime(13, 14, 15), Qt::LocalTime);
    ASSERT_GE(clip->TextMarkers()->_insertMarker(40, "Verse"), 0);
    ASSERT_GE(clip->VolMarkers()->_addMarker(100, 0.5f, 1), 0);
    ASSERT_GE(clip->PanMarkers()->_addMarker(200, 1.5f, 0), 0);

    // The clip set up above has every value moved away from its default, so each value is both
    // written and read back.
    const QByteArray xml = xmlOf(*clip);
    ref_ptr<ClipDoc> back(new ClipDoc());
    ASSERT_EQ(readInto(*back, xml), 0) << xml.constData();
    EXPECT_TRUE(back->equals(clip)) << xml.constData();
    EXPECT_EQ(back->uid, clip->uid);
    EXPECT_EQ(back->Title(), clip->Title());
    EXPECT_EQ(back->Text, clip->Text);
    // Written again, the text is the same.
    EXPECT_EQ(xmlOf(*back), xml);

    // A new clip too.
    ref_ptr<ClipDoc> empty(new ClipDoc());
    ref_ptr<ClipDoc> emptyBack(new ClipDoc());
    // A new clip with only default values must also read back as equal.
    ASSERT_EQ(readInto(*emptyBack, xmlOf(*empty)), 0);
    EXPECT_TRUE(emptyBack->equals(empty));
}

TEST_F(ClipXml, OnlyValuesThatDifferFromTheirDefaultAreLeftOut)
{
    ref_ptr<ClipDoc> plain(new ClipDoc());
    ASSERT_EQ(plain->_insertRegion(0, a, 0, 100), 0);
    const QByteArray xml = xmlOf(*plain);
    // The order is fixed; these values are always written, even at their defaults, for example
    // Text and Color.
    EXPECT_EQ(childNames(xml, "Clip"),
              (std::vector<std::string>{"uid", "Title", "Text", "TextBeforeAudio", "Gain", "Color", "Length",
                                        "Channels", "FadeinLength", "FadeinPosition", "FadeinType", "FadeoutLength",
                                        "FadeoutPosition", "FadeoutType", "Creation", "isTake", "Region",
                                        "TextMarkerList", "VolumeMarkerList", "PanMarkerList"}));
    EXPECT_EQ(childNames(xml, "Region"),
              (std::vector<std::string>{"Filename", "Firstsample", "Length", "XFade_rightLength", "XFade_leftLength",
                                        "XFade_EqualPower", "XFade_Steep", "XFade_OffCenter"}));
    // The default colour is opaque black, written as the signed value -16777216.
    EXPECT_TRUE(xml.contains("<Color>-16777216</Color>")) << xml.constData();
    // Booleans are written as "True" or "False" with a capital letter.
    EXPECT_TRUE(xml.contains("<TextBeforeAudio>False</TextBeforeAudio>"));

    ASSERT_EQ(plain->_setPan(0.25f), 0);
    ASSERT_EQ(plain->_setFadeinStretchVer(1.0f), 0);
    ASSERT_EQ(plain->_setFadeoutStretchHor(1.0f), 0);
    ASSERT_EQ(plain->_setRegionGain(0, 0.5f), 0);
    ASSERT_EQ(plain->_setRegionPitch(0, 0.75f), 0);
    ASSERT_EQ(plain->_setRegionReverse(0, true), 0);
    const QByteArray set = xmlOf(*plain);
    // Pan, FadeinStretchVer and FadeoutStretchHor now appear, each in its fixed place; the two
    // stretches left at their defaults stay out.
    EXPECT_EQ(childNames(set, "Clip"),
              (std::vector<std::string>{"uid", "Title", "Text", "TextBeforeAudio", "Gain", "Pan", "Color", "Length",
                                        "Channels", "FadeinLength", "FadeinPosition", "FadeinType",
                                        "FadeinStretchVer", "FadeoutLength", "FadeoutPosition", "FadeoutType",
                                        "FadeoutStretchHor", "Creation", "isTake", "Region", "TextMarkerList",
                                        "VolumeMarkerList", "PanMarkerList"}));
    // Gain, Pitch and Reverse appear only because they now differ from 1.0, 1.0 and false.
    EXPECT_EQ(childNames(set, "Region"),
              (std::vector<std::string>{"Filename", "Firstsample", "Length", "Gain", "Pitch", "Reverse",
                                        "XFade_rightLength", "XFade_leftLength", "XFade_EqualPower", "XFade_Steep",
                                        "XFade_OffCenter"}));
    EXPECT_TRUE(set.contains("<Reverse>True</Reverse>"));
}

TEST_F(ClipXml, MissingValuesTakeTheirDefaultsAndUnknownElementsAreSkipped)
{
    ref_ptr<ClipDoc> clip(new ClipDoc());
    // Green is set first so the test can show that the stored colour replaces it.
    clip->Color = 0xff00ff00u;
    const QByteArray text =
        clipText("<Title>Only a title</Title><Unknown><Deep>1</Deep></Unknown><Color>16711680</Color>" +
                 regionText(a, 10, 200, "<Bogus>1</Bogus>") + "<Length>12345</Length><Channels>7</Channels>");
    ASSERT_EQ(readInto(*clip, text), 0);
    EXPECT_EQ(clip->Title(), "Only a title");
    EXPECT_EQ(clip->Color, 0xffff0000u); // red, made opaque
    EXPECT_EQ(clip->Gain, 1.0f);
    EXPECT_EQ(clip->Text, "");
    ASSERT_EQ(clip->RegionCount(), 1);
    // Length and Channels are worked out from the regions; the stored 12345 and 7 are ignored.
    EXPECT_EQ(clip->Length(), 200); // from the regions, not the stored value
    EXPECT_EQ(clip->Channels, 1);
    const ::Region* region = clip->Region(0);
    EXPECT_EQ(region->Firstsample, 10);
    EXPECT_EQ(region->Gain, 1.0f);
    EXPECT_EQ(region->Pitch, 1.0f);
    EXPECT_FALSE(region->Reverse);
    // A region without crossfade values gets 128 frames on each side and an equal-power value of
    // 0.0.
    EXPECT_EQ(region->XFade_leftLength, 128);
    EXPECT_EQ(region->XFade_rightLength, 128);
    EXPECT_EQ(region->XFade_EqualPower, 0.0);

    // The pan value makes a mono clip stereo.
    ref_ptr<ClipDoc> panned(new ClipDoc());
    ASSERT_EQ(readInto(*panned, clipText("<Pan>0.5</Pan>" + regionText(a, 0, 100))), 0);
    EXPECT_EQ(panned->Pan(), 0.5f);
    // A pan value makes a clip of the mono file a stereo clip.
    EXPECT_EQ(panned->Channels, 2);
}

TEST_F(ClipXml, EqualPowerTextOfRegions)
{
    struct Case {
        const char* text;
        double value;
    };
    // Unlike readEqualPowerText with its preset 0.5, unreadable text here leaves the region's
    // default 0.0, so "yes" reads as 0.0.
    for (const Case& k : {Case{"TRUE", 1.0}, Case{"false", 0.0}, Case{"0.25", 0.25}, Case{"yes", 0.0}}) {
        ref_ptr<ClipDoc> clip(new ClipDoc());
        const QByteArray more = QByteArray("<XFade_EqualPower>") + k.text + "</XFade_EqualPower>";
        ASSERT_EQ(readInto(*clip, clipText(regionText(a, 0, 100, more))), 0) << k.text;
        EXPECT_EQ(clip->Region(0)->XFade_EqualPower, k.value) << k.text;
    }
}

TEST_F(ClipXml, ARefusedRegionFailsTheLoadAndKeepsTheRegionsBeforeIt)
{
    struct Case {
        QByteArray second;
        ErrorCode code;
    };
    const Case cases[] = {
        // The first region's default crossfade (128 frames) needs 128 frames
        // before this one's first frame.
        {regionText(b, 50, 100), Err::FadesDontFit},
        {regionText(files.folder() + "/missing.mem", 0, 100), Err::CannotOpen},
        {regionText(b, -5, 100), Err::OutOfRange},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        ref_ptr<ClipDoc> clip(new ClipDoc());
        // The first region (500 frames of a) loads, the second is refused with its error, and
        // loading stops there, so the third region is never added.
        EXPECT_EQ(readInto(*clip, clipText(regionText(a, 0, 500) + k.second + regionText(a, 0, 10))), k.code);
        EXPECT_EQ(clip->RegionCount(), 1);
    }
    // With room for the crossfade the same regions load.
    ref_ptr<ClipDoc> clip(new ClipDoc());
    // Starting b at frame 128 leaves the 128 frames the first region's default crossfade needs
    // before it.
    EXPECT_EQ(readInto(*clip, clipText(regionText(a, 0, 500) + regionText(b, 128, 128))), 0);
    EXPECT_EQ(clip->RegionCount(), 2);
}

TEST_F(ClipXml, StoredNamesResolveThroughPathMappings)
{
    // A folder of another machine is kept as stored and reaches the file
    // only through a mapping; it is never rewritten by itself.
    const QByteArray text = clipText(regionText("/Applications/Library/a.mem", 0, 100));
    ref_ptr<ClipDoc> unmapped(new ClipDoc());
    // Without a mapping the stored folder does not exist here, so the region cannot be opened and
    // the load fails.
    EXPECT_EQ(readInto(*unmapped, text), Err::CannotOpen);

    addPathMapping("/Applications/Library/", files.folder() + "/");
    ref_ptr<ClipDoc> mapped(new ClipDoc());
    EXPECT_EQ(readInto(*mapped, text), 0);
    ASSERT_EQ(mapped->RegionCount(), 1);
    // The mapping changes only where the file is looked up: the region's name is the mapped path,
    // equal to a.
    EXPECT_EQ(QString::fromUtf8(mapped->Region(0)->fileName()), a);
    // Mappings are global and would otherwise affect later tests.
    clearPathMappings();
}

TEST_F(ClipXml, ChangedAttributesAgainstAReferenceClip)
{
    ref_ptr<ClipDoc> clip(new ClipDoc());
    ASSERT_EQ(clip->_insertRegion(0, a, 0, 300), 0);
    ASSERT_EQ(clip->_insertRegion(1, b, 200, 100), 0);
    // The clone is the reference, so at first nothing differs apart from what is always written.
    ref_ptr<ClipDoc> reference = clip->clone(nullptr);

    const QByteArray same = changedXmlOf(*clip, reference);
    // uid and each region's Filename, Firstsample and Length are always written so that a reader
    // can tell which clip and region a change belongs to.
    EXPECT_EQ(childNames(same, "Clip"), (std::vector<std::string>{"uid", "Region", "Region"}));
    EXPECT_EQ(childNames(same, "Region", 1), (std::vector<std::string>{"Filename", "Firstsample", "Length"}));

    ASSERT_EQ(clip->_setGain(0.5f), 0);
    ASSERT_EQ(clip->_setTitle("New"), 0);
    ASSERT_EQ(clip->_setRegionPitch(1, 1.5f), 0);
    ASSERT_EQ(clip->_setRegionXFade(0, 16, 16, 0.0, 0.0, 0.0), 0);
    ASSERT_GE(clip->VolMarkers()->_addMarker(10, 0.5f, 0), 0);
    const QByteArray changed = changedXmlOf(*clip, reference);
    EXPECT_EQ(childNames(changed, "Clip"),
              (std::vector<std::string>{"uid", "Title", "Gain", "Region", "Region", "VolumeMarkerList"}));
    // Only the two crossfade lengths of the first region changed; the equal-power, steepness and
    // off-centre values stay equal to the reference and are left out.
    EXPECT_EQ(childNames(changed, "Region", 0),
              (std::vector<std::string>{"Filename", "Firstsample", "Length", "XFade_rightLength",
                                        "XFade_leftLength"}));
    EXPECT_EQ(childNames(changed, "Region", 1), (std::vector<std::string>{"Filename", "Firstsample", "Length", "Pitch"}));

    // A region the reference lacks is written whole.
    ref_ptr<ClipDoc> shorter(new ClipDoc());
    ASSERT_EQ(shorter->_insertRegion(0, a, 0, 300), 0);
    // shorter has one region, so the clip's second region has nothing to compare against and all
    // of its values are written.
    EXPECT_EQ(childNames(changedXmlOf(*clip, shorter), "Region", 1),
              (std::vector<std::string>{"Filename", "Firstsample", "Length", "Gain", "Pitch", "Reverse",
                                        "XFade_rightLength", "XFade_leftLength", "XFade_EqualPower", "XFade_Steep",
                                        "XFade_OffCenter"}));
}

// Maker registered under "TestClip"; its Text value shows which maker made a clip.
ref_ptr<ClipDoc> makeTitledClip()
{
    ref_ptr<ClipDoc> clip(new ClipDoc());
    clip->Text = "made by the maker";
    return clip;
}

TEST_F(ClipXml, ClipsAreMadeByElementName)
{
    {
        // Without the recording clips' classes (another test may have
        // registered them) every name makes a plain clip.
        const zeltest::LibraryStateScope library;
        // Registering a null maker removes any maker for that name, so the name falls back to a
        // plain clip.
        registerClipDocClass("WritableClip", nullptr);
        registerClipDocClass("SequenceClip", nullptr);
        for (const char* name : {"Clip", "WritableClip", "SequenceClip", "Other"}) {
            ref_ptr<ClipDoc> clip = createClipDocByName(name);
            ASSERT_TRUE(clip) << name;
            EXPECT_STREQ(clip->elementName(), "Clip") << name;
            // A reference count of 1 shows the returned pointer is the only owner.
            EXPECT_EQ(clip->refCount(), 1) << name;
        }
    }
    // Even without a name a plain clip is made.
    EXPECT_TRUE(createClipDocByName(nullptr));

    registerClipDocClass("TestClip", &makeTitledClip);
    EXPECT_EQ(createClipDocByName("TestClip")->Text, "made by the maker");
    // Once the maker is removed, the name again gives a plain clip with empty text.
    registerClipDocClass("TestClip", nullptr);
    EXPECT_EQ(createClipDocByName("TestClip")->Text, "");

    // The document-type creator reads the element into the new clip.
    QByteArray text = clipText("<Title>Read</Title>" + regionText(a, 0, 10));
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    XmlReader reader(&buffer, true);
    const Zel::Q2::XmlNode* element = reader.root()->firstChild;
    // The root's children include the XML declaration and any attributes, so the first element
    // named "Clip" is searched for.
    while (element && (element->isAttribute || std::string(element->name) != "Clip"))
        element = element->next;
    ASSERT_TRUE(element);
    // The creator returns a more general document type, so the result is cast to ClipDoc; a failed
    // cast would leave made empty.
    ref_ptr<ClipDoc> made = ref_dynamic_cast<ClipDoc>(createClipDocFromXml(element));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Title(), "Read");
    // The length of 10 comes from the one region read, which shows the region element was read as
    // well as the title.
    EXPECT_EQ(made->Length(), 10);
}

} // namespace

} // namespace clipxml_test
