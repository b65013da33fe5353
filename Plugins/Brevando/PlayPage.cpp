/*
 * Builds the piano's play page. setupUi creates every control and label with fixed geometry and
 * render-data strings, then retranslateUi fills in the label texts. Helpers build the repeated
 * widget kinds: lettered labels, dial knobs, pixel switches and automation lights. Controls name
 * their parameter in the "target" property. After setupUi, the PlayPage constructor replaces each
 * lettered label's text with a pre-rendered image chosen by object name and screen density, and
 * keeps the text when no image exists.
 */
#include "PlayPage.h"

#include "qxButton.h"
#include "qxKeyboardDisplay.h"
#include "qxPixelSwitch.h"
#include "qxPoti.h"

#include "PlayPageLabels.h"

#include <QCoreApplication>
#include <QVariant>
#include <QFile>
#include <QLabel>
#include <QPixmap>

namespace {

// Lettered labels use the family kLabelFamily. The PlayPage constructor picks the labels that get
// images by this family, so a label built any other way keeps its text.
QLabel* label(QWidget* parent, const char* name, QRect geometry, int pointSize)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    QFont font;
    font.setFamily(PlayPage::kLabelFamily);
    font.setPointSize(pointSize);
    l->setFont(font);
    QPalette palette = l->palette();
    const QColor ink(brevando::kLabelRed, brevando::kLabelGreen, brevando::kLabelBlue);
    // Only the Active and Inactive groups get the ink; Disabled keeps the palette's default
    // colour.
    for (auto group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::WindowText, ink);
    l->setPalette(palette);
    return l;
}

QString automationLight(const char* offset, const char* alignment)
{
    // For example, offset "-12 -3" with alignment "BottomRight" appends pixmapOffset[QPoint]=-12
    // -3;pixmapAlignment[Alignment]=BottomRight; to the LED image entry.
    return QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Automation/AutoLEDsmall00.png;"
                          "pixmapOffset[QPoint]=%1;pixmapAlignment[Alignment]=%2;")
        .arg(QLatin1String(offset), QLatin1String(alignment));
}

qxPoti* knob(QWidget* parent, const char* name, QRect geometry, const char* target, const char* strip,
             const char* lightOffset)
{
    auto* k = new qxPoti(parent);
    k->setObjectName(QLatin1String(name));
    k->setGeometry(geometry);
    // The automation layer is 5, the same number as the render5Data property that carries the
    // automation light.
    k->setAutomationLayer(5);
    // The strip argument is a path under png/Dials/, for example
    // small_piano_dials/piano_small_dial0000.png.
    k->setProperty("renderData", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Dials/%1;"
                                                "pixmapAlignment[Alignment]=TopCenter;")
                                     .arg(QLatin1String(strip)));
    k->setProperty("render5Data", automationLight(lightOffset, "BottomRight"));
    k->setProperty("target", QString::fromLatin1(target));
    return k;
}

qxPixelSwitch* pixelSwitch(QWidget* parent, const char* name, QRect geometry, const char* target)
{
    auto* s = new qxPixelSwitch(parent);
    s->setObjectName(QLatin1String(name));
    s->setGeometry(geometry);
    // Automation is -1 and no render5Data is set here; callers that want the light set render5Data
    // themselves, as Model and Room do.
    s->setAutomation(-1);
    s->setAutomationLayer(5);
    s->setEndless(false);
    s->setGraphicalHelp(true);
    s->setProperty("target", QString::fromLatin1(target));
    return s;
}

} // namespace

