/*
 * Builds the setup page and its fading background. setupUi places a box with three columns,
 * divided by two separator lines: a voice count dial, the Eco Mode switch, and the Save, Load and
 * Reset buttons for MIDI assignments. retranslateUi then sets the label texts and tool tips.
 * Helpers keep the repeated fonts, labels, lines and file buttons alike. SetupPage runs a
 * QTimeLine whose values feed fadeSharpPicture; setBackground starts it after inserting a new
 * picture.
 */
#include "SetupPage.h"

#include "qxButton.h"
#include "qxPoti.h"

#include <QCoreApplication>
#include <QVariant>
#include <QLabel>

namespace {

QFont arial(int pointSize, int weight)
{
    QFont font;
    font.setFamily(QStringLiteral("Arial"));
    // A point size of zero or less keeps the default size, as the Background font does by passing
    // -1.
    if (pointSize > 0)
        font.setPointSize(pointSize);
    // Weights above 50 make the font bold at that weight; 50 or less leaves the weight alone. So
    // arial(8, 50) is plain 8 point, and arial(10, 75) is bold 10 point.
    if (weight > 50) {
        font.setBold(true);
        font.setWeight(weight);
    }
    return font;
}

QLabel* label(QWidget* parent, const char* name, QRect geometry)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    QFont font;
    font.setFamily(QStringLiteral("Helvetica"));
    font.setPointSize(8);
    l->setFont(font);
    QPalette palette = l->palette();
    // Grey 187 is set for the Active and Inactive groups; Disabled keeps the default.
    for (auto group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::WindowText, QColor(187, 187, 187));
    l->setPalette(palette);
    return l;
}

qxFrame* separator(QWidget* parent, const char* name, QRect geometry)
{
    auto* line = new qxFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setGeometry(geometry);
    line->setProperty("renderData", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/SeparatingLine.png;"
                                                   "pixmapAlignment[Alignment]=Center;bumpTop[int]=5;bumpBottom[int]=5;"));
    return line;
}

qxPushButton* fileButton(QWidget* parent, const char* name, QRect geometry, const char* target, const char* text)
{
    auto* b = new qxPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    b->setFont(arial(8, 50));
    // One template serves both states: %1 picks the Off or On image and %2 the caption. For
    // example, "Save" in the off state gives SetupPageButtonOff.png with text[QString]=Save.
    const QString off = QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/SetupPageButton%1.png;"
                                       "pixmapAlignment[Alignment]=Center;bumpLeft[int]=10;bumpRight[int]=10;"
                                       "text[QString]=%2;textOffset[QPoint]=0 -1;textAlignment[Alignment]=Center;");
    b->setProperty("renderOffData", off.arg(QStringLiteral("Off"), QLatin1String(text)));
    // The on state appends an opaque black text colour, 0xff000000 in ARGB, to the same string.
    b->setProperty("renderOnData",
                   off.arg(QStringLiteral("On"), QLatin1String(text)) + QStringLiteral("textColor[QColor]=0xff000000;"));
    b->setProperty("target", QString::fromLatin1(target));
    return b;
}

} // namespace

