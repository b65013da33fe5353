// The appearance record's text form: defaults, every key, value reading,
// the form folder and unknown keys.

#include "LayerFixtures.h"
#include "QtApplication.h"
#include "RenderData.h"

#include <QTextStream>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace renderdata_test {

using namespace toolkittest;

namespace {

// This is the text a default-constructed record writes. It starts with the "#OBJECT#RenderData:"
// prefix, followed by every key in a fixed order as key[type]=value;. Colours are written as
// 0xAARRGGBB.
const char* const kDefault =
    "#OBJECT#RenderData:fakePixmap[bool]=0;transparentFakePixmap[bool]=0;pixmapAnimation[QString]=;"
    "pixmapOffset[QPoint]=0 0;drawIntensity[int]=256;drawMode[RenderMode]=Normal;pixmapAlignment[Alignment]=TopLeft;"
    "shadowOffset[QPoint]=0 0;shadowBlur[int]=0;shadowIntensity[int]=0;shadowColor[QColor]=0xff000000;"
    "bumpLeft[int]=-1;bumpTop[int]=-1;bumpRight[int]=-1;bumpBottom[int]=-1;bumpShrink[QSize]=0 0;"
    "bumpClipMode[int]=0;text[QString]=;textOffset[QPoint]=0 0;textAlignment[Alignment]=TopLeft;"
    "textColor[QColor]=0xffffffff;colorTL[QColor]=0xff000000;colorBR[QColor]=0xffffffff;colorIntensity[int]=0;"
    "gradientAngle[int]=0;prerender[bool]=0;";

// Every key away from its default (pixmapAnimation names nothing that loads).
const char* const kEveryKey =
    "#OBJECT#RenderData:fakePixmap[bool]=1;transparentFakePixmap[bool]=1;pixmapAnimation[QString]=png/No|c ne.png;"
    "pixmapOffset[QPoint]=-3 4;drawIntensity[int]=200;drawMode[RenderMode]=AboveText;"
    "pixmapAlignment[Alignment]=BottomRight;shadowOffset[QPoint]=2 -2;shadowBlur[int]=5;shadowIntensity[int]=90;"
    "shadowColor[QColor]=0xff102030;bumpLeft[int]=1;bumpTop[int]=2;bumpRight[int]=3;bumpBottom[int]=4;"
    "bumpShrink[QSize]=-1 6;bumpClipMode[int]=2;text[QString]=a||b  c;textOffset[QPoint]=7 8;"
    "textAlignment[Alignment]=CenterRight;textColor[QColor]=0xff9bdf11;colorTL[QColor]=0xffff0000;"
    "colorBR[QColor]=0xff0000ff;colorIntensity[int]=128;gradientAngle[int]=270;prerender[bool]=0;";

TEST(RenderDataText, TheDefaultRecordWritesItsString)
{
    RenderData r;
    EXPECT_EQ(r.toString().toStdString(), kDefault);
    // fromString returns the number of characters it consumed, here the whole string. Reading the
    // defaults back must leave the written text unchanged.
    EXPECT_EQ(r.fromString(kDefault, true), int(std::string(kDefault).size()));
    EXPECT_EQ(r.toString().toStdString(), kDefault);
}

TEST(RenderDataText, EveryKeyRoundTrips)
{
    RenderData r;
    r.fromString(kEveryKey, true);
    EXPECT_EQ(r.toString().toStdString(), kEveryKey);
    // Values are escaped: "|c" stands for ";" and "||" for "|". So "png/No|c ne.png" reads as
    // "png/No; ne.png", and writing escapes it the same way again.
    EXPECT_EQ(r.pixmapAnimation.toStdString(), "png/No; ne.png");
    EXPECT_EQ(r.text.toStdString(), "a|b  c");
    EXPECT_EQ(r.drawMode, AboveText);
    EXPECT_EQ(r.bumpShrink, QSize(-1, 6));
    RenderData copy;
    copy.fromString(r.toString(), true);
    EXPECT_EQ(copy.toString(), r.toString());
}

// Each case holds one entry read without the prefix, a getter that turns the read field into text,
// and the text expected.
struct ValueCase {
    const char* entry;
    std::function<std::string(const RenderData&)> field;
    const char* expected;
};

// Formats a point as "x,y", so that a failed case prints both coordinates.
std::string point(QPoint p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); }