void Ui_PlayPage::setupUi(QWidget* page)
{
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("PlayPage"));
    // The page is 860 by 452, and Background fills all of it; every other control descends from
    // Background.
    page->resize(860, 452);
    Background = new qxFrame(page);
    Background->setObjectName(QStringLiteral("Background"));
    Background->setGeometry(QRect(0, 0, 860, 452));
    Background->setProperty(
        "renderData", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Background/BrevandoBackground.png;"));

    LogoLabel = new QLabel(Background);
    LogoLabel->setObjectName(QStringLiteral("LogoLabel"));
    LogoLabel->setGeometry(QRect(305, 224, 270, 70));
    LogoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LogoLabel->setPixmap(QPixmap(QStringLiteral(":/png/Background/Brevando_logo@2x.png")));

    Keyboard = new qxKeyboardDisplay(Background);
    Keyboard->setObjectName(QStringLiteral("Keyboard"));
    Keyboard->setGeometry(QRect(67, 335, 728, 119));
    // Keys run from MIDI note 21 to 108 inclusive, which is 88 keys. The shown range and the
    // lowest and highest keys are set to the same bounds.
    Keyboard->setLowKey(21);
    Keyboard->setHighKey(108);
    Keyboard->setLowestKey(21);
    Keyboard->setHighestKey(108);
    Keyboard->setInactiveDrawIntensity(184);
    Keyboard->setBlackOffsetCis(0);
    Keyboard->setBlackOffsetDis(-2);
    Keyboard->setBlackOffsetFis(0);
    Keyboard->setBlackOffsetGis(-1);
    Keyboard->setBlackOffsetAis(-2);
    Keyboard->setDrawLeftToRight(true);
    Keyboard->setGlissando(true);
    Keyboard->setProperty(
        "renderData", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Keyboard/released/whiteOff00.png;"));
    Keyboard->setProperty(
        "render2Data", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Keyboard/released/blackOFF00.png;"));
    Keyboard->setProperty(
        "render3Data", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Keyboard/pressed/whiteON00.png;"));
    Keyboard->setProperty(
        "render4Data", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Keyboard/pressed/blackON00.png;"));

    Level = knob(Background, "Level", QRect(651, 53, 73, 87), "Level", "big_piano_dials/piano_big_dial0000.png", "-12 -3");
    // A label parented to a control is placed in that control's coordinates. LevelLabel at (20,
    // 77) inside Level at (651, 53) lands at (671, 130) on Background. MinLevelLabel and
    // MaxLevelLabel are placed on Background directly.
    LevelLabel = label(Level, "LevelLabel", QRect(20, 77, 50, 11), 7);
    MinLevelLabel = label(Background, "MinLevelLabel", QRect(634, 114, 50, 11), 6);
    MaxLevelLabel = label(Background, "MaxLevelLabel", QRect(720, 114, 50, 11), 6);

    // The widget is named DynResponse, but its target is the parameter "Knob1".
    DynResponse = knob(Background, "DynResponse", QRect(325, 23, 73, 83), "Knob1",
                       "small_piano_dials/piano_small_dial0000.png", "-1 -17");
    DynRespLabel = label(DynResponse, "DynRespLabel", QRect(9, 58, 70, 11), 7);
    DynResp2Label = label(DynResponse, "DynResp2Label", QRect(9, 70, 70, 11), 7);
    MinLabel = label(Background, "MinLabel", QRect(315, 65, 50, 11), 6);
    MaxLabel = label(Background, "MaxLabel", QRect(388, 65, 50, 11), 6);

    Tuning = new qxMultiStateButton(Background);
    Tuning->setObjectName(QStringLiteral("Tuning"));
    Tuning->setGeometry(QRect(474, 7, 55, 87));
    Tuning->setCheckable(true);
    Tuning->setAutomationLayer(5);
    // The off state draws the equal-tuning image and the on state the stretched one, both offset 8
    // pixels in x.
    Tuning->setStateIndex(2);
    Tuning->setProperty("render5Data", automationLight("0 -5", "BottomRight"));
    Tuning->setProperty("renderOffData", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Switches/"
                                                        "EqualButtonOn.png;pixmapOffset[QPoint]=8 0;"));
    Tuning->setProperty("renderOnData", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Switches/"
                                                       "StretchedButtonOn.png;pixmapOffset[QPoint]=8 0;"));
    Tuning->setProperty("target", QStringLiteral("Tuning"));
    TunScLabel = label(Tuning, "TunScLabel", QRect(2, 75, 50, 11), 7);
    TunSc2Label = label(Background, "TunSc2Label", QRect(483, 93, 50, 11), 7);
    StretchedLabel = label(Background, "StretchedLabel", QRect(427, 24, 60, 11), 6);
    EqualLabel = label(Background, "EqualLabel", QRect(451, 60, 50, 11), 6);

    StatusBar = new qxFrame(Background);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setGeometry(QRect(67, 306, 728, 28));
    StatusBar->setProperty("renderData",
                           QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Misc/ProcessBar.png;"
                                          "pixmapOffset[QPoint]=-771 0;pixmapAlignment[Alignment]=BottomCenter;"));

    Model = pixelSwitch(Background, "Model", QRect(100, 27, 148, 118), "Model");
    // Grey-scale layer 2 pairs with render2Data, which holds the GreyScaleValueMap image.
    Model->setGreyScaleLayer(2);
    Model->setProperty("renderData", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Dials/Model_Dial/"
                                                    "piano_big_dial0000.png;pixmapOffset[QPoint]=41 26;drawIntensity[int]=255;"));
    Model->setProperty("render2Data", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Dials/Model_Dial/"
                                                     "GreyScaleValueMap.png;drawIntensity[int]=255;"));
    Model->setProperty("render5Data", automationLight("24 -7", "BottomCenter"));
    // The seven option labels ring the switch in its own coordinates: ATMO at the lower left, REAL
    // at the top, DANCE at the lower right.
    ModelLabel = label(Model, "ModelLabel", QRect(51, 103, 50, 11), 8);
    AtmoLabel = label(Model, "AtmoLabel", QRect(12, 87, 50, 11), 6);
    SoftLabel = label(Model, "SoftLabel", QRect(3, 53, 50, 11), 6);
    BalladLabel = label(Model, "BalladLabel", QRect(6, 20, 50, 11), 6);
    RealLabel = label(Model, "RealLabel", QRect(62, 3, 50, 11), 6);
    BrightLabel = label(Model, "BrightLabel", QRect(108, 20, 50, 11), 6);
    HardLabel = label(Model, "HardLabel", QRect(120, 53, 50, 11), 6);
    DanceLabel = label(Model, "DanceLabel", QRect(106, 87, 50, 11), 6);

    Room = pixelSwitch(Background, "Room", QRect(288, 115, 149, 91), "Room");
    Room->setProperty("renderData", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Dials/Room_Dial/"
                                                   "piano_small_dial0000.png;pixmapOffset[QPoint]=-1 0;"
                                                   "pixmapAlignment[Alignment]=Center;"));
    Room->setProperty("render2Data", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Dials/Room_Dial/"
                                                    "GreyScaleValueMap.png;drawIntensity[int]=255;"));
    Room->setProperty("render5Data", automationLight("20 -7", "BottomCenter"));
    // The room labels use the same ring as Model's, from SOFT at the lower left round to AMBIENT
    // at the lower right, in Room's coordinates.
    RoomLabel = label(Room, "RoomLabel", QRect(57, 75, 50, 11), 7);
    SoftRoomLabel = label(Room, "SoftRoomLabel", QRect(17, 53, 50, 11), 6);
    BrightRoomLabel = label(Room, "BrightRoomLabel", QRect(5, 26, 50, 11), 6);
    StudioRoomLabel = label(Room, "StudioRoomLabel", QRect(25, 3, 50, 11), 6);
    ChamberRoomLabel = label(Room, "ChamberRoomLabel", QRect(84, 3, 50, 11), 6);
    HallRoomLabel = label(Room, "HallRoomLabel", QRect(107, 26, 50, 11), 6);
    AmbientRoomLabel = label(Room, "AmbientRoomLabel", QRect(107, 53, 50, 11), 6);

    // Mix targets "RoomMix"; its 0% and 100% labels sit on Background on either side.
    Mix = knob(Background, "Mix", QRect(462, 137, 73, 71), "RoomMix", "small_piano_dials/piano_small_dial0000.png",
               "-16 -9");
    MixLabel = label(Mix, "MixLabel", QRect(24, 54, 50, 11), 7);
    MinMixLabel = label(Background, "MinMixLabel", QRect(458, 178, 50, 11), 6);
    MaxMixLabel = label(Background, "MaxMixLabel", QRect(525, 178, 50, 11), 6);

    // retranslateUi needs every label pointer set above, so it runs last. connectSlotsByName then
    // connects any on_<object>_<signal> slot of the page.
    retranslateUi(page);
    QMetaObject::connectSlotsByName(page);
}

