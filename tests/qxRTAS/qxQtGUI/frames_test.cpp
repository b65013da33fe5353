// A layer's frames and pre-rendered images, loaded from the test artwork
// compiled into this executable.

#include "LayerFixtures.h"
#include "QtApplication.h"
#include "RenderData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace frames_test {

using namespace toolkittest;

namespace {

// The number an artwork image carries in its top-left pixel.
int markOf(const QImage& image) { return qRed(image.pixel(0, 0)) | qGreen(image.pixel(0, 0)) << 8; }

class Frames : public ::testing::Test {
protected:
    // Clearing the shared image cache both before and after each test makes every cache count
    // start from empty and keeps one test's images out of the next.
    Frames() { imageCache().clear(); }
    ~Frames() override { imageCache().clear(); }
    QApplication& app = application(); // before any widget
    LayerOwner owner;
};

TEST_F(Frames, NumberedNamesLoadUpToTheFirstGap)
{
    struct Case {
        const char* name;
        int frames;
        int mark; // of a single image; -1: frame i carries i
    };
    // Numbered names are expected to load by counting the number up until a file is missing.
    // knob0000 gives 101 frames, ending at knob0100, and led00 stops at led02. Names without a
    // trailing number, like SetupOff or p%d, give one image, and a missing or empty name gives
    // none.
    const Case cases[] = {
        {"png/Test/knob0000.png", 101, -1},
        {"png/Test/led00.png", 3, -1}, // led03 is missing
        {"png/Test/a0000000.png", 2, -1},
        {"png/Test/Footer/SetupOff.png", 1, 7},
        {"png/Test/p%d.png", 1, 9}, // "%" is part of the name
        {"png/Test/missing00.png", 0, -1},
        {"", 0, -1},
    };
    for (const Case& c : cases) {
        // A fresh layer for each case, so frames from the previous name cannot leak into the
        // count.
        RenderData r(&owner);
        r.setPixmapAnimation(c.name);
        ASSERT_EQ(r.frameCount(), c.frames) << c.name;
        for (int i = 0; i < c.frames; ++i)
            ASSERT_EQ(markOf(r.framePixmap(i)), c.mark < 0 ? i : c.mark) << c.name;
        // The name is stored as given even when nothing loads, as the missing and empty cases
        // check.
        EXPECT_EQ(r.pixmapAnimation.toStdString(), c.name);
    }
    EXPECT_EQ(imageCache().count("png/Test/led03.png"), 0u) << "a failed frame is not cached";
    // knob0100 is frame index 100, the last of the 101, so every loaded frame is expected to stay
    // cached.
    EXPECT_EQ(imageCache().count("png/Test/knob0100.png"), 1u);
}

TEST_F(Frames, TheSameNameLoadsNothingAndANewOneReplacesEverything)
{
    RenderData r(&owner);
    r.setPixmapAnimation("png/Test/led00.png");
    EXPECT_EQ(owner.repaints, 1);
    // Emptying the cache here lets the next check prove that setting the current name again reads
    // no file and schedules no repaint.
    imageCache().clear();
    r.setPixmapAnimation("png/Test/led00.png");
    EXPECT_TRUE(imageCache().empty()) << "nothing loaded";
    EXPECT_EQ(owner.repaints, 1);
    EXPECT_EQ(r.frameCount(), 3);
    r.fromString("#OBJECT#RenderData:pixmapAnimation[QString]=png/Test/a0000000.png;", true);
    EXPECT_EQ(r.frameCount(), 2);
    EXPECT_EQ(owner.repaints, 3) << "the new frames and the end of the string";
    // A name without a trailing number that fails to load leaves no frames and no cache entry,
    // unlike the failed pre-rendered load in a later test.
    r.setPixmapAnimation("png/Test/missing.png");
    EXPECT_EQ(r.frameCount(), 0);
    EXPECT_EQ(imageCache().count("png/Test/missing.png"), 0u);
}

TEST_F(Frames, FramePixmapPicksTheLastForLargeNumbers)
{
    RenderData r(&owner);
    r.setPixmapAnimation("png/Test/led00.png");
    // Index 5 is past the last of led's three frames, so the last frame, index 2, is expected.
    // Negative indices and layers without frames give a null image.
    EXPECT_EQ(markOf(r.framePixmap(5)), 2);
    EXPECT_EQ(markOf(r.framePixmap(0)), 0);
    EXPECT_TRUE(r.framePixmap(-1).isNull());
    RenderData empty(&owner);
    EXPECT_TRUE(empty.framePixmap(0).isNull());
}

TEST_F(Frames, LayersWithOneNameShareThePixels)
{
    RenderData a(&owner), b(&owner);
    a.setPixmapAnimation("png/Test/knob0000.png");
    b.setPixmapAnimation("png/Test/knob0000.png");
    // Equal pixel addresses show that both layers hold the one cached image for a shared name.
    EXPECT_EQ(a.framePixmap(40).constBits(), b.framePixmap(40).constBits());
    EXPECT_EQ(a.framePixmap(0).format(), QImage::Format_ARGB32_Premultiplied);
}

TEST_F(Frames, FakeImagesFollowTheWidgetsSize)
{
    RenderData r(&owner);
    // The fake image needs no file. It is expected to take the owner widget's size, 100 by 40
    // here, and to be opaque white.
    r.fromString("fakePixmap[bool]=1;", false);
    EXPECT_EQ(r.frameCount(), 1);
    qxPixmap opaque = r.framePixmap(0);
    EXPECT_EQ(opaque.size(), QSize(100, 40));
    EXPECT_EQ(opaque.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(opaque.pixel(50, 20), 0xffffffffu);
    r.setTransparentFakePixmap(true);
    // Index 3 still returns the single fake image. With the transparent setting, the format loses
    // premultiplication and the first pixel is white with zero alpha.
    const qxPixmap clear = r.framePixmap(3);
    EXPECT_EQ(clear.format(), QImage::Format_ARGB32);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(clear.constScanLine(0))[0], 0x00ffffffu);
    owner.widget.resize(30, 20);
    EXPECT_EQ(r.framePixmap(0).size(), QSize(30, 20));
    // Built without an owner, so there is no widget to take a size from.
    RenderData free;
    free.fakePixmap = true;
    EXPECT_TRUE(free.framePixmap(0).isNull()) << "no owner, no widget";
}

TEST_F(Frames, PrerenderWritesTheLayerImageBelowTheFormFolder)
{
    QTemporaryDir folder;
    struct Case {
        int index;
        const char* file;
    };
    // Layer index 0 gives a file name without a number, and index 2 gives prerendered3. Both are
    // expected in a prerendered folder inside the form folder.
    for (const Case c : {Case{2, "prerendered3_roomKnob.png"}, Case{0, "prerendered_roomKnob.png"}}) {
        owner.index = c.index;
        RenderData r(&owner);
        // The form folder is sent as an #INFO line, and the written file is expected below it.
        r.fromString("#INFO:FormFolder[QString]=" + folder.path() + ";", true);
        r.fromString("#OBJECT#RenderData:pixmapAnimation[QString]=png/Test/Footer/SetupOff.png;"
                     "pixmapAlignment[Alignment]=Center;prerender[bool]=1;",
                     true);
        EXPECT_EQ(r.prerenderedFileName().toStdString(), c.file);
        // 19 is the length of the command string, so the whole string is expected to be read.
        EXPECT_EQ(r.fromString("#COMMAND:PRERENDER;", true), 19);
        const QString path = folder.path() + "/prerendered/" + c.file;
        ASSERT_TRUE(QFile::exists(path)) << c.file;
        const QImage written(path);
        // Both images are converted to ARGB32, so the comparison checks pixels and not the format
        // the PNG file was read back in.
        EXPECT_EQ(written.convertToFormat(QImage::Format_ARGB32),
                  r.renderLayerImage().convertToFormat(QImage::Format_ARGB32));
        EXPECT_EQ(written.size(), QSize(100, 40));
        EXPECT_NE(qAlpha(written.pixel(50, 20)), 0) << "the frame, centred";
    }
    QTemporaryDir other;
    RenderData plain(&owner);
    plain.fromString("#INFO:FormFolder[QString]=" + other.path() + ";", true);
    plain.setPixmapAnimation("png/Test/Footer/SetupOff.png");
    // A layer with frames but without prerender gets the same command, and no folder may appear.
    plain.runCommand("PRERENDER");
    EXPECT_FALSE(QDir(other.path() + "/prerendered").exists()) << "without prerender no file";
}

TEST_F(Frames, PrerenderBeforeOrAfterTheAnimationName)
{
    RenderData after(&owner);
    after.fromString("pixmapAnimation[QString]=png/Test/led00.png;prerender[bool]=1;", false);
    EXPECT_EQ(after.frameCount(), 3) << "frames first, then the pre-rendered image";
    EXPECT_TRUE(after.prerenderedImage.isNull());
    EXPECT_EQ(imageCache().count("prerendered_roomKnob.png"), 1u) << "a failed pre-rendered load is cached";

    imageCache()["prerendered_roomKnob.png"] = qxPixmap(QImage(3, 3, QImage::Format_ARGB32_Premultiplied));
    RenderData before(&owner);
    before.fromString("prerender[bool]=1;pixmapAnimation[QString]=png/Test/led00.png;", false);
    EXPECT_EQ(before.frameCount(), 0) << "only the pre-rendered image";
    EXPECT_EQ(before.prerenderedImage.size(), QSize(3, 3));
    EXPECT_EQ(before.pixmapAnimation.toStdString(), "png/Test/led00.png");

    before.fromString("#COMMAND:CLEARCACHE;", true);
    EXPECT_TRUE(imageCache().empty());
}

TEST_F(Frames, ADoubledImageBlursTwiceAsFar)
{
    const qxPixmap dial(QStringLiteral("png/Test/dial@2x.png"));
    ASSERT_FALSE(dial.isNull());
    EXPECT_EQ(dial.devicePixelRatio(), 2.0);
    const qxPixmap shadow(dial, 2, 256, QColor(0, 0, 0));
    EXPECT_EQ(shadow.size(), QSize(20 + 8, 20 + 8));
    EXPECT_EQ(shadow.devicePixelRatio(), 2.0);
}

} // namespace

} // namespace frames_test