TEST(RenderDataText, ValuesReadAsTheStreamGivesThem)
{
    auto offset = [](const RenderData& r) { return point(r.pixmapOffset); };
    auto mode = [](const RenderData& r) { return std::to_string(r.drawMode); };
    auto align = [](const RenderData& r) { return std::to_string(r.pixmapAlignment); };
    auto txt = [](const RenderData& r) { return r.text.toStdString(); };
    auto colour = [](const RenderData& r) { return QString::number(r.textColor.rgba(), 16).toStdString(); };
    // Numbers read as the stream gives them. A missing second number stays 0 ("5" gives 5,0). A
    // leading 0 or 0x selects octal or hex (010 gives 8, 0x10 gives 16). A non-number leaves both
    // coordinates 0, and surrounding spaces are skipped. Enum names must match case exactly and
    // have no leading space, otherwise they give 0. Colours keep only their RGB and are made
    // opaque. A colour name such as "red" gives opaque black. A bool of 7 reads as true.
    const ValueCase cases[] = {
        {"pixmapOffset[QPoint]=5;", offset, "5,0"},
        {"pixmapOffset[QPoint]=010 0x10;", offset, "8,16"},
        {"pixmapOffset[QPoint]=x 3;", offset, "0,0"},
        {"pixmapOffset[QPoint]= -7   9 ;", offset, "-7,9"},
        {"drawMode[RenderMode]=Subtract;", mode, "2"},
        {"drawMode[RenderMode]=Hardlight;", mode, "1"},
        {"drawMode[RenderMode]=hardlight;", mode, "0"},
        {"drawMode[RenderMode]= Hardlight;", mode, "0"},
        {"pixmapAlignment[Alignment]=Middle;", align, "0"},
        {"pixmapAlignment[Alignment]=BottomCenter;", align, "7"},
        {"text[QString]=2             64;", txt, "2             64"},
        {"text[QString]=a|cb;", txt, "a;b"},
        {"textColor[QColor]=0x809bdf11;", colour, "ff9bdf11"},
        {"textColor[QColor]=red;", colour, "ff000000"},
        {"bumpShrink[QSize]=-1 -1;", [](const RenderData& r) { return point({r.bumpShrink.width(), r.bumpShrink.height()}); },
         "-1,-1"},
        {"fakePixmap[bool]=7;", [](const RenderData& r) { return std::to_string(r.fakePixmap); }, "1"},
    };
    for (const ValueCase& c : cases) {
        RenderData r;
        r.fromString(QString::fromUtf8(c.entry), false);
        EXPECT_EQ(c.field(r), c.expected) << c.entry;
    }
    RenderData r;
    r.fromString("textColor[QColor]=0x809bdf11;", false);
    // The alpha is already gone when the record writes its text, so 0x80 is written back as 0xff.
    EXPECT_TRUE(r.toString().contains("textColor[QColor]=0xff9bdf11;"));
    // Any alignment outside 0..8 is named "unknown", and "unknown" reads back as 0. Names for 0..8
    // round-trip.
    EXPECT_EQ(alignmentName(9).toStdString(), "unknown");
    EXPECT_EQ(alignmentName(-1).toStdString(), "unknown");
    EXPECT_EQ(alignmentFromName("unknown"), 0);
    for (int a = 0; a < 9; ++a)
        EXPECT_EQ(alignmentFromName(alignmentName(a)), a);
}

TEST(RenderDataText, TheFormFolderEndsInASlash)
{
    struct Case {
        const char* text;
        const char* folder;
    };
    // A #INFO FormFolder value gets a trailing slash unless it already ends in one, and an empty
    // value becomes "/". Any other info key, or FormFolder given as an object entry, leaves the
    // folder empty.
    const Case cases[] = {
        {"#INFO:FormFolder[QString]=c:/forms;", "c:/forms/"},
        {"#INFO:FormFolder[QString]=/tmp/f/;", "/tmp/f/"},
        {"#INFO:FormFolder[QString]=;", "/"},
        {"#INFO:Other[QString]=x;", ""},
        {"#OBJECT#RenderData:FormFolder[QString]=x;", ""},
    };
    for (const Case& c : cases) {
        RenderData r;
        r.fromString(c.text, true);
        EXPECT_EQ(r.formFolder.toStdString(), c.folder) << c.text;
    }
}

TEST(RenderDataText, TheOwnerRepaintsOnceWhateverTheTextHeld)
{
    application();
    // The texts cover an unknown key, an empty entry list, another class and an unknown command.
    // Whichever is read, the owner is repainted exactly once and every field keeps its default.
    const char* texts[] = {"#OBJECT#RenderData:noSuchKey[int]=3;", "#OBJECT#RenderData:", "#OBJECT#Other:a[int]=1;",
                           "#COMMAND:UNKNOWN;"};
    for (const char* text : texts) {
        LayerOwner owner;
        RenderData r(&owner);
        r.fromString(text, true);
        EXPECT_EQ(owner.repaints, 1) << text;
        EXPECT_EQ(r.toString().toStdString(), kDefault) << text;
    }
    RenderData r;
    QString v = "1";
    QTextStream s(&v, QIODevice::ReadOnly);
    // setEntry matches on the key alone, so an unknown key is refused while bumpLeft accepts any
    // type name. Of the commands tried, only PRERENDER is accepted.
    EXPECT_FALSE(r.setEntry("noSuchKey", "int", s));
    EXPECT_TRUE(r.setEntry("bumpLeft", "whatever", s));
    EXPECT_EQ(r.bumpLeft, 1);
    EXPECT_FALSE(r.runCommand("CLEARCACHE"));
    EXPECT_TRUE(r.runCommand("PRERENDER"));
    EXPECT_FALSE(r.runCommand("OTHER"));
}

} // namespace

} // namespace renderdata_test