void Ui_PlayPage::retranslateUi(QWidget* page)
{
    page->setWindowTitle(QCoreApplication::translate("PlayPage", "Form"));
    // These texts match the text column of kPlayPageLabels, from which the pre-rendered images are
    // drawn. Change both together, or the image and the text will disagree.
    const std::pair<QLabel*, const char*> texts[] = {
        {LevelLabel, "LEVEL"},     {MinLevelLabel, "MIN"},     {MaxLevelLabel, "MAX"},      {DynRespLabel, "DYNAMIC"},
        {DynResp2Label, "RESPONSE"}, {MinLabel, "MIN"},        {MaxLabel, "MAX"},           {TunScLabel, "TUNING"},
        {TunSc2Label, "SCALE"},    {StretchedLabel, "STRETCHED"}, {EqualLabel, "EQUAL"},    {ModelLabel, "Model"},
        {AtmoLabel, "ATMO"},       {SoftLabel, "SOFT"},        {BalladLabel, "BALLAD"},     {RealLabel, "REAL"},
        {BrightLabel, "BRIGHT"},   {HardLabel, "HARD"},        {DanceLabel, "DANCE"},       {RoomLabel, "ROOM"},
        {SoftRoomLabel, "SOFT"},   {BrightRoomLabel, "BRIGHT"}, {StudioRoomLabel, "STUDIO"}, {ChamberRoomLabel, "CHAMBER"},
        {HallRoomLabel, "HALL"},   {AmbientRoomLabel, "AMBIENT"}, {MixLabel, "MIX"},        {MinMixLabel, "0%"},
        {MaxMixLabel, "100%"}};
    // This runs inside setupUi, before the constructor swaps in the images. A later call would put
    // the text back, since QLabel::setText clears the pixmap.
    for (const auto& [l, text] : texts)
        l->setText(QCoreApplication::translate("PlayPage", text));
}