void Ui_SetupPage::setupUi(QWidget* page)
{
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("SetupPage"));
    page->resize(860, 452);
    Background = new qxFrame(page);
    Background->setObjectName(QStringLiteral("Background"));
    Background->setGeometry(QRect(0, 0, 860, 452));
    // The font is the default size, bold at 75 and antialiased. Widgets below that do not set
    // their own font inherit this one.
    QFont backgroundFont = arial(-1, 75);
    backgroundFont.setStyleStrategy(QFont::PreferAntialias);
    Background->setFont(backgroundFont);

    Box1 = new qxFrame(Background);
    Box1->setObjectName(QStringLiteral("Box1"));
    // Box1 holds every other control, so their geometry is in Box1's coordinates. EcoMode at (229,
    // 120) lands at (393, 202) on Background.
    Box1->setGeometry(QRect(164, 82, 529, 236));
    Box1->setProperty("renderData",
                      QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/DovrinSetupBackground.png;"
                                     "bumpLeft[int]=50;bumpTop[int]=50;bumpRight[int]=50;bumpBottom[int]=50;"));
    // The separators at x 179 and x 328 split the box into the polyphony, Eco Mode and assignment
    // columns.
    Line = separator(Box1, "Line", QRect(179, 50, 20, 136));

    EcoMode = new qxPushButton(Box1);
    EcoMode->setObjectName(QStringLiteral("EcoMode"));
    EcoMode->setGeometry(QRect(229, 120, 64, 19));
    // EcoMode's font is the one it inherits through Box1, Arial bold from Background; only the
    // size is changed, to 7.
    QFont ecoFont = EcoMode->font();
    ecoFont.setPointSize(7);
    EcoMode->setFont(ecoFont);
    // Being checkable, the button keeps its on or off state between clicks, and each state draws
    // its own image and caption.
    EcoMode->setCheckable(true);
    EcoMode->setProperty("renderOffData",
                         QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/SetupPageButtonOff.png;"
                                        "text[QString]=OFF;textAlignment[Alignment]=Center;textColor[QColor]=0xffe6e6e6;"));
    EcoMode->setProperty("renderOnData",
                         QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/SetupPageButtonOn.png;"
                                        "text[QString]=ON;textAlignment[Alignment]=Center;textColor[QColor]=0xff37651d;"));
    EcoMode->setProperty("target", QStringLiteral("EcoMode"));
    Eco_label = label(Box1, "Eco_label", QRect(232, 60, 91, 16));
    MP_label = label(Box1, "MP_label", QRect(58, 60, 100, 16));

    // The dial targets "Polyphony". render7Data writes the caption Voices, and render8Data writes
    // the range ends 2 and 64 below it, with spaces holding the two numbers apart.
    paramGlideTime = new qxPoti(Box1);
    paramGlideTime->setObjectName(QStringLiteral("paramGlideTime"));
    paramGlideTime->setGeometry(QRect(59, 90, 91, 68));
    QFont knobFont = arial(7, 50);
    knobFont.setStyleStrategy(QFont::PreferAntialias);
    paramGlideTime->setFont(knobFont);
    paramGlideTime->setProperty("renderData",
                                QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Dials/setup_dial/"
                                               "SetUpDialCorona0000.png;pixmapOffset[QPoint]=0 -5;"
                                               "pixmapAlignment[Alignment]=TopCenter;"));
    paramGlideTime->setProperty("render7Data",
                                QStringLiteral("#OBJECT#RenderData:drawIntensity[int]=150;text[QString]=Voices;"
                                               "textOffset[QPoint]=-1 0;textAlignment[Alignment]=BottomCenter;"));
    paramGlideTime->setProperty("render8Data",
                                QStringLiteral("#OBJECT#RenderData:drawIntensity[int]=150;"
                                               "text[QString]=2             64;textOffset[QPoint]=1 -14;"
                                               "textAlignment[Alignment]=BottomCenter;"));
    paramGlideTime->setProperty("target", QStringLiteral("Polyphony"));

    leaveSetupPage = new qxPushButton(Box1);
    leaveSetupPage->setObjectName(QStringLiteral("leaveSetupPage"));
    leaveSetupPage->setGeometry(QRect(486, 21, 20, 20));
    leaveSetupPage->setFont(arial(10, 75));
    leaveSetupPage->setProperty("renderOffData",
                                QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/SetupXOff.png;"
                                               "pixmapOffset[QPoint]=0 6;pixmapAlignment[Alignment]=TopCenter;"));
    leaveSetupPage->setProperty("renderOnData",
                                QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Setup/SetupXOn.png;"
                                               "pixmapOffset[QPoint]=0 6;pixmapAlignment[Alignment]=TopCenter;"));
    // The close button's target is a path under ./TL_Controller rather than a parameter name, like
    // the three file buttons' targets.
    leaveSetupPage->setProperty("target", QStringLiteral("./TL_Controller/SetupPage"));

    Line_2 = separator(Box1, "Line_2", QRect(328, 50, 20, 136));
    CCLabel = label(Box1, "CCLabel", QRect(370, 60, 110, 16));
    // The buttons are created in the order save, load, reset, but stacked as load at y 92, save at
    // 122 and reset at 152, 30 pixels apart.
    saveButton = fileButton(Box1, "saveButton", QRect(395, 122, 51, 24), "./TL_Controller/SaveAssignments", "Save");
    loadButton = fileButton(Box1, "loadButton", QRect(395, 92, 51, 24), "./TL_Controller/LoadAssignments", "Load");
    resetButton = fileButton(Box1, "resetButton", QRect(395, 152, 51, 24), "./TL_Controller/ResetAssignments", "Reset");

    // retranslateUi needs the labels and buttons created above, so it runs last.
    retranslateUi(page);
    QMetaObject::connectSlotsByName(page);
}

void Ui_SetupPage::retranslateUi(QWidget* page)
{
    auto tr = [](const char* text) { return QCoreApplication::translate("SetupPage", text); };
    page->setWindowTitle(tr("Form"));
    Eco_label->setText(tr("ECO MODE"));
    MP_label->setText(tr("MAX POLYPHONY"));
    CCLabel->setText(tr("MIDI ASSIGNMENTS"));
    saveButton->setToolTip(tr("Click To Save A MIDI Assignment File"));
    loadButton->setToolTip(tr("Click To Load A MIDI Assignment File"));
    resetButton->setToolTip(tr("Click To Reset All MIDI Assignments To Default"));
}

SetupPage::SetupPage(QWidget* parent) : FullScreenPage(parent)
{
    fade.setEasingCurve(QEasingCurve::OutCurve);
    setupUi(this);
    // Each timeline step passes its eased value, from 0 to 1, through onTimeLine to
    // fadeSharpPicture.
    connect(&fade, &QTimeLine::valueChanged, this, &SetupPage::onTimeLine);
}

void SetupPage::onTimeLine(qreal value) { fadeSharpPicture(value); }

void SetupPage::setBackground(QImage px)
{
    // The new picture goes into slot 1 and then the fade starts. setUnalteredBackground fills slot
    // 0 with no fade.
    insertPicture(1, px);
    fade.start();
}

void SetupPage::setUnalteredBackground(QImage px) { insertPicture(0, px); }