QString PlayPage::labelImagePath(const QString& labelName, qreal devicePixelRatio)
{
    return QStringLiteral(":/png/prerendered_qlabel/prerendered_") + labelName
           + (devicePixelRatio >= 2.0 ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
}

PlayPage::PlayPage(QWidget* parent) : Page(parent)
{
    setupUi(this);
    // findChildren searches recursively, so labels nested inside Level, Model and the other
    // controls are found too. LogoLabel keeps the default font and is skipped.
    for (QLabel* l : findChildren<QLabel*>()) {
        if (l->font().family() != kLabelFamily)
            continue;
        // With no background fill, the page shows through the image's transparent parts.
        l->setAutoFillBackground(false);
        l->setAttribute(Qt::WA_NoSystemBackground);
        const qreal ratio = l->devicePixelRatioF();
        QPixmap image(labelImagePath(l->objectName(), ratio));
        // If the resource is missing, the label keeps showing its translated text in the lettering
        // font.
        if (image.isNull())
            continue;
        // The ratio is snapped to the two image sizes. On a 1.5 screen the plain image is used
        // with ratio 1.0, so it draws at its pixel size in logical units.
        image.setDevicePixelRatio(ratio >= 2.0 ? 2.0 : 1.0);
        l->setPixmap(image);
    }
}
